"""Writes a fixture of grouped market models fitted and saved by the build
this script is run with, beside the forecasts and nowcasts that build gave
them:

    PYTHONPATH=<that build>/python .venv/bin/python tests/python/golden/make_market_grouped_files.py <out.json>

market_grouped_about_level.json was written by the build of commit f7030285,
the last whose pooled lanes had their weekday profiles, couplings,
relationships and heads fitted about the shrunk level;
market_grouped_about_own_mean.json by the build of commit 14007959, whose
pooled lanes deviate about their own observed mean. Neither file says which.
"""

import json
import sys
from pathlib import Path

import numpy as np

import venlora


def two_lanes():
    """The geo_st page's pair: a at 5 seen for its last 10 of 84 days, b at 8 throughout."""
    days = 84
    a, b = np.full(days, np.nan), np.full(days, 8.0)
    a[-10:] = 5.0
    primary = np.column_stack([a, b])
    frame = venlora.MarketPanelFrame(["a", "b"], list(range(days)), ["rate", "volume"], primary,
                                     np.ones_like(primary), ["x", "x"], ["y", "z"], [[0, 0, 1, 1], [0, 0, 2, 0]],
                                     [[]] * days, hierarchy_groups=[["g"], ["g"]], horizon=2)
    return frame, {}, 14, None


def panel():
    """Five lanes with a weekday cycle, gaps and a weekend calendar flag: three
    share the group north (one seen only from day 35), one is alone in south,
    and one, in no group, shares its origin with a north lane."""
    rng = np.random.default_rng(133)
    days, lanes = 63, 5
    t = np.arange(days)
    levels = np.array([4.0, 6.0, 5.0, 9.0, 7.0])
    cycle = 0.08 * np.sin(2 * np.pi * t / 7)[:, None]
    primary = np.round(levels * np.exp(cycle + rng.normal(0, 0.05, (days, lanes))), 4)
    primary[:35, 1] = np.nan
    primary[rng.random(days) < 0.15, 2] = np.nan
    secondary = np.round(rng.uniform(1, 4, (days, lanes)), 3)
    calendar = [[float(d % 7 in (2, 3))] for d in t]
    frame = venlora.MarketPanelFrame(
        [f"l{i}" for i in range(lanes)], list(range(days)), ["rate", "volume"], primary, secondary,
        ["o0", "o1", "o2", "o3", "o0"], ["d0", "d1", "d2", "d3", "d4"],
        [[0, 0, 1, 0], [1, 1, 2, 1], [2, 0, 3, 1], [5, 5, 6, 5], [0, 0, 0, 1]], calendar,
        hierarchy_groups=[["north"], ["north"], ["north", "all"], ["south"], []], horizon=3)
    horizon = 21
    future = [[float((days + h) % 7 in (2, 3))] for h in range(horizon)]
    return frame, dict(head_epochs=20, neural_epochs=4), horizon, future


def main(out):
    files = []
    for name, make in (("two_lanes", two_lanes), ("panel", panel)):
        frame, settings, horizon, future = make()
        model = venlora.MarketStructureForecaster(**settings)
        model.fit(frame)
        files.append(dict(name=name, model=model.to_json(), horizon=horizon, future_calendar=future,
                          forecast=model.predict_json(horizon, future), nowcast=model.nowcast_json()))
    out.write_text(json.dumps(dict(files=files), indent=1) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main(Path(sys.argv[1]))
