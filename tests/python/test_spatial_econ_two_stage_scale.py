"""Spatial two-stage least squares solves a well-posed problem in any unit and at
any level, and still refuses a singular one (docs/spatial_econ.md, Classes)."""

import functools
import json

import numpy as np
import pytest

from spatial_econ_fixtures import nearest_neighbour_weights
from venlora import _native

TSLS = _native.SpatialTwoStageLeastSquares
SINGULAR = "linear system is singular or ill-conditioned"


@functools.cache
def knn_lag_problem(seed=1, n=150, k=5, rho=0.5, intercept=3.0):
    """Five-nearest-neighbour weights on random points, two features, y from the lag model."""
    rng = np.random.default_rng(seed)
    rows, cols, w = nearest_neighbour_weights(rng.uniform(0, 10, size=(n, 2)), k)
    x = rng.normal(size=(n, 2))
    y = np.linalg.solve(np.eye(n) - rho * w, intercept + x @ np.array([1.5, -2.0]) + rng.normal(size=n))
    return x, y, w, _native.SpatialWeights(n, n, rows.tolist(), cols.tolist(), [1.0] * len(rows))


def fit(x, y, weights):
    model = TSLS()
    model.fit(x, y, weights)
    return model


def numpy_two_stage(x, y, w):
    """Both stages by NumPy's least squares on the instruments [1, X, WX]."""
    ones = np.ones((len(y), 1))
    h = np.hstack([ones, x, w @ x])
    wy_hat = h @ np.linalg.lstsq(h, w @ y, rcond=None)[0]
    return np.linalg.lstsq(np.hstack([ones, x, wy_hat[:, None]]), y, rcond=None)[0]


def rho_of(model):
    return json.loads(model.diagnostics_json())["rho"]


def test_unit_one_matches_numpy():
    x, y, w, weights = knn_lag_problem()
    model = fit(x, y, weights)
    want = numpy_two_stage(x, y, w)
    np.testing.assert_allclose([model.intercept(), *model.coefficients(), rho_of(model)], want, rtol=1e-9)


@pytest.mark.parametrize("y_scale, y_level, x_scale, x_level", [
    (1e6, 0.0, 1.0, 0.0), (1.0, 1e6, 1.0, 0.0), (1e-8, 0.0, 1.0, 0.0), (1e8, 0.0, 1.0, 0.0),
    (1.0, 1e9, 1.0, 0.0), (1.0, 0.0, 1.0, 1e7), (1.0, 0.0, 1e-8, 0.0), (1e-3, -5e5, 1e3, 1e4),
])
def test_a_rescaled_or_shifted_problem_has_the_same_fit(y_scale, y_level, x_scale, x_level):
    x, y, _, weights = knn_lag_problem()
    base = fit(x, y, weights)
    moved = fit(x * x_scale + x_level, y * y_scale + y_level, weights)
    rho = rho_of(moved)
    # Rounding of the shifted values: y + 1e9 keeps about 7 digits of y.
    tolerance = 1e-9 + 1e3 * np.finfo(float).eps * max(abs(y_level) / y_scale, abs(x_level) / x_scale)
    assert rho == pytest.approx(rho_of(base), abs=tolerance)
    # Row-standardised weights: the level enters the constant as level (1 - rho).
    slopes = np.array(moved.coefficients()) * x_scale / y_scale
    np.testing.assert_allclose(slopes, base.coefficients(), rtol=0, atol=100 * tolerance)
    intercept = (moved.intercept() - y_level * (1 - rho) + slopes @ np.full(2, x_level / x_scale) * y_scale) / y_scale
    assert intercept == pytest.approx(base.intercept(), abs=1e3 * tolerance)


@pytest.mark.parametrize("extra", ["repeat", "constant", "zero", "combination"])
@pytest.mark.parametrize("y_level, x_level", [(0.0, 0.0), (1e6, 0.0), (0.0, 1e7)])
def test_singular_designs_are_still_refused(extra, y_level, x_level):
    x, y, _, weights = knn_lag_problem()
    x = x + x_level
    column = {"repeat": x[:, 0], "constant": np.full(len(y), 0.1), "zero": np.zeros(len(y)),
              "combination": 3 * x[:, 0] - x[:, 1] + 2}[extra]
    with pytest.raises(ValueError, match=f"^{SINGULAR}$"):
        fit(np.column_stack([x, column]), y + y_level, weights)


def test_a_fit_far_from_zero_saves_and_predicts_as_fitted(tmp_path):
    x, y, _, weights = knn_lag_problem()
    model = fit(x, y + 1e6, weights)
    path = tmp_path / "tsls.json"
    model.save(str(path))
    loaded = TSLS.load(str(path))
    assert loaded.intercept() == model.intercept() and loaded.coefficients() == model.coefficients()
    assert np.array_equal(loaded.predict(x, weights), model.predict(x, weights))


def test_the_page_figures():
    """y x 1e6, y + 1e6 and x + 1e7 give unit 1's rho to 1e-9."""
    x, y, _, weights = knn_lag_problem()
    rho = rho_of(fit(x, y, weights))
    for xx, yy in ((x, y * 1e6), (x, y + 1e6), (x + 1e7, y)):
        assert rho_of(fit(xx, yy, weights)) == pytest.approx(rho, abs=1e-9)
