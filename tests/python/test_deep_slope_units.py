"""The closed-form slopes of the deep models at any unit of the variable they
are fitted on: the response curve's least-squares slope on the candidate value
and the directional-pair effects model's slope per feature. A ridge of 1e-9
in the variable's squared unit divided the slope away once the variable's
variance fell below about 1e-9 / n; the slopes now come back the same at every
unit, and a column that is constant but for rounding still gets no slope."""
import json

import numpy as np
import pytest

from venlora import _native

UNITS = [1e-9, 1e-6, 1e-3, 1.0, 1e3, 1e6, 1e9]


def curve_rows(scale=1.0, shift=0.0):
    """30 rows, a response falling by 1.2 a unit of candidate value (5 ... 10)."""
    rng = np.random.default_rng(0)
    candidates = rng.uniform(5.0, 10.0, 30)
    responses = 3.0 - 1.2 * candidates + rng.normal(0.0, 0.1, 30)
    features = rng.standard_normal(30)
    rows = [{"features": [float(f)], "candidate_value": float(c * scale + shift), "response": float(y)}
            for f, c, y in zip(features, candidates, responses)]
    return rows, candidates * scale + shift, responses


def curve_slope(rows, monotone=None):
    text = _native.deep_response_curve_fit_value(json.dumps(rows), "regression", monotone)
    return json.loads(text)["candidate_slope"]


@pytest.mark.parametrize("unit", UNITS)
@pytest.mark.parametrize("shift", [0.0, 1e6])
def test_the_response_slope_is_the_least_squares_slope_at_any_unit(unit, shift):
    if shift and unit > 1.0:
        pytest.skip("a level of 1e6 under a spread of 5e3 or more is the plain case")
    rows, c, y = curve_rows(unit, shift * unit)
    reference = np.sum((c - c.mean()) * (y - y.mean())) / np.sum((c - c.mean()) ** 2)
    assert curve_slope(rows) == pytest.approx(reference, rel=1e-8)
    # The monotone rule keeps the sign it is asked for and the size fitted.
    assert curve_slope(rows, "decreasing") == pytest.approx(reference, rel=1e-8)


def pair_rows(scale=1.0, shift=0.0, second=None):
    """40 rows of three sources and two targets; the target is 2 x the first
    feature plus noise; the second feature is given (or a second draw)."""
    rng = np.random.default_rng(3)
    x = rng.standard_normal(40)
    z = rng.standard_normal(40) if second is None else np.asarray(second, dtype=float)
    y = 2.0 * x + rng.normal(0.0, 0.1, 40)
    return [{"source_id": "abc"[i % 3], "target_id": "pq"[i % 2], "features": [float(x[i] * scale + shift),
                                                                                 float(z[i])],
             "target": float(y[i])} for i in range(40)]


def pair_slopes(rows):
    return np.array(json.loads(_native.deep_directional_pair_fit_value(json.dumps(rows)))["feature_weights"])


@pytest.mark.parametrize("unit", UNITS)
def test_the_pair_slope_of_a_feature_follows_its_unit(unit):
    base = pair_slopes(pair_rows())
    assert 1.5 < base[0] < 2.1  # the planted 2 less what the effects took
    scaled = pair_slopes(pair_rows(unit))
    np.testing.assert_allclose(scaled[0] * unit, base[0], rtol=1e-8)
    assert scaled[1] == base[1]  # the other column is untouched


def test_a_pair_feature_far_from_zero_keeps_its_slope():
    base = pair_slopes(pair_rows())
    np.testing.assert_allclose(pair_slopes(pair_rows(1.0, 1e6))[0], base[0], rtol=1e-8)
    np.testing.assert_allclose(pair_slopes(pair_rows(1e-6, 1.0))[0] * 1e-6, base[0], rtol=1e-6)


@pytest.mark.parametrize("value", [0.1, 1e-7, 3e5, -0.0])
def test_a_constant_pair_feature_gets_no_slope(value):
    # 0.1 forty times has a mean that is not 0.1 exactly: the centred column
    # holds only that rounding, which must not read as a feature.
    slopes = pair_slopes(pair_rows(second=[value] * 40))
    assert abs(slopes[1]) < 1e-12
    rows = pair_rows(second=[value] * 40)
    scored = _native.deep_directional_pair_predict_artifact_value(
        _native.deep_directional_pair_fit_value(json.dumps(rows)),
        json.dumps([dict(rows[0], features=[rows[0]["features"][0], value + 1.0])]))
    unmoved = _native.deep_directional_pair_predict_artifact_value(
        _native.deep_directional_pair_fit_value(json.dumps(rows)), json.dumps(rows[:1]))
    assert scored[0] == pytest.approx(unmoved[0], abs=1e-9)
