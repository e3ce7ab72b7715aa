"""GraphWaveNetForecaster: construction and method texts in order, an
independent NumPy build of the window features, read-outs and forecasts
(each read-out applied to the window it was trained to follow), records and
their files, damaged records, and 1 versus 8 threads."""

import json
import math

import numpy as np
import pytest

from damaged_records import read_refusals
from venlora import _native

Frame = _native.GraphTemporalFrame
Model = _native.GraphWaveNetForecaster
PREFIX = "invalid graph temporal frame: "
INDPTR = [0, 2, 3, 5, 6, 7]
INDICES = [1, 3, 2, 3, 3, 4, 0]
DATA = [1.0, -0.5, 2.0, 0.25, 0.5, 1.5, 0.75]


def series(t_count, n=5, seed=11):
    rng = np.random.default_rng(seed)
    return np.round(np.cumsum(rng.standard_normal((t_count, n)), axis=0), 3)


def frame(y, horizon=1, **optional):
    t_count, n = y.shape
    return Frame.from_numpy([f"n{i}" for i in range(n)], list(range(t_count)), y, INDPTR, INDICES, DATA, horizon,
                            "hourly", **optional)


def operator(n):
    a = np.zeros((n, n))
    for i in range(n):
        s = sum(abs(DATA[j]) for j in range(INDPTR[i], INDPTR[i + 1]))
        for j in range(INDPTR[i], INDPTR[i + 1]):
            a[i, INDICES[j]] += DATA[j] / s if s > 0 else DATA[j]
    return a


def features(window, a, depth):
    l = len(window)
    cols = [window[-1], a @ window[-1], np.ones(window.shape[1])]
    for k in range(depth):
        at = l - min(l, 2**k)
        prev = max(at - 1, 0)
        x, y = window[at], window[prev]
        g = a @ x
        cols += [np.tanh(x + g) / (1 + np.exp(-(x - y))), x, g, x - y]
    return np.column_stack(cols)


def reference(y, horizon, steps, lookback=8, depth=3, ridge=1e-4, mask=None):
    t_count, n = y.shape
    active = np.ones(y.shape, dtype=bool) if mask is None else mask
    mean = y[active].mean()
    scale = max(math.sqrt(((y[active] - mean) ** 2).mean()), 1e-6)
    z = np.where(active, (y - mean) / scale, 0.0)
    a = operator(n)
    windows = t_count - (lookback + horizon) + 1
    feats = [features(z[b:b + lookback], a, depth) for b in range(windows)]
    weights = []
    for h in range(horizon):
        rows = [(f[active[b + lookback + h]], z[b + lookback + h][active[b + lookback + h]])
                for b, f in enumerate(feats)]
        x = np.vstack([r[0] for r in rows])
        t = np.concatenate([r[1] for r in rows])
        weights.append(np.linalg.solve(x.T @ x + max(ridge, 1e-8) * np.eye(x.shape[1]), x.T @ t))
    hist, out = list(z), []
    for u in range(steps):
        k = min(u, horizon - 1)
        end = t_count + u - k
        zs = features(np.array(hist[end - lookback:end]), a, depth) @ weights[k]
        hist.append(zs)
        out.append(zs * scale + mean)
    return np.array(weights), np.array(out)


@pytest.mark.parametrize("kwargs, exc, message", [
    (dict(lookback=0), ValueError, PREFIX + "lookback, dilation_depth, hidden_size, and epochs must be positive"),
    (dict(dilation_depth=0, learning_rate=-1.0), ValueError,
     PREFIX + "lookback, dilation_depth, hidden_size, and epochs must be positive"),
    (dict(learning_rate=float("nan")), ValueError, PREFIX + "learning_rate must be positive"),
    (dict(ridge=float("nan")), ValueError, PREFIX + "ridge must be finite"),
    (dict(ridge=float("-inf"), learning_rate=0.0), ValueError, PREFIX + "learning_rate must be positive"),
    (dict(ridge=float("inf")), ValueError, PREFIX + "ridge must be finite"),
    (dict(backend="metal", epochs=0), ValueError, "invalid compute backend: "),
    (dict(lookback=-1), OverflowError, ""),
    (dict(epochs=None), TypeError, "argument 'epochs': "),
], ids=lambda v: str(v)[:40] if isinstance(v, dict) else None)
def test_constructor_refusals(kwargs, exc, message):
    with pytest.raises(exc) as info:
        Model(**kwargs)
    assert type(info.value) is exc and str(info.value).startswith(message)


def test_defaults_the_unfitted_record_and_method_texts():
    m = Model(ridge=-1.0)
    assert m.backend() == "cpu"
    record = json.loads(m.to_json())
    assert list(record) == ["config", "node_ids", "frequency", "horizon", "adjacency", "weights", "intercepts",
                            "history", "target_mean", "target_scale"]
    assert m.to_json().startswith('{"config":{"lookback":8,"dilation_depth":3,"hidden_size":8,"epochs":120,'
                                  '"learning_rate":0.02,"ridge":-1.0,"backend":{')
    assert m.to_json().endswith(',"node_ids":[],"frequency":"","horizon":0,"adjacency":null,"weights":[],'
                                '"intercepts":[],"history":[],"target_mean":0.0,"target_scale":1.0}')
    with pytest.raises(ValueError, match="^" + PREFIX + "prediction horizon must be positive$"):
        m.predict(0)
    with pytest.raises(ValueError, match="^model must be fit before prediction$"):
        m.predict(2)
    with pytest.raises(ValueError, match="^" + PREFIX + "prediction horizon must be positive$"):
        m.score([])
    with pytest.raises(ValueError, match="^" + PREFIX + "target length must exceed lookback plus horizon$"):
        m.fit(frame(series(10), horizon=2))
    m.fit(frame(series(11), horizon=2))
    with pytest.raises(ValueError, match="^" + PREFIX + "prediction and actual rows must have the same width$"):
        m.score([[1.0] * 4])
    with pytest.raises(TypeError, match="^argument 'actual': "):
        m.score("abc")
    assert m.score(m.predict(2)) == 0.0


@pytest.mark.parametrize("settings, horizon, steps", [
    (dict(), 1, 4),
    (dict(), 3, 7),
    (dict(lookback=1, dilation_depth=2, ridge=0.5), 2, 5),
    (dict(lookback=5, dilation_depth=4, ridge=0.01), 4, 4),
])
def test_readouts_and_forecasts_match_an_independent_build(settings, horizon, steps):
    y = series(40)
    m = Model(**settings)
    m.fit(frame(y, horizon=horizon))
    names = dict(lookback="lookback", dilation_depth="depth", ridge="ridge")
    weights, forecast = reference(y, horizon, steps, **{names[k]: v for k, v in settings.items()})
    np.testing.assert_allclose(json.loads(m.to_json())["weights"], weights, rtol=1e-8, atol=1e-10)
    np.testing.assert_allclose(m.predict(steps), forecast, rtol=1e-9, atol=1e-9)
    actual = forecast + 0.5
    assert m.score(actual.tolist()) == pytest.approx(0.5, rel=1e-9)


@pytest.mark.parametrize("cls", [Model, _native.DCRNNForecaster, _native.STAEformerForecaster])
def test_a_negative_ridge_acts_as_the_floor(cls):
    y = series(30)
    fits = []
    for ridge in (-1.0, 0.0, 1e-8):
        m = cls(ridge=ridge)
        m.fit(frame(y, horizon=2))
        fits.append((json.loads(m.to_json())["weights"], m.predict(3)))
    assert fits[0] == fits[1] == fits[2]
    # A ridge above the floor is not the floor.
    above = cls(ridge=0.5)
    above.fit(frame(y, horizon=2))
    assert json.loads(above.to_json())["weights"] != fits[0][0]


def test_masked_cells_stay_out_of_the_fit():
    y = series(30)
    mask = np.ones(y.shape, dtype=bool)
    mask[12, 1] = mask[20, 3] = False
    y[12, 1] = np.nan
    m = Model(lookback=4)
    m.fit(frame(y, horizon=2, target_mask=mask))
    weights, forecast = reference(y, 2, 3, lookback=4, mask=mask)
    np.testing.assert_allclose(json.loads(m.to_json())["weights"], weights, rtol=1e-8, atol=1e-8)
    np.testing.assert_allclose(m.predict(3), forecast, rtol=1e-9, atol=1e-9)


def test_records_round_trip_and_failures(tmp_path):
    m = Model(lookback=3, dilation_depth=2)
    m.fit(frame(series(20), horizon=2))
    text = m.to_json()
    assert Model.from_json(text).to_json() == text
    path = tmp_path / "gwn.json"
    m.save(path)
    assert Model.load(path).predict(3) == m.predict(3)
    assert Model.from_json(json.dumps(list(json.loads(text).values()))).to_json() == text
    with pytest.raises(ValueError, match="^serialization error: missing field `config`"):
        Model.from_json("{}")
    with pytest.raises(ValueError, match="^serialization error: invalid length 3, expected struct "
                                         "GraphWaveNetForecaster with 10 elements"):
        Model.from_json(json.dumps(list(json.loads(text).values())[:3]))
    with pytest.raises(ValueError, match="^io error: "):
        Model.load(str(tmp_path / "missing.json"))


@pytest.mark.parametrize("change, message", [
    (lambda r: r["history"][4].pop(), "stored history rows have the wrong width"),
    (lambda r: r["history"][0].append(0.5), "stored history rows have the wrong width"),
    (lambda r: r["adjacency"]["indices"].__setitem__(0, 7), "stored adjacency does not fit the node ids"),
    (lambda r: r["adjacency"]["indptr"].pop(), "stored adjacency does not fit the node ids"),
    (lambda r: r["adjacency"]["data"].pop(), "stored adjacency does not fit the node ids"),
    (lambda r: r["config"].__setitem__("lookback", 0), "lookback, dilation_depth, hidden_size, and epochs must be"),
    # A fitted record whose stored setting the constructor would refuse.
    (lambda r: r["config"].__setitem__("hidden_size", 0), "lookback, dilation_depth, hidden_size, and epochs must be"),
    (lambda r: r["config"].__setitem__("learning_rate", 0.0), "learning_rate must be positive"),
    (lambda r: r["weights"][1].pop(), "stored weights rows have the wrong width"),
    (lambda r: r["config"].__setitem__("dilation_depth", 3), "stored weights rows have the wrong width"),
    (lambda r: r["intercepts"].pop(), "stored intercepts must have one value per weight row"),
    (lambda r: r.__setitem__("horizon", 3), "stored horizon must equal the number of weight rows"),
    (lambda r: r.__setitem__("history", r["history"][:2]), "stored history must hold at least lookback rows"),
    (lambda r: r["config"].__setitem__("dilation_depth", 2**62), "dilation_depth is too large"),
    (lambda r: r.__setitem__("target_scale", 0.0), "stored target_scale must be positive"),
    (lambda r: r.__setitem__("target_scale", -1.0), "stored target_scale must be positive"),
])
def test_damaged_records_are_refused_when_read(tmp_path, change, message):
    # Refused by both readers with the refusal predict would give, so that
    # every record that reads also predicts.
    m = Model(lookback=3, dilation_depth=2)
    m.fit(frame(series(20), horizon=2))
    record = json.loads(m.to_json())
    change(record)
    for got in read_refusals(Model, record, tmp_path):
        assert got.startswith(PREFIX + message)


def test_unfitted_records_read_as_their_constructor_made_them():
    # The stored configuration's rules apply where fit uses it.
    record = json.loads(Model().to_json())
    record["config"]["hidden_size"] = 0
    m = Model.from_json(json.dumps(record))
    with pytest.raises(ValueError, match="^model must be fit before prediction$"):
        m.predict(2)
    with pytest.raises(ValueError, match=f"^{PREFIX}lookback, dilation_depth, hidden_size, and epochs must be positive$"):
        m.fit(frame(series(20), horizon=2))


def test_one_and_eight_threads_agree(thread_counts_agree):
    out = thread_counts_agree("""
        import numpy as np
        from venlora import _native
        rng = np.random.default_rng(3)
        n = 60
        y = np.cumsum(rng.standard_normal((90, n)), axis=0)
        indptr = np.arange(0, 3 * n + 1, 3)
        indices = (np.arange(3 * n) * 7 + 1) % n
        f = _native.GraphTemporalFrame.from_numpy([str(i) for i in range(n)], list(range(90)), y, indptr, indices,
                                                 rng.uniform(-1, 2, 3 * n), 6, "daily")
        m = _native.GraphWaveNetForecaster()
        m.fit(f)
        print(m.to_json())
        print(m.predict(9))
    """)
    assert '"horizon":6' in out
