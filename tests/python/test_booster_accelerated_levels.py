"""Predictions summed on an accelerator keep the trees' contributions at any
level of the target: the single-precision sum holds the trees only, and the
initial prediction is added in 64 bits."""

import json

import numpy as np
import pytest

import venlora


def webgpu_available():
    capabilities = json.loads(venlora.accelerator_capabilities_value())
    return any(b["backend"] == "webgpu" and b["available"] for b in capabilities["backends"])


pytestmark = pytest.mark.skipif(not webgpu_available(), reason="no WebGPU adapter")


def table(level):
    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.uniform(-1, 1, (1000, 2)))
    return x, np.sin(2 * x[:, 0]) + 0.1 * rng.standard_normal(1000) + level


# 1,000 rows of 21 contributions: past the 16,384 cells that send the sum to
# the accelerator.
@pytest.mark.parametrize("level", [0.0, 1e6, -1e9])
def test_regressor_rows_predicted_on_webgpu_keep_the_trees(level):
    x, y = table(level)
    model = venlora.VenloraRegressor(n_estimators=20, backend="webgpu")
    model.fit_arrays(x, y)
    assert model.selected_backend == "webgpu"
    additive = np.array(model.predict_additive(x.tolist()), dtype=float)   # the initial prediction, then each tree
    reference = (additive[:, 0] - level) + additive[:, 1:].sum(axis=1)    # the level taken out first, in f64
    got = np.asarray(model.predict(x.tolist())) - level
    assert np.abs(got - reference).max() <= 1e-6 * np.abs(reference).max()


@pytest.mark.parametrize("level", [0.0, 1e6, -1e9])
def test_quantile_sets_predicted_on_webgpu_keep_the_trees(level):
    x, y = table(level)
    offloaded = venlora.QuantileRegressorSet([0.2, 0.8], n_estimators=20, backend="webgpu")
    offloaded.fit(x, y)
    on_cpu = venlora.QuantileRegressorSet([0.2, 0.8], n_estimators=20, backend="cpu")
    on_cpu.fit(x, y)
    reference = np.asarray(on_cpu.predict_quantiles(x)) - level          # the f64 sums
    got = np.asarray(offloaded.predict_quantiles(x)) - level
    assert np.abs(got - reference).max() <= 1e-6 * np.abs(reference).max()
