"""Causal geo functions against diff-diff and scikit-learn.

The peers live in a bench-only virtual environment, never a dependency of the package:
    (bench/.venv-peers made as docs/development.md, "Peer environments for bench/" says)
    bench/.venv-peers/bin/pip install numpy diff-diff scikit-learn
Run from the repository root after ./scripts/build:
    bench/.venv-peers/bin/python bench/geo_causal.py [--threads 1] [--repeats 5]

1. geo_causal_synthetic_did_summary with 200 placebos against diff-diff's
   SyntheticDiD(variance_method="placebo", n_bootstrap=200) on 60 units x 40 periods,
   5 treated units, true effect 5.0. The estimators differ by design (inverse-gap
   weights here, optimised weights there): both effects are shown beside the truth.
2. The spillover distances of 1,000 treated x 1,000 control units against
   scikit-learn's haversine_distances on a sphere of radius 6371.0088 km: the
   minimum and mean distance side by side.
Both sides run in this process, interleaved, with equal threads (VENLORA_NUM_THREADS
and the BLAS, OpenMP and Rayon pools set before anything loads).
"""

import argparse
import os
import sys
import time
from pathlib import Path


def parse():
    parser = argparse.ArgumentParser()
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--repeats", type=int, default=5)
    return parser.parse_args()


ARGS = parse()
for var in ("VENLORA_NUM_THREADS", "OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS",
            "RAYON_NUM_THREADS"):
    os.environ[var] = str(ARGS.threads)
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))

import json  # noqa: E402

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from diff_diff import SyntheticDiD  # noqa: E402
from sklearn.metrics.pairwise import haversine_distances  # noqa: E402

from venlora import _native  # noqa: E402

RADIUS_KM = 6371.0088


def timed(fn):
    start = time.perf_counter()
    value = fn()
    return time.perf_counter() - start, value


def interleaved(cases, repeats):
    """cases: name -> callable; every repeat runs each case once, in turn."""
    times = {name: [] for name in cases}
    values = {}
    for _ in range(repeats):
        for name, fn in cases.items():
            t, values[name] = timed(fn)
            times[name].append(t)
    return times, values


def summary_line(name, ts):
    ts = sorted(ts)
    return f"{name:<34} min {ts[0] * 1e3:10.2f} ms   median {ts[len(ts) // 2] * 1e3:10.2f} ms"


def sdid_panel(units=60, periods=40, treated=5, first_post=30, effect=5.0, seed=3):
    rng = np.random.default_rng(seed)
    unit_level = rng.normal(50.0, 5.0, units)
    time_effect = np.cumsum(rng.normal(0.2, 0.5, periods))
    rows, frame = [], []
    for u in range(units):
        is_treated = u < treated
        for t in range(periods):
            y = unit_level[u] + time_effect[t] + rng.normal(0.0, 0.5)
            if is_treated and t >= first_post:
                y += effect
            rows.append((f"geo{u:03d}", f"t{t:02d}", float(y), is_treated, {}, None, None, None))
            frame.append((f"geo{u:03d}", t, float(y), int(is_treated)))
    df = pd.DataFrame(frame, columns=["unit", "time", "outcome", "treated"])
    return rows, df, f"t{first_post:02d}", list(range(first_post, periods))


def bench_sdid(repeats):
    rows, df, intervention, post = sdid_panel()
    cases = {
        "venlora SDID + 200 placebos": lambda: json.loads(
            _native.geo_causal_synthetic_did_summary(rows, [], intervention, 7, 200))["effect"],
        "diff-diff SyntheticDiD placebo 200": lambda: SyntheticDiD(variance_method="placebo", n_bootstrap=200, seed=7)
        .fit(df, outcome="outcome", treatment="treated", unit="unit", time="time", post_periods=post).att,
    }
    times, values = interleaved(cases, repeats)
    print("Synthetic DID, 60 units x 40 periods, 5 treated, true effect 5.0")
    for name in cases:
        print(f"  {summary_line(name, times[name])}   effect {values[name]:.4f}")
    ratio_min = min(times["diff-diff SyntheticDiD placebo 200"]) / min(times["venlora SDID + 200 placebos"])
    ratio_med = np.median(times["diff-diff SyntheticDiD placebo 200"]) / np.median(times["venlora SDID + 200 placebos"])
    print(f"  venlora is {ratio_min:.1f}x (min) / {ratio_med:.1f}x (median) faster")


def bench_spillover(repeats, n=1000, seed=5):
    rng = np.random.default_rng(seed)
    lat = rng.uniform(-85.0, 85.0, 2 * n)
    lon = rng.uniform(-180.0, 180.0, 2 * n)
    rows = [(f"u{i:05d}", "t", 1.0, i < n, {}, float(lat[i]), float(lon[i]), None) for i in range(2 * n)]
    rad = np.radians(np.column_stack([lat, lon]))

    def ours():
        out = json.loads(_native.geo_causal_spillover_diagnostics(rows, [], "cpu"))
        return out["min_treated_control_distance"], out["mean_treated_control_distance"]

    def theirs():
        d = haversine_distances(rad[:n], rad[n:]) * RADIUS_KM
        return float(d.min()), float(d.mean())

    cases = {"venlora spillover 1000 x 1000": ours, "scikit-learn haversine 1000 x 1000": theirs}
    times, values = interleaved(cases, repeats)
    print("Spillover distances, 1,000 treated x 1,000 control units")
    for name in cases:
        mn, mean = values[name]
        print(f"  {summary_line(name, times[name])}   min {mn:.9f} km   mean {mean:.9f} km")
    (a_min, a_mean), (b_min, b_mean) = values["venlora spillover 1000 x 1000"], values["scikit-learn haversine 1000 x 1000"]
    print(f"  relative difference: min {abs(a_min - b_min) / b_min:.2e}, mean {abs(a_mean - b_mean) / b_mean:.2e}")
    ratio = np.median(times["scikit-learn haversine 1000 x 1000"]) / np.median(times["venlora spillover 1000 x 1000"])
    print(f"  time ratio scikit-learn / venlora (median): {ratio:.2f}")


if __name__ == "__main__":
    print(f"threads {ARGS.threads}, repeats {ARGS.repeats}")
    bench_sdid(ARGS.repeats)
    bench_spillover(ARGS.repeats)
