"""DCRNNForecaster: construction and method texts in order, an independent
NumPy build of the features, read-outs and forecasts, the worked examples,
the backtest report, records and their files, damaged records, and 1 versus 8
threads."""

import json
import math

import numpy as np
import pytest

from damaged_records import read_refusals
from venlora import _native

Frame = _native.GraphTemporalFrame
Model = _native.DCRNNForecaster
PREFIX = "invalid graph temporal frame: "
# A ring with a chord over five nodes, a duplicate entry and a negative weight.
INDPTR = [0, 2, 3, 5, 6, 7]
INDICES = [1, 3, 2, 3, 3, 4, 0]
DATA = [1.0, -0.5, 2.0, 0.25, 0.5, 1.5, 0.75]


def series(t_count, n=5, seed=7):
    rng = np.random.default_rng(seed)
    return np.round(np.cumsum(rng.standard_normal((t_count, n)), axis=0), 3)


def frame(y, horizon=1, indptr=INDPTR, indices=INDICES, data=DATA, **optional):
    t_count, n = y.shape
    return Frame.from_numpy([f"n{i}" for i in range(n)], list(range(t_count)), y, indptr, indices, data, horizon,
                            "hourly", **optional)


def uniform_rows(rows, cols, state, scale):
    out = np.empty((rows, cols))
    for r in range(rows):
        for c in range(cols):
            state = (state * 6364136223846793005 + 1442695040888963407) % 2**64
            out[r, c] = (2.0 * ((state >> 11) * 2.0**-53) - 1.0) * scale
    return out


def normalised(n, rows_of):
    """Dense operator from (row, column, weight) entries, each row divided by its
    entries' sum of absolute weights."""
    m = np.zeros((n, n))
    for i in range(n):
        entries = rows_of[i]
        s = sum(abs(w) for _, w in entries)
        for j, w in entries:
            m[i, j] += w / s if s > 0 else w
    return m


def reference(y, horizon, steps, k=2, h=8, epochs=160, start=1.0, end=0.2, ridge=1e-4,
              indptr=INDPTR, indices=INDICES, data=DATA):
    """Read-outs and a forecast of `steps` rows, built independently."""
    t_count, n = y.shape
    mean = y.mean()
    scale = max(math.sqrt(((y - mean) ** 2).mean()), 1e-6)
    z = (y - mean) / scale
    fwd = [[(indices[j], data[j]) for j in range(indptr[i], indptr[i + 1])] for i in range(n)]
    rev = [[] for _ in range(n)]
    for i in range(n):
        for j in range(indptr[i], indptr[i + 1]):
            rev[indices[j]].append((i, data[j]))
    f_op, r_op = normalised(n, fwd), normalised(n, rev)
    d = 2 * k + 2
    u = uniform_rows(h, d, 0x9E3779B97F4A7C15, 1 / math.sqrt(d))
    v = uniform_rows(h, h, 0xBF58476D1CE4E5B9, 1 / math.sqrt(h))

    def features(x):
        cols, cur = [x], x
        for _ in range(k):
            cur = f_op @ cur
            cols.append(cur)
        cur = x
        for _ in range(k):
            cur = r_op @ cur
            cols.append(cur)
        cols.append(np.ones(n))
        return np.column_stack(cols)

    def step(state, x):
        return np.tanh(features(x) @ u.T + 0.35 * (state @ v.T))

    sched = [e / (epochs - 1) * (end - start) + start for e in range(epochs)] if epochs > 1 else [end]
    rho = min(max(sum(sched) / epochs, 0.0), 1.0)
    origins = t_count - horizon
    states, state = [], np.zeros((n, h))
    for t in range(origins):
        state = step(state, z[t])
        states.append(state)
    weights = []
    for p in range(horizon):
        rows, targets = [], []
        for t in range(origins):
            x, prev, state = z[t], z[t], states[t]
            for i in range(p):
                x = prev * (1 - rho) + z[t + i + 1] * rho
                state = step(state, x)
                prev = x
            rows.append(np.column_stack([features(x), state]))
            targets.append(z[t + p + 1])
        dm, tv = np.vstack(rows), np.concatenate(targets)
        g = dm.T @ dm + max(ridge, 1e-8) * np.eye(d + h)
        weights.append(np.linalg.solve(g, dm.T @ tv))
    state = np.zeros((n, h))
    for row in z:
        state = step(state, row)
    x, out = z[-1], []
    for s in range(steps):
        w = weights[min(s, horizon - 1)]
        zs = np.clip(np.column_stack([features(x), state]) @ w, z.min(), z.max())
        state = step(state, zs)
        x = zs
        out.append(zs * scale + mean)
    return np.array(weights), np.array(out), z


@pytest.mark.parametrize("kwargs, exc, message", [
    (dict(epochs=0), ValueError, PREFIX + "diffusion_steps, hidden_size, and epochs must be positive"),
    (dict(diffusion_steps=0, learning_rate=0.0), ValueError,
     PREFIX + "diffusion_steps, hidden_size, and epochs must be positive"),
    (dict(hidden_size=0), ValueError, PREFIX + "diffusion_steps, hidden_size, and epochs must be positive"),
    (dict(learning_rate=0.0), ValueError, PREFIX + "learning_rate must be positive"),
    (dict(learning_rate=float("nan")), ValueError, PREFIX + "learning_rate must be positive"),
    (dict(learning_rate=float("inf")), ValueError, PREFIX + "learning_rate must be positive"),
    (dict(ridge=float("nan")), ValueError, PREFIX + "ridge must be finite"),
    (dict(ridge=float("-inf"), learning_rate=0.0), ValueError, PREFIX + "learning_rate must be positive"),
    (dict(ridge=float("inf")), ValueError, PREFIX + "ridge must be finite"),
    (dict(backend="metal", epochs=0), ValueError, "invalid compute backend: "),
    (dict(epochs=-1), OverflowError, ""),
    (dict(epochs=None), TypeError, "argument 'epochs': "),
    (dict(ridge=None), TypeError, "argument 'ridge': "),
    (dict(backend=3), TypeError, "argument 'backend': "),
], ids=lambda v: str(v)[:40] if isinstance(v, dict) else None)
def test_constructor_refusals(kwargs, exc, message):
    with pytest.raises(exc) as info:
        Model(**kwargs)
    assert type(info.value) is exc and str(info.value).startswith(message)


def test_constructor_defaults_and_the_unfitted_record():
    m = Model()
    assert m.backend() == "cpu"
    record = json.loads(m.to_json())
    backend = record["config"].pop("backend")
    assert backend["requested"] == "cpu" and backend["selected"] == "cpu"
    assert json.dumps(record["config"], separators=(",", ":")) == (
        '{"diffusion_steps":2,"hidden_size":8,"epochs":160,"learning_rate":0.03,"teacher_forcing_start":1.0,'
        '"teacher_forcing_end":0.2,"ridge":0.0001}')
    assert m.to_json().endswith(
        ',"node_ids":[],"frequency":"","horizon":0,"adjacency":null,"reverse_adjacency":null,"weights":[],'
        '"intercepts":[],"encoder_weights":[],"recurrent_weights":[],"history":[],"target_mean":0.0,'
        '"target_scale":1.0}')
    assert Model(backend="CPU").to_json() == m.to_json()
    assert Model(backend="Auto").backend() in _native.graph_st_available_backends_value()
    assert Model(1, 2, 3, 0.5, 0.1, 0.9, -1.0).to_json().startswith(
        '{"config":{"diffusion_steps":1,"hidden_size":2,"epochs":3,"learning_rate":0.5,'
        '"teacher_forcing_start":0.1,"teacher_forcing_end":0.9,"ridge":-1.0,')


def test_method_texts_in_order_and_a_failed_fit_keeps_the_model():
    m = Model()
    with pytest.raises(ValueError, match="^" + PREFIX + "prediction horizon must be positive$"):
        m.predict(0)
    with pytest.raises(ValueError, match="^model must be fit before prediction$"):
        m.predict(3)
    with pytest.raises(TypeError, match="^argument 'frame': "):
        m.fit("frame")
    f = frame(series(12), horizon=2)
    for size in (0, 11, 12, 40):
        with pytest.raises(ValueError, match="^" + PREFIX + "train_size must leave a full forecast horizon$"):
            m.backtest(f, size)
    with pytest.raises(ValueError, match="^" + PREFIX + "target length must exceed a positive horizon$"):
        m.backtest(f, 2)
    before = m.to_json()
    assert m.backtest(f, 8).startswith('{"by_horizon":[{"horizon":1,')
    assert m.to_json() == before
    m.fit(f)
    fitted = m.to_json()
    with pytest.raises(TypeError):
        m.fit(None)
    assert m.to_json() == fitted


@pytest.mark.parametrize("settings, horizon, steps", [
    (dict(), 3, 5),
    (dict(diffusion_steps=1, hidden_size=3, epochs=1, teacher_forcing_end=0.7, ridge=0.5), 2, 4),
    (dict(diffusion_steps=3, hidden_size=2, epochs=4, teacher_forcing_start=0.0, teacher_forcing_end=0.0), 1, 3),
])
def test_readouts_and_forecasts_match_an_independent_build(settings, horizon, steps):
    y = series(30)
    m = Model(**settings)
    m.fit(frame(y, horizon=horizon))
    record = json.loads(m.to_json())
    names = dict(diffusion_steps="k", hidden_size="h", epochs="epochs", teacher_forcing_start="start",
                 teacher_forcing_end="end", ridge="ridge")
    weights, forecast, z = reference(y, horizon, steps, **{names[k]: v for k, v in settings.items()})
    np.testing.assert_allclose(record["history"], z, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(record["weights"], weights, rtol=1e-8, atol=1e-10)
    # Horizon 1: predict(3) reuses read-out 0 for every step.
    np.testing.assert_allclose(m.predict(steps), forecast, rtol=1e-9, atol=1e-9)
    assert record["intercepts"] == [0.0] * horizon


def test_constant_target_and_a_graph_without_edges():
    m = Model()
    m.fit(frame(np.full((10, 5), 5.0), horizon=2))
    record = json.loads(m.to_json())
    assert record["target_mean"] == 5.0 and record["target_scale"] == 1e-6
    assert record["history"] == [[0.0] * 5] * 10
    assert m.predict(4) == [[5.0] * 5] * 4
    y = series(20)
    e = Model(diffusion_steps=1, hidden_size=2)
    e.fit(frame(y, horizon=1, indptr=[0] * 6, indices=[], data=[]))
    w, forecast, _ = reference(y, 1, 2, k=1, h=2, indptr=[0] * 6, indices=[], data=[])
    np.testing.assert_allclose(e.predict(2), forecast, rtol=1e-9, atol=1e-9)


def test_backtest_equals_a_fresh_fit_on_the_prefix_scored_by_hand():
    y = series(24)
    f = frame(y, horizon=3)
    report = json.loads(Model(hidden_size=4).backtest(f, 18))
    fresh = Model(hidden_size=4)
    fresh.fit(frame(y[:18], horizon=3))
    p = np.array(fresh.predict(3))
    a = y[18:21]
    e = p - a
    assert [r["horizon"] for r in report["by_horizon"]] == [1, 2, 3]
    for i, row in enumerate(report["by_horizon"]):
        assert row["mae"] == pytest.approx(np.abs(e[i]).mean(), rel=1e-12)
        assert row["rmse"] == pytest.approx(math.sqrt((e[i] ** 2).mean()), rel=1e-12)
        assert row["wape"] == pytest.approx(np.abs(e[i]).sum() / np.abs(a[i]).sum(), rel=1e-12)
    assert [r["node_id"] for r in report["by_node"]] == [f"n{i}" for i in range(5)]
    for v, row in enumerate(report["by_node"]):
        assert row["mae"] == pytest.approx(np.abs(e[:, v]).mean(), rel=1e-12)
    # Every node reaches every other on this graph: distances 0, 1, 2, ... pooled per source.
    rows = report["graph_distance_residuals"]
    assert rows[0] == {"distance": 0, "mean_abs_residual": pytest.approx(np.abs(e).mean(), rel=1e-12),
                       "count": 15}
    assert sum(r["count"] for r in rows) == 25 * 3
    # Covariates, imputed flags and weights leave an unmasked backtest unchanged.
    g = frame(y, horizon=3, target_weights=np.ones_like(y), imputed_mask=np.zeros(y.shape, dtype=bool))
    assert Model(hidden_size=4).backtest(g, 18) == Model(hidden_size=4).backtest(f, 18)


def test_masked_cells_stay_out_of_the_fit():
    y = series(20)
    y[5, 2] = np.nan
    mask = np.ones(y.shape, dtype=bool)
    mask[5, 2] = False
    m = Model(hidden_size=3)
    m.fit(frame(y, horizon=2, target_mask=mask))
    record = json.loads(m.to_json())
    active = y[mask]
    assert record["target_mean"] == pytest.approx(active.mean(), rel=1e-12)
    assert record["history"][5][2] == 0.0
    assert all(np.isfinite(m.predict(3)).ravel())


def test_records_round_trip_byte_for_byte(tmp_path):
    m = Model(diffusion_steps=1, hidden_size=3)
    m.fit(frame(series(15), horizon=2))
    text = m.to_json()
    back = Model.from_json(text)
    assert back.to_json() == text and back.predict(3) == m.predict(3)
    path = tmp_path / "dcrnn.json"
    m.save(path)
    assert path.read_text().startswith('{\n  "config": {\n')
    assert Model.load(str(path)).to_json() == text
    # The array form in member order reads to the same record.
    record = json.loads(text)
    assert Model.from_json(json.dumps(list(record.values()))).to_json() == text
    unfitted = Model.from_json(Model().to_json())
    with pytest.raises(ValueError, match="^model must be fit before prediction$"):
        unfitted.predict(1)


@pytest.mark.parametrize("text, message", [
    ("{}", "missing field `config`"),
    ("[1]", "invalid type"),
    ("", "EOF while parsing a value"),
])
def test_text_and_file_failures(tmp_path, text, message):
    with pytest.raises(ValueError, match="^serialization error: .*" + message):
        Model.from_json(text)
    with pytest.raises(ValueError, match="^io error: "):
        Model.load(str(tmp_path / "missing.json"))


def _damaged_text(change, fitted=True):
    m = Model(diffusion_steps=1, hidden_size=2)
    if fitted:
        m.fit(frame(series(12), horizon=2))
    record = json.loads(m.to_json())
    change(record)
    return json.dumps(record)


@pytest.mark.parametrize("change, message", [
    (lambda r: r["history"][4].pop(), "stored history rows have the wrong width"),
    (lambda r: r["adjacency"]["indices"].__setitem__(0, 9), "stored adjacency does not fit the node ids"),
    (lambda r: r["reverse_adjacency"]["indptr"].pop(), "stored adjacency does not fit the node ids"),
    (lambda r: r["weights"][0].pop(), "stored weights rows have the wrong width"),
    (lambda r: r["encoder_weights"][1].pop(), "stored encoder_weights rows have the wrong width"),
    (lambda r: r["recurrent_weights"].pop(), "stored recurrent_weights has the wrong number of rows"),
    (lambda r: r["intercepts"].pop(), "stored intercepts must have one value per weight row"),
    (lambda r: r["config"].__setitem__("hidden_size", 0), "diffusion_steps, hidden_size, and epochs must be"),
    (lambda r: r["config"].__setitem__("diffusion_steps", 2**62), "diffusion_steps and hidden_size are too large"),
    (lambda r: r["config"].__setitem__("diffusion_steps", 2**63), "diffusion_steps and hidden_size are too large"),
    # Each size within its bound, their product not.
    (lambda r: r["config"].update(diffusion_steps=2**27, hidden_size=2**27),
     "diffusion_steps and hidden_size are too large"),
    (lambda r: r.__setitem__("target_scale", -1.0), "stored target_scale must be positive"),
])
def test_damaged_records_are_refused_when_read(tmp_path, change, message):
    # Refused by both readers with the refusal predict would give, so that
    # every record that reads also predicts.
    for got in read_refusals(Model, json.loads(_damaged_text(change)), tmp_path):
        assert got.startswith(PREFIX + message)


def test_unfitted_records_read_as_their_constructor_made_them():
    # The constructor bounds no size: what it makes saves and reads back, and
    # the stored configuration's rules apply where fit and backtest use it.
    huge = Model(diffusion_steps=2**63)
    assert Model.from_json(huge.to_json()).to_json() == huge.to_json()
    f = frame(series(12), horizon=2)
    for text, message in ((huge.to_json(), "diffusion_steps and hidden_size are too large"),
                          (_damaged_text(lambda r: r["config"].__setitem__("epochs", 0), fitted=False),
                           "diffusion_steps, hidden_size, and epochs must be positive")):
        m = Model.from_json(text)
        before = m.to_json()
        for call in (lambda: m.fit(f), lambda: m.backtest(f, 8)):
            with pytest.raises(ValueError, match=f"^{PREFIX}{message}$"):
                call()
        assert m.to_json() == before


def test_one_and_eight_threads_agree(thread_counts_agree):
    out = thread_counts_agree("""
        import numpy as np
        from venlora import _native
        rng = np.random.default_rng(1)
        n = 60
        y = np.cumsum(rng.standard_normal((80, n)), axis=0)
        indptr = np.arange(0, 3 * n + 1, 3)
        indices = (np.arange(3 * n) * 7 + 1) % n
        f = _native.GraphTemporalFrame.from_numpy([str(i) for i in range(n)], list(range(80)), y, indptr, indices,
                                                 rng.uniform(-1, 2, 3 * n), 6, "daily")
        m = _native.DCRNNForecaster(hidden_size=5)
        m.fit(f)
        print(m.to_json())
        print(m.predict(8))
        print(m.backtest(f, 60))
    """)
    assert '"horizon":6' in out
