"""Device paths of the probabilistic scores, the flow head, the diffusion
scenarios and the representation report at the levels users bring.

Each narrows its inputs to single precision; a level far from zero against the
data's spread comes off in double first, so the device answer stays within a
thousandth of the result's own spread of the CPU's, and inputs near zero reach
the device as they did (their answers are recorded from the build before)."""

import hashlib
import json

import numpy as np
import pytest

import venlora
from machine_backends import available_backends

pytestmark = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU adapter")


def _digest(text):
    return hashlib.sha256(text.encode()).hexdigest()[:16]


# --- the representation report's ridge, scoring and centroid distances ---
def _report_data(rows=3000, regions=4, heldout_rows=None):
    rng = np.random.default_rng(0)
    x = rng.standard_normal((rows, 3))
    if heldout_rows:
        names = ["r0" if i < heldout_rows else f"r{1 + i % (regions - 1)}" for i in range(rows)]
    else:
        names = [f"r{i % regions}" for i in range(rows)]
    y = 1.0 + x @ np.array([1.0, -0.5, 0.3]) + 0.1 * rng.standard_normal(rows)
    return x, y, names


def _report(x, y, names, backend):
    return json.loads(venlora.geo_causal_representation_report_value(x.tolist(), y.tolist(), names, "r0", backend))


def _report_figures(out):
    losses = out["losses"]
    return np.array([out["raw_rmse"], out["invariant_rmse"], losses["supervised_outcome_loss"],
                     losses["domain_adversarial_loss"]])


# 2,250 training rows x 4^2 take the ridge to the device; with 6,000 held-out rows of
# 16,000 the scoring goes too (6,000 x 3), and with 5,462 regions of two rows the
# centroid distances (5,462 x 3).
_REPORT_SHAPES = {"ridge": {}, "ridge and scoring": {"rows": 16000, "heldout_rows": 6000},
                  "centroids": {"rows": 10924, "regions": 5462}}


@pytest.mark.parametrize("shape", list(_REPORT_SHAPES))
@pytest.mark.parametrize("x_shift, y_shift", [(1e2, 0.0), (1e3, 0.0), (1e4, 0.0), (1e6, 0.0), (0.0, 1e6),
                                              (1e6, 1e6), (-1e9, 0.0)])
def test_report_on_the_device_gives_the_cpu_errors_at_a_level(shape, x_shift, y_shift):
    x, y, names = _report_data(**_REPORT_SHAPES[shape])
    cpu = _report_figures(_report(x + x_shift, y + y_shift, names, "cpu"))
    device = _report(x + x_shift, y + y_shift, names, "webgpu")
    assert device["metadata"]["backend_selected"] == "webgpu"
    got = _report_figures(device)
    # The errors within a thousandth of the residuals' spread (0.1); the domain
    # loss, zero but for rounding, within a thousandth of the features' spread.
    np.testing.assert_allclose(got[:2], cpu[:2], rtol=0, atol=1e-4)
    np.testing.assert_allclose(got[2], cpu[2], rtol=2e-3)
    assert abs(got[3] - cpu[3]) <= 1e-3


# Recorded from the build before the levels came off: the same calls near zero.
_REPORT_NEAR_ZERO = {
    "ridge": "3dd66effed436176",
    "ridge and scoring": "c39e5f4cbf4482fb",
    "centroids": "72977d5d26ca8d9e",
}


@pytest.mark.parametrize("shape", list(_REPORT_SHAPES))
def test_report_on_the_device_near_zero_keeps_its_bits(shape):
    x, y, names = _report_data(**_REPORT_SHAPES[shape])
    text = venlora.geo_causal_representation_report_value(x.tolist(), y.tolist(), names, "r0", "webgpu")
    assert _digest(text) == _REPORT_NEAR_ZERO[shape]


# --- the conditional flow head ---
def _flow_data(rows=4000, fresh=3000):
    rng = np.random.default_rng(1)
    beta = np.array([0.5, -0.2, 0.1])
    h = rng.standard_normal((rows, 3))
    r = h @ beta + (0.5 + 0.2 * np.abs(h[:, 0])) * rng.standard_normal(rows)
    hf = rng.standard_normal((fresh, 3))
    rf = hf @ beta + (0.5 + 0.2 * np.abs(hf[:, 0])) * rng.standard_normal(fresh)
    return h, r, hf, rf


def _flow(h, r, hf, rf, backend):
    artifact = venlora.prob_conditional_flow_fit_value(h.tolist(), r.tolist(), [0.1, 0.5, 0.9], 64, backend)
    return artifact, json.loads(venlora.prob_conditional_flow_predict_value(artifact, hf.tolist(), rf.tolist()))


# 4,000 rows x 4^2 take the cross products to the device; predicting 6,000 fresh
# rows with the device's head takes its location and scale (6,000 x 3) there too.
@pytest.mark.parametrize("fresh", [3000, 6000])
@pytest.mark.parametrize("x_shift, r_shift", [(1e3, 0.0), (1e4, 0.0), (1e6, 0.0), (0.0, 1e6), (1e6, 1e6),
                                              (0.0, -1e9)])
def test_flow_head_on_the_device_gives_the_cpu_quantiles_at_a_level(fresh, x_shift, r_shift):
    h, r, hf, rf = _flow_data(fresh=fresh)
    shifted = (h + x_shift, r + r_shift, hf + x_shift, rf + r_shift)
    cpu_artifact, cpu = _flow(*shifted, "cpu")
    device_artifact, device = _flow(*shifted, "webgpu")
    assert json.loads(device_artifact)["metadata"]["backend_selected"] == "webgpu"
    scale = json.loads(cpu_artifact)["residual_scale"]
    gap = np.abs(np.array(device["marginal_quantiles"]) - np.array(cpu["marginal_quantiles"])).max()
    assert gap <= 1e-3 * scale
    assert abs(device["metrics"]["interval_coverage"] - cpu["metrics"]["interval_coverage"]) <= 0.01


_FLOW_NEAR_ZERO = {3000: ["de9482cb38f94b46", "63f9708f9813c1b1"], 6000: ["de9482cb38f94b46", "d47abd83f32808fa"]}


@pytest.mark.parametrize("fresh", [3000, 6000])
def test_flow_head_on_the_device_near_zero_keeps_its_bits(fresh):
    artifact, prediction = _flow(*_flow_data(fresh=fresh), "webgpu")
    assert [_digest(artifact), _digest(json.dumps(prediction))] == _FLOW_NEAR_ZERO[fresh]


# --- the diffusion scenarios' mean ---
def _diffusion(shift, backend, scale=1.0):
    forecast = np.random.default_rng(2).standard_normal((4, 200)) * scale + shift
    edges = [(i, (i + 1) % 200, 1.0) for i in range(200)] + [((i + 7) % 200, i, 0.5) for i in range(200)]
    return venlora.prob_diffusion_scenario_generate_value(forecast.tolist(), edges, 100, 2, 0.3, backend)


@pytest.mark.parametrize("shift, scale", [(1e5, 1.0), (1e6, 1.0), (-1e9, 1.0), (1e6, 1e3)])
def test_scenario_mean_on_the_device_gives_the_cpu_statistics_at_a_level(shift, scale):
    cpu, device = json.loads(_diffusion(shift, "cpu", scale)), json.loads(_diffusion(shift, "webgpu", scale))
    assert device["metadata"]["scenario_mean_backend"] == "webgpu"
    # In units of the shock scale, 0.3, the mean's spread about the forecast.
    mean_gap = np.abs(np.array(device["scenario_mean"]) - np.array(cpu["scenario_mean"])).max()
    assert mean_gap <= 1e-3 * 0.3
    variance = np.array(cpu["scenario_variance"])
    assert np.abs(np.array(device["scenario_variance"]) - variance).max() <= 1e-3 * variance.max()
    delta = cpu["point_forecast_comparison"]["mean_absolute_delta"]
    assert abs(device["point_forecast_comparison"]["mean_absolute_delta"] - delta) <= 1e-3 * delta


def test_scenario_mean_on_the_device_near_zero_keeps_its_bits():
    assert _digest(_diffusion(0.0, "webgpu")) == "b4866ed21154b981"


# --- the pair scores ---
def _pair_data():
    rng = np.random.default_rng(3)
    actual, centre = rng.standard_normal(20000), 0.3 * rng.standard_normal(20000)
    quantiles = np.sort(centre[:8000, None] + rng.standard_normal((8000, 3)), axis=1)
    return actual, centre, centre - 1.6, centre + 1.6, quantiles


def _pair_scores(shift, backend):
    actual, centre, lower, upper, quantiles = (np.asarray(a) + shift for a in _pair_data())
    at = lambda a: a.tolist()
    levels = [0.1, 0.5, 0.9]
    return {
        "coverage": venlora.prob_interval_coverage_value(at(actual), at(lower), at(upper), backend),
        "weighted coverage": venlora.prob_interval_coverage_value(at(actual), at(lower), at(upper), backend,
                                                                  [1.0 + i % 3 for i in range(20000)]),
        "width": venlora.prob_mean_interval_width_value(at(lower), at(upper), backend),
        "pinball": venlora.prob_pinball_loss_value(at(actual), at(centre), 0.3, backend),
        "crps": venlora.prob_crps_approximation_value(at(actual[:8000]), levels, at(quantiles), backend),
        "wis": venlora.prob_weighted_interval_score_value(at(actual), at(centre), [(0.2, at(lower), at(upper))],
                                                          backend),
        "pit": json.loads(venlora.prob_pit_bins_value(at(actual[:8000]), levels, at(quantiles), 4, backend))["counts"],
    }


@pytest.mark.parametrize("shift", [1e3, 1e6, -1e9])
def test_pair_scores_on_the_device_give_the_cpu_scores_at_a_level(shift):
    cpu, device = _pair_scores(shift, "cpu"), _pair_scores(shift, "webgpu")
    for name in ("coverage", "weighted coverage"):
        assert abs(device[name] - cpu[name]) <= 1e-3, name
    # The losses and widths in the data's unit: within a thousandth of their spread (1).
    for name in ("width", "pinball", "crps", "wis"):
        assert abs(device[name] - cpu[name]) <= 1e-3, name
    assert np.abs(np.array(device["pit"]) - np.array(cpu["pit"])).max() <= 8


def test_pair_scores_on_the_device_near_zero_keep_their_bits():
    assert _pair_scores(0.0, "webgpu") == {
        "coverage": 0.8761, "weighted coverage": 0.8759468986724668, "width": 3.199999952721596,
        "pinball": 0.41508305341696816, "crps": 0.7080567233187459, "wis": 1.3180556433905926,
        "pit": [4072, 0, 1895, 2033]}


def test_values_beyond_single_precision_give_the_cpus_answer_where_a_level_would_not_save_them():
    # 1e39 + N(0, 1) holds no spread in double: what a level leaves would
    # overflow the products, so the report's sums go scaled by a power of two
    # and give the CPU's figures rather than a refusal of finite data.
    x, y, names = _report_data()
    cpu, device = _report(x + 1e39, y, names, "cpu"), _report(x + 1e39, y, names, "webgpu")
    assert np.allclose(_report_figures(device), _report_figures(cpu), rtol=1e-5, atol=0.0)
    assert np.allclose(device["transformed_features"], cpu["transformed_features"], rtol=1e-6, atol=0.0)
    # The flow head's features, constant at 1e39 in double, go scaled by a
    # power of two and meet the intercept: the CPU's head and quantiles.
    h, r, hf, rf = _flow_data()
    cpu_artifact, cpu = _flow(h + 1e39, r, hf + 1e39, rf, "cpu")
    device_artifact, device = _flow(h + 1e39, r, hf + 1e39, rf, "webgpu")
    assert json.loads(device_artifact)["location_weights"] == json.loads(cpu_artifact)["location_weights"]
    gap = np.abs(np.array(device["marginal_quantiles"]) - np.array(cpu["marginal_quantiles"])).max()
    assert gap <= 1e-3 * json.loads(cpu_artifact)["residual_scale"]
    # The scenario mean, a difference, holds: its forecasts come off whole, and
    # it is the CPU's within the double rounding of the level itself.
    cpu, device = json.loads(_diffusion(1e39, "cpu")), json.loads(_diffusion(1e39, "webgpu"))
    assert device["metadata"]["scenario_mean_backend"] == "webgpu"
    gap = np.abs(np.array(device["scenario_mean"]) - np.array(cpu["scenario_mean"])).max()
    assert gap <= 16 * 2.0 ** -52 * 1e39
