"""Periodic splits on a column of many distinct values, beside the axis split and LightGBM.

A time of day in fractional hours with 250, 1,000, 3,000 and 10,000 distinct values (four
rows a value, a band from 22:00 to 02:00 planted on a smooth daily curve and noise), fitted
as one tree of depth 1 and one of depth 6 by venlora with `periodic_time`, by venlora with
the axis split on the same column, and by LightGBM on the same column (one round, its
histogram of at most 255 bins). The periodic search tries every interval between two of
the 2k boundaries of a node's k distinct values; the table shows how its time grows with k
(the ratio to the previous row, beside (k/k_prev)^2) and each fit's test error.

How a fit is timed: every measurement is a fresh process of its own (this script with
--child), pinned to one core before its interpreter starts, with no OpenMP variable in its
environment, so each library runs under its own defaults with one thread (venlora
`n_threads=1`, LightGBM `num_threads=1`). The child makes the data, fits once on the first
250 values to warm up, then times one fit and prints its time and test error. Repeat r
runs the fits in an order rotated by r; the table gives the minimum and the median.

Run from the repository root after ./scripts/build, with LightGBM in the peer environment
of docs/development.md ("Peer environments for bench/"), venlora from the source tree:
    bench/.venv-peers/bin/pip install numpy "lightgbm>=4,<5"
    PYTHONPATH=python bench/.venv-peers/bin/python bench/periodic_splits.py [--repeats 3] [--core 0]
"""

import argparse
import json
import os
import statistics
import sys
import time

import fresh_process

SIZES = (250, 1000, 3000, 10000)
DEPTHS = (1, 6)
FITS = ("venlora periodic_time", "venlora axis", "lightgbm")
MIN_LEAF = 5


def data(k, seed):
    """k distinct fractional hours, four training rows a value, and 2,000 test rows."""
    import numpy as np

    rng = np.random.default_rng(seed)
    values = np.sort(rng.choice(np.arange(24 * 4000) / 4000.0, k, replace=False))
    hours = np.concatenate([values, rng.choice(values, 3 * k)])
    test = rng.choice(values, 2000)

    def target(h, noise):
        return ((h >= 22.0) | (h < 2.0)) * 1.5 + 0.5 * np.sin(2 * np.pi * h / 24.0) + noise

    y = target(hours, 0.3 * rng.standard_normal(hours.size))
    ty = target(test, 0.3 * rng.standard_normal(test.size))
    return np.ascontiguousarray(hours[:, None]), y, np.ascontiguousarray(test[:, None]), ty


def fit(name, depth, x, y):
    if name == "lightgbm":
        import lightgbm

        params = dict(objective="regression", learning_rate=1.0, max_depth=depth, num_leaves=2 ** depth,
                      min_data_in_leaf=MIN_LEAF, min_sum_hessian_in_leaf=0.0, lambda_l2=0.0, min_gain_to_split=0.0,
                      num_threads=1, verbose=-1)
        return lightgbm.train(params, lightgbm.Dataset(x, y), num_boost_round=1)
    import venlora

    splitters = ["periodic_time"] if name.endswith("periodic_time") else ["axis"]
    m = venlora.VenloraRegressor(n_estimators=1, max_depth=depth, learning_rate=1.0, min_samples_leaf=MIN_LEAF,
                                 splitters=splitters, n_threads=1)
    m.fit_arrays(x, y)
    return m


def child(spec):
    import numpy as np

    x, y, tx, ty = data(spec["k"], spec["k"])
    fit(spec["fit"], spec["depth"], x[:250], y[:250])
    start = time.perf_counter()
    m = fit(spec["fit"], spec["depth"], x, y)
    seconds = time.perf_counter() - start
    pred = m.predict(tx, num_threads=1) if spec["fit"] == "lightgbm" else m.predict_arrays(tx)
    print(json.dumps({"seconds": seconds, "rmse": float(np.sqrt(np.mean((np.asarray(pred) - ty) ** 2)))}))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--child")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--core", type=int, default=0)
    parser.add_argument("--sizes", default=",".join(map(str, SIZES)))
    args = parser.parse_args()
    if args.child:
        return child(json.loads(args.child))
    sizes = [int(s) for s in args.sizes.split(",")]
    times, rmse = {}, {}
    for depth in DEPTHS:
        for k in sizes:
            for r in range(args.repeats):
                for i in range(len(FITS)):
                    name = FITS[(i + r) % len(FITS)]
                    out = fresh_process.run_child(__file__, {"fit": name, "depth": depth, "k": k}, [args.core])
                    times.setdefault((depth, k, name), []).append(out["seconds"])
                    rmse[(depth, k, name)] = out["rmse"]
    print(f"rows=4k test_rows=2000 trees=1 min_leaf={MIN_LEAF} threads=1 repeats={args.repeats} "
          f"(seconds of one fit; growth: periodic min over the previous size's, beside (k/k_prev)^2)")
    for depth in DEPTHS:
        previous = None
        for k in sizes:
            t = {name: times[(depth, k, name)] for name in FITS}
            p = t["venlora periodic_time"]
            growth = "" if previous is None else (f" growth={min(p) / min(times[(depth, previous, FITS[0])]):6.1f}"
                                                 f" (k^2: {(k / previous) ** 2:5.1f})")
            cells = " ".join(f"{name}: min={min(v):8.4f} median={statistics.median(v):8.4f} "
                             f"rmse={rmse[(depth, k, name)]:.4f} |" for name, v in t.items())
            print(f"depth={depth} k={k:6d} {cells} periodic/axis={min(p) / min(t['venlora axis']):7.1f} "
                  f"periodic/lightgbm={min(p) / min(t['lightgbm']):7.1f}{growth}")
            previous = k
    print("noise floor rmse=0.3000")


if __name__ == "__main__":
    sys.exit(main())
