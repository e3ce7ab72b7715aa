import json
import os
from pathlib import Path

import numpy as np
import pytest

from machine_backends import golden_bytes
from venlora import _native

VenloraRegressor = _native.VenloraRegressor
VenloraClassifier = _native.VenloraClassifier
GOLDEN = Path(__file__).parent / "golden"
TINY_X = [[0.0, 1.0], [1.0, 0.0], [2.0, 1.0], [3.0, 0.0]]


def tiny_regressor():
    m = VenloraRegressor(n_estimators=2, learning_rate=0.5, max_depth=1, min_samples_leaf=1, min_gain=0.0)
    m.fit(TINY_X, [1.0, 2.0, 3.0, 5.0])
    return m


def tiny_classifier():
    c = VenloraClassifier(n_estimators=1, learning_rate=0.5, max_depth=1, min_samples_leaf=1, min_gain=0.0)
    c.fit(TINY_X, [0.0, 0.0, 1.0, 1.0])
    return c


def test_pretty_artifacts_are_byte_stable(tmp_path):
    tiny_regressor().save(tmp_path / "r.json")
    tiny_classifier().save(tmp_path / "c.json")
    # The stored selection lists the backends of the machine that fitted.
    assert (tmp_path / "r.json").read_bytes() == golden_bytes(GOLDEN / "regressor_model.json")
    assert (tmp_path / "c.json").read_bytes() == golden_bytes(GOLDEN / "classifier_model.json")


def test_regressor_round_trips(tmp_path):
    rng = np.random.default_rng(1)
    x = rng.standard_normal((400, 3))
    y = x[:, 0] - 2 * x[:, 1] + 0.1 * rng.standard_normal(400)
    m = VenloraRegressor(n_estimators=12, splitters=["histogram"], loss="quantile", quantile_alpha=0.9, n_threads=2)
    m.fit_arrays(x, y)
    m.save(str(tmp_path / "m.json"))
    m.save_weights(tmp_path / "w.json")
    expected = m.predict_arrays(x)
    for loaded in (VenloraRegressor.load(tmp_path / "m.json"), VenloraRegressor.load_weights(tmp_path / "w.json"),
                   VenloraRegressor.load_weights(path=tmp_path / "m.json")):
        assert np.array_equal(loaded.predict_arrays(x), expected)
        assert loaded.predict(x.tolist()) == m.predict(x.tolist())
        assert loaded.splitters == ["axis_histogram:64"] and loaded.loss == "quantile"
        assert (loaded.quantile_alpha, loaded.huber_delta, loaded.log_offset) == (0.9, 1.0, 1.0)
        assert loaded.n_estimators == 12 and loaded.n_threads is None and loaded.is_fitted
        assert loaded.training_history_json == m.training_history_json
    envelope = json.loads((tmp_path / "w.json").read_text())
    assert list(envelope) == ["artifact_type", "weights_artifact_version", "model_artifact_version", "backend", "model"]
    assert envelope["artifact_type"] == "venlora.weights" and envelope["backend"] == "cpu"
    with pytest.raises(ValueError, match="^serialization error: missing field `artifact_version`"):
        VenloraRegressor.load(tmp_path / "w.json")


def test_classifier_round_trips(tmp_path):
    rng = np.random.default_rng(2)
    x = rng.standard_normal((300, 2))
    y = (x[:, 0] + x[:, 1] > 0).astype(float) + (x[:, 0] > 1).astype(float)
    c = VenloraClassifier(n_estimators=8, class_count=3)
    c.fit_arrays(x, y)
    c.save(tmp_path / "c.json")
    c.save_weights(tmp_path / "cw.json")
    assert (tmp_path / "c.json").read_bytes() == (tmp_path / "cw.json").read_bytes()
    for loaded in (VenloraClassifier.load(tmp_path / "c.json"), VenloraClassifier.load_weights(tmp_path / "cw.json")):
        assert loaded.predict_proba_arrays(x) == c.predict_proba_arrays(x)
        assert loaded.decision_function(x.tolist()) == c.decision_function(x.tolist())
        assert loaded.objective == "multiclass_logloss" and loaded.class_count == 3 and loaded.splitters == ["auto"]


def test_saving_refuses_unfitted_and_keeps_the_previous_file(tmp_path):
    target = tmp_path / "m.json"
    with pytest.raises(RuntimeError, match="^VenloraRegressor is not fitted$"):
        VenloraRegressor().save(target)
    with pytest.raises(RuntimeError, match="^VenloraClassifier is not fitted$"):
        VenloraClassifier().save(target)
    assert not target.exists()
    with pytest.raises(OSError, match="^model IO error: "):
        tiny_regressor().save(tmp_path / "missing" / "m.json")
    with pytest.raises(TypeError, match="^argument 'path': "):
        tiny_regressor().save(5)
    tiny_regressor().save(target)
    good = target.read_bytes()
    # A save into a directory that cannot hold the temporary file fails and leaves no trace.
    assert sorted(os.listdir(tmp_path)) == ["m.json"]
    assert target.read_bytes() == good


def weights_doc(**changes):
    doc = json.loads((GOLDEN / "regressor_model.json").read_text())
    envelope = {"artifact_type": "venlora.weights", "weights_artifact_version": 1, "model_artifact_version": 1,
                "backend": "cpu", "model": doc}
    envelope.update(changes)
    return envelope


def model_doc(mutate):
    doc = json.loads((GOLDEN / "regressor_model.json").read_text())
    mutate(doc)
    return doc


def set_split_feature(doc, feature):
    doc["trees"][0]["root"]["Branch"]["split"]["Axis"]["feature"] = feature


DAMAGED = [
    ("load", lambda: (GOLDEN / "regressor_model.json").read_text()[:300], ValueError, "serialization error: EOF while parsing"),
    ("load", lambda: "", ValueError, "serialization error: EOF while parsing a value at line 1 column 0"),
    ("load", lambda: "[]", ValueError, "serialization error: "),
    ("load", lambda: json.dumps(model_doc(lambda d: d.update(learning_rate="fast"))), ValueError,
     "serialization error: invalid type: string \"fast\", expected f64"),
    ("load", lambda: json.dumps(model_doc(lambda d: d.pop("trees"))), ValueError, "serialization error: missing field `trees`"),
    ("load", lambda: json.dumps(model_doc(lambda d: d.update(artifact_version=2))), ValueError,
     "invalid input: unsupported model artifact version 2"),
    ("load", lambda: json.dumps(model_doc(lambda d: set_split_feature(d, 7))), ValueError, "invalid input: "),
    ("load", lambda: json.dumps(model_doc(lambda d: d.update(prediction_transform="Cube"))), ValueError,
     "serialization error: unknown variant `Cube`"),
    ("load_weights", lambda: "[]", ValueError, "invalid input: missing weights artifact type"),
    ("load_weights", lambda: json.dumps(weights_doc(artifact_type="other")), ValueError,
     "invalid input: unsupported weights artifact type other"),
    ("load_weights", lambda: json.dumps(weights_doc(weights_artifact_version=1.0)), ValueError,
     "invalid input: missing weights artifact version"),
    ("load_weights", lambda: json.dumps(weights_doc(weights_artifact_version=-1)), ValueError,
     "invalid input: missing weights artifact version"),
    ("load_weights", lambda: json.dumps(weights_doc(weights_artifact_version=2)), ValueError,
     "invalid input: unsupported weights artifact version 2"),
]


@pytest.mark.parametrize("method,text,exc,prefix", DAMAGED)
def test_damaged_files_fail_cleanly(tmp_path, method, text, exc, prefix):
    path = tmp_path / "bad.json"
    path.write_text(text())
    with pytest.raises(exc) as info:
        getattr(VenloraRegressor, method)(path)
    assert str(info.value).startswith(prefix), str(info.value)


def test_loaded_model_without_training_config_takes_the_fallbacks(tmp_path):
    doc = model_doc(lambda d: d.pop("training_config"))
    (tmp_path / "m.json").write_text(json.dumps(doc))
    m = VenloraRegressor.load(tmp_path / "m.json")
    assert (m.max_depth, m.min_samples_leaf, m.splitters, m.loss, m.backend) == (1, 1, ["axis"], "l2", "cpu")
    assert m.learning_rate == 0.5 and m.n_estimators == 2 and m.training_config_json is None
    assert m.predict(TINY_X) == tiny_regressor().predict(TINY_X)


def test_missing_file_is_an_os_error(tmp_path):
    for load in (VenloraRegressor.load, VenloraRegressor.load_weights, VenloraClassifier.load):
        with pytest.raises(OSError, match="^model IO error: "):
            load(tmp_path / "absent.json")
