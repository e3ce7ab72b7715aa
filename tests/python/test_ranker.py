import json
import math

import numpy as np
import pytest

from venlora import _native

VenloraRanker = _native.VenloraRanker
VenloraRegressor = _native.VenloraRegressor


def queries(groups=40, size=12, features=4, seed=3):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((groups * size, features))
    latent = x[:, 0] + 0.5 * x[:, 1] + 0.3 * rng.standard_normal(groups * size)
    y = np.clip(np.floor(latent + 2.0), 0, 4).astype(np.float64)
    return x, y, [size] * groups


# ---- independent NumPy references of the three definitions ----

def reference_metrics(y, s, groups):
    ndcg = ap = rr = 0.0
    start = 0
    for size in groups:
        gy, gs = np.asarray(y[start:start + size]), np.asarray(s[start:start + size])
        start += size
        order = np.argsort(-gs, kind="stable")
        ideal = np.argsort(-gy, kind="stable")
        disc = 1.0 / np.log2(np.arange(size) + 2.0)
        gain = lambda v: np.exp2(np.maximum(v, 0.0)) - 1.0
        z = np.sum(gain(gy[ideal]) * disc)
        ndcg += np.sum(gain(gy[order]) * disc) / z if z > 0 else 0.0
        rel = gy[order] > 0
        if rel.any():
            hits = np.cumsum(rel)
            ap += np.sum((hits / np.arange(1, size + 1))[rel]) / rel.sum()
            rr += 1.0 / (np.argmax(rel) + 1)
    k = len(groups)
    return {"map": ap / k, "mrr": rr / k, "ndcg": ndcg / k}


CONSTRUCTION_ERRORS = [
    (dict(n_threads=0, n_estimators=0), "n_threads must be positive"),
    (dict(n_estimators=0, learning_rate=-1.0), "n_estimators must be positive"),
    (dict(learning_rate=-0.0), "learning_rate must be positive and finite"),
    (dict(learning_rate=math.inf), "learning_rate must be positive and finite"),
    (dict(min_samples_leaf=0), "min_samples_leaf must be positive"),
    (dict(min_gain=math.nan), "min_gain must be finite and non-negative"),
    (dict(l2_regularization=-1.0), "l2_regularization must be finite and non-negative"),
    (dict(constant_l2_regularization=-1.0), "constant_l2_regularization must be finite and non-negative"),
    (dict(fuzzy_bandwidth=-1.0, objective="nope"), "fuzzy_bandwidth must be finite and non-negative"),
    (dict(objective="LambdaRank", splitters=["nope"]),
     "unknown ranking objective \"LambdaRank\"; expected 'pairwise_logit' or 'lambdarank'"),
    (dict(objective="a\"b"), "unknown ranking objective \"a\\\"b\"; expected 'pairwise_logit' or 'lambdarank'"),
    (dict(leaf_predictor="cubic"), "unknown leaf_predictor \"cubic\"; expected 'constant' or 'linear'"),
    (dict(fuzzy_kernel="box"),
     "unknown fuzzy_kernel \"box\"; expected 'linear', 'gaussian', 'exponential', 'bisquare', 'epanechnikov', or 'tricube'"),
    (dict(graph_smoothing=-1.0), None),
    (dict(graph_indptr=[0, 1]), None),
]


@pytest.mark.parametrize("kwargs,message", CONSTRUCTION_ERRORS)
def test_construction_errors(kwargs, message):
    with pytest.raises(ValueError) as e:
        VenloraRanker(**kwargs)
    if message is not None:
        assert str(e.value) == message


def test_settings_and_properties_before_fit():
    r = VenloraRanker(objective="pairwise", max_depth=0, backend="nowhere")
    assert r.objective == "pairwise"
    assert r.max_depth == 0
    assert r.backend == r.selected_backend == "nowhere"
    assert r.splitters == ["auto"]
    assert VenloraRanker(splitters=[]).splitters == []
    assert (r.n_estimators, r.learning_rate, r.min_samples_leaf, r.min_gain) == (100, 0.05, 20, 1e-8)
    assert (r.graph_indptr, r.graph_indices, r.graph_weights) == (None, None, None)
    assert (r.graph_smoothing, r.graph_smoothing_iterations) == (0.0, 4)
    assert r.feature_count == 0 and r.requires_sparse_sets is False
    assert (r.feature_schema_json, r.metadata_json, r.training_config_json) == (None, None, None)
    assert r.training_history_json == "[]"
    with pytest.raises(TypeError):
        VenloraRanker(fuzzy=1)


def test_unfitted_calls():
    r = VenloraRanker()
    calls = [lambda: r.predict([[1.0]]), lambda: r.predict_arrays(np.ones((1, 1))),
             lambda: r.metrics([[1.0]], [1.0], [1]), lambda: r.metrics_arrays(np.ones((1, 1)), np.ones(1), [1]),
             lambda: r.save("/nonexistent/never.json"), lambda: r.save_weights("/nonexistent/never.json")]
    for call in calls:
        with pytest.raises(RuntimeError, match="^VenloraRanker is not fitted$"):
            call()
    # Arguments are converted first.
    with pytest.raises(TypeError):
        r.metrics([[1.0]], [1.0], "1")


FIT_ERRORS = [
    (lambda y, g: (y[:-1], g), "X row count must match y length"),
    (lambda y, g: (np.where(np.arange(len(y)) == 3, np.nan, y), g), "ranking targets must be finite"),
    (lambda y, g: (np.where(np.arange(len(y)) == 3, 2000.0, y), g),
     "ranking targets must not exceed 960, the largest grade whose gain stays finite"),
    (lambda y, g: (y, []), "ranking groups must not be empty"),
    (lambda y, g: (y, [0] + g), "ranking group sizes must be positive"),
    (lambda y, g: (y, g[:-1]), "ranking group sizes sum to 468, but there are 480 rows"),
]


@pytest.mark.parametrize("edit,message", FIT_ERRORS)
def test_fit_errors_keep_the_previous_model(edit, message):
    x, y, g = queries()
    r = VenloraRanker(n_estimators=2, min_samples_leaf=5)
    r.fit_arrays(x, y, g)
    before = r.predict_arrays(x)
    ey, eg = edit(y, g)
    with pytest.raises(ValueError) as e:
        r.fit_arrays(x[: len(y)], np.ascontiguousarray(ey), eg)
    assert str(e.value) == "invalid input: " + message
    assert r.predict_arrays(x) == before
    with pytest.raises(ValueError, match="^invalid input: sample weights must be finite and non-negative$"):
        r.fit(x.tolist(), y.tolist(), g, sample_weight=[-1.0] * len(y))
    with pytest.raises(ValueError, match="^invalid input: unknown compute backend nowhere"):
        VenloraRanker(backend="nowhere").fit_arrays(x, y, g)


def test_fit_history_scores_and_forms():
    x, y, g = queries()
    r = VenloraRanker(n_estimators=3, min_samples_leaf=5, learning_rate=0.2)
    r.fit(x.tolist(), y.tolist(), g)
    history = json.loads(r.training_history_json)
    assert [(h["iteration"], h["name"]) for h in history] == [
        (i, n) for i in (1, 2, 3) for n in ("train/ndcg", "train/map", "train/mrr")]
    scores = r.predict(x.tolist())
    assert isinstance(scores, list) and isinstance(r.predict_arrays(x), list)
    assert r.predict_arrays(x) == scores
    final = reference_metrics(y, np.array(scores), g)
    assert [h["value"] for h in history[-3:]] == pytest.approx([final["ndcg"], final["map"], final["mrr"]], abs=1e-12)
    # Trees learn the ordering: better than the first iteration and than chance.
    assert history[-3]["value"] > 0.8
    arrays = VenloraRanker(n_estimators=3, min_samples_leaf=5, learning_rate=0.2)
    arrays.fit_arrays(x, y, np.array(g, dtype=np.int64))
    assert arrays.predict_arrays(x) == scores
    config = json.loads(r.training_config_json)
    assert config["objective"] == "LambdaRank" and config["backend"]["selected"] == "cpu"
    assert r.feature_count == 4
    assert json.loads(r.metadata_json)["library_name"] == "venlora-core"
    with pytest.raises(ValueError, match="^invalid input: X has 3 features, but model expects 4$"):
        r.predict(x[:, :3].tolist())


@pytest.mark.parametrize("objective", ["lambdarank", "pairwise_logit"])
def test_lone_rows_and_equal_labels_score_zero(objective):
    x, _, _ = queries(groups=4, size=6)
    y = np.repeat([0.0, 1.0, 2.0, 3.0], 6)  # every group of one grade
    r = VenloraRanker(n_estimators=3, min_samples_leaf=1, objective=objective)
    r.fit_arrays(x, y, [6] * 4)
    assert r.predict_arrays(x) == [0.0] * 24
    r.fit_arrays(x, np.arange(24.0) % 5, [1] * 24)
    assert r.predict_arrays(x) == [0.0] * 24


def test_metrics_against_numpy():
    rng = np.random.default_rng(11)
    x, y, g = queries(groups=30, size=9)
    r = VenloraRanker(n_estimators=4, min_samples_leaf=3)
    r.fit_arrays(x, y, g)
    sizes = list(rng.integers(1, 15, 50))
    n = int(sum(sizes))
    xt = rng.standard_normal((n, 4))
    yt = np.round(rng.uniform(-1.0, 3.0, n) * 2) / 2  # negatives, halves, zeros
    got = r.metrics(xt.tolist(), yt.tolist(), sizes)
    assert list(got) == ["map", "mrr", "ndcg"]
    expected = reference_metrics(yt, np.array(r.predict_arrays(xt)), sizes)
    for key in expected:
        assert got[key] == pytest.approx(expected[key], abs=1e-12)
    assert r.metrics_arrays(xt, yt, sizes) == got


def test_metrics_messages():
    x, y, g = queries(groups=1, size=5)
    r = VenloraRanker(n_estimators=1, min_samples_leaf=1)
    r.fit_arrays(x, y, g)
    cases = [
        (y[:4], [4], "ranking scores length must match target length"),
        ([], [], "ranking targets must not be empty"),
        (y, [2, 2], "ranking group sizes sum to 4, but there are 5 rows"),
        (y, [0, 5], "ranking group sizes must be positive"),
    ]
    for labels, groups, message in cases:
        with pytest.raises(ValueError) as e:
            r.metrics(x.tolist(), list(labels), groups)
        assert str(e.value) == "invalid input: " + message
    with pytest.raises(OverflowError):
        r.metrics(x.tolist(), y.tolist(), [-1])
    with pytest.raises(TypeError, match="not contiguous"):
        r.metrics_arrays(x, np.zeros(10)[::2], [5])


def test_thread_counts_give_identical_models(tmp_path):
    x, y, g = queries(groups=60, size=20)
    texts = []
    for threads in (1, 8):
        r = VenloraRanker(n_estimators=6, min_samples_leaf=5, n_threads=threads)
        r.fit_arrays(x, y, g)
        r.save(tmp_path / f"{threads}.json")
        texts.append((tmp_path / f"{threads}.json").read_bytes())
    assert texts[0] == texts[1]


def test_save_load_round_trips(tmp_path):
    x, y, g = queries()
    r = VenloraRanker(n_estimators=5, min_samples_leaf=4, objective="pairwise", splitters=["histogram"],
                      n_threads=2)
    r.fit_arrays(x, y, g)
    r.save(tmp_path / "m.json")
    r.save_weights(str(tmp_path / "w.json"))
    assert (tmp_path / "m.json").read_bytes() == (tmp_path / "w.json").read_bytes()
    expected = r.predict_arrays(x)
    for loaded in (VenloraRanker.load(tmp_path / "m.json"), VenloraRanker.load_weights(tmp_path / "m.json"),
                   VenloraRanker.load(path=str(tmp_path / "w.json"))):
        assert loaded.predict_arrays(x) == expected
        assert loaded.objective == "pairwise_logit"
        assert loaded.n_estimators == 5 and loaded.min_samples_leaf == 4
        assert loaded.splitters == ["axis_histogram:64"]
        assert loaded.training_history_json == r.training_history_json
    with pytest.raises(TypeError):
        r.save(3)


def write(tmp_path, doc):
    p = tmp_path / "doc.json"
    p.write_text(doc if isinstance(doc, str) else json.dumps(doc))
    return p


def test_file_fallbacks_versions_and_refusals(tmp_path):
    x, y, g = queries()
    r = VenloraRanker(n_estimators=2, learning_rate=0.3, min_samples_leaf=5, objective="lambda_rank")
    r.fit_arrays(x, y, g)
    r.save(tmp_path / "m.json")
    doc = json.loads((tmp_path / "m.json").read_text())
    bare = {k: v for k, v in doc.items() if k != "training_config"}
    loaded = VenloraRanker.load(write(tmp_path, bare))
    assert (loaded.max_depth, loaded.min_samples_leaf, loaded.min_gain) == (1, 1, 0.0)
    assert loaded.splitters == ["axis"] and loaded.backend == "cpu"
    assert loaded.objective == "lambdarank" and loaded.learning_rate == 0.3 and loaded.n_estimators == 2
    assert loaded.predict_arrays(x) == r.predict_arrays(x)
    empty = dict(bare, trees=[], objective="PairwiseLogit")
    loaded = VenloraRanker.load(write(tmp_path, empty))
    assert loaded.n_estimators == 0 and loaded.objective == "pairwise_logit"
    assert loaded.predict_arrays(x[:3]) == [0.0] * 3
    with pytest.raises(ValueError, match="^invalid input: n_estimators must be positive$"):
        loaded.fit_arrays(x, y, g)
    with pytest.raises(ValueError, match="^invalid input: unsupported ranker model artifact version 2$"):
        VenloraRanker.load(write(tmp_path, dict(doc, artifact_version=2)))
    with pytest.raises(ValueError, match="^serialization error: "):
        VenloraRanker.load(write(tmp_path, json.dumps(dict(doc, artifact_version=2))[:-2]))
    with pytest.raises(ValueError, match="^serialization error: missing field `objective`"):
        reg = VenloraRegressor(n_estimators=1, min_samples_leaf=1)
        reg.fit([[0.0], [1.0]], [0.0, 1.0])
        reg.save(tmp_path / "reg.json")
        VenloraRanker.load(tmp_path / "reg.json")
    with pytest.raises(OSError, match="^model IO error: "):
        VenloraRanker.load(tmp_path / "missing.json")
    with pytest.raises(ValueError, match="^serialization error: "):
        VenloraRanker.load(write(tmp_path, ""))
    # A tree splitting on a feature the model does not have is refused on load.
    bad = json.loads(json.dumps(doc))
    bad["feature_count"] = 0
    with pytest.raises(ValueError, match="^invalid input: "):
        VenloraRanker.load(write(tmp_path, bad))


def test_sequence_forms(tmp_path):
    x, y, g = queries()
    r = VenloraRanker(n_estimators=1, min_samples_leaf=5)
    r.fit_arrays(x, y, g)
    r.save(tmp_path / "m.json")
    doc = json.loads((tmp_path / "m.json").read_text())
    config = doc["training_config"]
    assert "graph_leaf_smoothing" not in config  # absent, so null in the sequence form
    config_seq = list(config.values()) + [None]
    assert len(config_seq) == 16
    seq = [doc[k] for k in ("artifact_version", "metadata", "objective", "init_score", "learning_rate",
                            "feature_count", "feature_schema")] + [config_seq, doc["training_history"], doc["trees"]]
    assert len(seq) == 10
    loaded = VenloraRanker.load(write(tmp_path, seq))
    assert loaded.predict_arrays(x) == r.predict_arrays(x)
    assert json.loads(loaded.training_config_json) == config
    with pytest.raises(ValueError, match="^serialization error: "):
        VenloraRanker.load(write(tmp_path, seq[:9]))
    with pytest.raises(ValueError, match="^serialization error: "):
        VenloraRanker.load(write(tmp_path, seq[:7] + [config_seq[:10]] + seq[8:]))


def test_golden_file(tmp_path):
    # Grades 0..3 with scores 0: row gradients 1.5, 0.5, -0.5, -1.5 and hessians 0.75 each, so the
    # split at 1.5 gives leaves -2 / 1.5 and 2 / 1.5, scores -+2/3 after the 0.5 learning rate.
    from pathlib import Path

    x = [[0.0, 1.0], [1.0, 0.0], [2.0, 1.0], [3.0, 0.0]]
    r = VenloraRanker(n_estimators=1, learning_rate=0.5, max_depth=1, min_samples_leaf=1, min_gain=0.0,
                      objective="pairwise", splitters=["axis"])
    r.fit(x, [0.0, 1.0, 2.0, 3.0], [4])
    assert r.predict(x) == pytest.approx([-2 / 3, -2 / 3, 2 / 3, 2 / 3], abs=1e-15)
    r.save(tmp_path / "r.json")
    golden = Path(__file__).parent / "golden" / "ranker_model.json"
    # The stored selection lists the backends of the machine that fitted.
    from machine_backends import golden_bytes

    assert (tmp_path / "r.json").read_bytes() == golden_bytes(golden)
    assert VenloraRanker.load(golden).predict(x) == r.predict(x)


def test_borrow_refusals():
    import threading
    import time

    x, y, g = queries(groups=20, size=10)
    model = VenloraRanker(n_estimators=5, min_samples_leaf=2)
    model.fit_arrays(x, y, g)
    stop = threading.Event()

    def refit():
        while not stop.is_set():
            try:
                model.fit_arrays(x, y, g)
            except RuntimeError:
                pass  # the main thread held a borrow

    t = threading.Thread(target=refit)
    t.start()
    seen = set()
    end = time.monotonic() + 20.0
    while time.monotonic() < end and len(seen) < 2:
        for call in (lambda: model.predict_arrays(x[:5]), lambda: model.fit_arrays(x[:10], y[:10], [10])):
            try:
                call()
            except RuntimeError as exc:
                seen.add(str(exc))
    stop.set()
    t.join()
    assert seen == {"Already mutably borrowed", "Already borrowed"}


# With histogram splits the fit takes each row's output from its leaf instead
# of walking the tree; the recorded metrics must still be those of the fitted
# model's own scores.
@pytest.mark.parametrize("splitters", [["axis_histogram:8"], ["axis_histogram:128"]])
def test_histogram_fit_history_matches_its_scores(splitters):
    x, y, g = queries()
    r = VenloraRanker(n_estimators=6, min_samples_leaf=5, learning_rate=0.2, splitters=splitters, n_threads=3)
    r.fit_arrays(x, y, g)
    history = json.loads(r.training_history_json)
    final = reference_metrics(y, np.array(r.predict_arrays(x)), g)
    assert [h["value"] for h in history[-3:]] == pytest.approx([final["ndcg"], final["map"], final["mrr"]], abs=1e-12)
