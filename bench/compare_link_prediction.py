"""Link prediction: the GraphSAGE and Node2Vec link predictors, and their
pair scoring against a NumPy gather-and-einsum sigmoid.

A planted-partition graph (default 100,000 nodes and 1,000,000 directed
edges, 90 % inside blocks of 100 nodes, 16 features: the block's centre plus
noise) loses 10 % of its edges to a holdout, scored against as many sampled
non-edges. Measured in interleaved, repeated rounds (min and median):
  (a) fit seconds and held-out ROC AUC of StandaloneGraphSageLinkPredictor
      (hidden_dims [32], 5 epochs) and StandaloneNode2VecLinkPredictor
      (dim 64, 4 walks per node, 1 epoch); each beside the reference
      pipeline of its own encoder class (GraphSageEncoder / Node2VecEncoder
      with the same settings) scored by NumPy, whose AUC it must match;
  (b) scoring --pairs pairs (default 1,000,000) of width 64 on one thread:
      predict_scores of the fitted Node2Vec predictor (the call a user makes,
      list of tuples in, list of floats out) against
      1 / (1 + exp(-einsum(E[s], E[t]))) on its embeddings in float64, the
      ids already in NumPy arrays. Scores compared to 1e-12.
  (c) when bench/.venv-peers holds PecanPy and gensim (`python -m venv
      bench/.venv-peers`, `bench/.venv-peers/bin/pip install --only-binary=:all:
      gensim numba numba-progress typing-extensions`, then `... pip install
      --no-deps pecanpy nptyping`): PecanPy walks (directed, p = q = 1, the
      same walk count and length) and gensim skip-gram (the same dim,
      window, negatives, epochs, sg=1, sample=0) at the fit threads, their
      embeddings scored by the same NumPy sigmoid, as the Node2Vec
      predictor's peer pipeline. PyTorch GraphSAGE is bench/compare_graphsage.py's.

Run after ./scripts/build (--quick: a tenth of the graph):
    .venv/bin/python bench/compare_link_prediction.py [--threads 8] [--repeats 3] [--quick]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--threads", type=int, default=8)
parser.add_argument("--repeats", type=int, default=3)
parser.add_argument("--nodes", type=int, default=100_000)
parser.add_argument("--edges", type=int, default=1_000_000)
parser.add_argument("--pairs", type=int, default=1_000_000)
parser.add_argument("--quick", action="store_true", help="a tenth of the graph and of the pairs")
parser.add_argument("--child", choices=["fit", "score"], help=argparse.SUPPRESS)
parser.add_argument("--peer-child", metavar="DIR", help=argparse.SUPPRESS)
PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), ".venv-peers", "bin", "python")
args = parser.parse_args()
if args.quick:
    args.nodes, args.edges, args.pairs = args.nodes // 10, args.edges // 10, args.pairs // 10

def peer_child(folder):
    """PecanPy walks and gensim training, in the peers' environment."""
    import json
    import numpy as np
    # nptyping, which PecanPy imports, still names aliases that NumPy 2 dropped.
    for old, new in (("bool8", "bool_"), ("object0", "object_"), ("int0", "intp"), ("uint0", "uintp"),
                     ("str0", "str_"), ("bytes0", "bytes_"), ("void0", "void"), ("float_", "float64"),
                     ("complex_", "complex128"), ("longfloat", "longdouble"), ("singlecomplex", "complex64"),
                     ("cfloat", "complex128"), ("longcomplex", "clongdouble"), ("clongfloat", "clongdouble"),
                     ("string_", "bytes_"), ("unicode_", "str_")):
        if old not in np.__dict__ and hasattr(np, new):
            setattr(np, old, getattr(np, new))
    from gensim.models import Word2Vec
    from pecanpy import pecanpy as pp
    t0 = time.perf_counter()
    g = pp.SparseOTF(p=1.0, q=1.0, workers=args.threads, verbose=False)
    g.read_edg(os.path.join(folder, "graph.edg"), weighted=False, directed=True)
    g.preprocess_transition_probs()
    walks = g.simulate_walks(num_walks=N2V["walks_per_node"], walk_length=15)
    model = Word2Vec(walks, vector_size=N2V["dim"], window=5, negative=5, sample=0, min_count=1, sg=1,
                     workers=args.threads, epochs=N2V["epochs"], alpha=0.025, min_alpha=0.0001, seed=1)
    fit_s = time.perf_counter() - t0
    emb = np.zeros((args.nodes, N2V["dim"]), np.float32)
    for key in model.wv.index_to_key:
        emb[int(key)] = model.wv[key]
    np.save(os.path.join(folder, "gensim.npy"), emb)
    print(json.dumps({"fit_s": fit_s}))


N2V = dict(dim=64, walks_per_node=4, epochs=1, backend="cpu")
if args.peer_child:
    peer_child(args.peer_child)
    sys.exit(0)

if not args.child:
    # Scoring on one thread, fits at --threads; BLAS pinned to match.
    for child, threads in (("fit", args.threads), ("score", 1)):
        env = dict(os.environ, OMP_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS=str(threads),
                   MKL_NUM_THREADS=str(threads), VENLORA_NUM_THREADS=str(threads))
        cmd = [sys.executable, os.path.abspath(__file__), "--child", child, "--threads", str(threads),
               "--repeats", str(args.repeats), "--nodes", str(args.nodes), "--edges", str(args.edges),
               "--pairs", str(args.pairs)]
        subprocess.run(cmd, env=env, check=True)
    sys.exit(0)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import numpy as np  # noqa: E402

from venlora import _native  # noqa: E402

FEATURES = 16
SAGE = dict(hidden_dims=[32], epochs=5, backend="cpu")


def make_graph(n, m, rng):
    a = rng.integers(0, n, size=2 * m)
    inside = rng.random(2 * m) < 0.9
    block = (a // 100) * 100
    b = np.where(inside, np.minimum(block + rng.integers(0, 100, size=2 * m), n - 1), rng.integers(0, n, size=2 * m))
    keep = a != b
    edges = np.unique(np.stack([a[keep], b[keep]], axis=1), axis=0)[:m]
    rng.shuffle(edges)
    return edges.astype(np.int64)


def non_edges(n, count, edge_set, rng):
    out = []
    while len(out) < count:
        s, t = rng.integers(0, n, size=2).tolist()
        if s != t and (s, t) not in edge_set:
            out.append((s, t))
    return np.array(out, dtype=np.int64)


def auc(pos, neg):
    scores = np.concatenate([pos, neg])
    ranks = np.empty(len(scores))
    ranks[np.argsort(scores, kind="stable")] = np.arange(1, len(scores) + 1)
    return (ranks[: len(pos)].sum() - len(pos) * (len(pos) + 1) / 2) / (len(pos) * len(neg))


def numpy_scores(emb, s, t):
    e = np.asarray(emb, dtype=np.float64)
    return 1.0 / (1.0 + np.exp(-np.einsum("ij,ij->i", e[s], e[t])))


def stats(values):
    return f"min {min(values):.3f} s, median {statistics.median(values):.3f} s"


def setup():
    rng = np.random.default_rng(20261219)
    edges = make_graph(args.nodes, args.edges, rng)
    held = edges[: len(edges) // 10]
    train = edges[len(edges) // 10:]
    negatives = non_edges(args.nodes, len(held), set(map(tuple, edges.tolist())), rng)
    centres = rng.standard_normal((args.nodes // 100 + 1, FEATURES))
    rows = (centres[np.arange(args.nodes) // 100] + 0.5 * rng.standard_normal((args.nodes, FEATURES)))
    return rows.astype(np.float32).tolist(), [tuple(e) for e in train.tolist()], held, negatives


def fit_child():
    rows, train, held, negatives = setup()
    test = [tuple(p) for p in np.concatenate([held, negatives]).tolist()]
    k = len(held)
    print(f"graph: {args.nodes} nodes, {len(train)} training edges, {k} held out, {k} non-edges; "
          f"fits at {args.threads} threads")
    runs = {"GraphSAGE predictor": [], "GraphSageEncoder + NumPy": [], "Node2Vec predictor": [],
            "Node2VecEncoder + NumPy": []}
    SCORED = set(runs)
    aucs = {}
    for r in range(args.repeats):
        order = list(runs)
        order = order[r % len(order):] + order[:r % len(order)]
        for name in order:
            t0 = time.perf_counter()
            if name == "GraphSAGE predictor":
                m = _native.StandaloneGraphSageLinkPredictor(FEATURES, **SAGE)
                m.fit(rows, train)
                fitted = time.perf_counter()
                s = np.array(m.predict_scores(rows, test))
            elif name == "GraphSageEncoder + NumPy":
                e = _native.GraphSageEncoder(FEATURES, **SAGE)
                e.fit(args.nodes, train, rows)
                fitted = time.perf_counter()
                emb = e.encode_graph(args.nodes, train, rows)
                t = np.array(test)
                s = numpy_scores(emb, t[:, 0], t[:, 1])
            elif name == "Node2Vec predictor":
                m = _native.StandaloneNode2VecLinkPredictor(**N2V)
                m.fit(args.nodes, train)
                fitted = time.perf_counter()
                s = np.array(m.predict_scores(test))
            else:
                e = _native.Node2VecEncoder(**N2V)
                e.fit(args.nodes, train)
                fitted = time.perf_counter()
                t = np.array(test)
                s = numpy_scores(e.encode(), t[:, 0], t[:, 1])
            done = time.perf_counter()
            runs[name].append((fitted - t0, done - fitted))
            aucs[name] = auc(s[:k], s[k:])
    if os.path.exists(PEERS):
        import json
        import subprocess
        import tempfile
        folder = tempfile.mkdtemp(prefix="link-bench-")
        with open(os.path.join(folder, "graph.edg"), "w") as f:
            f.writelines(f"{a}\t{b}\n" for a, b in train)
        peer_fits = []
        for _ in range(args.repeats):
            out = subprocess.run([PEERS, os.path.abspath(__file__), "--peer-child", folder, "--threads",
                                  str(args.threads), "--nodes", str(args.nodes)],
                                 check=True, capture_output=True, text=True).stdout
            peer_fits.append((json.loads(out.strip().splitlines()[-1])["fit_s"], 0.0))
        emb = np.load(os.path.join(folder, "gensim.npy"))
        t = np.array(test)
        s = numpy_scores(emb, t[:, 0], t[:, 1])
        runs["PecanPy + gensim + NumPy"] = peer_fits
        aucs["PecanPy + gensim + NumPy"] = auc(s[:k], s[k:])
    for name, times in runs.items():
        score = f"score {stats([b for _, b in times])}; " if name in SCORED else ""
        print(f"  {name:26s} fit {stats([a for a, _ in times])}; {score}AUC {aucs[name]:.4f}")
    print(f"  AUC difference to the reference pipeline: GraphSAGE "
          f"{abs(aucs['GraphSAGE predictor'] - aucs['GraphSageEncoder + NumPy']):.4f}, Node2Vec "
          f"{abs(aucs['Node2Vec predictor'] - aucs['Node2VecEncoder + NumPy']):.4f}")
    if "PecanPy + gensim + NumPy" in aucs:
        print(f"  Node2Vec predictor against PecanPy + gensim: AUC difference "
              f"{abs(aucs['Node2Vec predictor'] - aucs['PecanPy + gensim + NumPy']):.4f}, fit time ratio "
              f"(peer / ours, medians) {statistics.median(a for a, _ in runs['PecanPy + gensim + NumPy']) / statistics.median(a for a, _ in runs['Node2Vec predictor']):.2f}")


def score_child():
    rng = np.random.default_rng(7)
    n = args.nodes
    m = _native.StandaloneNode2VecLinkPredictor(**N2V)
    m.fit(n, [tuple(e) for e in make_graph(n, max(n, args.edges // 10), rng).tolist()])
    s = rng.integers(0, n, size=args.pairs)
    t = rng.integers(0, n, size=args.pairs)
    pairs = list(zip(s.tolist(), t.tolist()))
    e = _native.Node2VecEncoder(**N2V)
    e.fit(n, [tuple(x) for x in make_graph(n, max(n, args.edges // 10), np.random.default_rng(7)).tolist()])
    table = np.array(e.encode(), dtype=np.float32)
    ours, peer = [], []
    for r in range(args.repeats):
        for who in (("ours", "numpy") if r % 2 == 0 else ("numpy", "ours")):
            t0 = time.perf_counter()
            if who == "ours":
                got = m.predict_scores(pairs)
                ours.append(time.perf_counter() - t0)
            else:
                want = numpy_scores(table, s, t)
                peer.append(time.perf_counter() - t0)
    assert np.max(np.abs(np.array(got) - want)) <= 1e-12
    print(f"scoring {args.pairs} pairs of width {N2V['dim']} over {n} rows, one thread:")
    print(f"  predict_scores        {stats(ours)}")
    print(f"  NumPy gather + einsum {stats(peer)}")
    print(f"  ratio (NumPy / ours, medians): {statistics.median(peer) / statistics.median(ours):.2f}")


if args.child == "fit":
    fit_child()
else:
    score_child()
