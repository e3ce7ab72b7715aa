"""Device paths of the probabilistic scores, the nearest conformal quantiles,
the flow head and the diffusion scenarios at values beyond single precision's
range, at levels each pair or scenario cell holds on its own, and with
near-dependent features in the flow head's sums. Each device answer is the
CPU's to single precision; the CPU's at the same inputs is the reference."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora
from machine_backends import available_backends

pytestmark = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU adapter")

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "prob.md").read_text(encoding="utf-8"))


# --- the pair scores: 8,192 rows, each score's pairs past the device's 16,384 ---
def _pair_scores(backend, scale=1.0, levels=None, rows=8192, far=1.0):
    rng = np.random.default_rng(11)
    actual, centre = rng.standard_normal(rows), 0.3 * rng.standard_normal(rows)
    quantiles = np.sort(centre[:3000, None] + rng.standard_normal((3000, 3)), axis=1)
    # Each row at a level of its own (a panel's series), or none; the first
    # eight rows `far` times the rest.
    own = np.zeros(rows) if levels is None else levels * rng.uniform(1.0, 2.0, rows)
    size = np.where(np.arange(rows) < 8, far, 1.0) * scale
    at = lambda a: ((a + (own[:len(a), None] if a.ndim == 2 else own[:len(a)]))
                    * (size[:len(a), None] if a.ndim == 2 else size[:len(a)])).tolist()
    lower, upper = centre - 1.6, centre + 1.6
    q = [0.1, 0.5, 0.9]
    return {
        "coverage": venlora.prob_interval_coverage_value(at(actual), at(lower), at(upper), backend),
        "width": venlora.prob_mean_interval_width_value(at(lower), at(upper), backend) / scale,
        "pinball": venlora.prob_pinball_loss_value(at(actual), at(centre), 0.3, backend) / scale,
        "crps": venlora.prob_crps_approximation_value(at(actual[:3000]), q, at(quantiles), backend) / scale,
        "wis": venlora.prob_weighted_interval_score_value(at(actual), at(centre), [(0.2, at(lower), at(upper))],
                                                          backend) / scale,
        "pit": json.loads(venlora.prob_pit_bins_value(at(actual[:3000]), q, at(quantiles), 4, backend))["counts"],
    }


def _assert_pair_scores_match(device, cpu):
    # A coverage or PIT count moves by a whole pair: none may move.
    assert device["coverage"] == cpu["coverage"]
    assert device["pit"] == cpu["pit"]
    # The losses in the data's unit (spread about 1), to single precision.
    for name in ("width", "pinball", "crps", "wis"):
        assert device[name] == pytest.approx(cpu[name], rel=1e-5), name


# Beyond the range (the device saw infinities: coverage 0.2614, nan losses) and
# below its normal range (coverage 1.0, width 0.0 at x 1e-300); x 2**-1060 is a
# double below double's own normal range.
@pytest.mark.parametrize("scale", [1e39, 1e100, 1e300, 1e-39, 1e-300, 2.0 ** -1060])
def test_pair_scores_beyond_single_precision_give_the_cpu_scores(scale):
    _assert_pair_scores_match(_pair_scores("webgpu", scale), _pair_scores("cpu", scale))


# Eight rows far beyond the rest: one power of two for all would round the
# others' differences to zero; each pair takes its own.
@pytest.mark.parametrize("far", [1e39, 1e300, 1e-39])
def test_pair_scores_with_a_few_rows_far_beyond_the_rest_give_the_cpu_scores(far):
    _assert_pair_scores_match(_pair_scores("webgpu", far=far), _pair_scores("cpu", far=far))


# Rows at L x U(1, 2): the common level is the rows' mean, their spread the
# distance between rows, so it stays on; at L = 1e6 the device's coverage was
# 0.8836 for the CPU's 0.8702. The same levels at x 1e30 scale too.
@pytest.mark.parametrize("levels, scale", [(1e3, 1.0), (1e6, 1.0), (1e9, 1.0), (-1e7, 1.0), (1e6, 1e30)])
def test_pair_scores_of_rows_at_their_own_levels_give_the_cpu_scores(levels, scale):
    _assert_pair_scores_match(_pair_scores("webgpu", scale, levels), _pair_scores("cpu", scale, levels))


# --- the nearest conformal quantiles: 100 queries x 400 calibration rows ---
def _nearest(backend, scale, shift=0.0, far=None):
    rng = np.random.default_rng(0)
    cx, cy, qx, qy = (rng.uniform(0, 10, n) * scale + shift for n in (400, 400, 100, 100))
    if far is not None:
        cx[7] = far
    actual = rng.standard_normal(400)
    return np.array(venlora.prob_nearest_conformal_residual_quantiles_value(
        actual, np.zeros(400), cx, cy, qx, qy, 20, 0.1, 1, 1, 400, 400, backend))


# Squared distances that underflowed (x 1e-30 ... x 1e-45: every query one
# quantile) or overflowed (x 1e30 and beyond: refused as not finite).
@pytest.mark.parametrize("scale, shift", [(1e-30, 0.0), (1e-38, 0.0), (1e-45, 0.0), (1e-100, 0.0), (1e30, 0.0),
                                          (1e39, 0.0), (1e100, 0.0), (1e-30, 1e-25)])
def test_nearest_quantiles_beyond_single_precision_give_the_cpu_quantiles(scale, shift):
    cpu = _nearest("cpu", scale, shift)
    np.testing.assert_array_equal(_nearest("webgpu", scale, shift), cpu)
    # The CPU's own are those of unit 1: the neighbours are the same.
    np.testing.assert_array_equal(cpu, _nearest("cpu", 1.0))


# One calibration point far beyond the rest: no power of two holds its
# squared distances and the others', so the CPU's quantiles.
@pytest.mark.parametrize("far", [1e20, 1e39, 1e300])
def test_nearest_quantiles_with_one_point_far_beyond_the_rest_give_the_cpu_quantiles(far):
    np.testing.assert_array_equal(_nearest("webgpu", 1.0, far=far), _nearest("cpu", 1.0, far=far))


# --- the flow head: 1,200 rows x 4^2 cross products, 6,000 fresh rows x 3 ---
def _flow(backend, x_scale=1.0, r_scale=1.0, rows=1200, fresh=6000, far=None):
    rng = np.random.default_rng(4)
    beta = np.array([0.5, -0.2, 0.1])
    h, hf = rng.standard_normal((rows, 3)), rng.standard_normal((fresh, 3))
    if far is not None:
        h[5, 1] = far
    r = h @ beta + (0.5 + 0.2 * np.abs(h[:, 0])) * rng.standard_normal(rows)
    rf = hf @ beta + (0.5 + 0.2 * np.abs(hf[:, 0])) * rng.standard_normal(fresh)
    artifact = venlora.prob_conditional_flow_fit_value((h * x_scale).tolist(), (r * r_scale).tolist(),
                                                       [0.1, 0.5, 0.9], 64, backend)
    out = json.loads(venlora.prob_conditional_flow_predict_value(artifact, (hf * x_scale).tolist(),
                                                                 (rf * r_scale).tolist()))
    return json.loads(artifact), out


# The device refused these as "dense layer inputs must be finite and
# rectangular", or (residuals x 1e-300) flushed the residuals to zero.
@pytest.mark.parametrize("x_scale, r_scale", [(1e39, 1.0), (1.0, 1e39), (1e39, 1e39), (1e100, 1.0), (1e-39, 1.0),
                                              (1.0, 1e-300), (1e-100, 1e100)])
def test_flow_head_beyond_single_precision_gives_the_cpu_quantiles(x_scale, r_scale):
    _assert_flow_matches(*_flow("cpu", x_scale, r_scale), *_flow("webgpu", x_scale, r_scale), x_scale, r_scale)


# One training row's feature far beyond the rest: its scaled column would
# round the others to zero, so the sums are the CPU's.
@pytest.mark.parametrize("far", [1e25, 1e39, 1e100])
def test_flow_head_with_one_row_far_beyond_the_rest_gives_the_cpu_quantiles(far):
    _assert_flow_matches(*_flow("cpu", far=far), *_flow("webgpu", far=far), 1.0, 1.0)


def _assert_flow_matches(cpu_artifact, cpu, device_artifact, device, x_scale, r_scale):
    assert device_artifact["metadata"]["backend_selected"] == "webgpu"
    # Each weight to single precision, beside a millionth of a unit of its own
    # (the residuals' and the log scale's per feature unit) for those near 0.
    for weights, unit in (("location_weights", r_scale), ("scale_weights", 1.0)):
        cpu_weights, device_weights = np.array(cpu_artifact[weights]), np.array(device_artifact[weights])
        atol = 1e-6 * unit * np.array([1.0] + [1.0 / x_scale] * (len(cpu_weights) - 1))
        assert (np.abs(device_weights - cpu_weights) <= 1e-4 * np.abs(cpu_weights) + atol).all(), weights
    scale = cpu_artifact["residual_scale"]
    assert device_artifact["residual_scale"] == pytest.approx(scale, rel=1e-5)
    gap = np.abs(np.array(device["marginal_quantiles"]) - np.array(cpu["marginal_quantiles"])).max()
    assert gap <= 1e-4 * scale
    assert abs(device["metrics"]["interval_coverage"] - cpu["metrics"]["interval_coverage"]) <= 1e-3


# Features a, a + d u, z at correlation 1 - gap on 4,000 rows, slopes (1, 1,
# 0.5): the single-precision sums left the CPU's slopes by 0.18 %, 2.2 %, 44 %
# and 525 % at 1 - 1e-4 ... 1 - 1e-7.
def _near_dependent_head(backend, gap, seed=0, rows=4000):
    rng = np.random.default_rng(seed)
    a, u, z = rng.standard_normal((3, rows))
    x = np.c_[a, a + np.sqrt(2 * gap) * u, z]
    r = x[:, 0] + x[:, 1] + 0.5 * z + 0.1 * rng.standard_normal(rows)
    artifact = json.loads(venlora.prob_conditional_flow_fit_value(x.tolist(), r.tolist(), [0.1, 0.5, 0.9], 3,
                                                                  backend))
    return np.array(artifact["location_weights"]), np.array(artifact["scale_weights"])


@pytest.mark.parametrize("gap, seed", [(1e-4, 0), (1e-5, 0), (1e-6, 0), (1e-7, 0), (1e-6, 1)])
def test_flow_head_with_near_dependent_features_gives_the_cpu_weights(gap, seed):
    # Such sums are formed and solved in double as the CPU forms them.
    for cpu, device in zip(_near_dependent_head("cpu", gap, seed), _near_dependent_head("webgpu", gap, seed)):
        np.testing.assert_array_equal(device, cpu)


def test_flow_head_with_well_conditioned_features_stays_on_single_precision_sums():
    # Correlation 1 - 1e-2: the device's own sums, within a thousandth of the CPU's.
    cpu, device = _near_dependent_head("cpu", 1e-2), _near_dependent_head("webgpu", 1e-2)
    assert not np.array_equal(device[0], cpu[0])
    assert np.abs(device[0] - cpu[0]).max() <= 1e-3 * np.abs(cpu[0]).max()


# --- the diffusion scenarios: 4 horizons x 200 locations of 100 scenarios ---
def _diffusion(backend, scale=1.0, levels=None):
    forecast = np.random.default_rng(23).standard_normal((4, 200))
    if levels is not None:
        forecast = forecast + levels * np.random.default_rng(5).uniform(1.0, 2.0, 200)
    edges = [(j, (j + 1) % 200, 1.0) for j in range(200)] + [((j + 7) % 200, j, 0.5) for j in range(200)]
    out = json.loads(venlora.prob_diffusion_scenario_generate_value((forecast * scale).tolist(), edges, 100, 2,
                                                                    0.3 * scale, backend))
    assert out["metadata"]["scenario_mean_backend"] == backend
    return {"mean": np.array(out["scenario_mean"]) / scale, "variance": np.array(out["scenario_variance"]),
            "delta": out["point_forecast_comparison"]["mean_absolute_delta"] / scale}


def _assert_diffusion_matches(device, cpu, scale):
    # The mean within a thousandth of the shocks' 0.3, the rest of their own size.
    assert np.abs(device["mean"] - cpu["mean"]).max() <= 1e-4 * 0.3
    # The variances compared in their own unit: scale**2 may leave the double range.
    variance = cpu["variance"]
    assert np.abs(device["variance"] - variance).max() <= 1e-4 * variance.max()
    assert device["delta"] == pytest.approx(cpu["delta"], rel=1e-4)


# The shocks beyond the range were refused ("invalid contiguous CSR diffusion
# tensor inputs"), their squares at x 1e20 too; x 1e-25 lost 6 % of the
# variance and x 1e-100 the mean (3.9 off).
@pytest.mark.parametrize("scale", [1e39, 1e100, 1e20, 1e-20, 1e-25, 1e-39, 1e-100])
def test_diffusion_beyond_single_precision_gives_the_cpu_statistics(scale):
    _assert_diffusion_matches(_diffusion("webgpu", scale), _diffusion("cpu", scale), scale)


# Locations at L x U(1, 2): the scenarios' common mean is far from each
# location's level, so no common level came off: the means were 0.16 off at
# L = 1e5 and 2.7 at 1e6.
@pytest.mark.parametrize("levels", [1e3, 1e5, 1e6, -1e8])
def test_diffusion_of_locations_at_their_own_levels_gives_the_cpu_statistics(levels):
    _assert_diffusion_matches(_diffusion("webgpu", 1.0, levels), _diffusion("cpu", 1.0, levels), 1.0)


# 8 horizons x 3,000 locations on a ring take the spatial correlation to the
# device: beyond x 1e20 its products were refused, at x 1e-150 it was 0.0.
def _correlation(backend, scale, nodes=3000):
    j = np.arange(nodes)
    forecast = np.sin(2 * np.pi * 3 * j / nodes)[None, :] + 0.1 * np.random.default_rng(3).standard_normal((8, nodes))
    edges = [(k, (k + 1) % nodes, 1.0) for k in range(nodes)]
    out = json.loads(venlora.prob_diffusion_scenario_generate_value((forecast * scale).tolist(), edges, 2, 1,
                                                                    0.3 * scale, backend))
    return out["spatial_correlation"], out["metadata"]["spatial_correlation_backend"]


@pytest.mark.parametrize("scale", [1e25, 1e39, 1e150, 1e-39, 1e-150])
def test_spatial_correlation_beyond_single_precision_gives_the_cpu_figure(scale):
    cpu, _ = _correlation("cpu", scale)
    device, where = _correlation("webgpu", scale)
    assert where == "webgpu"
    assert device == pytest.approx(cpu, rel=1e-5)
    assert cpu == pytest.approx(_correlation("cpu", 1.0)[0], rel=1e-9)


# --- the page ---
def test_the_page_gives_the_range_and_own_level_figures():
    cpu, device = _pair_scores("cpu", 1.0, 1e6), _pair_scores("webgpu", 1.0, 1e6)
    # The values narrowed as they are, each difference rounded as the kernel
    # rounds it, in NumPy.
    rows = 8192
    rng = np.random.default_rng(11)
    actual, centre = rng.standard_normal(rows), 0.3 * rng.standard_normal(rows)
    rng.standard_normal((3000, 3))
    own = 1e6 * rng.uniform(1.0, 2.0, rows)
    a, lower, upper = ((v + own).astype(np.float32) for v in (actual, centre - 1.6, centre + 1.6))
    narrowed = np.mean(((a - lower) >= 0) & ((upper - a) >= 0))
    assert (round(cpu["coverage"], 4), round(device["coverage"], 4), round(narrowed, 4)) == (0.8743, 0.8743, 0.8890)
    assert ("on 8,192 rows each at its own level of 1e6 × U(1, 2) the coverage is the CPU's 0.8743 (0.8890 with "
            "the values narrowed as they are)") in PAGE
    assert "values beyond single precision's range (× 1e39 … × 1e300, × 1e-39 … × 1e-300)" in PAGE
    assert "the nearest rows are the CPU's at coordinates × 1e-45 … × 1e100" in PAGE
    assert "near-dependent features (on 4,000 rows, correlation 1 − 1e-4 and closer)" in PAGE
    assert "at 1e6 × U(1, 2) `scenario_mean` is the CPU's within a ten-thousandth of `shock_scale`" in PAGE
    assert "with the forecast and `shock_scale` × 1e-100 … × 1e100 the mean, the variance and the spatial" in PAGE
