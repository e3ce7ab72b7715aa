"""Accelerated spatial fits whose single-precision arithmetic would round the answer
away, against the same fit on the CPU (docs/spatial_econ.md, the backend paragraphs):
a constant lagged through weights that single precision rounds, near-dependent
columns in the two-stage cross products, and values beyond single precision's range."""

import json
from functools import lru_cache

import numpy as np
import pytest

from machine_backends import available_backends
from page_text import page_text
from spatial_econ_fixtures import nearest_neighbour_weights
from venlora import _native

pytestmark = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")
PAGE = page_text("spatial_econ.md")


@lru_cache(maxsize=None)
def error_problem(n, k):
    """n points on the unit square with their k nearest others, two standard normal
    features and y = 2 + x [1, -0.5] + u, u = (I - 0.5 W)^-1 0.3 e."""
    rng = np.random.default_rng(0)
    rows, cols, w = nearest_neighbour_weights(rng.uniform(size=(n, 2)), k)
    x = rng.normal(size=(n, 2))
    y = 2 + x @ np.array([1.0, -0.5]) + reduced_form(w, 0.3 * rng.normal(size=n))
    return x, y, _native.SpatialWeights(n, n, rows.tolist(), cols.tolist(), [1.0] * len(rows))


def reduced_form(w, b, rho=0.5):
    """(I - rho W)^-1 b for row-standardised W, by its series to double's rounding
    (a dense solve would wait on a busy machine's BLAS threads)."""
    y = b.copy()
    for _ in range(120):
        y = b + rho * (w @ y)
    return y


def fitted(name, x, y, weights, backend):
    model = getattr(_native, name)(backend=backend)
    model.fit(x, y, weights)
    return model


def parameter(model):
    diagnostics = json.loads(model.diagnostics_json())
    return diagnostics["lambda"] if diagnostics.get("lambda") is not None else diagnostics["rho"]


def fitted_answers(name, x, y, weights, backend):
    model = fitted(name, x, y, weights, backend)
    return model.intercept(), model.coefficients(), parameter(model), model.predict(x, weights)


# Below 16,384 stored weights W y and W u, and the small products, stay on the
# CPU: a device fit is the CPU's to the bit unless a matrix lag went there.
@pytest.mark.parametrize("n, k, short, features, name, on_device", [
    (300, 20, 0, 2, "SpatialErrorRegressor", True),      # 6,000 weights x 3 design columns
    (600, 10, 0, 2, "SpatialErrorRegressor", True),
    (300, 20, 0, 2, "SpatialDurbinRegressor", False),    # 6,000 x 2 features
    (300, 20, 0, 3, "SpatialDurbinRegressor", True),     # 6,000 x 3 features
    (274, 20, 19, 2, "SpatialErrorRegressor", False),    # 5,461 x 3 = 16,383
    (274, 20, 18, 2, "SpatialErrorRegressor", True),     # 5,462 x 3 = 16,386
])
def test_a_matrix_lag_goes_to_the_device_by_its_entries_times_its_columns(n, k, short, features, name, on_device):
    rng = np.random.default_rng(0)
    rows, cols, _ = nearest_neighbour_weights(rng.uniform(size=(n, 2)), k)
    # The first `short` points lose their farthest neighbour.
    keep = np.ones(len(rows), bool)
    keep[np.arange(short) * k + k - 1] = False
    weights = _native.SpatialWeights(n, n, rows[keep].tolist(), cols[keep].tolist(), [1.0] * int(keep.sum()))
    x = rng.normal(size=(n, features))
    y = 2 + x @ np.linspace(1.0, -0.5, features) + rng.normal(size=n)
    cpu, device = (fitted_answers(name, x, y, weights, backend) for backend in ("cpu", "webgpu"))
    assert (device != cpu) == on_device
    assert ("a vector's (W y, and W u for the error model) once the weights hold 16384 or more stored entries, a "
            "matrix's (W X, and W D, the design's lag, for the error model) once the stored entries times the "
            "columns lagged reach 16384, so that on 300 points with 20 neighbours each, or 600 with 10 (6000 "
            "entries), the error model's design of two features and the intercept is lagged there and a Durbin "
            "fit's two features are not") in PAGE


# The design's lag W D goes to the device (stored weights x 3 columns >= 16384); with
# 20 or 10 neighbours single precision rounds the weights 1/20 and 1/10, with 64 it
# holds 1/64 exactly.
@pytest.mark.parametrize("n, k", [(300, 20), (600, 10), (256, 64)])
@pytest.mark.parametrize("shift", [0.0, 1e6, -1e8])
def test_the_error_model_lags_its_intercept_column_exactly(n, k, shift):
    x, y, weights = error_problem(n, k)
    cpu = fitted("SpatialErrorRegressor", x, y + shift, weights, "cpu")
    device = fitted("SpatialErrorRegressor", x, y + shift, weights, "webgpu")
    sd = np.std(y)
    assert abs(device.intercept() - cpu.intercept()) < 1e-3 * sd
    assert abs(parameter(device) - parameter(cpu)) < 1e-3
    gap = np.abs(np.array(device.predict(x, weights)) - np.array(cpu.predict(x, weights))).max()
    assert gap < 1e-3 * sd
    assert ("On 300 points with 20 nearest neighbours each, and on 600 with 10, the WebGPU error model's intercept "
            "and predictions are the CPU's within 1e-3 of the standard deviation of y at y + 1e6 and y − 1e8") in PAGE


def ring_problem(n, correlation, seed):
    """A ring of n units (each linked to its two neighbours), features a, a + d u and
    z with corr(a, a + d u) = correlation, y = (I - 0.5 W)^-1 (1 + a + (a + d u)
    + 0.5 z + 0.01 e)."""
    rng = np.random.default_rng(seed)
    i = np.arange(n)
    rows, cols = np.concatenate([i, i]), np.concatenate([(i - 1) % n, (i + 1) % n])
    a, u, z = rng.normal(size=(3, n))
    x = np.column_stack([a, a + np.sqrt(1 / correlation ** 2 - 1) * u, z])
    linear = 1 + x @ np.array([1.0, 1.0, 0.5]) + 0.01 * rng.normal(size=n)
    y = linear.copy()
    for _ in range(120):
        y = linear + 0.25 * (np.roll(y, 1) + np.roll(y, -1))
    return x, y, _native.SpatialWeights(n, n, rows.tolist(), cols.tolist(), [1.0] * len(rows))


# 700 units put both stages' cross products on the device (rows x columns^2 of 34,300
# and 17,500).
@pytest.mark.parametrize("correlation", [1 - 1e-4, 1 - 1e-5, 1 - 1e-6, 1 - 1e-7])
@pytest.mark.parametrize("seed", [0, 1])
def test_two_stage_cross_products_of_near_copies_are_the_cpu_fit(correlation, seed):
    x, y, weights = ring_problem(700, correlation, seed)
    cpu = fitted("SpatialTwoStageLeastSquares", x, y, weights, "cpu")
    device = fitted("SpatialTwoStageLeastSquares", x, y, weights, "webgpu")
    cpu_slopes = np.array(cpu.coefficients())
    assert np.abs(np.array(device.coefficients()) - cpu_slopes).max() < 1e-2 * np.abs(cpu_slopes).max()
    assert abs(parameter(device) - parameter(cpu)) < 1e-3
    assert ("On a ring of 700 units (each linked to its two neighbours) with features a, a + δu and z, a and a + δu "
            "correlated 1 − 1e-4 … 1 − 1e-7, the WebGPU two-stage slopes are the CPU's within 1 % of the largest") in PAGE


@lru_cache(maxsize=None)
def lag_problem():
    """820 points with 20 neighbours each (16,400 stored weights: W y, W X and the
    prediction's fixed-point solve on the device), three features, y from the lag
    model (rho 0.5)."""
    rng = np.random.default_rng(0)
    rows, cols, w = nearest_neighbour_weights(rng.uniform(size=(820, 2)), 20)
    x = rng.normal(size=(820, 3))
    y = reduced_form(w, 1 + x @ np.array([1.0, -0.5, 0.3]) + 0.3 * rng.normal(size=820))
    return x, y, _native.SpatialWeights(820, 820, rows.tolist(), cols.tolist(), [1.0] * len(rows))


# Beyond single precision's range on both sides, and where only the squares of the
# cross products leave it (x 1e20, x 1e-20).
@pytest.mark.parametrize("x_scale, y_scale", [(1.0, 1e39), (1e39, 1.0), (1e-39, 1.0), (1.0, 1e-39), (1e20, 1.0),
                                              (1e-20, 1.0), (1e-30, 1e30)])
def test_two_stage_fits_and_predicts_values_beyond_single_precision_range(x_scale, y_scale):
    x, y, weights = lag_problem()
    xx, yy = x * x_scale, y * y_scale
    cpu = fitted("SpatialTwoStageLeastSquares", xx, yy, weights, "cpu")
    device = fitted("SpatialTwoStageLeastSquares", xx, yy, weights, "webgpu")
    assert abs(parameter(device) - parameter(cpu)) < 1e-5
    slopes = np.array(cpu.coefficients())
    assert np.abs(np.array(device.coefficients()) - slopes).max() < 1e-5 * np.abs(slopes).max()
    expected = np.array(cpu.predict(xx, weights))
    predictions = np.array(device.predict(xx, weights))
    assert np.isfinite(predictions).all()
    assert np.abs(predictions - expected).max() < 1e-5 * np.ptp(expected)
    assert ("on 820 points with 20 neighbours each, the two-stage fit at y × 1e39, x × 1e39, x × 1e-39, y × 1e-39, "
            "x × 1e20 and x × 1e-20 gives the CPU's ρ within 1e-5, its slopes and predictions within 1e-5 of the "
            "largest slope and of the predictions' range") in PAGE


def test_a_fit_the_cpu_refuses_is_refused_alike():
    # Squares beyond double's range: the CPU's own refusal, not a device text.
    x, y, weights = lag_problem()
    messages = []
    for backend in ("cpu", "webgpu"):
        with pytest.raises(ValueError) as refused:
            fitted("SpatialTwoStageLeastSquares", x, y * 1e300, weights, backend)
        messages.append(str(refused.value))
    assert messages == ["linear system must be a finite non-empty square matrix"] * 2


# 1000 points with 5 neighbours and eight features: the first stage's lag H g
# (rows x 17 columns) goes to the device, its constant the level of y.
@pytest.mark.parametrize("shift", [1e6, 1e8, -1e9])
def test_the_first_stage_lag_takes_its_constant_in_double(shift):
    rng = np.random.default_rng(0)
    rows, cols, w = nearest_neighbour_weights(rng.uniform(size=(1000, 2)), 5)
    x = rng.normal(size=(1000, 8))
    y = reduced_form(w, 1 + x @ rng.normal(size=8) + 0.3 * rng.normal(size=1000)) + shift
    weights = _native.SpatialWeights(1000, 1000, rows.tolist(), cols.tolist(), [1.0] * len(rows))
    cpu = fitted("SpatialTwoStageLeastSquares", x, y, weights, "cpu")
    device = fitted("SpatialTwoStageLeastSquares", x, y, weights, "webgpu")
    assert abs(parameter(device) - parameter(cpu)) < 1e-5
    sigma2 = [json.loads(m.diagnostics_json())["sigma2"] for m in (cpu, device)]
    assert abs(sigma2[1] - sigma2[0]) < 1e-4 * sigma2[0]
    assert ("on 1000 points with 5 neighbours and eight features, the WebGPU two-stage ρ is the CPU's within 1e-5 "
            "and σ² within 1e-4 of it at y + 1e6, y + 1e8 and y − 1e9") in PAGE
