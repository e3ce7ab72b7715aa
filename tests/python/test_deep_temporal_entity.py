"""The temporal entity transformer from Python: the fit against an
independent NumPy/Python computation (draws, features, ridge solutions,
intercepts, residual scales), the checks in order, the artifact reader, and
the forecast, whose every step predicts its own lead."""
import json
import math

import numpy as np
import pytest

from machine_backends import available_backends
from temporal_entity_reference import QUERY_SEED, KEY_SEED, fit, forecast, lcg_rows
from venlora import _native

AT = r" at line \d+ column \d+$"
KEYS = ["model_class", "model_version", "lookback", "horizon", "entity_count", "attention_heads",
        "attention_queries", "attention_keys", "decoder_weights", "intercepts", "residual_scales", "last_window",
        "schema_hash", "backend"]
WEBGPU = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU adapter")


def panel(t=40, e=3, seed=1):
    rng = np.random.default_rng(seed)
    return (np.cumsum(rng.standard_normal((t, e)), axis=0) + 5).round(3).tolist()


def fit_value(y, lookback, horizon, backend="cpu"):
    return json.loads(_native.deep_temporal_entity_fit_value(json.dumps(y), lookback, horizon, backend=backend))


def predict(art, steps):
    text = art if isinstance(art, str) else json.dumps(art)
    return json.loads(_native.deep_temporal_entity_predict_value(text, steps))


def close(a, b, rel=1e-9):
    a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
    assert a.shape == b.shape
    assert np.all(np.abs(a - b) <= rel * np.maximum(np.abs(b), 1e-300)), np.max(np.abs(a - b))


# ---------------------------------------------------------------- fit

@pytest.mark.parametrize("lookback,heads,features", [(1, 2, 7), (2, 2, 7), (4, 4, 11), (6, 6, 15), (30, 6, 15)])
def test_fit_equals_the_reference(lookback, heads, features):
    y = panel(t=lookback + 20, e=3)
    art = fit_value(y, lookback, 3)
    ref = fit(y, lookback, 3)
    assert list(art) == KEYS
    assert (art["model_class"], art["model_version"]) == ("TemporalEntityTransformer", "1")
    assert (art["lookback"], art["horizon"], art["entity_count"], art["attention_heads"]) == (lookback, 3, 3, heads)
    assert len(art["attention_queries"]) == heads and len(art["attention_keys"]) == heads
    assert art["attention_queries"] == ref["queries"] and art["attention_keys"] == ref["keys"]
    assert np.shape(art["decoder_weights"]) == (3, 3, features)
    close(art["decoder_weights"], ref["decoders"])
    close(art["intercepts"], ref["intercepts"])
    close(art["residual_scales"], ref["scales"])
    assert art["last_window"] == y[-lookback:]
    assert art["schema_hash"] == "temporal_entity:3:5564534102605005053"
    assert art["backend"]["requested"] == "cpu" and art["backend"]["selected"] == "cpu"


def test_draws_are_the_seeded_lcg():
    # the first value of each member by hand: one LCG step from the seed
    mask = (1 << 64) - 1
    for seed, key in [(QUERY_SEED, "attention_queries"), (KEY_SEED, "attention_keys")]:
        state = (seed * 0x5851F42D4C957F2D + 0x14057B7EF767814F) & mask
        first = ((state >> 11) * 2.0**-53 * 2 - 1) / math.sqrt(4)
        art = fit_value(panel(), 4, 2)
        assert art[key][0][0] == first
        assert all(-0.5 <= v < 0.5 for row in art[key] for v in row)
    assert lcg_rows(1, 1, QUERY_SEED, 1.0)[0][0] * 0.5 == fit_value(panel(), 4, 2)["attention_queries"][0][0]


def test_one_entity_has_equal_pooled_pairs_and_the_window_count_is_exact():
    y = [[float(v)] for v in [1, 3, 2, 5, 4, 6, 8, 7]]
    art = fit_value(y, 3, 2)
    close(art["decoder_weights"], fit(y, 3, 2)["decoders"])
    # T = L + Hz + 1 gives two windows: the intercept of step k is the mean of two targets
    y = panel(t=6, e=2)
    art = fit_value(y, 3, 2)
    for k in range(2):
        for e in range(2):
            assert art["intercepts"][k][e] == pytest.approx((y[3 + k][e] + y[4 + k][e]) / 2, rel=1e-15)


@pytest.mark.parametrize("y,lookback,horizon,msg", [
    ([], 0, 0, "panel matrix must be non-empty"),
    ([[]], 1, 1, "panel matrix must be non-empty"),
    ([[1.0, 2.0], [1.0]], 0, 1, "panel rows must be finite and have the same width"),
    ([[1.0], [2.0, 3.0]], 1, 1, "panel rows must be finite and have the same width"),
    ([[1.0]] * 5, 0, 1, "lookback and horizon must be positive"),
    ([[1.0]] * 5, 1, 0, "lookback and horizon must be positive"),
    ([[1.0]] * 5, 5, 1, "panel history must exceed lookback"),
    ([[1.0]] * 5, 3, 2, "panel history must exceed lookback plus horizon"),
    ([[1.0]] * 5, 3, 2**64 - 1, "panel history must exceed lookback plus horizon"),
    ([[1.0]] * 5, 2**64 - 1, 2**64 - 1, "panel history must exceed lookback"),
])
def test_fit_checks_in_order(y, lookback, horizon, msg):
    with pytest.raises(ValueError) as e:
        _native.deep_temporal_entity_fit_value(json.dumps(y), lookback, horizon, backend="cpu")
    assert str(e.value) == "invalid argument: " + msg


def test_fit_resolves_the_backend_first_and_reads_numbers_only():
    with pytest.raises(ValueError, match="^invalid argument: .*nope"):
        _native.deep_temporal_entity_fit_value("[]", 0, 0, backend="nope")
    with pytest.raises(ValueError, match="invalid type: null, expected f64" + AT):
        _native.deep_temporal_entity_fit_value("[[1.0], [null]]", 1, 1)
    with pytest.raises(OverflowError):
        _native.deep_temporal_entity_fit_value("[[1.0]]", -1, 1)
    with pytest.raises(TypeError):
        _native.deep_temporal_entity_fit_value("[[1.0]]", 1.0, 1)


def one_step_forecasts(scale, seeds=range(8)):
    """Forecasts of the next row of random walks near 1 (in their unit),
    fitted on the walks times scale and scaled back, with the next rows."""
    got, nxt, last = [], [], []
    for seed in seeds:
        walk = np.cumsum(0.1 * np.random.default_rng(seed).standard_normal((121, 6)), axis=0)
        art = fit_value((walk[:120] * scale).tolist(), 4, 1)
        got.append(np.array(predict(art, 1)[0]) / scale)
        nxt.append(walk[120])
        last.append(walk[119])
    return np.array(got), np.array(nxt), np.array(last)


def test_small_values_are_forecast_as_well_as_values_near_one():
    # The decoders' ridge follows the panel's variance: on values of 1e-6
    # or 1e-3 they still lean on the last values instead of shrinking to
    # the constant, and do no worse than at 1 (next to the last value, the
    # best forecast of a random walk).
    fits = {}
    for scale in (1e-6, 1e-3, 1.0):
        got, nxt, last = one_step_forecasts(scale)
        assert np.mean(np.abs(got - nxt)) <= 1.2 * np.mean(np.abs(last - nxt)), scale
        fits[scale] = got
    # The attention's scores move with the values by about their size, so
    # the fits at 1e-6 and 1e-3 differ by less than 1e-4 of the forecasts.
    assert np.max(np.abs(fits[1e-3] - fits[1e-6])) <= 1e-4 * np.max(np.abs(fits[1e-6]))


@pytest.mark.parametrize("level,unit", [(1e4, 1.0), (1e7, 1.0), (-1e9, 1.0), (1e9, 1e6), (0.0, 1e-6), (-0.0, 1e6)])
def test_decoders_far_from_zero_solve_the_ridge_problem(level, unit):
    # Every value feature carries the level beside the constant; the
    # decoders still come out as the exact solution of the same problem.
    rng = np.random.default_rng(4)
    y = (np.cumsum(rng.standard_normal((30, 3)), axis=0) * unit + level).tolist()
    art = fit_value(y, 3, 2)
    close(art["decoder_weights"], fit(y, 3, 2)["decoders"], rel=1e-8)


def walk_errors(level, backend="cpu"):
    """The mean absolute one-step error, in steps, of six random walks near
    5 (steps of 0.1) fitted on 120 rows shifted by level."""
    walks = 5 + np.cumsum(0.1 * np.random.default_rng(1).standard_normal((121, 6)), axis=0) + level
    got = predict(fit_value(walks[:120].tolist(), 4, 1, backend), 1)[0]
    return np.mean(np.abs(np.array(got) - walks[120])) / 0.1


@pytest.mark.parametrize("backend", ["cpu", pytest.param("webgpu", marks=WEBGPU)])
def test_walks_far_from_zero_forecast_as_near_it(backend):
    near = walk_errors(0.0, backend)
    assert near < 1.1  # the last value's error is 0.97
    for level in (1e4, 1e7, 1e9, -1e9):
        assert walk_errors(level, backend) <= 1.1 * near, level


def test_a_fit_that_overflows_is_refused_naming_the_member():
    y = [[1e300 * ((i % 3) - 1) + 1e299 * i] for i in range(12)]
    with pytest.raises(ValueError, match=r"^invalid argument: fitted (decoder_weights|intercepts|residual_scales) "
                                         r"is not finite$"):
        _native.deep_temporal_entity_fit_value(json.dumps(y), 2, 1, backend="cpu")


# ---------------------------------------------------------------- forecast

def test_forecast_equals_the_reference_and_reuses_the_last_decoder():
    art = fit_value(panel(), 4, 3)
    assert predict(art, 0) == predict(art, 3)
    for steps in (1, 3, 7):
        got = predict(art, steps)
        assert len(got) == steps and all(len(r) == 3 for r in got)
        close(got, forecast(art, steps), rel=1e-12)
    assert predict(art, 7)[:3] == predict(art, 3)


def hand_artifact(decoders, last_window, lookback=1, **changes):
    """Lookback 1: both pooled values of a head equal the last value, so a
    decoder row [c, 0, 0, ...] forecasts c times the window's last value."""
    ents = len(last_window[0])
    art = {"model_class": "TemporalEntityTransformer", "model_version": "1", "lookback": lookback,
           "horizon": len(decoders), "entity_count": ents, "attention_heads": 2,
           "attention_queries": [[0.5], [-0.25]], "attention_keys": [[0.1], [0.2]],
           "decoder_weights": [[[c] + [0.0] * 6 for _ in range(ents)] for c in decoders],
           "intercepts": [[0.0] * ents for _ in decoders], "residual_scales": [0.0] * ents,
           "last_window": last_window, "schema_hash": "x", "backend": {"requested": "cpu", "selected": "cpu",
                                                                       "available": ["cpu"]}}
    art.update(changes)
    return art


def test_each_step_predicts_its_own_lead():
    art = hand_artifact([2.0, 3.0, 5.0], [[1.0]])
    # steps 0..2 use the observed window; then the last decoder rolls by one
    # row over the forecasts of leads 1, 2, ...
    assert predict(art, 5) == [[2.0], [3.0], [5.0], [10.0], [15.0]]
    assert predict(art, 0) == [[2.0], [3.0], [5.0]]
    one = hand_artifact([4.0], [[1.0, -2.0]])
    assert predict(one, 3) == [[4.0, -8.0], [16.0, -32.0], [64.0, -128.0]]


def test_stored_intercepts_and_scales_do_not_change_forecasts():
    art = fit_value(panel(), 3, 2)
    base = predict(art, 4)
    art["intercepts"] = [[123.0] * 3] * 7
    art["residual_scales"] = []
    art["attention_heads"] = 99
    art["schema_hash"] = "anything"
    assert predict(art, 4) == base


def test_decoder_rows_longer_than_the_features_are_refused():
    art = hand_artifact([2.0], [[1.0]])
    assert predict(art, 2) == [[2.0], [4.0]]
    art["decoder_weights"][0][0] += [1000.0, 1000.0]
    with pytest.raises(ValueError, match="^invalid argument: temporal entity artifact decoder_weights rows must have "
                                         "one weight per feature$"):
        predict(art, 2)


def test_short_last_window_message():
    art = fit_value(panel(), 3, 2)
    art["last_window"] = art["last_window"][1:]
    with pytest.raises(ValueError, match="^invalid argument: temporal entity artifact last window does not match "
                                         "lookback$"):
        predict(art, 1)


@pytest.mark.parametrize("change", [
    {"decoder_weights": []},
    {"entity_count": 0},
    {"lookback": 0, "last_window": []},
    {"attention_keys": [[0.1]]},
    {"decoder_weights": [[]]},
    {"decoder_weights": [[[2.0] + [0.0] * 5]]},
    {"last_window": [[]]},
    {"entity_count": 2},
    {"attention_queries": [[0.5]] * 6, "attention_keys": [[0.1]] * 6},
])
def test_damaged_artifacts_are_refused_before_any_step(change):
    art = {**hand_artifact([2.0], [[1.0]]), **change}
    with pytest.raises(ValueError, match="^invalid argument: temporal entity artifact "):
        predict(art, 3)


def test_huge_step_counts_are_refused_before_allocating():
    art = hand_artifact([2.0], [[1.0]])
    for steps in (2**40, 2**64 - 1):
        with pytest.raises(ValueError, match="^invalid argument: temporal entity forecast must have at most"):
            predict(art, steps)
    with pytest.raises(OverflowError):
        _native.deep_temporal_entity_predict_value("not read", -1)
    with pytest.raises(TypeError):
        _native.deep_temporal_entity_predict_value("not read", 1.0)


# ---------------------------------------------------------------- reader

def test_reader_forms():
    art = fit_value(panel(), 2, 2)
    text = json.dumps(art)
    base = predict(text, 2)
    values = [art[k] for k in KEYS]
    assert predict(json.dumps(values[:13]), 2) == base  # automatic backend
    assert predict(json.dumps(values), 2) == base
    with pytest.raises(ValueError, match="^invalid length 12, expected struct DeepTemporalEntityArtifact with 14 "
                                         "elements" + AT):
        predict(json.dumps(values[:12]), 2)
    with pytest.raises(ValueError, match="trailing characters" + AT):
        predict(json.dumps(values + [1]), 2)
    no_backend = {k: v for k, v in art.items() if k != "backend"}
    assert predict(no_backend, 2) == base
    assert predict({**art, "unknown": [1, {"x": None}]}, 2) == base
    for missing, named in [(("intercepts",), "intercepts"), (("lookback", "last_window"), "lookback")]:
        with pytest.raises(ValueError, match=f"^missing field `{named}`" + AT):
            predict({k: v for k, v in art.items() if k not in missing}, 2)
    dup = text[:-1] + ',"decoder_weights":[]}'
    with pytest.raises(ValueError, match="^duplicate field `decoder_weights`" + AT):
        predict(dup, 2)
    for bad in ["3.0", '"3"', "-3", "3e0"]:
        t = text.replace('"lookback": 2', '"lookback": ' + bad)
        with pytest.raises(ValueError, match="^invalid (type|value): " + ".*" + AT):
            predict(t, 2)
    assert predict(text.replace('"lookback": 2', '"lookback": 2'), 2) == base
    for bad in ["[1.0]", "[[1.0]]"]:
        with pytest.raises(ValueError, match="^invalid type: .*" + AT):
            predict({**art, "decoder_weights": json.loads(bad)}, 2)


# ---------------------------------------------------------------- device paths

@WEBGPU
def test_webgpu_fit_is_close_to_the_cpu_fit():
    y = panel(t=60, e=4)
    cpu = fit_value(y, 3, 2)
    gpu = fit_value(y, 3, 2, backend="webgpu")
    assert gpu["backend"]["selected"] == "webgpu"
    assert gpu["intercepts"] == cpu["intercepts"]
    # single-precision Gram products: close forecasts, not equal coefficients
    np.testing.assert_allclose(predict(gpu, 0), predict(cpu, 0), rtol=1e-2, atol=1e-2)


@WEBGPU
def test_webgpu_forecast_below_and_at_the_device_workload():
    # J = 7 features: J * E * E < 16,384 up to E = 48, from E = 49 on the device
    for ents, device in [(48, False), (49, True)]:
        art = hand_artifact([0.5], [[1.0 + 0.1 * i for i in range(ents)]])
        art["backend"] = {"requested": "webgpu", "selected": "webgpu", "available": ["cpu", "webgpu"]}
        got = predict(art, 2)
        exact = [[0.5 * (1.0 + 0.1 * i) for i in range(ents)], [0.25 * (1.0 + 0.1 * i) for i in range(ents)]]
        if device:
            np.testing.assert_allclose(got, exact, rtol=1e-6)
            assert all(v == float(np.float32(v)) for v in got[0])
        else:
            assert got == [[0.5 * (1.0 + 0.1 * i) for i in range(ents)],
                           [0.5 * (0.5 * (1.0 + 0.1 * i)) for i in range(ents)]]
