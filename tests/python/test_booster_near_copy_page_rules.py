"""What docs/booster.md says of linear leaves with a near-copy column and of the boosters at magnitudes near the ends
of the double range, with its figures rerun."""

import itertools
import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

ONE_LEAF = dict(n_estimators=1, max_depth=0, learning_rate=1.0, leaf_predictor="linear", l2_regularization=0.0)


def page():
    return re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "booster.md").read_text())


def leaf_rmse(x, y):
    x = np.ascontiguousarray(x)
    model = venlora.VenloraRegressor(**ONE_LEAF)
    model.fit_arrays(x, y)
    return float(np.sqrt(np.mean((np.asarray(model.predict_arrays(x)) - y) ** 2)))


def lstsq_rmse(x, y):
    design = np.column_stack([np.ones(len(y)), x])
    return float(np.sqrt(np.mean((design @ np.linalg.lstsq(design, y, rcond=None)[0] - y) ** 2)))


def test_the_near_copy_figures():
    text = page()
    assert ("so that a column 1e-7 relative from the ones before it gets the coefficient 0 and one 1e-6 from them "
            "keeps its own." in text)
    assert ("one leaf fits a training RMSE of 0.0101 with the columns [a, a + s·u, z] for s = 1e-10 and 1e-9, with "
            "the near-copy first, second or last, as NumPy's `lstsq` does; a + 1e6, 2a + 1e6 and a + 1e9 in its place "
            "fit within 1 % of `lstsq` in every order, and y = 3a + 0.5z + 0.3u + noise 0.01 with a + 1e-6·u as the "
            "copy keeps the effect of u (0.0102 in every order, `lstsq` 0.0101, against 0.304 without the copy)." in text)
    rng = np.random.default_rng(0)
    a, z, u = rng.uniform(-1, 1, 500), rng.standard_normal(500), rng.standard_normal(500)
    noise = 0.01 * rng.standard_normal(500)
    y = 3 * a + 0.5 * z + noise
    for s in (1e-10, 1e-9):
        for place in range(3):
            columns = [a, z]
            columns.insert(place, a + s * u)
            x = np.column_stack(columns)
            assert round(lstsq_rmse(x, y), 4) == 0.0101
            assert round(leaf_rmse(x, y), 4) == 0.0101
    for copy in (a + 1e6, 2 * a + 1e6, a + 1e9):
        columns = [a, copy, z]
        for order in itertools.permutations(range(3)):
            x = np.column_stack([columns[i] for i in order])
            assert leaf_rmse(x, y) <= 1.01 * lstsq_rmse(x, y)
    planted = 3 * a + 0.5 * z + 0.3 * u + noise
    columns = [a, a + 1e-6 * u, z]
    assert round(lstsq_rmse(np.column_stack([a, z]), planted), 3) == 0.304
    for order in itertools.permutations(range(3)):
        x = np.column_stack([columns[i] for i in order])
        assert round(leaf_rmse(x, planted), 4) == 0.0102
        assert round(lstsq_rmse(x, planted), 4) == 0.0101
    assert ("A column that this test keeps is never shrunk by the 1e-12 floor: where its own remaining diagonal "
            "lies below that floor (a relative difference from the columns before it between about 2.4e-7 and 1e-6) "
            "or a pivot would take the floor, the leaf is solved from the same Householder factors instead (the "
            "reflections applied to the centred, weighted target, then back substitution), so that with a + 3e-7·u "
            "as the copy the leaf fits 0.0101 in every order, as `lstsq` does, where the floor left 0.304 in four of "
            "the six; a leaf whose columns stay clear of the floor keeps the normal equations' solution." in text)
    columns = [a, a + 3e-7 * u, z]
    for order in itertools.permutations(range(3)):
        x = np.column_stack([columns[i] for i in order])
        assert round(leaf_rmse(x, planted), 4) == 0.0101
        assert round(lstsq_rmse(x, planted), 4) == 0.0101


def test_the_classifier_near_copy_figure():
    assert ("the classifier's training log loss with [a, a + 1e-9·u, z] is that of [a, z], 0.5432." in page())
    rng = np.random.default_rng(0)
    a, z, u = rng.uniform(-1, 1, 2000), rng.standard_normal(2000), rng.standard_normal(2000)
    label = (rng.uniform(size=2000) < 1 / (1 + np.exp(-(1.5 * a - z)))).astype(float)

    def log_loss(x):
        model = venlora.VenloraClassifier(n_estimators=30, max_depth=0, learning_rate=0.5, leaf_predictor="linear",
                                          l2_regularization=0.0)
        model.fit_arrays(np.ascontiguousarray(x), label)
        p = np.asarray(model.predict_proba_arrays(np.ascontiguousarray(x)))[:, 1]
        return float(-np.mean(label * np.log(p) + (1 - label) * np.log(1 - p)))

    assert round(log_loss(np.column_stack([a, z])), 4) == 0.5432
    assert round(log_loss(np.column_stack([a, a + 1e-9 * u, z])), 4) == 0.5432


def test_the_magnitude_figures():
    text = page()
    assert ("the regressor under `l2` fits y × 1e150 and refuses y × 1e153 and beyond, whose squared errors overflow, "
            "while `huber`, `l1` and `quantile` fit y × 1e300 and keep a finite \"train/rmse\" (1.052e+300 under `l1` "
            "after the last round)" in text)
    assert ("refuses `sample_weight` 1e155 on 240 rows in 12 groups with that message, and at 1e150 scores as at "
            "weight 1." in text)
    message = "fit produced non-finite values; learning_rate or sample_weight is too large"
    assert f'"invalid input: {message}"' in text
    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.standard_normal((200, 3)))
    y = 2 * x[:, 0] + rng.standard_normal(200)
    venlora.VenloraRegressor(n_estimators=30).fit_arrays(x, y * 1e150)
    for scale in (1e153, 1e300):
        with pytest.raises(ValueError, match=message):
            venlora.VenloraRegressor(n_estimators=30).fit_arrays(x, y * scale)
    for loss in ("huber", "l1", "quantile"):
        model = venlora.VenloraRegressor(n_estimators=30, loss=loss)
        model.fit_arrays(x, y * 1e300)
        values = [m["value"] for m in json.loads(model.training_history_json)]
        assert all(v is not None for v in values)
        if loss == "l1":
            assert f"{values[-1]:.4g}" == "1.052e+300"
    ranks = np.random.default_rng(0)
    xr = np.ascontiguousarray(ranks.standard_normal((240, 3)))
    grades = np.clip(np.floor(xr[:, 0] + 2 + 0.3 * ranks.standard_normal(240)), 0, 4)
    with pytest.raises(ValueError, match=message):
        venlora.VenloraRanker(n_estimators=20).fit_arrays(xr, grades, groups=[20] * 12,
                                                          sample_weight=np.full(240, 1e155))
    one, large = venlora.VenloraRanker(n_estimators=20), venlora.VenloraRanker(n_estimators=20)
    one.fit_arrays(xr, grades, groups=[20] * 12)
    large.fit_arrays(xr, grades, groups=[20] * 12, sample_weight=np.full(240, 1e150))
    np.testing.assert_allclose(large.predict_arrays(xr), one.predict_arrays(xr), rtol=1e-9, atol=1e-12)


def test_the_depth_three_figure(tmp_path):
    from test_linear_leaf_near_copies import depth_three_leaves

    assert ("on the eight leaves of a depth-3 tree over those 500 rows, a + 1e6 in place of the copy fits each leaf's "
            "`lstsq` RMSE to 1e-4 in every order, but a + 1e9 differs from a there by rounding just above the floor, "
            "keeps a coefficient, and fits a leaf up to 1.21 times `lstsq`'s RMSE: the leaf is solved to its least "
            "squares, but its slopes of about 1e5 on a and −1e5 on the copy cancel in the saved intercept + slopes on "
            "the column at 1e9 to about 1e-2 in each prediction" in page())
    rng = np.random.default_rng(0)
    a, z, u = rng.uniform(-1, 1, 500), rng.standard_normal(500), rng.standard_normal(500)
    y = 3 * a + 0.5 * z + 0.01 * rng.standard_normal(500)

    def worst_leaf(copy):
        """The largest ratio to `lstsq` over the leaves and orders, with that leaf's model and column order."""
        worst = (0.0, None, None)
        for order in itertools.permutations(range(3)):
            x = np.ascontiguousarray(np.column_stack([[a, copy, z][i] for i in order]))
            p, leaves = depth_three_leaves(x, y, tmp_path)
            assert len(leaves) == 8
            for leaf, rows in leaves:
                fitted = float(np.sqrt(np.mean((p[rows] - y[rows]) ** 2)))
                ratio = fitted / lstsq_rmse(x[rows], y[rows])
                if ratio > worst[0]:
                    worst = (ratio, leaf["LinearLeaf"]["model"], order)
        return worst

    assert worst_leaf(a + 1e6)[0] < 1 + 1e-4
    ratio, model, order = worst_leaf(a + 1e9)
    assert round(ratio, 2) == 1.21
    slope = dict(zip(order, model["coefficients"]))
    assert 1e4 < slope[0] < 1e6 and -1e6 < slope[1] < -1e4
    # The intercept + slopes at the copy's level round each prediction by about 1e-2.
    assert 3e-3 < abs(model["intercept"]) * 2.0**-52 < 3e-2
