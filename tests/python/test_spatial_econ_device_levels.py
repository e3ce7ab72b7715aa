"""The accelerated two-stage cross products and predictions at a level or in small
units against the CPU and the exact reduced form by NumPy, and models saved before
the prediction rule predicting as saved (docs/spatial_econ.md, the backend paragraphs)."""

import json
from functools import lru_cache
from pathlib import Path

import numpy as np
import pytest

from machine_backends import available_backends
from spatial_econ_fixtures import nearest_neighbour_weights
from venlora import _native

pytestmark = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")
GOLDEN = Path(__file__).resolve().parent / "golden" / "spatial_prediction_saved_before.json"


@lru_cache(maxsize=None)
def problem(regional=False, n=820, k=20, seed=0):
    """n points with k neighbours (820 x 20: 16,400 stored weights), three standard
    normal features and y = (I - 0.5 W)^-1 (1 + X [1, -0.5, 0.3] + 0.3 e); `regional`
    adds a 0/1 feature (the east half) of coefficient 50."""
    rng = np.random.default_rng(seed)
    points = rng.uniform(size=(n, 2))
    rows, cols, w = nearest_neighbour_weights(points, k)
    x = rng.normal(size=(n, 3))
    linear = 1 + x @ np.array([1.0, -0.5, 0.3]) + 0.3 * rng.normal(size=n)
    if regional:
        east = (points[:, 0] > 0.5).astype(float)
        x, linear = np.column_stack([x, east]), linear + 50 * east
    y = np.linalg.solve(np.eye(n) - 0.5 * w, linear)
    return x, y, w, _native.SpatialWeights(n, n, rows.tolist(), cols.tolist(), [1.0] * len(rows))


def fitted(name, x, y, weights, backend):
    model = getattr(_native, name)(backend=backend)
    model.fit(x, y, weights)
    return model


def rho(model):
    return json.loads(model.diagnostics_json())["rho"]


@lru_cache(maxsize=None)
def cpu_two_stage(regional):
    x, y, _, weights = problem(regional)
    model = fitted("SpatialTwoStageLeastSquares", x, y, weights, "cpu")
    return rho(model), np.array(model.coefficients())


@pytest.mark.parametrize("regional", [False, True], ids=["three features", "regional feature"])
@pytest.mark.parametrize("y_level, x_level", [(1e2, 0.0), (1e3, 0.0), (1e4, 0.0), (1e6, 0.0), (-1e9, 0.0),
                                              (0.0, 1e3), (0.0, 1e6), (1e6, 1e4)])
def test_two_stage_cross_products_far_from_zero_are_the_cpu_fit(regional, y_level, x_level):
    x, y, _, weights = problem(regional)
    model = fitted("SpatialTwoStageLeastSquares", x + x_level, y + y_level, weights, "webgpu")
    cpu_rho, cpu_slopes = cpu_two_stage(regional)
    assert abs(rho(model) - cpu_rho) < 1e-3
    assert np.abs(np.array(model.coefficients()) - cpu_slopes).max() < 1e-3 * np.abs(cpu_slopes).max()


def reduced_form(model, x, w):
    """(I - rho W)^-1 (intercept + X b + W X t) in 64 bits, W row-standardised."""
    b = model.intercept() + x @ np.array(model.coefficients())
    if model.durbin_coefficients():
        b = b + (w @ x) @ np.array(model.durbin_coefficients())
    diagnostics = json.loads(model.diagnostics_json())
    return b if diagnostics.get("rho") is None else np.linalg.solve(np.eye(len(b)) - diagnostics["rho"] * w, b)


@pytest.mark.parametrize("name", ["SpatialLagRegressor", "SpatialDurbinRegressor", "SpatialErrorRegressor",
                                  "SpatialTwoStageLeastSquares"])
@pytest.mark.parametrize("scale, shift", [(1.0, 1e6), (1e-6, 0.0), (1e-9, 0.0), (1e9, 0.0), (1.0, -1e9),
                                          (1e-3, 1e3)])
def test_predictions_of_an_accelerated_fit_are_the_reduced_form(tmp_path, name, scale, shift):
    # Fitted on 120 points, predicted on the 820 (the fixed-point solve on the device).
    small_x, small_y, _, small_weights = problem(n=120, k=5, seed=1)
    model = fitted(name, small_x, small_y * scale + shift, small_weights, "webgpu")
    x, _, w, weights = problem()
    exact = reduced_form(model, x, w)
    predictions = np.array(model.predict(x, weights))
    assert np.abs(predictions - exact).max() < 1e-3 * np.ptp(exact)
    # The file names the rule, and the model read back predicts the same.
    path = tmp_path / "model.json"
    model.save(str(path))
    assert json.loads(path.read_text())["prediction_rule"] == "about_level"
    assert getattr(_native, name).load(str(path)).predict(x, weights) == predictions.tolist()


def test_cpu_fits_save_no_prediction_rule(tmp_path):
    x, y, _, weights = problem()
    path = tmp_path / "model.json"
    fitted("SpatialLagRegressor", x, y, weights, "cpu").save(str(path))
    assert "prediction_rule" not in json.loads(path.read_text())


def test_models_saved_before_the_rule_predict_as_saved(tmp_path):
    golden = json.loads(GOLDEN.read_text())
    x, _, w, weights = problem()
    for entry in golden["files"]:
        assert "prediction_rule" not in json.loads(entry["model"])
        path = tmp_path / "saved.json"
        path.write_text(entry["model"])
        model = getattr(_native, entry["class"]).load(str(path))
        predictions = model.predict(x, weights)
        assert predictions == entry["predictions"], entry["target"]
        gap = np.abs(np.array(predictions) - reduced_form(model, x, w)).max() / np.ptp(reduced_form(model, x, w))
        # The earlier rule rounds the level (and stops early far below 1) ...
        if entry["class"] != "SpatialErrorRegressor":
            assert gap > 1e-2, entry["target"]
        # ... which the same model saying it holds the new rule does not.
        text = json.loads(entry["model"])
        text["prediction_rule"] = "about_level"
        path.write_text(json.dumps(text))
        renewed = getattr(_native, entry["class"]).load(str(path)).predict(x, weights)
        assert np.abs(np.array(renewed) - reduced_form(model, x, w)).max() < 1e-3 * np.ptp(reduced_form(model, x, w))
