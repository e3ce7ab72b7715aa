import json
import math

import numpy as np
import pytest

from venlora import _native

VenloraClassifier = _native.VenloraClassifier


def blobs(rows=600, classes=3, seed=5):
    rng = np.random.default_rng(seed)
    labels = rng.integers(0, classes, rows)
    centers = np.array([[0.0, 0.0], [3.0, 0.5], [0.5, 3.0], [3.0, 3.0]])[:classes]
    x = centers[labels] + 0.6 * rng.standard_normal((rows, 2))
    return x, labels.astype(np.float64)


CONSTRUCTION_ERRORS = [
    (dict(n_threads=0, class_count=1), "n_threads must be positive"),
    (dict(n_estimators=0, class_count=1), "n_estimators must be positive"),
    (dict(fuzzy_bandwidth=-1.0), "fuzzy_bandwidth must be finite and non-negative"),
    (dict(class_count=1), "class_count must be at least 2"),
    (dict(objective="softmax"),
     "unknown classification objective \"softmax\"; expected 'auto', 'binary_logloss', or 'multiclass_logloss'"),
    (dict(class_weights=[1.0, 2.0, 3.0]), "class_weights has length 3, but class_count is 2"),
    (dict(class_weights=[1.0, -1.0]), "class_weights must be finite and non-negative"),
    (dict(splitters=["nope"]),
     "unknown splitter \"nope\"; expected one of 'auto', 'axis', 'axis_histogram', 'diagonal_2d', 'gaussian_2d', "
     "'periodic_time', or 'sparse_set'"),
    (dict(graph_indptr=[0, 1], graph_indices=[0]), "graph_indptr, graph_indices, and graph_weights must be provided together"),
]


@pytest.mark.parametrize("kwargs,message", CONSTRUCTION_ERRORS)
def test_construction_checks(kwargs, message):
    with pytest.raises(ValueError) as info:
        VenloraClassifier(**kwargs)
    assert str(info.value) == message


def test_defaults():
    c = VenloraClassifier()
    assert c.objective == "auto" and c.class_count == 2 and c.class_weights == [] and c.splitters == ["auto"]
    assert c.feature_count == 0 and c.class_values == [] and c.training_history_json == "[]"
    assert c.metadata_json is None and c.training_config_json is None and c.selected_backend == "cpu"
    with pytest.raises(RuntimeError, match="^VenloraClassifier is not fitted$"):
        c.predict([[1.0]])
    with pytest.raises(TypeError):
        c.predict("x")


def test_binary_probabilities_margins_and_labels_agree():
    x, y = blobs(classes=2)
    c = VenloraClassifier(n_estimators=30, learning_rate=0.2, min_samples_leaf=5)
    c.fit(x.tolist(), y.tolist())
    assert c.class_values == [0.0, 1.0] and c.feature_count == 2
    margins = np.array(c.decision_function(x.tolist()))
    proba = np.array(c.predict_proba(x.tolist()))
    labels = c.predict(x.tolist())
    assert margins.shape == (len(y), 1) and proba.shape == (len(y), 2)
    p = 1.0 / (1.0 + np.exp(-margins[:, 0]))
    assert np.allclose(proba[:, 1], p, rtol=0, atol=1e-12) and np.allclose(proba.sum(axis=1), 1.0)
    assert labels == [1.0 if q >= 0.5 else 0.0 for q in proba[:, 1]]
    assert all(type(v) is float for v in labels)
    assert np.mean(np.array(labels) == y) > 0.9
    assert c.predict_arrays(x) == labels
    assert np.array_equal(np.array(c.predict_proba_arrays(x)), proba)


def test_multiclass_softmax_and_class_weights():
    x, y = blobs(classes=3)
    c = VenloraClassifier(n_estimators=25, learning_rate=0.2, min_samples_leaf=5, class_count=3, n_threads=3)
    c.fit_arrays(x, y)
    margins = np.array(c.decision_function(x.tolist()))
    proba = np.array(c.predict_proba_arrays(x))
    assert margins.shape == (len(y), 3)
    shifted = np.exp(margins - margins.max(axis=1, keepdims=True))
    assert np.allclose(proba, shifted / shifted.sum(axis=1, keepdims=True), rtol=0, atol=1e-12)
    labels = np.array(c.predict_arrays(x))
    assert np.array_equal(labels, np.argmax(proba, axis=1).astype(float))
    assert np.mean(labels == y) > 0.85
    config = json.loads(c.training_config_json)
    assert config["objective"] == "MulticlassLogLoss" and config["class_count"] == 3
    assert list(config)[:2] == ["backend", "n_estimators"] and "class_weights" not in config
    history = json.loads(c.training_history_json)
    assert len(history) >= 25 and {"iteration", "name", "value"} <= set(history[0])
    # Weighting one class up moves its probability up.
    heavy = VenloraClassifier(n_estimators=25, learning_rate=0.2, min_samples_leaf=5, class_count=3,
                              class_weights=[1.0, 1.0, 20.0])
    heavy.fit_arrays(x, y)
    assert np.mean(np.array(heavy.predict_proba_arrays(x))[:, 2]) > np.mean(proba[:, 2])


def test_fit_errors_and_refusals():
    x, y = blobs(classes=2, rows=80)
    c = VenloraClassifier(n_estimators=3, min_samples_leaf=2)
    c.fit(x.tolist(), y.tolist())
    before = c.predict_proba(x.tolist())
    with pytest.raises(ValueError, match="^invalid input: "):
        c.fit(x.tolist(), [1e9] * len(y))
    with pytest.raises(ValueError, match="^X must not be empty$"):
        c.fit([], [])
    assert c.predict_proba(x.tolist()) == before
    with pytest.raises(ValueError, match="^invalid input: X has 1 features, but model expects 2$"):
        c.predict([[1.0]])
    with pytest.raises(ValueError, match="^invalid input: dataset values must be finite$"):
        c.predict_arrays(np.array([[1.0, math.nan]]))


WEIGHT_SUM = "invalid input: sample weights must have a positive finite sum"


@pytest.mark.parametrize("classes, class_weights, row_weight", [
    (2, [0.0, 0.0], None),
    (2, [0.0, 1.0], lambda y: (y == 0).astype(float)),  # weight only where class 1's weight is 0
    (3, [0.0, 0.0, 0.0], None),
    (3, [1.0, 0.0, 0.0], lambda y: (y != 0).astype(float)),
    (2, [1e308, 1e308], lambda y: np.full(len(y), 10.0)),  # each row's product finite, their sum not
])
def test_class_weights_that_leave_no_finite_weight_are_refused(classes, class_weights, row_weight):
    x, y = blobs(rows=200, classes=classes)
    c = VenloraClassifier(n_estimators=3, min_samples_leaf=2, class_count=classes, class_weights=class_weights)
    weights = row_weight(y) if row_weight else None
    assert weights is None or math.isfinite(float(np.sum(weights)))  # the sample weights alone pass
    with pytest.raises(ValueError) as info:
        c.fit_arrays(x, y, sample_weight=weights)
    assert str(info.value) == WEIGHT_SUM
    with pytest.raises(RuntimeError, match="^VenloraClassifier is not fitted$"):
        c.predict_arrays(x)


@pytest.mark.parametrize("class_weights, row_weight", [
    ([0.0, 1.0], lambda y: np.ones(len(y))),
    ([1.0, 3.0], lambda y: 0.5 + (np.arange(len(y)) % 3)),
    ([0.0, 2.0, 1.0], lambda y: np.where(y == 0, 5.0, 1.0)),
])
def test_class_weights_fit_as_the_product_of_the_weights(class_weights, row_weight):
    # A fit with a positive weighted sum is the fit of the product weights.
    classes = len(class_weights)
    x, y = blobs(rows=300, classes=classes)
    weighted = VenloraClassifier(n_estimators=8, min_samples_leaf=2, class_count=classes, class_weights=class_weights)
    weighted.fit_arrays(x, y, sample_weight=row_weight(y))
    product = VenloraClassifier(n_estimators=8, min_samples_leaf=2, class_count=classes)
    product.fit_arrays(x, y, sample_weight=row_weight(y) * np.asarray(class_weights)[y.astype(int)])
    assert weighted.predict_proba_arrays(x) == product.predict_proba_arrays(x)


# The fit grows each row's margin by the value of the leaf it reached; the
# training log-loss it records must be the one of the finished model's own
# predictions, for every splitter (axis ones take the leaf values, the others
# walk the rows) and for one and several threads.
@pytest.mark.parametrize("splitters", [["axis_histogram:16"], ["axis_histogram:255"], ["axis"], None])
@pytest.mark.parametrize("classes, threads", [(2, 1), (2, 4), (3, 4)])
def test_training_logloss_is_that_of_the_fitted_model(splitters, classes, threads):
    x, y = blobs(rows=900, classes=classes, seed=9)
    c = VenloraClassifier(n_estimators=12, learning_rate=0.3, min_samples_leaf=5, max_depth=3, class_count=classes,
                          splitters=splitters, n_threads=threads)
    c.fit_arrays(x, y)
    proba = np.clip(np.array(c.predict_proba_arrays(x)), 1e-15, 1 - 1e-15)
    expected = float(np.mean(-np.log(proba[np.arange(len(y)), y.astype(int)])))
    history = json.loads(c.training_history_json)
    assert history[-1]["name"] == "train/logloss"
    assert history[-1]["value"] == pytest.approx(expected, rel=1e-12, abs=1e-15)


# Neighbouring doubles: the mean of two of them rounds onto one, so an exact
# split's threshold must still keep every row on the side its node sent it to
# for the recorded log-loss to be the model's.
@pytest.mark.parametrize("splitters", [["axis"], None])
@pytest.mark.parametrize("classes", [2, 3])
def test_training_logloss_holds_on_neighbouring_doubles(splitters, classes):
    rng = np.random.default_rng(4)
    steps = rng.integers(0, 40, 600)
    x = np.column_stack([1.0 + steps * np.spacing(1.0), 4.0 + rng.integers(0, 3, 600) * np.spacing(4.0)])
    assert len(np.unique(x[:, 0])) > 30 and np.all(np.diff(np.unique(x[:, 0])) == np.spacing(1.0))
    y = (steps * classes // 40 + (rng.random(600) < 0.1)) % classes
    c = VenloraClassifier(n_estimators=10, learning_rate=0.3, min_samples_leaf=5, max_depth=3, class_count=classes,
                          splitters=splitters)
    c.fit_arrays(x, y.astype(np.float64))
    proba = np.clip(np.array(c.predict_proba_arrays(x)), 1e-15, 1 - 1e-15)
    expected = float(np.mean(-np.log(proba[np.arange(len(y)), y])))
    history = json.loads(c.training_history_json)
    assert history[-1]["value"] == pytest.approx(expected, rel=1e-12, abs=1e-15)
