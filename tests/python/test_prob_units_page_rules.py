"""What docs/prob.md says of the units of the flow head's scale and of the
diffusion scenarios' spatial correlation: the flow head's residual_scale is
the root mean square of the deviations from the location, so its band follows
the noise at any level of the residuals, and the correlation's flat-row tests
are in the shocks' squared unit."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora
from machine_backends import available_backends

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "prob.md").read_text(encoding="utf-8"))


def tenfold_noise(n, rng):
    x = rng.uniform(0.0, 1.0, size=(n, 1))
    return x, 10.0 ** x[:, 0] * rng.standard_normal(n)


def ridge(x, y):
    design = np.column_stack([np.ones(len(x)), x])
    penalty = np.diag([0.0] + [1e-6] * x.shape[1])
    return np.linalg.solve(design.T @ design + penalty, design.T @ y)


def head_scaled_by_the_residuals_own_rms(x, r, location_weights):
    """The head as it was when the residuals' own root mean square set the scale: the
    log-scale is the ridge on log1p(|deviation| / that scale), its intercept shifted so that
    the deviations over their row's scale have a root mean square of 1."""
    design = np.column_stack([np.ones(len(x)), x])
    deviation = r - design @ location_weights
    scale = np.sqrt(np.mean(r ** 2))
    weights = ridge(x, np.log1p(np.abs(deviation) / scale))
    row_scale = np.maximum(np.exp(design @ weights), 1e-6) * scale
    weights[0] += np.log(np.sqrt(np.mean((deviation / row_scale) ** 2)))
    return {"quantiles": [0.1, 0.5, 0.9], "sample_count": 1, "location_weights": list(location_weights),
            "scale_weights": list(weights), "residual_scale": scale, "metadata": {}}


def loudest_tenth_covered(offset, old_rule=False):
    rng = np.random.default_rng(0)
    x, r = tenfold_noise(2000, rng)
    text = venlora.prob_conditional_flow_fit_value(x, r + offset, [0.1, 0.5, 0.9], 1, "cpu")
    head = json.loads(text)
    if old_rule:
        text = json.dumps(head_scaled_by_the_residuals_own_rms(x, r + offset, np.array(head["location_weights"])))
    fresh, outcome = tenfold_noise(4000, rng)
    q = np.array(json.loads(venlora.prob_conditional_flow_predict_value(text, fresh))["marginal_quantiles"]) - offset
    inside = (outcome >= q[:, 0]) & (outcome <= q[:, 2])
    return float(inside[fresh[:, 0] > 0.9].mean()), float(inside.mean()), head


def test_the_flow_band_holds_the_loudest_tenth_alike_at_any_offset():
    for offset in (0.0, 1e4, 1e9):
        loud, _, head = loudest_tenth_covered(offset)
        assert round(loud, 3) == 0.557
    assert round(loudest_tenth_covered(1e4, old_rule=True)[0], 3) == 0.500
    assert loudest_tenth_covered(1e9, old_rule=True)[1] == 1.0
    assert ("the 80% band [q10, q90] holds 0.557 of the loudest tenth of new rows with the residuals offset by 0, "
            "1e4 or 1e9 alike (with the residuals' own root mean square as the scale it held 0.500 at an offset of "
            "1e4, and at 1e9 its band held every row)") in PAGE


def test_a_head_of_the_earlier_rule_predicts_as_it_did():
    # Prediction reads residual_scale as stored: the earlier rule's head, rebuilt by hand, gives
    # quantiles of location + z * max(exp(log-scale), 1e-6) * residual_scale.
    rng = np.random.default_rng(1)
    x, r = tenfold_noise(300, rng)
    location = np.array(json.loads(venlora.prob_conditional_flow_fit_value(x, r, [0.5], 1, "cpu"))["location_weights"])
    head = head_scaled_by_the_residuals_own_rms(x, r, location)
    q = np.array(json.loads(venlora.prob_conditional_flow_predict_value(json.dumps(head), x[:20]))["marginal_quantiles"])
    design = np.column_stack([np.ones(20), x[:20]])
    scale = np.maximum(np.exp(design @ head["scale_weights"]), 1e-6) * head["residual_scale"]
    z = np.log(0.9 / 0.1) * 0.5513
    np.testing.assert_allclose(q[:, 2] - q[:, 1], z * scale, rtol=1e-12)
    assert "Prediction reads `residual_scale` as stored, so a head fitted by an earlier build predicts as it did." in PAGE


PATH = [1.0, 3.0, 2.0, 6.0, 5.0]
PATH_EDGES = [(j, j + 1, 1.0) for j in range(4)]


@pytest.mark.parametrize("unit", [1.0, 1e-6, 1e-9, 1e6])
def test_the_spatial_correlation_is_the_same_in_any_unit_of_the_forecast_and_shocks(unit):
    out = json.loads(venlora.prob_diffusion_scenario_generate_value([[v * unit for v in PATH]], PATH_EDGES, 20, 2,
                                                                    1.0 * unit))
    mean = np.array(out["scenario_mean"][0])
    c = mean - mean.mean()
    moran_over_n = sum(w * c[i] * c[t] for i, t, w in PATH_EDGES) / ((c ** 2).sum() * 4.0)
    assert out["spatial_correlation"] == pytest.approx(moran_over_n, rel=1e-9)
    assert round(out["spatial_correlation"], 4) == 0.0299
    assert ("the five-location path below gives 0.0299 at × 1e-6 and × 1e-9 as at unit 1 (a bare 1e-12 skipped its "
            "row at × 1e-9 and reported 0.0)") in PAGE
    # A bare 1e-12 on the row's centred squares would skip it at x 1e-9 alone.
    assert ((c ** 2).sum() <= 1e-12) == (unit == 1e-9)



def test_features_far_from_zero_keep_the_digits_of_the_location():
    rng = np.random.default_rng(0)
    hidden = rng.normal(size=(2000, 2))
    residuals = 0.5 * hidden[:, 0] + rng.normal(size=2000)
    slope = {shift: json.loads(venlora.prob_conditional_flow_fit_value(hidden + shift, residuals, [0.1, 0.5, 0.9],
                                                                      100, "cpu"))["location_weights"][1]
             for shift in (0.0, 1e4, 1e6, 1e9)}
    least_squares = np.linalg.lstsq(np.column_stack([np.ones(2000), hidden]), residuals, rcond=None)[0][1]
    # The raw sums lost the spread far from zero: 0.5001 at + 1e6, -0.0001 at + 1e9.
    for shift in (1e4, 1e6, 1e9):
        assert slope[shift] == pytest.approx(least_squares, rel=1e-7)
    assert round(slope[0.0], 4) == round(least_squares, 4) == 0.5010
    assert "with the features + 1e6 or + 1e9 the slope on h₀ is 0.5010 as at + 0" in PAGE


# A logistic of unit variance: q90 - q10 = 2 * 0.5513 * ln 9 scales.
UNIT_BAND = 2 * 0.5513 * np.log(9.0)
CONSTANTS = [0.1, 0.5, 1.0, 1.0 + 2.0 ** -52, 3.0, -3.0, 7.0, 1e3, 1e6]


def constant_head(hidden, c, backend="cpu"):
    residuals = np.full(len(hidden), c)
    text = venlora.prob_conditional_flow_fit_value(hidden, residuals, [0.1, 0.5, 0.9], 10, backend)
    q = np.array(json.loads(venlora.prob_conditional_flow_predict_value(text, hidden))["marginal_quantiles"])
    return json.loads(text)["residual_scale"], q[:, 2] - q[:, 0], q[:, 1]


@pytest.mark.parametrize("c", CONSTANTS)
def test_every_constant_residual_gets_the_scale_of_its_size(c):
    # The location meets constant residuals exactly in exact arithmetic: the scale is |c|,
    # the log-scale flat, and the band |c| times the unit band on every row.
    scale, band, middle = constant_head(np.random.default_rng(0).normal(size=(400, 2)), c)
    assert scale / abs(c) == pytest.approx(1.0, rel=1e-9)
    np.testing.assert_allclose(band / abs(c), UNIT_BAND, rtol=1e-9)
    np.testing.assert_allclose(middle, c, rtol=1e-9)
    assert round(float(band.mean()) / abs(c), 4) == 2.4227
    assert ("on 400 rows of two standard normal features, c = 0.1, 3, −3, 7, 1e3 and 1e6 get the scale |c| and a "
            "band [q10, q90] 2.4227·|c| wide on every row, as 0.5 and 1, which the sums keep exact, do.") in PAGE


@pytest.mark.parametrize("rows, width, shift, spread, seed", [
    (1, 3, 0.0, 1.0, 0), (7, 2, 0.0, 1.0, 1), (3000, 2, 0.0, 1.0, 2), (400, 8, 0.0, 1.0, 3),
    (400, 2, 5.0, 1.0, 0),    # features far from zero: the location's sums round c by more
    (400, 2, 0.0, 1e-3, 4), (400, 2, 0.0, 1e3, 5),
])
@pytest.mark.parametrize("c", [0.1, 1.0 / 3.0, -7.0, 1e-5, 123.456, 1e9])
def test_constant_residuals_keep_the_rule_on_other_rows_and_features(rows, width, shift, spread, seed, c):
    hidden = np.random.default_rng(seed).normal(size=(rows, width)) * spread + shift
    scale, band, _ = constant_head(hidden, c)
    assert scale / abs(c) == pytest.approx(1.0, rel=1e-9)
    np.testing.assert_allclose(band / abs(c), UNIT_BAND, rtol=1e-9)


@pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")
def test_constant_residuals_on_the_accelerated_path():
    # 2,000 rows of 5 features pass the work threshold: the location's sums are single precision.
    scale, band, _ = constant_head(np.random.default_rng(0).normal(size=(2000, 5)), 0.1, "webgpu")
    assert scale / 0.1 == pytest.approx(1.0, rel=1e-9)
    np.testing.assert_allclose(band / 0.1, UNIT_BAND, rtol=1e-9)


@pytest.mark.parametrize("level, noise", [(1e4, 1e-9), (1e9, 1e-3), (1.0, 1e-13), (0.0, 1e-7), (-2e5, 0.01)])
def test_residuals_that_vary_beyond_rounding_keep_the_scale_of_their_deviations(level, noise):
    # A spread of a few hundred units of rounding of the level or more is the deviations' own.
    rng = np.random.default_rng(6)
    hidden = rng.normal(size=(400, 2))
    residuals = level + noise * rng.normal(size=400)
    assert len(np.unique(residuals)) > 100
    head = json.loads(venlora.prob_conditional_flow_fit_value(hidden, residuals, [0.5], 1, "cpu"))
    location = np.column_stack([np.ones(400), hidden]) @ head["location_weights"]
    deviation_rms = np.sqrt(np.mean((residuals - location) ** 2))
    # The location far from zero rounds otherwise in NumPy than in the head by a share of the deviations.
    assert head["residual_scale"] == pytest.approx(deviation_rms, rel=1e-5)
