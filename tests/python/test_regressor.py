import json
import math
import threading
import time

import numpy as np
import pytest

from machine_load import bound, calibration_seconds
from venlora import _native

VenloraRegressor = _native.VenloraRegressor


def data(rows=400, cols=4, seed=3):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((rows, cols))
    y = np.sin(x[:, 0]) + 0.5 * x[:, -1] ** 2 + 0.05 * rng.standard_normal(rows)
    return x, y


CONSTRUCTION_ERRORS = [
    (dict(n_threads=0, n_estimators=0), ValueError, "n_threads must be positive"),
    (dict(n_estimators=0, learning_rate=math.nan), ValueError, "n_estimators must be positive"),
    (dict(learning_rate=0.0), ValueError, "learning_rate must be positive and finite"),
    (dict(min_samples_leaf=0), ValueError, "min_samples_leaf must be positive"),
    (dict(min_gain=-1e-9), ValueError, "min_gain must be finite and non-negative"),
    (dict(l2_regularization=math.inf), ValueError, "l2_regularization must be finite and non-negative"),
    (dict(constant_l2_regularization=-1.0), ValueError, "constant_l2_regularization must be finite and non-negative"),
    (dict(fuzzy_bandwidth=math.nan), ValueError, "fuzzy_bandwidth must be finite and non-negative"),
    (dict(quantile_alpha=1.0), ValueError, "quantile_alpha must be finite and in (0, 1)"),
    (dict(huber_delta=0.0), ValueError, "huber_delta must be positive and finite"),
    (dict(log_offset=-1.0), ValueError, "log_offset must be positive and finite"),
    (dict(loss="L2"), ValueError,
     "unknown loss \"L2\"; expected 'l2', 'l1', 'huber', 'log_l2', or 'quantile'"),
    (dict(loss="log_l2", log_offset=2.0), ValueError, "log_l2 currently supports log_offset=1.0"),
    (dict(splitters=["axis_hist:1"]), ValueError,
     "unknown splitter \"axis_hist:1\"; expected one of 'auto', 'axis', 'axis_histogram', 'diagonal_2d', "
     "'gaussian_2d', 'periodic_time', or 'sparse_set'"),
    (dict(leaf_predictor="Linear"), ValueError, "unknown leaf_predictor \"Linear\"; expected 'constant' or 'linear'"),
    (dict(fuzzy_kernel="box"), ValueError,
     "unknown fuzzy_kernel \"box\"; expected 'linear', 'gaussian', 'exponential', 'bisquare', 'epanechnikov', "
     "or 'tricube'"),
    (dict(graph_smoothing=-1.0), ValueError, "graph_smoothing must be finite and non-negative"),
    (dict(graph_indptr=[0, 1]), ValueError,
     "graph_indptr, graph_indices, and graph_weights must be provided together"),
    (dict(graph_indptr=[0], graph_indices=[], graph_weights=[]), ValueError,
     "graph_indptr must contain at least two offsets"),
    (dict(graph_indptr=[0, 1, 1], graph_indices=[0], graph_weights=[1.0], graph_smoothing_iterations=0), ValueError,
     "graph_smoothing_iterations must be positive when a graph is provided"),
    (dict(graph_indptr=[0, 2, 1], graph_indices=[1], graph_weights=[1.0]), ValueError,
     "invalid input: CSR indptr must be non-decreasing"),
    (dict(graph_indptr=[0, 1, 2], graph_indices=[2, 0], graph_weights=[-1.0, 1.0]), ValueError,
     "invalid input: CSR edge index out of node range"),
    (dict(splitters="auto"), TypeError, "argument 'splitters': a str is not accepted where a list is expected"),
    (dict(fuzzy=1), TypeError, "argument 'fuzzy': 'int' object cannot be converted to 'bool'"),
    (dict(learning_rate=None), TypeError, "argument 'learning_rate': must be real number, not NoneType"),
    (dict(monotonic_constraints=[300]), OverflowError, "out of range integral type conversion attempted"),
]


@pytest.mark.parametrize("kwargs,exc,message", CONSTRUCTION_ERRORS)
def test_construction_checks_in_order(kwargs, exc, message):
    with pytest.raises(exc) as info:
        VenloraRegressor(**kwargs)
    assert type(info.value) is exc
    assert str(info.value) == message


def test_defaults_and_settings_as_given():
    m = VenloraRegressor()
    assert (m.n_estimators, m.learning_rate, m.max_depth, m.min_samples_leaf, m.min_gain) == (100, 0.05, 4, 20, 1e-8)
    assert m.splitters == ["auto"] and m.linear_leaf_features == [] and m.monotonic_constraints == []
    assert m.n_threads is None and m.graph_indptr is None and m.graph_weights is None
    assert m.backend == "cpu" and m.selected_backend == "cpu" and m.is_fitted is False
    assert m.feature_count == 0 and m.requires_sparse_sets is False
    assert m.feature_schema_json is None and m.metadata_json is None and m.training_history_json == "[]"
    m = VenloraRegressor(loss="mae", splitters=[], max_depth=0, monotonic_constraints=[2], backend="CPU",
                         graph_indptr=[0, 0], graph_indices=[], graph_weights=[], log_offset=1.0 + 1e-13)
    assert m.loss == "mae" and m.splitters == [] and m.max_depth == 0 and m.monotonic_constraints == [2]
    assert m.selected_backend == "CPU" and m.graph_indptr == [0, 0]
    listed = m.splitters
    listed.append("axis")
    assert m.splitters == []
    with pytest.raises(AttributeError):
        m.n_estimators = 5


def test_fit_and_predict_in_every_form():
    x, y = data()
    rows = x.tolist()
    m = VenloraRegressor(n_estimators=40, learning_rate=0.2, min_samples_leaf=5, n_threads=2)
    assert m.fit(rows, y.tolist()) is None
    assert m.is_fitted and m.feature_count == 4
    p_rows = np.array(m.predict(rows))
    assert np.sqrt(np.mean((p_rows - y) ** 2)) < 0.5 * y.std()
    p_mixed = np.array(m.predict_mixed(rows, []))
    p_arr = m.predict_arrays(x)
    assert isinstance(p_arr, np.ndarray) and p_arr.dtype == np.float64 and p_arr.shape == (len(rows),)
    assert np.allclose(p_rows, p_arr, rtol=0, atol=1e-12) and np.array_equal(p_rows, p_mixed)
    history = json.loads(m.training_history_json)
    assert len(history) == 40 and set(history[0]) == {"iteration", "name", "value"}
    assert set(json.loads(m.metadata_json)) == {"library_name", "library_version"}
    config = json.loads(m.training_config_json)
    from machine_backends import available_backends

    assert config["backend"] == {"requested": "cpu", "selected": "cpu", "available": available_backends()}
    assert config["n_estimators"] == 40 and config["loss"] == "L2" and "monotonic_constraints" not in config

    a = VenloraRegressor(n_estimators=40, learning_rate=0.2, min_samples_leaf=5)
    a.fit_arrays(x, y)
    b = VenloraRegressor(n_estimators=40, learning_rate=0.2, min_samples_leaf=5)
    b.fit_arrays(np.asfortranarray(x), y)
    c = VenloraRegressor(n_estimators=40, learning_rate=0.2, min_samples_leaf=5)
    c.fit_mixed(rows, y.tolist(), [])
    assert np.array_equal(a.predict_arrays(x), b.predict_arrays(x))
    assert np.array_equal(a.predict_arrays(x), c.predict_arrays(x))
    assert np.array_equal(a.predict_arrays(np.asfortranarray(x)), a.predict_arrays(x))


def test_thread_count_does_not_change_the_model():
    x, y = data(rows=3000, cols=6)
    preds = []
    for threads in (1, 8):
        m = VenloraRegressor(n_estimators=20, n_threads=threads)
        m.fit_arrays(x, y)
        preds.append(m.predict_arrays(x))
    assert np.array_equal(preds[0], preds[1])


FIT_ERRORS = [
    (lambda m: m.fit([], []), ValueError, "X must not be empty"),
    (lambda m: m.fit([[]], [1.0]), ValueError, "X rows must contain at least one feature"),
    (lambda m: m.fit([[1.0], [math.nan]], [1.0, 2.0]), ValueError, "X must contain only finite values"),
    (lambda m: m.fit([[1.0], [1.0, 2.0]], [1.0, 2.0]), ValueError,
     "invalid input: all rows must have the same number of columns"),
    (lambda m: m.fit([[1.0], [2.0]], [1.0]), ValueError, "invalid input: X row count must match y length"),
    (lambda m: m.fit([[1.0], [2.0]], [1.0, 2.0], sparse_sets=[[[1], [2], [3]]]), ValueError,
     "invalid input: sparse set column 0 has 3 rows but dense matrix has 2 rows"),
    (lambda m: m.fit([[1.0]], [1.0], feature_schema_json="{"), ValueError,
     "invalid feature_schema: EOF while parsing an object at line 1 column 1"),
    (lambda m: m.fit_mixed([[1.0]], [1.0], None), TypeError, None),
    (lambda m: m.fit_arrays(np.zeros((0, 3)), np.zeros(0)), ValueError,
     "invalid input: dataset must contain at least one row"),
    (lambda m: m.fit_arrays(np.array([[1.0, math.nan]]), np.zeros(1)), ValueError,
     "invalid input: dataset values must be finite"),
    (lambda m: m.fit_arrays(np.zeros((4, 4))[:, ::2], np.zeros(4)), TypeError, "The given array is not contiguous"),
    (lambda m: m.fit_arrays(np.zeros((2, 2), dtype=np.float32), np.zeros(2)), TypeError, None),
    (lambda m: m.fit_arrays(np.zeros((3, 1)), np.zeros(3), sparse_offsets=[[0, 1, 1, 3]]), ValueError,
     "sparse_offsets and sparse_ids must contain the same number of columns"),
    (lambda m: m.fit_arrays(np.zeros((3, 1)), np.zeros(3), sparse_offsets=[[0, 1, 3]], sparse_ids=[[1, 2, 3]]),
     ValueError, "sparse_offsets column 0 must have rows + 1 entries"),
    (lambda m: m.fit_arrays(np.zeros((3, 1)), np.zeros(3), sparse_offsets=[[1, 1, 2, 3]], sparse_ids=[[1, 2, 3]]),
     ValueError, "sparse_offsets column 0 must start at 0"),
    (lambda m: m.fit_arrays(np.zeros((3, 1)), np.zeros(3), sparse_offsets=[[0, 1, 2, 4]], sparse_ids=[[1, 2, 3]]),
     ValueError, "sparse_offsets column 0 final offset must match sparse_ids length"),
    (lambda m: m.fit_arrays(np.zeros((3, 1)), np.zeros(3), sparse_offsets=[[0, 2, 1, 3]], sparse_ids=[[1, 2, 3]]),
     ValueError, "sparse_offsets column 0 must be non-decreasing"),
]


@pytest.mark.parametrize("call,exc,message", FIT_ERRORS)
def test_fit_errors_keep_the_previous_model(call, exc, message):
    x, y = data(rows=60, cols=1)
    m = VenloraRegressor(n_estimators=5, min_samples_leaf=2)
    m.fit(x.tolist(), y.tolist())
    before = m.predict_arrays(x)
    with pytest.raises(exc) as info:
        call(m)
    if message is not None:
        assert str(info.value) == message
    assert m.is_fitted and np.array_equal(m.predict_arrays(x), before)


def test_sparse_lists_as_lists_or_integer_arrays_give_one_model(tmp_path):
    # Integer arrays are read from their buffers; every form gives the model
    # of plain lists, and what no buffer read may take keeps the element
    # conversion's own error.
    x, y = data(rows=80, cols=2)
    ids = (np.arange(80) * 7) % 11
    y = y + (ids == 3)
    offsets = np.arange(81)
    forms = {
        "lists": ([offsets.tolist()], [ids.tolist()]),
        "uint64": ([offsets.astype(np.uint64)], [ids.astype(np.uint64)]),
        "int64": ([offsets.astype(np.int64)], [ids.astype(np.int64)]),
        "strided": ([np.repeat(offsets, 2)[::2]], [np.repeat(ids, 2)[::2]]),
        "big-endian": ([offsets.astype(">u8")], [ids.astype(">i8")]),
        "int32": ([offsets.astype(np.int32)], [ids.astype(np.int32)]),
    }
    texts = {}
    for name, (o, i) in forms.items():
        m = VenloraRegressor(n_estimators=3, max_depth=2, min_samples_leaf=2, splitters=["sparse_set"])
        m.fit_arrays(x, y, sparse_offsets=o, sparse_ids=i)
        m.save(str(tmp_path / f"{name}.json"))
        texts[name] = (tmp_path / f"{name}.json").read_text()
        assert np.array_equal(m.predict_arrays(x, sparse_offsets=o, sparse_ids=i),
                              m.predict_arrays(x, sparse_offsets=forms["lists"][0], sparse_ids=forms["lists"][1]))
    assert '"SparseListContainsAny"' in texts["lists"]
    assert all(t == texts["lists"] for t in texts.values())
    m = VenloraRegressor(n_estimators=3, splitters=["sparse_set"])
    for bad in ([int(v) for v in ids[:-1]] + [-1], np.append(ids[:-1], -1).astype(np.int64)):
        with pytest.raises(OverflowError, match="can't convert negative int to unsigned"):
            m.fit_arrays(x, y, sparse_offsets=[offsets], sparse_ids=[bad])
    with pytest.raises(TypeError, match="cannot be interpreted as an integer"):
        m.fit_arrays(x, y, sparse_offsets=[offsets], sparse_ids=[ids.astype(float)])


def test_unknown_backend_fails_at_fit():
    m = VenloraRegressor(backend="tpu")
    with pytest.raises(ValueError) as info:
        m.fit([[1.0], [2.0]], [1.0, 2.0])
    assert str(info.value) == ("invalid input: unknown compute backend tpu; expected auto, cpu, cuda, directml, "
                               "rocm (or hip), metal, or webgpu")
    assert not m.is_fitted
    upper = VenloraRegressor(backend="CPU", n_estimators=2, min_samples_leaf=1)
    upper.fit([[1.0], [2.0]], [1.0, 2.0])
    assert upper.selected_backend == "cpu" and upper.backend == "CPU"


PREDICT_ERRORS = [
    (lambda m, x: m.predict([]), ValueError, "X must not be empty"),
    (lambda m, x: m.predict([[1.0], [1.0, 2.0]]), ValueError,
     "invalid input: all rows must have the same number of columns"),
    (lambda m, x: m.predict([[1.0, 2.0]]), ValueError, "invalid input: X has 2 features, but model expects 3"),
    (lambda m, x: m.predict_arrays(x[:, :2].copy()), ValueError,
     "invalid input: X has 2 features, but model expects 3"),
    (lambda m, x: m.predict_arrays(np.array([[1.0, math.nan, 0.0]])), ValueError,
     "invalid input: dataset values must be finite"),
    (lambda m, x: m.predict_arrays(np.zeros((4, 6))[:, ::2]), TypeError, "The given array is not contiguous"),
    (lambda m, x: m.predict_mixed(x.tolist(), None), TypeError, None),
    (lambda m, x: m.predict("abc"), TypeError, "argument 'x': a str is not accepted where a list is expected"),
]


@pytest.mark.parametrize("call,exc,message", PREDICT_ERRORS)
def test_predict_errors(call, exc, message):
    x, y = data(rows=50, cols=3)
    m = VenloraRegressor(n_estimators=3, min_samples_leaf=2)
    m.fit_arrays(x, y)
    with pytest.raises(exc) as info:
        call(m, x)
    if message is not None:
        assert str(info.value) == message


def test_unfitted_prediction():
    m = VenloraRegressor()
    with pytest.raises(RuntimeError, match="^VenloraRegressor is not fitted$"):
        m.predict([[1.0]])
    with pytest.raises(TypeError):
        m.predict("x")
    with pytest.raises(RuntimeError, match="^VenloraRegressor is not fitted$"):
        m.predict_arrays(np.zeros((1, 1)))


def test_log_l2_predicts_expm1_of_the_additive_score():
    x = np.linspace(0, 3, 200).reshape(-1, 1)
    y = np.expm1(x[:, 0])
    m = VenloraRegressor(loss="log_l2", n_estimators=60, learning_rate=0.3, min_samples_leaf=2)
    m.fit_arrays(x, y)
    assert np.max(np.abs(m.predict_arrays(x) - y)) < 0.2


@pytest.mark.xdist_group("timing")
def test_a_long_fit_refuses_other_calls_at_once():
    x, y = data(rows=200_000, cols=8)
    m = VenloraRegressor(n_estimators=30, n_threads=2)
    m.fit_arrays(x[:1000], y[:1000])
    errors = []

    def long_fit():
        while True:
            try:
                m.fit_arrays(x, y)
                return
            except RuntimeError as exc:
                # The main thread's probing predict held a shared borrow: try again.
                if str(exc) != "Already borrowed":
                    errors.append(exc)
                    return
            except BaseException as exc:  # noqa: BLE001
                errors.append(exc)
                return

    t = threading.Thread(target=long_fit)
    t.start()
    refused = {}
    deadline = time.monotonic() + 30
    while t.is_alive() and time.monotonic() < deadline and len(refused) < 3:
        for name, call in (("predict", lambda: m.predict_arrays(x[:5])), ("fit", lambda: m.fit_arrays(x[:50], y[:50])),
                           ("getter", lambda: m.feature_count)):
            # A fit tried before the fitting thread holds the borrow would take it first.
            if name in refused or "predict" not in refused and name != "predict":
                continue
            start = time.monotonic()
            try:
                call()
            except RuntimeError as exc:
                refused[name] = (str(exc), time.monotonic() - start)
        time.sleep(0.01)
    t.join()
    assert not errors
    assert refused["predict"][0] == "Already mutably borrowed"
    assert refused["fit"][0] == "Already borrowed"
    assert refused["getter"][0] == "Already mutably borrowed"
    # Refused at once, not queued behind the fit, on a loaded machine too.
    limit = bound(1.0, calibration_seconds())
    assert all(elapsed < limit for _, elapsed in refused.values())


def test_parallel_predictions_share_the_model():
    x, y = data(rows=2000)
    m = VenloraRegressor(n_estimators=30)
    m.fit_arrays(x, y)
    expected = m.predict_arrays(x)
    results = []

    def worker():
        for _ in range(20):
            results.append(np.array_equal(m.predict_arrays(x), expected))
            # The tree walk and the flat form sum in different orders.
            results.append(np.allclose(m.predict(x[:50].tolist()), expected[:50], rtol=0, atol=1e-12))

    threads = [threading.Thread(target=worker) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 240 and all(results)


def test_thread_counts_beyond_the_pool_limit_share_one_pool():
    for threads in (100_000, 200_000):
        m = VenloraRegressor(n_estimators=3, min_samples_leaf=1, n_threads=threads)
        m.fit([[0.0], [1.0], [2.0]], [0.0, 1.0, 2.0])
        assert m.n_threads == threads
        assert m.predict([[1.0]]) == pytest.approx([1.0], abs=0.5)


def test_profiled_fit_reports_its_phases():
    import subprocess
    import sys

    code = ("from venlora import VenloraRegressor as R\n"
            "R(n_estimators=3, min_samples_leaf=1).fit([[0.0], [1.0], [2.0], [3.0]], [0.0, 1.0, 2.0, 3.0])\n")
    env = dict(__import__("os").environ, VENLORA_PROFILE_FIT="1")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)
    assert out.returncode == 0, out.stderr
    lines = [line for line in (out.stdout + out.stderr).splitlines() if line.startswith("venlora_fit_profile label=")]
    assert len(lines) == 1 and "total_ms=" in lines[0]
    env.pop("VENLORA_PROFILE_FIT")
    quiet = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)
    assert "venlora_fit_profile" not in quiet.stdout + quiet.stderr


# Each other spelling of an option grows what its canonical name grows.
OPTION_SPELLINGS = [
    ("loss", "l2", ["squared_error"]),
    ("loss", "l1", ["mae", "lad", "absolute_error", "least_absolute_deviation"]),
    ("loss", "log_l2", ["log", "log_squared_error"]),
    ("loss", "quantile", ["pinball"]),
    ("splitters", ["axis_histogram"], [["axis_hist"], ["histogram"], ["axis_hist:64"], ["axis_histogram:64"]]),
    ("splitters", ["diagonal_2d"], [["diagonal2d"]]),
    ("splitters", ["gaussian_2d"], [["radial"], ["gaussian2d"]]),
    ("splitters", ["periodic_time"], [["periodic_24"], ["periodic:24"]]),
    ("fuzzy_kernel", "linear", ["triangular"]),
]


@pytest.mark.parametrize("option, canonical, spellings", OPTION_SPELLINGS)
def test_option_spellings_grow_the_same_model(option, canonical, spellings):
    x, y = data(rows=120)
    y = np.abs(y)
    extra = dict(fuzzy=True, fuzzy_bandwidth=0.2) if option == "fuzzy_kernel" else {}

    def fitted(value):
        m = VenloraRegressor(n_estimators=3, min_samples_leaf=5, **{option: value}, **extra)
        m.fit_arrays(x, y)
        assert getattr(m, option) == value
        return json.loads(m.training_config_json), m.predict_arrays(x)

    want_config, want_pred = fitted(canonical)
    for spelling in spellings:
        config, pred = fitted(spelling)
        assert config == want_config and np.array_equal(pred, want_pred), spelling


def test_absent_and_empty_metadata_and_schema_survive_save_and_load(tmp_path):
    x, y = data(rows=80)
    m = VenloraRegressor(n_estimators=3)
    m.fit_arrays(x, y, feature_schema_json="{}")
    assert m.feature_schema_json == '{"names":[],"kinds":[]}'
    path = tmp_path / "m.json"
    m.save(str(path))
    saved = json.loads(path.read_text())
    assert saved["feature_schema"] == {"names": [], "kinds": []}
    cases = [
        ("metadata", None, "metadata_json", None),
        ("metadata", "absent", "metadata_json", None),
        ("feature_schema", None, "feature_schema_json", None),
        ("feature_schema", "absent", "feature_schema_json", None),
        ("metadata", {"library_name": "", "library_version": ""}, "metadata_json",
         '{"library_name":"","library_version":""}'),
    ]
    for key, value, getter, expected in cases:
        record = dict(saved)
        if value == "absent":
            del record[key]
        else:
            record[key] = value
        path.write_text(json.dumps(record))
        loaded = VenloraRegressor.load(str(path))
        assert getattr(loaded, getter) == expected, (key, value)
        # Saved again, the member is as it was read.
        loaded.save(str(path))
        again = json.loads(path.read_text())
        assert again.get(key) == (None if value == "absent" else value), (key, value)
        assert np.array_equal(loaded.predict_arrays(x), m.predict_arrays(x))


def two_sparse_columns(rows=120, seed=4):
    """A target set by id 3 in the first sparse column and id 5 in the second."""
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((rows, 1))
    cols = [[sorted(set(rng.integers(0, 8, size=2).tolist())) for _ in range(rows)] for _ in range(2)]
    y = np.array([2.0 * (3 in a) - 3.0 * (5 in b) for a, b in zip(*cols)]) + 0.01 * x[:, 0]
    return x, y, cols


def csr(column):
    offsets = np.concatenate([[0], np.cumsum([len(ids) for ids in column])]).astype(np.uint64)
    return offsets, np.array([i for ids in column for i in ids], dtype=np.uint64)


def sparse_predictions(model, x, cols):
    """Every prediction that takes sparse-set columns, on the columns given."""
    csrs = [csr(c) for c in cols]
    offsets, ids = [o for o, _ in csrs], [i for _, i in csrs]
    calls = {"predict": lambda: model.predict(x.tolist(), sparse_sets=cols),
             "predict_mixed": lambda: model.predict_mixed(x.tolist(), cols),
             "predict_arrays": lambda: model.predict_arrays(x, sparse_offsets=offsets, sparse_ids=ids).tolist(),
             "predict_additive": lambda: model.predict_additive(x.tolist(), sparse_sets=cols),
             "predict_additive_arrays": lambda: model.predict_additive_arrays(x, sparse_offsets=offsets,
                                                                              sparse_ids=ids)}
    return calls


def test_too_few_sparse_columns_are_refused_and_extra_ones_ignored(tmp_path):
    x, y, cols = two_sparse_columns()
    m = VenloraRegressor(n_estimators=20, max_depth=2, min_samples_leaf=2, splitters=["sparse_set"])
    m.fit_mixed(x.tolist(), y.tolist(), cols)
    m.save(str(tmp_path / "model.json"))
    # The trees split on the second sparse column, so a prediction needs two.
    assert '"sparse_feature": 1' in (tmp_path / "model.json").read_text()
    loaded = VenloraRegressor.load(str(tmp_path / "model.json"))
    extra = cols + [[[1, 2]] * len(cols[0])]
    for model in (m, loaded):
        full = {name: call() for name, call in sparse_predictions(model, x, cols).items()}
        assert full == {name: call() for name, call in sparse_predictions(model, x, extra).items()}
        for name, call in sparse_predictions(model, x, cols[:1]).items():
            with pytest.raises(ValueError) as info:
                call()
            assert str(info.value) == "invalid input: X has 1 sparse-set columns, but model expects 2", name
        for name, call in sparse_predictions(model, x, []).items():
            with pytest.raises(ValueError) as info:
                call()
            assert str(info.value) == ("invalid input: prediction requires sparse_sets for a model with "
                                       "list-valued sparse splits"), name


@pytest.mark.parametrize("cls", ["VenloraClassifier", "VenloraRanker"])
def test_classifier_and_ranker_refuse_too_few_sparse_columns(cls):
    x, y, cols = two_sparse_columns()
    model = getattr(_native, cls)(n_estimators=10, max_depth=2, min_samples_leaf=2, splitters=["sparse_set"])
    labels = (y > 0).astype(float).tolist() if cls == "VenloraClassifier" else np.digitize(y, [-1, 1]).tolist()
    groups = [] if cls == "VenloraClassifier" else [len(y) // 4] * 4
    model.fit(x.tolist(), labels, *([groups] if groups else []), sparse_sets=cols)
    calls = [lambda c: model.predict(x.tolist(), sparse_sets=c)]
    if cls == "VenloraClassifier":
        calls.append(lambda c: model.predict_proba(x.tolist(), sparse_sets=c))
    else:
        calls.append(lambda c: model.metrics(x.tolist(), labels, groups, sparse_sets=c))
    for call in calls:
        assert call(cols) == call(cols + [[[0]] * len(y)])
        with pytest.raises(ValueError, match="^invalid input: X has 1 sparse-set columns, but model expects 2$"):
            call(cols[:1])
