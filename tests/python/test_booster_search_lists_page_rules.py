"""What docs/booster.md says of the splitters list as the whole search, of the dense
id splits of sparse_set under a feature schema, and of what graph smoothing refuses."""

import json
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = " ".join((Path(__file__).resolve().parents[2] / "docs" / "booster.md").read_text().split())


def step_rows():
    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.uniform(0, 1, (500, 2)))
    return x, np.ascontiguousarray(np.where(x[:, 0] > 0.3, 1.0, 0.0))


@pytest.mark.parametrize("splitters", [["sparse_set"], ["periodic:7"], ["sparse_set", "periodic_time"]])
def test_a_list_of_extras_no_family_can_use_fits_no_split_and_succeeds(splitters):
    x, y = step_rows()
    model = venlora.VenloraRegressor(n_estimators=20, splitters=splitters)
    model.fit_arrays(x, y)
    predictions = model.predict_arrays(x)
    assert np.all(predictions == predictions[0])
    assert predictions[0] == pytest.approx(y.mean(), abs=1e-12) and y.mean() == 0.73
    assert round(float(np.sqrt(np.mean((predictions - y) ** 2))), 3) == 0.444


def test_naming_an_axis_search_beside_the_extras_finds_the_step():
    x, y = step_rows()
    model = venlora.VenloraRegressor(n_estimators=20, splitters=["axis", "sparse_set"])
    model.fit_arrays(x, y)
    predictions = model.predict_arrays(x)
    assert round(float(np.sqrt(np.mean((predictions - y) ** 2))), 3) == 0.159
    assert np.all(predictions[x[:, 0] > 0.3] > predictions[x[:, 0] <= 0.3].max())
    assert ("`splitters=[\"sparse_set\"]` predicts 0.73, the targets' mean, for every row (RMSE 0.444), where "
            "`[\"axis\", \"sparse_set\"]` finds the step (0.159 in 20 trees)") in PAGE


def code_rows():
    rng = np.random.default_rng(0)
    codes = rng.integers(0, 10, 500).astype(float)
    x = np.ascontiguousarray(np.column_stack([codes, rng.standard_normal(500)]))
    y = np.ascontiguousarray(np.where(codes == 5, 2.0, 0.0) + 0.05 * rng.standard_normal(500))
    tags = [list(rng.choice(10, size=rng.integers(0, 3), replace=False)) for _ in range(500)]
    offsets = np.cumsum([0] + [len(row) for row in tags])
    ids = np.array([i for row in tags for i in row], dtype=np.int64)
    return codes, x, y, offsets, ids


@pytest.mark.parametrize("kinds,with_sparse_column,at_five", [
    (None, False, 2.005), (["Numeric", "Numeric"], False, 2.005),
    (["Categorical", "Numeric"], False, 0.412), (["Ordinal", "Numeric"], False, 0.412),
    (None, True, 2.005), (["Numeric", "Numeric", "SparseSet"], True, 0.412),   # a sparse-set column: no dense ids
])
def test_dense_id_splits_under_a_schema_need_numeric_columns_and_no_sparse_column(kinds, with_sparse_column, at_five):
    codes, x, y, offsets, ids = code_rows()
    names = ["code", "x", "tags"][:3 if with_sparse_column else 2]
    schema = None if kinds is None else json.dumps({"names": names, "kinds": kinds})
    sparse = dict(sparse_offsets=[offsets], sparse_ids=[ids]) if with_sparse_column else {}
    stump = venlora.VenloraRegressor(n_estimators=1, max_depth=1, learning_rate=1.0, splitters=["axis", "sparse_set"])
    stump.fit_arrays(x, y, feature_schema_json=schema, **sparse)
    queries = np.array([[5.0, 0.0], [4.0, 0.0]])
    empty = dict(sparse_offsets=[np.zeros(3, dtype=np.int64)], sparse_ids=[np.zeros(0, dtype=np.int64)])
    predicted = stump.predict_arrays(queries, **(empty if with_sparse_column else {}))
    assert round(float(predicted[0]), 3) == at_five
    # Reference leaves: the rows of code 5 alone, or every code above the axis threshold 4.5.
    leaf = y[codes == 5] if at_five > 1 else y[codes > 4.5]
    assert predicted[0] == pytest.approx(leaf.sum() / (len(leaf) + 1.0), abs=0.05)
    assert ("gets from a one-split stump of `[\"axis\", \"sparse_set\"]` an axis split at 4.5 that puts 0.412 at code "
            "5, against 2.005 unmarked or marked `Numeric`") in PAGE


@pytest.mark.parametrize("settings,text", [
    ({"leaf_predictor": "linear"}, "graph_leaf_smoothing requires constant leaves"),
    ({"leaf_predictor": "linear", "graph_smoothing": 0.0}, "graph_leaf_smoothing requires constant leaves"),
    ({"fuzzy": True, "fuzzy_bandwidth": 0.1}, "graph_leaf_smoothing requires hard routing"),
    ({"fuzzy": True}, "graph_leaf_smoothing requires hard routing"),
])
@pytest.mark.parametrize("kind", ["regressor", "classifier", "ranker"])
def test_graph_smoothing_refuses_linear_leaves_and_soft_routing(kind, settings, text):
    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.standard_normal((100, 2)))
    graph = dict(graph_indptr=list(range(101)), graph_indices=[(i + 1) % 100 for i in range(100)],
                 graph_weights=[1.0] * 100, graph_smoothing=1.0)
    with pytest.raises(ValueError) as caught:
        if kind == "regressor":
            venlora.VenloraRegressor(n_estimators=3, **{**graph, **settings}).fit_arrays(x, x[:, 0].copy())
        elif kind == "classifier":
            venlora.VenloraClassifier(n_estimators=3, **{**graph, **settings}).fit_arrays(x, (x[:, 0] > 0) * 1.0)
        else:
            venlora.VenloraRanker(n_estimators=3, **{**graph, **settings}).fit(x, np.round(np.abs(x[:, 0])), [50, 50])
    assert str(caught.value) == "invalid input: " + text
    assert f'("invalid input: {text}")' in PAGE
    # Without a graph the same settings fit.
    if kind == "regressor":
        venlora.VenloraRegressor(n_estimators=3, **settings).fit_arrays(x, x[:, 0].copy())
