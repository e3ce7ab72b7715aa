"""What docs/forecasting.md says of a custom seasonality's mode under the additive
component mode, and of the piecewise forecaster's logistic growth: its bounds, its
refusals, its fit on the logit and its intervals near the cap."""

import datetime
import json
from pathlib import Path

import numpy as np
import pytest

import venlora

START = datetime.date(2024, 1, 1)
PAGE = " ".join((Path(__file__).resolve().parents[2] / "docs" / "forecasting.md").read_text().split())


def stamp(day):
    return (START + datetime.timedelta(days=int(day))).isoformat()


def frame(values, series="s", covariates=None):
    return venlora.ForecastFrame([(series, stamp(d), float(v)) for d, v in enumerate(values)], "D",
                                 row_covariates=covariates)


def test_a_custom_seasonality_mode_is_read_only_under_the_multiplicative_component_mode():
    t = np.arange(147)
    y = (20 + 0.5 * t) * (1 + 0.3 * np.sin(2 * np.pi * t / 7))
    history = frame(y[:140])

    def forecast(mode, **settings):
        model = venlora.PiecewiseLinearSeasonalForecaster(
            weekly_fourier_order=0, auto_weekly_seasonality=False,
            custom_seasonalities=[("wk", 7.0, 3, mode, None, None)], **settings)
        model.fit(history)
        return model, np.array([row[4] for row in model.predict(7).predictions()])

    marked, marked_forecast = forecast("multiplicative")
    _, additive_forecast = forecast("additive")
    _, multiplicative_forecast = forecast("multiplicative", component_mode="multiplicative")
    assert np.array_equal(marked_forecast, additive_forecast)
    assert json.loads(marked.metadata_json())["custom_seasonalities"][0]["mode"] == "multiplicative"
    swings = [round(float(np.ptp(f)), 2) for f in (marked_forecast, y[140:], multiplicative_forecast)]
    assert swings == [32.49, 52.17, 51.57]
    assert ("forecasts the next 7 days exactly as `\"additive\"` does, with a swing (largest minus smallest) of "
            "32.49 where the truth swings 52.17, and with `component_mode=\"multiplicative\"` a swing of 51.57") in PAGE


def test_logistic_growth_fits_least_squares_on_the_logit_and_maps_back():
    t = np.arange(63)
    curve = 50 / (1 + np.exp(-(t - 30) / 10))
    model = venlora.PiecewiseLinearSeasonalForecaster(growth="logistic", cap=50.0, changepoints=0,
                                                      weekly_fourier_order=0, auto_weekly_seasonality=False)
    model.fit(frame(curve[:60]))
    coefficients = json.loads(model.to_json())["model"]["fitted"]["series"]["s"]["coefficients"]
    design = np.column_stack([np.ones(60), t[:60]])
    want = np.linalg.lstsq(design, np.log(curve[:60] / (50 - curve[:60])), rcond=None)[0]   # -3 and 0.1 a day
    np.testing.assert_allclose(coefficients[:2], want, atol=1e-4)
    np.testing.assert_allclose([row[4] for row in model.predict(3).predictions()], curve[60:], rtol=1e-6)
    # A cap and a floor from covariates, taken before the constants: the row's own bounds, and the
    # future values over the horizon.
    covariates = [{"top": 100.0, "bottom": 10.0} for _ in range(60)]
    shifted = 10 + 90 / (1 + np.exp(-(t - 30) / 10))
    by_covariate = venlora.PiecewiseLinearSeasonalForecaster(
        growth="logistic", cap=50.0, floor=0.0, cap_regressor="top", floor_regressor="bottom", changepoints=0,
        weekly_fourier_order=0, auto_weekly_seasonality=False,
        future_regressors={"top": [100.0] * 3, "bottom": [10.0] * 3})
    by_covariate.fit(frame(shifted[:60], covariates=covariates))
    np.testing.assert_allclose([row[4] for row in by_covariate.predict(3).predictions()], shifted[60:], rtol=1e-6)


@pytest.mark.parametrize("settings,last,text", [
    ({"cap": 50.0}, 50.0, "logistic piecewise seasonal targets must be strictly between floor and cap"),
    ({"cap": 50.0}, 0.0, "logistic piecewise seasonal targets must be strictly between floor and cap"),
    ({"cap": 50.0}, 55.0, "logistic piecewise seasonal targets must be strictly between floor and cap"),
    ({}, 20.0, "logistic piecewise seasonal growth requires cap or cap_regressor"),
    ({"cap": 50.0, "floor": 50.0}, 20.0, "logistic piecewise seasonal cap must be finite and greater than floor"),
])
def test_logistic_growth_refuses_a_target_on_a_bound_and_a_missing_or_low_cap(settings, last, text):
    values = list(50 / (1 + np.exp(-(np.arange(30) - 15) / 5))) + [last]
    with pytest.raises(ValueError) as caught:
        venlora.PiecewiseLinearSeasonalForecaster(growth="logistic", **settings).fit(frame(values))
    assert str(caught.value) == "invalid input: " + text
    assert f'("{text}")' in PAGE


def logistic_bands(kind, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(70)
    rows, future = [], []
    for k in range(200):
        if kind == "additive":
            y = 50 / (1 + np.exp(-(t - 30) / 10)) + rng.normal(0, 0.5, 70)
        elif kind == "logit":
            y = 50 / (1 + np.exp(-((t - 30) / 10 + rng.normal(0, 0.1, 70))))
        else:
            y = 2 + 0.5 * t + rng.normal(0, 0.5, 70)
        rows += [(f"s{k:03d}", stamp(d), float(y[d])) for d in range(60)]
        future.append(y[60:])
    growth = {"growth": "linear"} if kind == "linear" else {"growth": "logistic", "cap": 50.0}
    model = venlora.PiecewiseLinearSeasonalForecaster(changepoints=0, weekly_fourier_order=0,
                                                      auto_weekly_seasonality=False,
                                                      prediction_interval_levels=[0.8], **growth)
    model.fit(venlora.ForecastFrame(rows, "D"))
    records = json.loads(model.predict(10).to_json())["records"]
    lower = np.array([r["prediction_lower_p80"] for r in records]).reshape(200, 10)
    upper = np.array([r["prediction_upper_p80"] for r in records]).reshape(200, 10)
    future = np.array(future)
    return round(float(np.mean((lower <= future) & (future <= upper))), 3), np.mean(upper - lower, axis=0)


def test_logistic_intervals_assume_noise_on_the_logit_scale_and_narrow_toward_the_cap():
    additive, widths = logistic_bands("additive", 0)
    logit, _ = logistic_bands("logit", 1)
    linear, linear_widths = logistic_bands("linear", 2)
    assert (additive, logit, linear) == (0.275, 0.784, 0.779)
    assert (round(widths[0], 3), round(widths[-1], 3)) == (0.578, 0.252)
    assert np.all(np.diff(widths) < 0) and np.all(linear_widths > 1.25)   # the line's band does not narrow
    assert round(2 * 1.2815515655446004 * 0.5, 2) == 1.28                  # 80 % of noise of sd 0.5
    assert ("the 80 % band holds 0.275 of the next 10 days' values, its mean width falling from 0.578 at step 1 "
            "to 0.252 at step 10 (noise of 0.5 needs 1.28); with the noise on the logit scale instead (standard "
            "deviation 0.1) it holds 0.784, and linear growth on a line with noise of 0.5 holds 0.779") in PAGE
