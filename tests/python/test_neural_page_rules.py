"""The neural page's figures on constant panels hold: the neural panel reaches
each series' level only through something per series, the lane panel through
its lane columns."""

import datetime
import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "neural.md").read_text())
LEVELS = [30.0, 35.0, 40.0, 45.0]


def frame(names, days):
    start = datetime.date(2024, 1, 1)
    rows = [(name, (start + datetime.timedelta(days=d)).isoformat(), level)
            for name, level in zip(names, LEVELS) for d in range(days)]
    return venlora.ForecastFrame(rows, "D")


def forecasts(model, names, days):
    model.fit(frame(names, days))
    return [dict((p[0], p[4]) for p in model.predict(1).predictions())[name] for name in names]


def test_the_neural_panel_reaches_the_levels_through_something_per_series():
    names = ["s0", "s1", "s2", "s3"]
    sixty = forecasts(venlora.NeuralPanelForecaster(backend="cpu"), names, 60)
    thirty = forecasts(venlora.NeuralPanelForecaster(backend="cpu"), names, 30)
    local = forecasts(venlora.NeuralPanelForecaster(n_lags=0, trend_mode="local", backend="cpu"), names, 30)
    shared = forecasts(venlora.NeuralPanelForecaster(n_lags=0, backend="cpu"), names, 30)
    assert sixty == pytest.approx(LEVELS, abs=0.005) and local == pytest.approx(LEVELS, abs=0.005)
    assert shared == pytest.approx([np.mean(LEVELS)] * 4, abs=0.005)
    figures = ", ".join(f"{v:.2f}" for v in thirty[:3]) + f" and {thirty[3]:.2f}"
    assert (f"60 days give {sixty[0]:.2f} to {sixty[3]:.2f}, 30 days {figures})") in PAGE
    assert f"so all four are forecast at {np.mean(shared):.1f}" in PAGE


def test_the_lane_panel_reaches_the_levels_without_lags():
    lanes = ["a:b", "a:c", "d:b", "d:c"]
    model = venlora.LaneNeuralPanelForecaster(n_lags=0, backend="cpu")
    model.fit(frame(lanes, 30))
    panel = json.loads(model.quantiles_json(1))["series"]
    assert [panel[lane][0][0] for lane in lanes] == pytest.approx(LEVELS, abs=0.005)
