import json
import math
import os
import sys

import numpy as np
import pytest

from venlora import _native
import kalman_reference as ref
from local_reference import daily_rows, panel

ForecastFrame = _native.ForecastFrame
Kalman = _native.KalmanForecaster
LocalLevel = _native.LocalLevelKalmanForecaster
AutoKalman = _native.AutoKalmanForecaster
AutoLocalLevel = _native.AutoLocalLevelKalmanForecaster

LEVEL_GRID = [0.001, 0.01, 0.05, 0.1]
TREND_GRID = [0.0001, 0.001, 0.005, 0.01]
OBS_GRID = [0.1, 0.5, 1.0, 2.0]


def frame(series, **kwargs):
    return ForecastFrame(daily_rows(series), "D", **kwargs)


def means(result):
    return [p[4] for p in result.predictions()]


def test_signatures():
    assert Kalman.__text_signature__ == "(level_process_variance=0.05, trend_process_variance=0.005, observation_variance=1.0)"
    assert LocalLevel.__text_signature__ == "(level_process_variance=0.05, observation_variance=1.0)"
    assert AutoKalman.__text_signature__ == ("(level_process_variance_grid=None, trend_process_variance_grid=None, "
                                             "observation_variance_grid=None, validation_window=None)")
    assert AutoLocalLevel.__text_signature__ == (
        "(level_process_variance_grid=None, observation_variance_grid=None, validation_window=None)")


def positive(name):
    return f"invalid input: {name} must be positive and finite"


def empty(grid):
    return f"invalid input: auto_kalman {grid} must not be empty"


def bad(grid):
    return f"invalid input: auto_kalman {grid} values must be positive finite numbers"


NAN, INF = float("nan"), float("inf")
CONSTRUCTION = [
    (Kalman, {"level_process_variance": None}, TypeError, "argument 'level_process_variance': "),
    (Kalman, {"observation_variance": "x"}, TypeError, "argument 'observation_variance': "),
    (Kalman, {"level_process_variance": 0.0, "trend_process_variance": -1.0}, ValueError,
     positive("level_process_variance")),
    (Kalman, {"trend_process_variance": -0.0, "observation_variance": NAN}, ValueError,
     positive("trend_process_variance")),
    (Kalman, {"observation_variance": INF}, ValueError, positive("observation_variance")),
    (Kalman, {"level_process_variance": 5e-324}, None, None),
    (LocalLevel, {"level_process_variance": -INF, "observation_variance": 0}, ValueError,
     positive("level_process_variance")),
    (LocalLevel, {"observation_variance": 0}, ValueError, positive("observation_variance")),
    (AutoKalman, {"level_process_variance_grid": "abc"}, TypeError, "argument 'level_process_variance_grid': "),
    (AutoKalman, {"trend_process_variance_grid": [1.0, "x"]}, TypeError, "argument 'trend_process_variance_grid': "),
    (AutoKalman, {"validation_window": -1}, OverflowError, None),
    (AutoKalman, {"level_process_variance_grid": [], "trend_process_variance_grid": [-1.0]}, ValueError,
     empty("level_process_variance_grid")),
    (AutoKalman, {"level_process_variance_grid": [0.1, NAN], "trend_process_variance_grid": []}, ValueError,
     bad("level_process_variance_grid")),
    (AutoKalman, {"trend_process_variance_grid": [], "observation_variance_grid": [0.0]}, ValueError,
     empty("trend_process_variance_grid")),
    (AutoKalman, {"observation_variance_grid": np.array([1.0, -0.0]), "validation_window": 0}, ValueError,
     bad("observation_variance_grid")),
    (AutoKalman, {"validation_window": 0}, ValueError,
     "invalid input: auto_kalman validation_window must be positive when provided"),
    (AutoKalman, {"level_process_variance_grid": None, "observation_variance_grid": (1.0, 1.0)}, None, None),
    (AutoLocalLevel, {"observation_variance_grid": []}, ValueError, empty("observation_variance_grid")),
    (AutoLocalLevel, {"level_process_variance_grid": [INF], "observation_variance_grid": []}, ValueError,
     bad("level_process_variance_grid")),
    (AutoLocalLevel, {"validation_window": 0}, ValueError,
     "invalid input: auto_local_level_kalman validation_window must be positive when provided"),
]


@pytest.mark.parametrize("cls, sizes, message", [
    # 2**66 candidates would wrap to none, (2**22 + 1)**3 to some 5e13.
    (AutoKalman, (2**22, 2**22, 2**22), "auto_kalman candidate grid is too large: 4194304 x 4194304 x 4194304 candidates"),
    (AutoKalman, (2**22 + 1, 2**22 + 1, 2**22 + 1),
     "auto_kalman candidate grid is too large: 4194305 x 4194305 x 4194305 candidates"),
    (AutoKalman, (2**22, 2**22, 2**16), "auto_kalman candidate grid is too large: 4194304 x 4194304 x 65536 candidates"),
])
def test_a_grid_product_beyond_any_score_list_is_refused_at_construction(cls, sizes, message):
    grids = [[1.0] * n for n in sizes]
    with pytest.raises(ValueError) as e:
        cls(*grids)
    assert str(e.value) == "invalid input: " + message


@pytest.mark.parametrize("cls, kwargs, error, message", CONSTRUCTION)
def test_construction(cls, kwargs, error, message):
    if error is None:
        cls(**kwargs)
        return
    with pytest.raises(error) as e:
        cls(**kwargs)
    if message is not None:
        assert str(e.value).startswith(message) if message.endswith(": ") else str(e.value) == message


def test_metadata_before_and_after_fitting():
    assert Kalman(0.5, 0.25, 2.0).metadata_json() == (
        '{"level_process_variance":0.5,"model":"kalman","observation_variance":2.0,"trend_process_variance":0.25}')
    assert LocalLevel().metadata_json() == '{"level_process_variance":0.05,"model":"local_level_kalman","observation_variance":1.0}'
    assert AutoKalman().metadata_json() == (
        '{"model":"auto_kalman","selected_params":null,"validation_scores":[],"validation_window":null}')
    assert AutoLocalLevel(validation_window=3).metadata_json() == (
        '{"model":"auto_local_level_kalman","selected_params":null,"validation_scores":[],"validation_window":3}')


def test_fixed_variance_forecasts_follow_the_final_filtered_state():
    data = {"b": series_values(41, 1), "a": series_values(23, 2), "c": [5.0, 7.0]}
    f = frame(data)
    m = Kalman(0.2, 0.01, 0.8)
    m.fit(f)
    rows = m.predict(4).predictions()
    for sid, y in data.items():
        _, _, (x, _) = ref.local_linear_trend(y, 0.2, 0.01, 0.8)
        got = [r for r in rows if r[0] == sid]
        assert [r[2] for r in got] == [1, 2, 3, 4] and {r[3] for r in got} == {"kalman"}
        assert [r[4] for r in got] == pytest.approx([x[0] + k * x[1] for k in range(1, 5)], rel=1e-12)
    assert [r[1] for r in rows if r[0] == "c"] == ["2024-01-03T00:00:00", "2024-01-04T00:00:00",
                                                   "2024-01-05T00:00:00", "2024-01-06T00:00:00"]
    ll = LocalLevel(0.3, 0.4)
    ll.fit(frame({"one": [8.5], **data}))
    rows = ll.predict(3).predictions()
    assert [r[4] for r in rows if r[0] == "one"] == [8.5, 8.5, 8.5]
    _, _, (a, _) = ref.local_level(data["b"], 0.3, 0.4)
    assert [r[4] for r in rows if r[0] == "b"] == pytest.approx([a] * 3, rel=1e-12)


def series_values(n, seed):
    rng = np.random.default_rng(seed)
    return list(20 + np.cumsum(rng.normal(0.5, 1.0, n)))


def test_fit_and_predict_errors():
    k, ll = Kalman(), LocalLevel()
    for m in (k, ll):
        with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
            m.predict(0)
        with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
            m.predict(1)
    for m in (AutoKalman(), AutoLocalLevel()):
        with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
            m.predict(0)
    with pytest.raises(ValueError) as e:
        k.fit(frame({"a": [1.0, 2.0, 3.0], "z": [4.0]}))
    assert str(e.value) == "invalid input: series z requires at least two rows for local-linear kalman forecasting"
    nan_frame = frame({"a": [1.0, NAN, 3.0]}, allow_missing_targets=True)
    for m, name in ((k, "kalman"), (ll, "local_level_kalman"), (AutoKalman(), "auto_kalman"),
                    (AutoLocalLevel(), "auto_local_level_kalman")):
        with pytest.raises(ValueError) as e:
            m.fit(nan_frame)
        assert str(e.value) == (f"invalid input: {name} requires observed finite targets; drop missing target rows "
                                "or use a model that supports allow_missing_targets")
        with pytest.raises(ValueError) as e:
            m.fit(frame({"a": [1.0, 2.0, 3.0]}, allow_irregular=True))
        assert str(e.value).startswith(f"invalid input: {name} requires a regular ForecastFrame")
    # A failed refit keeps the first fit.
    k.fit(frame({"a": [1.0, 2.0, 4.0]}))
    before = k.predict(2).predictions()
    with pytest.raises(ValueError):
        k.fit(frame({"a": [1.0]}))
    assert k.predict(2).predictions() == before
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        k.predict(0)
    for m in (k, ll, AutoKalman()):
        if m is not k:
            m.fit(frame({"a": [1.0, 2.0, 4.0]}))
        with pytest.raises(ValueError, match="^invalid input: forecast timestamp overflow$"):
            m.predict(2 ** 64 - 1)


def kalman_filter(variances):
    def run(train):
        _, _, (x, P) = ref.local_linear_trend(train, *variances)
        return x, P
    return run


def kalman_rows(variances):
    def dist(state, w):
        x, P = state
        return ref.trend_distribution(x[0], x[1], P, *variances, w, 0.0)
    return dist


def level_filter(variances):
    return lambda train: ref.local_level(train, *variances)[2]


def level_rows(variances):
    return lambda state, w: ref.level_distribution(state[0], state[1], *variances, w, 0.0)


def expected_scores(data, grids, filt, dist, min_rows, k):
    out = []
    for variances in grids:
        sse = nll = count = 0.0
        for y in data.values():
            w = ref.default_window(len(y), min_rows) if len(y) > min_rows else 0
            if w == 0:
                steps = (ref.local_linear_trend if k == 3 else ref.local_level)(y, *variances)[0]
                d = ref.diagnostics(steps, len(y), k)
                s = (d["mse"], max(-d["log_likelihood"], 0.0), 1)
            else:
                s = ref.holdout_score(y, w, filt(variances), dist(variances))
            sse, nll, count = sse + s[0], nll + s[1], count + s[2]
        out.append((variances, sse / count, nll / count))
    return out


def test_auto_kalman_scores_select_and_refit():
    # 60 rows hold out 12, 30 rows 6, 7 rows 1, 3 rows 1; 2 rows are scored in-sample.
    data = {"a": series_values(60, 3), "b": series_values(30, 4), "c": series_values(7, 5),
            "d": series_values(3, 6), "e": [3.0, 4.5]}
    grids = [(l, t, o) for l in [0.01, 0.5] for t in [0.001, 0.05] for o in [0.2, 1.5]]
    m = AutoKalman([0.01, 0.5], [0.001, 0.05], [0.2, 1.5])
    m.fit(frame(data))
    meta = json.loads(m.metadata_json())
    want = expected_scores(data, grids, kalman_filter, kalman_rows, 2, 3)
    assert len(meta["validation_scores"]) == len(want)
    for got, (v, mse, nll) in zip(meta["validation_scores"], want):
        assert (got["level_process_variance"], got["trend_process_variance"], got["observation_variance"]) == v
        assert got["mse"] == pytest.approx(mse, rel=1e-9)
        assert got["negative_log_likelihood"] == pytest.approx(nll, rel=1e-9)
    best = min(want, key=lambda s: (s[2], s[1]) + s[0])[0]
    sel = meta["selected_params"]
    assert (sel["level_process_variance"], sel["trend_process_variance"], sel["observation_variance"]) == best
    plain = Kalman(*best)
    plain.fit(frame(data))
    got = m.predict(3).predictions()
    assert {r[3] for r in got} == {"auto_kalman"}
    assert [r[:3] + r[4:] for r in got] == [r[:3] + r[4:] for r in plain.predict(3).predictions()]


def test_auto_local_level_scores_select_and_refit():
    data = {"a": series_values(60, 7), "b": series_values(12, 8), "c": [2.0, 2.5]}
    m = AutoLocalLevel(validation_window=None)
    m.fit(frame(data))
    meta = json.loads(m.metadata_json())
    grids = [(l, o) for l in LEVEL_GRID for o in OBS_GRID]
    want = expected_scores(data, grids, level_filter, level_rows, 1, 2)
    for got, (v, mse, nll) in zip(meta["validation_scores"], want, strict=True):
        assert (got["level_process_variance"], got["observation_variance"]) == v
        assert list(got) == ["level_process_variance", "mse", "negative_log_likelihood", "observation_variance"]
        assert got["mse"] == pytest.approx(mse, rel=1e-9)
        assert got["negative_log_likelihood"] == pytest.approx(nll, rel=1e-9)
    best = min(want, key=lambda s: (s[2], s[1]) + s[0])[0]
    assert tuple(meta["selected_params"].values()) == best
    assert {r[3] for r in m.predict(2).predictions()} == {"auto_local_level_kalman"}


def test_auto_window_rules_and_one_row_series():
    two = frame({"a": [1.0, 2.0], "b": [3.0, 2.0]})
    AutoKalman().fit(two)  # in-sample scoring of every series
    with pytest.raises(ValueError) as e:
        AutoKalman(validation_window=1).fit(two)
    assert str(e.value) == ("invalid input: series a has 2 rows; auto_kalman requires at least 3 rows for 2 training "
                            "observations and a real holdout")
    with pytest.raises(ValueError) as e:
        AutoKalman(validation_window=5).fit(frame({"s": [1.0, 2, 3, 4, 5, 6]}))
    assert str(e.value) == "invalid input: series s has 6 rows, so auto_kalman validation_window must be <= 4; got 5"
    with pytest.raises(ValueError) as e:
        AutoLocalLevel(validation_window=6).fit(frame({"s": [1.0, 2, 3, 4, 5, 6]}))
    assert str(e.value) == ("invalid input: series s has 6 rows, so auto_local_level_kalman validation_window must be "
                            "<= 5; got 6")
    AutoLocalLevel(validation_window=5).fit(frame({"s": [1.0, 2, 3, 4, 5, 6]}))
    one = frame({"a": [1.0, 2.0, 3.0, 4.0], "z": [7.0]})
    with pytest.raises(ValueError) as e:
        AutoKalman().fit(one)
    assert str(e.value) == "invalid input: z: invalid input: local linear kalman filter requires at least two observations"
    with pytest.raises(ValueError) as e:
        AutoLocalLevel().fit(one)
    assert str(e.value) == "invalid input: auto_local_level_kalman validation score must be finite"


def test_duplicates_are_kept_and_ties_go_to_the_smaller_variances_then_grid_order():
    data = {"s": series_values(40, 11)}
    m = AutoKalman([0.05, 0.05], [0.001], [1.0, 1.0])
    m.fit(frame(data))
    scores = json.loads(m.metadata_json())["validation_scores"]
    assert len(scores) == 4 and all(s == scores[0] for s in scores)
    # A flat series scores every level variance alike only when nothing is
    # learnt; here equal scores come from equal grid values.
    assert json.loads(m.metadata_json())["selected_params"] == {
        "level_process_variance": 0.05, "observation_variance": 1.0, "trend_process_variance": 0.001}


DETERMINISM = r"""
import json, sys
sys.path.insert(0, sys.argv[1])
from venlora import _native
from local_reference import daily_rows, panel
frame = _native.ForecastFrame(daily_rows(panel(200, seed=17, low=5, high=90)), "D")
out = []
for m in (_native.AutoKalmanForecaster(), _native.AutoLocalLevelKalmanForecaster()):
    m.fit(frame)
    out.append([m.predict(6).predictions(), m.metadata_json()])
print(json.dumps(out))
"""


def test_searches_give_the_same_results_on_one_and_eight_threads(thread_counts_agree):
    out = json.loads(thread_counts_agree(DETERMINISM, os.path.dirname(__file__)))
    assert len(out[0][0]) == 200 * 6 and len(json.loads(out[0][1])["validation_scores"]) == 64


def test_concurrent_calls_match_serial_ones():
    from concurrent.futures import ThreadPoolExecutor

    data = {f"s{i}": series_values(30 + i, 40 + i) for i in range(6)}
    shared = AutoKalman()
    shared.fit(frame(data))
    y = series_values(200, 99)

    def work(i):
        return (shared.predict(1 + i % 3).predictions(),
                _native.utility_kalman_filter(y, 0.1 * (1 + i % 2), horizon=2),
                _native.utility_series_forecast("auto_local_level_kalman", y[: 50 + i % 4], 3))

    serial = [work(i) for i in range(24)]
    with ThreadPoolExecutor(8) as pool:
        assert list(pool.map(work, range(24))) == serial


@pytest.mark.parametrize("name", ref.LONG_QUIET)
def test_long_quiet_series_fit_and_forecast_the_forward_filter(name):
    # The forecasters read only the forward pass, so the smoother's numerics
    # never decide whether they fit.
    y, variances = ref.long_quiet_series(name)
    f = frame({"s": y})
    _, _, (x, _) = ref.local_linear_trend(y, *variances)
    want = [x[0] + k * x[1] for k in range(1, 5)]
    m = Kalman(*variances)
    m.fit(f)
    assert means(m.predict(4)) == pytest.approx(want, rel=1e-9)
    params = json.dumps(dict(zip(["level_process_variance", "trend_process_variance", "observation_variance"],
                                 variances)))
    assert _native.utility_series_forecast("kalman", y, 4, params) == means(m.predict(4))
    ql, qt, r = variances
    for grids in ([[ql], [qt], [r]], [[ql, 0.05], [qt, 0.005], [r, 1.0]]):
        auto = AutoKalman(*grids)
        auto.fit(f)
        sel = json.loads(auto.metadata_json())["selected_params"]
        plain = Kalman(sel["level_process_variance"], sel["trend_process_variance"], sel["observation_variance"])
        plain.fit(f)
        assert means(auto.predict(4)) == means(plain.predict(4))


def pinned_frame(series=("long", "panel", "two")):
    rng = np.random.default_rng(7)
    data = {"long": list(5 + 0.01 * np.arange(1000) + rng.normal(size=1000)),
            "panel": list(panel(1, 11)["series_0000"]), "two": [3.0, 4.5]}
    return frame({k: data[k] for k in series})


# Forecasts of fits that succeeded before the forecasters stopped running the
# smoother, kept bit for bit: series "long", "panel" and "two", steps 1 to 3.
@pytest.mark.parametrize("make, want", [
    (lambda: Kalman(), [14.738159898991091, 14.701759026198783, 14.665358153406476, 112.99865935509155,
                        113.48891791380515, 113.97917647251876, 4.5, 4.991803278688525, 5.483606557377049]),
    (lambda: Kalman(0.2, 0.01, 0.8), [14.637253342301372, 14.58896155927452, 14.540669776247665, 112.82084326090492,
                                      113.27233687373013, 113.72383048655533, 4.5, 4.961538461538462,
                                      5.423076923076923]),
    (lambda: Kalman(1e-4, 1e-8, 10.0), [15.09188736221377, 15.102332823825195, 15.112778285436619,
                                        111.66220349724732, 112.00351396187756, 112.34482442650778, 4.5,
                                        4.999998333338889, 5.499996666677778]),
    (lambda: AutoKalman(), [14.827498580049912, 14.828187615677761, 14.82887665130561, 112.55270893995589,
                            112.93091325210305, 113.30911756425022, 4.5, 4.983870967741935, 5.46774193548387]),
    (lambda: AutoKalman([1e-4, 0.01], [1e-8, 1e-3], [10.0, 1.0]),
     [14.891290946559074, 14.88258762891888, 14.873884311278688, 112.74528971767727, 113.22003070683246,
      113.69477169598764, 4.5, 4.998338870431893, 5.496677740863787]),
])
def test_forecasts_that_fitted_before_are_unchanged(make, want):
    m = make()
    m.fit(pinned_frame())
    assert means(m.predict(3)) == want


def test_auto_scores_and_the_banks_kalman_scores_are_unchanged():
    import hashlib

    digests = {(): "baf49221bbdd752108dc3315d9debf2483b723ffbce3737869e6284f45f5663d",
               ((1e-4, 0.01), (1e-8, 1e-3), (10.0, 1.0)):
                   "5a714363d2ee745bf415bfb44ab00c867d2e3213ff735843e822cf7297490ab8"}
    for grids, digest in digests.items():
        m = AutoKalman(*map(list, grids))
        m.fit(pinned_frame())
        assert hashlib.sha256(m.metadata_json().encode()).hexdigest() == digest
    bank = _native.AutoStatsBank(0)
    bank.fit(pinned_frame(("long", "panel")))
    scores = json.loads(bank.metadata_json())["classical_bank"]["validation_scores"]
    assert [(s["expert"]["model"], s["mse"]) for s in scores if "kalman" in s["expert"]["model"]] == [
        ("kalman", 1.197091721304618), ("auto_kalman", 2.1932707201262205),
        ("local_level_kalman", 6.781379506553564), ("auto_local_level_kalman", 6.781379506553564)]
