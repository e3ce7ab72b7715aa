"""STAEformerForecaster: construction and method texts in order, the head
vectors against the generator recomputed here, an independent NumPy build of
the attention features, read-outs and forecasts (each read-out applied to the
window it was trained to follow), records, damaged records, and 1 versus 8
threads."""

import json
import math

import numpy as np
import pytest

from damaged_records import read_refusals
from venlora import _native
from test_geo_st_graph_wavenet import frame, operator, series

Model = _native.STAEformerForecaster
PREFIX = "invalid graph temporal frame: "


def uniform_rows(rows, cols, state, scale):
    out = np.empty((rows, cols))
    for r in range(rows):
        for c in range(cols):
            state = (state * 6364136223846793005 + 1442695040888963407) % 2**64
            out[r, c] = (2.0 * ((state >> 11) * 2.0**-53) - 1.0) * scale
    return out


def readout(s, q, k):
    m = min(len(s), len(q), len(k))
    if m == 0:
        return 0.0
    score = np.tanh(q[:m] * s[:m] + k[:m])
    e = np.exp(score - score.max())
    return float((e / max(e.sum(), 1e-12) * s[:m]).sum())


def features(window, a, q, k, sw):
    nb = window @ a.T
    cols = []
    for i in range(window.shape[1]):
        row = [window[-1, i], nb[-1, i], 1.0]
        for j in range(len(sw)):
            row += [readout(window[:, i], q[j], k[j]), readout(nb[:, i], q[j], k[j]) * sw[j]]
        cols.append(row)
    return np.array(cols)


def reference(y, horizon, steps, lookback=8, heads=4, ridge=1e-4):
    t_count, n = y.shape
    mean = y.mean()
    scale = max(math.sqrt(((y - mean) ** 2).mean()), 1e-6)
    z = (y - mean) / scale
    a = operator(n)
    q = uniform_rows(heads, lookback, 0x94D049BB133111EB, 1 / math.sqrt(lookback))
    k = uniform_rows(heads, lookback, 0x2545F4914F6CDD1D, 1 / math.sqrt(lookback))
    sw = [j / heads + 0.5 for j in range(heads)]
    windows = t_count - (lookback + horizon) + 1
    feats = [features(z[b:b + lookback], a, q, k, sw) for b in range(windows)]
    x = np.vstack(feats)
    weights = []
    for h in range(horizon):
        t = np.concatenate([z[b + lookback + h] for b in range(windows)])
        weights.append(np.linalg.solve(x.T @ x + max(ridge, 1e-8) * np.eye(x.shape[1]), x.T @ t))
    hist, out = list(z), []
    for u in range(steps):
        kk = min(u, horizon - 1)
        end = t_count + u - kk
        zs = features(np.array(hist[end - lookback:end]), a, q, k, sw) @ weights[kk]
        hist.append(zs)
        out.append(zs * scale + mean)
    return np.array(weights), np.array(out), q, k, sw


@pytest.mark.parametrize("kwargs, exc, message", [
    (dict(attention_heads=0), ValueError, PREFIX + "lookback, attention_heads, hidden_size, and epochs must be positive"),
    (dict(lookback=0, learning_rate=0.0), ValueError,
     PREFIX + "lookback, attention_heads, hidden_size, and epochs must be positive"),
    (dict(learning_rate=0.0), ValueError, PREFIX + "learning_rate must be positive"),
    (dict(ridge=float("nan")), ValueError, PREFIX + "ridge must be finite"),
    (dict(ridge=float("-inf"), learning_rate=0.0), ValueError, PREFIX + "learning_rate must be positive"),
    (dict(ridge=float("inf")), ValueError, PREFIX + "ridge must be finite"),
    (dict(backend="metal", hidden_size=0), ValueError, "invalid compute backend: "),
    (dict(epochs=-1), OverflowError, ""),
    (dict(attention_heads=None), TypeError, "argument 'attention_heads': "),
], ids=lambda v: str(v)[:40] if isinstance(v, dict) else None)
def test_constructor_refusals(kwargs, exc, message):
    with pytest.raises(exc) as info:
        Model(**kwargs)
    assert type(info.value) is exc and str(info.value).startswith(message)


def test_defaults_the_unfitted_record_and_method_texts():
    m = Model()
    assert m.backend() == "cpu"
    assert m.to_json().startswith('{"config":{"lookback":8,"attention_heads":4,"hidden_size":8,"epochs":120,'
                                  '"learning_rate":0.02,"ridge":0.0001,"backend":{')
    assert m.to_json().endswith(',"node_ids":[],"frequency":"","horizon":0,"adjacency":null,"weights":[],'
                                '"intercepts":[],"temporal_queries":[],"temporal_keys":[],"spatial_weights":[],'
                                '"history":[],"target_mean":0.0,"target_scale":1.0}')
    with pytest.raises(ValueError, match="^" + PREFIX + "prediction horizon must be positive$"):
        m.predict(0)
    with pytest.raises(ValueError, match="^model must be fit before prediction$"):
        m.predict(1)
    with pytest.raises(ValueError, match="^" + PREFIX + "actual horizon cannot be empty$"):
        m.score([])
    with pytest.raises(ValueError, match="^" + PREFIX + "target length must exceed lookback plus horizon$"):
        m.fit(frame(series(10), horizon=2))
    m.fit(frame(series(11), horizon=2))
    with pytest.raises(ValueError, match="^" + PREFIX + "prediction and actual rows must have the same width$"):
        m.score([[1.0] * 4])
    assert m.score(m.predict(3)) == 0.0


@pytest.mark.parametrize("settings, horizon, steps", [
    (dict(), 1, 3),
    (dict(), 3, 6),
    (dict(lookback=3, attention_heads=2, ridge=0.5), 2, 4),
])
def test_readouts_and_forecasts_match_an_independent_build(settings, horizon, steps):
    y = series(40)
    m = Model(**settings)
    m.fit(frame(y, horizon=horizon))
    record = json.loads(m.to_json())
    names = dict(lookback="lookback", attention_heads="heads", ridge="ridge")
    weights, forecast, q, k, sw = reference(y, horizon, steps, **{names[a]: v for a, v in settings.items()})
    assert record["temporal_queries"] == q.tolist() and record["temporal_keys"] == k.tolist()
    assert record["spatial_weights"] == sw
    np.testing.assert_allclose(record["weights"], weights, rtol=1e-8, atol=1e-9)
    np.testing.assert_allclose(m.predict(steps), forecast, rtol=1e-9, atol=1e-9)
    assert m.score((forecast - 0.25).tolist()) == pytest.approx(0.25, rel=1e-9)


def test_constant_target_and_spatial_weights():
    m = Model()
    m.fit(frame(np.full((12, 5), 5.0), horizon=2))
    record = json.loads(m.to_json())
    assert record["spatial_weights"] == [0.5, 0.75, 1.0, 1.25]
    assert record["target_mean"] == 5.0 and record["target_scale"] == 1e-6
    assert m.predict(3) == [[5.0] * 5] * 3


def test_a_failed_fit_keeps_the_head_vectors_and_records_round_trip(tmp_path):
    m = Model(lookback=3, attention_heads=2)
    m.fit(frame(series(20), horizon=2))
    text = m.to_json()
    other = Model(lookback=3, attention_heads=3)
    with pytest.raises(ValueError):
        other.fit(frame(series(5), horizon=2))
    assert json.loads(other.to_json())["temporal_queries"] == []
    assert Model.from_json(text).to_json() == text
    path = tmp_path / "stae.json"
    m.save(path)
    assert Model.load(path).predict(3) == m.predict(3)
    with pytest.raises(ValueError, match="^serialization error: invalid length 12, expected struct "
                                         "STAEformerForecaster with 13 elements"):
        Model.from_json(json.dumps(list(json.loads(text).values())[:12]))


@pytest.mark.parametrize("change, message", [
    (lambda r: r["history"][4].pop(), "stored history rows have the wrong width"),
    (lambda r: r["history"][0].append(0.5), "stored history rows have the wrong width"),
    (lambda r: r.__setitem__("history", r["history"][:2]), "stored history must hold at least lookback rows"),
    (lambda r: r["adjacency"]["indices"].__setitem__(0, 7), "stored adjacency does not fit the node ids"),
    (lambda r: r["adjacency"]["indptr"].__setitem__(0, 1), "stored adjacency does not fit the node ids"),
    (lambda r: r["adjacency"]["data"].append(1.0), "stored adjacency does not fit the node ids"),
    (lambda r: r["config"].__setitem__("lookback", 0), "lookback, attention_heads, hidden_size, and epochs must be"),
    (lambda r: r["config"].__setitem__("epochs", 0), "lookback, attention_heads, hidden_size, and epochs must be"),
    (lambda r: r["config"].__setitem__("learning_rate", -1.0), "learning_rate must be positive"),
    (lambda r: r["config"].__setitem__("attention_heads", 2**62), "attention_heads and lookback are too large"),
    (lambda r: r["temporal_queries"][0].pop(), "stored temporal_queries rows have the wrong width"),
    (lambda r: r["temporal_queries"].pop(), "stored temporal_queries has the wrong number of rows"),
    (lambda r: r["temporal_keys"][1].append(0.0), "stored temporal_keys rows have the wrong width"),
    (lambda r: r["temporal_keys"].pop(), "stored temporal_keys has the wrong number of rows"),
    (lambda r: r["spatial_weights"].pop(), "stored spatial_weights must hold one value per head"),
    (lambda r: r["weights"][1].pop(), "stored weights rows have the wrong width"),
    (lambda r: r["intercepts"].append(0.0), "stored intercepts must have one value per weight row"),
    (lambda r: r.__setitem__("horizon", 1), "stored horizon must equal the number of weight rows"),
    (lambda r: r.__setitem__("target_scale", 0.0), "stored target_scale must be positive"),
])
def test_damaged_records_are_refused_when_read(tmp_path, change, message):
    # Refused by both readers with the refusal predict would give, so that
    # every record that reads also predicts.
    m = Model(lookback=3, attention_heads=2)
    m.fit(frame(series(20), horizon=2))
    record = json.loads(m.to_json())
    change(record)
    for got in read_refusals(Model, record, tmp_path):
        assert got.startswith(PREFIX + message)


def test_one_and_eight_threads_agree(thread_counts_agree):
    out = thread_counts_agree("""
        import numpy as np
        from venlora import _native
        rng = np.random.default_rng(5)
        n = 60
        y = np.cumsum(rng.standard_normal((90, n)), axis=0)
        indptr = np.arange(0, 3 * n + 1, 3)
        indices = (np.arange(3 * n) * 7 + 1) % n
        f = _native.GraphTemporalFrame.from_numpy([str(i) for i in range(n)], list(range(90)), y, indptr, indices,
                                                 rng.uniform(-1, 2, 3 * n), 6, "daily")
        m = _native.STAEformerForecaster()
        m.fit(f)
        print(m.to_json())
        print(m.predict(9))
    """)
    assert '"horizon":6' in out
