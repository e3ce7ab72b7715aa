"""Classical and automatic forecasting: local models, the classical bank and the
automatic forecaster on a daily panel, scored on held-out weeks against the
naive forecasts, and a rolling-origin backtest."""

from __future__ import annotations

import datetime
from typing import Any

import numpy as np
from numpy.typing import NDArray

import venlora

HORIZON = 14
START = datetime.date(2024, 1, 1)


def make_panel(count: int = 6, days: int = 84, seed: int = 3) -> dict[str, NDArray[np.float64]]:
    """Daily series with a level, a slow trend and a weekly pattern."""
    rng = np.random.default_rng(seed)
    t = np.arange(days)
    week = np.array([1.0, 0.8, 0.7, 0.9, 1.2, 1.6, 1.4])
    out = {}
    for s in range(count):
        level = rng.uniform(40, 120)
        trend = rng.uniform(-0.1, 0.4)
        noise = rng.normal(0, 0.05 * level, days)
        out[f"store_{s}"] = np.maximum((level + trend * t) * week[t % 7] + noise, 1.0)
    return out


def frame_rows(panel: dict[str, NDArray[np.float64]], first: int, last: int) -> list[tuple[str, str, float]]:
    return [(sid, (START + datetime.timedelta(days=i)).isoformat(), float(v[i]))
            for sid, v in panel.items() for i in range(first, last)]


def scores(model: Any, train: venlora.ForecastFrame, actuals: list[Any],
           history: list[Any]) -> venlora.ForecastMetricSet:
    model.fit(train)
    return venlora.ForecastMetricSet.evaluate(model.predict(HORIZON), actuals, history, mase_seasonality=7)


# Why a model can trail seasonal naive on this panel, printed when it does.
BEHIND = {
    "naive": "it repeats the last day, with no weekly pattern",
    "auto ARIMA": "its orders have no seasonal terms, so the weekly pattern is left out",
    "classical bank": "it picks one expert for the whole panel on one short validation window",
    "automatic": "its boosted lag models learn the weekly pattern from 70 days per series only",
    "theta": "its trend and smoothing are fixed, not fitted",
    "ETS": "it uses the smoothing parameters it is given; nothing estimates them",
}


def run() -> list[str]:
    """The lines this example prints; the first is its one-line summary."""
    panel = make_panel()
    days = len(next(iter(panel.values())))
    cut = days - HORIZON
    train = venlora.ForecastFrame(frame_rows(panel, 0, cut), "D")
    stamps = [(START + datetime.timedelta(days=i)).isoformat() for i in range(days)]
    actuals = [(sid, stamps[i], i - cut + 1, float(v[i])) for sid, v in panel.items() for i in range(cut, days)]
    history = [(sid, stamps[i], 1, float(v[i])) for sid, v in panel.items() for i in range(cut)]

    models: list[tuple[str, Any]] = [
        ("naive", venlora.NaiveForecaster()),
        ("seasonal naive", venlora.SeasonalNaiveForecaster(season_length=7)),
        ("theta", venlora.ThetaForecaster(season_length=7, seasonality="multiplicative")),
        ("ETS", venlora.ETSForecaster(alpha=0.3, beta=0.05, gamma=0.2, season_length=7)),
        ("auto ARIMA", venlora.AutoARIMAForecaster()),
        ("classical bank", venlora.AutoStatsBank(season_length=7)),
        ("automatic", venlora.AutoForecastModel(season_length=7, n_estimators=40, min_samples_leaf=5)),
    ]
    table = [(name, scores(model, train, actuals, history)) for name, model in models]
    best_name, best = min(table, key=lambda row: row[1].mase)
    seasonal = dict(table)["seasonal naive"]

    splitter = venlora.RollingOriginSplitter(horizon=7, step=7, min_train_size=56, n_splits=3)
    ets = venlora.ETSForecaster(alpha=0.3, beta=0.05, gamma=0.2, season_length=7)
    backtest = venlora.RollingOriginBacktester(splitter, 7).run_ets(ets, train)

    lines = [
        f"forecasting: best MASE {best.mase:.3f} ({best_name}) vs seasonal naive {seasonal.mase:.3f} "
        f"on {len(panel)} daily series, {HORIZON} days ahead",
        f"  {'model':<15} {'MASE':>7} {'MAE':>7} {'WAPE':>7}",
    ]
    lines += [f"  {name:<15} {m.mase:7.3f} {m.mae:7.2f} {m.wape:7.3f}" for name, m in table]
    lines += [f"  {name} trails seasonal naive: {BEHIND[name]}" for name, m in table
              if m.mase > seasonal.mase and name in BEHIND]
    lines.append(f"  ETS rolling-origin backtest, {len(backtest.folds)} weekly folds: mean MASE "
                 f"{backtest.metrics.mase:.3f}, per fold " + " ".join(f"{f.metrics.mase:.3f}" for f in backtest.folds))
    return lines


def summary() -> str:
    return run()[0]


def main() -> None:
    print("\n".join(run()))


if __name__ == "__main__":
    main()
