"""PropagationDelayGraphForecaster: construction and fit texts in order, the
worked examples, an independent NumPy solve of the normal equations, the
records and their files, damaged records, and 1 versus 8 threads."""

import json
import math

import numpy as np
import pytest

from machine_load import bound, calibration_seconds
from sanitizer_mode import scaled
from damaged_records import read_refusals
from venlora import _native

Frame = _native.GraphTemporalFrame
Model = _native.PropagationDelayGraphForecaster
PREFIX = "invalid graph temporal frame: "
# A ring with a chord over five nodes: six edges in CSR order.
INDPTR = [0, 2, 3, 4, 5, 6]
INDICES = [1, 3, 2, 3, 4, 0]
DATA = [1.0, -0.5, 2.0, 0.25, 1.5, 0.0]


def series(t_count, n=5, seed=7):
    rng = np.random.default_rng(seed)
    return np.round(np.cumsum(rng.standard_normal((t_count, n)), axis=0), 3)


def frame(y, horizon=1, indptr=INDPTR, indices=INDICES, data=DATA, **optional):
    t_count, n = y.shape
    return Frame.from_numpy([f"n{i}" for i in range(n)], list(range(t_count)), y, indptr, indices, data, horizon,
                            "hourly", **optional)


def fitted(y=None, **settings):
    m = Model(**settings)
    m.fit(frame(series(40) if y is None else y))
    return m


def reference(y, indptr, indices, data, prior=None, ridge=1e-6, steps=0):
    """The coefficients and a forecast, computed independently with NumPy."""
    t_count, n = y.shape
    src = np.repeat(np.arange(n), np.diff(indptr))
    tgt = np.asarray(indices)
    w = np.asarray(data, dtype=float)
    d = np.asarray(prior if prior else [1] * len(tgt))
    mean = y.mean()
    scale = max(math.sqrt(((y - mean) ** 2).mean()), 1e-6)
    z = (y - mean) / scale
    den = np.zeros(n)
    np.add.at(den, tgt, np.abs(w))

    def signal(rows, t):
        num = np.zeros(n)
        np.add.at(num, tgt, rows[np.maximum(t + 1 - d, 0), src] * w)
        return np.where(den > 1e-12, num / np.where(den > 1e-12, den, 1.0), num)

    xs, ys = [], []
    for t in range(d.max() - 1, t_count - 1):
        xs.append(np.column_stack([np.ones(n), z[t], signal(z, t)]))
        ys.append(z[t + 1])
    x, target = np.vstack(xs), np.concatenate(ys)
    r = max(ridge, 1e-12)
    coef = np.linalg.solve(x.T @ x + np.diag([0.0, r, r]), x.T @ target)
    rows = list(z)
    out = []
    for _ in range(steps):
        t = len(rows) - 1
        nxt = coef[0] + coef[1] * rows[t] + coef[2] * signal(np.array(rows), t)
        rows.append(nxt)
        out.append(np.round(nxt * scale + mean, 12))
    return coef, np.array(out)


@pytest.mark.parametrize("kwargs, exc, message", [
    (dict(horizon=0, ridge=-1.0), ValueError, PREFIX + "horizon must be positive"),
    (dict(ridge=-1e-9), ValueError, PREFIX + "ridge must be finite and non-negative"),
    (dict(ridge=math.nan), ValueError, PREFIX + "ridge must be finite and non-negative"),
    (dict(ridge=math.inf, edge_delay_prior=[0]), ValueError, PREFIX + "ridge must be finite and non-negative"),
    (dict(edge_delay_prior=[1, 0, 2]), ValueError, PREFIX + "edge_delay_prior values must be positive"),
    (dict(backend="metal", horizon=0), ValueError, "invalid compute backend: "),
    (dict(backend="tpu"), ValueError, "invalid compute backend: "),
    (dict(edge_delay_prior=[1, -2]), OverflowError, ""),
    (dict(horizon=-1), OverflowError, ""),
    (dict(edge_delay_prior="12"), TypeError, "argument 'edge_delay_prior': "),
    (dict(edge_delay_prior=3), TypeError, "argument 'edge_delay_prior': "),
    (dict(edge_delay_prior=[1.5]), TypeError, "argument 'edge_delay_prior': "),
    (dict(horizon=None), TypeError, "argument 'horizon': "),
    (dict(ridge=None), TypeError, "argument 'ridge': "),
], ids=lambda v: str(v)[:40] if isinstance(v, dict) else None)
def test_constructor_refusals(kwargs, exc, message):
    with pytest.raises(exc) as info:
        Model(**kwargs)
    assert type(info.value) is exc and str(info.value).startswith(message)


def test_constructor_defaults_and_backends():
    m = Model()
    assert m.backend() == "cpu"
    assert m.edge_delay_sensitivity() == '{"graph_signal_coefficient":0.0,"delay_counts":[]}'
    available = _native.graph_st_available_backends_value()
    assert available[0] == "cpu"
    cpu = json.dumps({"requested": "cpu", "selected": "cpu", "available": available}, separators=(",", ":"))
    assert m.to_json() == ('{"config":{"horizon":1,"edge_delay_prior":[],"ridge":1e-6,"backend":' + cpu + '},'
                           '"node_ids":[],"frequency":"","edges":[],"edge_weights":[],"coefficients":[],"history":[],'
                           '"target_mean":0.0,"target_scale":1.0}')
    assert Model(backend="CPU").to_json() == m.to_json()
    assert Model(ridge=-0.0).to_json() == m.to_json().replace('"ridge":1e-6', '"ridge":-0.0')
    assert Model(backend="Auto").backend() in available


def test_fit_refusals_in_order_and_a_failed_fit_keeps_the_model():
    m = fitted()
    before = m.to_json()
    cases = [
        (Model(edge_delay_prior=[1, 2]), frame(series(40)), "edge_delay_prior must match edge count"),
        (m, frame(series(40), indptr=[0, 0, 0, 0, 0, 0], indices=[], data=[]),
         "delay-aware graph transformer requires at least one directed edge"),
        # Delays {1, 3} with horizon 2: five rows are too few, six fit (below).
        (Model(horizon=2, edge_delay_prior=[1, 3, 1, 1, 1, 3]), frame(series(5), horizon=2),
         "target length must exceed maximum edge delay plus horizon"),
    ]
    for model, f, message in cases:
        with pytest.raises(ValueError) as info:
            model.fit(f)
        assert str(info.value) == PREFIX + message
    assert m.to_json() == before
    six = Model(horizon=2, edge_delay_prior=[1, 3, 1, 1, 1, 3])
    six.fit(frame(series(6), horizon=2))
    assert json.loads(six.to_json())["coefficients"] != []
    with pytest.raises(TypeError, match="^argument 'frame': "):
        m.fit(_native.NaiveForecaster())


@pytest.mark.parametrize("prior, ridge", [(None, 1e-6), ([2, 1, 3, 1, 2, 1], 0.5), ([1] * 6, 0.0)])
def test_coefficients_and_forecasts_match_an_independent_solve(prior, ridge):
    y = series(60)
    m = Model(edge_delay_prior=prior, ridge=ridge)
    m.fit(frame(y))
    coef, forecast = reference(y, INDPTR, INDICES, DATA, prior, ridge, steps=4)
    got = json.loads(m.to_json())["coefficients"]
    np.testing.assert_allclose(got, coef, rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(m.predict(4), forecast, rtol=1e-9, atol=1e-9)
    assert json.loads(m.edge_delay_sensitivity())["graph_signal_coefficient"] == got[2]


def test_worked_examples():
    # A constant target forecasts its mean at 12 decimal places.
    m = fitted(np.full((10, 5), 1.23456789012345))
    assert m.predict(3) == [[1.234567890123] * 5] * 3
    # The prior (2, 1, 2) on three edges.
    three = Model(edge_delay_prior=[2, 1, 2])
    three.fit(frame(series(12, n=3), indptr=[0, 1, 2, 3], indices=[1, 2, 0], data=[1.0, 1.0, 1.0]))
    report = json.loads(three.edge_delay_sensitivity())
    assert report["delay_counts"] == [[1, 1], [2, 2]]
    assert list(report) == ["graph_signal_coefficient", "delay_counts"]
    assert json.loads(fitted().edge_delay_sensitivity())["delay_counts"] == [[1, 6]]
    # A value beyond 1.8e296 is returned as it is, not rounded into infinity.
    huge = 2.0 ** 985
    assert fitted(np.full((10, 5), huge)).predict(1) == [[huge] * 5]


def test_predict_and_score():
    m = Model()
    with pytest.raises(ValueError, match="^" + PREFIX + "prediction horizon must be positive$"):
        m.predict(0)
    with pytest.raises(ValueError, match="^model must be fit before prediction$"):
        m.predict(3)
    with pytest.raises(ValueError, match="^model must be fit before prediction$"):
        m.score([[1.0] * 5])
    with pytest.raises(ValueError, match="^" + PREFIX + "actual must contain at least one row$"):
        m.score([])
    m = fitted()
    rows = m.predict(3)
    assert len(rows) == 3 and all(len(r) == 5 and all(isinstance(v, float) for v in r) for r in rows)
    assert m.predict(1) == rows[:1]
    assert m.score(rows) == 0.0
    assert m.score(np.array(rows) + 2.0) == pytest.approx(2.0, abs=1e-9)
    with pytest.raises(ValueError, match="^" + PREFIX + "prediction and actual row widths must match$"):
        m.score([rows[0], rows[1][:4]])
    for bad in ("abc", ["abc"], [[1.0, "x"]]):
        with pytest.raises(TypeError, match="^argument 'actual': "):
            m.score(bad)


def test_masked_cells_stay_out_of_the_fit():
    y = series(40)
    mask = np.ones(y.shape, dtype=bool)
    plain = fitted(y)
    all_true = Model()
    all_true.fit(frame(y, target_mask=mask))
    assert all_true.to_json() == plain.to_json()
    holed = y.copy()
    holed[[5, 17, 30], [1, 3, 0]] = np.nan
    mask[[5, 17, 30], [1, 3, 0]] = False
    m = Model()
    m.fit(frame(holed, target_mask=mask))
    state = json.loads(m.to_json())
    assert all(math.isfinite(v) for v in state["coefficients"] + [state["target_mean"], state["target_scale"]])
    assert state["history"][5][1] == 0.0
    assert all(math.isfinite(v) for row in m.predict(5) for v in row)


def test_records_round_trip_byte_for_byte(tmp_path):
    for m in (Model(horizon=3, edge_delay_prior=[1, 2, 1, 3, 1, 1]), fitted(edge_delay_prior=[1, 2, 1, 3, 1, 1])):
        text = m.to_json()
        assert Model.from_json(text).to_json() == text
        path = tmp_path / "model.json"
        m.save(path)
        assert Model.load(path).to_json() == text
        saved = path.read_text()
        assert saved.startswith('{\n  "config": {') and saved.endswith("}") and not saved.endswith("\n")
        if json.loads(text)["coefficients"]:
            assert Model.load(str(path)).predict(2) == m.predict(2)
    # Saving over a longer file leaves exactly the new text, and no sibling behind.
    path.write_text(" " * 100000)
    Model().save(path)
    assert Model.load(path).to_json() == Model().to_json()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["model.json"]


def test_file_and_text_failures(tmp_path):
    with pytest.raises(ValueError, match="^io error: "):
        Model.load(tmp_path / "missing.json")
    latin = tmp_path / "latin.json"
    latin.write_bytes(b'{"x": "caf\xe9"}')
    with pytest.raises(ValueError) as info:
        Model.load(latin)
    assert str(info.value) == "io error: stream did not contain valid UTF-8"
    text = fitted().to_json()
    for bad, start in [("{}", "serialization error: missing field `config` at line 1 column 2"),
                       ("", "serialization error: EOF while parsing a value at line 1 column 0"),
                       ("\ufeff" + text, "serialization error: "),
                       (text + text, "serialization error: trailing characters"),
                       (text.replace(',"backend":', ',"backend_":'), "serialization error: missing field `backend`")]:
        with pytest.raises(ValueError) as info:
            Model.from_json(bad)
        assert str(info.value).startswith(start)
    assert Model.from_json(text + " \n\t").to_json() == text
    with pytest.raises(ValueError, match="^io error: "):
        Model().save(tmp_path / "no" / "such" / "dir" / "m.json")
    assert not (tmp_path / "no").exists()
    with pytest.raises(TypeError):
        Model().save(b"bytes.json")


def test_non_finite_state_is_refused_before_anything_is_kept_or_written(tmp_path):
    # Values at the edge of the range fit with finite sums and round-trip.
    y = np.tile([1e308, -1e308, 1e308, -1e308, 1e308], (10, 1))
    m = fitted(y)
    assert Model.from_json(m.to_json()).predict(2) == m.predict(2)
    assert np.all(np.isfinite(m.predict(2)))
    # Graph weights whose signal overflows would give a state no file can
    # hold: the fit is refused and the model, and its file, stay as they were.
    path = tmp_path / "m.json"
    m.save(path)
    before = path.read_bytes()
    with pytest.raises(ValueError) as info:
        m.fit(frame(series(40), data=[1e308] * len(DATA)))
    assert str(info.value) == ("invalid graph temporal frame: PropagationDelayGraphForecaster fit produced non-finite "
                               "values; the target or the graph weights are too large for it")
    m.save(path)
    assert path.read_bytes() == before


def _damage(state, **changes):
    for key, value in changes.items():
        if key == "prior":
            state["config"]["edge_delay_prior"] = value
        elif key in ("horizon", "ridge"):
            state["config"][key] = value
        else:
            state[key] = value
    return json.dumps(state)


DAMAGES = [
    (dict(horizon=0), PREFIX + "horizon must be positive"),
    (dict(ridge=-1.0), PREFIX + "ridge must be finite and non-negative"),
    (dict(prior=[1, 0, 1, 1, 1, 1]), PREFIX + "edge_delay_prior values must be positive"),
    (dict(prior=[1, 1]), PREFIX + "edge_delay_prior must match edge count"),
    (dict(coefficients=[0.1, 0.2]), PREFIX + "stored model must hold exactly three coefficients"),
    (dict(coefficients=[0.1, 0.2, 0.3, 0.4]), PREFIX + "stored model must hold exactly three coefficients"),
    (dict(edge_weights=[1.0]), PREFIX + "stored edges and edge weights must have the same nonzero length"),
    (dict(edges=[[0, 1], [1, 99], [2, 3], [3, 4], [4, 0], [0, 3]]),
     PREFIX + "stored edge endpoints must be below the node count"),
    (dict(node_ids=["a"]), PREFIX + "stored edge endpoints must be below the node count"),
    (dict(history=[]), PREFIX + "stored history must have one row of one value per node"),
    (dict(history=[[0.0] * 5, [0.0] * 4]), PREFIX + "stored history must have one row of one value per node"),
    (dict(target_scale=0.0), PREFIX + "stored target scale must be positive"),
    (dict(target_scale=-1.0), PREFIX + "stored target scale must be positive"),
]


@pytest.mark.parametrize("changes, message", DAMAGES, ids=[str(c)[:30] for c, _ in DAMAGES])
def test_damaged_records_are_refused_when_read(tmp_path, changes, message):
    # Refused by both readers with the refusal predict would give, so that
    # every record that reads also predicts.
    record = json.loads(_damage(json.loads(fitted().to_json()), **changes))
    assert read_refusals(Model, record, tmp_path) == [message, message]


def test_a_record_without_coefficients_reads_unfitted():
    m = Model.from_json(_damage(json.loads(fitted().to_json()), coefficients=[]))
    for call in (lambda: m.predict(2), lambda: m.score([[0.0] * 5])):
        with pytest.raises(ValueError, match="^model must be fit before prediction$"):
            call()
    json.loads(m.edge_delay_sensitivity())


def test_one_and_eight_threads_agree(thread_counts_agree):
    out = thread_counts_agree("""
        import numpy as np
        from venlora import _native
        rng = np.random.default_rng(1)
        n = 300
        y = np.cumsum(rng.standard_normal((80, n)), axis=0)
        indptr = np.arange(0, 3 * n + 1, 3)
        indices = (np.arange(3 * n) * 7 + 1) % n
        f = _native.GraphTemporalFrame.from_numpy([str(i) for i in range(n)], list(range(80)), y, indptr, indices,
                                                 rng.uniform(-1, 2, 3 * n), 3, "daily")
        m = _native.PropagationDelayGraphForecaster(horizon=3, edge_delay_prior=list(1 + np.arange(3 * n) % 4))
        m.fit(f)
        print(m.to_json())
        print(m.predict(6))
    """)
    assert '"coefficients":[' in out


@pytest.mark.xdist_group("timing")
def test_ctrl_c_stops_a_long_fit_and_keeps_the_previous_state():
    from test_careless_fits import child, read_line
    import signal
    import time

    p = child("""
        import json, signal, sys
        import numpy as np
        from venlora import _native
        signal.signal(signal.SIGINT, signal.default_int_handler)
        rng = np.random.default_rng(0)
        t, n, k = 6000, 4000, 60
        y = rng.standard_normal((t, n))
        f = _native.GraphTemporalFrame.from_numpy([str(i) for i in range(n)], list(range(t)), y,
                                                 np.arange(0, n * k + 1, k), rng.integers(0, n, n * k),
                                                 np.ones(n * k), 1, "daily")
        m = _native.PropagationDelayGraphForecaster()
        print("fitting", flush=True)
        try:
            m.fit(f)
        except KeyboardInterrupt:
            print("interrupted", json.loads(m.to_json())["coefficients"] == [], flush=True)
            sys.exit(0)
        print("finished", flush=True)
    """)
    try:
        assert read_line(p, scaled(120)) == "fitting", p.stderr.read()
        time.sleep(0.5)
        before = calibration_seconds()
        sent = time.monotonic()
        p.send_signal(signal.SIGINT)
        line = read_line(p, scaled(30))
        elapsed = time.monotonic() - sent
        after = calibration_seconds()
        assert p.wait(timeout=30) == 0, p.stderr.read()
    finally:
        p.kill()
        p.wait()
    assert line == "interrupted True"
    # Well under a second on an idle machine; the bound stretches by how slow the machine ran beside it.
    assert elapsed < bound(3.0, before, after)
