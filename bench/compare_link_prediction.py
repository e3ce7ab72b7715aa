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
The reference pipelines use this library's encoders; the PyTorch GraphSAGE
and PecanPy + gensim embedding pipelines are bench/compare_graphsage.py's and
bench/compare_node2vec.py's, whose AUCs those scripts report.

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
args = parser.parse_args()
if args.quick:
    args.nodes, args.edges, args.pairs = args.nodes // 10, args.edges // 10, args.pairs // 10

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
N2V = dict(dim=64, walks_per_node=4, epochs=1, backend="cpu")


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
    for name, times in runs.items():
        print(f"  {name:26s} fit {stats([a for a, _ in times])}; score {stats([b for _, b in times])}; "
              f"AUC {aucs[name]:.4f}")
    print(f"  AUC difference to the reference pipeline: GraphSAGE "
          f"{abs(aucs['GraphSAGE predictor'] - aucs['GraphSageEncoder + NumPy']):.4f}, Node2Vec "
          f"{abs(aucs['Node2Vec predictor'] - aucs['Node2VecEncoder + NumPy']):.4f}")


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
