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



def test_features_far_from_zero_lose_digits_of_the_location():
    rng = np.random.default_rng(0)
    hidden = rng.normal(size=(2000, 2))
    residuals = 0.5 * hidden[:, 0] + rng.normal(size=2000)
    slope = {shift: json.loads(venlora.prob_conditional_flow_fit_value(hidden + shift, residuals, [0.1, 0.5, 0.9],
                                                                      100, "cpu"))["location_weights"][1]
             for shift in (0.0, 1e4, 1e6)}
    least_squares = np.linalg.lstsq(np.column_stack([np.ones(2000), hidden]), residuals, rcond=None)[0][1]
    assert round(slope[0.0], 4) == round(slope[1e4], 4) == round(least_squares, 4) == 0.5010
    assert round(slope[1e6], 4) == 0.5001
    assert ("with the features + 1e6 the slope on h₀ is 0.5001 (0.5010 still at + 1e4)") in PAGE
