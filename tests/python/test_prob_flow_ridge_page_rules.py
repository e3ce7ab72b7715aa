"""What docs/prob.md says of the flow head's fits: the location and the
log-scale are ridge fits with 1e-6 on the diagonal over the hidden features as
given, least squares to seven digits at unit scale and shrunk to nearly
nothing on features a millionth the size."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "prob.md").read_text(encoding="utf-8"))


def rows():
    rng = np.random.default_rng(0)
    hidden = rng.normal(size=(2000, 2))
    return hidden, 0.5 * hidden[:, 0] + rng.normal(size=2000)


def ridge(x, y):
    design = np.column_stack([np.ones(len(x)), x])
    # The slopes are shrunk, the intercept is not.
    shrink = 1e-6 * np.eye(design.shape[1])
    shrink[0, 0] = 0.0
    return np.linalg.solve(design.T @ design + shrink, design.T @ y)


@pytest.mark.parametrize("unit", [1.0, 1e-3, 1e-6, 1e3])
def test_the_location_and_log_scale_are_ridge_fits_over_the_features_as_given(unit):
    hidden, residuals = rows()
    x = hidden * unit
    head = json.loads(venlora.prob_conditional_flow_fit_value(x, residuals, [0.1, 0.5, 0.9], 100, "cpu"))
    location = np.array(head["location_weights"])
    assert np.allclose(location, ridge(x, residuals), rtol=1e-7, atol=1e-12)
    # The log-scale: the same ridge on log(1 + |deviation| / residual_scale), its
    # intercept then shifted; its slopes are the ridge's.
    design = np.column_stack([np.ones(len(x)), x])
    deviation = np.abs(residuals - design @ location) / head["residual_scale"]
    assert np.allclose(head["scale_weights"][1:], ridge(x, np.log1p(deviation))[1:], rtol=1e-6, atol=1e-12)


def test_small_features_shrink_the_location():
    hidden, residuals = rows()
    least_squares = np.linalg.lstsq(np.column_stack([np.ones(2000), hidden]), residuals, rcond=None)[0]
    slopes = {}
    for unit in (1.0, 1e-6):
        head = json.loads(venlora.prob_conditional_flow_fit_value(hidden * unit, residuals, [0.1, 0.5, 0.9], 100,
                                                                  "cpu"))
        slopes[unit] = head["location_weights"][1] * unit
        if unit == 1.0:
            assert np.allclose(head["location_weights"], least_squares, rtol=1e-7)
        else:
            assert round(head["location_weights"][1]) == 1004
    assert round(slopes[1.0], 3) == 0.501 and round(slopes[1e-6], 4) == 0.0010
    assert ("the location's slope on h₀ is 0.501, and with the features × 1e-6 it is 0.0010 in h₀'s own unit (a "
            "stored weight of 1004 on features a millionth the size)") in PAGE
    assert "(XᵀX + 10⁻⁶ J) w = Xᵀy" in PAGE
    assert "J the identity with 0 at the intercept, so the slopes are shrunk and the intercept is not" in PAGE


def test_the_intercept_is_not_shrunk():
    # Two rows far from the origin: a shrunk intercept would miss their mean.
    hidden = np.array([[1e3], [1e3 + 1.0]])
    residuals = np.array([2.0, 4.0])
    head = json.loads(venlora.prob_conditional_flow_fit_value(hidden, residuals, [0.1, 0.5, 0.9], 100, "cpu"))
    assert np.allclose(head["location_weights"], ridge(hidden, residuals), rtol=1e-9)
