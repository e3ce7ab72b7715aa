"""What docs/geo_st.md says of a market primary that moves little against
its level: its unit is free, but its log scale and radius are floored at
1e-6 and a lane whose squared log deviations sum to at most 1e-12 gets no
coupling."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text())
DAYS = 56


def fitted(move, unit=1.0, quantile_levels=(0.5,)):
    """Two lanes at 10 and 8 whose log rates move by `move` (standard
    deviation) and whose volumes follow them."""
    rng = np.random.default_rng(4)
    z = rng.normal(0, 1, (DAYS, 2))
    rate = 10.0 * np.exp(move * z) * np.array([1.0, 0.8]) * unit
    volume = 22 + 5 * z
    frame = venlora.MarketPanelFrame(["a", "b"], list(range(DAYS)), ["rate", "volume"], rate, volume, ["x", "y"],
                                     ["y", "x"], [[0, 0, 1, 1], [1, 1, 0, 0]], [[]] * DAYS, horizon=2)
    model = venlora.MarketStructureForecaster(neural_epochs=0, head_epochs=5, calibrate_intervals=False,
                                              quantile_levels=None if quantile_levels is None else list(quantile_levels))
    model.fit(frame)
    return model, z


def half_band_over_move(move, **levels):
    model, _ = fitted(move, **levels)
    rows = json.loads(model.predict_json(1, None))
    return np.array([(r["primary_upper"] - r["primary_lower"]) / 2 / r["primary"] for r in rows]) / move


def test_the_primary_unit_is_free():
    rows = [json.loads(fitted(0.05, unit, None)[0].predict_json(2, None)) for unit in (1.0, 1e-6)]
    for a, b in zip(*rows):
        for key in ("primary", "primary_lower", "primary_upper"):
            assert b[key] / 1e-6 == pytest.approx(a[key], rel=1e-9)


def test_a_primary_that_moves_little_against_its_level():
    assert np.round(half_band_over_move(1e-3), 2).tolist() == [1.28, 1.22]
    assert np.round(half_band_over_move(1e-7), 1).tolist() == [10.0, 10.0]
    assert np.round(half_band_over_move(1e-8), 1).tolist() == [100.0, 100.0]
    state = json.loads(fitted(1e-8)[0].to_json())
    assert state["primary_scales"] == state["primary_interval_radii"] == [1e-6, 1e-6]
    # The couplings: the squared log deviations sum to about 56e-16 there.
    assert state["cross_target_couplings"] == [0.0, 0.0]
    assert all(c != 0.0 for c in json.loads(fitted(1e-3)[0].to_json())["cross_target_couplings"])
    assert ("Two lanes of 56 days whose rates move by 1e-3 of their level get, with `quantile_levels=[0.5]` (the "
            "radius alone), a band of ±1.28 and ±1.22 times that move; moving by 1e-7 of their level, ±10 times it, "
            "and by 1e-8, ±100 times it (the band's floor, ±1e-6 of the level), with their couplings 0.") in PAGE


def test_the_quantile_heads_steps_are_in_log_units():
    assert np.round(half_band_over_move(1e-2, quantile_levels=None), 2).max() == 1.96
    assert np.round(half_band_over_move(1e-3, quantile_levels=None), 1).min() == 10.5
    # The page's block reruns the other draws' figures.
    assert ("with the default levels and `head_epochs=5` the same lanes (the block below, seed 4) get a band of "
            "±1.96 times a move of 1e-2 and ±10.5 times a move of 1e-3, and the lanes drawn with seeds 0 to 3 ±1.23 "
            "to ±2.06 and ±1.00 to ±1.40, without calibration; calibrated (the default), the five draws get ±1.95 to "
            "±2.97 and ±2.03 to ±10.75.") in PAGE
