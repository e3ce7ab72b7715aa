"""Writes a fixture of market models with a lane mix, weekday patterns and
calendar columns, fitted and saved by the build this script is run with,
beside the forecasts, nowcasts, explorer views and weekly roll-ups that build
gave them:

    PYTHONPATH=<that build>/python .venv/bin/python tests/python/golden/make_market_mix_weekday_files.py <out.json>

market_mix_weekday_raw_features.json was written by the build of commit
356da448, the last whose heads read the mix and calendar columns as given,
whose mix coefficients were slopes through the origin over every row, and
whose carried deviations kept the previous step's weekday and calendar terms.
"""

import json
import sys
from pathlib import Path

import numpy as np

import venlora


def mixed_pair():
    """Two lanes at 10 and 8 over 56 days whose log rate moves 0.2 per unit of a
    mix near 10, b unobserved on most days and in the last row."""
    rng = np.random.default_rng(0)
    days = 56
    m = rng.normal(0, 1, (days, 2))
    rate = np.exp(np.log([10.0, 8.0]) + 0.2 * m + rng.normal(0, 0.02, (days, 2)))
    rate[rng.random(days) < 0.6, 1] = np.nan
    rate[-1, 1] = np.nan
    frame = venlora.MarketPanelFrame(["a", "b"], list(range(days)), ["rate", "volume"], rate,
                                     rng.uniform(1, 3, (days, 2)), ["x", "y"], ["y", "x"],
                                     [[0, 0, 1, 1], [1, 1, 0, 0]], [[]] * days, mix=(m + 10)[:, :, None], horizon=3)
    return frame, dict(neural_epochs=0, head_epochs=20), 7, None


def seasonal_panel():
    """Four lanes with a weekday pattern, a holiday flag and a temperature-like
    column, a share as mix, a neural kernel and an expert calibration."""
    rng = np.random.default_rng(166)
    days, lanes = 70, 4
    t = np.arange(days + 14)
    week = np.array([0.1, -0.05, 0.0, 0.08, -0.12, 0.04, -0.05])
    holiday = (t % 17 == 5).astype(float)
    warmth = 15 + 8 * np.sin(2 * np.pi * t / 30)
    share = rng.uniform(0, 1, (days, lanes))
    deviation = np.zeros((days, lanes))
    for d in range(1, days):
        deviation[d] = 0.6 * deviation[d - 1] + rng.normal(0, 0.05, lanes)
    log_rate = (np.log([10.0, 12.0, 9.0, 14.0]) + week[t[:days] % 7][:, None] + 0.1 * holiday[:days, None]
                + 0.01 * (warmth[:days, None] - 15) + 0.3 * share + deviation)
    rate = np.exp(log_rate)
    rate[rng.random((days, lanes)) < 0.1] = np.nan
    rate[-1, 3] = np.nan
    calendar = [[float(holiday[d]), float(warmth[d])] for d in t]
    labels = [{"lane_id": f"l{i}", "timestamp": int(d), "shift": kind, "version": "v1"}
              for i, d, kind in ((0, 20, "market"), (1, 20, "market"), (2, 33, "local_or_mix"), (3, 40, "local_or_mix"),
                                 (0, 50, "no_shift"), (1, 51, "no_shift"))]
    frame = venlora.MarketPanelFrame(
        [f"l{i}" for i in range(lanes)], list(t[:days]), ["rate", "volume"], rate,
        np.round(rng.uniform(1, 4, (days, lanes)), 3), ["o0", "o0", "o1", "o1"], ["d0", "d1", "d0", "d1"],
        [[0, 0, 1, 0], [0, 0, 1, 1], [2, 0, 1, 0], [2, 0, 1, 1]], calendar[:days],
        mix=share[:, :, None], expert_labels_json=json.dumps(labels), horizon=4)
    horizon = 14
    return frame, dict(head_epochs=20, neural_epochs=4), horizon, calendar[days:days + horizon]


def weekday_trio():
    """Three lanes with a weekday pattern and a holiday flag, no mix, b following
    a a day later; the heads read nothing but 0/1 columns and deviations."""
    rng = np.random.default_rng(3)
    days = 63
    t = np.arange(days + 7)
    week = np.array([0.12, -0.1, 0.02, 0.07, -0.15, 0.09, -0.05])
    holiday = (t % 11 == 4).astype(float)
    a = np.zeros(days)
    b = np.zeros(days)
    for d in range(1, days):
        a[d] = 0.6 * a[d - 1] + rng.normal(0, 0.05)
        b[d] = 0.8 * a[d - 1] + rng.normal(0, 0.02)
    c = rng.normal(0, 0.04, days)
    season = week[t[:days] % 7] + 0.1 * holiday[:days]
    rate = np.exp(np.column_stack([np.log(10) + a, np.log(12) + b, np.log(7) + c]) + season[:, None])
    calendar = [[float(holiday[d])] for d in t]
    frame = venlora.MarketPanelFrame(["a", "b", "c"], list(t[:days]), ["rate", "volume"], rate,
                                     np.round(rng.uniform(0, 5, (days, 3)), 2), ["x", "y", "u"], ["y", "x", "v"],
                                     [[0, 0, 1, 1], [1, 1, 0, 0], [5, 5, 6, 6]], calendar[:days], horizon=3)
    return frame, dict(neural_epochs=3), 7, calendar[days:days + 7]


PANELS = {"mixed_pair": mixed_pair, "seasonal_panel": seasonal_panel, "weekday_trio": weekday_trio}


def main(out):
    files = []
    for name, make in PANELS.items():
        frame, settings, horizon, future = make()
        model = venlora.MarketStructureForecaster(**settings)
        model.fit(frame)
        files.append(dict(name=name, model=model.to_json(), horizon=horizon, future_calendar=future,
                          forecast=model.predict_json(horizon, future), nowcast=model.nowcast_json(),
                          explorer=model.explorer_json(horizon),
                          weekly=model.weekly_rollups_json(horizon, future)))
    out.write_text(json.dumps(dict(files=files), indent=1) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main(Path(sys.argv[1]))
