"""Buffered spatial cross-validation and spatial weights from edges against their usual peers.

Run from the repository root after ./scripts/build:
    .venv/bin/python bench/spatial_cv.py [--rows 20000] [--folds 5] [--repeats 7] [--threads 1]

- geo_buffered_spatial_cv against scikit-learn BallTree.query_radius filtering of the same block
  folds at the same buffer (1% of the extent), checking identical training lists;
- GeoSpatialWeights.from_edges of 1,000,000 weighted edges over 200,000 nodes against scipy.sparse
  COO -> CSR with summed duplicates, both from the same Python list of edge tuples, checking equal arrays.

The peers are installed on first use into bench/.venv-peers (a bench-only directory, never a
dependency of the package). Runs are interleaved; min and median of the repeats are reported.
"""

import argparse
import itertools
import json
import os
import resource
import subprocess
import sys
import time
from pathlib import Path

PEERS = Path(__file__).resolve().parent / ".venv-peers" / f"py{sys.version_info.major}{sys.version_info.minor}"


def ensure_peers():
    import numpy

    if not (PEERS / "sklearn").exists():
        PEERS.mkdir(parents=True, exist_ok=True)
        (PEERS.parent / ".gitignore").write_text("*\n")
        subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--target", str(PEERS), "scikit-learn", "scipy",
                        f"numpy=={numpy.__version__}"], check=True)
    # After the environment's own packages, so its NumPy stays the one in use.
    sys.path.append(str(PEERS))
    import scipy.sparse  # noqa: F401
    import sklearn.neighbors  # noqa: F401


def timed(fn):
    start = time.perf_counter()
    out = fn()
    return time.perf_counter() - start, out


def report(label, times):
    times = sorted(times)
    return f"{label:<44} min {times[0] * 1e3:9.2f} ms  median {times[len(times) // 2] * 1e3:9.2f} ms", times


def buffered_peak_rss(rows, folds, threads):
    """Peak resident memory of a process that runs only the buffered split, in MB."""
    script = (
        "import numpy as np, resource; from venlora import _native\n"
        f"rng = np.random.default_rng(1); x = rng.uniform(0, 1000, {rows}); y = rng.uniform(0, 1000, {rows})\n"
        "c = _native.CoordinateMatrix(x, y)\n"
        "base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        f"_native.geo_buffered_spatial_cv(c, {folds}, 10.0, 'sha256:', 'planar', 'bench', {{}})\n"
        "print(base, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)\n"
    )
    env = dict(os.environ, VENLORA_NUM_THREADS=str(threads))
    out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True)
    before, after = map(int, out.stdout.split())
    return before / 1024, after / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=20_000)
    parser.add_argument("--folds", type=int, default=5)
    parser.add_argument("--nodes", type=int, default=200_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--threads", type=int, default=1, help="threads of both sides (the peers run on one)")
    args = parser.parse_args()

    # Read by the worker pool when it starts; BLAS threads of the NumPy peers pinned alike.
    os.environ["VENLORA_NUM_THREADS"] = str(args.threads)
    for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        os.environ[name] = str(args.threads)
    ensure_peers()
    import numpy as np
    import scipy.sparse as sp
    from sklearn.neighbors import BallTree

    from venlora import _native

    provenance = ("sha256:bench", "planar", "bench", {})
    rng = np.random.default_rng(1)
    x = rng.uniform(0, 1000, args.rows)
    y = rng.uniform(0, 1000, args.rows)
    extent = max(x.max() - x.min(), y.max() - y.min())
    buffer = 0.01 * extent
    coords = _native.CoordinateMatrix(x, y)
    block_folds = _native.geo_spatial_block_cv(coords, args.folds, *provenance).folds()
    points = np.column_stack([x, y])
    print(f"buffered split: {args.rows} rows, {args.folds} folds, buffer {buffer:.3f} (1% of the extent), "
          f"{args.threads} thread(s)")

    def ours_buffered():
        return _native.geo_buffered_spatial_cv(coords, args.folds, buffer, *provenance).folds()

    def peer_buffered():
        # The same block folds; a training row goes when a test row lies within the buffer
        # (query_radius counts distances <= r, the complement of the strict > that keeps a row).
        out = []
        for _, train, test in block_folds:
            train = np.asarray(train)
            tree = BallTree(points[test])
            counts = tree.query_radius(points[train], r=buffer, count_only=True)
            out.append(train[counts == 0].tolist())
        return out

    ours_t, peer_t = [], []
    for _ in range(args.repeats):
        t, ours = timed(ours_buffered)
        ours_t.append(t)
        t, peer = timed(peer_buffered)
        peer_t.append(t)
    same = [train for _, train, _ in ours] == peer
    line_o, ours_t = report("geo_buffered_spatial_cv", ours_t)
    line_p, peer_t = report("BallTree.query_radius filter of the block folds", peer_t)
    print(line_o)
    print(line_p)
    print(f"  identical training lists: {same}; kept {sum(len(t) for t in peer)} training rows over the folds")
    print(f"  time ratio peer / ours: min {peer_t[0] / ours_t[0]:.2f}x  median "
          f"{peer_t[len(peer_t) // 2] / ours_t[len(ours_t) // 2]:.2f}x")
    before, after = buffered_peak_rss(args.rows, args.folds, args.threads)
    print(f"  peak RSS of a process running the split: {after:.0f} MB (before the call {before:.0f} MB); "
          f"n^2 * 8 bytes would be {args.rows ** 2 * 8 / 2**20:.0f} MB")

    print(f"\nweights from edges: {args.edges} weighted edges over {args.nodes} nodes, one Python list of tuples")
    sources = rng.integers(0, args.nodes, args.edges).tolist()
    targets = rng.integers(0, args.nodes, args.edges).tolist()
    weights = rng.uniform(0, 1, args.edges).tolist()
    edges = list(zip(sources, targets, weights))

    def ours_edges():
        return _native.GeoSpatialWeights.from_edges(args.nodes, edges)

    def peer_edges():
        flat = np.fromiter(itertools.chain.from_iterable(edges), dtype=np.float64, count=3 * len(edges))
        triples = flat.reshape(-1, 3)
        rows = triples[:, 0].astype(np.int64)
        cols = triples[:, 1].astype(np.int64)
        csr = sp.coo_matrix((triples[:, 2], (rows, cols)), shape=(args.nodes, args.nodes)).tocsr()
        csr.sum_duplicates()
        return csr

    ours_t, peer_t = [], []
    for _ in range(args.repeats):
        t, w = timed(ours_edges)
        ours_t.append(t)
        t, csr = timed(peer_edges)
        peer_t.append(t)
    record = json.loads(w.to_json())
    same_structure = (np.array_equal(record["indptr"], csr.indptr) and np.array_equal(record["indices"], csr.indices))
    same_data = same_structure and np.array_equal(record["data"], csr.data)
    close_data = same_structure and np.allclose(record["data"], csr.data, rtol=1e-15, atol=0)
    line_o, ours_t = report("GeoSpatialWeights.from_edges", ours_t)
    line_p, peer_t = report("scipy.sparse COO -> CSR, duplicates summed", peer_t)
    print(line_o)
    print(line_p)
    print(f"  equal arrays: indptr/indices {same_structure}, data bit-equal {same_data} (within 1e-15: {close_data})")
    print(f"  time ratio peer / ours: min {peer_t[0] / ours_t[0]:.2f}x  median "
          f"{peer_t[len(peer_t) // 2] / ours_t[len(ours_t) // 2]:.2f}x")


if __name__ == "__main__":
    main()
