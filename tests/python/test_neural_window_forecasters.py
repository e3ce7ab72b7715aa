"""NBeatsForecaster and NHiTSForecaster: construction checks in order, fit and
predict errors, forecasts against a plain-Python copy of the window model,
metadata, and the accelerated paths on the WebGPU device."""
import datetime
import json
import math

import numpy as np
import pytest

from local_reference import daily_rows
from machine_backends import available_backends
from venlora import _native

CLASSES = {"nbeats": _native.NBeatsForecaster, "nhits": _native.NHiTSForecaster}


def frame_of(series, **kw):
    return _native.ForecastFrame(daily_rows(series), "D", **kw)


# ------------------------------------------------------------ the reference

def plain_sum(xs):
    """Left to right: Python's sum() of floats compensates."""
    total = 0.0
    for x in xs:
        total += x
    return total


def reference_forecast(series, horizon, input_size, hidden_size, epochs, learning_rate, pooling_size, phase, model):
    """The window model written out: windows, one scaler, a sine/cosine start,
    per-sample descent in 64-bit floats, recursive forecasts by series id."""
    ids = sorted(series)
    values = [float(v) for sid in ids for v in series[sid]]
    mean = plain_sum(values) / len(values)
    scale = math.sqrt(plain_sum((v - mean) * (v - mean) for v in values) / len(values))
    scale = scale if scale > 1e-12 else 1e-12

    def pool(xs):
        if pooling_size is None:
            return xs
        chunks = [xs[i:i + pooling_size] for i in range(0, len(xs), pooling_size)]
        return [plain_sum(c) / len(c) for c in chunks]

    samples = []
    for sid in ids:
        v = [float(x) for x in series[sid]]
        for p in range(input_size, len(v)):
            samples.append((pool([(x - mean) / scale for x in v[p - input_size:p]]), (v[p] - mean) / scale))
    width = len(samples[0][0])
    W = [math.sin((e + 1) * phase) / width for e in range(width * hidden_size)]
    b = [0.0] * hidden_size
    ow = [math.cos((k + 3) * phase) / hidden_size for k in range(hidden_size)]
    ob = 0.0

    def hidden(x):
        out = []
        for j in range(hidden_size):
            d = -0.0
            for k in range(width):
                d += x[k] * W[j * width + k]
            out.append(math.tanh(b[j] + d))
        return out

    def output(h):
        o = -0.0
        for j in range(hidden_size):
            o += ow[j] * h[j]
        return o

    for _ in range(epochs):
        for x, t in samples:
            h = hidden(x)
            g = 2.0 * ((ob + output(h)) - t)
            v = learning_rate * g
            old = list(ow)
            for j in range(hidden_size):
                ow[j] -= h[j] * v
            ob -= v
            for j in range(hidden_size):
                d = g * old[j] * (1.0 - h[j] * h[j]) * learning_rate
                b[j] -= d
                for k in range(width):
                    W[j * width + k] -= x[k] * d
    out = []
    start = datetime.datetime(2024, 1, 1)
    for sid in ids:
        history = [float(x) for x in series[sid]][-input_size:]
        last = start + datetime.timedelta(days=len(series[sid]) - 1)
        for step in range(1, horizon + 1):
            z = ob + output(hidden(pool([(x - mean) / scale for x in history])))
            value = z * scale + mean
            out.append((sid, (last + datetime.timedelta(days=step)).isoformat(), step, model, value))
            history = history[1:] + [value]
    return out


def two_series():
    t = np.arange(40)
    return {"b": 20 + 3 * np.sin(t[:34] / 3.0) + 0.1 * t[:34], "a": 5 + np.cos(t / 4.0) ** 2 + 0.05 * t}


REFERENCE_CASES = [
    ("nbeats", dict(input_size=5, hidden_size=6, epochs=12, learning_rate=0.02), None, 0.017),
    ("nbeats", dict(input_size=1, hidden_size=1, epochs=3, learning_rate=0.05), None, 0.017),
    ("nhits", dict(input_size=7, hidden_size=4, epochs=10, learning_rate=0.03, pooling_size=3), 3, 0.031),
    ("nhits", dict(input_size=6, hidden_size=5, epochs=8, learning_rate=0.01, pooling_size=6), 6, 0.031),
]


@pytest.mark.parametrize("model,settings,pooling,phase", REFERENCE_CASES)
def test_forecasts_equal_the_reference(model, settings, pooling, phase):
    series = two_series()
    m = CLASSES[model](backend="cpu", **settings)
    m.fit(frame_of(series))
    ref = {k: v for k, v in settings.items() if k != "pooling_size"}
    expected = reference_forecast(series, 4, pooling_size=pooling, phase=phase, model=model, **ref)
    assert m.predict(4).predictions() == expected


@pytest.mark.parametrize("model", ["nbeats", "nhits"])
def test_refits_are_bit_identical_and_replace_the_fitted_series(model):
    m = CLASSES[model](backend="cpu", epochs=20)
    frame = frame_of({k: np.tile(v, 2) for k, v in two_series().items()})
    m.fit(frame)
    first = m.predict(5).predictions()
    m.fit(frame_of({"z": np.arange(30.0)}))
    m.fit(frame)
    assert m.predict(5).predictions() == first
    m.fit(frame_of({"z": np.arange(30.0)}))
    assert {p[0] for p in m.predict(2).predictions()} == {"z"}


@pytest.mark.parametrize("model,value", [("nbeats", 5.0), ("nhits", 2.0)])
def test_constant_series_forecast_their_value(model, value):
    m = CLASSES[model](backend="cpu")
    m.fit(frame_of({"a": [value] * 20, "b": [value] * 15}))
    preds = m.predict(3).predictions()
    assert [p[4] for p in preds] == [value] * 6


def test_order_timestamps_and_horizons():
    m = _native.NHiTSForecaster(backend="cpu", input_size=4, epochs=3)
    # Both series end on 2024-01-31.
    m.fit(frame_of({"b": np.arange(31.0), "a": np.sin(np.arange(31.0))}))
    preds = m.predict(3).predictions()
    assert [(p[0], p[2], p[3]) for p in preds] == [(s, h, "nhits") for s in "ab" for h in (1, 2, 3)]
    assert preds[1][1] == "2024-02-02T00:00:00"


# ------------------------------------------------------------ construction

BAD_SETTINGS = [
    (dict(input_size=0, backend="nope"), ValueError, "invalid argument: unknown compute backend nope"),
    (dict(input_size=0), ValueError, "invalid argument: input_size must be positive"),
    (dict(hidden_size=0, epochs=0), ValueError, "invalid argument: hidden_size must be positive"),
    (dict(epochs=0), ValueError, "invalid argument: epochs must be positive"),
    (dict(learning_rate=0.0), ValueError, "invalid argument: learning_rate must be finite and positive"),
    (dict(learning_rate=-0.01), ValueError, "invalid argument: learning_rate must be finite and positive"),
    (dict(learning_rate=float("nan")), ValueError, "invalid argument: learning_rate must be finite and positive"),
    (dict(learning_rate=float("inf")), ValueError, "invalid argument: learning_rate must be finite and positive"),
    (dict(learning_rate=float("-inf")), ValueError, "invalid argument: learning_rate must be finite and positive"),
    (dict(input_size=10**12, pooling_size=1), ValueError, "invalid argument: network parameters of "),
    (dict(hidden_size=2**63), ValueError, "invalid argument: network parameters of "),
    (dict(input_size=-1), OverflowError, "can't convert negative int to unsigned"),
    (dict(input_size=2.5), TypeError, "argument 'input_size': "),
    (dict(backend=3), TypeError, "argument 'backend': "),
]


@pytest.mark.parametrize("model", ["nbeats", "nhits"])
@pytest.mark.parametrize("kwargs,exc,text", BAD_SETTINGS)
def test_constructor_checks_in_order(model, kwargs, exc, text):
    if model == "nbeats":
        kwargs = {k: v for k, v in kwargs.items() if k != "pooling_size"}
    with pytest.raises(exc) as info:
        CLASSES[model](**kwargs)
    assert str(info.value).startswith(text)
    if exc is OverflowError:
        assert "input_size" not in str(info.value)


@pytest.mark.parametrize("pooling,ok", [(12, True), (1, True), (0, False), (13, False)])
def test_pooling_between_one_and_input_size(pooling, ok):
    if ok:
        _native.NHiTSForecaster(input_size=12, pooling_size=pooling)
    else:
        with pytest.raises(ValueError, match="^invalid argument: pooling_size must be between 1 and input_size$"):
            _native.NHiTSForecaster(input_size=12, pooling_size=pooling)
    # The learning rate is checked first.
    with pytest.raises(ValueError, match="learning_rate"):
        _native.NHiTSForecaster(learning_rate=0.0, pooling_size=0)


@pytest.mark.parametrize("model", ["nbeats", "nhits"])
def test_subnormal_learning_rate_and_positional_arguments(model):
    m = CLASSES[model](3, 2, 1, 5e-324)
    assert json.loads(m.metadata_json())["learning_rate"] == 5e-324


@pytest.mark.parametrize("model", ["nbeats", "nhits"])
def test_metadata_in_key_order_and_unchanged_by_fit(model):
    m = CLASSES[model]()
    text = m.metadata_json()
    assert text == CLASSES[model](backend=None).metadata_json()
    doc = json.loads(text)
    keys = ["backend", "epochs", "hidden_size", "input_size", "learning_rate", "model"]
    assert list(doc) == keys + (["pooling_size"] if model == "nhits" else [])
    assert doc["model"] == model
    assert list(doc["backend"]) == ["available", "requested", "selected"]
    assert doc["backend"]["requested"] == "auto"
    assert doc["backend"]["available"] == available_backends()
    assert " " not in text
    m.fit(frame_of({"a": np.sin(np.arange(40.0))}))
    assert m.metadata_json() == text
    cpu = json.loads(CLASSES[model](backend="cpu").metadata_json())
    assert cpu["backend"]["requested"] == "cpu" and cpu["backend"]["selected"] == "cpu"
    defaults = (8 if model == "nbeats" else 12, 16, 80, 0.01)
    assert (doc["input_size"], doc["hidden_size"], doc["epochs"], doc["learning_rate"]) == defaults


# ------------------------------------------------------------ fit and predict errors

@pytest.mark.parametrize("model,name", [("nbeats", "NBeatsForecaster"), ("nhits", "NHiTSForecaster")])
def test_predict_errors_in_order(model, name):
    m = CLASSES[model](backend="cpu", input_size=3, epochs=2)
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        m.predict(0)
    with pytest.raises(ValueError, match=f"^invalid input: {name} must be fit before predict$"):
        m.predict(1)
    m.fit(frame_of({"a": np.arange(10.0)}))
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        m.predict(0)
    with pytest.raises(ValueError, match="^invalid input: forecast horizon is too large$"):
        m.predict(2**31)
    with pytest.raises(OverflowError):
        m.predict(-1)
    with pytest.raises(TypeError, match="^argument 'horizon': "):
        m.predict("3")


@pytest.mark.parametrize("model", ["nbeats", "nhits"])
def test_fit_errors_carry_both_prefixes(model):
    m = CLASSES[model](backend="cpu", input_size=4, epochs=2)
    with pytest.raises(ValueError, match="^invalid input: invalid argument: series 'b' needs more than 4 rows$"):
        m.fit(frame_of({"a": np.arange(9.0), "b": np.arange(4.0)}))
    m.fit(frame_of({"a": np.arange(5.0)}))  # input_size + 1 rows fit
    gappy = np.arange(8.0)
    gappy[3] = np.nan
    with pytest.raises(ValueError, match="^invalid input: invalid argument: scaler values must be finite$"):
        m.fit(frame_of({"a": gappy}, allow_missing_targets=True))
    # A short series is reported before the missing target.
    with pytest.raises(ValueError, match="needs more than 4 rows"):
        m.fit(frame_of({"a": gappy, "b": np.arange(3.0)}, allow_missing_targets=True))
    with pytest.raises(TypeError, match="^argument 'frame': "):
        m.fit("frame")
    # The failed fits left the fit on five rows.
    assert [p[0] for p in m.predict(1).predictions()] == ["a"]


def test_thread_counts_agree(thread_counts_agree):
    thread_counts_agree("""
        import numpy as np
        from venlora import _native
        from local_reference import daily_rows, panel
        frame = _native.ForecastFrame(daily_rows(panel(4, seed=3)), "D")
        for cls in (_native.NBeatsForecaster, _native.NHiTSForecaster):
            m = cls(backend="cpu", epochs=10)
            m.fit(frame)
            print(m.predict(5).predictions())
    """)


# ------------------------------------------------------------ accelerated paths

needs_webgpu = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")


@needs_webgpu
@pytest.mark.parametrize("model,settings", [("nbeats", dict(input_size=64)), ("nhits", dict(input_size=128))])
def test_webgpu_fits_and_predicts_near_the_cpu(model, settings):
    # 16 series, one window each, of network width 64 x 16 units: every
    # forecast step's batch (16 x 64 x 16) reaches the device's dense layer.
    # One epoch: the device's training kernel is exact only up to 16,384
    # multiply units per call on this machine's software adapter.
    n = settings["input_size"] + 1
    series = {f"s{i:02d}": 10 + np.sin(np.arange(n) / 5.0 + i) for i in range(16)}
    frame = frame_of(series)
    got = {}
    for backend in ("cpu", "webgpu"):
        m = CLASSES[model](backend=backend, hidden_size=16, epochs=1, learning_rate=0.05, **settings)
        assert json.loads(m.metadata_json())["backend"]["selected"] == backend
        m.fit(frame)
        got[backend] = m.predict(3).predictions()
    cpu, gpu = got["cpu"], got["webgpu"]
    assert [p[:4] for p in gpu] == [p[:4] for p in cpu]
    np.testing.assert_allclose([p[4] for p in gpu], [p[4] for p in cpu], rtol=1e-5)
