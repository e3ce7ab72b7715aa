"""Neural forecasters: N-BEATS and N-HiTS window networks and the neural panel
(trend, Fourier seasonality and an autoregressive net, with global or
per-series components) on a daily panel, against seasonal naive; and the lane
panel, which forecasts origin:destination lanes, unseen lanes included."""

from __future__ import annotations

import datetime
from typing import Any

import numpy as np
from numpy.typing import NDArray

import venlora

HORIZON = 14
START = datetime.date(2024, 1, 1)


def make_panel(names: list[str], days: int = 126, seed: int = 12) -> dict[str, NDArray[np.float64]]:
    rng = np.random.default_rng(seed)
    t = np.arange(days)
    out = {}
    for name in names:
        level, slope, amplitude = rng.uniform(40, 120), rng.uniform(-0.05, 0.3), rng.uniform(5, 15)
        out[name] = level + slope * t + amplitude * np.sin(2 * np.pi * t / 7) + rng.normal(0, 2.0, days)
    return out


def frame(panel: dict[str, NDArray[np.float64]], days: int) -> venlora.ForecastFrame:
    rows = [(sid, (START + datetime.timedelta(days=i)).isoformat(), float(y[i])) for sid, y in panel.items()
            for i in range(days)]
    return venlora.ForecastFrame(rows, "D")


def mase(result: venlora.ForecastResult, panel: dict[str, NDArray[np.float64]], cut: int) -> float:
    forecasts: dict[str, list[float]] = {}
    for series, _, _, _, mean in result.predictions():
        forecasts.setdefault(series, []).append(mean)
    ratios = []
    for sid, values in forecasts.items():
        y = panel[sid]
        scale = np.mean(np.abs(y[7:cut] - y[:cut - 7]))
        ratios.append(np.mean(np.abs(np.asarray(values) - y[cut:cut + len(values)])) / scale)
    return float(np.mean(ratios))


# Why a model can trail seasonal naive on this panel, printed when it does.
BEHIND = {
    "neural panel, global": "one trend and one weekly profile serve all six series, whose levels and patterns differ",
    "neural panel, local": "each series' trend is fitted before its weekly profile, so its changepoints can take part "
                           "of the weekly wave",
    "N-BEATS": "one small tanh layer applied recursively, 14 times, for every series",
    "N-HiTS": "one small tanh layer applied recursively, 14 times, for every series",
}


def run() -> list[str]:
    """The lines this example prints; the first is its one-line summary."""
    panel = make_panel([f"store_{i}" for i in range(6)])
    cut = len(panel["store_0"]) - HORIZON
    train = frame(panel, cut)
    models: list[tuple[str, Any]] = [
        ("seasonal naive", venlora.SeasonalNaiveForecaster(season_length=7)),
        ("N-BEATS", venlora.NBeatsForecaster(input_size=14, hidden_size=32, epochs=60, backend="cpu")),
        ("N-HiTS", venlora.NHiTSForecaster(input_size=14, hidden_size=32, epochs=60, backend="cpu")),
        ("neural panel, global", venlora.NeuralPanelForecaster(n_lags=7, weekly_fourier_order=3, epochs=60,
                                                                backend="cpu")),
        ("neural panel, local", venlora.NeuralPanelForecaster(n_lags=7, weekly_fourier_order=3, epochs=60,
                                                               trend_mode="local", seasonality_global_local="local",
                                                               backend="cpu")),
    ]
    table = []
    for name, model in models:
        model.fit(train)
        table.append((name, mase(model.predict(HORIZON), panel, cut)))
    best_name, best = min(table[1:], key=lambda row: row[1])

    # Lanes are origin:destination series over fixed embeddings of the ids (not
    # learned); a lane the fit never saw takes the mean forecast of the fitted
    # lanes of its origin (else of its destination, else of all), plus their
    # mean bias: c:b takes c:a's forecast.
    lanes = make_panel(["a:b", "a:c", "b:c", "c:a", "b:a"], days=70, seed=13)
    lane_mase = {}
    for trend_mode in ("global", "local"):
        lane_model = venlora.LaneNeuralPanelForecaster(n_lags=7, weekly_fourier_order=3, epochs=40, embedding_dim=2,
                                                       trend_mode=trend_mode, backend="cpu")
        lane_model.fit(frame(lanes, 63))
        lane_mase[trend_mode] = mase(lane_model.predict(7), lanes, 63)
        if trend_mode == "global":
            lane_rows = lane_model.predict_for_lanes(1, ["a:b", "c:b"]).predictions()
    lane_text = ", ".join(f"{lane} {mean:.1f}" for lane, _, _, _, mean in lane_rows)

    return [
        f"neural forecasting: best MASE {best:.3f} ({best_name}) vs seasonal naive {table[0][1]:.3f} "
        f"on {len(panel)} daily series, {HORIZON} days ahead",
        *(f"  {name:<22} MASE {value:.3f}" for name, value in table),
        *(f"  {name} trails seasonal naive: {BEHIND[name]}" for name, value in table
          if value > table[0][1] and name in BEHIND),
        f"  lane panel on 5 lanes, 7 days ahead: MASE {lane_mase['global']:.3f} with the shared trend, "
        f"{lane_mase['local']:.3f} with trend_mode=\"local\"; next day {lane_text} (c:b was never fitted)",
    ]


def summary() -> str:
    return run()[0]


def main() -> None:
    print("\n".join(run()))


if __name__ == "__main__":
    main()
