"""Geostatistics against its peers, in one process, interleaved, at equal threads.

(a) the semivariogram of 5,000 points in 12 equal-width bins against
    gstools.vario_estimate and scikit-gstat with the same bin edges;
(b) NearestNeighborGPRegressor (exponential kernel, 16 neighbours) fitted on
    20,000 points and predicting 20,000 against PyKrige's OrdinaryKriging
    (loop backend, 16 closest points, the same covariance), both scored
    against a held-out truth, and against scikit-learn's
    GaussianProcessRegressor with the same fixed kernel on 2,000 points;
(c) geostats_deterministic_neighbors_value against scipy's cKDTree.query.

Run with the peers' environment (bench/.venv-peers) after ./scripts/build:
    bench/.venv-peers/bin/python bench/geostats.py [--threads 8] [--repeats 5]
"""
import argparse
import json
import os
import statistics
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--threads", type=int, default=8)
parser.add_argument("--repeats", type=int, default=5)
parser.add_argument("--quick", action="store_true", help="smaller sizes, for a smoke run")
args = parser.parse_args()

# Every library gets the same threads; NumPy's BLAS is pinned before import.
for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "VENLORA_NUM_THREADS"):
    os.environ[var] = str(args.threads)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

import numpy as np  # noqa: E402
import gstools  # noqa: E402
import skgstat  # noqa: E402
from pykrige.ok import OrdinaryKriging  # noqa: E402
from scipy.spatial import cKDTree  # noqa: E402
from sklearn.gaussian_process import GaussianProcessRegressor  # noqa: E402
from sklearn.gaussian_process.kernels import ConstantKernel, Matern, WhiteKernel  # noqa: E402

import venlora  # noqa: E402

gstools.config.NUM_THREADS = args.threads


def interleaved(runs, repeats):
    """Runs each callable once per round, in turn; min, median and last result."""
    times = {name: [] for name in runs}
    results = {}
    for _ in range(repeats):
        for name, fn in runs.items():
            t0 = time.perf_counter()
            results[name] = fn()
            times[name].append(time.perf_counter() - t0)
    return {name: (min(t), statistics.median(t), results[name]) for name, t in times.items()}


def show(stats, reference):
    base = stats[reference][0]
    for name, (tmin, tmed, _) in stats.items():
        print(f"  {name:<34} min {tmin:9.4f}s  median {tmed:9.4f}s  min/{reference} {tmin / base:7.2f}")


rng = np.random.default_rng(20261217)
print(f"threads={args.threads} repeats={args.repeats}")

# (a) semivariogram -----------------------------------------------------------
n = 1000 if args.quick else 5000
coords = rng.uniform(0.0, 100.0, size=(n, 2))
values = np.sin(coords[:, 0] / 9.0) + np.cos(coords[:, 1] / 13.0) + 0.2 * rng.standard_normal(n)
max_lag = 70.0
edges = np.linspace(0.0, max_lag, 13)
x_c, y_c = np.ascontiguousarray(coords[:, 0]), np.ascontiguousarray(coords[:, 1])

stats = interleaved(
    {
        "venlora semivariogram": lambda: json.loads(
            venlora.geostats_empirical_semivariogram_value(coords, values, 12, max_lag)
        ),
        "gstools.vario_estimate": lambda: gstools.vario_estimate((x_c, y_c), values, edges, return_counts=True),
        "skgstat.Variogram": lambda: skgstat.Variogram(coords, values, bin_func=edges[1:], maxlag=max_lag),
    },
    args.repeats,
)
print(f"(a) semivariogram of {n} points, 12 bins up to {max_lag}")
show(stats, "venlora semivariogram")
ours = stats["venlora semivariogram"][2]
by_start = {round(b["lag_start"] / (max_lag / 12)): b for b in ours}
_, g_gamma, g_count = stats["gstools.vario_estimate"][2]
sk = stats["skgstat.Variogram"][2]
sk_gamma, sk_count = np.asarray(sk.experimental), np.asarray(sk.bin_count)
worst = {"gstools": 0.0, "skgstat": 0.0}
agreeing = {"gstools": 0, "skgstat": 0}
for k in range(12):
    b = by_start.get(k)
    if b is None:
        continue
    for peer, gamma, count in (("gstools", g_gamma, g_count), ("skgstat", sk_gamma, sk_count)):
        if int(count[k]) == b["pair_count"]:
            agreeing[peer] += 1
            worst[peer] = max(worst[peer], abs(gamma[k] - b["semivariance"]) / b["semivariance"])
for peer in worst:
    print(f"  {peer}: {agreeing[peer]} of 12 bins with equal pair counts, largest relative difference {worst[peer]:.2e}")

# (b) nearest-neighbour GP -----------------------------------------------------
n_train = 2000 if args.quick else 20000
n_test = 2000 if args.quick else 20000
length, sill, nugget = 8.0, 1.0, 1e-4
field = gstools.SRF(gstools.Exponential(dim=2, var=sill, len_scale=length), seed=7)
pts = rng.uniform(0.0, 200.0, size=(n_train + n_test, 2))
truth = field((pts[:, 0], pts[:, 1]))
train, test = pts[:n_train], pts[n_train:]
y_train, y_test = truth[:n_train], truth[n_train:]


def venlora_gp(x, y, q, k=16):
    model = venlora.NearestNeighborGPRegressor(
        kernel="exponential", range=length, sill=sill, nugget=nugget, n_neighbors=k
    )
    model.fit(x, y)
    return np.asarray(model.predict(q)[0])


def pykrige_loop(x, y, q):
    ok = OrdinaryKriging(
        x[:, 0], x[:, 1], y, variogram_model="exponential",
        variogram_parameters={"psill": sill, "range": 3.0 * length, "nugget": nugget},
    )
    mean, _ = ok.execute("points", q[:, 0], q[:, 1], backend="loop", n_closest_points=16)
    return np.asarray(mean)


stats = interleaved(
    {
        "venlora NearestNeighborGPRegressor": lambda: venlora_gp(train, y_train, test),
        "PyKrige OrdinaryKriging loop": lambda: pykrige_loop(train, y_train, test),
    },
    max(1, min(args.repeats, 3)),
)
print(f"(b) GP with 16 neighbours, {n_train} training points, {n_test} predictions")
show(stats, "venlora NearestNeighborGPRegressor")
for name, (_, _, mean) in stats.items():
    print(f"  {name:<34} RMSE against the truth {np.sqrt(np.mean((mean - y_test) ** 2)):.5f}")

small, q_small = train[:2000], test[:2000]
y_small = y_train[:2000]
kernel = ConstantKernel(sill, "fixed") * Matern(length_scale=length, length_scale_bounds="fixed", nu=0.5) + WhiteKernel(
    nugget, "fixed"
)


def sklearn_gp():
    centre = y_small.mean()
    gp = GaussianProcessRegressor(kernel=kernel, optimizer=None, normalize_y=False).fit(small, y_small - centre)
    return gp.predict(q_small) + centre


stats = interleaved(
    {
        "venlora, 16 neighbours": lambda: venlora_gp(small, y_small, q_small),
        "sklearn GaussianProcessRegressor": sklearn_gp,
    },
    max(1, min(args.repeats, 3)),
)
print("    the same kernel on 2000 training points, 2000 predictions")
show(stats, "venlora, 16 neighbours")
exact = stats["sklearn GaussianProcessRegressor"][2]
print(f"  largest |mean - sklearn mean| with 16 neighbours: {np.max(np.abs(stats['venlora, 16 neighbours'][2] - exact)):.3e}")
# With every training point as neighbour the local model is the full one.
tiny, q_tiny, y_tiny = train[:300], test[:100], y_train[:300]
full = GaussianProcessRegressor(kernel=kernel, optimizer=None).fit(tiny, y_tiny - y_tiny.mean())
full_mean = full.predict(q_tiny) + y_tiny.mean()
print(f"  largest |mean - sklearn mean| with all 300 of 300 points as neighbours: "
      f"{np.max(np.abs(venlora_gp(tiny, y_tiny, q_tiny, k=300) - full_mean)):.3e}")

# (c) deterministic neighbours ---------------------------------------------------
ref = rng.uniform(0.0, 1000.0, size=(n_train, 2))
targets = rng.uniform(0.0, 1000.0, size=(n_test, 2))
stats = interleaved(
    {
        "venlora deterministic_neighbors": lambda: venlora.geostats_deterministic_neighbors_value(ref, targets, 16),
        "scipy cKDTree build+query": lambda: cKDTree(ref).query(targets, k=16, workers=args.threads)[1],
    },
    args.repeats,
)
print(f"(c) 16 nearest of {n_test} targets among {n_train} points")
show(stats, "venlora deterministic_neighbors")
ours = np.asarray(stats["venlora deterministic_neighbors"][2])
theirs = stats["scipy cKDTree build+query"][2]
same = int(np.sum(np.all(ours == theirs, axis=1)))
d_ours = np.sum((ref[ours] - targets[:, None, :]) ** 2, axis=2)
d_theirs = np.sum((ref[theirs] - targets[:, None, :]) ** 2, axis=2)
ties_only = int(np.sum(~np.all(ours == theirs, axis=1) & np.all(d_ours == d_theirs, axis=1)))
print(f"  identical lists: {same} of {len(targets)}; differing only by ties: {ties_only}")
