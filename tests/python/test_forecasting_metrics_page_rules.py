"""What docs/forecasting.md and docs/booster.md say of the competition metrics,
the ordered weights and the rank buckets."""

import json
import math

import numpy as np
import pytest

import venlora

GOOD = ("a", [1.0, 2.0, 4.0], [5.0], [5.5], 1.0)


@pytest.mark.parametrize("series,period,message", [
    ([GOOD, ("flat", [3.0, 3.0, 3.0], [3.0], [3.2], 1.0)], 1, "RMSSE scale is zero"),
    ([GOOD, ("season", [1.0, 2.0, 1.0, 2.0], [1.0], [1.5], 1.0)], 2, "RMSSE scale is zero"),
    ([GOOD, ("short", [1.0, 2.0], [5.0], [5.5], 1.0)], 2, "RMSSE training history must be longer than seasonal_period"),
    ([GOOD], 0, "WRMSSE seasonal_period must be positive"),
    ([("a", [1.0, 2.0, 4.0], [], [], 1.0)], 1, "WRMSSE actual values must contain at least one horizon"),
    ([("a", [1.0, 2.0, 4.0], [5.0, 6.0], [5.5], 1.0)], 1, "WRMSSE actual and forecast lengths differ for series 'a'"),
    ([("a", [1.0, 2.0, math.nan], [5.0], [5.5], 1.0)], 1, "RMSSE training values must be finite"),
    ([("a", [1.0, 2.0, 4.0], [5.0], [5.5], -1.0)], 1, "WRMSSE weights must be finite and non-negative"),
    ([("a", [1.0, 2.0, 4.0], [5.0], [5.5], math.inf)], 1, "WRMSSE weights must be finite and non-negative"),
    ([("a", [1.0, 2.0, 4.0], [5.0], [5.5], 0.0)], 1, "WRMSSE weights must sum to a positive value"),
])
def test_one_unscorable_series_refuses_the_whole_panel(series, period, message):
    with pytest.raises(ValueError) as caught:
        venlora.wrmsse_value(series, seasonal_period=period)
    assert str(caught.value) == "invalid input: " + message


def test_ordered_weights_with_repeats_and_without_a_positive_weight():
    weights = venlora.ordered_nonnegative_weights_value
    assert weights(["a", "a", "b"], [("a", 2.0), ("b", 1.0)]) == {"a": 0.4, "b": 0.2}   # sums to 0.6
    assert weights(["a", "b"], [("a", 2.0), ("a", 3.0), ("b", 1.0)]) == {"a": 0.75, "b": 0.25}
    assert weights(["b", "a"], [("a", 0.0), ("b", -1.0)]) == {"a": 1.0, "b": 1.0}
    assert list(weights(["c", "a", "b"], [("a", 1.0), ("b", 1.0), ("c", 2.0)])) == ["a", "b", "c"]


def test_competition_mase_pools_one_scale_and_smape_is_a_fraction():
    training = [[float(v) for v in range(1, 10)], [10.0, 30.0, 10.0]]
    actuals, forecasts = [10.0, 20.0], [11.0, 26.0]
    doc = json.loads(venlora.competition_forecast_metrics_value(training, actuals, forecasts, 1))
    differences = np.concatenate([np.abs(np.diff(t)) for t in training])   # 8 steps of 1, two of 20
    mae = np.mean(np.abs(np.subtract(forecasts, actuals)))
    assert doc["mase"] == pytest.approx(mae / differences.mean(), rel=1e-12)
    assert doc["mase"] != pytest.approx(mae / np.mean([1.0, 20.0]))
    assert doc["smape"] == pytest.approx(np.mean([2 * 1 / 21, 2 * 6 / 46]), rel=1e-12)


def test_rank_buckets_floor_rank_times_buckets_over_count():
    assert venlora.rank_buckets_value([0.1, 0.3, 0.2], 5) == [0, 3, 1]
    values = np.random.default_rng(0).standard_normal(13)
    ranks = np.argsort(np.argsort(values, kind="stable"), kind="stable")
    assert venlora.rank_buckets_value(values.tolist(), 5) == (ranks * 5 // 13).tolist()
    rates = venlora.rank_hit_rates_value([(0, 0), (3, 3), (1, 1)], 5)   # the top value's bucket 3 is no extreme
    assert rates["directional_extreme_count"] == 1.0
