"""PiecewiseLinearSeasonalForecaster construction: conversion, builder and
configuration refusals in their order, choice normalisation, metadata."""
import json

import numpy as np
import pytest

from venlora import PiecewiseLinearSeasonalForecaster as P

IV = "invalid input: "

# (keyword arguments, exception type, exact message or None to skip the text,
#  prefix the message must start with when the text is not fixed)
REFUSALS = [
    # conversion: TypeError with the argument name, OverflowError unchanged
    (dict(changepoints=-1), OverflowError, None, ""),
    (dict(changepoints=2.0), TypeError, None, "argument 'changepoints': "),
    (dict(changepoint_timestamps="2024-01-01"), TypeError, None, "argument 'changepoint_timestamps': "),
    (dict(auto_weekly_seasonality=1), TypeError, None, "argument 'auto_weekly_seasonality': "),
    (dict(floor=None), TypeError, None, "argument 'floor': "),
    (dict(growth=3), TypeError, None, "argument 'growth': "),
    (dict(uncertainty_seed=2**64), OverflowError, None, ""),
    (dict(uncertainty_seed=-1), OverflowError, None, ""),
    (dict(events=[("a", "2024-01-01", 2**31, 0)]), OverflowError, None, ""),
    (dict(events=[("a", "2024-01-01", 0, -2**31 - 1)]), OverflowError, None, ""),
    (dict(events=[["a", "2024-01-01", 0, 0]]), TypeError, None, "argument 'events': "),
    (dict(events=[("a", "2024-01-01", 0)]), TypeError, None, "argument 'events': "),
    (dict(extra_regressors=["x"], extra_regressor_monotonic_constraints={"x": 300}), OverflowError, None, ""),
    (dict(extra_regressors=["x"], extra_regressor_monotonic_constraints={"x": -129}), OverflowError, None, ""),
    (dict(trend_adjustments={-1: 1.0}), OverflowError, None, ""),
    (dict(trend_adjustments=[(1, 1.0)]), TypeError, None, "argument 'trend_adjustments': "),
    (dict(custom_seasonalities=[("m", 30.0, 2, None, None)]), TypeError, None, "argument 'custom_seasonalities': "),
    # stage 3: builder rules, no prefix, in order
    (dict(prediction_interval_levels=[0.8, 1.0]), ValueError, "prediction interval levels must be finite values between 0 and 1", None),
    (dict(quantile_levels=[0.0]), ValueError, "prediction interval levels must be finite values between 0 and 1", None),
    (dict(prediction_interval_levels=[float("nan")], growth="bad"), ValueError, "prediction interval levels must be finite values between 0 and 1", None),
    (dict(growth="Exponential"), ValueError, "growth must be 'linear', 'flat', or 'logistic', got \"exponential\"", None),
    (dict(component_mode="mult"), ValueError, "component_mode must be 'additive' or 'multiplicative', got \"mult\"", None),
    (dict(fit_loss=" Huber loss "), ValueError, "fit_loss must be 'squared' or 'huber', got \"huber loss\"", None),
    (dict(fit_loss="l1"), ValueError, "fit_loss must be 'squared' or 'huber', got \"l1\"", None),
    (dict(changepoint_timestamps=["2024-01-01", "2024-13-01"]), ValueError, IV + 'forecast timestamp "2024-13-01" is not parseable', None),
    (dict(changepoint_timestamps=["  "]), ValueError, IV + "forecast timestamp must not be empty", None),
    (dict(custom_seasonalities=[("m", 30.0, 2, "geometric", None, None)]), ValueError, "component_mode must be 'additive' or 'multiplicative', got \"geometric\"", None),
    (dict(events=[("sale", "not a date", None, None)]), ValueError, IV + 'forecast timestamp "not a date" is not parseable', None),
    (dict(event_mode="both"), ValueError, "component_mode must be 'additive' or 'multiplicative', got \"both\"", None),
    (dict(extra_regressors=["a", "b"], regressor_modes={"b": "x2", "a": "x1"}), ValueError, "component_mode must be 'additive' or 'multiplicative', got \"x1\"", None),
    (dict(regressor_standardization="maybe"), ValueError, "regressor_standardization must be 'auto' or 'none', got \"maybe\"", None),
    (dict(trend_uncertainty_policy="t"), ValueError, "trend_uncertainty_policy must be 'laplace' or 'normal', got \"t\"", None),
    # the escaping rule of quoted texts: control characters escaped, non-ASCII kept
    (dict(growth="a\tb\u00e9\x01\""), ValueError, "growth must be 'linear', 'flat', or 'logistic', got \"a\\tb\u00e9\\u0001\\\"\"", None),
    # stage 4: the configuration check, in order
    (dict(changepoint_range=0.0, growth="flat "), ValueError, IV + "changepoint_range must be finite and in (0, 1]", None),
    (dict(changepoint_range=1.0000001), ValueError, IV + "changepoint_range must be finite and in (0, 1]", None),
    (dict(changepoint_range=float("nan"), huber_delta=0.0), ValueError, IV + "changepoint_range must be finite and in (0, 1]", None),
    (dict(changepoint_l2_regularization=-1e-300, huber_delta=0.0), ValueError, IV + "changepoint_l2_regularization must be a finite nonnegative value", None),
    (dict(changepoint_l1_regularization=float("inf")), ValueError, IV + "changepoint_l1_regularization must be a finite nonnegative value", None),
    (dict(huber_delta=0.0), ValueError, IV + "huber_delta must be a finite positive value", None),
    (dict(seasonality_l2_regularization=-1.0), ValueError, IV + "seasonality_l2_regularization must be a finite nonnegative value", None),
    (dict(yearly_l2_regularization=-1e-300), ValueError, IV + "yearly_l2_regularization must be a finite nonnegative value", None),
    (dict(weekly_l2_regularization=float("nan")), ValueError, IV + "weekly_l2_regularization must be a finite nonnegative value", None),
    (dict(daily_l2_regularization=-2.0), ValueError, IV + "daily_l2_regularization must be a finite nonnegative value", None),
    (dict(event_l2_regularization=-1.0), ValueError, IV + "event_l2_regularization must be a finite nonnegative value", None),
    (dict(regressor_l2_regularization=-1.0), ValueError, IV + "regressor_l2_regularization must be a finite nonnegative value", None),
    (dict(trend_uncertainty_scale=-1.0), ValueError, IV + "trend_uncertainty_scale must be a finite nonnegative value", None),
    (dict(coefficient_uncertainty_scale=float("inf")), ValueError, IV + "coefficient_uncertainty_scale must be a finite nonnegative value", None),
    (dict(changepoint_timestamps=["2024-01-02", "2024-01-01", "2024-01-02 00:00"]), ValueError, IV + "changepoint_timestamps must be unique", None),
    (dict(custom_seasonalities=[("", 30.0, 2, None, None, None)]), ValueError, IV + "custom seasonality names must not be empty", None),
    (dict(custom_seasonalities=[("m", 30.0, 2, None, None, None), ("m", float("nan"), 2, None, None, None)]), ValueError, IV + "custom seasonality names must be unique", None),
    (dict(custom_seasonalities=[("m", 0.0, 2, None, None, None)]), ValueError, IV + 'custom seasonality "m" period_days must be a positive finite value', None),
    (dict(custom_seasonalities=[("m", 30.0, 0, None, None, None)]), ValueError, IV + 'custom seasonality "m" fourier_order must be positive', None),
    (dict(custom_seasonalities=[("m", 30.0, 1, None, "", None)]), ValueError, IV + 'custom seasonality "m" condition_name must not be empty', None),
    (dict(custom_seasonalities=[("m", 30.0, 1, None, None, -0.5)]), ValueError, IV + 'custom seasonality "m" l2_regularization must be a finite nonnegative value', None),
    (dict(events=[("", "2024-01-01", 0, 0)]), ValueError, IV + "piecewise seasonal event names must not be empty", None),
    (dict(events=[("sale", "2024-01-01", 2, -1)]), ValueError, IV + 'piecewise seasonal event "sale" lower_window must be <= upper_window', None),
    (dict(extra_regressors=["b", ""]), ValueError, IV + "extra regressor names must not be empty", None),
    (dict(extra_regressors=["b", "a", "b"]), ValueError, IV + "extra regressor names must be unique", None),
    (dict(regressor_modes={"": "additive"}), ValueError, IV + "regressor mode names must not be empty", None),
    (dict(regressor_modes={"price": "additive"}), ValueError, IV + 'regressor mode "price" does not match an extra regressor', None),
    (dict(extra_regressor_monotonic_constraints={"": 1}), ValueError, IV + "extra regressor monotonic constraint names must not be empty", None),
    (dict(extra_regressor_monotonic_constraints={"q": 2}), ValueError, IV + 'extra regressor monotonic constraint "q" does not match an extra regressor', None),
    (dict(extra_regressors=["x"], extra_regressor_monotonic_constraints={"x": 2}), ValueError, IV + "extra regressor monotonic constraints must be -1, 0, or 1", None),
    (dict(future_regressors={"": [1.0]}), ValueError, IV + "future regressor names must not be empty", None),
    (dict(future_regressors={"z": [1.0], "a": [float("nan")]}), ValueError, IV + 'future regressor "a" values must be finite', None),
    (dict(future_regressors_by_series={"": {}}), ValueError, IV + "future regressor series ids must not be empty", None),
    (dict(future_regressors_by_series={"s": {"": [1.0]}}), ValueError, IV + "per-series future regressor names must not be empty", None),
    (dict(future_regressors_by_series={"s": {"x": [float("inf")]}}), ValueError, IV + 'per-series future regressor "x" for series "s" values must be finite', None),
    (dict(trend_adjustments={0: 1.1}), ValueError, IV + "trend_adjustments horizon keys must be positive", None),
    (dict(trend_adjustments={2: 0.0}), ValueError, IV + "trend_adjustments multipliers must be positive finite values", None),
    (dict(trend_adjustments_by_series={"": {1: 1.0}}), ValueError, IV + "trend adjustment series ids must not be empty", None),
    (dict(trend_adjustments_by_series={"a": {1: -1.0}}), ValueError, IV + 'trend_adjustments_by_series["a"] multipliers must be positive finite values', None),
    (dict(trend_adjustments_by_series={"a": {0: 1.0}}), ValueError, IV + 'trend_adjustments_by_series["a"] horizon keys must be positive', None),
    (dict(residual_shock_scale=-1.0), ValueError, IV + "residual_shock_scale must be a finite nonnegative value", None),
    (dict(residual_shock_decay=1.5), ValueError, IV + "residual_shock_decay must be finite and in [0, 1]", None),
    (dict(event_l2_regularization_by_name={"": 1.0}), ValueError, IV + "event l2 regularization names must not be empty", None),
    (dict(event_l2_regularization_by_name={"x": 1.0}), ValueError, IV + 'event l2 regularization "x" does not match a configured event', None),
    (dict(events=[("x", "2024-01-01", 0, 0)], event_l2_regularization_by_name={"x": -1.0}), ValueError, IV + 'event l2 regularization "x" must be a finite nonnegative value', None),
    (dict(regressor_l2_regularization_by_name={"": 1.0}), ValueError, IV + "regressor l2 regularization names must not be empty", None),
    (dict(regressor_l2_regularization_by_name={"r": 1.0}), ValueError, IV + 'regressor l2 regularization "r" does not match an extra regressor', None),
    (dict(extra_regressors=["r"], regressor_l2_regularization_by_name={"r": float("nan")}), ValueError, IV + 'regressor l2 regularization "r" must be a finite nonnegative value', None),
    (dict(prediction_interval_levels=[0.9, 0.9 + 1e-13]), ValueError, IV + "prediction interval levels must be unique", None),
    (dict(quantile_levels=[0.5, 0.5]), ValueError, IV + "quantile levels must be unique", None),
    (dict(cap_regressor=""), ValueError, IV + "cap_regressor must not be empty", None),
    (dict(floor_regressor=""), ValueError, IV + "floor_regressor must not be empty", None),
    (dict(growth="logistic"), ValueError, IV + "logistic piecewise seasonal growth requires cap or cap_regressor", None),
    (dict(growth="logistic", cap=0.0), ValueError, IV + "logistic piecewise seasonal cap must be finite and greater than floor", None),
    (dict(growth="logistic", cap=1.0, floor=1.0, cap_regressor="c"), ValueError, IV + "logistic piecewise seasonal cap must be finite and greater than floor", None),
]

# Custom seasonality names that would overwrite fixed component keys.
RESERVED = ["trend_linear", "changepoint_delta", "yearly", "weekly", "daily", "events", "event_window_offsets",
            "regressors", "seasonal_total", "event_total", "regressor_total", "non_trend_total"]


@pytest.mark.parametrize("kwargs,exc,message,prefix", REFUSALS)
def test_constructor_refusals_in_order(kwargs, exc, message, prefix):
    with pytest.raises(exc) as info:
        P(**kwargs)
    assert type(info.value) is exc
    text = str(info.value)
    if message is not None:
        assert text == message
    else:
        assert text.startswith(prefix)
        if exc is OverflowError:
            assert "argument" not in text


@pytest.mark.parametrize("name", RESERVED)
def test_custom_seasonality_may_not_take_a_component_key(name):
    # checked right after the uniqueness of names, before the period
    with pytest.raises(ValueError) as info:
        P(custom_seasonalities=[(name, float("nan"), 2, None, None, None)])
    assert str(info.value) == IV + f'custom seasonality "{name}" must not reuse a reserved component name'
    # an earlier item's uniqueness fault is reported first
    with pytest.raises(ValueError, match="names must be unique"):
        P(custom_seasonalities=[("m", 1.0, 1, None, None, None), ("m", 1.0, 1, None, None, None),
                                (name, 1.0, 1, None, None, None)])
    P(custom_seasonalities=[(name + "_x", 1.0, 1, None, None, None)])


def meta(**kwargs):
    return json.loads(P(**kwargs).metadata_json())


def test_defaults_and_seed_read_back_exactly():
    m = meta()
    assert m["uncertainty_seed"] == 14172296343723622691
    assert '"uncertainty_seed":14172296343723622691' in P().metadata_json()
    expected = {
        "growth": "linear", "component_mode": "additive", "changepoints": 25, "changepoint_range": 1.0,
        "changepoint_timestamps": [], "yearly_fourier_order": 0, "weekly_fourier_order": 3, "daily_fourier_order": 0,
        "auto_yearly_seasonality": True, "auto_weekly_seasonality": True, "auto_daily_seasonality": True,
        "custom_seasonalities": [], "changepoint_l2_regularization": 0.05, "changepoint_l1_regularization": 0.0,
        "seasonality_l2_regularization": 0.01, "yearly_l2_regularization": None, "weekly_l2_regularization": None,
        "daily_l2_regularization": None, "event_l2_regularization": 0.01, "regressor_l2_regularization": 0.01,
        "event_l2_regularization_by_name": {}, "regressor_l2_regularization_by_name": {}, "events": [],
        "event_mode": None, "extra_regressors": [], "regressor_modes": {}, "extra_regressor_monotonic_constraints": {},
        "regressor_standardization": "auto", "future_regressors": {}, "future_regressors_by_series": {},
        "trend_adjustments": {}, "trend_adjustments_by_series": {}, "residual_shock_window": 0,
        "residual_shock_scale": 0.0, "residual_shock_decay": 1.0, "interval_levels": [], "quantile_levels": [],
        "uncertainty_samples": 0, "trend_uncertainty_policy": "laplace", "trend_uncertainty_scale": 1.0,
        "coefficient_uncertainty_scale": 1.0, "cap": None, "floor": 0.0, "cap_regressor": None,
        "floor_regressor": None, "fit_loss": "squared", "huber_delta": 1.345, "irls_iterations": 5,
        "model": "piecewise_linear_seasonal", "residual_rmse": None, "uncertainty_seed": 14172296343723622691,
    }
    assert m == expected
    text = P().metadata_json()
    keys = list(json.loads(text).keys())
    assert keys == sorted(keys, key=lambda k: k.encode())
    assert " " not in text
    big = (1 << 64) - 1
    assert meta(uncertainty_seed=big)["uncertainty_seed"] == big
    assert meta(uncertainty_seed=(1 << 63) + 1)["uncertainty_seed"] == (1 << 63) + 1


CHOICES = [
    ("growth", " LOGISTIC ", "growth", "logistic", dict(cap=5.0)),
    ("growth", "", "growth", "linear", {}),
    ("fit_loss", " Least-Squares ", "fit_loss", "squared", {}),
    ("fit_loss", "Robust", "fit_loss", "huber", {}),
    ("fit_loss", "L2", "fit_loss", "squared", {}),
    ("regressor_standardization", "OFF", "regressor_standardization", "none", {}),
    ("regressor_standardization", "False", "regressor_standardization", "none", {}),
    ("trend_uncertainty_policy", "Gaussian", "trend_uncertainty_policy", "normal", {}),
    ("trend_uncertainty_policy", "\u3000laplace\n", "trend_uncertainty_policy", "laplace", {}),
    ("component_mode", "Multiplicative", "component_mode", "multiplicative", {}),
    ("event_mode", "MULTIPLICATIVE", "event_mode", "multiplicative", {}),
]


@pytest.mark.parametrize("param,text,member,word,extra", CHOICES)
def test_choice_texts_are_normalised(param, text, member, word, extra):
    assert meta(**{param: text}, **extra)[member] == word


def test_records_built_from_tuples_and_maps():
    m = meta(
        events=[("sale", "2024-11-29 08:30", None, 3), ("gift", "2024-12-24", -2, None)],
        custom_seasonalities=[("month", 30.5, 2, "Multiplicative", None, None), ("q", 91.0, 1, None, "on", 0.5)],
        extra_regressors=["b", "a"], regressor_modes={"b": "multiplicative", "a": "Additive"},
        extra_regressor_monotonic_constraints={"b": -1, "a": 1},
        trend_adjustments={10: 1.5, 2: 1.2, 3: 1.0}, changepoint_timestamps=["2024-03-01 12:30:45.250"],
        future_regressors={"b": [1, 2.5]}, event_l2_regularization_by_name={"sale": 0.2})
    assert m["events"] == [
        {"lower_window": 0, "name": "sale", "timestamp": "2024-11-29T08:30:00", "upper_window": 3},
        {"lower_window": -2, "name": "gift", "timestamp": "2024-12-24T00:00:00", "upper_window": 0}]
    assert m["custom_seasonalities"] == [
        {"condition_name": None, "fourier_order": 2, "l2_regularization": None, "mode": "multiplicative",
         "name": "month", "period_days": 30.5},
        {"condition_name": "on", "fourier_order": 1, "l2_regularization": 0.5, "mode": None, "name": "q",
         "period_days": 91.0}]
    assert m["extra_regressors"] == ["b", "a"]
    assert m["regressor_modes"] == {"a": "additive", "b": "multiplicative"}
    assert list(m["regressor_modes"]) == ["a", "b"]
    assert m["extra_regressor_monotonic_constraints"] == {"a": 1, "b": -1}
    assert list(m["trend_adjustments"].items()) == [("10", 1.5), ("2", 1.2), ("3", 1.0)]
    assert m["changepoint_timestamps"] == ["2024-03-01T12:30:45"]
    assert m["future_regressors"] == {"b": [1.0, 2.5]}


def test_other_value_forms_accepted():
    # numpy bool scalars are flags, tuples and arrays are sequences, named tuples are tuples
    from collections import namedtuple
    Ev = namedtuple("Ev", "name ts lo hi")
    m = meta(auto_weekly_seasonality=np.bool_(False), prediction_interval_levels=np.array([0.8, 0.95]),
             events=(Ev("x", "2024-01-01", 0, 1),), changepoint_l2_regularization=-0.0, changepoints=True)
    assert m["auto_weekly_seasonality"] is False and m["interval_levels"] == [0.8, 0.95]
    assert m["events"][0]["upper_window"] == 1 and m["changepoints"] == 1
    # a regressor mode becomes valid once the name is listed
    P(extra_regressors=["price"], regressor_modes={"price": "additive"})
    P(growth="logistic", cap_regressor="c")
    P(growth="linear", cap=float("nan"))
    P(residual_shock_decay=0.0)
    P(events=[("a", "2024-01-01", 0, 0), ("a", "2024-02-01", 0, 0)])
    P(prediction_interval_levels=[0.5, 0.5 + 2e-12])


def test_binding_errors_come_before_conversion():
    with pytest.raises(TypeError):
        P(*range(50))
    with pytest.raises(TypeError):
        P(no_such_setting=1)
    with pytest.raises(TypeError):
        P("linear", growth="linear")
