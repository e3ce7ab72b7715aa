"""The synthetic DiD's inverse-gap weights read the gaps on the panel's own
scale, so the weights, the effect, the placebos and the designer's lift are the
same in any unit and at any level (docs/geo_causal.md, The estimator)."""

import json

import numpy as np
import pytest

from venlora import _native

WEEKS, FIRST_POST, START = 10, 6, "w06"
LEVELS = {"t": 10.0, "c1": 10.2, "c2": 13.0, "c3": 16.0}


def outcomes(seed=4):
    """A treated unit and three controls on one trend with noise; the treated gain 2.0 from week 6."""
    rng = np.random.default_rng(seed)
    trend = 0.3 * np.arange(WEEKS)
    return {u: lv + trend + rng.normal(0, 0.3, WEEKS) + (2.0 * (np.arange(WEEKS) >= FIRST_POST) if u == "t" else 0)
            for u, lv in LEVELS.items()}


def rows(y, scale=1.0, level=0.0, treated=("t",)):
    return [(u, f"w{w:02d}", float(v[w] * scale + level), u in treated, {}, None, None, None)
            for u, v in y.items() for w in range(WEEKS)]


def summary(panel, placebo_n=0):
    return json.loads(_native.geo_causal_synthetic_did_summary(panel, [], START, 3, placebo_n))


def hand_fit(y):
    """The rule by NumPy: weights 1 / (gap / s + 1e-6), s the mean absolute deviation of the pre-period outcomes."""
    pre = {u: v[:FIRST_POST].mean() for u, v in y.items()}
    post = {u: v[FIRST_POST:].mean() for u, v in y.items()}
    before = np.concatenate([v[:FIRST_POST] for v in y.values()])
    s = np.mean(np.abs(before - before.mean()))
    raw = {u: 1 / (abs(pre[u] - pre["t"]) / s + 1e-6) for u in y if u != "t"}
    weights = {u: r / sum(raw.values()) for u, r in raw.items()}
    effect = (post["t"] - pre["t"]) - sum(weights[u] * (post[u] - pre[u]) for u in weights)
    return effect, weights


def test_unit_one_follows_the_rule():
    y = outcomes()
    out = summary(rows(y))
    effect, weights = hand_fit(y)
    assert out["effect"] == pytest.approx(effect, rel=1e-12)
    assert out["unit_weights"] == pytest.approx(weights, rel=1e-12)
    assert out["unit_weights"]["c1"] > 0.8  # the control nearest the treated level


@pytest.mark.parametrize("scale, level", [(1e-6, 0.0), (1e-3, 0.0), (1e6, 0.0), (1.0, 1e6), (1.0, -1e6),
                                          (-7.0, 1e6), (1e-6, 1.0)])
def test_weights_and_effect_are_the_same_in_any_unit_and_at_any_level(scale, level):
    y = outcomes()
    base = summary(rows(y), placebo_n=2)
    moved = summary(rows(y, scale, level), placebo_n=2)
    # Rounding of the shifted values: + 1e6 keeps about ten digits of these outcomes.
    tolerance = 1e-9 + 1e4 * np.finfo(float).eps * abs(level / scale)
    assert moved["effect"] / scale == pytest.approx(base["effect"], abs=tolerance)
    assert moved["unit_weights"] == pytest.approx(base["unit_weights"], abs=tolerance)
    np.testing.assert_allclose(np.array(moved["placebo_estimates"]) / scale, base["placebo_estimates"], atol=tolerance)


def test_the_designers_lift_is_the_same_in_any_unit():
    rng = np.random.default_rng(8)
    walk = np.cumsum(rng.normal(0, 1, WEEKS))
    y = {f"r{i}": 50.0 + 5.0 * rng.normal() + walk + rng.normal(0, 1, WEEKS) for i in range(8)}
    lifts = [json.loads(_native.geo_causal_design_summary(rows(y, scale, 0.0, ()), [], START, 2, 2, 6))
             for scale in (1.0, 1e-6, 1e5)]
    for design in lifts[1:]:
        assert design["candidate_test_geos"] == lifts[0]["candidate_test_geos"]
        assert design["estimated_detectable_lift"] == pytest.approx(lifts[0]["estimated_detectable_lift"], rel=1e-9)


def test_equal_pre_period_outcomes_weigh_every_control_alike():
    flat = {u: np.r_[np.full(FIRST_POST, 5.0), np.arange(WEEKS - FIRST_POST) + (3.0 if u == "t" else 0.0)]
            for u in LEVELS}
    out = summary(rows(flat))
    assert out["unit_weights"] == pytest.approx({"c1": 1 / 3, "c2": 1 / 3, "c3": 1 / 3}, rel=1e-12)
    assert out["effect"] == pytest.approx(3.0, rel=1e-12)
