"""AutoForecastModel from Python: construction checks in their order, the fit
preparation texts, the fitted weights and members, predict checks, the
metadata document, backtests, the owner thread and thread counts."""

import json
import os
import subprocess
import sys
import threading

import numpy as np
import pytest

from venlora import _native
from local_reference import daily_rows, panel

ForecastFrame = _native.ForecastFrame
Auto = _native.AutoForecastModel
SMALL = dict(n_estimators=10, min_samples_leaf=3)


def frame(series, **kwargs):
    return ForecastFrame(daily_rows(series), "D", **kwargs)


def equal_panel(count=3, n=40, seed=5):
    return frame(panel(count, seed, low=n, high=n, season=7))


def fail_text(**kw):
    with pytest.raises(ValueError) as info:
        Auto(**kw)
    return str(info.value)


NAN = float("nan")


@pytest.mark.parametrize("kw, text", [
    (dict(season_length=0, validation_origin_count=0, max_direct_horizon=0), "auto forecast season_length must be positive"),
    (dict(validation_window=0, validation_origin_count=0), "auto forecast validation_window must be positive"),
    (dict(validation_origin_count=0, max_direct_horizon=0), "auto forecast validation_origin_count must be positive"),
    (dict(max_direct_horizon=0, baseline_displacement_gain=2.0), "auto forecast max_direct_horizon must be positive"),
    (dict(baseline_displacement_gain=1.5, min_blend_weight=0.9, max_blend_weight=0.8),
     "auto forecast baseline_displacement_gain must be between 0 and 1"),
    (dict(baseline_displacement_gain=NAN), "auto forecast baseline_displacement_gain must be between 0 and 1"),
    (dict(hard_winner_relative_gain=NAN, min_blend_weight=2.0), "auto forecast hard_winner_relative_gain must be between 0 and 1"),
    (dict(hard_winner_relative_gain=-0.1), "auto forecast hard_winner_relative_gain must be between 0 and 1"),
    (dict(min_blend_weight=0.9, max_blend_weight=0.8, max_candidate_count=0),
     "auto forecast blend weights must satisfy 0 <= min <= max <= 1"),
    (dict(max_blend_weight=NAN), "auto forecast blend weights must satisfy 0 <= min <= max <= 1"),
    (dict(max_blend_weight=1.2), "auto forecast blend weights must satisfy 0 <= min <= max <= 1"),
    # No candidate could carry a weight: refused here, not at every fit.
    (dict(min_blend_weight=0.0, max_blend_weight=0.0), "auto forecast blend weights must satisfy 0 <= min <= max <= 1"),
    (dict(min_blend_weight=-0.0, max_blend_weight=-0.0), "auto forecast blend weights must satisfy 0 <= min <= max <= 1"),
    (dict(max_candidate_count=0), "auto forecast max_candidate_count must be positive"),
])
def test_constructor_checks_in_order(kw, text):
    assert fail_text(**kw) == "invalid input: " + text


@pytest.mark.parametrize("kw", [
    {}, dict(baseline_displacement_gain=0.0, hard_winner_relative_gain=1.0),
    dict(baseline_displacement_gain=1.0, hard_winner_relative_gain=0.0, min_blend_weight=0.0, max_blend_weight=1.0),
    dict(min_blend_weight=0.5, max_blend_weight=0.5), dict(validation_window=None, max_candidate_count=None),
    dict(validation_window=1, max_candidate_count=13), dict(objective="rmse+wape"), dict(objective="rmse-wape"),
    dict(objective="wape"), dict(backend="nosuch"),
])
def test_constructions_that_build(kw):
    m = Auto(**kw)
    assert json.loads(m.metadata_json())["mode"] == "venlora_auto_forecast"


def test_objectives_recursive_and_none():
    assert json.loads(Auto(objective="rmse+wape").metadata_json())["objective"] == "rmse_wape"
    assert json.loads(Auto(objective="rmse").metadata_json())["objective"] == "rmse"
    # The rejected text is quoted, with its own quotes escaped.
    assert fail_text(objective="RMSE") == \
        "invalid input: unknown forecast objective \"RMSE\"; expected 'rmse', 'wape', or 'rmse_wape'"
    assert fail_text(objective='a"b') == \
        "invalid input: unknown forecast objective \"a\\\"b\"; expected 'rmse', 'wape', or 'rmse_wape'"
    # recursive=False is refused before any other setting is looked at.
    assert fail_text(recursive=False, season_length=0, objective="nosuch") == \
        "AutoForecastModel currently supports recursive=true only"
    for name in ("season_length", "validation_origin_count", "objective", "baseline_displacement_gain",
                 "max_direct_horizon", "recursive", "target_mode", "backend"):
        with pytest.raises(TypeError, match=f"argument '{name}'"):
            Auto(**{name: None})


def fit_text(f, **kw):
    with pytest.raises(ValueError) as info:
        Auto(**{**SMALL, **kw}).fit(f)
    return str(info.value)


def ramp_frame(lengths, **kwargs):
    return frame({k: list(np.arange(1.0, n + 1.0)) for k, n in lengths.items()}, **kwargs)


def test_fit_preparation_texts():
    assert fit_text(ramp_frame({"a": 4, "b": 40})) == \
        "invalid input: auto forecast requires more than 4 rows per series for a real holdout; minimum history is 4"
    assert fit_text(ramp_frame({"a": 5})) == (
        "invalid input: auto forecast validation_origin_count must be <= 1 for validation_window=1 while retaining 4 "
        "training rows per series; got 2")
    assert fit_text(ramp_frame({"a": 50}), validation_window=47) == \
        "invalid input: auto forecast validation_window must be <= 46 to retain 4 training rows per series; got 47"
    nan = {"a": [1.0, NAN] + list(np.arange(3.0, 20.0))}
    assert fit_text(frame(nan, allow_missing_targets=True)) == (
        "invalid input: venlora_auto_forecast requires observed finite targets; drop missing target rows or use a "
        "model that supports allow_missing_targets")
    assert fit_text(ramp_frame({"a": 20}, allow_irregular=True)) == (
        "invalid input: venlora_auto_forecast requires a regular ForecastFrame; use a regularized frame or a model "
        "that supports irregular history")


def test_unknown_backend_fails_inside_a_candidate():
    f = equal_panel(2, 30)
    assert fit_text(f, backend="nosuch", max_candidate_count=1).startswith(
        "invalid input: auto forecast candidate venlora_lag failed validation: invalid input: ")
    text = fit_text(f, backend="nosuch")
    assert text.startswith("invalid input: auto forecast candidate ") and " failed validation: invalid input: " in text


def test_predict_and_fit_argument_checks():
    m = Auto(**SMALL)
    with pytest.raises(ValueError, match=r"^invalid input: auto forecast model must be fitted$"):
        m.predict(3)
    with pytest.raises(ValueError, match=r"^invalid input: forecast horizon must be positive$"):
        m.predict(0)
    with pytest.raises(TypeError, match="frame"):
        m.fit([("a", "2024-01-01", 1.0)])
    with pytest.raises(OverflowError):
        m.predict(-1)
    m.fit(equal_panel())
    with pytest.raises(ValueError, match=r"^invalid input: forecast horizon must be positive$"):
        m.predict(0)
    assert len(m.predict(3).predictions()) == 9


def test_single_candidate_is_the_only_member():
    f = equal_panel(3, 40)
    m = Auto(max_candidate_count=1, **SMALL)
    m.fit(f)
    md = json.loads(m.metadata_json())
    assert md["weights"] == {"venlora_lag": 1.0}
    assert list(md["members"]) == ["venlora_lag"]
    assert md["members"]["venlora_lag"]["model"] == "venlora_lag"
    assert all(w == {"venlora_lag": 1.0} for w in md["horizon_weights"].values())
    assert set(md["series_weights"]) == {"series_0000", "series_0001", "series_0002"}
    assert {s["expert"] for s in md["validation_scores"]} == {"venlora_lag"}
    # Overall, eight steps and three series.
    assert len(md["validation_scores"]) == 1 + 8 + 3
    assert md["validation_window"] == 8 and md["validation_origin_count"] == 2 and md["nonnegative_output"] is True
    preds = m.predict(4).predictions()
    assert len(preds) == 12 and all(p[3] == "venlora_auto_forecast" for p in preds)


def test_smallest_accepted_blend_bounds_fit():
    # The gating takes every pair the constructor takes; a single candidate
    # wins outright, so even a tiny maximum leaves it weight 1.
    m = Auto(max_candidate_count=1, min_blend_weight=0.0, max_blend_weight=1e-300, **SMALL)
    m.fit(equal_panel(2, 30))
    assert json.loads(m.metadata_json())["weights"] == {"venlora_lag": 1.0}


def test_metadata_document():
    before = json.loads(Auto().metadata_json())
    assert len(before) == 18
    assert [k for k, v in before.items() if v is None] == [
        "effective_lag_config", "horizon_weights", "members", "nonnegative_output", "series_weights",
        "validation_origin_count", "validation_scores", "validation_window", "weights"]
    assert before["blend_bounds"] == {"max": 0.85, "min": 0.15}
    assert before["baseline"] == "venlora_lag" and before["series_weight_min_validation_points"] == 4
    assert list(before) == sorted(before)

    m = Auto(validation_window=12, max_candidate_count=2, **SMALL)
    m.fit(equal_panel(2, 60))
    text = m.metadata_json()
    assert " " not in text and "\n" not in text
    md = json.loads(text)
    assert len(md) == 18 and list(md) == sorted(md)
    assert list(md["horizon_weights"]) == ["1", "10", "11", "12", "2", "3", "4", "5", "6", "7", "8", "9"]
    for score in md["validation_scores"]:
        assert list(score) == ["expert", "horizon", "metric", "series_id", "value"]
        assert score["metric"] == "rmse_wape" and score["value"] >= 0
        assert score["horizon"] is None or score["series_id"] is None
    assert md["effective_lag_config"]["lags"] == sorted(set(md["effective_lag_config"]["lags"]))
    for weights in [md["weights"], *md["horizon_weights"].values(), *md["series_weights"].values()]:
        assert sum(weights.values()) == pytest.approx(1.0, abs=1e-12)
        assert set(weights) <= set(md["members"])


def test_blend_follows_the_member_forecasts():
    f = equal_panel(3, 45)
    m = Auto(**SMALL)
    m.fit(f)
    md = json.loads(m.metadata_json())
    assert set(md["members"]) >= set(md["weights"])
    assert all(0.15 - 1e-12 <= w <= 0.85 + 1e-12 for w in md["weights"].values()) or len(md["weights"]) == 1
    preds = m.predict(10).predictions()
    assert len(preds) == 30 and all(p[4] >= 0 for p in preds)  # every target was positive


def test_negative_targets_leave_the_output_signed():
    series = panel(2, 9, low=40, high=40, season=7, positive=False)
    series = {k: list(np.asarray(v) - 200.0) for k, v in series.items()}
    m = Auto(max_candidate_count=2, **SMALL)
    m.fit(frame(series))
    md = json.loads(m.metadata_json())
    assert md["nonnegative_output"] is False
    assert any(p[4] < 0 for p in m.predict(3).predictions())


def test_backtest_starts_every_fold_unfitted():
    f = equal_panel(3, 60)
    sp = _native.RollingOriginSplitter(horizon=4, step=4, min_train_size=40, n_splits=2)
    b = _native.RollingOriginBacktester(sp, 7)
    m = Auto(max_candidate_count=3, **SMALL)
    unfitted = b.run_auto_forecast(m, f)
    m.fit(f)
    before = m.metadata_json()
    fitted = b.run_auto_forecast(m, f)
    assert fitted.to_json() == unfitted.to_json()
    assert m.metadata_json() == before
    rows = f.rows()
    for x in fitted.folds:
        fresh = Auto(max_candidate_count=3, **SMALL)
        fresh.fit(ForecastFrame([rows[i] for i in x.fold.train_indices], "D"))
        assert x.predictions == fresh.predict(4).predictions()


def run_in_thread(fn):
    out = {}

    def work():
        try:
            out["value"] = fn()
        except BaseException as exc:  # the owner-thread failure derives from BaseException
            # Without its traceback the error does not tie this thread's frame
            # (and the model in `fn`) into a cycle that any thread may collect.
            out["error"] = exc.with_traceback(None)

    t = threading.Thread(target=work)
    t.start()
    t.join()
    return out


def test_owner_thread_rule():
    m = Auto(max_candidate_count=1, **SMALL)
    f = equal_panel(2, 30)
    m.fit(f)
    expected = m.predict(2).predictions()
    for call in (lambda: m.predict(2), m.metadata_json, lambda: m.fit(f)):
        err = run_in_thread(call)["error"]
        assert type(err).__name__ == "NativeInternalError"
        assert not isinstance(err, Exception)
        assert "_native::NativeAutoForecastModel is unsendable, but sent to another thread" in str(err)
    assert m.predict(2).predictions() == expected
    # A model made on another thread belongs to that thread, which also drops it.
    box, ready, done = [], threading.Event(), threading.Event()

    def owner():
        box.append(Auto(max_candidate_count=1, **SMALL))
        ready.set()
        done.wait()
        box.clear()

    t = threading.Thread(target=owner)
    t.start()
    ready.wait()
    try:
        with pytest.raises(BaseException) as info:
            box[0].metadata_json()
        assert type(info.value).__name__ == "NativeInternalError"
        assert "sent to another thread" in str(info.value)
        del info
    finally:
        done.set()
        t.join()
    assert box == []


def test_drop_on_another_thread_is_reported():
    code = (
        "import sys, threading, gc\n"
        "from venlora import _native\n"
        "seen = []\n"
        "sys.unraisablehook = lambda u: seen.append(str(u.exc_value))\n"
        "box = []\n"
        "t = threading.Thread(target=lambda: box.append(_native.AutoForecastModel()))\n"
        "t.start(); t.join()\n"
        "box.clear(); gc.collect()\n"
        "print(seen)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert "_native::NativeAutoForecastModel is unsendable, but is being dropped on another thread" in out
    assert out.count("unsendable") == 1


def test_drop_while_the_owner_thread_runs_is_reported():
    # The owner stays alive and keeps running Python code while the main
    # thread drops the last reference: the drop still belongs to the main
    # thread, on both interpreters.
    code = (
        "import sys, threading, time\n"
        "from venlora import _native\n"
        "seen = []\n"
        "sys.unraisablehook = lambda u: seen.append((threading.current_thread().name, str(u.exc_value)))\n"
        "box, ready, dropped = [], threading.Event(), threading.Event()\n"
        "def owner():\n"
        "    box.append(_native.AutoForecastModel())\n"
        "    ready.set()\n"
        "    dropped.wait()\n"
        "    for _ in range(2000):\n"
        "        sum(range(50))\n"
        "    time.sleep(0.05)\n"
        "t = threading.Thread(target=owner, name='owner')\n"
        "t.start(); ready.wait()\n"
        "box.clear()\n"
        "dropped.set(); t.join()\n"
        "print(seen)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == str([("MainThread",
                                "_native::NativeAutoForecastModel is unsendable, but is being dropped on another thread")])


def test_one_and_eight_threads_give_the_same_fit(thread_counts_agree):
    code = (
        "import sys; sys.path.insert(0, %r)\n"
        "from test_auto_forecast import *\n"
        "m = Auto(**SMALL)\n"
        "m.fit(equal_panel(4, 50))\n"
        "print(repr(m.predict(7).predictions()), m.metadata_json())\n" % os.path.dirname(__file__))
    assert thread_counts_agree(code).count("venlora_auto_forecast") > 28
