"""Global forecasters and reconciliation: boosted-tree models fitted over every
series of a panel at once (recursive, direct, rectified, and a weighted
ensemble), against seasonal naive; then forecasts of a store hierarchy made
coherent by reconciliation."""

from __future__ import annotations

import datetime
import json
from typing import Any

import numpy as np
from numpy.typing import NDArray

import venlora

HORIZON = 14
LAGS = [1, 7, 14, 28]
START = datetime.date(2024, 1, 1)
REGIONS = {"north": ["store_0", "store_1", "store_2"], "south": ["store_3", "store_4", "store_5"]}


def make_panel(count: int = 6, days: int = 112, seed: int = 8) -> dict[str, NDArray[np.float64]]:
    """Daily series that share a weekly pattern and a promotion effect."""
    rng = np.random.default_rng(seed)
    t = np.arange(days)
    week = np.array([1.0, 0.8, 0.7, 0.9, 1.2, 1.6, 1.4])
    promotion = 1.0 + 0.3 * ((t % 28) < 3)
    return {f"store_{s}": (rng.uniform(30, 90) + rng.uniform(0, 0.3) * t) * week[t % 7] * promotion
            + rng.normal(0, 2.0, days) for s in range(count)}


def lag_model() -> venlora.VenloraLagForecaster:
    return venlora.VenloraLagForecaster(lags=LAGS, n_estimators=80, learning_rate=0.1, min_samples_leaf=5)


def stamp(day: int) -> str:
    return (START + datetime.timedelta(days=day)).isoformat()


def by_series(result: venlora.ForecastResult) -> dict[str, NDArray[np.float64]]:
    out: dict[str, list[float]] = {}
    for series, _, _, _, mean in result.predictions():
        out.setdefault(series, []).append(mean)
    return {k: np.asarray(v) for k, v in out.items()}


def mase(forecast: dict[str, NDArray[np.float64]], panel: dict[str, NDArray[np.float64]], cut: int) -> float:
    """Mean over series of the error scaled by the in-sample seasonal-naive error."""
    ratios = []
    for sid, y in panel.items():
        scale = np.mean(np.abs(y[7:cut] - y[:cut - 7]))
        ratios.append(np.mean(np.abs(forecast[sid] - y[cut:cut + HORIZON])) / scale)
    return float(np.mean(ratios))


# Why a model can trail seasonal naive on this panel, printed when it does.
BEHIND = {
    "direct": "one model per horizon, each of 80 trees on 98 days, and the one for step h sees no value "
              "nearer than h steps to its target",
    "rectified": "each per-horizon correction of the recursive forecast is fitted on 20 - h origins per series "
                 "(a window of the last 19 days) and adds its noise",
    "lag (recursive)": "each step feeds its forecast back, so early errors carry on",
    "ensemble": "it averages its members, so it trails whenever they do",
}


def run() -> list[str]:
    """The lines this example prints; the first is its one-line summary."""
    panel = make_panel()
    cut = len(next(iter(panel.values()))) - HORIZON
    rows = [(sid, stamp(i), float(y[i])) for sid, y in panel.items() for i in range(cut)]
    train = venlora.ForecastFrame(rows, "D")

    models: list[tuple[str, Any]] = [
        ("seasonal naive", venlora.SeasonalNaiveForecaster(season_length=7)),
        ("lag (recursive)", lag_model()),
        ("direct", venlora.VenloraDirectForecaster(fit_horizon=HORIZON, lags=LAGS, n_estimators=80, learning_rate=0.1,
                                                      min_samples_leaf=5)),
        ("rectified", venlora.RectifiedRecursiveForecaster(fit_horizon=HORIZON, lags=LAGS, n_estimators=80,
                                                            learning_rate=0.1, min_samples_leaf=5)),
        ("ensemble", venlora.WeightedEnsembleForecaster([
            ("seasonal_naive", venlora.SeasonalNaiveForecaster(season_length=7), 0.3),
            ("lag", lag_model(), 0.7)])),
    ]
    forecasts = {}
    for name, model in models:
        model.fit(train)
        forecasts[name] = by_series(model.predict(HORIZON))
    table = [(name, mase(f, panel, cut)) for name, f in forecasts.items()]
    best_name, best = min(table[1:], key=lambda row: row[1])

    # A hierarchy total -> region -> store: base forecasts for every node, each
    # made on its own (the aggregates by seasonal naive on their summed series),
    # disagree with each other until reconciled.
    nodes: list[tuple[str, str | None]] = [("total", None)] + [(r, "total") for r in REGIONS]
    nodes += [(s, r) for r, stores in REGIONS.items() for s in stores]
    store_forecast = forecasts["lag (recursive)"]
    sums = {"total": np.sum(list(panel.values()), axis=0)}
    sums |= {r: np.sum([panel[s] for s in ss], axis=0) for r, ss in REGIONS.items()}
    actual = {**sums, **panel}
    base = []
    for node, _ in nodes:
        if node in store_forecast:
            base.append(store_forecast[node].tolist())
        else:
            base.append([float(sums[node][cut - 7 + (h % 7)]) for h in range(HORIZON)])
    base_array = np.asarray(base)
    gap_before = float(np.max(np.abs(base_array[0] - base_array[3:].sum(axis=0))))
    lines, gaps = [], []
    for method in ("bottom_up", "ols", "wls"):
        variances = [float(np.var(actual[n][:cut])) for n, _ in nodes] if method == "wls" else None
        text = venlora.forecast_hierarchy_reconcile_value(nodes, base, method, variances=variances)
        rec = np.asarray(json.loads(text)["value"])
        gap = float(np.max(np.abs(rec[0] - rec[3:].sum(axis=0))))
        gaps.append(gap)
        total_error = float(np.mean(np.abs(rec[0] - actual["total"][cut:])))
        lines.append(f"  {method:<10} total MAE {total_error:7.2f}, total minus sum of stores {gap:.1e}")
    base_error = float(np.mean(np.abs(base_array[0] - actual["total"][cut:])))

    out = [
        f"global forecasting: best MASE {best:.3f} ({best_name}) vs seasonal naive {table[0][1]:.3f}; "
        f"hierarchy incoherence {gap_before:.1f} -> {max(gaps):.1g} reconciled",
        f"  {'model':<16} {'MASE':>6}",
        *(f"  {name:<16} {value:6.3f}" for name, value in table),
        *(f"  {name} trails seasonal naive: {BEHIND[name]}" for name, value in table
          if value > table[0][1] and name in BEHIND),
        f"  hierarchy of {len(nodes)} nodes: base forecasts total MAE {base_error:.2f}, "
        f"total minus sum of stores up to {gap_before:.1f}",
        *lines,
    ]
    return out


def summary() -> str:
    return run()[0]


def main() -> None:
    print("\n".join(run()))


if __name__ == "__main__":
    main()
