"""The market model's secondary target in small and large units: its coupling
to the primary takes the secondary's own spread, so steady volumes forecast
alike given as they are or a million times smaller, and a stored model
forecasts with the couplings it holds."""

import json
import math
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

DAYS = 84
PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text(encoding="utf-8"))


def steady_lanes(unit):
    """Two lanes with rates near 10 and 8 and volumes near 22 (times unit)."""
    rng = np.random.default_rng(0)
    rate = np.exp(np.log([10.0, 8.0]) + rng.normal(0, 0.05, (DAYS, 2)))
    volume = 22 + rng.normal(0, 1.0, (DAYS, 2))
    return venlora.MarketPanelFrame(["a", "b"], list(range(DAYS)), ["rate", "volume"], rate, volume * unit,
                                    ["x", "y"], ["y", "x"], [[0, 0, 1, 1], [1, 1, 0, 0]], [[]] * DAYS, horizon=3)


def fitted(unit):
    model = venlora.MarketStructureForecaster(neural_epochs=0, head_epochs=20)
    model.fit(steady_lanes(unit))
    return model


def secondary(model, unit=1.0):
    return np.array([row["secondary"] for row in json.loads(model.predict_json(3, None))]) / unit


def slope_couplings(state):
    """0.02 times the slope of the secondary residuals on the primary
    deviations, from the stored history, in NumPy."""
    p = np.where(state["primary_observed"], np.array(state["primary_history"]) - state["primary_means"], 0.0)
    s = np.array(state["secondary_history"]) - state["secondary_means"]
    p, s = p - p.mean(axis=0), s - s.mean(axis=0)
    return 0.02 * (p * s).sum(axis=0) / (p * p).sum(axis=0), p, s


@pytest.mark.parametrize("unit", [1e-6, 1e-3, 1e3, 1e6])
def test_steady_volumes_forecast_alike_in_every_unit(unit):
    # Below 1 the model is about linear in the volumes, above it works on
    # their logarithm: steady volumes forecast the same either way.
    base = secondary(fitted(1.0))
    assert np.all(base > 20)
    np.testing.assert_allclose(secondary(fitted(unit), unit), base, rtol=0.05)


@pytest.mark.parametrize("unit", [1.0, 1e-6, 1e6])
def test_the_couplings_are_the_secondarys_slope_on_the_primary(unit):
    state = json.loads(fitted(unit).to_json())
    expected, p, s = slope_couplings(state)
    np.testing.assert_allclose(state["cross_target_couplings"], expected, rtol=1e-9)
    # Bounded by 0.02 of the ratio of the two spreads.
    bound = 0.02 * np.sqrt((s * s).sum(axis=0) / (p * p).sum(axis=0))
    assert np.all(np.abs(state["cross_target_couplings"]) <= bound)


def test_a_stored_model_forecasts_with_the_couplings_it_holds():
    # A record holding other couplings, such as the correlation's that
    # earlier fits stored, reads back as it is and forecasts with them: the
    # first step's ln(1 + secondary) moves by the change times the lane's
    # last primary deviation, net of that day's weekday term.
    model = fitted(1.0)
    state = json.loads(model.to_json())
    _, p, s = slope_couplings(state)
    correlation = 0.02 * (p * s).sum(axis=0) / np.sqrt((p * p).sum(axis=0) * (s * s).sum(axis=0))
    stored = dict(state, cross_target_couplings=correlation.tolist())
    text = json.dumps(stored, separators=(",", ":"))
    read = venlora.MarketStructureForecaster.from_json(text)
    assert json.loads(read.to_json()) == stored
    first = [json.loads(m.predict_json(1, None)) for m in (model, read)]
    deviation = (np.array(state["primary_history"][-1]) - state["primary_means"]
                 - state["weekly_primary"][state["timestamps"][-1] % 7])
    change = np.log1p([r["secondary"] for r in first[1]]) - np.log1p([r["secondary"] for r in first[0]])
    np.testing.assert_allclose(change, (correlation - state["cross_target_couplings"]) * deviation, rtol=1e-6)
    assert [r["primary"] for r in first[1]] == [r["primary"] for r in first[0]]


def test_below_about_1e_5_the_heads_penalty_lifts_the_forecasts():
    # The page's figures: the heads' fixed weight penalty outweighs a
    # secondary that varies by 1e-7, and the forecasts drift up.
    base = secondary(fitted(1.0))
    drift = {unit: secondary(fitted(unit), unit) / base - 1 for unit in (1e-6, 1e-7, 1e-8)}
    assert np.max(np.abs(drift[1e-6])) < 0.01
    assert np.all(drift[1e-7] > 0) and round(np.max(drift[1e-7]) * 100) == 10
    assert round(np.max(drift[1e-8]) * 100) == 98
    # Times 1e-9 the forecasts stand at 5.5 to 10.8 times the volumes' level.
    times = secondary(fitted(1e-9), 1e-9) / base
    assert (round(times.min(), 1), round(times.max(), 1)) == (5.5, 10.8)
    assert ("steady volumes near 22 times 1e-7 forecast up to 10 % high, times 1e-8 up to 98 %, and times 1e-9 at 5.5 "
            "to 10.8 times their level, every such fit reported as a success") in PAGE
