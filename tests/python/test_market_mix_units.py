"""The market model's mix coefficient in any unit of the mix feature: the
coefficient is the least-squares slope of the lane's log residuals on its
first mix feature, so a mix given in a small unit keeps its effect, and only
a mix that is 0 everywhere gives 0."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

DAYS = 56
PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text())


def mix_feature(unit):
    return np.random.default_rng(3).normal(0, 1, (DAYS, 2)) * unit


def mixed_lanes(unit, mix=None):
    """Two lanes whose log rates move by 0.2 per unit of a planted mix
    feature, given in the unit asked (mix_feature(unit))."""
    rng = np.random.default_rng(3)
    m = rng.normal(0, 1, (DAYS, 2))
    rate = np.exp(np.log([10.0, 8.0]) + 0.2 * m + rng.normal(0, 0.02, (DAYS, 2)))
    mix = (m * unit)[:, :, None] if mix is None else mix
    return venlora.MarketPanelFrame(["a", "b"], list(range(DAYS)), ["rate", "volume"], rate, np.ones_like(rate),
                                    ["x", "y"], ["y", "x"], [[0, 0, 1, 1], [1, 1, 0, 0]], [[]] * DAYS,
                                    mix=mix.tolist(), horizon=2)


def fitted(frame):
    model = venlora.MarketStructureForecaster(neural_epochs=0, head_epochs=5, calibrate_intervals=False)
    model.fit(frame)
    return model


@pytest.mark.parametrize("unit", [1.0, 1e-4, 1e-7, 1e-9, 1e6])
def test_the_mix_coefficient_is_the_slope_in_any_unit(unit):
    frame = mixed_lanes(unit)
    model = fitted(frame)
    state = json.loads(model.to_json())
    # The least-squares slope in NumPy over the stored history: log residuals
    # about the lane means on the first mix feature about its mean.
    r = np.array(state["primary_history"]) - state["primary_means"]
    m = mix_feature(unit)
    d = m - m.mean(axis=0)
    expected = (r * d).sum(axis=0) / (d * d).sum(axis=0)
    np.testing.assert_allclose(state["mix_coefficients"], expected, rtol=1e-9)
    np.testing.assert_allclose(state["mix_means"], m.mean(axis=0), rtol=1e-12)
    np.testing.assert_allclose(np.array(state["mix_coefficients"]) * unit, 0.2, atol=0.01)
    # The nowcast takes the mix term out of its residual in every unit alike.
    base = json.loads(fitted(mixed_lanes(1.0)).nowcast_json())
    rows = json.loads(model.nowcast_json())
    for a, b in zip(rows, base):
        assert a["residual_component"] == pytest.approx(b["residual_component"], rel=1e-9, abs=1e-12)


def test_a_mix_of_zeros_gives_no_coefficient():
    zeros = np.zeros((DAYS, 2, 1))
    zeros[:, 1, 0] = -0.0
    state = json.loads(fitted(mixed_lanes(1.0, zeros)).to_json())
    assert state["mix_coefficients"] == [0.0, 0.0]


def test_the_pages_figures_for_small_mixes():
    assert "a mix given times 1e-9 gets a coefficient times 1e9 and the same nowcast" in PAGE
    assert "summed to at most 1e-12 no coefficient, so a planted slope of 0.2 was lost times 1e-7" in PAGE
    # The rule of the builds before: times 1e-7 the squared mix sums below
    # 1e-12 on both lanes, where the slope is 0.2 (checked above).
    assert np.all((mix_feature(1e-7) ** 2).sum(axis=0) <= 1e-12)
    assert np.all((mix_feature(1e-6) ** 2).sum(axis=0) > 1e-12)
