"""Learning to rank: VenloraRanker (LambdaRank) against LightGBM's lambdarank.

Run from the repository root after ./scripts/build, in the peer environment
(docs/development.md says how to make it):
    bench/.venv-peers/bin/python bench/compare_ranking.py --threads 1 --cores 12
    bench/.venv-peers/bin/python bench/compare_ranking.py --threads 3 --cores 12-14

Each fit runs in a fresh process of its own, pinned with taskset to the given
cores, one process per contender and repeat, the contenders in an order
rotated from repeat to repeat; min and median fit times are reported, and
ratios to LightGBM's fastest fit.

Data: `queries` queries of `size` rows (12,000 rows in 300 queries of 40 by
default), 64 features, graded labels 0-4 cut from a noisy latent score of a
few features; a test set of a fifth as many queries from the same law.
Settings matched where the libraries differ by default: 100 trees of depth 4
(LightGBM 16 leaves), learning rate 0.05, at least 20 rows per leaf, no L2
penalty on the leaves, equal threads, pairs over the whole query (LightGBM's
truncation level set to the query size). Everything else stays at each
library's default: venlora's default splitter (the exact scan) and
`axis_histogram:512`, LightGBM's 255-bin histograms and normalised lambdas.
The test NDCG is computed here in NumPy for every contender, over each whole
query (gain 2^label - 1, discount 1 / log2(position + 1), ties in input
order) and at 10; venlora's own `metrics_arrays()["ndcg"]` is printed beside
it.
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
CONTENDERS = ("venlora", "venlora-hist512", "lightgbm")


def make_queries(np, queries, size, features, seed):
    rng = np.random.default_rng(seed)
    n = queries * size
    x = rng.standard_normal((n, features))
    latent = x[:, 0] + 0.7 * x[:, 1] - 0.5 * x[:, 2] * x[:, 3] + 0.4 * np.sin(2 * x[:, 4])
    latent = latent + 0.6 * rng.standard_normal(n)
    cuts = np.quantile(latent, [0.45, 0.7, 0.87, 0.96])
    y = np.searchsorted(cuts, latent).astype(np.float64)
    return np.ascontiguousarray(x), y, [size] * queries


def ndcg(np, y, s, groups, k=None):
    total = 0.0
    start = 0
    for size in groups:
        gy, gs = y[start:start + size], s[start:start + size]
        start += size
        top = size if k is None else min(k, size)
        disc = 1.0 / np.log2(np.arange(top) + 2.0)
        gain = np.exp2(np.maximum(gy, 0.0)) - 1.0
        z = np.sum(gain[np.argsort(-gy, kind="stable")][:top] * disc)
        total += np.sum(gain[np.argsort(-gs, kind="stable")][:top] * disc) / z if z > 0 else 0.0
    return total / len(groups)


def worker(args):
    """One fit of one contender in this fresh process; prints one JSON line."""
    import numpy as np

    x, y, g = make_queries(np, args.queries, args.size, args.features, 1)
    xt, yt, gt = make_queries(np, max(args.queries // 5, 1), args.size, args.features, 2)
    own = None
    if args.worker.startswith("venlora"):
        sys.path.insert(0, str(ROOT / "python"))
        from venlora import _native

        splitters = ["axis_histogram:512"] if args.worker == "venlora-hist512" else None

        def fit(rows, trees):
            m = _native.VenloraRanker(n_estimators=trees, learning_rate=0.05, max_depth=4, min_samples_leaf=20,
                                      splitters=splitters, n_threads=args.threads)
            m.fit_arrays(x[:rows], y[:rows], g[:rows // args.size])
            return m

        fit(2 * args.size, 2)  # the thread pool and first-call costs, outside the timing
        t0 = time.perf_counter()
        model = fit(len(y), args.trees)
        seconds = time.perf_counter() - t0
        scores = np.asarray(model.predict_arrays(xt))
        own = model.metrics_arrays(xt, yt, gt)["ndcg"]
    else:
        import lightgbm

        def fit(rows, trees):
            params = dict(objective="lambdarank", learning_rate=0.05, num_leaves=16, max_depth=4,
                          min_data_in_leaf=20, lambda_l2=0.0, lambdarank_truncation_level=args.size,
                          num_threads=args.threads, verbose=-1)
            return lightgbm.train(params, lightgbm.Dataset(x[:rows], y[:rows], group=g[:rows // args.size]),
                                  num_boost_round=trees)

        fit(2 * args.size, 2)
        t0 = time.perf_counter()
        model = fit(len(y), args.trees)
        seconds = time.perf_counter() - t0
        scores = np.asarray(model.predict(xt), dtype=np.float64)
    print(json.dumps({"seconds": seconds, "ndcg": ndcg(np, yt, scores, gt), "ndcg10": ndcg(np, yt, scores, gt, 10),
                      "own_ndcg": own}))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--queries", type=int, default=300)
    ap.add_argument("--size", type=int, default=40)
    ap.add_argument("--features", type=int, default=64)
    ap.add_argument("--trees", type=int, default=100)
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--cores", default="0", help="taskset core list, as many cores as threads")
    ap.add_argument("--worker", choices=CONTENDERS, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.worker:
        return worker(args)

    common = [f"--{name}={getattr(args, name)}" for name in ("queries", "size", "features", "trees", "threads")]
    runs = {name: [] for name in CONTENDERS}
    # The OpenBLAS pool of NumPy stays at one thread in every process alike; the
    # libraries keep their own threading defaults.
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    for r in range(args.repeats):
        order = CONTENDERS[r % len(CONTENDERS):] + CONTENDERS[:r % len(CONTENDERS)]
        for name in order:
            done = subprocess.run(["taskset", "-c", args.cores, sys.executable, __file__, f"--worker={name}", *common],
                                  capture_output=True, text=True, check=True, env=env)
            runs[name].append(json.loads(done.stdout.strip().splitlines()[-1]))

    print(f"{args.queries * args.size} rows x {args.features} features in {args.queries} queries of {args.size}, "
          f"{args.trees} trees depth 4, {args.threads} thread(s) on cores {args.cores}, {args.repeats} repeats "
          f"in rotated order, each fit in a fresh process")
    base = min(run["seconds"] for run in runs["lightgbm"])
    print(f"{'':16s} {'fit min s':>9s} {'fit med s':>9s} {'min/lgbm':>8s} {'med/lgbm':>8s} {'NDCG':>7s} "
          f"{'NDCG@10':>7s} {'own NDCG':>8s}")
    base_med = statistics.median(run["seconds"] for run in runs["lightgbm"])
    for name in CONTENDERS:
        t = [run["seconds"] for run in runs[name]]
        last = runs[name][-1]
        own = "" if last["own_ndcg"] is None else f"{last['own_ndcg']:8.4f}"
        print(f"{name:16s} {min(t):9.3f} {statistics.median(t):9.3f} {min(t) / base:8.2f} "
              f"{statistics.median(t) / base_med:8.2f} {last['ndcg']:7.4f} {last['ndcg10']:7.4f} {own}")


if __name__ == "__main__":
    main()
