"""Node2Vec against PecanPy's walks and gensim's skip-gram Word2Vec.

A random undirected graph with communities (default 100,000 nodes and
1,000,000 edges, each given both ways), 2% of its edges held out for link prediction. Measured, in
interleaved rounds:
  (a) walks at --walk-threads threads (default 8): our walks (timed apart by
      bench/node2vec_phases.cpp, on the same edge list) against PecanPy's
      SparseOTF walks, p = q = 1, 8 walks per node of 16 nodes;
  (b) skip-gram training throughput in trained pairs per second on one
      thread: our fit on one thread less its walks, against gensim Word2Vec
      (sg=1, negative 5, window 5, sample=0, min_count=1, 3 epochs, one
      worker) on PecanPy's walks. gensim shortens each window at random, so
      its pairs are counted as the expected number under that rule;
  (c) held-out link AUC of dot-product scores (held-out edges against as many
      random non-edges), ours from the Python fit at default settings.

The peers run in their own environment, since PecanPy's nptyping asks for
numpy < 2 (bench/.venv-peers: `python -m venv bench/.venv-peers`, then
`bench/.venv-peers/bin/pip install --only-binary=:all: gensim numba
numba-progress typing-extensions` and `... pip install --no-deps pecanpy
nptyping`), one child process per round; the walks and embeddings travel
through files. Run after ./scripts/build:
    .venv/bin/python bench/compare_node2vec.py [--nodes N] [--edges M] [--repeats R]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")

parser = argparse.ArgumentParser()
parser.add_argument("--nodes", type=int, default=100_000)
parser.add_argument("--edges", type=int, default=1_000_000)
parser.add_argument("--repeats", type=int, default=3)
parser.add_argument("--walk-threads", type=int, default=8)
parser.add_argument("--peers-python", default=os.path.join(HERE, ".venv-peers", "bin", "python"))
parser.add_argument("--phases", default=os.path.join(ROOT, "build", "bench", "bench_node2vec_phases"))
parser.add_argument("--peer-child", metavar="DIR", help=argparse.SUPPRESS)
args = parser.parse_args()

WALKS_PER_NODE, WALK_LENGTH, WINDOW, NEGATIVE, EPOCHS, DIM = 8, 16, 5, 5, 3, 16


def peer_child(folder):
    """PecanPy walks and gensim training, in the peers' environment."""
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

    def graph_of(path, workers):
        g = pp.SparseOTF(p=1.0, q=1.0, workers=workers, verbose=False)
        g.read_edg(path, weighted=False, directed=False)
        g.preprocess_transition_probs()
        return g

    # Reading the edge list stays out of the timing; the walk call compiles
    # its kernel each time, which a PecanPy user waits for too.
    graph_of(os.path.join(folder, "warmup.edg"), args.walk_threads).simulate_walks(
        num_walks=1, walk_length=WALK_LENGTH - 1)
    g = graph_of(os.path.join(folder, "graph.edg"), args.walk_threads)
    t0 = time.perf_counter()
    walks = g.simulate_walks(num_walks=WALKS_PER_NODE, walk_length=WALK_LENGTH - 1)
    walk_s = time.perf_counter() - t0
    t0 = time.perf_counter()
    model = Word2Vec(walks, vector_size=DIM, window=WINDOW, negative=NEGATIVE, sample=0, min_count=1, sg=1,
                     workers=1, epochs=EPOCHS, alpha=0.025, min_alpha=0.0001, seed=1)
    train_s = time.perf_counter() - t0
    # Expected pairs under gensim's reduced windows: b uniform in 1 .. WINDOW.
    pairs = 0.0
    for walk in walks:
        n = len(walk)
        for i in range(n):
            pairs += sum(min(i, b) + min(n - 1 - i, b) for b in range(1, WINDOW + 1)) / WINDOW
    n_nodes = int(open(os.path.join(folder, "nodes")).read())
    emb = np.zeros((n_nodes, DIM), np.float32)
    for key in model.wv.index_to_key:
        emb[int(key)] = model.wv[key]
    np.save(os.path.join(folder, "gensim.npy"), emb)
    print(json.dumps({"walk_s": walk_s, "train_s": train_s, "pairs": pairs * EPOCHS,
                      "walk_nodes": sum(len(w) for w in walks)}))


if args.peer_child:
    peer_child(args.peer_child)
    sys.exit(0)

sys.path.insert(0, os.path.join(ROOT, "python"))
import numpy as np  # noqa: E402

from venlora import _native  # noqa: E402


def make_graph(n, m, rng):
    """A planted partition: blocks of 100 nodes, 90% of the edges inside a
    block, so that held-out links can be told from random pairs."""
    pairs = set()
    while len(pairs) < m:
        a = rng.integers(0, n, size=m)
        inside = rng.random(m) < 0.9
        block = (a // 100) * 100
        b = np.where(inside, np.minimum(block + rng.integers(0, 100, size=m), n - 1), rng.integers(0, n, size=m))
        for s, t in zip(a.tolist(), b.tolist()):
            if s != t:
                pairs.add((min(s, t), max(s, t)))
                if len(pairs) == m:
                    break
    edges = np.array(sorted(pairs), dtype=np.uint64)
    rng.shuffle(edges)
    return edges


def auc(pos, neg):
    scores = np.concatenate([pos, neg])
    ranks = np.empty(len(scores))
    ranks[np.argsort(scores, kind="stable")] = np.arange(1, len(scores) + 1)
    return (ranks[: len(pos)].sum() - len(pos) * (len(pos) + 1) / 2) / (len(pos) * len(neg))


def link_auc(emb, held, negatives):
    def score(p):
        return np.einsum("ij,ij->i", emb[p[:, 0]].astype(np.float64), emb[p[:, 1]].astype(np.float64))
    return auc(score(held), score(negatives))


def main():
    rng = np.random.default_rng(20261218)
    n, m = args.nodes, args.edges
    all_edges = make_graph(n, m, rng)
    held_count = max(1, m // 50)
    held, train = all_edges[:held_count].astype(np.int64), all_edges[held_count:]
    known = {(int(a), int(b)) for a, b in all_edges}
    neg = []
    while len(neg) < held_count:
        a, b = (int(x) for x in rng.integers(0, n, size=2))
        if a != b and (min(a, b), max(a, b)) not in known:
            neg.append((a, b))
    neg = np.array(neg, dtype=np.int64)
    both = np.concatenate([train, train[:, ::-1]])

    folder = tempfile.mkdtemp(prefix="node2vec-bench-")
    both.astype("<u8").tofile(os.path.join(folder, "edges.bin"))
    with open(os.path.join(folder, "graph.edg"), "w") as f:
        f.writelines(f"{a}\t{b}\n" for a, b in train.tolist())
    with open(os.path.join(folder, "warmup.edg"), "w") as f:
        f.writelines(f"{i}\t{(i + 1) % 20}\n" for i in range(20))
    with open(os.path.join(folder, "nodes"), "w") as f:
        f.write(str(n))
    print(f"nodes={n} undirected edges={m} (held out {held_count}) repeats={args.repeats} "
          f"walk threads={args.walk_threads}", flush=True)

    ours, peers = [], []
    for r in range(args.repeats):
        out = subprocess.run([args.phases, os.path.join(folder, "edges.bin"), str(n), str(args.walk_threads)],
                             check=True, capture_output=True, text=True).stdout
        ours.append(json.loads(out))
        env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1",
                   NUMBA_NUM_THREADS=str(args.walk_threads))
        out = subprocess.run([args.peers_python, os.path.abspath(__file__), "--peer-child", folder,
                              "--walk-threads", str(args.walk_threads)],
                             check=True, capture_output=True, text=True, env=env).stdout
        peers.append(json.loads(out.strip().splitlines()[-1]))
        print(f"  round {r + 1}: ours walks {ours[-1]['walks'][str(args.walk_threads)]:.3f}s "
              f"fit(1 thread) {ours[-1]['fit_one_thread']:.3f}s; PecanPy walks {peers[-1]['walk_s']:.3f}s, "
              f"gensim {peers[-1]['train_s']:.3f}s", flush=True)

    def stats(values):
        return min(values), statistics.median(values)

    ow = stats([o["walks"][str(args.walk_threads)] for o in ours])
    pw = stats([p["walk_s"] for p in peers])
    print(f"walks at {args.walk_threads} threads: ours min {ow[0]:.3f}s median {ow[1]:.3f}s "
          f"({ours[0]['walk_nodes']} nodes); PecanPy min {pw[0]:.3f}s median {pw[1]:.3f}s "
          f"({peers[0]['walk_nodes']} nodes); PecanPy / ours: min {pw[0] / ow[0]:.2f} median {pw[1] / ow[1]:.2f}")
    o_rate = [o["pairs"] * EPOCHS / (o["fit_one_thread"] - o["walks_one_thread"]) for o in ours]
    g_rate = [p["pairs"] / p["train_s"] for p in peers]
    print(f"skip-gram on one thread, trained pairs per second: ours max {max(o_rate):,.0f} median "
          f"{statistics.median(o_rate):,.0f}; gensim max {max(g_rate):,.0f} median {statistics.median(g_rate):,.0f}; "
          f"gensim / ours: best {max(g_rate) / max(o_rate):.2f} median "
          f"{statistics.median(g_rate) / statistics.median(o_rate):.2f}")

    t0 = time.perf_counter()
    emb = np.array(_native.Node2VecEncoder().fit(n, [tuple(e) for e in both.tolist()]), np.float32)
    fit_s = time.perf_counter() - t0
    gensim_emb = np.load(os.path.join(folder, "gensim.npy"))
    print(f"held-out link AUC (dot product): ours {link_auc(emb, held, neg):.4f} (Python fit {fit_s:.1f}s); "
          f"PecanPy + gensim {link_auc(gensim_emb, held, neg):.4f}")


main()
