"""What docs/prob.md says of the weighted scores, the weighted conformal
quantile and the diffusion scenarios at the ends of the double range."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "prob.md").read_text(encoding="utf-8"))
WEIGHTS = [1e155, 1e200, 1e300, 1e307, 1e308]


def weighted_calls(w):
    rng = np.random.default_rng(0)
    actual = rng.normal(size=30)
    prediction = actual + rng.normal(size=30)
    lower, upper = prediction - 1.0, prediction + 1.0
    weights = list(w * rng.uniform(0.2, 1.0, size=30))
    return {
        "brier": venlora.prob_brier_score_value([0, 1, 1, 0], [0.5, 0.25, 0.9, 0.0], sample_weight=weights[:4]),
        "pinball": venlora.prob_pinball_loss_value(actual, prediction, 0.3, sample_weight=weights),
        "coverage": venlora.prob_interval_coverage_value(actual, lower, upper, sample_weight=weights),
        "width": venlora.prob_mean_interval_width_value(lower, upper, sample_weight=weights),
        "conformal": venlora.prob_weighted_conformal_residual_quantile_value(actual, prediction, weights, 0.2,
                                                                             1, 1, 2, 2),
    }


@pytest.mark.parametrize("scale", WEIGHTS)
def test_weights_near_the_top_of_the_range_give_the_unit_weight_results(scale):
    unit, far = weighted_calls(1.0), weighted_calls(scale)
    for name in unit:
        # The weights scaled, the means are those of the unit weights up to rounding.
        assert far[name] == pytest.approx(unit[name], rel=1e-13), name


def test_the_page_gives_the_weight_figures():
    brier = venlora.prob_brier_score_value([0, 1], [0.5, 0.5], sample_weight=[1e308, 1e308])
    pinball = venlora.prob_pinball_loss_value([1e9, 0.0], [0.0, 0.0], 0.5, sample_weight=[1e300, 1e300])
    residuals = list(np.arange(1.0, 11.0))
    conformal = [venlora.prob_weighted_conformal_residual_quantile_value(residuals, [0.0] * 10, [w] * 10, 0.2,
                                                                         1, 1, 2, 2) for w in (1.0, 1e308)]
    assert (brier, pinball, conformal) == (0.25, 2.5e8, [8.0, 8.0])
    with pytest.raises(ValueError, match="^invalid input: the weighted interval width is beyond the double range$"):
        venlora.prob_mean_interval_width_value([-1e308, -1e308], [1e308, 1e308], sample_weight=[1e300, 1.0])
    with pytest.raises(ValueError, match="^invalid input: the weighted pinball loss is beyond the double range$"):
        venlora.prob_pinball_loss_value([1e308, 0.0], [-1e308, 0.0], 0.5, sample_weight=[1.0, 1.0])
    assert ("with two weights of 1e308 the Brier score of [0, 1] at [0.5, 0.5] is 0.25 as with weights 1 (it was "
            "0.0), a loss of 1e9 on one of two rows of weight 1e300 gives the pinball loss 2.5e8 at the level 0.5 "
            "(it was inf), and the weighted conformal quantile of residuals 1 … 10 at α 0.2 is 8.0 with weights "
            "1e308 as with weights 1 (it was 2.0)") in PAGE
    assert ("(\"the weighted interval width is beyond the double range\", \"the weighted pinball loss is beyond the "
            "double range\")") in PAGE


def path_report(scale):
    forecast = [[1.0 * scale, 3.0 * scale, 2.0 * scale, 6.0 * scale, 5.0 * scale]]
    edges = [(j, j + 1, 1.0) for j in range(4)]
    return json.loads(venlora.prob_diffusion_scenario_generate_value(forecast, edges, 20, 2, 0.5 * scale))


def test_diffusion_past_the_double_range_is_refused():
    cycle = [(0, 1, 1.0), (1, 2, 1.0), (2, 0, 1.0)]
    with pytest.raises(ValueError, match=r"^invalid input: diffusion scenarios pass the double range within 1800 "):
        venlora.prob_diffusion_scenario_generate_value([[1.0, 2.0, 3.0]], cycle, 3, 1800, 1.0)
    # Fewer steps stay inside it and report finite numbers.
    out = json.loads(venlora.prob_diffusion_scenario_generate_value([[1.0, 2.0, 3.0]], cycle, 3, 100, 1.0))
    assert np.isfinite(np.array(out["scenario_variance"])).all() and out["spatial_correlation"] is not None
    with pytest.raises(ValueError, match=r"^invalid input: diffusion scenarios or their mean and variance pass"):
        path_report(1e156)


@pytest.mark.parametrize("scale", [1e-9, 1e9, 1e150, 1.5e154])
def test_diffusion_statistics_are_scale_free_where_they_fit_in_the_range(scale):
    unit, far = path_report(1.0), path_report(scale)
    assert far["spatial_correlation"] == pytest.approx(unit["spatial_correlation"], rel=1e-12)
    assert np.allclose(np.array(far["scenario_variance"]) / scale / scale, unit["scenario_variance"], rtol=1e-12)
    comparison = far["point_forecast_comparison"]
    assert comparison["mean_variance"] / scale / scale == pytest.approx(
        unit["point_forecast_comparison"]["mean_variance"], rel=1e-12)


def test_the_page_gives_the_far_diffusion_figure():
    unit, far = path_report(1.0), path_report(1.5e154)
    assert round(far["spatial_correlation"], 4) == round(unit["spatial_correlation"], 4) == 0.0299
    assert ("the path of five locations with the forecast and `shock_scale` × 1.5e154 gives the same 0.0299 as at × 1 "
            "(it was null;") in PAGE
