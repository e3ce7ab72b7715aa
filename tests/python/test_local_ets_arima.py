import itertools
import json
import math

import numpy as np
import pytest

from venlora import _native
from local_reference import arima_forecast, daily_rows, ets_forecast, panel

ForecastFrame = _native.ForecastFrame
ETSForecaster = _native.ETSForecaster
AutoARIMAForecaster = _native.AutoARIMAForecaster

GETTERS = [("fitted_values", "fitted values"), ("residuals", "residuals"), ("level_values", "level values"),
           ("trend_values", "trend values"), ("seasonal_values", "seasonal values")]


def frame(series, **kwargs):
    return ForecastFrame(daily_rows(series), "D", **kwargs)


def means(result):
    return [p[4] for p in result.predictions()]


def test_signatures_and_method_order():
    assert ETSForecaster.__text_signature__ == "(alpha=0.5, beta=0.1, gamma=None, season_length=None)"
    assert AutoARIMAForecaster.__text_signature__ == "(max_p=3, max_d=1, max_q=2)"
    for name, _ in GETTERS:
        assert getattr(ETSForecaster, name).__text_signature__ == "($self, series_id)"


@pytest.mark.parametrize("kwargs, exc, message", [
    ({}, None, None),
    ({"gamma": 0.3}, ValueError, "invalid input: ETS gamma requires season_length"),
    ({"season_length": 12}, ValueError, "invalid input: ETS season_length requires gamma"),
    ({"gamma": 0.3, "season_length": 1}, ValueError, "invalid input: ETS season_length must be greater than 1"),
    ({"gamma": 0.3, "season_length": 12}, None, None),
    ({"alpha": 0}, ValueError, "invalid input: alpha must be finite and in (0, 1]"),
    ({"beta": 0}, None, None),
    ({"beta": 1.5}, ValueError, "invalid input: beta must be finite and in [0, 1]"),
    ({"alpha": 2, "beta": 2}, ValueError, "invalid input: alpha must be finite and in (0, 1]"),
    ({"gamma": 1.5}, ValueError, "invalid input: gamma must be finite and in [0, 1]"),
    ({"alpha": None}, TypeError, "argument 'alpha': "),
    ({"season_length": -1}, OverflowError, None),
])
def test_ets_constructor(kwargs, exc, message):
    if exc is None:
        ETSForecaster(**kwargs)
        return
    with pytest.raises(exc) as info:
        ETSForecaster(**kwargs)
    if message:
        assert str(info.value).startswith(message) if message.startswith("argument") else str(info.value) == message


def test_ets_metadata_and_worked_examples():
    assert ETSForecaster().metadata_json() == (
        '{"alpha":0.5,"beta":0.1,"damping_phi":1.0,"gamma":null,"model":"ets","season_length":null}')
    m = ETSForecaster(alpha=0.5, beta=0.1)
    m.fit(frame({"s": [1, 2, 3, 4]}))
    assert means(m.predict(3)) == [5.0, 6.0, 7.0]
    assert m.fitted_values("s") == [1.0, 2.0, 3.0, 4.0]
    assert m.residuals("s") == [0.0] * 4
    assert m.level_values("s")[-1] == 4.0 and m.trend_values("s")[-1] == 1.0
    s = ETSForecaster(alpha=0.5, beta=0.1, gamma=0.2, season_length=2)
    s.fit(frame({"s": [1, 3, 1, 3]}))
    assert means(s.predict(3)) == [1.0, 3.0, 1.0]
    assert s.seasonal_values("s") == [-1.0, 1.0, -1.0, 1.0]


def test_ets_component_getters_name_the_series():
    m = ETSForecaster()
    for name, words in GETTERS:
        with pytest.raises(ValueError) as info:
            getattr(m, name)("s")
        assert str(info.value) == f"ETS {words} are unavailable for series 's'; fit the model and check the series id"
    m.fit(frame({"s": [1, 2, 4, 3, 5]}))
    for name, words in GETTERS:
        assert len(getattr(m, name)("s")) == 5
        with pytest.raises(ValueError, match=f"^ETS {words} are unavailable for series 'S';"):
            getattr(m, name)("S")
        with pytest.raises(TypeError, match="^argument 'series_id': "):
            getattr(m, name)(1)


@pytest.mark.parametrize("season", [None, 12])
def test_ets_matches_the_reference_recursions(season):
    data = panel(4, seed=31)
    kwargs = {"gamma": 0.15, "season_length": 12} if season else {}
    m = ETSForecaster(alpha=0.3, beta=0.05, **kwargs)
    m.fit(frame(data))
    got = means(m.predict(13))
    for i, (sid, y) in enumerate(data.items()):
        want, fitted = ets_forecast(y, 0.3, 0.05, 13, 0.15 if season else None, season)
        np.testing.assert_allclose(got[13 * i:13 * (i + 1)], want, rtol=1e-11)
        np.testing.assert_allclose(m.fitted_values(sid), fitted, rtol=1e-11)
        np.testing.assert_allclose(m.residuals(sid), y - fitted, rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("args, exc, message", [
    ((8, 2, 8), None, None),
    ((9,), ValueError, "invalid input: max_p must be <= 8 for auto_arima"),
    ((9, 3), ValueError, "invalid input: max_p must be <= 8 for auto_arima"),
    ((3, 3), ValueError, "invalid input: max_d must be <= 2 for auto_arima"),
    ((3, 1, 9), ValueError, "invalid input: max_q must be <= 8 for auto_arima"),
    ((3, 1, -1), OverflowError, None),
    ((None,), TypeError, "argument 'max_p': "),
])
def test_auto_arima_constructor(args, exc, message):
    if exc is None:
        AutoARIMAForecaster(*args)
        return
    with pytest.raises(exc) as info:
        AutoARIMAForecaster(*args)
    if message:
        assert str(info.value).startswith(message) if message.startswith("argument") else str(info.value) == message


def test_auto_arima_worked_examples():
    assert AutoARIMAForecaster().metadata_json() == (
        '{"max_d":1,"max_p":3,"max_q":2,"model":"auto_arima","selected_order":null,"validation_scores":[]}')
    with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
        AutoARIMAForecaster().predict(0)
    mean = AutoARIMAForecaster(0, 0, 0)
    mean.fit(frame({"s": [1, 2, 3, 4]}))
    assert means(mean.predict(3)) == [2.5, 2.5, 2.5]
    walk = AutoARIMAForecaster(0, 1, 0)
    walk.fit(frame({"s": [1, 2, 3, 4]}))
    assert json.loads(walk.metadata_json())["selected_order"] == {"d": 1, "p": 0, "q": 0}
    assert means(walk.predict(3)) == [5.0, 6.0, 7.0]
    ones = AutoARIMAForecaster(1, 0, 0)
    ones.fit(frame({"s": [1, 1, 1, 1, 1]}))
    np.testing.assert_allclose(means(ones.predict(3)), [1, 1, 1], atol=1e-8)
    # One series of four rows: 13 candidates, listed by (d, p, q).
    grid = AutoARIMAForecaster()
    grid.fit(frame({"s": [1, 3, 2, 5]}))
    scores = json.loads(grid.metadata_json())["validation_scores"]
    assert len(scores) == 13
    assert [(s["d"], s["p"], s["q"]) for s in scores] == sorted((s["d"], s["p"], s["q"]) for s in scores)
    assert {p[3] for p in grid.predict(2).predictions()} == {"auto_arima"}
    with pytest.raises(ValueError, match="^invalid input: auto_arima requires at least two rows per series"):
        grid.fit(frame({"s": [1]}))


def test_auto_arima_holdout_scores_match_the_reference():
    data = panel(3, seed=41, low=40, high=45)
    m = AutoARIMAForecaster(2, 1, 1)
    m.fit(frame(data))
    meta = json.loads(m.metadata_json())
    h = 8  # shortest history 40
    assert len(meta["validation_scores"]) == 12
    for score in meta["validation_scores"]:
        errors, ar_ok, ma_ok = [], True, True
        for y in data.values():
            forecast, ar, ma = arima_forecast(y[:-h], score["p"], score["d"], score["q"], h)
            errors += list(forecast - y[-h:])
            # All roots outside the unit circle: numpy's polynomial roots, an
            # independent test of stationarity and invertibility.
            ar_ok &= bool(np.all(np.abs(np.roots(np.r_[1.0, -ar][::-1])) > 1.0)) if len(ar) else True
            ma_ok &= bool(np.all(np.abs(np.roots(np.r_[1.0, ma][::-1])) > 1.0)) if len(ma) else True
        assert score["mse"] == pytest.approx(np.mean(np.square(errors)), rel=1e-8)
        if not ar_ok:
            assert not score["ar_stable"]
        if not ma_ok:
            assert not score["ma_invertible"]
        assert score["stable"] == (score["ar_stable"] and score["ma_invertible"])
    stable = [s for s in meta["validation_scores"] if s["stable"]]
    best = min(stable, key=lambda s: (s["mse"], s["p"], s["d"], s["q"]))
    assert meta["selected_order"] == {"p": best["p"], "d": best["d"], "q": best["q"]}
    for i, (sid, y) in enumerate(data.items()):
        want, _, _ = arima_forecast(y, best["p"], best["d"], best["q"], 5)
        np.testing.assert_allclose(means(m.predict(5))[5 * i:5 * (i + 1)], want, rtol=1e-8)


def test_failed_refits_keep_the_previous_selection():
    for m in (ETSForecaster(), AutoARIMAForecaster()):
        m.fit(frame({"s": [1, 2, 4, 3, 5, 7, 6, 8]}))
        before, meta = m.predict(4).predictions(), m.metadata_json()
        with pytest.raises(ValueError, match="requires observed finite targets"):
            m.fit(frame({"s": [1, math.nan, 3]}, allow_missing_targets=True))
        with pytest.raises(ValueError, match="requires a regular ForecastFrame"):
            m.fit(frame({"s": [1, 2, 3]}, allow_irregular=True))
        assert m.predict(4).predictions() == before and m.metadata_json() == meta
