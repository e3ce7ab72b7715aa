"""Probabilistic scores and conformal intervals: around a boosted point model,
one split-conformal width from the held-out calibration rows covers 90% of all
rows but too few of the noisiest group; group conformal widths cover each group.
Quantile forecasts are scored with pinball loss, CRPS, the weighted interval
score and a PIT histogram."""

from __future__ import annotations

import json

import numpy as np
from numpy.typing import NDArray

import venlora

ALPHA = 0.1


def run() -> list[str]:
    """The lines this example prints; the first is its one-line summary."""
    rng = np.random.default_rng(6)
    n = 3000
    groups = rng.integers(0, 3, n)
    x = np.column_stack([rng.standard_normal(n), groups.astype(float)])
    noise = np.array([0.2, 0.6, 1.2])[groups]
    y = np.sin(2.0 * x[:, 0]) + noise * rng.standard_normal(n)
    train_end, calibration_end = 1500, 2200
    test = slice(calibration_end, None)

    model = venlora.VenloraRegressor(n_estimators=120, learning_rate=0.1, max_depth=4, min_samples_leaf=10)
    model.fit_arrays(x[:train_end], y[:train_end])
    prediction = np.asarray(model.predict_arrays(x))
    actual, point = y.tolist(), prediction.tolist()

    def coverage(half_width: NDArray[np.float64] | float) -> tuple[float, float]:
        lower = (prediction[test] - half_width).tolist()
        upper = (prediction[test] + half_width).tolist()
        return (venlora.prob_interval_coverage_value(y[test].tolist(), lower, upper),
                venlora.prob_mean_interval_width_value(lower, upper))

    # Baseline: the 90% quantile of the training residuals, which the model has fitted.
    in_sample = float(np.quantile(np.abs(y[:train_end] - prediction[:train_end]), 1 - ALPHA))
    # The window's indices are only checked for order and select no rows: the
    # calls get the calibration rows themselves, so that neither the fitted
    # training rows nor the test rows enter the quantile.
    cal = slice(train_end, calibration_end)
    split = venlora.prob_split_conformal_residual_quantile_value(
        actual[cal], point[cal], ALPHA, train_end, train_end, calibration_end, calibration_end)
    by_group = json.loads(venlora.prob_group_conformal_residual_quantiles_value(
        actual[cal], point[cal], [str(g) for g in groups[cal]], ALPHA, train_end, train_end, calibration_end,
        calibration_end))
    group_width = np.array([by_group[str(g)] for g in groups[test]])
    rows = [("in-sample residuals", coverage(in_sample)), ("split conformal", coverage(split)),
            ("group conformal", coverage(group_width))]
    split_by_group, group_by_group = [], []
    for g in range(3):
        mask = groups[test] == g
        error = np.abs(y[test][mask] - prediction[test][mask])
        split_by_group.append(float(np.mean(error <= split)))
        group_by_group.append(float(np.mean(error <= group_width[mask])))

    # Quantile forecasts from one boosted model per level, scored several ways.
    levels = [0.05, 0.25, 0.5, 0.75, 0.95]
    quantiles = venlora.QuantileRegressorSet(levels, n_estimators=100, learning_rate=0.1, min_samples_leaf=10)
    quantiles.fit(x[:train_end], y[:train_end])
    q = np.asarray(quantiles.predict_quantiles(x[test]))
    observed = y[test].tolist()
    pinball = [venlora.prob_pinball_loss_value(observed, q[:, j].tolist(), level) for j, level in enumerate(levels)]
    crps = venlora.prob_crps_approximation_value(observed, levels, q.tolist())
    wis = venlora.prob_weighted_interval_score_value(
        observed, q[:, 2].tolist(),
        [(0.1, q[:, 0].tolist(), q[:, 4].tolist()), (0.5, q[:, 1].tolist(), q[:, 3].tolist())])
    # The score divides by the total weight 1/2 + sum(alpha)/2; the published
    # score divides by K + 1/2 for K intervals.
    wis_published = wis * (0.5 + (0.1 + 0.5) / 2) / (2 + 0.5)
    pit = json.loads(venlora.prob_pit_bins_value(observed, levels, q.tolist(), 5))["counts"]

    return [
        f"probabilistic: 90% intervals cover the noisiest group {split_by_group[2]:.1%} with one split-conformal "
        f"width, {group_by_group[2]:.1%} with group conformal; quantile CRPS {crps:.3f}",
        *(f"  {name:<20} coverage {cov:.1%}, mean width {width:.3f}" for name, (cov, width) in rows),
        "  coverage by noise group (split / group conformal): " + ", ".join(
            f"{g}: {a:.1%} / {b:.1%} (±{by_group[str(g)]:.2f})"
            for g, (a, b) in enumerate(zip(split_by_group, group_by_group))),
        "  pinball loss by level: " + " ".join(f"{level}: {p:.3f}" for level, p in zip(levels, pinball)),
        f"  CRPS {crps:.3f}, weighted interval score {wis:.3f} ({wis_published:.3f} on the published scale), "
        f"PIT counts in 5 bins {pit}",
    ]


def summary() -> str:
    return run()[0]


def main() -> None:
    print("\n".join(run()))


if __name__ == "__main__":
    main()
