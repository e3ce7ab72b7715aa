import json
import math
import os
import sys

import numpy as np
import pytest

from venlora import _native
from local_reference import daily_rows, decomposition_pattern, panel, seasonal_pattern, theta_forecast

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
    # Indices -4.5, 4.5 from the 2 x 2 centred averages 15.5 ... 18.5: the
    # adjusted series 14.5 ... 19.5 is a straight line of slope 1, level
    # 18.53125, and steps 1 and 2 add half the slope times 1.96875 and 2.96875.
    np.testing.assert_allclose(means(s.predict(2)), [15.015625, 24.515625], rtol=1e-12)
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


def noiseless(m, multiplicative):
    """A trend plus (times) a season, with an incomplete last cycle; 208 weeks
    of a 52-week season as the issue's series."""
    n = 208 if m == 52 else 6 * m + 3
    t = np.arange(n)
    season = 5 * np.sin(2 * np.pi * t / m) + (t % m == 1)
    if multiplicative:
        return (100 + 0.5 * t) * (1 + season / 50)
    return 100 + 0.5 * t + season


def theta_reference(y, m, multiplicative, theta, alpha, h):
    """The theta method on the classically deseasonalised series, from NumPy:
    smoothing level plus the weighted drift, put back with the indices."""
    pattern = decomposition_pattern(y, m, multiplicative)
    n = len(y)
    phase = np.arange(n) % m
    a = y / pattern[phase] if multiplicative else y - pattern[phase]
    b0 = np.polyfit(np.arange(n), a, 1)[0]
    level = a[0]
    for v in a[:-1]:
        level = alpha * v + (1 - alpha) * level
    level = alpha * a[-1] + (1 - alpha) * level
    steps = np.arange(1, h + 1)
    g = level + b0 * (1 - 1 / theta) * ((1 - (1 - alpha) ** n) / alpha + steps - 1)
    index = pattern[(n + steps - 1) % m]
    return (g * index if multiplicative else g + index), a, b0


@pytest.mark.parametrize("multiplicative", [False, True], ids=["additive", "multiplicative"])
@pytest.mark.parametrize("m", [4, 7, 12, 52])
def test_a_trend_does_not_leak_into_the_seasonal_indices(m, multiplicative):
    y = noiseless(m, multiplicative)
    mode = "multiplicative" if multiplicative else "additive"
    h = 2 * m
    theta = ThetaForecaster(theta=2.0, alpha=1.0, season_length=m, seasonality=mode)
    theta.fit(frame({"s": y}))
    want, adjusted, b0 = theta_reference(y, m, multiplicative, 2.0, 1.0, h)
    # With alpha 1 and theta 2: the last deseasonalised value plus b0 / 2 a step.
    index = decomposition_pattern(y, m, multiplicative)[(len(y) + np.arange(h)) % m]
    drifted = adjusted[-1] + b0 / 2 * np.arange(1, h + 1)
    np.testing.assert_allclose(want, drifted * index if multiplicative else drifted + index, rtol=1e-12)
    if not multiplicative:
        # The additive decomposition of a noiseless series is exact: the
        # indices are the season less its mean, and the drift the slope's half.
        t = np.arange(len(y), len(y) + h)
        season = 5 * np.sin(2 * np.pi * t / m) + (t % m == 1)
        np.testing.assert_allclose(want, 100 + 0.5 * (len(y) - 1) + 0.25 * np.arange(1, h + 1) + season, atol=1e-9)
    np.testing.assert_allclose(means(theta.predict(h)), want, rtol=0, atol=1e-6)

    optimized = OptimizedThetaForecaster(season_length=m, seasonality=mode)
    optimized.fit(frame({"s": y}))
    meta = json.loads(optimized.metadata_json())
    want = theta_reference(y, m, multiplicative, meta["selected_theta"], meta["selected_alpha"], h)[0]
    np.testing.assert_allclose(means(optimized.predict(h)), want, rtol=0, atol=1e-6)


@pytest.mark.parametrize("multiplicative", [False, True], ids=["additive", "multiplicative"])
def test_a_pure_season_keeps_its_phase_mean_forecasts(multiplicative):
    # Without a trend the phase means are already the season: the forecasts of
    # the phase-mean indices, to rounding.
    t = np.arange(5 * 12 + 5)
    y = 40 + 6 * np.sin(2 * np.pi * t / 12) + 2 * (t % 12 == 3)
    mode = "multiplicative" if multiplicative else "additive"
    m = ThetaForecaster(theta=2.5, alpha=0.3, season_length=12, seasonality=mode)
    m.fit(frame({"s": y}))
    want = theta_forecast(y, 2.5, 0.3, 30, 12, multiplicative, pattern_of=seasonal_pattern)
    np.testing.assert_allclose(means(m.predict(30)), want, rtol=1e-12)


# Forecasts and search of non-seasonal series as they stood before the seasonal
# indices and the expanding slopes were rebuilt: nothing non-seasonal moved.
PINNED_THETA = [125.10410228711159, 125.00207913985925, 124.90005599260691, 124.79803284535456, 124.69600969810222,
                133.1957585862365, 133.58511689333102, 133.97447520042556, 134.3638335075201, 134.7531918146146,
                101.23662253118356, 101.21619929869367, 101.19577606620378, 101.17535283371389, 101.15492960122398]
PINNED_OPTIMIZED = [130.86665775185023, 130.75329869934762, 130.63993964684502, 130.52658059434242,
                    130.41322154183982, 130.72606758436262, 131.15868792557876, 131.5913082667949, 132.02392860801103,
                    132.4565489492272, 101.94784569293965, 101.92515321239532, 101.902460731851, 101.87976825130667,
                    101.85707577076234]
PINNED_MSE = [61.95618396702929, 48.745897325105084, 42.963133638973495, 38.99492165937612, 37.441489683897736,
              45.955603400756694, 41.260108303921605, 38.87055463457993, 36.25656221527759, 35.45591384675267,
              40.14292571017493, 38.44889645994513, 37.320313564709096, 35.27152774637437, 34.79758282793009,
              37.35535512544331, 37.060307806876146, 36.548904421130864, 34.803433546039194, 34.50961042455655,
              35.788656414629465, 36.25880639371216, 36.10077144972224, 34.542590112901884, 34.36222307560754]
PINNED_LONG = [110.92312623011077, 110.93135272596041, 110.93957922181005]


def test_non_seasonal_results_are_unchanged_bit_for_bit():
    data = panel(3, seed=41, low=30, high=45)
    m = ThetaForecaster(theta=2.5, alpha=0.3)
    m.fit(frame(data))
    assert means(m.predict(5)) == PINNED_THETA
    o = OptimizedThetaForecaster()
    o.fit(frame(data))
    meta = json.loads(o.metadata_json())
    assert means(o.predict(5)) == PINNED_OPTIMIZED
    assert [s["mse"] for s in meta["validation_scores"]] == PINNED_MSE
    assert (meta["selected_theta"], meta["selected_alpha"], meta["validation_window"]) == (3.0, 0.8, 8)
    y = 50 + 0.02 * np.arange(3000) + np.random.default_rng(3).normal(0, 1, 3000)
    long = ThetaForecaster(theta=1.7, alpha=0.45)
    long.fit(frame({"s": y}))
    assert means(long.predict(3)) == PINNED_LONG


def in_sample_mse(y, m, theta, alpha):
    """Mean squared one-step error from row 1 on, each fitted value made from
    the prefix before it (its slope by np.polyfit)."""
    pattern = decomposition_pattern(y, m, False)
    phase = np.arange(len(y)) % m
    a = y - pattern[phase]
    s, errors = a[0], []
    for t in range(1, len(y)):
        s = alpha * a[t - 1] + (1 - alpha) * s
        slope = np.polyfit(np.arange(t), a[:t], 1)[0] if t > 1 else 0.0
        f = s + (1 - 1 / theta) * slope * (1 - (1 - alpha) ** t) / alpha
        errors.append(y[t] - (f + pattern[t % m]))
    return np.mean(np.square(errors))


def test_in_sample_scores_use_the_prefix_slopes():
    # Histories of exactly two seasons leave no holdout: every pair is scored
    # on its in-sample errors.
    data = panel(3, seed=9, low=24, high=24)
    m = OptimizedThetaForecaster(theta_grid=[1.0, 2.5], alpha_grid=[0.2, 0.7], season_length=12,
                                 seasonality="additive")
    m.fit(frame(data))
    meta = json.loads(m.metadata_json())
    assert meta["validation_window"] == 0
    for score in meta["validation_scores"]:
        want = np.mean([in_sample_mse(y, 12, score["theta"], score["alpha"]) for y in data.values()])
        assert score["mse"] == pytest.approx(want, rel=1e-10)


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
