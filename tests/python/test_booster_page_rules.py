"""The rules that docs/booster.md states about feature counts, array orders,
objective names, categorical encoding, the rank and portfolio functions and
model files, each checked by running the call."""

import itertools
import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

RNG = np.random.default_rng(0)
X = RNG.standard_normal((200, 3))
Y = X[:, 0] + 0.1 * RNG.standard_normal(200)
WIDE = np.hstack([X, RNG.standard_normal((200, 2))])
NARROW = np.ascontiguousarray(X[:, :2])
EXPECTS = "invalid input: X has {} features, but model expects 3"


@pytest.fixture(scope="module")
def models():
    regressor = venlora.VenloraRegressor(n_estimators=20)
    regressor.fit_arrays(X, Y)
    classifier = venlora.VenloraClassifier(n_estimators=5)
    classifier.fit_arrays(X, (Y > 0).astype(float))
    ranker = venlora.VenloraRanker(n_estimators=5)
    ranker.fit_arrays(X, np.round(Y), [20] * 10)
    bands = venlora.QuantileRegressorSet([0.5], n_estimators=5)
    bands.fit(X, Y)
    return {"regressor": regressor, "classifier": classifier, "ranker": ranker, "bands": bands}


REFUSE_BOTH = [
    ("regressor", lambda m, a: m.predict_arrays(a)),
    ("regressor", lambda m, a: m.predict_additive_arrays(a)),
    ("regressor", lambda m, a: m.predict_feature_contributions_arrays(a)),
    ("classifier", lambda m, a: m.predict(a.tolist())),
    ("classifier", lambda m, a: m.predict_proba(a.tolist())),
    ("classifier", lambda m, a: m.predict_arrays(a)),
    ("classifier", lambda m, a: m.predict_proba_arrays(a)),
    ("ranker", lambda m, a: m.predict(a.tolist())),
    ("ranker", lambda m, a: m.predict_arrays(a)),
]
TAKE_WIDER = [
    ("regressor", lambda m, a: m.predict(a.tolist())),
    ("regressor", lambda m, a: m.predict_mixed(a.tolist(), [])),
    ("regressor", lambda m, a: m.predict_additive(a.tolist())),
    ("bands", lambda m, a: m.predict_quantiles(a)),
]


@pytest.mark.parametrize("kind,call", REFUSE_BOTH)
def test_array_forms_and_the_classifier_and_ranker_refuse_another_column_count(models, kind, call):
    for table in (WIDE, NARROW):
        with pytest.raises(ValueError) as caught:
            call(models[kind], table)
        assert str(caught.value) == EXPECTS.format(table.shape[1])


@pytest.mark.parametrize("kind,call", TAKE_WIDER)
def test_regressor_row_forms_and_quantiles_read_the_first_columns_of_wider_rows(models, kind, call):
    with pytest.raises(ValueError) as caught:
        call(models[kind], NARROW)
    assert str(caught.value) == EXPECTS.format(2)
    assert np.array_equal(np.asarray(call(models[kind], WIDE)), np.asarray(call(models[kind], X)))


def test_an_inserted_leading_column_is_scored_on_shifted_features(models):
    rng = np.random.default_rng(5)
    fresh = rng.standard_normal((200, 3))
    target = fresh[:, 0] + 0.1 * rng.standard_normal(200)
    shifted = np.column_stack([np.arange(200.0), fresh])  # an id column in front
    model = models["regressor"]
    rmse = lambda table: float(np.sqrt(np.mean((np.asarray(model.predict(table.tolist())) - target) ** 2)))
    assert rmse(shifted) > 2 * rmse(fresh)  # no error, only a worse score


def test_surplus_sparse_set_columns_are_ignored(models):
    offsets, ids = np.arange(201), np.arange(200)
    for kind in ("regressor", "classifier", "ranker"):
        model = models[kind]
        plain = np.asarray(model.predict_arrays(X))
        assert np.array_equal(np.asarray(model.predict_arrays(X, sparse_offsets=[offsets], sparse_ids=[ids])), plain)


def test_only_the_contributions_refuse_fortran_order(models):
    fortran = np.asfortranarray(X)
    model = models["regressor"]
    assert np.array_equal(model.predict_arrays(fortran), model.predict_arrays(X))
    assert model.predict_additive_arrays(fortran) == model.predict_additive_arrays(X)
    with pytest.raises(TypeError, match="^The given array is not contiguous$"):
        model.predict_feature_contributions_arrays(fortran)
    assert model.predict_feature_contributions_arrays(np.ascontiguousarray(fortran)) == \
        model.predict_feature_contributions_arrays(X)


THREE = np.repeat([0.0, 1.0, 2.0], 30)
X3 = np.random.default_rng(2).standard_normal((90, 2))


@pytest.mark.parametrize("objective,class_count,fits", [
    ("binary", 2, False), ("logloss", 2, False), ("binary_logloss", 2, False), ("auto", 2, False),
    ("multiclass", 2, True), ("multi_logloss", 2, True), ("multiclass_logloss", 2, True), ("auto", 3, True),
])
def test_classifier_objective_spellings(objective, class_count, fits):
    model = venlora.VenloraClassifier(n_estimators=3, objective=objective, class_count=class_count)
    assert model.objective == objective
    if fits:
        model.fit_arrays(X3, THREE)
        assert model.class_values == [0.0, 1.0, 2.0]
    else:
        with pytest.raises(ValueError, match="^invalid input: binary_logloss requires exactly two classes$"):
            model.fit_arrays(X3, THREE)


@pytest.mark.parametrize("name", ["Binary", "softmax", "multiclass "])
def test_classifier_refuses_other_objective_names(name):
    with pytest.raises(ValueError) as caught:
        venlora.VenloraClassifier(objective=name)
    assert str(caught.value) == (f'unknown classification objective "{name}"; '
                                 "expected 'auto', 'binary_logloss', or 'multiclass_logloss'")


def test_ranker_objective_spellings():
    assert venlora.VenloraRanker().objective == "lambdarank"
    grades = np.round(np.random.default_rng(3).uniform(0, 3, 90))
    for name in ("lambdarank", "lambda_rank", "pairwise_logit", "pairwise"):
        venlora.VenloraRanker(n_estimators=2, objective=name).fit_arrays(X3, grades, [30, 30, 30])
    for name in ("LambdaRank", "pairwise-logistic", "ndcg"):
        with pytest.raises(ValueError) as caught:
            venlora.VenloraRanker(objective=name)
        assert str(caught.value) == f"unknown ranking objective \"{name}\"; expected 'pairwise_logit' or 'lambdarank'"


def test_target_mean_values_are_smoothed_towards_the_prior():
    rows = [["red", "1"], ["blue", "2"], ["red", "3"], ["green", "1"], ["red", "2"]]
    targets = np.array([1.0, 2.0, 3.0, 4.0, 5.0])
    schema = json.dumps({"names": ["c", "n"], "kinds": ["Categorical", "Numeric"]})
    categories = [r[0] for r in rows]
    for smoothing in (10.0, 2.5, 0.0):
        options = {} if smoothing == 10.0 else {"smoothing": smoothing}
        encoded, encoder = venlora.categorical_fit_transform(rows, targets.tolist(), schema,
                                                             low_cardinality_threshold=2, **options)
        column = json.loads(encoder)["columns"][0]
        prior = targets.mean()
        assert column["unknown_value"] == pytest.approx(prior)
        for category, stored in column["mapping"].items():
            own = targets[[c == category for c in categories]]
            assert stored == pytest.approx((smoothing * prior + own.sum()) / (len(own) + smoothing))
        for i, (category, _) in enumerate(rows):
            own = targets[[c == category for c in categories]]
            rest = len(own) - 1 + smoothing
            loo = (smoothing * prior + own.sum() - targets[i]) / rest if rest > 0 else prior
            assert encoded[i][0] == pytest.approx(loo), (smoothing, i)
        assert venlora.categorical_transform([["red", "0"]], encoder)[0][0] == pytest.approx(column["mapping"]["red"])


def test_partition_groups_and_their_names():
    schema = json.dumps({"names": ["col"], "kinds": ["Categorical"]})
    _, four = venlora.categorical_fit_transform([["d"], ["b"], ["c"], ["a"]], [1.0, 2.0, 3.0, 4.0], schema)
    assert json.loads(four)["encoded_feature_names"] == [
        "col in {a}", "col in {b}", "col in {a|b}", "col in {c}", "col in {a|c}", "col in {d}", "col in {a|d}"]
    encoded, three = venlora.categorical_fit_transform([["b"], ["c"], ["a"]], [1.0, 2.0, 3.0], schema)
    assert json.loads(three)["encoded_feature_names"] == ["col in {a}", "col in {b}", "col in {c}"]
    assert encoded == [[0.0, 1.0, 0.0], [0.0, 0.0, 1.0], [1.0, 0.0, 0.0]]


@pytest.mark.parametrize("cell,value", [("1.5", 1.5), ("-2", -2.0), ("+2", 2.0), ("1e3", 1000.0), (".5", 0.5)])
def test_numeric_cells_that_read(cell, value):
    encoded, _ = venlora.categorical_fit_transform([[cell], ["1"]], [1.0, 2.0])
    assert encoded[0] == [value]


@pytest.mark.parametrize("cell,message", [
    (" 3 ", "must be numeric or marked categorical"), ("3 ", "must be numeric or marked categorical"),
    ("1,5", "must be numeric or marked categorical"), ("0x10", "must be numeric or marked categorical"),
    ("nan", "must contain finite numeric values"), ("inf", "must contain finite numeric values"),
])
def test_numeric_cells_that_are_refused(cell, message):
    with pytest.raises(ValueError) as caught:
        venlora.categorical_fit_transform([[cell], ["1"]], [1.0, 2.0])
    assert str(caught.value) == f"invalid input: feature 'feature_0' {message}"


def test_cells_are_compared_whole_and_sorted_by_bytes():
    schema = json.dumps({"names": ["col"], "kinds": ["Categorical"]})
    _, encoder = venlora.categorical_fit_transform([["red"], [" red"], ["Red"], ["red"]], [1.0, 2.0, 3.0, 4.0], schema)
    assert json.loads(encoder)["columns"][0]["categories"] == [" red", "Red", "red"]
    _, encoder = venlora.categorical_fit_transform([["3"], [" 3 "], ["3"]], [1.0, 2.0, 3.0], schema)
    assert json.loads(encoder)["encoded_feature_names"] == ["col= 3 ", "col=3"]     # one-hot, two values


def rps(probabilities, observed):
    k = len(probabilities)
    if k == 1:
        return 0.0
    cumulative = np.cumsum(probabilities)[:-1]
    return float(np.sum((cumulative - (np.arange(k - 1) >= observed)) ** 2) / (k - 1))


def test_rank_result_keys_and_the_ranked_probability_score():
    rows = [("A", 0.1, 0.3), ("B", 0.2, 0.1), ("C", 0.3, 0.2), ("D", -0.1, 0.0)]
    calibration = [[0.2, 0.3, 0.5], [0.6, 0.3, 0.1], [0.1, 0.1, 0.8]]
    assets = json.loads(venlora.rank_scored_assets_value(rows, 3, calibration, 1.0))
    assert [list(a) for a in assets] == [["actual_return", "observed_rank_bucket", "predicted_rank_bucket",
                                          "predicted_return", "rank_probabilities", "rps", "series_id"]] * 4
    for asset in assets:
        assert asset["rank_probabilities"] == calibration[asset["predicted_rank_bucket"]]
        assert asset["rps"] == pytest.approx(rps(asset["rank_probabilities"], asset["observed_rank_bucket"]))
    one = json.loads(venlora.rank_scored_assets_value(rows, 1, [[1.0]], 0.5))
    assert [a["rps"] for a in one] == [0.0] * 4
    summary = json.loads(venlora.rank_portfolio_summary_value(rows, 3, calibration, 1.0))
    assert list(summary) == ["asset_count", "assets", "decision_return", "decisions", "mean_rps", "portfolio",
                             "rank_hit_rates"]
    assert list(summary["decisions"][0]) == ["actual_return", "predicted_return", "series_id", "side", "weight"]
    assert list(summary["portfolio"]) == ["gross_exposure", "long_count", "long_return", "net_exposure",
                                          "net_return", "short_count", "short_return"]
    assert isinstance(summary["portfolio"]["long_count"], int)
    assert summary["decision_return"] == summary["portfolio"]["net_return"]
    assert summary["mean_rps"] == pytest.approx(np.mean([a["rps"] for a in assets]))
    hit = venlora.rank_hit_rates_value([(0, 0), (1, 2), (4, 4), (3, 0)], 5)
    assert hit == {"asset_count": 4.0, "directional_extreme_count": 3.0, "directional_extreme_rate": 2 / 3,
                   "exact_bucket_rate": 0.5, "within_one_bucket_rate": 0.75}
    assert list(summary["rank_hit_rates"]) == list(hit)
    assert venlora.rank_hit_rates_value([(1, 2)], 5)["directional_extreme_rate"] == 0.0   # no extreme prediction
    loss = venlora.rank_portfolio_decision_loss_value(rows, 3, calibration, 1.0, 2.0)
    assert loss == pytest.approx(2.0 * summary["mean_rps"] - summary["portfolio"]["net_return"])
    assert json.loads(venlora.rank_portfolio_summary_value([], 1, [], 0.0))["mean_rps"] is None


def test_portfolio_summary_takes_the_weight_as_given():
    same_sign = venlora.portfolio_summary_value([("long", 0.5, 0.02, 0.1), ("short", 0.5, -0.01, -0.2)])
    assert same_sign == pytest.approx({"gross_exposure": 1.0, "long_count": 1.0, "long_return": 0.01,
                                       "net_exposure": 1.0, "net_return": 0.005, "short_count": 1.0,
                                       "short_return": -0.005})  # no check that sides and signs agree
    negative_long = venlora.portfolio_summary_value([("long", -0.5, 0.02, 0.1)])
    assert negative_long == pytest.approx({"gross_exposure": 0.5, "long_count": 1.0, "long_return": -0.01,
                                           "net_exposure": -0.5, "net_return": -0.01, "short_count": 0.0,
                                           "short_return": 0.0})


def test_extreme_portfolio_weights_and_a_single_row():
    rows = [(f"s{i}", 0.01 * i, float(i)) for i in range(10)]
    decisions = venlora.extreme_portfolio_decisions_value(rows)
    assert [(d[0], d[1], d[2]) for d in decisions] == [("s8", "long", 0.25), ("s9", "long", 0.25),
                                                        ("s0", "short", -0.25), ("s1", "short", -0.25)]
    assert venlora.extreme_portfolio_decisions_value([("A", 0.02, 0.1)]) == [
        ("A", "long", 0.5, 0.02, 0.1), ("A", "short", -0.5, 0.02, 0.1)]


def test_extreme_portfolio_ties_go_by_series_id():
    page = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "booster.md").read_text("utf-8"))
    assert ("Equal predictions are ordered by series id, ascending as byte strings, not by position as in "
            "`rank_buckets_value`: of two rows tied at 0.5, \"b\" goes long and \"a\" short in either input order; "
            "ten tied rows \"a\" … \"j\" in any order put \"i\" and \"j\" long and \"a\" and \"b\" short; "
            "\"B\" sorts before \"a\", and \"a\" before \"ab\". Predictions are compared in IEEE-754 total "
            "order, so −0.0 is below 0.0 and not tied with it." in page)

    def sides(rows):
        return [(d[0], d[1]) for d in venlora.extreme_portfolio_decisions_value(list(rows))]

    for rows in itertools.permutations([("a", 0.01, 0.5), ("b", -0.02, 0.5)]):
        assert sides(rows) == [("b", "long"), ("a", "short")]
    # rank_buckets_value splits the same tie by position instead.
    assert venlora.rank_buckets_value([0.5, 0.5], 2) == [0, 1]
    ids = list("abcdefghij")
    for seed in range(5):
        shuffled = [ids[i] for i in np.random.default_rng(seed).permutation(10)]
        assert sides((i, 0.0, 1.0) for i in shuffled) == [("i", "long"), ("j", "long"), ("a", "short"),
                                                         ("b", "short")]
    for pair in itertools.permutations([("a", 0.0, 1.0), ("B", 0.0, 1.0)]):
        assert sides(pair) == [("a", "long"), ("B", "short")]
    for pair in itertools.permutations([("ab", 0.0, 1.0), ("a", 0.0, 1.0)]):
        assert sides(pair) == [("ab", "long"), ("a", "short")]
    # -0.0 below 0.0: the id order does not decide.
    assert sides([("a", 0.0, 0.0), ("b", 0.0, -0.0)]) == [("a", "long"), ("b", "short")]
    assert sides([("a", 0.0, -0.0), ("b", 0.0, 0.0)]) == [("b", "long"), ("a", "short")]


@pytest.mark.parametrize("cls", [venlora.VenloraRegressor, venlora.VenloraClassifier, venlora.VenloraRanker])
def test_a_directory_path_is_a_value_error_to_load_and_an_os_error_to_save(cls, tmp_path):
    for load in (cls.load, cls.load_weights):
        with pytest.raises(ValueError, match=r"^serialization error: Is a directory \(os error 21\)$"):
            load(str(tmp_path))
    with pytest.raises(OSError, match=r"^model IO error: No such file or directory \(os error 2\)$"):
        cls.load(str(tmp_path / "missing.json"))
    model = cls(n_estimators=2)
    if cls is venlora.VenloraRanker:
        model.fit_arrays(X, np.round(Y), [20] * 10)
    else:
        model.fit_arrays(X, (Y > 0).astype(float))
    with pytest.raises(OSError, match=r"^model IO error: Is a directory \(os error 21\)$"):
        model.save(str(tmp_path))
