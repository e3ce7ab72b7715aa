"""Spatial, periodic and identifier splits against LightGBM on raw and on engineered columns.

Run from the repository root after ./scripts/build, with LightGBM 4.x in the bench-only venv:
    (bench/.venv-peers made as docs/development.md, "Peer environments for bench/" says)
    bench/.venv-peers/bin/pip install numpy "lightgbm>=4,<5"
    bench/.venv-peers/bin/python bench/spatial_splits.py [--repeats 3] [--profile]

LightGBM runs at its own OpenMP wait policy. Under OMP_WAIT_POLICY=passive its threads sleep
between parallel regions and every region wakes them again: its fit is several times slower
than at the default, where the threads spin briefly and then sleep, so they do not take cores
from the venlora fit that follows in this process (active, which spins without end, would).

The data: two coordinates with a planted disc and an oblique boundary, an hour with a window
across midnight, a store identifier with 1,000 codes of which 20 carry an effect, and five
noise columns. venlora fits the mixed splitter list with a schema naming the coordinates, the
hour and the store list; LightGBM fits the raw columns (store as a categorical feature) and the
columns a user would add by hand (x+y, x-y, distance to the data centre, sin/cos of the hour).
"""

import argparse
import json
import os
import statistics
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

from venlora import _native  # noqa: E402

MIXED = ["auto", "diagonal_2d", "gaussian_2d", "periodic_time", "sparse_set"]
SCHEMA = json.dumps({
    "names": ["x", "y", "hour", "n0", "n1", "n2", "n3", "n4", "store"],
    "kinds": ["Spatial", "Spatial", {"Periodic": {"period": 24}}] + ["Numeric"] * 5 + ["SparseSet"],
})


def synthetic(rows, seed):
    rng = np.random.default_rng(seed)
    x, y = rng.uniform(0.0, 10.0, rows), rng.uniform(0.0, 10.0, rows)
    hour = rng.integers(0, 24, rows).astype(float)
    store = rng.integers(0, 1000, rows)
    noise = rng.standard_normal((rows, 5))
    effects = np.zeros(1000)
    effects[np.random.default_rng(99).choice(1000, 20, replace=False)] = np.linspace(-2.0, 2.0, 20)
    target = (1.5 * (np.hypot(x - 6.0, y - 4.0) < 2.0) + 1.0 * (0.8 * x - 0.6 * y > 2.0)
              + 1.2 * np.isin(hour, [22, 23, 0, 1, 2, 3]) + effects[store] + 0.3 * rng.standard_normal(rows))
    dense = np.column_stack([x, y, hour, noise])
    return dense, store, target


def engineered(dense):
    x, y, hour = dense[:, 0], dense[:, 1], dense[:, 2]
    cx, cy = x.mean(), y.mean()
    return np.column_stack([dense, x + y, x - y, np.hypot(x - cx, y - cy), np.sin(2 * np.pi * hour / 24),
                            np.cos(2 * np.pi * hour / 24)])


def rmse(a, b):
    return float(np.sqrt(np.mean((np.asarray(a) - b) ** 2)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=200_000)
    parser.add_argument("--test-rows", type=int, default=50_000)
    parser.add_argument("--trees", type=int, default=100)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--profile", action="store_true",
                        help="after the timed runs, fit venlora once more with VENLORA_PROFILE_FIT and print its phases")
    args = parser.parse_args()
    import lightgbm as lgb

    dense, store, target = synthetic(args.rows + args.test_rows, seed=17)
    n = args.rows
    train, test = slice(0, n), slice(n, None)
    offsets = np.arange(n + 1, dtype=np.uint64)
    ids = store[train].astype(np.uint64)
    t_offsets = np.arange(args.test_rows + 1, dtype=np.uint64)
    t_ids = store[test].astype(np.uint64)
    raw = np.column_stack([dense, store.astype(float)])
    eng = np.column_stack([engineered(dense), store.astype(float)])
    store_col_raw, store_col_eng = raw.shape[1] - 1, eng.shape[1] - 1

    lgb_params = dict(objective="regression", learning_rate=0.1, max_depth=4, num_leaves=16, min_data_in_leaf=20,
                      min_sum_hessian_in_leaf=0.0, lambda_l2=0.0, bagging_fraction=1.0, feature_fraction=1.0,
                      num_threads=args.threads, verbose=-1)

    def fit_venlora():
        m = _native.VenloraRegressor(n_estimators=args.trees, max_depth=4, learning_rate=0.1, min_samples_leaf=20,
                                     splitters=MIXED, n_threads=args.threads)
        m.fit_arrays(dense[train], target[train], sparse_offsets=[offsets], sparse_ids=[ids],
                     feature_schema_json=SCHEMA)
        return rmse(m.predict_arrays(dense[test], sparse_offsets=[t_offsets], sparse_ids=[t_ids]), target[test])

    def fit_lgb(matrix, store_col):
        def run():
            data = lgb.Dataset(matrix[train], target[train], categorical_feature=[store_col], free_raw_data=False)
            m = lgb.train(lgb_params, data, num_boost_round=args.trees)
            return rmse(m.predict(matrix[test], num_threads=args.threads), target[test])
        return run

    runs = {"venlora mixed": fit_venlora, "lightgbm raw": fit_lgb(raw, store_col_raw),
            "lightgbm engineered": fit_lgb(eng, store_col_eng)}
    times = {k: [] for k in runs}
    scores = {}
    for _ in range(args.repeats):
        for name, fn in runs.items():
            start = time.perf_counter()
            scores[name] = fn()
            times[name].append(time.perf_counter() - start)
    print(f"rows={n} test_rows={args.test_rows} trees={args.trees} depth=4 lr=0.1 min_leaf=20 "
          f"threads={args.threads} repeats={args.repeats} omp_wait_policy={os.environ.get('OMP_WAIT_POLICY', 'default')} "
          f"(fit + predict of the test rows)")
    raw, eng = times["lightgbm raw"], times["lightgbm engineered"]
    for name in runs:
        t = times[name]
        print(f"{name:22s} min={min(t):7.3f}s median={statistics.median(t):7.3f}s "
              f"ratio_to_lgb_raw(min/median)={min(t) / min(raw):5.2f}/{statistics.median(t) / statistics.median(raw):5.2f} "
              f"ratio_to_lgb_eng(min/median)={min(t) / min(eng):5.2f}/{statistics.median(t) / statistics.median(eng):5.2f} "
              f"test_rmse={scores[name]:.4f}")
    print(f"noise floor rmse=0.3000")
    if args.profile:
        # The phase line is written to stderr by the fit itself.
        os.environ["VENLORA_PROFILE_FIT"] = "1"
        fit_venlora()
        del os.environ["VENLORA_PROFILE_FIT"]


if __name__ == "__main__":
    main()
