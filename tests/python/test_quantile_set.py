import json
import math
import threading
import time

import numpy as np
import pytest

from venlora import _native

QuantileRegressorSet = _native.QuantileRegressorSet
LEVELS = [0.1, 0.5, 0.9]


def data(rows=400, cols=3, seed=7):
    # Noise growing with x0: the intervals must widen with it.
    rng = np.random.default_rng(seed)
    x = rng.uniform(0, 2, size=(rows, cols))
    y = x[:, 0] + (0.2 + x[:, 0]) * rng.standard_normal(rows)
    return x, y


def small(**kw):
    settings = dict(n_estimators=15, max_depth=3, min_samples_leaf=10, learning_rate=0.2)
    settings.update(kw)
    return QuantileRegressorSet(LEVELS, **settings)


def test_fit_predict_and_text_round_trip():
    x, y = data()
    q = small()
    assert not q.is_fitted and q.backend == "cpu" and q.selected_backend == "cpu"
    assert q.fit(x, y) is None and q.is_fitted
    p = q.predict_quantiles(x)
    assert isinstance(p, np.ndarray) and p.dtype == np.float64 and p.shape == (len(x), 3)
    assert np.all(np.diff(p, axis=1) >= 0)
    # Pinball loss of each level's column is below that of the other levels' columns.
    def pinball(level, pred):
        d = y - pred
        return np.mean(np.maximum(level * d, (level - 1) * d))
    for i, level in enumerate(LEVELS):
        assert pinball(level, p[:, i]) <= min(pinball(level, p[:, j]) for j in range(3))
    text = q.dumps()
    assert " " not in text
    record = json.loads(text)
    assert record["quantiles"] == LEVELS and list(record) == ["quantiles", "models", "backend"]
    assert [m["target_name"] for m in record["models"]] == ["quantile_0.100", "quantile_0.500", "quantile_0.900"]
    back = QuantileRegressorSet.loads(text)
    assert back.is_fitted and back.backend == "cpu" and back.selected_backend == "cpu"
    assert np.array_equal(back.predict_quantiles(x), p)
    assert back.dumps() == text


def test_backend_names():
    x, y = data(rows=120)
    q = small(backend="auto")
    assert q.backend == "auto" and q.selected_backend == "auto"
    q.fit(x, y)
    assert q.backend == "auto"
    selected = q.selected_backend
    assert selected != "auto"
    back = QuantileRegressorSet.loads(q.dumps())
    assert back.backend == selected and back.selected_backend == selected
    # A record without a backend selection predicts on the CPU and names it.
    record = json.loads(q.dumps())
    del record["backend"]
    plain = QuantileRegressorSet.loads(json.dumps(record))
    assert plain.backend == "cpu" and plain.selected_backend == "cpu"
    assert np.array_equal(plain.predict_quantiles(x), q.predict_quantiles(x))


@pytest.mark.parametrize(
    "kw, kind, message",
    [
        (dict(n_threads=0, n_estimators=0), ValueError, "n_threads must be positive"),
        (dict(n_estimators=0), ValueError, "n_estimators must be positive"),
        (dict(learning_rate=math.inf), ValueError, "learning_rate must be positive and finite"),
        (dict(min_samples_leaf=0), ValueError, "min_samples_leaf must be positive"),
        (dict(min_gain=math.nan), ValueError, "min_gain must be finite and non-negative"),
        (dict(fuzzy_bandwidth=-1.0), ValueError, "fuzzy_bandwidth must be finite and non-negative"),
        (dict(quantiles="0.5"), TypeError, None),
        (dict(monotonic_constraints=[200]), OverflowError, None),
    ],
)
def test_constructor_refusals(kw, kind, message):
    args = dict(quantiles=[0.5])
    args.update(kw)
    with pytest.raises(kind) as e:
        QuantileRegressorSet(**args)
    if message is not None:
        assert str(e.value) == message


def test_fit_and_predict_refusals_keep_the_previous_set():
    x, y = data(rows=120)
    with pytest.raises(RuntimeError, match="^QuantileRegressorSet is not fitted$"):
        small().predict_quantiles(x)
    with pytest.raises(RuntimeError, match="^QuantileRegressorSet is not fitted$"):
        small().dumps()
    cases = [
        (QuantileRegressorSet([]), (x, y), "invalid input: quantiles must contain at least one level"),
        (QuantileRegressorSet([0.5, 1.0]), (x, y), "invalid input: quantile must be finite and in (0, 1)"),
        (QuantileRegressorSet([0.5, 0.5]), (x, y), "invalid input: quantiles must be strictly increasing"),
        (small(), (x, y[:-1]), "invalid input: X row count must match y length"),
        (small(), (x, np.where(np.arange(len(y)) == 3, np.nan, y)), "invalid input: targets must be finite"),
        (small(), (np.where(x > 1.9, np.inf, x), y), "invalid input: dataset values must be finite"),
        (small(), (x, y, -np.ones(len(y))), None),
    ]
    for q, call_args, message in cases:
        with pytest.raises(ValueError) as e:
            q.fit(*call_args)
        if message is not None:
            assert str(e.value) == message
        assert not q.is_fitted
    with pytest.raises(TypeError, match="^The given array is not contiguous$"):
        small().fit(np.asfortranarray(x), y)
    q = small()
    q.fit(x, y)
    before = q.dumps()
    with pytest.raises(ValueError):
        q.fit(x, y[:-1])
    assert q.dumps() == before
    with pytest.raises(ValueError, match=r"^invalid input: X has 2 features, but model expects 3$"):
        q.predict_quantiles(x[:, :2].copy())


def test_loads_refuses_bad_payloads():
    x, y = data(rows=120)
    q = small()
    q.fit(x, y)
    record = json.loads(q.dumps())
    with pytest.raises(TypeError):
        QuantileRegressorSet.loads(b"{}")
    for text, start in [
        ('{"models": []}', "missing field `quantiles`"),
        ('{"quantiles": [0.5]}', "missing field `models`"),
        ('{"quantiles": [0.5], "models": []} []', "trailing characters"),
    ]:
        with pytest.raises(ValueError) as e:
            QuantileRegressorSet.loads(text)
        assert str(e.value).startswith(start) and "line 1 column" in str(e.value), str(e.value)
    # A split on a column the model does not have is refused on loading.
    tree = record["models"][1]["trees"][0]["root"]
    while "Branch" in tree:
        split = tree["Branch"]["split"]["Axis"]
        tree = tree["Branch"]["left"]
    split["feature"] = 7
    with pytest.raises(ValueError, match="^invalid input: model 1 of the quantile set: "):
        QuantileRegressorSet.loads(json.dumps(record))


@pytest.mark.parametrize("edit,message", [
    (lambda r: r["quantiles"].__setitem__(0, 0.0), "quantile must be finite and in (0, 1)"),
    (lambda r: r["quantiles"].__setitem__(2, 1e308), "quantile must be finite and in (0, 1)"),
    (lambda r: r["quantiles"].append(0.9), "quantiles must be strictly increasing"),
    (lambda r: r["quantiles"].pop(), "quantiles and values must have the same length"),
    (lambda r: r["models"].append(r["models"][0]), "quantiles and values must have the same length"),
    (lambda r: r.__setitem__("models", []), "quantile regressor set must contain at least one model"),
])
def test_loads_refuses_what_every_prediction_would(edit, message):
    x, y = data(rows=120)
    q = small()
    q.fit(x, y)
    record = json.loads(q.dumps())
    edit(record)
    with pytest.raises(ValueError) as e:
        QuantileRegressorSet.loads(json.dumps(record))
    assert str(e.value) == "invalid input: " + message


def test_threads_give_identical_sets():
    x, y = data(rows=600)
    one, eight = small(n_threads=1), small(n_threads=8)
    one.fit(x, y)
    eight.fit(x, y)
    assert one.dumps() == eight.dumps()


def test_a_fit_refuses_other_calls_at_once():
    rng = np.random.default_rng(1)
    x = rng.standard_normal((1_500, 4))
    y = x[:, 0] + rng.standard_normal(len(x))
    q = QuantileRegressorSet(LEVELS, n_estimators=8, n_threads=2, min_samples_leaf=50)
    q.fit(x[:200], y[:200])
    errors = []
    stop = threading.Event()

    def fits():
        # Fits one after another until both refusals were seen; a fit that
        # meets one of the test thread's calls is refused itself and retried.
        while not stop.is_set():
            try:
                q.fit(x, y)
            except RuntimeError as exc:
                if str(exc) != "Already borrowed":
                    errors.append(exc)
                    return
            except BaseException as exc:  # noqa: BLE001
                errors.append(exc)
                return

    t = threading.Thread(target=fits)
    t.start()
    refused = {}
    deadline = time.monotonic() + 60
    try:
        while time.monotonic() < deadline and len(refused) < 2 and not errors:
            for name, call in (("predict", lambda: q.predict_quantiles(x[:5])), ("fit", lambda: q.fit(x[:50], y[:50]))):
                if name in refused:
                    continue
                try:
                    call()
                except RuntimeError as exc:
                    refused[name] = str(exc)
            time.sleep(0.001)
    finally:
        stop.set()
        t.join()
    assert not errors
    assert refused == {"predict": "Already mutably borrowed", "fit": "Already borrowed"}
