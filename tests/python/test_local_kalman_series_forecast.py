import json

import numpy as np
import pytest

from venlora import _native
from local_reference import arima_forecast

forecast = _native.utility_series_forecast


def single_frame(values):
    import datetime
    start = datetime.date(1970, 1, 1)
    rows = [("__single__", (start + datetime.timedelta(days=i)).isoformat(), float(v)) for i, v in enumerate(values)]
    return _native.ForecastFrame(rows, "D")


def class_means(model, values, horizon):
    model.fit(single_frame(values))
    return [p[4] for p in model.predict(horizon).predictions()]


rng = np.random.default_rng(21)
VALUES = list(40 + np.cumsum(rng.normal(0.4, 1.0, 48)) + 3 * np.sin(np.arange(48)))
N = _native
CASES = [
    (["naive"], None, lambda: N.NaiveForecaster()),
    (["seasonal_naive", "seasonal-naive"], None, lambda: N.SeasonalNaiveForecaster(1)),
    (["seasonal_naive"], {"season_length": 7}, lambda: N.SeasonalNaiveForecaster(7)),
    (["theta"], None, lambda: N.ThetaForecaster(theta=2.0, alpha=0.5)),
    (["theta"], {"theta": 3, "alpha": 0.25}, lambda: N.ThetaForecaster(theta=3.0, alpha=0.25)),
    (["optimized_theta", "optimized-theta"], None, lambda: N.OptimizedThetaForecaster([1.0, 2.0], [0.2, 0.5, 0.8])),
    (["optimized_theta"], {"alpha_grid": [0.3]}, lambda: N.OptimizedThetaForecaster([1.0, 2.0], [0.3])),
    (["ets"], None, lambda: N.ETSForecaster(0.5, 0.1)),
    (["ets"], {"alpha": 0.3, "gamma": 0.1, "season_length": 6}, lambda: N.ETSForecaster(0.3, 0.1, 0.1, 6)),
    (["auto_arima", "auto-arima"], None, lambda: N.AutoARIMAForecaster(3, 1, 2)),
    (["auto_arima"], {"max_p": 1, "max_q": 0}, lambda: N.AutoARIMAForecaster(1, 1, 0)),
    (["kalman", "local_linear_trend_kalman", "local-linear-trend-kalman"], None, lambda: N.KalmanForecaster()),
    (["kalman"], {"trend_process_variance": 0.1, "observation_variance": 3}, lambda: N.KalmanForecaster(0.05, 0.1, 3.0)),
    (["local_level_kalman", "local-level-kalman"], None, lambda: N.LocalLevelKalmanForecaster()),
    (["auto_kalman", "self_tuning_kalman", "self-tuning-kalman"], None, lambda: N.AutoKalmanForecaster()),
    (["auto_kalman"], {"level_process_variance_grid": [0.2, 2], "validation_window": 4},
     lambda: N.AutoKalmanForecaster([0.2, 2.0], validation_window=4)),
    (["auto_local_level_kalman", "auto-local-level-kalman"], None, lambda: N.AutoLocalLevelKalmanForecaster()),
    (["auto_local_level_kalman"], {"observation_variance_grid": [0.5]},
     lambda: N.AutoLocalLevelKalmanForecaster(observation_variance_grid=[0.5])),
]


@pytest.mark.parametrize("names, params, make", CASES)
def test_each_model_and_alias_matches_its_class(names, params, make):
    want = class_means(make(), VALUES, 5)
    for name in names:
        got = forecast(name, VALUES, 5, None if params is None else json.dumps(params))
        assert got == want, name


def test_arima_matches_an_independent_fit():
    for params, (p, d, q) in ((None, (1, 0, 0)), ({"p": 2, "d": 1}, (2, 1, 0))):
        got = forecast("arima", VALUES, 4, None if params is None else json.dumps(params))
        assert got == pytest.approx(list(arima_forecast(np.array(VALUES), p, d, q, 4)[0]), rel=1e-8)


def test_worked_examples():
    assert forecast("naive", [1, 2, 3], 3) == [3.0, 3.0, 3.0]
    assert forecast("seasonal_naive", [1, 2, 3, 4, 5], 5, '{"season_length": 3}') == [3.0, 4.0, 5.0, 3.0, 4.0]
    # Parameters that are not an object behave as an empty one.
    assert forecast("seasonal_naive", [1, 2, 3, 4], 2, "[3]") == forecast("naive", [1, 2, 3, 4], 2, "null")


def message(*args):
    with pytest.raises(ValueError) as e:
        forecast(*args)
    return str(e.value)


def test_errors_in_order():
    p = "invalid input: "
    # The frame comes before the model.
    assert message("holt", [], 2) == p + "forecast frame must contain at least one row"
    assert message("naive", [1.0, float("nan")], 2) == p + "forecast targets must be finite unless allow_missing_targets is enabled"
    assert message("naive", [1.0, float("inf")], 2) == p + "forecast targets must not be infinite"
    assert message("holt", [1.0, 2.0], 2) == p + "unknown utility series forecast model holt"
    for name in ("auto-kalman", "Naive", "window_average", "seasonal_window_average", "auto_ets", "croston"):
        assert message(name, [1.0, 2.0], 2) == p + f"unknown utility series forecast model {name}"
    assert message("naive", [1.0, 2.0], 0) == p + "forecast horizon must be positive"
    assert message("arima", [1.0], 0) != p + "forecast horizon must be positive"
    assert message("naive", [1.0], 1, "{") .startswith("params_json must be valid JSON: ")
    assert message("holt", [1.0], 1, '{"a": 1} x').startswith("params_json must be valid JSON: ")
    assert message("ets", [1.0, 2.0], 1, '{"alpha": "0.3"}') == p + "parameter alpha must be numeric"
    assert message("ets", [1.0, 2.0], 1, '{"alpha": 0.3, "season_length": 2.0}') == (
        p + "parameter season_length must be a nonnegative integer")
    assert message("arima", [1.0, 2.0], 1, '{"p": -1}') == p + "parameter p must be a nonnegative integer"
    assert message("optimized_theta", [1.0, 2.0], 1, '{"theta_grid": [1, "a"]}') == (
        p + "parameter theta_grid must contain only numbers")
    assert message("optimized_theta", [1.0, 2.0], 1, '{"alpha_grid": 0.5}') == p + "parameter alpha_grid must be a numeric array"
    assert message("auto_kalman", [1.0, 2.0], 1, '{"observation_variance_grid": []}') == (
        p + "auto_kalman observation_variance_grid must not be empty")
    assert message("auto_kalman", [1.0, 2.0], 1, '{"validation_window": -2}') == (
        p + "parameter validation_window must be a nonnegative integer")
    assert message("kalman", [1.0, 2.0], 1, '{"level_process_variance": 0}') == (
        p + "level_process_variance must be positive and finite")
    assert message("ets", [1.0, 2.0], 1, '{"alpha": 1.5}').startswith(p + "alpha must be")
    with pytest.raises(TypeError, match="^argument 'values': "):
        forecast("naive", "123", 1)
