"""What docs/prob.md says of the weighted, nearest and rolling-origin conformal forms."""

import math
from fractions import Fraction
from pathlib import Path

import numpy as np
import pytest

import venlora


def test_weighted_form_covers_below_its_level_with_equal_weights():
    rng = np.random.default_rng(0)
    draws = np.abs(rng.standard_normal((20000, 11)))
    covered = np.mean([row[10] <= venlora.prob_weighted_conformal_residual_quantile_value(
        row[:10].tolist(), [0.0] * 10, [1.0] * 10, 0.1, 1, 1, 2, 2) for row in draws])
    assert abs(covered - 9 / 11) < 0.01                          # not 0.9, and not the split form's 10 / 11


def test_nearest_form_uses_squared_planar_distance_lower_index_ties_and_every_row_beyond_the_count():
    nearest = venlora.prob_nearest_conformal_residual_quantiles_value
    residuals, zeros = [1.0, 9.0, 3.0, 4.0], [0.0] * 4
    window = (1, 1, 2, 2)
    # Rows 0 and 1 sit at the same distance from the query: row 0 is taken.
    assert nearest(residuals, zeros, [1.0, -1.0, 5.0, 6.0], [0.0] * 4, [0.0], [0.0], 1, 0.5, *window) == [1.0]
    assert nearest(residuals, zeros, [-1.0, 1.0, 5.0, 6.0], [0.0] * 4, [0.0], [0.0], 1, 0.5, *window) == [1.0]
    # Coordinates as given: one degree of longitude counts as one degree of latitude, even at 80 degrees north,
    # where it is about a sixth of the distance on the ground.
    assert nearest(residuals, zeros, [1.0, 0.0, 9.0, 9.0], [80.0, 80.9, 0.0, 0.0], [0.0], [80.0], 1, 0.5,
                   *window) == [9.0]
    everything = nearest(residuals, zeros, [0.0, 1.0, 2.0, 3.0], [0.0] * 4, [0.0], [0.0], 4, 0.01, *window)
    assert nearest(residuals, zeros, [0.0, 1.0, 2.0, 3.0], [0.0] * 4, [0.0], [0.0], 100, 0.01, *window) == everything
    assert everything == [9.0]


@pytest.mark.parametrize("cutoff,message", [(0, "invalid input: each cutoff must be inside the calibration history"),
                                            (5, "invalid input: each cutoff must be inside the calibration history"),
                                            (1, "invalid input: calibration split must contain at least one row")])
def test_rolling_origin_cutoffs_that_are_refused(cutoff, message):
    with pytest.raises(ValueError) as caught:
        venlora.prob_rolling_origin_conformal_residual_quantiles_value([1.0, 2.0, 3.0, 4.0], [0.0] * 4, [cutoff], 0.1)
    assert str(caught.value) == message


def test_rolling_origin_cutoff_uses_the_rows_before_it():
    rolling = venlora.prob_rolling_origin_conformal_residual_quantiles_value
    residuals = [5.0, 1.0, 1.0, 1.0]
    # alpha 0.5: rank ceil(0.5 (c + 1)) of the first c residuals.
    assert rolling(residuals, [0.0] * 4, [2, 3, 4], 0.5) == [5.0, 1.0, 1.0]


def test_weighted_form_rank_depends_on_the_scale_of_equal_weights():
    weighted = venlora.prob_weighted_conformal_residual_quantile_value
    ten = [float(r) for r in range(1, 11)]
    assert weighted(ten, [0.0] * 10, [1.0] * 10, 0.5, 1, 1, 2, 2) == 5.0
    assert weighted(ten, [0.0] * 10, [1 / 3] * 10, 0.5, 1, 1, 2, 2) == 6.0
    alphas = [round(0.05 * k, 2) for k in range(1, 20)]
    wider = {}
    for weight in (1.0, 1 / 3):
        wider[weight] = 0
        for n in range(1, 58):
            residuals = [float(r) for r in range(1, n + 1)]
            for alpha in alphas:
                got = weighted(residuals, [0.0] * n, [weight] * n, alpha, 1, 1, 2, 2)
                exact = max(1, math.ceil((1 - Fraction(str(alpha))) * n))   # k / n >= 1 - alpha, in exact terms
                assert got in (exact, exact + 1), (weight, n, alpha)
                wider[weight] += got == exact + 1
    assert len(alphas) * 57 == 1083 and wider == {1.0: 9, 1 / 3: 72}
    page = " ".join((Path(__file__).resolve().parents[2] / "docs" / "prob.md").read_text().split())
    assert ("the residuals 1 to 10 at alpha 0.5 give 5.0 with weights 1 and 6.0 with weights 1/3, whose running sum "
            "after five, 1.6666666666666665, falls short of half their total, 1.6666666666666667") in page
    assert "give one rank more in 9 of the 1,083 cases with weights 1 and in 72 with weights 1/3" in page
