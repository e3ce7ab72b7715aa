import itertools
import json
import math

import numpy as np
import pytest

from venlora import _native

VenloraRegressor = _native.VenloraRegressor


def data(rows=300, cols=4, seed=3):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((rows, cols))
    y = np.sin(x[:, 0]) + x[:, 1] * x[:, 2] + 0.5 * x[:, -1] ** 2 + 0.05 * rng.standard_normal(rows)
    return x, y


def fitted(**kw):
    x, y = data()
    settings = dict(n_estimators=25, max_depth=4, min_samples_leaf=5, learning_rate=0.2)
    settings.update(kw)
    m = VenloraRegressor(**settings)
    m.fit_arrays(x, y)
    return m, x


def expected_value(tree, node=0):
    if tree["children_left"][node] < 0:
        return tree["values"][node][0]
    left, right = tree["children_left"][node], tree["children_right"][node]
    cl, cr = tree["node_sample_weight"][left], tree["node_sample_weight"][right]
    return (cl * expected_value(tree, left) + cr * expected_value(tree, right)) / (cl + cr)


def conditional(tree, x, known, node=0):
    # The path-dependent expectation given the features in `known`.
    if tree["children_left"][node] < 0:
        return tree["values"][node][0]
    f, left, right = tree["features"][node], tree["children_left"][node], tree["children_right"][node]
    if f in known:
        return conditional(tree, x, known, left if x[f] <= tree["thresholds"][node] else right)
    cl, cr = tree["node_sample_weight"][left], tree["node_sample_weight"][right]
    return (cl * conditional(tree, x, known, left) + cr * conditional(tree, x, known, right)) / (cl + cr)


def brute_force_shapley(trees, x, features):
    phi = np.zeros(features)
    for i in range(features):
        others = [j for j in range(features) if j != i]
        for size in range(features):
            w = math.factorial(size) * math.factorial(features - size - 1) / math.factorial(features)
            for subset in itertools.combinations(others, size):
                s = set(subset)
                phi[i] += w * sum(conditional(t, x, s | {i}) - conditional(t, x, s) for t in trees)
    return phi


def test_additive_rows_and_contributions_sum_to_the_prediction():
    m, x = fitted()
    p = np.asarray(m.predict_arrays(x))
    for additive in (m.predict_additive(x.tolist()), m.predict_additive_arrays(x), m.predict_additive_arrays(np.asfortranarray(x))):
        a = np.asarray(additive)
        assert a.shape == (len(x), m.n_estimators + 1)
        np.testing.assert_allclose(a.sum(axis=1), p, rtol=0, atol=1e-12)
    c = np.asarray(m.predict_feature_contributions_arrays(x))
    assert c.shape == (len(x), 5)
    np.testing.assert_allclose(c.sum(axis=1), p, rtol=0, atol=1e-12)
    assert np.all(c[:, -1] == m.feature_contribution_base_value())


def test_contributions_agree_with_brute_force_shapley_on_the_export():
    m, x = fitted(n_estimators=6, max_depth=3)
    doc = json.loads(m.tree_shap_ensemble_json())
    base = doc["base_offset"] + sum(expected_value(t) for t in doc["trees"])
    assert m.feature_contribution_base_value() == pytest.approx(base, abs=1e-12)
    c = np.asarray(m.predict_feature_contributions_arrays(x[:25]))
    for row, got in zip(x[:25], c):
        np.testing.assert_allclose(got[:-1], brute_force_shapley(doc["trees"], row, 4), rtol=0, atol=1e-12)


def test_export_matches_the_saved_trees_node_by_node(tmp_path):
    m, _ = fitted(n_estimators=8)
    text = m.tree_shap_ensemble_json()
    assert " " not in text and "\n" not in text
    doc = json.loads(text)
    assert list(doc) == ["base_offset", "tree_output", "trees"] and doc["tree_output"] == "raw_value"
    m.save(str(tmp_path / "m.json"))
    saved = json.loads((tmp_path / "m.json").read_text())
    assert doc["base_offset"] == saved["init_prediction"]
    rate = saved["learning_rate"]
    assert len(doc["trees"]) == len(saved["trees"])
    for exported, tree in zip(doc["trees"], saved["trees"]):
        assert list(exported) == sorted(exported)
        nodes = []

        def walk(node):
            # Pre-order: the node, its left subtree, its right subtree.
            at = len(nodes)
            nodes.append(None)
            if "Leaf" in node:
                nodes[at] = ("leaf", node["Leaf"])
                return at
            b = node["Branch"]
            left, right = walk(b["left"]), walk(b["right"])
            nodes[at] = ("branch", b, left, right)
            return at

        walk(tree["root"])
        assert len(exported["features"]) == len(nodes)
        for n, entry in enumerate(nodes):
            if entry[0] == "leaf":
                leaf = entry[1]
                assert [exported[k][n] for k in ("children_left", "children_right", "children_default", "features")] == [-1] * 4
                assert exported["thresholds"][n] == 0.0
                assert exported["values"][n] == [leaf["value"] * rate]
                assert exported["node_sample_weight"][n] == leaf["sample_weight_sum"]
            else:
                _, b, left, right = entry
                split = b["split"]["Axis"]
                assert exported["children_left"][n] == left and exported["children_right"][n] == right
                assert exported["children_default"][n] == (left if split["missing_goes_left"] else right)
                assert exported["features"][n] == split["feature"] and exported["thresholds"][n] == split["threshold"]
                assert exported["values"][n] == [0.0]
                assert exported["node_sample_weight"][n] == b["sample_weight_sum"]


def test_explanations_are_identical_for_one_and_eight_threads():
    one, x = fitted(n_threads=1)
    eight, _ = fitted(n_threads=8)
    big = np.repeat(x, 10, axis=0)
    assert one.predict_feature_contributions_arrays(big) == eight.predict_feature_contributions_arrays(big)
    assert one.predict_additive_arrays(big) == eight.predict_additive_arrays(big)
    assert one.tree_shap_ensemble_json() == eight.tree_shap_ensemble_json()


TRANSFORM = "invalid input: feature contributions require an identity prediction transform; transformed-output models need background-based SHAP"
EXPORT_TRANSFORM = "invalid input: TreeSHAP export requires an identity prediction transform"
EXPORT_AXIS = "invalid input: TreeSHAP feature export requires axis-aligned splits and constant leaves"
LINEAR = "invalid input: feature contributions support constant leaves only; linear leaves need background-based SHAP"
FUZZY = ("invalid input: feature contributions support hard axis-aligned splits only; structured, periodic, sparse, "
         "and fuzzy routing need background-based SHAP")


@pytest.mark.parametrize(
    "settings, shap_message, export_message",
    [
        (dict(loss="log_l2"), TRANSFORM, EXPORT_TRANSFORM),
        (dict(leaf_predictor="linear", min_samples_leaf=40), LINEAR, EXPORT_AXIS),
        (dict(fuzzy=True, fuzzy_bandwidth=0.3), FUZZY, EXPORT_AXIS),
    ],
)
def test_models_outside_the_exact_algorithm_are_refused(settings, shap_message, export_message):
    x, y = data()
    m = VenloraRegressor(n_estimators=5, **settings)
    m.fit_arrays(x, np.abs(y))
    with pytest.raises(ValueError) as e:
        m.feature_contribution_base_value()
    assert str(e.value) == shap_message
    with pytest.raises(ValueError) as e:
        m.predict_feature_contributions_arrays(x)
    assert str(e.value) == shap_message
    with pytest.raises(ValueError) as e:
        m.tree_shap_ensemble_json()
    assert str(e.value) == export_message
    # The additive rows need no exact algorithm.
    assert len(m.predict_additive_arrays(x)) == len(x)


def test_argument_and_state_errors():
    m = VenloraRegressor()
    x = np.zeros((2, 4))
    for call in (lambda: m.predict_additive(x.tolist()), lambda: m.predict_additive_arrays(x),
                 lambda: m.predict_feature_contributions_arrays(x), m.feature_contribution_base_value,
                 m.tree_shap_ensemble_json):
        with pytest.raises(RuntimeError, match="^VenloraRegressor is not fitted$"):
            call()
    m, x = fitted()
    bad = x.copy()
    bad[1, 2] = np.nan
    cases = [
        (lambda: m.predict_feature_contributions_arrays(np.asfortranarray(x)), TypeError, "The given array is not contiguous"),
        (lambda: m.predict_additive_arrays(x[:, ::2]), TypeError, "The given array is not contiguous"),
        (lambda: m.predict_feature_contributions_arrays(x[:, :3].copy()), ValueError,
         "invalid input: X has 3 features, but model expects 4"),
        (lambda: m.predict_feature_contributions_arrays(bad), ValueError, "invalid input: dataset values must be finite"),
        (lambda: m.predict_additive_arrays(bad), ValueError, "invalid input: dataset values must be finite"),
        (lambda: m.predict_additive_arrays(x[:, :3].copy()), ValueError, "invalid input: X has 3 features, but model expects 4"),
        # Given sparse columns are always validated.
        (lambda: m.predict_additive_arrays(x, sparse_offsets=[[0, 1]], sparse_ids=[[1]]), ValueError,
         "invalid input: sparse_offsets column 0 must have rows + 1 entries"),
        (lambda: m.predict_additive_arrays(x, sparse_offsets=[[0] * (len(x) + 1)], sparse_ids=[]), ValueError,
         "invalid input: sparse_offsets and sparse_ids must contain the same number of columns"),
        (lambda: m.predict_feature_contributions_arrays(x.astype(np.float32)), TypeError,
         "argument 'x': 'ndarray' object cannot be converted to 'numpy.ndarray[float64, ndim=2]'"),
    ]
    for call, kind, message in cases:
        with pytest.raises(kind) as e:
            call()
        assert str(e.value) == message


def test_documented_methods_carry_their_sentences():
    assert VenloraRegressor.predict_feature_contributions_arrays.__doc__.endswith(
        "Return exact path-dependent TreeSHAP values followed by the base value.")
    assert VenloraRegressor.tree_shap_ensemble_json.__doc__.endswith(
        "Serialize the exact axis-tree ensemble accepted by SHAP's TreeExplainer.")
    assert VenloraRegressor.predict_additive.__text_signature__ == "($self, x, sparse_sets=None)"
