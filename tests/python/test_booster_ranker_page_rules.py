"""The booster page's sentences on the ranker's grades and weights and on the
rank-bucket calibration, with the figures it quotes."""

import json

import numpy as np
import pytest

import venlora


def ranker_fit(x, grade, sizes, weight=None, **settings):
    model = venlora.VenloraRanker(n_estimators=settings.pop("n_estimators", 30), **settings)
    model.fit_arrays(np.ascontiguousarray(x), grade, sizes, sample_weight=weight)
    return model


def test_groups_without_a_positive_grade_weigh_most_under_lambdarank():
    rng = np.random.default_rng(0)

    def queries(count, informative, rows=10):
        x = rng.standard_normal((count * rows, 5))
        if informative:
            return x, np.clip(np.round(x[:, 0] + 0.5 * rng.standard_normal(count * rows)), 0, 3)
        return x, rng.integers(-2, 1, count * rows).astype(float)

    (xi, gi), (xn, gn), (xt, gt) = queries(200, True), queries(200, False), queries(200, True)

    def held_out(x, grade):
        model = ranker_fit(x, grade, [10] * (len(grade) // 10), n_estimators=50)
        return round(model.metrics_arrays(np.ascontiguousarray(xt), gt, [10] * 200)["ndcg"], 3)

    both = np.vstack([xi, xn])
    figures = (held_out(xi, gi), held_out(both, np.concatenate([gi, gn])), held_out(both, np.concatenate([gi, gn + 2])))
    assert figures == (0.915, 0.755, 0.913)


def test_a_zero_weight_keeps_its_row_in_pairs_and_in_leaf_counts():
    rng = np.random.default_rng(0)
    n, rows = 100, 10
    x = rng.standard_normal((n * rows, 4))
    grade = np.clip(np.round(x[:, 0] + 0.5 * rng.standard_normal(n * rows)), 0, 3)
    weight = np.ones(n * rows)
    weight[::2] = 0.0
    kept = weight > 0
    halved = ranker_fit(x, grade, [10] * n, weight).predict_arrays(x)
    without = ranker_fit(x[kept], grade[kept], [5] * n).predict_arrays(x)
    assert round(float(np.max(np.abs(np.subtract(halved, without)))), 2) == 1.66

    # A whole group at weight 0: no gradient, but its rows fill leaves.
    extra_x, extra_grade = rng.standard_normal((40, 4)), rng.integers(0, 3, 40).astype(float)
    stacked_x, stacked_grade = np.vstack([x, extra_x]), np.concatenate([grade, extra_grade])
    stacked_weight = np.concatenate([np.ones(n * rows), np.zeros(40)])
    moved = {}
    for leaf in (20, 1):
        with_group = ranker_fit(stacked_x, stacked_grade, [10] * n + [40], stacked_weight, min_samples_leaf=leaf)
        plain = ranker_fit(x, grade, [10] * n, min_samples_leaf=leaf)
        moved[leaf] = float(np.max(np.abs(np.subtract(with_group.predict_arrays(x), plain.predict_arrays(x)))))
    assert round(moved[20], 2) == 0.17 and moved[1] < 1e-9


def test_calibration_rows_are_actual_given_predicted_with_a_pseudo_count():
    text = venlora.rank_probability_calibration_value([0, 0, 0, 1], [1, 1, 1, 1], 2, 4)
    assert np.allclose(json.loads(text)["probabilities"], [[0.5, 0.5], [4 / 6, 2 / 6]], rtol=1e-15, atol=0)

    buckets = [i % 5 for i in range(50)]
    table = json.loads(venlora.rank_probability_calibration_value(buckets, buckets, 5, 50))
    assert table["probabilities"][2] == pytest.approx([1 / 15] * 2 + [11 / 15] + [1 / 15] * 2, rel=1e-15)
    assert table["shrinkage"] == pytest.approx(1 / 3, rel=1e-15)
    row = venlora.calibrated_rank_bucket_probabilities_value(2, 5, table["probabilities"], table["shrinkage"])
    assert round(row[2], 3) == 0.378 and round(11 / 15, 3) == 0.733


def test_only_the_calibration_row_read_is_checked():
    rows = [[0.5, 0.25, 0.25], [float("nan")], [-1.0, 5.0, 2.0]]
    assert venlora.calibrated_rank_bucket_probabilities_value(0, 3, rows, 1.0) == [0.5, 0.25, 0.25]
    for bucket in (1, 2):
        with pytest.raises(ValueError, match="invalid input: calibration probabilit"):
            venlora.calibrated_rank_bucket_probabilities_value(bucket, 3, rows, 1.0)
    with pytest.raises(ValueError, match="calibration probability rows must match bucket_count"):
        venlora.calibrated_rank_bucket_probabilities_value(0, 3, rows[:2], 1.0)


def test_the_export_feeds_tree_explainer_once_its_lists_are_arrays():
    import re
    import subprocess
    import sys
    from pathlib import Path

    shap = pytest.importorskip("shap")
    page = (Path(__file__).resolve().parents[2] / "docs" / "booster.md").read_text()
    block = next(b for b in re.findall(r"```python\n(.*?)```", page, re.S) if "TreeExplainer" in b)
    with pytest.raises(AttributeError, match="'list' object has no attribute 'astype'"):
        model = venlora.VenloraRegressor(n_estimators=2)
        model.fit_arrays(np.ascontiguousarray(np.eye(40, 3)), np.arange(40.0))
        shap.TreeExplainer(json.loads(model.tree_shap_ensemble_json()))
    # The page's block must have reached the explainer, not skipped it.
    done = subprocess.run([sys.executable, "-c", block + "\nassert shap is not None\n"], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
