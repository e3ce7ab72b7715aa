"""What docs/prob.md says of the interval width's message, the flow head's cap on the
draws of one prediction, and how diffusion steps grow the shocks."""

import json
import math
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "prob.md").read_text())


def test_the_interval_width_names_its_first_list_actual_when_it_refuses_it():
    for lower, upper, name in (([0.0, math.nan], [1.0, 1.0], "actual"), ([0.0, 0.0], [1.0, math.inf], "upper")):
        with pytest.raises(ValueError) as caught:
            venlora.prob_mean_interval_width_value(lower, upper)
        assert str(caught.value) == f"invalid input: {name} must contain only finite values"
    assert venlora.prob_mean_interval_width_value([0.0, 1.0], [1.0, 3.0]) == 1.5
    assert ('`prob_mean_interval_width_value([0.0, nan], [1.0, 1.0])` raises "invalid input: actual must contain '
            'only finite values"') in PAGE


def test_a_prediction_holds_at_most_two_to_the_25_draws():
    rng = np.random.default_rng(0)
    x, r = rng.standard_normal((30, 2)), rng.standard_normal(30)
    cap = 2 ** 25
    message = f"invalid input: hidden rows times sample_count must be at most {cap}"
    for count, rows in ((2 ** 24 + 1, 2), (cap + 1, 1)):
        head = venlora.prob_conditional_flow_fit_value(x.tolist(), r.tolist(), [0.1, 0.5, 0.9], count, "cpu")
        with pytest.raises(ValueError) as caught:
            venlora.prob_conditional_flow_predict_value(head, x[:rows].tolist())
        assert str(caught.value) == message
    assert "A prediction holds at most 2²⁵ = 33,554,432 draws (rows × `sample_count`)" in PAGE
    assert f'"{message}"' in PAGE


def test_every_diffusion_step_adds_so_the_shocks_grow():
    n = 10
    ring = [(i, (i + 1) % n, 1.0) for i in range(n)] + [((i + 1) % n, i, 1.0) for i in range(n)]
    spread = {}
    for steps in (1, 10, 24):
        out = json.loads(venlora.prob_diffusion_scenario_generate_value([[10.0] * n], ring, 500, steps, 1.0))
        spread[steps] = float(np.std(np.array(out["scenarios"]) - 10.0))
    assert [round(spread[1], 3), round(spread[10], 1), round(spread[24])] == [0.615, 12.7, 3234]
    assert 1.4 < (spread[24] / spread[10]) ** (1 / 14) < 1.6
    assert "500 scenarios spread by 0.615 after one step, 12.7 after 10 and 3,234 after 24" in PAGE


def test_the_flow_scale_is_floored_at_1e_9_in_the_residuals_unit():
    rng = np.random.default_rng(0)
    x = rng.standard_normal((40, 2))
    widths = {}
    for c in (3.0, 1e-9, 3e-12):
        head = json.loads(venlora.prob_conditional_flow_fit_value(x.tolist(), [c] * 40, [0.1, 0.5, 0.9], 10, "cpu"))
        assert head["residual_scale"] == max(c, 1e-9)
        q = json.loads(venlora.prob_conditional_flow_predict_value(json.dumps(head), x[:1].tolist()))
        low, _, high = q["marginal_quantiles"][0]
        widths[c] = (high - low) / c
    assert round(widths[3.0], 2) == round(widths[1e-9], 2) == 2.42 and round(widths[3e-12]) == 808
    one = json.loads(venlora.prob_conditional_flow_fit_value([[0.5]], [1e-12], [0.1, 0.5, 0.9], 10, "cpu"))
    assert one["residual_scale"] == 1e-9
    assert ("constant residuals c = 3e-12 get the scale 1e-9 and a band [q10, q90] 808·|c| wide where c = 1e-9 and "
            "above get |c| and 2.42·|c|, and a single row r = 1e-12 gets 1e-9 too") in PAGE
