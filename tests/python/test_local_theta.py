import json
import math
import os
import sys

import numpy as np
import pytest

from venlora import _native
from local_reference import daily_rows, panel, theta_forecast

ForecastFrame = _native.ForecastFrame
ThetaForecaster = _native.ThetaForecaster
OptimizedThetaForecaster = _native.OptimizedThetaForecaster

THETA = "invalid input: theta must be a positive finite value with a finite reciprocal"
ALPHA = "invalid input: alpha must be finite and in (0, 1]"
LEVELS = "prediction interval levels must be finite values between 0 and 1"


def frame(series, **kwargs):
    return ForecastFrame(daily_rows(series), "D", **kwargs)


def means(result):
    return [p[4] for p in result.predictions()]


def test_signatures():
    assert ThetaForecaster.__text_signature__ == (
        "(theta=2.0, alpha=0.2, season_length=None, seasonality=None, prediction_interval_levels=None)")
    assert OptimizedThetaForecaster.__text_signature__ == (
        "(theta_grid=None, alpha_grid=None, season_length=None, seasonality=None, prediction_interval_levels=None)")


CONSTRUCTION = [
    (ThetaForecaster, {}, None, None),
    (ThetaForecaster, {"theta": None}, TypeError, "argument 'theta': "),
    (ThetaForecaster, {"alpha": "x"}, TypeError, "argument 'alpha': "),
    (ThetaForecaster, {"season_length": -1}, OverflowError, None),
    (ThetaForecaster, {"seasonality": 3}, TypeError, "argument 'seasonality': "),
    (ThetaForecaster, {"theta": 0}, ValueError, THETA),
    (ThetaForecaster, {"theta": 5e-324}, ValueError, THETA),
    (ThetaForecaster, {"theta": 1e-300}, None, None),
    (ThetaForecaster, {"alpha": 1.0}, None, None),
    (ThetaForecaster, {"alpha": 0.0}, ValueError, ALPHA),
    (ThetaForecaster, {"season_length": 12}, None, None),
    (ThetaForecaster, {"seasonality": "additive"}, ValueError, "season_length is required when seasonality is set"),
    (ThetaForecaster, {"seasonality": "weekly"}, ValueError, "season_length is required when seasonality is set"),
    (ThetaForecaster, {"seasonality": "weekly", "season_length": 7}, ValueError,
     "seasonality must be 'additive' or 'multiplicative'"),
    (ThetaForecaster, {"seasonality": "Additive", "season_length": 7}, ValueError,
     "seasonality must be 'additive' or 'multiplicative'"),
    (ThetaForecaster, {"seasonality": "multiplicative", "season_length": 1}, ValueError,
     "invalid input: season_length must be greater than 1 for theta seasonality"),
    (ThetaForecaster, {"seasonality": "multiplicative", "season_length": 2}, None, None),
    # The seasonality is judged before theta, the levels before both.
    (ThetaForecaster, {"theta": -1, "seasonality": "x", "season_length": 4}, ValueError,
     "seasonality must be 'additive' or 'multiplicative'"),
    (ThetaForecaster, {"theta": -1, "seasonality": "x", "prediction_interval_levels": [1.5]}, ValueError, LEVELS),
    (OptimizedThetaForecaster, {"theta_grid": [], "alpha_grid": []}, ValueError,
     "invalid input: theta_grid must not be empty"),
    (OptimizedThetaForecaster, {"alpha_grid": []}, ValueError, "invalid input: alpha_grid must not be empty"),
    (OptimizedThetaForecaster, {"theta_grid": [1.0, -1.0], "alpha_grid": [2.0]}, ValueError, THETA),
    (OptimizedThetaForecaster, {"alpha_grid": [0.5, 1.5]}, ValueError, ALPHA),
    (OptimizedThetaForecaster, {"theta_grid": "1.0"}, TypeError, "argument 'theta_grid': "),
    (OptimizedThetaForecaster, {"alpha_grid": [0.5, None]}, TypeError, "argument 'alpha_grid': "),
    (OptimizedThetaForecaster, {"theta_grid": [0.0], "seasonality": "additive"}, ValueError,
     "season_length is required when seasonality is set"),
]


@pytest.mark.parametrize("cls, kwargs, exc, message", CONSTRUCTION)
def test_constructor_checks_in_order(cls, kwargs, exc, message):
    if exc is None:
        cls(**kwargs)
        return
    with pytest.raises(exc) as info:
        cls(**kwargs)
    if message is not None:
        text = str(info.value)
        assert text.startswith(message) if message.startswith("argument") else text == message
    if exc is OverflowError:
        assert not str(info.value).startswith("argument")


def test_metadata():
    assert json.loads(ThetaForecaster().metadata_json()) == {
        "alpha": 0.2, "model": "theta", "season_length": None, "seasonality": None, "theta": 2.0}
    assert ThetaForecaster(season_length=12).metadata_json() == (
        '{"alpha":0.2,"model":"theta","season_length":null,"seasonality":null,"theta":2.0}')
    assert ThetaForecaster(1.5, 0.3, 12, "multiplicative").metadata_json() == (
        '{"alpha":0.3,"model":"theta","season_length":12,"seasonality":"multiplicative","theta":1.5}')
    assert OptimizedThetaForecaster().metadata_json() == (
        '{"model":"optimized_theta","season_length":null,"seasonality":null,"selected_alpha":null,'
        '"selected_theta":null,"validation_scores":[],"validation_window":null}')


def test_worked_examples():
    m = ThetaForecaster(theta=2.0, alpha=0.5)
    m.fit(frame({"s": [1, 2, 3]}))
    np.testing.assert_allclose(means(m.predict(3)), [3.125, 3.625, 4.125], rtol=1e-12)
    s = ThetaForecaster(theta=2.0, alpha=0.5, season_length=2, seasonality="additive")
    s.fit(frame({"s": [10, 20, 12, 22, 14, 24]}))
    np.testing.assert_allclose(means(s.predict(2)), [14.275, 24.732142857142858], rtol=1e-12)
    with pytest.raises(ValueError, match="^invalid input: series s requires at least two full seasonal cycles"):
        ThetaForecaster(season_length=3, seasonality="additive").fit(frame({"s": [1, 2, 3, 4, 5]}))
    with pytest.raises(ValueError, match="^invalid input: series s uses multiplicative seasonality but contains non-positive"):
        ThetaForecaster(season_length=2, seasonality="multiplicative").fit(frame({"s": [1, 2, 0, 4]}))


@pytest.mark.parametrize("seasonality", [None, "additive", "multiplicative"])
def test_forecasts_match_the_reference_formula(seasonality):
    data = panel(6, seed=17)
    kwargs = {"season_length": 12, "seasonality": seasonality} if seasonality else {}
    m = ThetaForecaster(theta=2.5, alpha=0.3, **kwargs)
    m.fit(frame(data))
    got = m.predict(15).predictions()
    for i, (sid, y) in enumerate(data.items()):
        want = theta_forecast(y, 2.5, 0.3, 15, 12 if seasonality else None, seasonality == "multiplicative")
        np.testing.assert_allclose([p[4] for p in got[15 * i:15 * (i + 1)]], want, rtol=1e-10)
        assert {p[0] for p in got[15 * i:15 * (i + 1)]} == {sid}


def test_optimized_search_scores_in_grid_order_and_breaks_ties():
    # Two rows per series score in-sample: every pair has mse (y1 - y0)^2.
    m = OptimizedThetaForecaster(theta_grid=[3.0, 1.0], alpha_grid=[0.5, 0.1])
    m.fit(frame({"a": [1, 3], "b": [5, 3]}))
    meta = json.loads(m.metadata_json())
    assert [(s["theta"], s["alpha"], s["mse"]) for s in meta["validation_scores"]] == [
        (3.0, 0.5, 4.0), (3.0, 0.1, 4.0), (1.0, 0.5, 4.0), (1.0, 0.1, 4.0)]
    assert (meta["selected_theta"], meta["selected_alpha"], meta["validation_window"]) == (1.0, 0.1, 0)
    assert {p[3] for p in m.predict(2).predictions()} == {"optimized_theta"}


def test_optimized_holdout_scores_match_the_reference():
    data = panel(5, seed=23, low=40, high=50)
    m = OptimizedThetaForecaster(season_length=12, seasonality="additive")
    m.fit(frame(data))
    meta = json.loads(m.metadata_json())
    w = meta["validation_window"]
    assert w == 8  # shortest history 40: min(40 // 5, 8, 40 - 24)
    for score in meta["validation_scores"]:
        errors = []
        for y in data.values():
            forecast = theta_forecast(y[:-w], score["theta"], score["alpha"], w, 12, False)
            errors += list(forecast - y[-w:])
        assert score["mse"] == pytest.approx(np.mean(np.square(errors)), rel=1e-10)
    best = min(meta["validation_scores"], key=lambda s: (s["mse"], s["theta"], s["alpha"]))
    assert (meta["selected_theta"], meta["selected_alpha"]) == (best["theta"], best["alpha"])
    refit = ThetaForecaster(best["theta"], best["alpha"], 12, "additive")
    refit.fit(frame(data))
    assert means(m.predict(6)) == means(refit.predict(6))


def test_predict_check_order_and_failed_refits():
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        ThetaForecaster().predict(0)
    with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
        OptimizedThetaForecaster().predict(0)
    for m in (ThetaForecaster(), OptimizedThetaForecaster()):
        m.fit(frame({"s": [1, 2, 4, 3, 5, 6]}))
        before, meta = m.predict(3).predictions(), m.metadata_json()
        name = "theta" if isinstance(m, ThetaForecaster) else "optimized_theta"
        with pytest.raises(ValueError, match=f"^invalid input: {name} requires observed finite targets"):
            m.fit(frame({"s": [1, math.nan, 3]}, allow_missing_targets=True))
        with pytest.raises(ValueError, match=f"^invalid input: {name} requires a regular ForecastFrame"):
            m.fit(frame({"s": [1, 2, 3]}, allow_irregular=True))
        assert m.predict(3).predictions() == before and m.metadata_json() == meta


DETERMINISM = r"""
import json, sys
sys.path.insert(0, sys.argv[1])
from venlora import _native
from local_reference import daily_rows, panel
frame = _native.ForecastFrame(daily_rows(panel(200, seed=5, low=40, high=90)), "D")
out = []
for m in (_native.OptimizedThetaForecaster(season_length=12, seasonality="multiplicative"),
          _native.AutoARIMAForecaster()):
    m.fit(frame)
    out.append([m.predict(12).predictions(), m.metadata_json()])
print(json.dumps(out))
"""


def test_searches_give_the_same_results_on_one_and_eight_threads(thread_counts_agree):
    assert len(json.loads(thread_counts_agree(DETERMINISM, os.path.dirname(__file__)))[0][0]) == 200 * 12
