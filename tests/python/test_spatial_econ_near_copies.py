"""A spatial regression whose design holds a column that another repeats to rounding (a near-copy, an affine copy
far from zero) is refused in every column order; one that differs by 1e-6 relative is fitted in every order, as
least squares fits it (docs/spatial_econ.md, Classes)."""

import functools
import itertools
import json
import re
from pathlib import Path

import numpy as np
import pytest
from spatial_econ_fixtures import error_log_likelihood, lag_log_likelihood, nearest_neighbour_weights

from venlora import _native

SINGULAR = "linear system is singular or ill-conditioned"
CLASSES = {
    "lag": _native.SpatialLagRegressor,
    "error": _native.SpatialErrorRegressor,
    "durbin": _native.SpatialDurbinRegressor,
    "two-stage": _native.SpatialTwoStageLeastSquares,
}
ORDERS = list(itertools.permutations(range(3)))


@functools.cache
def problem(seed=0, n=150, planted=0.0):
    """Five nearest neighbours of random points; a, z, u standard normal; y from the lag model on a, z (and u)."""
    rng = np.random.default_rng(seed)
    rows, cols, w = nearest_neighbour_weights(rng.uniform(0, 10, size=(n, 2)), 5)
    a, z, u = rng.standard_normal(n), rng.standard_normal(n), rng.standard_normal(n)
    y = np.linalg.solve(np.eye(n) - 0.5 * w, 1 + 1.5 * a - 2 * z + planted * u + rng.standard_normal(n))
    return a, z, u, y, w, _native.SpatialWeights(n, n, rows.tolist(), cols.tolist(), [1.0] * len(rows))


def design(columns, order):
    return np.ascontiguousarray(np.column_stack([columns[i] for i in order]))


@pytest.mark.parametrize("seed", [0, 1])
@pytest.mark.parametrize("copy_name, copy", [
    ("a + 1e-10 u", lambda a, u: a + 1e-10 * u),
    ("a + 1e-9 u", lambda a, u: a + 1e-9 * u),
    ("a + 1e-7 u", lambda a, u: a + 1e-7 * u),
    ("a + 1e9", lambda a, u: a + 1e9),
    ("2a + 1e6", lambda a, u: 2 * a + 1e6),
])
@pytest.mark.parametrize("kind", CLASSES)
def test_a_repeat_to_rounding_is_refused_in_every_order(kind, copy_name, copy, seed):
    a, z, u, y, _, weights = problem(seed)
    columns = [a, z, copy(a, u)]
    for order in ORDERS:
        with pytest.raises(ValueError, match=SINGULAR):
            CLASSES[kind]().fit(design(columns, order), y, weights)


def numpy_fitted_values(kind, x, y, w, parameter):
    """The fit's mean part D b by NumPy's least squares at the model's own spatial parameter."""
    ones = np.ones((len(y), 1))
    if kind == "two-stage":
        h = np.hstack([ones, x, w @ x])
        lag_hat = h @ np.linalg.lstsq(h, w @ y, rcond=None)[0]
        coefficients = np.linalg.lstsq(np.hstack([ones, x, lag_hat[:, None]]), y, rcond=None)[0]
        return np.hstack([ones, x]) @ coefficients[:-1], coefficients[-1]
    d = np.hstack([ones, x, w @ x]) if kind == "durbin" else np.hstack([ones, x])
    likelihood = error_log_likelihood if kind == "error" else lag_log_likelihood
    _, beta = likelihood(parameter, y, d, w)
    return d @ beta, parameter


@pytest.mark.parametrize("kind", CLASSES)
def test_an_effect_in_a_difference_of_1e6_relative_is_fitted_in_every_order(kind):
    a, z, u, y, w, weights = problem(planted=0.3)
    columns = [a, z, a + 1e-6 * u]
    parameters = []
    for order in ORDERS:
        x = design(columns, order)
        model = CLASSES[kind]()
        model.fit(x, y, weights)
        diagnostics = json.loads(model.diagnostics_json())
        parameter = diagnostics["lambda"] if kind == "error" else diagnostics["rho"]
        coefficients = np.array([model.intercept(), *model.coefficients()])
        mean = np.column_stack([np.ones(len(y)), x]) @ coefficients
        if kind == "durbin":
            mean = mean + (w @ x) @ np.array(model.durbin_coefficients())
        expected, expected_parameter = numpy_fitted_values(kind, x, y, w, parameter)
        # The slope on the difference, 0.3 / 1e-6, is resolved to a part in a thousand of the noise.
        np.testing.assert_allclose(mean, expected, rtol=0, atol=5e-3)
        assert parameter == pytest.approx(expected_parameter, abs=1e-4)
        parameters.append(parameter)
    assert max(parameters) - min(parameters) < 1e-3


def test_the_page_figure():
    text = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "spatial_econ.md").read_text())
    assert ("the features [a, z, d] with d = a + 1e-10·u, a + 1e-7·u, a + 1e9 or 2a + 1e6 are refused (\"linear system "
            "is singular or ill-conditioned\") by all four models in all six orders, while d = a + 1e-6·u with 0.3 u in "
            "the target is fitted in every order, its mean part within 5e-3 of NumPy's least squares at the fit's own ρ "
            "or λ." in text)
    # The figures are those of the two tests above on seed 0.
    for kind in CLASSES:
        for name, copy in [("1e-10", lambda a, u: a + 1e-10 * u), ("1e-7", lambda a, u: a + 1e-7 * u),
                           ("+1e9", lambda a, u: a + 1e9), ("2a + 1e6", lambda a, u: 2 * a + 1e6)]:
            test_a_repeat_to_rounding_is_refused_in_every_order(kind, name, copy, 0)
        test_an_effect_in_a_difference_of_1e6_relative_is_fitted_in_every_order(kind)
