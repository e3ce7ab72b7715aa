"""Learning to rank: VenloraRanker (lambdarank) against LightGBM (lambdarank) and XGBoost (rank:ndcg).

Run from the repository root after ./scripts/build:
    .venv/bin/python bench/compare_ranking.py [--queries 2000] [--size 50] [--repeats 3] [--threads 8]

LightGBM and XGBoost are peers here, never dependencies of the package: the
first run creates bench/.venv-peers from the interpreter of .venv (so the
built extension loads in it), installs them there and re-runs itself in it.

Data: queries of `size` rows (100,000 rows in 2,000 queries of 50 by
default), 30 features, graded labels 0-4 cut from a noisy latent score of a
few features; a test set of a fifth as many queries from the same law.
Settings matched as far as the libraries allow: 100 trees of depth 4 (16
leaves), learning rate 0.1, at least 20 rows per leaf (XGBoost has no row
count per leaf: min_child_weight stays at its default), no L2 on leaves,
histogram splits, equal threads, pairs over the whole query (LightGBM's
truncation level is the query size). One process, contenders interleaved in
every repeat, min and median fit times reported; test NDCG in full (gain
2^label - 1, discount 1 / log2(position + 1), all positions, ties in input
order) and NDCG@10, both computed here in NumPy for all three.
"""

import os

# Before any OpenMP runtime loads. The peers keep their own OpenMP wait
# policy: a passive one wakes their threads for every parallel region and
# slows them several times over, while at the default they spin briefly and
# then sleep, so they do not take cores from the library timed next.
for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = "1"

import argparse
import importlib.util
import pathlib
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
PEERS = ROOT / "bench" / ".venv-peers"


def in_peers_venv():
    return all(importlib.util.find_spec(name) is not None for name in ("lightgbm", "xgboost"))


def reexec_in_peers():
    python = PEERS / "bin" / "python"
    if not python.exists():
        subprocess.run([getattr(sys, "_base_executable", sys.executable), "-m", "venv", str(PEERS)], check=True)
    subprocess.run([str(python), "-m", "pip", "install", "-q", "numpy", "lightgbm", "xgboost"], check=True)
    os.execv(str(python), [str(python)] + sys.argv)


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
        order = np.argsort(-gs, kind="stable")
        ideal = np.argsort(-gy, kind="stable")
        top = size if k is None else min(k, size)
        disc = 1.0 / np.log2(np.arange(top) + 2.0)
        gain = lambda v: np.exp2(np.maximum(v, 0.0)) - 1.0
        z = np.sum(gain(gy[ideal][:top]) * disc)
        total += np.sum(gain(gy[order][:top]) * disc) / z if z > 0 else 0.0
    return total / len(groups)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--queries", type=int, default=2000)
    ap.add_argument("--size", type=int, default=50)
    ap.add_argument("--features", type=int, default=30)
    ap.add_argument("--trees", type=int, default=100)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--threads", type=int, default=8)
    args = ap.parse_args()
    if not in_peers_venv():
        reexec_in_peers()
    sys.path.insert(0, str(ROOT / "python"))
    import lightgbm
    import numpy as np
    import xgboost
    from venlora import _native

    x, y, g = make_queries(np, args.queries, args.size, args.features, 1)
    xt, yt, gt = make_queries(np, args.queries // 5, args.size, args.features, 2)
    group_ids = np.repeat(np.arange(len(g)), g)

    def fit_venlora():
        m = _native.VenloraRanker(n_estimators=args.trees, learning_rate=0.1, max_depth=4, min_samples_leaf=20,
                                  min_gain=0.0, objective="lambdarank", splitters=["axis_histogram:255"],
                                  n_threads=args.threads)
        m.fit_arrays(x, y, g)
        return lambda a: np.asarray(m.predict_arrays(a))

    def fit_lightgbm(norm=True):
        params = dict(lambdarank_norm=norm, objective="lambdarank", learning_rate=0.1, num_leaves=16, max_depth=4, min_data_in_leaf=20,
                      min_sum_hessian_in_leaf=0.0, lambda_l2=0.0, lambdarank_truncation_level=args.size,
                      num_threads=args.threads, verbose=-1)
        m = lightgbm.train(params, lightgbm.Dataset(x, y, group=g), num_boost_round=args.trees)
        return m.predict

    def fit_xgboost():
        params = dict(objective="rank:ndcg", eta=0.1, max_depth=4, reg_lambda=0.0, tree_method="hist",
                      nthread=args.threads, lambdarank_pair_method="mean")
        dtrain = xgboost.DMatrix(x, y, qid=group_ids)
        m = xgboost.train(params, dtrain, num_boost_round=args.trees)
        return lambda a: m.predict(xgboost.DMatrix(a))

    # LightGBM's default rescales each query's lambdas by log2(1 + sum) / sum, which the
    # objective here does not; the unnormalised run shows the same mathematics side by side.
    contenders = [("venlora", fit_venlora), ("lightgbm", fit_lightgbm), ("lgbm-nonorm", lambda: fit_lightgbm(False)),
                  ("xgboost", fit_xgboost)]
    times = {name: [] for name, _ in contenders}
    quality = {}
    for _ in range(args.repeats):
        for name, fit in contenders:
            t0 = time.perf_counter()
            predict = fit()
            times[name].append(time.perf_counter() - t0)
            s = np.asarray(predict(xt), dtype=np.float64)
            quality[name] = (ndcg(np, yt, s, gt), ndcg(np, yt, s, gt, 10))

    print(f"{len(y)} rows in {len(g)} queries, {args.features} features, {args.trees} trees depth 4, "
          f"{args.threads} threads, {args.repeats} repeats; test {len(yt)} rows")
    base = min(times["lightgbm"])
    print(f"{'':11s} {'fit min s':>10s} {'fit med s':>10s} {'min/lgbm':>9s} {'NDCG':>8s} {'NDCG@10':>8s}")
    for name, _ in contenders:
        t = times[name]
        print(f"{name:11s} {min(t):10.3f} {statistics.median(t):10.3f} {min(t) / base:9.2f} "
              f"{quality[name][0]:8.4f} {quality[name][1]:8.4f}")


if __name__ == "__main__":
    main()
