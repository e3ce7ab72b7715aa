"""The global lag, direct and rectified recursive forecasters from Python:
fit and predict checks with their texts and order, metadata documents,
refit_horizon, backtests, known-future covariates, thread counts and borrows."""

import json
import os
import sys
import threading
import time

import numpy as np
import pytest

from venlora import _native
from local_reference import daily_rows, panel
from machine_load import bound, calibration_seconds
from sanitizer_mode import scaled

ForecastFrame = _native.ForecastFrame
Lag = _native.VenloraLagForecaster
Direct = _native.VenloraDirectForecaster
Rectified = _native.RectifiedRecursiveForecaster
SMALL = dict(n_estimators=20, min_samples_leaf=3)


def frame(series, **kwargs):
    return ForecastFrame(daily_rows(series), "D", **kwargs)


def equal_panel(count=4, n=60, seed=3):
    return frame(panel(count, seed, low=n, high=n, season=7))


def ramp(n, start=1.0):
    return list(np.arange(start, start + n))


def lags_only(lags, **kw):
    """A lag forecaster with target lags and nothing else."""
    return Lag(lags=lags, rolling_windows=[], rolling_std_windows=[], rolling_min_windows=[], rolling_max_windows=[],
               trend_features=False, calendar_features=False, **{**SMALL, **kw})


# name, model id, a small unfitted instance (lookback 4; the direct models fit two horizons)
KINDS = [
    ("lag", "venlora_lag", lambda **kw: lags_only([4], **kw)),
    ("direct", "venlora_direct", lambda **kw: Direct(fit_horizon=2, lags=[4], **SMALL, **kw)),
    ("rectified", "venlora_rectified_recursive", lambda **kw: Rectified(fit_horizon=2, lags=[4], **SMALL, **kw)),
]
KIND_IDS = [k[0] for k in KINDS]


@pytest.mark.parametrize("kind, model, make", KINDS, ids=KIND_IDS)
def test_frame_checks_with_their_texts(kind, model, make):
    nan = [1.0, 2.0, float("nan")] + ramp(20, 4)
    with pytest.raises(ValueError) as info:
        make().fit(frame({"a": nan}, allow_missing_targets=True))
    assert str(info.value) == (f"invalid input: {model} requires observed finite targets; drop missing target rows or "
                               "use a model that supports allow_missing_targets")
    with pytest.raises(ValueError) as info:
        make().fit(frame({"a": ramp(20)}, allow_irregular=True))
    assert str(info.value) == (f"invalid input: {model} requires a regular ForecastFrame; use a regularized frame or a "
                               "model that supports irregular history")


# Lookback r = 4: the lag model needs r + 1 rows, the direct models r + H (H = 2).
@pytest.mark.parametrize("kind, model, make", KINDS, ids=KIND_IDS)
def test_history_check_numbers(kind, model, make):
    needed = 5 if kind == "lag" else 6
    with pytest.raises(ValueError) as info:
        make().fit(frame({"a": ramp(needed - 1), "b": ramp(30)}))
    assert str(info.value) == (f"invalid input: {model} lag configuration requires at least 4 prior observations per "
                               "training row, but the shortest series can provide at most 3")
    if kind == "rectified":
        # Past the history check the holdout needs H rows beside r + 1.
        with pytest.raises(ValueError, match=r"holdout of at least 2 rows while retaining 5 training rows; "
                                             r"shortest series has 6 rows$"):
            make().fit(frame({"a": ramp(needed), "b": ramp(30)}))
        needed = 7
    make().fit(frame({"a": ramp(needed), "b": ramp(30)}))


def test_seasonal_delta_longer_than_every_history():
    f = frame({"a": ramp(12), "b": ramp(15)})
    with pytest.raises(ValueError) as info:
        lags_only([1], target_mode="seasonal_delta_20").fit(f)
    assert str(info.value) == ("invalid input: not enough target history to build lag training rows for the "
                               "configured target mode")
    lags_only([1]).fit(f)


@pytest.mark.parametrize("cls, name", [(Direct, "direct"), (Rectified, "rectified recursive")])
def test_horizon_checks_and_refit_horizon(cls, name):
    m = cls(fit_horizon=3, lags=[1, 2], **SMALL)
    for h, text in [(0, "forecast horizon must be positive"), (1, "forecaster must be fitted before predict")]:
        with pytest.raises(ValueError) as info:
            m.predict(h)
        assert str(info.value) == "invalid input: " + text
    good = equal_panel()
    nan = frame({"a": [1.0, float("nan")] + ramp(30)}, allow_missing_targets=True)
    # Both frame checks come before the horizon check.
    with pytest.raises(ValueError, match="requires observed finite targets"):
        m.refit_horizon(nan, 0)
    with pytest.raises(ValueError) as info:
        m.refit_horizon(good, 0)
    assert str(info.value) == "invalid input: forecast horizon must be positive"
    m.fit(good)
    assert len(m.predict(2).predictions()) == 2 * 4
    with pytest.raises(ValueError) as info:
        m.predict(4)
    assert str(info.value) == f"invalid input: {name} forecaster was fitted for 3 horizons but 4 were requested"
    # A failed refit keeps fit_horizon: the next fit trains three horizons again.
    with pytest.raises(ValueError, match="lag configuration requires"):
        m.refit_horizon(good, 59)
    m.fit(good)
    assert json.loads(m.metadata_json())["fitted_horizon"] == 3
    m.refit_horizon(good, 5)
    m.fit(good)
    assert json.loads(m.metadata_json())["fitted_horizon"] == 5
    assert {p[2] for p in m.predict(5).predictions()} == {1, 2, 3, 4, 5}


@pytest.mark.parametrize("cls", [Direct, Rectified])
def test_constructor_checks(cls):
    with pytest.raises(ValueError) as info:
        cls(fit_horizon=0, backend="nosuch")
    assert str(info.value) == "fit_horizon must be positive"
    with pytest.raises(ValueError, match=r"^invalid input: unknown compute backend nosuch"):
        cls(backend="nosuch")
    with pytest.raises(ValueError) as info:
        cls(lags=[])
    assert str(info.value) == "invalid input: lag feature config must contain at least one feature"
    with pytest.raises(TypeError, match=r"^argument 'lags': "):
        cls(lags="17")
    with pytest.raises(TypeError, match=r"^argument 'backend': "):
        cls(backend=None)
    meta = json.loads(cls(learning_rate=None).metadata_json())
    assert meta["lag_config"]["lags"] == [1] and meta["lag_config"]["rolling_mean_windows"] == []
    b = meta["booster_config"]
    assert (b["n_estimators"], b["learning_rate"], b["max_depth"], b["min_samples_leaf"]) == (100, 0.05, 4, 20)
    assert meta["backend"]["selected"] == "cpu"


def test_lag_predict_checks_come_first():
    m = Lag()
    for h, text in [(0, "forecast horizon must be positive"), (2, "forecaster must be fitted before predict")]:
        for call in (lambda: m.predict(h), lambda: m.predict_with_known_future(h, equal_panel())):
            with pytest.raises(ValueError) as info:
                call()
            assert str(info.value) == "invalid input: " + text


def keys(text):
    assert " " not in text and "\n" not in text
    return list(json.loads(text))


@pytest.mark.parametrize("kind, before, after", [("lag", 7, 10), ("direct", 6, 8), ("rectified", 7, 10)])
def test_metadata_members(kind, before, after):
    make = dict((k[0], k[2]) for k in KINDS)[kind]
    m = make()
    text = m.metadata_json()
    assert len(keys(text)) == before and keys(text) == sorted(keys(text))
    if kind == "rectified":
        assert len(json.loads(text)["recursive"]) == 7
    m.fit(equal_panel())
    text = m.metadata_json()
    doc = json.loads(text)
    assert len(doc) == after and list(doc) == sorted(doc)
    if kind == "lag":
        assert doc["training_rows"] == 4 * (60 - 4) and doc["series_count"] == 4
        assert doc["target_mode"] == "level" and doc["sample_weight_mode"] == "uniform"
    else:
        assert doc["fitted_horizon"] == 2 and isinstance(doc["training_rows_by_horizon"][0], int)
    if kind == "rectified":
        assert len(doc["recursive"]) == 10 and doc["validation_window"] == 12
    # Nested objects keep byte order too.
    orders = []
    json.loads(text, object_pairs_hook=lambda pairs: orders.append([k for k, _ in pairs]) or dict(pairs))
    assert len(orders) >= 4 and all(o == sorted(o, key=lambda k: k.encode()) for o in orders)


def lag_config(**kw):
    return json.loads(Lag(**kw).metadata_json())["lag_config"]


RICH = ["DayOfWeek", "Month", "Day", "DayOfWeekSin", "DayOfWeekCos", "MonthSin", "MonthCos", "DaySin", "DayCos",
        "MonthStart", "MonthMiddle", "MonthEnd", "DayOfYear", "ElapsedIndex"]


@pytest.mark.parametrize("kw, member, expected", [
    ({}, "lags", [1, 7, 14]),
    ({}, "rolling_mean_windows", [7, 28]),
    ({}, "rolling_std_windows", [7, 28]),
    ({}, "difference_lags", [1, 7, 14]),
    ({}, "rolling_trend_windows", [7, 28]),
    ({}, "calendar_features", ["DayOfWeek", "Month", "Day"]),
    ({"lags": []}, "difference_lags", []),
    ({"lags": [5]}, "difference_lags", [5]),
    ({"lags": [5], "trend_features": False}, "difference_lags", []),
    ({"difference_lags": [2], "trend_features": False}, "difference_lags", [2]),
    ({"rolling_windows": [3]}, "rolling_trend_windows", [3]),
    ({"rolling_windows": [3], "trend_features": False}, "rolling_trend_windows", []),
    ({"calendar_features": False, "rich_calendar_features": True}, "calendar_features", []),
    ({"elapsed_calendar_features": True, "elapsed_calendar_periods": [1, 7, 0, 7]}, "calendar_features",
     ["ElapsedIndex", {"ElapsedPhase": 7}]),
    ({"rich_calendar_features": True, "elapsed_calendar_periods": [7]}, "calendar_features",
     RICH + [{"ElapsedPhase": 7}]),
    ({"elapsed_calendar_periods": [7]}, "calendar_features", ["DayOfWeek", "Month", "Day"]),
    ({"covariate_indicator_values": {"z": [2], "a": [1.5, 0]}}, "covariate_indicator_values",
     {"a": [1.5, 0.0], "z": [2.0]}),
    ({"ewm_alpha_percents": [30, 5]}, "ewm_alpha_percents", [30, 5]),
])
def test_lag_options_and_derived_lists(kw, member, expected):
    assert lag_config(**kw)[member] == expected


@pytest.mark.parametrize("kw, text", [
    ({"recursive": False, "target_mode": "nonsense"}, "VenloraLagForecaster currently supports recursive=true only"),
    ({"recursive": False, "prediction_interval_levels": [2.0]}, "VenloraLagForecaster currently supports recursive=true only"),
    ({"prediction_interval_levels": [0.5, 1.0]}, "prediction interval levels must be finite values between 0 and 1"),
    ({"prediction_interval_levels": [0.0]}, "prediction interval levels must be finite values between 0 and 1"),
    ({"prediction_interval_levels": [float("nan")], "n_estimators": 0}, "prediction interval levels must be finite values between 0 and 1"),
    ({"n_estimators": 0, "learning_rate": -1.0}, "n_estimators must be positive"),
    ({"learning_rate": float("inf")}, "learning_rate must be positive and finite"),
    ({"min_samples_leaf": 0}, "min_samples_leaf must be positive"),
    ({"min_gain": -1.0}, "min_gain must be finite and non-negative"),
    ({"splitters": ["axis", "bad"], "n_estimators": 0},
     "unknown splitter \"bad\"; expected one of 'auto', 'axis', 'axis_histogram', 'diagonal_2d', 'gaussian_2d', "
     "'periodic_time', or 'sparse_set'"),
    ({"target_mode": "seasonal_delta_0"}, "seasonal_delta target_mode requires a positive season length"),
    ({"target_mode": "seasonal_delta:x1"}, "seasonal_delta target_mode requires a positive integer season length, got \"x1\""),
    ({"target_mode": "Level"}, "unknown VenloraLagForecaster target_mode \"Level\"; expected 'level' or 'delta_from_last' "
                               "or 'seasonal_delta_<positive season length>'"),
    ({"target_mode": "seasonal_delta_0", "backend": "nosuch"}, "seasonal_delta target_mode requires a positive season length"),
    ({"lags": [0], "backend": "cpu"}, "invalid input: target lags must be positive"),
    # Two distinct phases pass the options and meet the lag feature check.
    ({"elapsed_calendar_features": True, "elapsed_calendar_periods": [7, 12]},
     "invalid input: at most one elapsed calendar phase period is supported"),
])
def test_lag_option_checks_in_order(kw, text):
    with pytest.raises(ValueError) as info:
        Lag(**kw)
    assert str(info.value) == text


def test_lag_options_that_build():
    assert json.loads(Lag(splitters=[]).metadata_json())["booster_config"]["splitters"] == ["Auto"]
    assert json.loads(Lag(splitters=["axis"]).metadata_json())["booster_config"]["splitters"] == ["Axis"]
    assert json.loads(Lag(max_depth=0).metadata_json())["booster_config"]["max_depth"] == 0
    for text, mode in [("delta", "delta_from_last"), ("delta_from_last", "delta_from_last"),
                       ("seasonal_delta:3", "seasonal_delta_3"), ("seasonal_delta_+12", "seasonal_delta_12")]:
        assert json.loads(Lag(target_mode=text).metadata_json())["target_mode"] == mode
    Lag(prediction_interval_levels=[1e-300])
    with pytest.raises(ValueError, match=r"^invalid input: unknown compute backend nosuch"):
        Lag(lags=[0], backend="nosuch")
    with pytest.raises(TypeError, match=r"^argument 'lags': "):
        Lag(lags="1")
    with pytest.raises(TypeError, match=r"^argument 'recursive': "):
        Lag(recursive=None)
    with pytest.raises(TypeError, match=r"^argument 'covariate_indicator_values': "):
        Lag(covariate_indicator_values={"x": "12"})
    # Interval levels change nothing in the forecaster.
    f = equal_panel()
    a, b = Lag(**SMALL), Lag(prediction_interval_levels=[0.8, 0.95], **SMALL)
    a.fit(f)
    b.fit(f)
    assert a.predict(5).predictions() == b.predict(5).predictions()
    assert a.metadata_json() == b.metadata_json()


def test_predictions_step_from_the_last_observation():
    series = {"a": ramp(40), "b": ramp(35, 10)}
    f = frame(series)
    for m in (Lag(**SMALL), Direct(fit_horizon=3, lags=[1, 2], **SMALL), Rectified(fit_horizon=3, lags=[1, 2], **SMALL)):
        m.fit(f)
        rows = m.predict(3).predictions()
        assert len(rows) == 6
        for sid, ts, h, model, mean in rows:
            last = np.datetime64("2024-01-01") + np.timedelta64(len(series[sid]) - 1, "D")
            assert ts == str(last + np.timedelta64(h, "D")) + "T00:00:00"
            assert np.isfinite(mean)
        assert {r[3] for r in rows} == {json.loads(m.metadata_json())["model"]}


def covariate_frame(n=80, future=0):
    rng = np.random.default_rng(5)
    rows, covs = [], []
    for sid in ("a", "b"):
        x = rng.integers(0, 2, n + future).astype(float)
        y = 10 + 30 * x + rng.normal(0, 0.5, n + future)
        for i in range(n, n + future) if future else range(n):
            ts = (np.datetime64("2024-01-01") + np.timedelta64(i, "D")).astype(str)
            rows.append((sid, ts, float(y[i])))
            covs.append({"x": float(x[i])})
    return rows, covs


def test_known_future_covariates_reach_the_steps():
    rows, covs = covariate_frame()
    train = ForecastFrame(rows, "D", row_covariates=covs)
    m = lags_only([1], covariate_features=["x"])
    m.fit(train)
    future_rows = [("a", "2024-03-21", 0.0), ("a", "2024-03-22", 0.0), ("b", "2024-03-21", 0.0), ("b", "2024-03-22", 0.0)]
    highs = ForecastFrame(future_rows, "D", row_covariates=[{"x": 1.0}] * 4)
    lows = ForecastFrame(future_rows, "D", row_covariates=[{"x": 0.0}] * 4)
    high = [p[4] for p in m.predict_with_known_future(2, highs).predictions()]
    low = [p[4] for p in m.predict_with_known_future(2, lows).predictions()]
    assert all(h - l > 10 for h, l in zip(high, low))  # the covariate moves the target by 30
    # Steps the frame does not cover carry the last covariate values forward.
    carried = m.predict(2).predictions()
    last_x = {"a": covs[79]["x"], "b": covs[159]["x"]}
    for p in carried:
        expected = high if last_x[p[0]] == 1.0 else low
        assert p[4] == pytest.approx(expected[(0 if p[0] == "a" else 2) + p[2] - 1], abs=1e-9)


def test_backtest_folds_summary_and_template():
    f = equal_panel(4, 70)
    sp = _native.RollingOriginSplitter(horizon=4, step=3, min_train_size=40, n_splits=3)
    b = _native.RollingOriginBacktester(sp, 7)
    m = Lag(lags=[1, 7], rolling_windows=[7], **SMALL)
    m.fit(f)
    before = (m.predict(4).predictions(), m.metadata_json())
    r = b.run_venlora_lag(m, f)
    assert [x.fold.fold_id for x in r.folds] == [x.fold_id for x in sp.split(f)]
    for name in ("mae", "rmse", "normalized_rmse", "wape", "smape", "bias", "mase"):
        assert getattr(r.metrics, name) == pytest.approx(np.mean([getattr(x.metrics, name) for x in r.folds]),
                                                         rel=1e-15, abs=1e-300)
    # Each fold is a fit of a copy on the fold's training rows.
    rows = f.rows()
    for x in r.folds:
        train = ForecastFrame([rows[i] for i in x.fold.train_indices], "D")
        fresh = Lag(lags=[1, 7], rolling_windows=[7], **SMALL)
        fresh.fit(train)
        assert x.predictions == fresh.predict(4).predictions()
    assert (m.predict(4).predictions(), m.metadata_json()) == before
    unfitted = Lag(lags=[1, 7], rolling_windows=[7], **SMALL)
    assert b.run_venlora_lag(unfitted, f).to_json() == r.to_json()
    with pytest.raises(ValueError, match="must be fitted"):
        unfitted.predict(1)
    with pytest.raises(TypeError, match=r"^argument 'model': 'VenloraDirectForecaster' object cannot be converted"):
        b.run_venlora_lag(Direct(), f)


def test_one_and_eight_threads_give_the_same_forecasts(thread_counts_agree):
    code = (
        "import sys; sys.path.insert(0, %r)\n"
        "from test_global_forecasters import *\n"
        "f = equal_panel(10, 90)\n"
        "for m in (Lag(**SMALL), Direct(fit_horizon=6, lags=[1, 7], rolling_windows=[7], **SMALL),"
        " Rectified(fit_horizon=6, lags=[1, 7], rolling_windows=[7], **SMALL)):\n"
        "    m.fit(f)\n"
        "    print(repr(m.predict(6).predictions()), m.metadata_json())\n" % os.path.dirname(__file__))
    assert thread_counts_agree(code).count("venlora_rectified_recursive") > 60


@pytest.mark.parametrize("make", [lambda: Lag(**SMALL), lambda: Direct(fit_horizon=4, **SMALL),
                                  lambda: Rectified(fit_horizon=4, **SMALL)], ids=KIND_IDS)
def test_predictions_share_an_instance(make):
    m = make()
    m.fit(equal_panel(6, 80))
    expected = m.predict(4).predictions()
    results, errors = [], []
    barrier = threading.Barrier(6)

    def work():
        barrier.wait()
        try:
            for _ in range(5):
                results.append(m.predict(4).predictions())
        except BaseException as exc:
            errors.append(exc)

    threads = [threading.Thread(target=work) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors and len(results) == 30 and all(r == expected for r in results)


@pytest.mark.parametrize("make", [lambda: Lag(n_estimators=3000, min_samples_leaf=2),
                                  lambda: Direct(fit_horizon=8, n_estimators=1500, min_samples_leaf=2),
                                  lambda: Rectified(fit_horizon=8, n_estimators=1500, min_samples_leaf=2)],
                         ids=KIND_IDS)
@pytest.mark.xdist_group("timing")
def test_predict_during_fit_is_refused_at_once(make):
    m = make()
    f = equal_panel(8, 150)
    done = threading.Event()
    failure = []

    def fit():
        while True:
            try:
                m.fit(f)
                break
            except RuntimeError as exc:  # a predict of the test thread held the instance
                if str(exc) != "Already borrowed":
                    failure.append(exc)
                    break
            except BaseException as exc:
                failure.append(exc)
                break
        done.set()

    t = threading.Thread(target=fit)
    t.start()
    refusals = []
    while not done.is_set():
        for call in (m.metadata_json, lambda: m.predict(1)):
            start = time.perf_counter()
            try:
                call()
            except RuntimeError as exc:
                refusals.append((str(exc), time.perf_counter() - start))
            except ValueError:
                pass  # before the fit took the instance
        time.sleep(0.001)
    t.join()
    assert not failure
    assert refusals and all(text == "Already mutably borrowed" for text, _ in refusals)
    # Refused, not queued behind the fit (which runs for seconds); the bound
    # stretches by how slow the machine runs now, and for sanitizer builds.
    assert max(seconds for _, seconds in refusals) < bound(2.0, calibration_seconds())


def test_huge_horizons_are_refused_before_anything_is_sized():
    f = equal_panel()
    lag = lags_only([1])
    lag.fit(f)
    for h in (2**31, 2**64 - 1):
        with pytest.raises(ValueError) as info:
            lag.predict(h)
        assert str(info.value) == "invalid input: forecast horizon is too large"
        with pytest.raises(ValueError) as info:
            lag.predict_with_known_future(h, f)
        assert str(info.value) == "invalid input: forecast horizon is too large"
    for cls in (Direct, Rectified):
        m = cls(fit_horizon=2, **SMALL)
        m.fit(f)
        with pytest.raises(ValueError) as info:
            m.refit_horizon(f, 2**40)
        assert str(info.value) == "invalid input: forecast horizon is too large"
        assert json.loads(m.metadata_json())["fitted_horizon"] == 2
        with pytest.raises(ValueError, match=r"fitted for 2 horizons but 18446744073709551615 were requested$"):
            m.predict(2**64 - 1)
