"""Linear leaves without a ridge give a column that the columns before it repeat to rounding (a near-copy, an
affine copy far from zero, the same time in two units) the coefficient 0, as an exact repeat, so a leaf fits least
squares whichever column comes first; a column that differs by 1e-6 relative keeps its own effect, and so does one
just above that tolerance, where the normal equations' sums no longer resolve it."""

import itertools
import json

import numpy as np
import pytest

import venlora

ONE_LEAF = dict(n_estimators=1, max_depth=0, learning_rate=1.0, leaf_predictor="linear", l2_regularization=0.0)
ORDERS = list(itertools.permutations(range(3)))


def near_copy_problem(n, seed):
    """a uniform in [-1, 1], z and u standard normal, y = 3a + 0.5z + 0.01 N(0, 1)."""
    rng = np.random.default_rng(seed)
    a, z, u = rng.uniform(-1, 1, n), rng.standard_normal(n), rng.standard_normal(n)
    return a, z, u, 3 * a + 0.5 * z + 0.01 * rng.standard_normal(n), rng


def leaf_predictions(x, y, weight=None, cls=venlora.VenloraRegressor, **settings):
    model = cls(**{**ONE_LEAF, **settings})
    model.fit_arrays(np.ascontiguousarray(x), y, **({} if weight is None else {"sample_weight": weight}))
    return np.asarray(model.predict_arrays(np.ascontiguousarray(x)))


def least_squares(x, y, weight):
    design = np.column_stack([np.ones(len(y)), x])
    root = np.sqrt(weight)
    return design @ np.linalg.lstsq(design * root[:, None], y * root, rcond=None)[0]


def weighted_rmse(p, y, weight):
    keep = weight > 0
    return float(np.sqrt(np.average((p - y)[keep] ** 2, weights=weight[keep])))


def assert_least_squares_in_every_order(columns, y, weight=None):
    w = np.ones(len(y)) if weight is None else weight
    for order in ORDERS:
        x = np.column_stack([columns[i] for i in order])
        reference = weighted_rmse(least_squares(x, y, w), y, w)
        assert weighted_rmse(leaf_predictions(x, y, weight), y, w) <= 1.5 * reference, order


@pytest.mark.parametrize("weights", ["none", "uniform", "some zero"])
@pytest.mark.parametrize("s, n, seed", [(1e-10, 500, 0), (1e-9, 500, 0), (7e-9, 300, 5)])
def test_a_near_copy_fits_least_squares_in_every_order(s, n, seed, weights):
    a, z, u, y, rng = near_copy_problem(n, seed)
    weight = {"none": None, "uniform": rng.uniform(0.5, 2.0, n),
              "some zero": rng.uniform(0.5, 2.0, n) * (rng.uniform(size=n) > 0.3)}[weights]
    assert_least_squares_in_every_order([a, a + s * u, z], y, weight)


@pytest.mark.parametrize("name, copy", [
    ("1e-12", lambda a, u, t: a + 1e-12 * u),
    ("1e-8", lambda a, u, t: a + 1e-8 * u),
    ("1e-7", lambda a, u, t: a + 1e-7 * u),
    ("+1e6", lambda a, u, t: a + 1e6),
    ("2a + 1e6", lambda a, u, t: 2 * a + 1e6),
    ("+1e9", lambda a, u, t: a + 1e9),
    ("-a - 1e9", lambda a, u, t: -a - 1e9),
])
def test_neighbouring_copies_fit_least_squares_in_every_order(name, copy):
    a, z, u, y, _ = near_copy_problem(500, 0)
    assert_least_squares_in_every_order([a, copy(a, u, None), z], y)


def test_a_time_stamp_in_seconds_and_in_hours_fits_least_squares_in_every_order():
    rng = np.random.default_rng(1)
    seconds = 1.7e9 + rng.uniform(0, 30 * 86400, 500)
    z = rng.standard_normal(500)
    y = 3 * (seconds - 1.7e9) / (30 * 86400) + 0.5 * z + 0.01 * rng.standard_normal(500)
    assert_least_squares_in_every_order([seconds, seconds / 3600, z], y)
    assert_least_squares_in_every_order([seconds / 86400, seconds / 3600, z], y)


def test_an_effect_in_a_difference_of_1e6_relative_is_kept():
    a, z, u, _, rng = near_copy_problem(500, 0)
    y = 3 * a + 0.5 * z + 0.3 * u + 0.01 * rng.standard_normal(500)
    columns = [a, a + 1e-6 * u, z]
    for order in ORDERS:
        x = np.column_stack([columns[i] for i in order])
        expected = least_squares(x, y, np.ones(500))
        # Dropping the copy would leave the 0.3 u unexplained (an RMSE near 0.3).
        reference = weighted_rmse(expected, y, np.ones(500))
        assert reference < 0.011
        p = leaf_predictions(x, y)
        assert weighted_rmse(p, y, np.ones(500)) <= 1.05 * reference
        # The normal equations resolve a difference of 1e-6 relative to a few tenths of the noise.
        np.testing.assert_allclose(p, expected, rtol=0, atol=5e-3)


def standardised_least_squares(x, y, weight):
    """Weighted least squares on the centred columns each scaled to a largest magnitude of 1, so that NumPy's
    cut-off on small singular values sees the columns' own spread, not their level or unit."""
    keep = weight > 0
    centred = x - np.average(x[keep], axis=0, weights=weight[keep])
    design = np.column_stack([np.ones(len(y)), centred / np.abs(centred[keep]).max(axis=0)])
    root = np.sqrt(weight)
    return design @ np.linalg.lstsq(design * root[:, None], y * root, rcond=None)[0]


KEPT_FORMS = {
    "as drawn": lambda a, d, z, span: [a, d, z],
    "x 1e-9 and x 1e9": lambda a, d, z, span: [a * 1e-9, d * 1e-9, z * 1e9],
    "+ 1e6": lambda a, d, z, span: [a + 1e6, d + 1e6, z],
    "a time stamp": lambda a, d, z, span: [1.7e9 + span * (a + 1), 1.7e9 + span * (d + 1), z],
}


@pytest.mark.parametrize("form", KEPT_FORMS)
@pytest.mark.parametrize("weights", ["none", "uniform", "some zero"])
@pytest.mark.parametrize("s, n, seed", [(3e-7, 500, 0), (5e-7, 500, 0), (1e-6, 500, 0), (3e-7, 500, 3),
                                        (3e-7, 2000, 0), (5e-7, 2000, 1), (3e-7, 2000, 2), (3e-7, 2000, 6)])
def test_a_kept_near_copy_fits_least_squares_in_every_order(s, n, seed, weights, form):
    # d = a + s u differs from a by 3e-7 ... 1e-6 relative: kept, but its own remaining diagonal in the normal
    # equations lies below their floor. Dropping it would leave the 0.3 u unexplained (30 times the RMSE).
    a, z, u, _, rng = near_copy_problem(n, seed)
    y = 3 * a + 0.5 * z + 0.3 * u + 0.01 * rng.standard_normal(n)
    w = {"none": np.ones(n), "uniform": rng.uniform(0.5, 2.0, n),
         "some zero": rng.uniform(0.5, 2.0, n) * (rng.uniform(size=n) > 0.3)}[weights]
    columns = KEPT_FORMS[form](a, a + s * u, z, 15 * 86400.0)
    for order in ORDERS:
        x = np.column_stack([columns[i] for i in order])
        reference = weighted_rmse(standardised_least_squares(x, y, w), y, w)
        assert reference < 0.011
        fitted = weighted_rmse(leaf_predictions(x, y, None if weights == "none" else w), y, w)
        assert fitted <= 1.2 * reference, (order, fitted, reference)


@pytest.mark.parametrize("seed", range(3))
def test_the_classifier_keeps_the_effect_a_kept_near_copy_carries(seed):
    # Labels drawn from sigma(1.5a - z + u): [a, a + s u, z] spans what [a, u, z] does.
    rng = np.random.default_rng(seed)
    a, z, u = rng.uniform(-1, 1, 2000), rng.standard_normal(2000), rng.standard_normal(2000)
    label = (rng.uniform(size=2000) < 1 / (1 + np.exp(-(1.5 * a - z + u)))).astype(float)
    reference = log_loss(np.column_stack([a, u, z]), label)
    assert log_loss(np.column_stack([a, z]), label) > 1.1 * reference
    for s in (3e-7, 5e-7, 1e-6):
        columns = [a, a + s * u, z]
        for order in ORDERS:
            assert log_loss(np.column_stack([columns[i] for i in order]), label) <= 1.01 * reference, (s, order)


def test_the_ranker_keeps_the_effect_a_kept_near_copy_carries():
    rng = np.random.default_rng(0)
    a, z, u = rng.uniform(-1, 1, 2000), rng.standard_normal(2000), rng.standard_normal(2000)
    grades = np.clip(np.floor(2 * a + 0.5 * z + 0.7 * u + 2 + 0.3 * rng.standard_normal(2000)), 0, 4)

    def scores(columns):
        x = np.ascontiguousarray(np.column_stack(columns))
        model = venlora.VenloraRanker(**{**ONE_LEAF, "n_estimators": 10, "learning_rate": 0.5})
        model.fit_arrays(x, grades, groups=[20] * 100)
        return np.asarray(model.predict_arrays(x))

    reference = scores([a, u, z])
    assert np.abs(scores([a, z]) - reference).max() > 1.0
    for s in (3e-7, 5e-7, 1e-6):
        columns = [a, a + s * u, z]
        for order in ORDERS:
            # The scores span about 30; where the normal equations still solve the leaf they agree to 1e-2.
            np.testing.assert_allclose(scores([columns[i] for i in order]), reference, rtol=0, atol=0.05,
                                       err_msg=str((s, order)))


def test_a_ridge_still_fits_its_own_solution_with_a_near_copy():
    # The ridge makes the system well posed: the leaf is the penalised least squares on the centred columns.
    a, z, u, y, _ = near_copy_problem(500, 0)
    x = np.column_stack([a, a + 1e-9 * u, z])
    centred = x - x.mean(axis=0)
    slopes = np.linalg.solve(centred.T @ centred + np.eye(3), centred.T @ (y - y.mean()))
    np.testing.assert_allclose(leaf_predictions(x, y, l2_regularization=1.0), y.mean() + centred @ slopes,
                               rtol=0, atol=1e-9)


def log_loss(x, label):
    model = venlora.VenloraClassifier(n_estimators=30, max_depth=0, learning_rate=0.5, leaf_predictor="linear",
                                      l2_regularization=0.0)
    model.fit_arrays(np.ascontiguousarray(x), label)
    p = np.clip(np.asarray(model.predict_proba_arrays(np.ascontiguousarray(x)))[:, 1], 1e-300, 1 - 1e-16)
    return float(-np.mean(label * np.log(p) + (1 - label) * np.log(1 - p)))


@pytest.mark.parametrize("seed", range(10))
def test_the_classifier_with_a_near_copy_fits_as_without_it(seed):
    rng = np.random.default_rng(seed)
    a, z, u = rng.uniform(-1, 1, 2000), rng.standard_normal(2000), rng.standard_normal(2000)
    label = (rng.uniform(size=2000) < 1 / (1 + np.exp(-(1.5 * a - z)))).astype(float)
    alone = log_loss(np.column_stack([a, z]), label)
    d = a + 1e-9 * u
    for columns in ([a, d, z], [d, a, z], [a, z, d]):
        assert log_loss(np.column_stack(columns), label) <= 1.1 * alone


def test_the_ranker_with_a_near_copy_scores_as_without_it():
    rng = np.random.default_rng(0)
    a, z, u = rng.uniform(-1, 1, 600), rng.standard_normal(600), rng.standard_normal(600)
    grades = np.clip(np.floor(2 * a + 0.5 * z + 2 + 0.3 * rng.standard_normal(600)), 0, 4)
    def scores(columns):
        x = np.ascontiguousarray(np.column_stack(columns))
        model = venlora.VenloraRanker(**{**ONE_LEAF, "n_estimators": 10, "learning_rate": 0.5})
        model.fit_arrays(x, grades, groups=[20] * 30)
        return np.asarray(model.predict_arrays(x))

    alone = scores([a, z])
    for s in (1e-10, 7e-9):
        d = a + s * u
        for columns in ([a, d, z], [d, a, z], [a, z, d]):
            np.testing.assert_allclose(scores(columns), alone, rtol=0, atol=1e-6)


def leaves_with_rows(node, x, rows):
    """(leaf, row indices) of a saved tree, routing x[feature] <= threshold to the left."""
    if "Branch" not in node:
        return [(node, rows)]
    branch = node["Branch"]
    split = branch["split"]["Axis"]
    left = x[rows, split["feature"]] <= split["threshold"]
    return leaves_with_rows(branch["left"], x, rows[left]) + leaves_with_rows(branch["right"], x, rows[~left])


def depth_three_leaves(x, y, tmp_path):
    """A one-round depth-3 tree of linear leaves on x: its training predictions and each
    leaf with the rows that reach it, read from the saved tree."""
    model = venlora.VenloraRegressor(**{**ONE_LEAF, "max_depth": 3})
    model.fit_arrays(x, y)
    model.save(tmp_path / "tree.json")
    root = json.loads((tmp_path / "tree.json").read_text())["trees"][0]["root"]
    return np.asarray(model.predict_arrays(x)), leaves_with_rows(root, x, np.arange(len(y)))


@pytest.mark.parametrize("seed", [0, 1, 3])
@pytest.mark.parametrize("name, copy", [("a + 1e6", lambda a: a + 1e6), ("2a + 1e6", lambda a: 2 * a + 1e6)])
def test_an_affine_copy_far_from_zero_fits_least_squares_on_every_leaf(name, copy, seed, tmp_path):
    a, z, _, y, _ = near_copy_problem(500, seed)
    columns = [a, copy(a), z]
    for order in ORDERS:
        x = np.ascontiguousarray(np.column_stack([columns[i] for i in order]))
        p, leaves = depth_three_leaves(x, y, tmp_path)
        assert sum(len(rows) for _, rows in leaves) == 500 and len(leaves) > 4
        for leaf, rows in leaves:
            assert "LinearLeaf" in leaf
            ones = np.ones(len(rows))
            reference = weighted_rmse(least_squares(x[rows], y[rows], ones), y[rows], ones)
            assert weighted_rmse(p[rows], y[rows], ones) <= 1.5 * reference, (order, len(rows))
