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
(c) The four variogram models, converted to PyKrige's parameters (its
    range is 3 x ours for the exponential model, 7/4 x ours for the Gaussian,
    the same for the spherical; its sill is our sill plus the nugget; its
    linear slope is our sill / range), in ordinary kriging against
    OrdinaryKriging and with the linear drift against UniversalKriging
    (regional_linear): the largest differences of the means and variances.
(d) A short correlation length: a GSTools exponential field of scale 8
    (our range, its len_scale) on a 100 x 100 square, 4,000 observed sites
    and 1,000 held out. The fit of utility_fit_ordinary_kriging_variogram on
    its default grid, against a finer route (the semivariogram up to lag 30,
    then geostats_fit_variogram_wls_value over ranges 1 to 40): the fitted
    parameters and the kriging RMSE on the held-out sites.

Each thread count runs in a process of its own with every library pinned to
it (BLAS, OpenMP at its own wait policy, VENLORA_NUM_THREADS).

Run with the peers' environment (bench/.venv-peers, with pykrige and gstools) after ./scripts/build:
    bench/.venv-peers/bin/python bench/compare_kriging.py [--threads 1 8] [--repeats 3] [--quick] [--parts a b c d]
(c) and (d) time nothing; their results do not depend on the thread count.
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
parser.add_argument("--parts", nargs="+", choices="abcd", default=list("abcd"))
parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
args = parser.parse_args()

if not args.child:
    for threads in args.threads:
        env = dict(os.environ, OMP_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS=str(threads),
                   MKL_NUM_THREADS=str(threads), VENLORA_NUM_THREADS=str(threads))
        cmd = [sys.executable, os.path.abspath(__file__), "--child", "--threads", str(threads),
               "--repeats", str(args.repeats), "--parts", *args.parts] + (["--quick"] if args.quick else [])
        subprocess.run(cmd, env=env, check=True)
    sys.exit(0)

THREADS = args.threads[0]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

import numpy as np  # noqa: E402
import gstools  # noqa: E402
from pykrige.ok import OrdinaryKriging  # noqa: E402
from pykrige.uk import UniversalKriging  # noqa: E402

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


RANGE, SILL, NUGGET = 20.0, 1.0, 0.01


def smooth_field(rng, n):
    xy = rng.uniform(0.0, 100.0, size=(n, 2))
    z = np.sin(xy[:, 0] / 9.0) + np.cos(xy[:, 1] / 13.0) + 0.2 * rng.standard_normal(n)
    return xy, z, [(float(a), float(b), float(c)) for (a, b), c in zip(xy, z)]


def largest_differences(ours, theirs):
    (m1, v1), (m2, v2) = ours, theirs
    return float(np.max(np.abs(m1 - m2))), float(np.max(np.abs(v1 - v2)))


def part_a():
    """Ordinary kriging against PyKrige's OrdinaryKriging, timed."""
    rng = np.random.default_rng(20261217)
    n_targets = 1000 if args.quick else 10000
    targets = rng.uniform(0.0, 100.0, size=(n_targets, 2))
    target_tuples = [(float(x), float(y)) for x, y in targets]
    for n in (200, 400) if args.quick else (500, 1000, 2000):
        xy, z, observations = smooth_field(rng, n)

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
        dm, dv = largest_differences(stats["venlora"][2], stats["pykrige"][2])
        print(f"    largest |mean difference| {dm:.2e}  largest |variance difference| {dv:.2e}  "
              f"{'within' if max(dm, dv) <= 1e-8 else 'OUTSIDE'} 1e-8")


def part_b():
    """The empirical variogram against gstools.vario_estimate, timed."""
    rng = np.random.default_rng(20261218)
    n = 1000 if args.quick else 4000
    xy, z, observations = smooth_field(rng, n)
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


def pykrige_parameters(model, range_, sill, nugget):
    """Our range (a scale) and partial sill in PyKrige's terms."""
    if model == "linear":
        return {"slope": sill / range_, "nugget": nugget}
    practical = {"exponential": 3.0, "gaussian": 7.0 / 4.0, "spherical": 1.0}[model] * range_
    return {"sill": sill + nugget, "range": practical, "nugget": nugget}


def part_c():
    """Every model and both drifts against PyKrige, after converting the parameters."""
    rng = np.random.default_rng(20261219)
    n, n_targets = (200, 200) if args.quick else (1000, 2000)
    xy, z, observations = smooth_field(rng, n)
    targets = rng.uniform(0.0, 100.0, size=(n_targets, 2))
    target_tuples = [(float(x), float(y)) for x, y in targets]
    range_, sill, nugget = 12.0, 0.8, 0.05
    print(f"(c) {n} observations, {n_targets} targets, range {range_}, sill {sill}, nugget {nugget}")
    worst = 0.0
    for model in ("exponential", "gaussian", "spherical", "linear"):
        parameters = pykrige_parameters(model, range_, sill, nugget)
        for drift, peer in (("ordinary", OrdinaryKriging), ("linear", UniversalKriging)):
            out = venlora.utility_ordinary_kriging_predict_detailed(
                observations, target_tuples, range=range_, sill=sill, nugget=nugget, variogram_model=model,
                drift=drift)
            ours = np.array([p[2] for p in out]), np.array([p[3] for p in out])
            extra = {"drift_terms": ["regional_linear"]} if drift == "linear" else {}
            krige = peer(xy[:, 0], xy[:, 1], z, variogram_model=model, variogram_parameters=parameters, **extra)
            mean, var = krige.execute("points", targets[:, 0], targets[:, 1], backend="vectorized")
            dm, dv = largest_differences(ours, (np.asarray(mean), np.asarray(var)))
            worst = max(worst, dm, dv)
            shown = ", ".join(f"{key} {value:.6g}" for key, value in parameters.items())
            print(f"    {model:<12} {drift:<9} drift, PyKrige {shown}: largest |mean difference| {dm:.2e}  "
                  f"largest |variance difference| {dv:.2e}")
    print(f"    largest difference over all models and drifts {worst:.2e}")


def kriging_rmse(observations, target_tuples, truth, **settings):
    out = venlora.utility_ordinary_kriging_predict_detailed(observations, target_tuples, **settings)
    return float(np.sqrt(np.mean((np.array([p[2] for p in out]) - truth) ** 2)))


def part_d():
    """The default variogram grid against finer candidates on a field of short correlation length."""
    rng = np.random.default_rng(20261228)
    n, held_out, scale = (1500, 500, 8.0) if args.quick else (4000, 1000, 8.0)
    points = rng.uniform(0.0, 100.0, size=(n + held_out, 2))
    field = gstools.SRF(gstools.Exponential(dim=2, var=1.0, len_scale=scale), seed=11)
    truth = field((points[:, 0], points[:, 1]))
    observations = [(float(a), float(b), float(c)) for (a, b), c in zip(points[:n], truth[:n])]
    target_tuples = [(float(x), float(y)) for x, y in points[n:]]
    print(f"(d) exponential field of scale {scale} and variance 1 on a 100 x 100 square, "
          f"{n} observed sites, {held_out} held out")
    # The default grid, then the same fit told the ranges 1 to 40 but still binning every pair.
    for models, ranges in ((None, None), (["exponential"], None), (["exponential"], np.arange(1.0, 41.0))):
        fit = json.loads(venlora.utility_fit_ordinary_kriging_variogram(observations, variogram_models=models,
                                                                        range_candidates=ranges))
        config, bins = fit["config"], fit["bins"]
        largest = max(b["mean_distance"] for b in bins)
        rmse = kriging_rmse(observations, target_tuples, truth[n:], range=config["range"], sill=config["sill"],
                            nugget=config["nugget"], variogram_model=config["variogram_model"])
        grid = "default grid" if ranges is None else "ranges 1 to 40, other candidates by default"
        print(f"    {grid}, models {models or 'all four'}: {config['variogram_model']} range "
              f"{config['range']:.2f} ({config['range'] / largest:.2f} x the largest bin distance {largest:.1f}), "
              f"sill {config['sill']:.3f}, nugget {config['nugget']:.3f}; held-out RMSE {rmse:.3f}")
    bins = json.loads(venlora.geostats_empirical_semivariogram_value(points[:n], truth[:n], bin_count=15,
                                                                     max_distance=30.0))
    top, first = max(b["semivariance"] for b in bins), bins[0]["semivariance"]
    fine = json.loads(venlora.geostats_fit_variogram_wls_value(
        bins, ["exponential"], range_candidates=np.arange(1.0, 41.0),
        sill_candidates=top * np.linspace(0.5, 2.0, 16), nugget_candidates=first * np.linspace(0.0, 1.0, 11)))
    rmse = kriging_rmse(observations, target_tuples, truth[n:], range=fine["range"], sill=fine["sill"],
                        nugget=fine["nugget"], variogram_model="exponential")
    print(f"    finer route (15 bins up to lag 30, ranges 1 to 40): {fine['kernel']} range {fine['range']:.2f}, "
          f"sill {fine['sill']:.3f}, nugget {fine['nugget']:.3f}; held-out RMSE {rmse:.3f}")


print(f"threads={THREADS} repeats={args.repeats}")
for part in args.parts:
    {"a": part_a, "b": part_b, "c": part_c, "d": part_d}[part]()
