"""What docs/prob.md says of the flow head's location on features far from zero,
of heads on no more rows than weights, and of the magnitudes the head and the
weighted scores take."""

import itertools
import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora
from machine_backends import available_backends

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "prob.md").read_text(encoding="utf-8"))
LEVELS = [0.1, 0.5, 0.9]
webgpu = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")


def near_copy_rows():
    rng = np.random.default_rng(0)
    a, z, noise = rng.normal(size=400), rng.normal(size=400), rng.normal(size=400)
    return a, z, 3.0 * a + 0.5 * z + 0.1 * noise


def locations(hidden, residuals):
    head = venlora.prob_conditional_flow_fit_value(hidden, residuals, LEVELS, 10, "cpu")
    return np.array(json.loads(venlora.prob_conditional_flow_predict_value(head, hidden))["marginal_quantiles"])[:, 1]


def least_squares_fit(basis, y):
    design = np.column_stack([np.ones(len(y)), *basis])
    return design @ np.linalg.lstsq(design, y, rcond=None)[0]


@pytest.mark.parametrize("copy", ["2a + 1e6", "a + 1e9", "hours"])
def test_the_location_is_least_squares_in_every_column_order(copy):
    a, z, y = near_copy_rows()
    # The same quantity twice, far from zero in one of its forms: the fit's
    # span is that of [1, a, z], whatever the order.
    columns = {"2a + 1e6": {"c": 2.0 * a + 1e6, "a": a, "z": z},
               "a + 1e9": {"c": a + 1e9, "a": a, "z": z},
               "hours": {"c": 24.0 * (a + 1.7e9), "a": a + 1.7e9, "z": z}}[copy]
    truth = least_squares_fit([a, z], y)
    for order in itertools.permutations(columns):
        hidden = np.column_stack([columns[k] for k in order])
        # A weight of about 1 on a column near 1e9 is written to 17 digits and
        # read back at 2^-52 of 1e9 (2e-7): that much is the stored layout's.
        rounding = 1e-6 if copy == "2a + 1e6" else 1e-5
        assert np.allclose(locations(hidden, y), truth, rtol=0.0, atol=rounding * np.abs(truth).max()), order


def test_a_planted_difference_between_near_copies_is_kept():
    rng = np.random.default_rng(1)
    a, u, z = rng.normal(size=(3, 400))
    copy = a + 1e-2 * u
    y = 2.0 * a + 50.0 * (copy - a) + 0.5 * z + 0.01 * rng.normal(size=400)
    truth = least_squares_fit([a, copy, z], y)
    for hidden in (np.column_stack([a + 1e6, copy + 1e6, z]), np.column_stack([z, copy + 1e6, a + 1e6])):
        assert np.allclose(locations(hidden, y), truth, rtol=0.0, atol=1e-4 * np.abs(truth).max())


def test_the_page_gives_the_far_slope_and_the_near_copy_figures():
    rng = np.random.default_rng(0)
    hidden = rng.normal(size=(2000, 2))
    residuals = 0.5 * hidden[:, 0] + rng.normal(size=2000)
    slopes = [json.loads(venlora.prob_conditional_flow_fit_value(hidden + shift, residuals, LEVELS, 100,
                                                                 "cpu"))["location_weights"][1]
              for shift in (0.0, 1e4, 1e6, 1e9)]
    assert {round(s, 4) for s in slopes} == {0.5010}
    a, z, y = near_copy_rows()
    truth = least_squares_fit([a, z], y)
    columns = {"c": 2.0 * a + 1e6, "a": a, "z": z}
    worst = max(np.abs(locations(np.column_stack([columns[k] for k in order]), y) - truth).max()
                for order in itertools.permutations(columns))
    assert worst < 1e-8
    assert ("with the features + 1e6 or + 1e9 the slope on h₀ is 0.5010 as at + 0, and on 400 rows with the "
            "features [2a + 10⁶, a, z] every column order gives locations within 1e-8 of least squares") in PAGE


def standard_normal_heads(rows, width, seed):
    rng = np.random.default_rng(seed)
    for _ in range(20):
        hidden, residuals = rng.normal(size=(rows, width)), rng.normal(size=rows)
        fresh = rng.normal(size=(200, width))
        yield venlora.prob_conditional_flow_fit_value(hidden, residuals, LEVELS, 10, "cpu"), residuals, fresh, rng


@pytest.mark.parametrize("rows,width", [(2, 1), (3, 2), (5, 4), (6, 5), (11, 10)])
def test_no_more_rows_than_weights_is_an_exact_fit(rows, width):
    widths = []
    for head, residuals, fresh, rng in standard_normal_heads(rows, width, 0):
        fitted = json.loads(head)
        # The deviations count as zero: the scale is the residuals' own root
        # mean square and the scale model is flat at 0.
        assert fitted["residual_scale"] == pytest.approx(np.sqrt(np.mean(residuals ** 2)), rel=1e-12)
        assert fitted["scale_weights"] == [0.0] * (width + 1)
        q = np.array(json.loads(venlora.prob_conditional_flow_predict_value(head, fresh))["marginal_quantiles"])
        assert np.isfinite(q).all()
        widths.append(np.mean(q[:, 2] - q[:, 0]) / fitted["residual_scale"])
    # The band is the unit logistic's 80 % band in units of that scale.
    assert np.allclose(widths, 2 * 0.5513 * np.log(9.0), rtol=1e-9)


def test_two_residuals_on_one_feature_get_their_root_mean_square():
    head = json.loads(venlora.prob_conditional_flow_fit_value([[0.3], [1.1]], [5.0, 7.0], LEVELS, 10, "cpu"))
    assert head["residual_scale"] == pytest.approx(np.sqrt(37.0), rel=1e-15)


def test_more_rows_than_weights_keep_their_deviation_scale():
    rng = np.random.default_rng(4)
    hidden = rng.normal(size=(7, 5))
    residuals = rng.normal(size=7)
    head = json.loads(venlora.prob_conditional_flow_fit_value(hidden, residuals, LEVELS, 10, "cpu"))
    design = np.column_stack([np.ones(7), hidden])
    deviations = residuals - design @ np.array(head["location_weights"])
    assert head["residual_scale"] == pytest.approx(np.sqrt(np.mean(deviations ** 2)), rel=1e-6)


def coverage(rows, width):
    inside = []
    for head, _, fresh, rng in standard_normal_heads(rows, width, 1):
        q = np.array(json.loads(venlora.prob_conditional_flow_predict_value(head, fresh))["marginal_quantiles"])
        outcome = rng.normal(size=len(fresh))
        inside.append(np.mean((outcome >= q[:, 0]) & (outcome <= q[:, 2])))
    return float(np.mean(inside))


def test_the_page_gives_the_few_row_coverage():
    shares = [round(coverage(r, w), 2) for r, w in ((2, 1), (5, 4), (20, 10))]
    assert all(0.25 <= s <= 0.5 for s in shares)
    assert (f"over 20 draws the band [q10, q90] holds {shares[0]:.2f} of fresh rows at 2 rows of 1 feature, "
            f"{shares[1]:.2f} at 5 of 4 and {shares[2]:.2f} at 20 rows of 10 features") in PAGE


def test_the_page_gives_the_coverage_just_above_the_exact_fit_line():
    figures = {(r, w): round(coverage(r, w), 2) for r, w in ((6, 4), (12, 10), (8, 4), (20, 10), (40, 4), (100, 10))}
    # Narrowest just above the line, then widening with the rows per weight.
    assert figures[6, 4] < figures[8, 4] < figures[40, 4] and figures[12, 10] < figures[20, 10] < figures[100, 10]
    assert (f"holds {figures[6, 4]:.2f} of fresh rows at 6 rows of 4 features and {figures[12, 10]:.2f} at 12 rows "
            f"of 10 (n = w + 2), {figures[8, 4]:.2f} at 8 of 4 and {figures[20, 10]:.2f} at 20 of 10 (n = 2w), and "
            f"only from about ten rows a weight ({figures[40, 4]:.2f} at 40 of 4, {figures[100, 10]:.2f} at 100 of "
            f"10)") in PAGE


def test_a_row_without_finite_quantiles_is_refused_by_its_index():
    head = json.dumps({"quantiles": LEVELS, "sample_count": 3, "location_weights": [0.0, 1.0],
                       "scale_weights": [0.0, 200.0], "residual_scale": 1.0, "metadata": {}})
    # exp(200 x 4) overflows on the third row only.
    with pytest.raises(ValueError, match=r"^invalid input: the flow head's quantiles of hidden row 2 are not finite"):
        venlora.prob_conditional_flow_predict_value(head, [[0.0], [1.0], [4.0]])
    tiny = json.dumps({**json.loads(head), "scale_weights": [-30.0, 0.0], "residual_scale": 1e-300})
    # The scale is finite, the actual value 1e300 of them away is not: its log density is -inf.
    with pytest.raises(ValueError, match=r"^invalid input: the flow head's log_likelihood of row 1 is not finite"):
        venlora.prob_conditional_flow_predict_value(tiny, [[0.0], [1.0]], [0.0, 1e300])
    out = json.loads(venlora.prob_conditional_flow_predict_value(head, [[0.0], [1.0]], [0.5, 0.5]))
    assert np.isfinite(np.array(out["marginal_quantiles"])).all() and np.isfinite(out["log_likelihood"]).all()
    assert "A prediction whose quantiles, draws or log-likelihood are not finite on a row is refused with a message " \
           "naming the row" in PAGE


def magnitude_cases():
    rng = np.random.default_rng(0)
    hidden = rng.normal(size=(200, 2))
    residuals = 0.5 * hidden[:, 0] + rng.normal(size=200)
    cell = residuals.copy()
    cell[7] = 1e300
    far = hidden.copy()
    far[3, 1] = 1e300
    return {"y x 1e154": (hidden, residuals * 1e154), "y x 1e200": (hidden, residuals * 1e200),
            "y x 1e300": (hidden, residuals * 1e300), "one residual 1e300": (hidden, cell),
            "hidden x 1e160": (hidden * 1e160, residuals), "one feature 1e300": (far, residuals)}


@pytest.mark.parametrize("case", list(magnitude_cases()))
def test_every_magnitude_is_refused_at_fit_or_predicts_finite_numbers(case):
    hidden, residuals = magnitude_cases()[case]
    try:
        head = venlora.prob_conditional_flow_fit_value(hidden, residuals, LEVELS, 5, "cpu")
    except ValueError as error:
        assert str(error) == ("invalid input: hidden and residuals are too large in magnitude for a flow head of "
                              "finite weights and scale")
        assert case.startswith(("hidden", "one feature"))
        return
    assert case.startswith(("y", "one residual"))
    # The text is the stored form: read back as JSON and written again it predicts the same.
    again = json.dumps(json.loads(head))
    for text in (head, again):
        out = json.loads(venlora.prob_conditional_flow_predict_value(text, hidden[:10], list(residuals[:10])))
        assert np.isfinite(np.array(out["marginal_quantiles"])).all() and np.isfinite(out["samples"]).all()
        assert np.isfinite(out["log_likelihood"]).all()
        assert all(v is not None and np.isfinite(v) for v in out["metrics"].values())
    fitted = json.loads(head)
    if case.startswith("y"):
        unit = json.loads(venlora.prob_conditional_flow_fit_value(hidden, magnitude_cases()["y x 1e154"][1] / 1e154,
                                                                  LEVELS, 5, "cpu"))
        scale = float(case.split("1e")[1])
        assert fitted["residual_scale"] == pytest.approx(unit["residual_scale"] * 10.0 ** scale, rel=1e-9)


def test_the_page_gives_the_magnitude_figures():
    hidden, residuals = magnitude_cases()["y x 1e300"]
    far = json.loads(venlora.prob_conditional_flow_fit_value(hidden, residuals, LEVELS, 5, "cpu"))["residual_scale"]
    unit = json.loads(venlora.prob_conditional_flow_fit_value(hidden, residuals / 1e300, LEVELS, 5,
                                                              "cpu"))["residual_scale"]
    assert (f"{far:.3g}", f"{unit:.3g}") == ("9.91e+299", "0.991")
    assert "(`residual_scale` 9.91e299 where × 1 gives 0.991)" in PAGE
    assert ("On the CPU, hidden features whose sums about their means overflow (× 1e160, or one feature of 1e300) "
            "are refused at fit with \"hidden and residuals are too large in magnitude for a flow head of finite "
            "weights and scale\"") in PAGE


def far_hidden_rows(rows):
    rng = np.random.default_rng(0)
    hidden = rng.normal(size=(rows, 2))
    return hidden, 0.5 * hidden[:, 0] + rng.normal(size=rows)


def fitted_or_refused(hidden, residuals, backend):
    try:
        return venlora.prob_conditional_flow_fit_value(hidden, residuals, LEVELS, 5, backend)
    except ValueError as error:
        assert str(error) == ("invalid input: hidden and residuals are too large in magnitude for a flow head of "
                              "finite weights and scale")
        return None


@webgpu
def test_the_page_gives_the_far_hidden_features_an_accelerator_fits():
    hidden, residuals = far_hidden_rows(4000)
    unit = venlora.prob_conditional_flow_fit_value(hidden, residuals, LEVELS, 5, "cpu")
    expected = np.array(json.loads(venlora.prob_conditional_flow_predict_value(unit, hidden))["marginal_quantiles"])
    gaps = []
    for scale in (1e160, 1e300):
        assert fitted_or_refused(hidden * scale, residuals, "cpu") is None
        head = fitted_or_refused(hidden * scale, residuals, "webgpu")
        assert json.loads(head)["metadata"]["backend_selected"] == "webgpu"
        quantiles = np.array(json.loads(venlora.prob_conditional_flow_predict_value(head, hidden * scale))[
            "marginal_quantiles"])
        gaps.append(np.abs(quantiles - expected).max() / json.loads(unit)["residual_scale"])
    assert (f"with `backend=\"webgpu\"` hidden × 1e160 and × 1e300 on 4,000 rows of two features give quantiles "
            f"within {re.sub(r'e-0*', 'e-', f'{max(gaps):.1e}')} `residual_scale` of the CPU's fit at unit hidden") in PAGE
    # 1,820 rows x 3^2 = 16,380 sums stay on the CPU, 1,821 x 9 = 16,389 go to the device.
    below, above = far_hidden_rows(1820), far_hidden_rows(1821)
    assert fitted_or_refused(below[0] * 1e300, below[1], "webgpu") is None
    assert fitted_or_refused(above[0] * 1e300, above[1], "webgpu") is not None
    for rows in (1821, 4000):
        one, rest = far_hidden_rows(rows)
        one[3, 1] = 1e300
        assert fitted_or_refused(one, rest, "webgpu") is None
    assert ("An accelerator, which forms the sums once rows × (features + 1)² reach 16,384 and takes each feature "
            "scaled by a power of two of its own") in PAGE
    assert ("Below that size the CPU forms the sums for it and the fit is refused alike, as is one feature of 1e300 "
            "among unit values on any number of rows") in PAGE
