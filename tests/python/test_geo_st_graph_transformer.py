"""PaperGraphTransformerForecaster: the constructor's checks in order, the
texts before a fit, the forecasts of the four tape profiles after one
(chained passes, owned nodes, scores against NumPy), determinism across
thread counts and the borrows between threads."""

import json
import math
import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

from venlora import _native

Frame = _native.GraphTemporalFrame
Model = _native.PaperGraphTransformerForecaster
PREFIX = "invalid graph temporal frame: "
CONFIG = PREFIX + "invalid paper graph transformer configuration"
PROFILES = ["gated_graph_temporal", "efficient_high_order", "heterogeneous_moe", "spatial_shift_graphon_moe"]
SMALL = dict(lookback=4, hidden_size=4, attention_heads=2, graph_order=2, experts=2, periodicity=4, epochs=2)
INDPTR = [0, 2, 3, 5, 5]
INDICES = [1, 3, 2, 3, 0]
DATA = [1.0, 0.5, 2.0, 0.25, 1.5]


def frame(t_count=14, n=4, horizon=2, seed=3, **optional):
    rng = np.random.default_rng(seed)
    y = np.round(10 + np.cumsum(rng.standard_normal((t_count, n)), axis=0), 3)
    return Frame.from_numpy([f"n{i}" for i in range(n)], list(range(t_count)), y, INDPTR, INDICES, DATA, horizon,
                            "hourly", **optional)


@pytest.fixture(scope="module")
def fitted():
    out = {}
    for profile in PROFILES:
        m = Model(profile, **SMALL)
        m.fit(frame())
        out[profile] = m
    return out


@pytest.mark.parametrize("kwargs, exc, text", [
    (dict(profile="heterogeneous_mo_e"), ValueError, 'unknown graph transformer profile "heterogeneous_mo_e"'),
    (dict(profile="LONG_SHORT_FUSION"), ValueError, 'unknown graph transformer profile "LONG_SHORT_FUSION"'),
    (dict(profile='a"b\\c\n'), ValueError, 'unknown graph transformer profile "a\\"b\\\\c\\n"'),
    (dict(profile="nope", backend="nope"), ValueError, 'unknown graph transformer profile "nope"'),
    (dict(profile="gated_graph_temporal", backend="cuda", lookback=1), ValueError, "invalid compute backend: "),
    (dict(profile="gated_graph_temporal", lookback=1), ValueError, CONFIG),
    (dict(profile="gated_graph_temporal", batch_size=0), ValueError, CONFIG),
    (dict(profile="gated_graph_temporal", batch_size=33), ValueError, CONFIG),
    (dict(profile="gated_graph_temporal", attention_heads=3), ValueError, CONFIG),
    (dict(profile="gated_graph_temporal", attention_heads=32), ValueError, CONFIG),
    (dict(profile="efficient_high_order", graph_order=0), ValueError, CONFIG),
    (dict(profile="gated_graph_temporal", learning_rate=0.0), ValueError, CONFIG),
    (dict(profile="gated_graph_temporal", learning_rate=math.nan), ValueError, CONFIG),
    (dict(profile="gated_graph_temporal", weight_decay=-0.1), ValueError, CONFIG),
    (dict(profile="gated_graph_temporal", weight_decay=math.inf), ValueError, CONFIG),
    (dict(profile="long_short_fusion", recent_window=13), ValueError, CONFIG),
    (dict(profile="gated_graph_temporal", hidden_size=2**40, attention_heads=1), ValueError, CONFIG),
])
def test_constructor_refusals_in_order(kwargs, exc, text):
    with pytest.raises(exc) as info:
        Model(**kwargs)
    assert str(info.value).startswith(text) if text.endswith(": ") else str(info.value) == text


def test_constructor_types_and_accepted_values():
    with pytest.raises(TypeError, match="lookback"):
        Model("gated_graph_temporal", lookback=None)
    with pytest.raises(OverflowError):
        Model("gated_graph_temporal", lookback=-1)
    with pytest.raises(TypeError):
        Model(None)
    for kwargs in (dict(batch_size=32), dict(weight_decay=0.0), dict(weight_decay=-0.0), dict(lookback=2),
                   dict(recent_window=13)):
        Model("gated_graph_temporal", **kwargs)
    assert Model("gated_graph_temporal").backend() == "cpu"
    assert Model("gated_graph_temporal", backend="CPU").backend() == "cpu"


def test_architecture_reports():
    reports = {p: json.loads(Model(p, experts=6).architecture_json())
               for p in PROFILES + ["long_short_fusion"]}
    assert reports["heterogeneous_moe"]["profile"] == "heterogeneous_mo_e"
    assert reports["spatial_shift_graphon_moe"]["profile"] == "spatial_shift_graphon_mo_e"
    assert reports["gated_graph_temporal"]["components"] == [
        "normalized_graph_convolution", "causal_temporal_attention", "gru_reset_update_gates"]
    assert len(reports["long_short_fusion"]["components"]) == 13
    for p, r in reports.items():
        assert list(r) == ["profile", "components", "graphon_expert_count", "direct_multi_horizon",
                           "trainable_forecast_head"]
        assert r["graphon_expert_count"] == (6 if p == "spatial_shift_graphon_moe" else 0)
        assert r["direct_multi_horizon"] is True and r["trainable_forecast_head"] is False
    assert len(reports["efficient_high_order"]["components"]) == 4
    assert len(reports["spatial_shift_graphon_moe"]["components"]) == 7
    assert len(reports["heterogeneous_moe"]["components"]) == 6


def test_texts_before_a_fit():
    m = Model("gated_graph_temporal", **SMALL)
    with pytest.raises(ValueError, match="^model must be fit before prediction$"):
        m.predict(3)
    for method in (m.predict, m.predict_median, m.predict_owned):
        with pytest.raises(ValueError, match=f"^{PREFIX}prediction horizon must be positive$"):
            method(0)
    with pytest.raises(ValueError, match=f"^{PREFIX}actual horizon cannot be empty$"):
        m.score([])
    with pytest.raises(TypeError):
        m.score("abc")
    with pytest.raises(ValueError, match="^model must be fit before prediction$"):
        m.historical_fits()


def test_fits_without_a_checkpoint_path():
    m = Model("gated_graph_temporal", **SMALL)
    m.fit(frame(), None)
    m.fit(frame(), checkpoint_path=None)


@pytest.mark.parametrize("profile", PROFILES)
def test_forecasts_after_a_fit(fitted, profile):
    m = fitted[profile]
    three = m.predict(3)
    assert len(three) == 3 and all(len(r) == 4 for r in three)
    assert all(math.isfinite(v) for r in three for v in r)
    assert m.predict_median(3) == three
    six = m.predict(6)
    assert six[:3] == three
    assert m.predict(1) == three[:1]
    assert m.score(three) == 0.0
    actual = (np.array(three) + np.arange(12).reshape(3, 4) * 0.1).tolist()
    assert m.score(actual) == pytest.approx(math.sqrt(np.mean((np.array(three) - np.array(actual)) ** 2)), rel=1e-12)
    with pytest.raises(ValueError, match=f"^{PREFIX}prediction and actual rows must have the same width$"):
        m.score([r[:3] for r in three])
    start, fits = m.historical_fits()
    assert start == 4 and len(fits) == 14 - 4 and all(len(r) == 4 for r in fits)
    assert json.loads(m.architecture_json())["trainable_forecast_head"] is True


def test_owned_forecasts_keep_the_owned_nodes():
    m = Model("efficient_high_order", **SMALL)
    m.fit(frame(owner_mask=[True, False, True, True]))
    rows = m.predict(3)
    assert m.predict_owned(3) == [[r[0], r[2], r[3]] for r in rows]


def test_frame_length_and_failed_fits_keep_the_model():
    m = Model("gated_graph_temporal", **SMALL)
    with pytest.raises(ValueError, match=f"^{PREFIX}target length must exceed lookback plus horizon$"):
        m.fit(frame(t_count=6))
    m.fit(frame())
    before = m.predict(2)
    wild = Model("gated_graph_temporal", **{**SMALL, "learning_rate": 1e308})
    with pytest.raises(ValueError, match=f"^{PREFIX}graph transformer training produced non-finite parameters$"):
        wild.fit(frame())
    with pytest.raises(ValueError, match="^model must be fit before prediction$"):
        wild.predict(2)
    with pytest.raises(ValueError, match=f"^{PREFIX}target length"):
        m.fit(frame(t_count=6))
    assert m.predict(2) == before



@pytest.mark.skipif(os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE") >= 160e9,
                    reason="a machine that holds the tables")
def test_a_period_as_long_as_the_series_is_refused_before_its_tables():
    # Its division tables would be quadratic in 100,000 phases, some 160 GB.
    t_count = 100_000
    y = np.sin(np.arange(t_count) / 7.0).reshape(t_count, 1)
    f = Frame.from_numpy(["a"], list(range(t_count)), y, [0, 0], [], [], 2, "hourly")
    m = Model("spatial_shift_graphon_moe", **{**SMALL, "periodicity": t_count})
    with pytest.raises(ValueError, match=f"^{PREFIX}spatial-shift graph division of periodicity 100000 needs more "
                                         "memory than is available$"):
        m.fit(f)
    with pytest.raises(ValueError, match="^model must be fit before prediction$"):
        m.predict(1)


CHILD = """
import sys
sys.path[:0] = {paths!r}
from test_geo_st_graph_transformer import Model, SMALL, frame
for profile in {profiles!r}:
    m = Model(profile, **SMALL)
    m.fit(frame())
    print(repr(m.predict(3)))
"""


def test_fits_repeat_across_thread_counts():
    here = os.path.dirname(os.path.abspath(__file__))
    code = CHILD.format(paths=[here] + sys.path, profiles=PROFILES)
    outputs = []
    for threads in ("1", "8"):
        env = dict(os.environ, VENLORA_NUM_THREADS=threads)
        p = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=600)
        assert p.returncode == 0, p.stderr[-2000:]
        outputs.append(p.stdout)
    assert outputs[0] == outputs[1]
    again = Model("heterogeneous_moe", **SMALL)
    again.fit(frame())
    assert repr(again.predict(3)) == outputs[0].splitlines()[2]


def run_in_thread(call):
    out = {}

    def work():
        try:
            out["value"] = call()
        except Exception as exc:  # noqa: BLE001 - reported to the test
            out["error"] = exc

    t = threading.Thread(target=work)
    t.start()
    return t, out


def wait_until_refused(call, message, deadline=20.0):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        try:
            call()
        except RuntimeError as exc:
            assert str(exc) == message
            return True
        time.sleep(0.002)
    return False


def test_borrows_between_threads(fitted):
    m = fitted["gated_graph_temporal"]
    expected = m.predict(3)
    threads = [run_in_thread(lambda: m.predict(3)) for _ in range(4)]
    for t, out in threads:
        t.join()
        assert out == {"value": expected}
    slow = Model("heterogeneous_moe", **{**SMALL, "epochs": 400})
    data = frame()

    def fit_until_taken():
        # A probe may hold the shared borrow at the moment the fit starts.
        while True:
            try:
                return slow.fit(data)
            except RuntimeError as exc:
                assert str(exc) == "Already borrowed"

    t, out = run_in_thread(fit_until_taken)

    def predict_unless_unfitted():
        try:
            slow.predict(2)
        except ValueError:  # the fit has not taken the model yet
            pass

    assert wait_until_refused(predict_unless_unfitted, "Already mutably borrowed")
    t.join()
    assert "error" not in out
    busy = Model("heterogeneous_moe", **SMALL)
    busy.fit(frame())
    stop = threading.Event()

    def predict_until_stopped():
        while not stop.is_set():
            try:
                busy.predict(200)
            except RuntimeError as exc:  # a probing fit that got in first
                assert str(exc) == "Already mutably borrowed"

    t, out = run_in_thread(predict_until_stopped)
    refused = wait_until_refused(lambda: busy.fit(data), "Already borrowed")
    stop.set()
    t.join()
    assert refused and "error" not in out


def test_webgpu_trains_one_profile_when_listed():
    doc = json.loads(_native.accelerator_capabilities_value())
    if not any(e["backend"] == "webgpu" and e["available"] for e in doc["backends"]):
        pytest.skip("no webgpu adapter on this machine")
    m = Model("gated_graph_temporal", backend="webgpu", **SMALL)
    assert m.backend() == "webgpu"
    m.fit(frame())
    rows = m.predict(2)
    assert len(rows) == 2 and all(math.isfinite(v) for r in rows for v in r)
    assert Model("gated_graph_temporal", backend="auto").backend() != "webgpu"
