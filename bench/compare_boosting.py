"""Fit and predict time of VenloraRegressor against LightGBM at matched settings.

Run from the repository root after ./scripts/build:
    .venv/bin/python bench/compare_boosting.py [--rows 1000000] [--features 50] [--trees 100]
LightGBM is installed into the virtual environment on first use.
"""

import argparse
import os
import subprocess
import sys
import time

import numpy as np


def ensure_lightgbm():
    try:
        import lightgbm  # noqa: F401
    except ImportError:
        subprocess.run([sys.executable, "-m", "pip", "install", "-q", "lightgbm"], check=True)
    import lightgbm

    return lightgbm


def synthetic(rows, features, seed=7):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((rows, features))
    y = np.sin(x[:, 0]) + 0.5 * x[:, 1] * x[:, 2] + 0.25 * x[:, 3] ** 2 + 0.1 * rng.standard_normal(rows)
    return np.ascontiguousarray(x), y


def timed(fn):
    start = time.perf_counter()
    out = fn()
    return time.perf_counter() - start, out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--features", type=int, default=50)
    parser.add_argument("--trees", type=int, default=100)
    parser.add_argument("--depth", type=int, default=4)
    parser.add_argument("--bins", type=int, default=512)
    parser.add_argument("--leaf", type=int, default=20)
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    args = parser.parse_args()

    import venlora

    lgb = ensure_lightgbm()
    x, y = synthetic(args.rows, args.features)
    print(f"{args.rows} rows x {args.features} features, {args.trees} trees, depth {args.depth}, "
          f"{args.bins} bins, min leaf {args.leaf}, {args.threads} threads")

    ours = venlora.VenloraRegressor(
        n_estimators=args.trees, learning_rate=0.1, max_depth=args.depth, min_samples_leaf=args.leaf,
        min_gain=0.0, splitters=[f"axis_histogram:{args.bins}"], n_threads=args.threads)
    fit_ours, _ = timed(lambda: ours.fit_arrays(x, y))
    pred_ours, p_ours = timed(lambda: ours.predict_arrays(x))

    params = dict(objective="regression", learning_rate=0.1, max_depth=args.depth, num_leaves=2 ** args.depth,
                  min_data_in_leaf=args.leaf, min_gain_to_split=0.0, max_bin=args.bins, num_threads=args.threads,
                  lambda_l2=0.0, min_sum_hessian_in_leaf=0.0, bagging_fraction=1.0, feature_fraction=1.0,
                  verbose=-1)
    # Binning is part of the fit for both libraries.
    fit_theirs, theirs = timed(lambda: lgb.train(params, lgb.Dataset(x, y, params={"max_bin": args.bins}),
                                                 num_boost_round=args.trees))
    pred_theirs, p_theirs = timed(lambda: theirs.predict(x, num_threads=args.threads))

    rmse = lambda p: float(np.sqrt(np.mean((p - y) ** 2)))  # noqa: E731
    print(f"venlora : fit {fit_ours:7.2f} s  predict {pred_ours:6.2f} s  train rmse {rmse(p_ours):.4f}")
    print(f"lightgbm: fit {fit_theirs:7.2f} s  predict {pred_theirs:6.2f} s  train rmse {rmse(p_theirs):.4f}")
    print(f"ratio (venlora / lightgbm): fit {fit_ours / fit_theirs:.2f}  predict {pred_ours / pred_theirs:.2f}")


if __name__ == "__main__":
    main()
