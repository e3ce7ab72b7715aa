"""What docs/prob.md says of the weighted, nearest and rolling-origin conformal forms."""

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
