"""HeteroGraphSageEncoder against a CPU PyTorch model of the same per-relation
mean encoder and loss, in one process per thread count, interleaved and
repeated.

Full-batch link training: 50,000 nodes in 100 planted communities, 3
relations, 600,000 typed edges (90 % inside a community), 32 features (the
community's centre plus noise), hidden_dims [32, 16], 10 epochs, 4 uniform
negatives per edge, learning rate 0.05, ReLU after both layers, no self loops.
The torch model (plain PyTorch: torch-geometric's HeteroConv is not used, so
the model needs only torch) has per layer a self weight, one weight per
relation over the row-normalised, duplicate-free adjacency of that relation
(a sparse matrix product) and a bias, and is trained by SGD on the mean
logistic loss of the same pairs. Reported: seconds per epoch (min and median
over the rounds; ours both as the whole fit divided by the epochs and as the
cost an epoch adds over a fit of 0 epochs), the ratio to torch, and the AUC of
held-out edges against random pairs for both.

After ./scripts/build, with torch installed in the interpreter's environment:
    .venv/bin/python bench/compare_hetero_graphsage.py [--threads 8] [--repeats 3] [--quick]
or, where torch exists only for another Python, with that interpreter's path:
    .venv/bin/python bench/compare_hetero_graphsage.py --peer-python /path/to/torch-env/bin/python
The peer then runs in a child of that interpreter on the same arrays, still
interleaved round by round with ours; each side times only its own epochs.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--threads", type=int, nargs="+", default=[8])
parser.add_argument("--repeats", type=int, default=3)
parser.add_argument("--quick", action="store_true", help="a tenth of the graph, for a smoke run")
parser.add_argument("--peer-python", help="an interpreter with torch, for the peer side")
parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
parser.add_argument("--peer-server", help=argparse.SUPPRESS)
args = parser.parse_args()

if not args.child:
    for threads in args.threads:
        env = dict(os.environ, OMP_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS=str(threads),
                   MKL_NUM_THREADS=str(threads), VENLORA_NUM_THREADS=str(threads))
        cmd = [sys.executable, os.path.abspath(__file__), "--child", "--threads", str(threads),
               "--repeats", str(args.repeats)] + (["--quick"] if args.quick else [])
        if args.peer_python:
            cmd += ["--peer-python", args.peer_python]
        subprocess.run(cmd, env=env, check=True)
    sys.exit(0)

THREADS = args.threads[0]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

import numpy as np  # noqa: E402

SCALE = 10 if args.quick else 1
N, E, F, R, COMMUNITIES = 50_000 // SCALE, 600_000 // SCALE, 32, 3, 100
EPOCHS, NEGATIVES, LR, HIDDEN = 10, 4, 0.05, [32, 16]


def torch_peer(features, train_src, train_dst, train_rel):
    """The timed torch run: (seconds for the epochs, final embeddings)."""
    import torch

    torch.set_num_threads(THREADS)

    def mean_adjacency(r):
        """Row v averages the distinct targets of v's edges of relation r."""
        pairs = np.unique(np.stack([train_src[train_rel == r], train_dst[train_rel == r]], 1), axis=0)
        deg = np.bincount(pairs[:, 0], minlength=N).astype(np.float32)
        values = 1.0 / deg[pairs[:, 0]]
        return torch.sparse_coo_tensor(torch.tensor(pairs.T), torch.tensor(values), (N, N)).coalesce().to_sparse_csr()

    ADJ = [mean_adjacency(r) for r in range(R)]

    class HeteroSage(torch.nn.Module):
        def __init__(self):
            super().__init__()
            dims = [F] + HIDDEN
            self.self_w = torch.nn.ModuleList(torch.nn.Linear(a, b) for a, b in zip(dims, dims[1:]))
            self.rel_w = torch.nn.ModuleList(
                torch.nn.ModuleList(torch.nn.Linear(a, b, bias=False) for _ in range(R))
                for a, b in zip(dims, dims[1:]))

        def forward(self, x):
            for own, rels in zip(self.self_w, self.rel_w):
                h = own(x)
                for adj, w in zip(ADJ, rels):
                    h = h + w(adj @ x)
                x = torch.relu(h)
            return x

    x_t = torch.tensor(features)
    pos_s, pos_t = torch.tensor(train_src), torch.tensor(train_dst)
    neg_s = pos_s.repeat_interleave(NEGATIVES)

    def peer():
        torch.manual_seed(0)
        model = HeteroSage()
        opt = torch.optim.SGD(model.parameters(), lr=LR)
        t = time.perf_counter()
        for _ in range(EPOCHS):
            opt.zero_grad()
            e = model(x_t)
            neg_t = torch.randint(0, N, (len(neg_s),))
            logits = torch.cat([(e[pos_s] * e[pos_t]).sum(1), (e[neg_s] * e[neg_t]).sum(1)])
            labels = torch.cat([torch.ones(len(pos_s)), torch.zeros(len(neg_s))])
            loss = torch.nn.functional.binary_cross_entropy_with_logits(logits, labels)
            loss.backward()
            opt.step()
        elapsed = time.perf_counter() - t
        with torch.no_grad():
            return elapsed, model(x_t).numpy()

    return peer


if args.peer_server:
    # The peer's side in the torch interpreter: one run per line read.
    data = np.load(os.path.join(args.peer_server, "data.npz"))
    run = torch_peer(data["features"], data["train_src"], data["train_dst"], data["train_rel"])
    for _ in sys.stdin:
        elapsed, emb = run()
        np.save(os.path.join(args.peer_server, "emb.npy"), emb)
        print(elapsed, flush=True)
    sys.exit(0)

from venlora import _native  # noqa: E402

rng = np.random.default_rng(54)
community = rng.integers(0, COMMUNITIES, N)
centres = rng.standard_normal((COMMUNITIES, F)).astype(np.float32)
features = (centres[community] + 0.8 * rng.standard_normal((N, F))).astype(np.float32)
members = [np.flatnonzero(community == c) for c in range(COMMUNITIES)]


def draw_edges(count):
    src = rng.integers(0, N, count)
    inside = rng.random(count) < 0.9
    dst = rng.integers(0, N, count)
    for i in np.flatnonzero(inside):
        pool = members[community[src[i]]]
        dst[i] = pool[rng.integers(0, len(pool))]
    return src, dst, rng.integers(0, R, count)


src, dst, rel = draw_edges(E + E // 10)
train_src, train_dst, train_rel = src[:E], dst[:E], rel[:E]
held_src, held_dst = src[E:], dst[E:]
rand_src, rand_dst = rng.integers(0, N, len(held_src)), rng.integers(0, N, len(held_src))
edges = list(zip(train_src.tolist(), train_dst.tolist(), train_rel.tolist()))
rows = features.tolist()


def auc(emb):
    emb = np.asarray(emb, np.float64)
    pos = np.einsum("ij,ij->i", emb[held_src], emb[held_dst])
    neg = np.einsum("ij,ij->i", emb[rand_src], emb[rand_dst])
    scores = np.concatenate([pos, neg])
    order = scores.argsort(kind="stable")
    ranks = np.empty(len(scores))
    ranks[order] = np.arange(1, len(scores) + 1)
    return (ranks[: len(pos)].sum() - len(pos) * (len(pos) + 1) / 2) / (len(pos) * len(neg))


def ours(epochs):
    m = _native.HeteroGraphSageEncoder(F, R, hidden_dims=HIDDEN, epochs=epochs, negative_samples=NEGATIVES,
                                       learning_rate=LR, backend="cpu")
    t = time.perf_counter()
    emb = m.fit(N, edges, rows)
    return time.perf_counter() - t, emb


if args.peer_python:
    import tempfile

    scratch = tempfile.mkdtemp()
    np.savez(os.path.join(scratch, "data.npz"), features=features, train_src=train_src, train_dst=train_dst,
             train_rel=train_rel)
    server = subprocess.Popen([args.peer_python, os.path.abspath(__file__), "--child", "--peer-server", scratch,
                               "--threads", str(THREADS)] + (["--quick"] if args.quick else []),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def peer():
        server.stdin.write("run\n")
        server.stdin.flush()
        elapsed = float(server.stdout.readline())
        return elapsed, np.load(os.path.join(scratch, "emb.npy"))
else:
    peer = torch_peer(features, train_src, train_dst, train_rel)

times = {"ours": [], "ours_marginal": [], "torch": []}
for _ in range(args.repeats):
    t10, emb_ours = ours(EPOCHS)
    t0, _ = ours(0)
    tt, emb_torch = peer()
    times["ours"].append(t10 / EPOCHS)
    times["ours_marginal"].append((t10 - t0) / EPOCHS)
    times["torch"].append(tt / EPOCHS)


def summary(v):
    return f"min {min(v):.3f} s, median {statistics.median(v):.3f} s"


print(f"HeteroGraphSAGE link training, {N} nodes, {R} relations, {E} edges, {F} features, hidden {HIDDEN}, "
      f"{EPOCHS} epochs, {NEGATIVES} negatives, {THREADS} threads, {args.repeats} rounds")
for name, v in times.items():
    print(f"  {name:14s} per epoch: {summary(v)}")
for name in ("ours", "ours_marginal"):
    print(f"  ratio {name}/torch: min {min(times[name]) / min(times['torch']):.2f}, "
          f"median {statistics.median(times[name]) / statistics.median(times['torch']):.2f}")
print(f"  held-out link AUC: ours {auc(emb_ours):.4f}, torch {auc(emb_torch):.4f}")
