"""Ordinary kriging against PyKrige, and the empirical variogram against
GSTools, in one process per thread count, interleaved and repeated.

(a) utility_ordinary_kriging_predict_detailed against PyKrige's
    OrdinaryKriging (vectorized backend) with fixed exponential variogram
    parameters on 500, 1,000 and 2,000 observations and 10,000 targets.
    PyKrige's exponential model is psill * (1 - exp(-3 d / range)) + nugget,
    ours nugget + sill * (1 - exp(-d / range)): its range is three times ours.
    Reported: time ratio (min and median) and the largest differences of the
    means and of the variances.
(b) utility_empirical_variogram against gstools.vario_estimate on the same
    points and the same 12 equal-width bins.

Each thread count runs in a process of its own with every library pinned to
it (BLAS, OpenMP at its own wait policy, VENLORA_NUM_THREADS).

Run with the peers' environment (bench/.venv-peers) after ./scripts/build:
    bench/.venv-peers/bin/python bench/compare_kriging.py [--threads 1 8] [--repeats 3] [--quick]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--threads", type=int, nargs="+", default=[1, 8])
parser.add_argument("--repeats", type=int, default=3)
parser.add_argument("--quick", action="store_true", help="smaller sizes, for a smoke run")
parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
args = parser.parse_args()

if not args.child:
    for threads in args.threads:
        env = dict(os.environ, OMP_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS=str(threads),
                   MKL_NUM_THREADS=str(threads), VENLORA_NUM_THREADS=str(threads))
        cmd = [sys.executable, os.path.abspath(__file__), "--child", "--threads", str(threads),
               "--repeats", str(args.repeats)] + (["--quick"] if args.quick else [])
        subprocess.run(cmd, env=env, check=True)
    sys.exit(0)

THREADS = args.threads[0]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

import numpy as np  # noqa: E402
import gstools  # noqa: E402
from pykrige.ok import OrdinaryKriging  # noqa: E402

import venlora  # noqa: E402

gstools.config.NUM_THREADS = THREADS


def interleaved(runs, repeats):
    """Each callable once per round, in turn: min, median and the last result."""
    times = {name: [] for name in runs}
    results = {}
    for _ in range(repeats):
        for name, fn in runs.items():
            t0 = time.perf_counter()
            results[name] = fn()
            times[name].append(time.perf_counter() - t0)
    return {name: (min(t), statistics.median(t), results[name]) for name, t in times.items()}


def show(stats, reference):
    base_min, base_med = stats[reference][0], stats[reference][1]
    for name, (tmin, tmed, _) in stats.items():
        print(f"    {name:<28} min {tmin:8.3f}s  median {tmed:8.3f}s  "
              f"ratio to {reference}: min {tmin / base_min:5.2f} median {tmed / base_med:5.2f}")


rng = np.random.default_rng(20261217)
RANGE, SILL, NUGGET = 20.0, 1.0, 0.01
n_targets = 1000 if args.quick else 10000
sizes = (200, 400) if args.quick else (500, 1000, 2000)
print(f"threads={THREADS} repeats={args.repeats} targets={n_targets}")

# (a) ordinary kriging ---------------------------------------------------------
targets = rng.uniform(0.0, 100.0, size=(n_targets, 2))
target_tuples = [(float(x), float(y)) for x, y in targets]
for n in sizes:
    xy = rng.uniform(0.0, 100.0, size=(n, 2))
    z = np.sin(xy[:, 0] / 9.0) + np.cos(xy[:, 1] / 13.0) + 0.2 * rng.standard_normal(n)
    observations = [(float(a), float(b), float(c)) for (a, b), c in zip(xy, z)]

    def ours():
        out = venlora.utility_ordinary_kriging_predict_detailed(observations, target_tuples, range=RANGE,
                                                                  nugget=NUGGET, sill=SILL)
        return np.array([p[2] for p in out]), np.array([p[3] for p in out])

    def pykrige():
        ok = OrdinaryKriging(xy[:, 0], xy[:, 1], z, variogram_model="exponential",
                             variogram_parameters={"psill": SILL, "range": 3.0 * RANGE, "nugget": NUGGET})
        mean, var = ok.execute("points", targets[:, 0], targets[:, 1], backend="vectorized")
        return np.asarray(mean), np.asarray(var)

    stats = interleaved({"venlora": ours, "pykrige": pykrige}, args.repeats)
    print(f"(a) {n} observations, {n_targets} targets")
    show(stats, "pykrige")
    (m1, v1), (m2, v2) = stats["venlora"][2], stats["pykrige"][2]
    dm, dv = float(np.max(np.abs(m1 - m2))), float(np.max(np.abs(v1 - v2)))
    print(f"    largest |mean difference| {dm:.2e}  largest |variance difference| {dv:.2e}  "
          f"{'within' if max(dm, dv) <= 1e-8 else 'OUTSIDE'} 1e-8")

# (b) empirical variogram ------------------------------------------------------
n = 1000 if args.quick else 4000
xy = rng.uniform(0.0, 100.0, size=(n, 2))
z = np.sin(xy[:, 0] / 9.0) + np.cos(xy[:, 1] / 13.0) + 0.2 * rng.standard_normal(n)
observations = [(float(a), float(b), float(c)) for (a, b), c in zip(xy, z)]
max_lag, bins = 70.0, 12
edges = np.linspace(0.0, max_lag, bins + 1)
x_c, y_c = np.ascontiguousarray(xy[:, 0]), np.ascontiguousarray(xy[:, 1])
stats = interleaved(
    {
        "venlora": lambda: json.loads(venlora.utility_empirical_variogram(observations, bins, max_lag))["bins"],
        "gstools": lambda: gstools.vario_estimate((x_c, y_c), z, edges, return_counts=True),
    },
    args.repeats,
)
print(f"(b) empirical variogram of {n} points, {bins} bins up to {max_lag}")
show(stats, "gstools")
ours = {round(b["lag_min"] / (max_lag / bins)): b for b in stats["venlora"][2]}
_, gamma, counts = stats["gstools"][2]
worst, equal = 0.0, 0
for k in range(bins):
    b = ours.get(k)
    if b is not None and int(counts[k]) == b["pair_count"]:
        equal += 1
        worst = max(worst, abs(gamma[k] - b["semivariance"]) / b["semivariance"])
print(f"    {equal} of {bins} bins with equal pair counts, largest relative semivariance difference {worst:.2e}")
