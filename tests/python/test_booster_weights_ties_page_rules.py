"""What docs/booster.md says of the weights' scale, of ties between a quantile
model's candidate splits, of where the linear leaves' rule for flat columns
binds and of the histogram's edges on whole numbers: each figure rerun on the
page's own fixtures."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "booster.md").read_text(encoding="utf-8"))


def split_count(model, tmp_path):
    path = tmp_path / "model.json"
    model.save(str(path))
    return path.read_text().count('"gain"')


def weighted_classifier(weight, **settings):
    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.standard_normal((400, 2)))
    label = (x[:, 0] + 0.5 * x[:, 1] + 0.5 * rng.standard_normal(400) > 0).astype(float)
    model = venlora.VenloraClassifier(n_estimators=20, **settings)
    model.fit_arrays(x, label, sample_weight=np.full(400, weight))
    return model, np.asarray(model.predict_proba_arrays(x))[:, 1]


def weighted_ranker(weight, **settings):
    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.standard_normal((400, 2)))
    grade = np.clip(np.round(x[:, 0] + 0.5 * x[:, 1] + 1.5), 0, 3)
    model = venlora.VenloraRanker(n_estimators=20, **settings)
    model.fit_arrays(x, grade, [20] * 20, sample_weight=np.full(400, weight))
    return np.asarray(model.predict_arrays(x)), model.metrics_arrays(x, grade, [20] * 20)["ndcg"]


@pytest.mark.parametrize("weight, splits, gap", [
    (1e-6, 197, 0.0025), (1e-9, 63, 0.17), (1e-11, 0, None),
])
def test_small_weights_remove_the_classifiers_splits(weight, splits, gap, tmp_path):
    unit, at_unit = weighted_classifier(1.0)
    assert split_count(unit, tmp_path) == 208
    model, probability = weighted_classifier(weight)
    assert split_count(model, tmp_path) == splits
    if gap is None:
        assert np.unique(probability).size == 1                          # one probability for every row
    else:
        assert round(float(np.abs(probability - at_unit).max()), len(str(gap)) - 2) == gap


@pytest.mark.parametrize("weight, gap", [(1e-6, "2e-15"), (1e-9, 0.0013), (1e-12, 0.25)])
def test_min_gain_zero_gives_the_classifier_back_down_to_the_margins(weight, gap):
    at_unit = weighted_classifier(1.0)[1]
    probability = weighted_classifier(weight, min_gain=0.0)[1]
    difference = float(np.abs(probability - at_unit).max())
    if isinstance(gap, str):
        assert f"{difference:.0e}" == gap                                 # rounding only
    else:
        assert round(difference, len(str(gap)) - 2) == gap


def test_small_weights_give_every_ranked_row_one_score():
    assert round(weighted_ranker(1.0)[1], 3) == 0.989
    scores, ndcg = weighted_ranker(1e-10)
    assert np.unique(scores).size == 1 and round(ndcg, 3) == 0.726
    assert round(weighted_ranker(1e-10, min_gain=0.0)[1], 3) == 0.989


def quantile_fixture():
    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.standard_normal((200, 2)))
    y = x[:, 0] + rng.standard_normal(200)
    new = np.ascontiguousarray(rng.standard_normal((4000, 2)))
    actual = new[:, 0] + rng.standard_normal(4000)
    return x, y, new, actual


def quantile_fit(weight):
    x, y, new, actual = quantile_fixture()
    model = venlora.QuantileRegressorSet([0.1, 0.5, 0.9], n_estimators=100, min_samples_leaf=5)
    model.fit(x, y, sample_weight=np.full(200, weight))
    predicted = np.asarray(model.predict_quantiles(new))
    losses = [round(float(np.mean(np.maximum(level * (actual - predicted[:, i]), (level - 1) * (actual - predicted[:, i])))), 4)
              for i, level in enumerate([0.1, 0.5, 0.9])]
    return predicted, losses


def test_quantile_fits_that_differ_by_rounding_differ_by_a_tie():
    exact, exact_losses = quantile_fit(1.0)
    rounded, rounded_losses = quantile_fit(1.0 + 2.0 ** -52)
    assert round(float(np.abs(rounded - exact).max()), 2) == 0.46
    assert exact_losses == [0.1955, 0.4141, 0.1841] and rounded_losses == [0.1955, 0.4141, 0.1834]
    for weight in (2.0, 3.0):
        assert np.array_equal(quantile_fit(weight)[0], exact)


def linear_fixture():
    rng = np.random.default_rng(0)
    x = rng.uniform(-1, 1, size=(600, 2))
    y = 3 * x[:, 0] + 2 * (x[:, 1] > 0.2) + 0.1 * rng.standard_normal(600)
    x_test = rng.uniform(-1, 1, size=(600, 2))
    return x, y, x_test, 3 * x_test[:, 0] + 2 * (x_test[:, 1] > 0.2)


@pytest.mark.parametrize("unit, spread, zeros, rmse", [
    (2e-4, 1.2e-11, 0, 0.0464), (1e-4, 5.8e-12, 14, 0.218), (1e-5, None, 16, 0.231),
])
def test_the_flat_column_rule_binds_on_a_leafs_rows(unit, spread, zeros, rmse, tmp_path):
    x, y, x_test, y_test = linear_fixture()
    written = np.ascontiguousarray(x * unit + 1e7)
    if spread is not None:
        assert float(f"{written[:, 0].std() / written[:, 0].mean():.2g}") == spread
    model = venlora.VenloraRegressor(n_estimators=1, max_depth=4, learning_rate=1.0, leaf_predictor="linear",
                                     l2_regularization=0.0)
    model.fit_arrays(written, y)
    path = tmp_path / "model.json"
    model.save(str(path))
    leaves = []

    def walk(node):
        if isinstance(node, dict):
            if "LinearLeaf" in node:
                leaves.append(node["LinearLeaf"]["model"]["coefficients"][0])
            for value in node.values():
                walk(value)
        elif isinstance(node, list):
            for value in node:
                walk(value)
    walk(json.loads(path.read_text())["trees"])
    assert len(leaves) == 16 and sum(c == 0.0 for c in leaves) == zeros
    predicted = np.asarray(model.predict_arrays(np.ascontiguousarray(x_test * unit + 1e7)))
    assert round(float(np.sqrt(np.mean((predicted - y_test) ** 2))), 4 if rmse == 0.0464 else 3) == rmse
    assert round(2.0 ** -40, 14) == 9.1e-13


def test_the_page_quotes_the_figures():
    for text in (
        "weights scaled down by a small constant remove splits without a word",
        "a binary classifier fits 208 splits with every weight 1, 197 with every weight 1e-6 (its probabilities up "
        "to 0.0025 from those at 1), 63 at 1e-9 (0.17 from them) and none at 1e-11, one probability for every row",
        "gives every row one score at weights 1e-10 (NDCG 0.726 against 0.989)",
        "`min_gain=0` gives back the classifier's probabilities at 1e-6 (to rounding, 2e-15) and within 0.0013 at 1e-9, "
        "and the ranker's "
        "NDCG of 0.989 at 1e-10",
        "at 1e-12 the classifier's probabilities are 0.25 off even so",
        "Keep weights near 1",
        "two fits that differ only by rounding can differ by a tie",
        "sample weights of 1 + 2⁻⁵² in place of 1 move the predictions on the 4,000 new rows by up to 0.46, while "
        "their pinball losses there stay 0.1955, 0.4141 and 0.1834 against 0.1955, 0.4141 and 0.1841",
        "Weights × 2 or × 3, whose gains keep the ties exact, move nothing",
        "the columns written × 2e-4 at + 1e7 (spread over all rows 1.2e-11 of their mean) still score 0.0464, but "
        "× 1e-4 at + 1e7 (5.8e-12) give x₀ the coefficient 0 in 14 of the tree's 16 leaves (RMSE 0.218), and × 1e-5 "
        "at + 1e7 in all 16 (0.231)",
        "the same slopes in any unit and at any level hold while a column's values on each leaf spread over more "
        "than 2⁻⁴⁰ (9.1e-13) of their mean: at a level of 1e7, a spread above about 1e-5 on a leaf's rows",
    ):
        assert text in PAGE, text


def whole_number_fit(scale, shift):
    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.integers(0, 1000, (300, 1)).astype(float))
    y = np.sin(x[:, 0] / 100) + 0.1 * rng.standard_normal(300)
    model = venlora.VenloraRegressor(n_estimators=20, splitters=["axis_histogram:16"])
    written = np.ascontiguousarray(x * scale + shift)
    model.fit_arrays(written, y)
    predicted = np.asarray(model.predict_arrays(written))
    return predicted, round(float(np.sqrt(np.mean((predicted - y) ** 2))), 3)


def test_whole_numbers_are_binned_evenly_and_other_columns_at_quantiles():
    as_written, rmse = whole_number_fit(1.0, 0.0)
    assert rmse == 0.303
    for scale in (2.0, 1e6):                                            # still whole numbers
        assert np.array_equal(whole_number_fit(scale, 0.0)[0], as_written)
    for scale, shift in ((1e-6, 0.0), (1.0, 0.5)):
        predicted, other = whole_number_fit(scale, shift)
        assert other == 0.324 and round(float(np.abs(predicted - as_written).max()), 2) == 0.31
    assert ("on 300 rows of whole numbers from 0 to 999 with `axis_histogram:16` and 20 trees, the training RMSE is "
            "0.303 as written (and × 2 or × 1e6) and 0.324 × 1e-6 or + 0.5, the predictions up to 0.31 apart") in PAGE


@pytest.mark.parametrize("weight, stored", [(1.0, [0.667, 0.0, -0.667]), (0.01, [0.0196, 0.0, -0.0196])])
def test_target_mean_smoothing_counts_in_the_weights_unit(weight, stored):
    cells = [["a"]] * 20 + [["b"]] * 20 + [["c"]] * 20
    targets = [1.0] * 20 + [0.0] * 20 + [-1.0] * 20
    _, encoder = venlora.categorical_fit_transform(cells, targets, '{"names": ["city"], "kinds": ["Categorical"]}',
                                                   sample_weight=[weight] * 60, low_cardinality_threshold=2)
    mapping = json.loads(encoder)["columns"][0]["mapping"]
    # (s p + S_c) / (W_c + s) with s = 10 and the prior p = 0
    expected = [20 * weight * t / (20 * weight + 10) for t in (1.0, 0.0, -1.0)]
    got = [mapping[c] for c in "abc"]
    assert np.allclose(got, expected, rtol=1e-12, atol=1e-15)
    assert [round(v, 4 if weight == 0.01 else 3) + 0.0 for v in got] == stored
    assert ("three categories of 20 rows with targets 1, 0 and −1 store 0.667, 0 and −0.667 with every weight 1, but "
            "0.0196, 0 and −0.0196 with every weight 0.01") in PAGE
