"""Probabilistic scores and conformal quantiles against scoringrules, scikit-learn and MAPIE.

The peers live in a bench-only virtual environment, never a dependency of the package:
    (bench/.venv-peers made as docs/development.md, "Peer environments for bench/" says)
    bench/.venv-peers/bin/pip install numpy scoringrules scikit-learn mapie
Run from the repository root after ./scripts/build:
    bench/.venv-peers/bin/python bench/probabilistic.py [--rows 1000000] [--threads 1] [--repeats 7]
Both sides run in this process on the same NumPy float64 arrays, interleaved, with equal
threads (VENLORA_NUM_THREADS and the BLAS pools set before NumPy loads).
"""

import argparse
import os
import sys
import time
from pathlib import Path


def parse():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--levels", type=int, default=5)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--repeats", type=int, default=7)
    return parser.parse_args()


ARGS = parse()
for var in ("VENLORA_NUM_THREADS", "OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = str(ARGS.threads)
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))

import numpy as np  # noqa: E402
import scoringrules as sr  # noqa: E402
from mapie.regression import SplitConformalRegressor  # noqa: E402
from sklearn.linear_model import LinearRegression  # noqa: E402
from sklearn.metrics import brier_score_loss, mean_pinball_loss  # noqa: E402

from venlora import _native  # noqa: E402


def timed(fn):
    start = time.perf_counter()
    value = fn()
    return time.perf_counter() - start, value


def compare(cases, repeats):
    """cases: name -> (venlora callable, {peer name: peer callable}); interleaved repeats."""
    times = {name: {"venlora": [], **{p: [] for p in peers}} for name, (_, peers) in cases.items()}
    values = {name: {} for name in cases}
    for _ in range(repeats):
        for name, (ours, peers) in cases.items():
            t, v = timed(ours)
            times[name]["venlora"].append(t)
            values[name]["venlora"] = v
            for peer, fn in peers.items():
                t, v = timed(fn)
                times[name][peer].append(t)
                values[name][peer] = v
    return times, values


def report(times, values):
    print(f"{'case':<42}{'side':<22}{'min ms':>10}{'median ms':>11}{'peer/venlora':>14}  value")
    for name in times:
        ours = times[name]["venlora"]
        for side, ts in times[name].items():
            ratio = "" if side == "venlora" else f"{min(ts) / min(ours):.2f}x"
            print(f"{name:<42}{side:<22}{min(ts) * 1e3:>10.2f}{np.median(ts) * 1e3:>11.2f}{ratio:>14}  "
                  f"{values[name][side]!r}")


def main():
    n, k = ARGS.rows, ARGS.levels
    rng = np.random.default_rng(17)
    y = rng.normal(size=n)
    point = y + rng.normal(scale=0.5, size=n)
    levels = np.linspace(0.1, 0.9, k)
    offsets = np.quantile(rng.normal(scale=0.5, size=10_000), levels)
    preds = np.ascontiguousarray(point[:, None] + offsets[None, :])
    targets = (rng.uniform(size=n) < 0.3).astype(np.float64)
    probabilities = np.clip(targets * 0.6 + rng.uniform(size=n) * 0.4, 0.0, 1.0)
    alphas = np.array([0.2, 0.5])
    lower = np.ascontiguousarray(point[:, None] - np.array([1.3, 0.7])[None, :])
    upper = np.ascontiguousarray(point[:, None] + np.array([1.3, 0.7])[None, :])
    intervals = [(float(a), lower[:, i].copy(), upper[:, i].copy()) for i, a in enumerate(alphas)]
    q = 0.3

    # Split conformal: a prefit linear model, calibrated on the same rows by both.
    features = rng.normal(size=(n, 5))
    response = features @ np.array([1.0, -0.5, 0.2, 0.0, 0.3]) + rng.normal(size=n)
    train = slice(0, 50_000)
    model = LinearRegression().fit(features[train], response[train])
    alpha = 0.1

    def mapie_half_width():
        mapie = SplitConformalRegressor(estimator=model, confidence_level=1 - alpha, prefit=True)
        mapie.conformalize(features, response)
        _, bounds = mapie.predict_interval(features[:1])
        return float((bounds[0, 1, 0] - bounds[0, 0, 0]) / 2)

    def venlora_half_width():
        prediction = model.predict(features)
        return _native.prob_split_conformal_residual_quantile_value(response, prediction, alpha, 1, 1, 2, 2)

    cases = {
        f"crps {n} x {k}": (lambda: _native.prob_crps_approximation_value(y, levels, preds),
                            {"scoringrules numpy": lambda: float(np.mean(sr.crps_quantile(y, preds, levels,
                                                                                          backend="numpy")))}),
        f"pinball {n}": (lambda: _native.prob_pinball_loss_value(y, point, q),
                         {"sklearn": lambda: float(mean_pinball_loss(y, point, alpha=q))}),
        f"brier {n}": (lambda: _native.prob_brier_score_value(targets, probabilities),
                       {"scoringrules numpy": lambda: float(np.mean(sr.brier_score(targets, probabilities,
                                                                                   backend="numpy"))),
                        "sklearn": lambda: float(brier_score_loss(targets, probabilities))}),
        f"weighted interval score {n} x 2": (
            lambda: _native.prob_weighted_interval_score_value(y, point, intervals),
            {"scoringrules numpy": lambda: float(np.mean(sr.weighted_interval_score(
                y, point, lower, upper, alphas, backend="numpy")))}),
        f"split conformal {n}": (venlora_half_width, {"MAPIE": mapie_half_width}),
    }
    times, values = compare(cases, ARGS.repeats)
    print(f"threads {ARGS.threads}, {ARGS.repeats} interleaved repeats, float64 NumPy inputs")
    report(times, values)
    crps = values[f"crps {n} x {k}"]
    print(f"crps relative difference {abs(crps['venlora'] - crps['scoringrules numpy']) / crps['venlora']:.2e}")
    wis = values[f"weighted interval score {n} x 2"]
    # scoringrules divides by K + 1/2; this system by 1/2 + sum alpha / 2.
    rescaled = wis["venlora"] * (0.5 + alphas.sum() / 2) / (len(alphas) + 0.5)
    # The formula with the K + 1/2 normaliser, in NumPy: scoringrules 0.11's NumPy
    # backend adds w_median * median where the score has w_median * |obs - median|,
    # so its own value differs from both.
    score = (upper - lower) + 2 / alphas * np.maximum(lower - y[:, None], 0) \
        + 2 / alphas * np.maximum(y[:, None] - upper, 0)
    formula = float(np.mean((0.5 * np.abs(y - point) + (score * alphas / 2).sum(axis=1)) / (len(alphas) + 0.5)))
    print(f"weighted interval score rescaled to K + 1/2: {rescaled!r}; NumPy formula with K + 1/2: {formula!r}")

    # No peer: the flow head and the diffusion scenarios on their own.
    hidden = rng.normal(size=(10_000, 8))
    residuals = hidden @ rng.normal(size=8) * 0.1 + rng.normal(scale=0.2, size=10_000)
    artifact = _native.prob_conditional_flow_fit_value(hidden, residuals, [0.05, 0.25, 0.5, 0.75, 0.95], 200)
    point_forecast = rng.normal(size=(50, 200)) * 10 + 100
    edges = [(j, (j + 1) % 200, 1.0) for j in range(200)] + [((j + 7) % 200, j, 0.5) for j in range(200)]
    solo = {
        "flow predict 10000 x 200": (lambda: len(_native.prob_conditional_flow_predict_value(
            artifact, hidden, residuals)), {}),
        "diffusion 50 x 200 nodes, 100 scenarios": (lambda: len(_native.prob_diffusion_scenario_generate_value(
            point_forecast, edges, 100, 3, 1.0)), {}),
    }
    times, values = compare(solo, max(3, ARGS.repeats // 2))
    report(times, values)


if __name__ == "__main__":
    main()
