"""The accelerated spatial fits far from zero (docs/spatial_econ.md, the backend
paragraph): on WebGPU `fit` lags and crosses each vector less its level, so ρ, λ
and the slopes are the CPU's at any level, while values nearer zero than the rule
are rounded as they are."""

import json
from functools import lru_cache
from pathlib import Path

import numpy as np
import pytest

from machine_backends import available_backends
from spatial_econ_fixtures import nearest_neighbour_weights
from venlora import _native

pytestmark = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")
PAGE = " ".join((Path(__file__).resolve().parents[2] / "docs" / "spatial_econ.md").read_text().split())
MODELS = ("SpatialLagRegressor", "SpatialDurbinRegressor", "SpatialTwoStageLeastSquares", "SpatialErrorRegressor")


@lru_cache(maxsize=None)
def lag_problem(n, k):
    """n points uniform on the unit square, each with its k nearest others (n k stored
    weights), two standard normal features and y from the lag model (ρ 0.5, slopes 1
    and -0.5, noise 0.3)."""
    rng = np.random.default_rng(0)
    rows, cols, w = nearest_neighbour_weights(rng.uniform(size=(n, 2)), k)
    x = rng.normal(size=(n, 2))
    y = np.linalg.solve(np.eye(n) - 0.5 * w, x @ np.array([1.0, -0.5]) + 0.3 * rng.normal(size=n))
    return x, y, _native.SpatialWeights(n, n, rows.tolist(), cols.tolist(), [1.0] * len(rows))


def fit(name, x, y, weights, backend):
    """The spatial parameter (ρ, or λ for the error model) and the slopes."""
    model = getattr(_native, name)(backend=backend)
    model.fit(x, y, weights)
    assert model.backend() == backend
    diagnostics = json.loads(model.diagnostics_json())
    parameter = diagnostics["lambda"] if diagnostics.get("lambda") is not None else diagnostics["rho"]
    return parameter, np.array(model.coefficients() + model.durbin_coefficients())


@lru_cache(maxsize=None)
def cpu_fit(name, n, k):
    x, y, weights = lag_problem(n, k)
    return fit(name, x, y, weights, "cpu")


# 300 points with 55 neighbours each: 16,500 stored weights, past the accelerator's
# 16,384. The target or the features far from zero, in large units, or both.
@pytest.mark.parametrize("name", MODELS)
@pytest.mark.parametrize("y_scale, y_level, x_level", [(1.0, 1e8, 0.0), (1.0, -1e9, 1e9), (1.0, 0.0, 1e7),
                                                       (1e9, 1e17, 0.0)])
def test_webgpu_fits_far_from_zero_are_the_cpu_fits(name, y_scale, y_level, x_level):
    x, y, weights = lag_problem(300, 55)
    parameter, slopes = fit(name, x + x_level, y * y_scale + y_level, weights, "webgpu")
    cpu_parameter, cpu_slopes = cpu_fit(name, 300, 55)
    assert abs(parameter - cpu_parameter) < 1e-3
    assert np.abs(slopes / y_scale - cpu_slopes).max() < 1e-3


def test_the_issue_fixture_at_a_level_and_just_below_the_rule():
    x, y, weights = lag_problem(820, 20)  # 16,400 stored weights
    gaps = {}
    for name in MODELS[:3]:
        for level in [1e8] + ([1e4, 1e6] if name == "SpatialTwoStageLeastSquares" else []):
            gaps[name, level] = abs(fit(name, x, y + level, weights, "webgpu")[0] - cpu_fit(name, 820, 20)[0])
    assert max(gaps.values()) < 0.01, gaps
    # Far from zero the level costs nothing, as the page says.
    assert max(gap for (_, level), gap in gaps.items() if level == 1e8) < 1e-4, gaps
    assert ("on 820 points with 20 neighbours each (y from the lag model with ρ 0.5, slopes 1 and −0.5, noise 0.3) "
            "ρ on WebGPU is the CPU's to within 1e-4 at y + 1e8 for `SpatialLagRegressor`, `SpatialDurbinRegressor` "
            "and `SpatialTwoStageLeastSquares`") in PAGE
    # The two-stage fit with three features and an intercept of 1 crosses both
    # stages' columns on the device; the previous rule (2^16 times the spread)
    # left y + 100 ... y + 1e4 on.
    x3, y3, weights3 = three_feature_problem()
    cpu = fit("SpatialTwoStageLeastSquares", x3, y3, weights3, "cpu")[0]
    assert f"{cpu:.4f}" == "0.4982"
    for level in (100.0, 1e3, 1e4, 1e6):
        assert abs(fit("SpatialTwoStageLeastSquares", x3, y3 + level, weights3, "webgpu")[0] - cpu) < 1e-5, level
    assert ("with three features and an intercept of 1, which put both stages' cross products on the device, the "
            "two-stage ρ is the CPU's 0.4982 to within 1e-5 at y + 100, y + 1e3, y + 1e4 and y + 1e6") in PAGE
    # Just below the lag's rule y is rounded as it is: its cost stands (a level
    # taken off there would leave about 1e-9).
    below = 0.95 * 16 * np.median(np.abs(y - y.mean()))
    assert f"{below:.3g}" == "12.4"
    gap = abs(fit("SpatialLagRegressor", x, y + below, weights, "webgpu")[0] - cpu_fit("SpatialLagRegressor", 820, 20)[0])
    # Rounding noise: the digits move with the last bits of y (NumPy's threads
    # make those), the size does not.
    assert 1e-8 < gap < 1e-6, gap
    assert ("just below the lag's rule, at y + 12.4 (0.95 × 16 times the spread of y), the lag model's ρ is off the "
            "CPU's by about 1e-7") in PAGE


def three_feature_problem():
    """820 points with 20 neighbours, three standard normal features and
    y = (I - 0.5 W)^-1 (1 + X [1, -0.5, 0.3] + 0.3 e)."""
    rng = np.random.default_rng(0)
    rows, cols, w = nearest_neighbour_weights(rng.uniform(size=(820, 2)), 20)
    x = rng.normal(size=(820, 3))
    y = np.linalg.solve(np.eye(820) - 0.5 * w, 1 + x @ np.array([1.0, -0.5, 0.3]) + 0.3 * rng.normal(size=820))
    return x, y, _native.SpatialWeights(820, 820, rows.tolist(), cols.tolist(), [1.0] * len(rows))
