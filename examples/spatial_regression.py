"""Spatial regressions: on a lattice whose outcome spills over to neighbours,
ordinary least squares leaves spatially correlated residuals and misreads the
effects; the spatial lag, error and Durbin models and spatial two-stage least
squares account for the spillover. A fitted model saves and loads as JSON."""

from __future__ import annotations

import json
import os
import tempfile
from typing import Any

import numpy as np
from numpy.typing import NDArray

import venlora


def rook_lattice(k: int) -> tuple[list[int], list[int]]:
    rows, cols = [], []
    for i in range(k):
        for j in range(k):
            for di, dj in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                if 0 <= i + di < k and 0 <= j + dj < k:
                    rows.append(i * k + j)
                    cols.append((i + di) * k + j + dj)
    return rows, cols


def morans_i(e: NDArray[np.float64], w: NDArray[np.float64]) -> float:
    e = e - e.mean()
    return float(len(e) / w.sum() * (e @ w @ e) / (e @ e))


def run() -> list[str]:
    """The lines this example prints; the first is its one-line summary."""
    k, rho = 15, 0.6
    n = k * k
    rows, cols = rook_lattice(k)
    dense = np.zeros((n, n))
    dense[rows, cols] = 1.0
    dense /= dense.sum(axis=1, keepdims=True)
    rng = np.random.default_rng(5)
    x = rng.normal(size=(n, 2))
    # y = rho W y + 1 + 1.5 x1 - 2 x2 + e
    y = np.linalg.solve(np.eye(n) - rho * dense, 1.0 + x @ np.array([1.5, -2.0]) + rng.normal(size=n))
    weights = venlora.SpatialWeights(n, n, rows, cols, [1.0] * len(rows))

    design = np.column_stack([np.ones(n), x])
    ols, *_ = np.linalg.lstsq(design, y, rcond=None)
    ols_moran = morans_i(y - design @ ols, dense)

    models: list[tuple[str, Any]] = [("lag", venlora.SpatialLagRegressor()), ("error", venlora.SpatialErrorRegressor()),
                                     ("Durbin", venlora.SpatialDurbinRegressor()),
                                     ("2SLS", venlora.SpatialTwoStageLeastSquares())]
    table = []
    for name, model in models:
        model.fit(x, y, weights)
        d = json.loads(model.diagnostics_json())
        table.append((name, model, d))
    lag = table[0][2]

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "spatial_lag.json")
        table[0][1].save(path)
        restored = venlora.SpatialLagRegressor.load(path)
        same = np.array_equal(np.asarray(restored.predict(x, weights)), np.asarray(table[0][1].predict(x, weights)))

    def fmt(value: float | None) -> str:
        return "   -  " if value is None else f"{value:6.3f}"

    lines = [
        f"spatial regression: lag model rho {lag['rho']:.3f} (true {rho}), residual Moran's I "
        f"{lag['residual_morans_i']:.3f} vs {ols_moran:.3f} for least squares",
        f"  least squares slopes {ols[1]:.3f} {ols[2]:.3f}: one number each, with no spillover to neighbours",
        f"  {'model':<7} {'rho':>6} {'lambda':>6} {'AIC':>8} {'Moran I':>8}",
    ]
    for name, _, d in table:
        aic = d.get("aic")
        lines.append(f"  {name:<7} {fmt(d.get('rho'))} {fmt(d.get('lambda'))} "
                     f"{'     -  ' if aic is None else f'{aic:8.1f}'} {d['residual_morans_i']:8.3f}")
    lines.append("  lag model effects (direct, indirect, total): " + "; ".join(
        f"x{j + 1}: {lag['direct_effects'][j]:.2f}, {lag['indirect_effects'][j]:.2f}, {lag['total_effects'][j]:.2f}"
        for j in range(2)))
    lines.append(f"  saved and loaded lag model predicts identically: {same}")
    return lines


def summary() -> str:
    return run()[0]


def main() -> None:
    print("\n".join(run()))


if __name__ == "__main__":
    main()
