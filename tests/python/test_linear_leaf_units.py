import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

# y = 3 x0 + 2 [x1 > 0.2] + noise 0.1 on 600 rows, x uniform in [-1, 1], and 600 held-out rows without noise.
_rng = np.random.default_rng(0)
X = _rng.uniform(-1, 1, size=(600, 2))
Y = 3 * X[:, 0] + 2 * (X[:, 1] > 0.2) + 0.1 * _rng.standard_normal(600)
X_TEST = _rng.uniform(-1, 1, size=(600, 2))
Y_TEST = 3 * X_TEST[:, 0] + 2 * (X_TEST[:, 1] > 0.2)
LEAST_SQUARES = dict(n_estimators=1, max_depth=4, learning_rate=1.0, leaf_predictor="linear",
                     l2_regularization=0.0)

# The columns as a user might write them: other units, far from zero, a northing in metres.
UNITS = [
    ("x 1e-6", lambda x: x * 1e-6),
    ("x 1e-7", lambda x: x * 1e-7),
    ("x 1e6", lambda x: x * 1e6),
    ("+ 1e5", lambda x: x + 1e5),
    ("+ 1e7", lambda x: x + 1e7),
    ("northing", lambda x: x + np.array([0.0, 5e6])),
    ("mixed", lambda x: x * np.array([1e-6, 1e6])),
]


def fitted(cls, x, y, **fit):
    model = cls(**LEAST_SQUARES)
    model.fit_arrays(np.ascontiguousarray(x), np.ascontiguousarray(y), **fit)
    return model


def rmse(model, x):
    return float(np.sqrt(np.mean((np.asarray(model.predict_arrays(np.ascontiguousarray(x))) - Y_TEST) ** 2)))


@pytest.mark.parametrize("name, unit", UNITS)
def test_regressor_scores_the_same_in_any_unit_and_level(name, unit):
    reference = rmse(fitted(venlora.VenloraRegressor, X, Y), X_TEST)
    assert reference < 0.06
    assert rmse(fitted(venlora.VenloraRegressor, unit(X), Y), unit(X_TEST)) == pytest.approx(reference, rel=0.01)


@pytest.mark.parametrize("name, unit", UNITS[:3] + UNITS[4:6])
def test_classifier_and_ranker_share_the_solve(name, unit):
    label = (Y > 1.0).astype(float)
    one = fitted(venlora.VenloraClassifier, X, label).predict_proba_arrays(np.ascontiguousarray(X_TEST))
    other = fitted(venlora.VenloraClassifier, unit(X), label).predict_proba_arrays(np.ascontiguousarray(unit(X_TEST)))
    np.testing.assert_allclose(other, one, rtol=0, atol=1e-6)
    grades = np.clip(np.floor(Y + 2), 0, 4)
    one = fitted(venlora.VenloraRanker, X, grades, groups=[20] * 30).predict_arrays(np.ascontiguousarray(X_TEST))
    other = fitted(venlora.VenloraRanker, unit(X), grades, groups=[20] * 30).predict_arrays(
        np.ascontiguousarray(unit(X_TEST)))
    np.testing.assert_allclose(other, one, rtol=0, atol=1e-6)


def test_the_booster_page_figure():
    page = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "booster.md").read_text())
    assert ("scores the same RMSE on 600 later rows, 0.0464, with the columns as drawn, × 1e-7, × 1e6 or + 1e7"
            in page)
    for unit in (lambda x: x, UNITS[1][1], UNITS[2][1], UNITS[4][1]):
        assert round(rmse(fitted(venlora.VenloraRegressor, unit(X), Y), unit(X_TEST)), 4) == 0.0464


@pytest.mark.parametrize("scale, level", [(1.0, 0.0), (1e-7, 0.0), (1e-12, 0.0), (1e8, 0.0), (1.0, 1e7), (1e-3, 1e4)])
def test_one_leaf_is_the_weighted_least_squares(scale, level):
    # min_samples_leaf of every row keeps one leaf: its model is NumPy's weighted least squares on the centred columns.
    rng = np.random.default_rng(4)
    x = rng.uniform(-1, 1, size=(150, 3)) * scale + level
    y = (x[:, 0] - level) / scale - 2 * (x[:, 2] - level) / scale + 0.1 * rng.standard_normal(150)
    weight = rng.uniform(0.5, 2.0, 150)
    model = venlora.VenloraRegressor(n_estimators=1, max_depth=1, learning_rate=1.0, leaf_predictor="linear",
                                     l2_regularization=0.0, min_samples_leaf=150)
    model.fit_arrays(np.ascontiguousarray(x), y, sample_weight=weight)
    centre = weight @ x / weight.sum()
    design = np.column_stack([np.ones(150), x - centre]) * np.sqrt(weight)[:, None]
    beta = np.linalg.lstsq(design, y * np.sqrt(weight), rcond=None)[0]
    expected = beta[0] + (x - centre) @ beta[1:]
    # A leaf stores slopes on the columns as given: far from zero its sum cancels by the products' rounding.
    stored_form = 1e-15 * np.max(np.abs(x) @ np.abs(beta[1:]))
    np.testing.assert_allclose(model.predict_arrays(np.ascontiguousarray(x)), expected, rtol=0,
                               atol=1e-9 + 4 * stored_form)


# One leaf (max_depth=0) over a, uniform in [-1, 1], z standard normal and u, the one-hot code of a two-valued
# text column; one more column repeats them exactly, placed first, in the middle or last.
_dep = np.random.default_rng(0)
DEP_A = _dep.uniform(-1, 1, 500)
DEP_Z = _dep.standard_normal(500)
DEP_U = (_dep.uniform(size=500) > 0.5).astype(float)
DEP_Y = 3 * DEP_A - 0.5 * DEP_Z + 2 * DEP_U + 0.01 * _dep.standard_normal(500)
DEP_WEIGHT = _dep.uniform(0.5, 2.0, 500)
ONE_LEAF = dict(n_estimators=1, max_depth=0, learning_rate=1.0, leaf_predictor="linear", l2_regularization=0.0)
DEPENDENT = [
    ("copy", lambda a, u: a),
    ("negation", lambda a, u: -a),
    ("power-of-two multiple", lambda a, u: 4 * a),
    ("one-hot pair summing to 1", lambda a, u: 1 - u),
]
PLACES = [("first", 0), ("middle", 2), ("last", 3)]


def with_dependent(repeat, place, a=DEP_A, z=DEP_Z, u=DEP_U):
    columns = [a, z, u]
    columns.insert(place, repeat(a, u))
    return np.ascontiguousarray(np.column_stack(columns))


def weighted_least_squares(x, y, weight):
    design = np.column_stack([np.ones(len(y)), x - weight @ x / weight.sum()])
    root = np.sqrt(weight)
    return design @ np.linalg.lstsq(design * root[:, None], y * root, rcond=None)[0]


@pytest.mark.parametrize("unit", [1.0, 1e-9, 1e9])
@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("place_name, place", PLACES)
@pytest.mark.parametrize("kind, repeat", DEPENDENT)
def test_a_dependent_column_leaves_the_least_squares_fit_of_the_others(kind, repeat, place_name, place, weighted, unit):
    x = with_dependent(repeat, place) * unit
    weight = DEP_WEIGHT if weighted else np.ones(500)
    model = venlora.VenloraRegressor(**ONE_LEAF)
    model.fit_arrays(x, DEP_Y, **({"sample_weight": weight} if weighted else {}))
    expected = weighted_least_squares(x, DEP_Y, weight)
    assert np.sqrt(np.mean((expected - DEP_Y) ** 2)) < 0.011
    np.testing.assert_allclose(model.predict_arrays(x), expected, rtol=1e-9, atol=0)


@pytest.mark.parametrize("level", [1e6, -1e9])
@pytest.mark.parametrize("place_name, place", PLACES)
@pytest.mark.parametrize("kind, repeat", [DEPENDENT[0], DEPENDENT[3]])
def test_a_repeat_far_from_zero_keeps_the_fit_without_it(kind, repeat, place_name, place, level):
    # A copy and a one-hot pair stay exact repeats at any level; the leaf predicts as the one without the repeat.
    x = with_dependent(repeat, place) + level
    model = venlora.VenloraRegressor(**ONE_LEAF)
    model.fit_arrays(x, DEP_Y)
    alone = venlora.VenloraRegressor(**ONE_LEAF)
    alone.fit_arrays(np.ascontiguousarray(np.column_stack([DEP_A, DEP_Z, DEP_U]) + level), DEP_Y)
    # Each leaf stores slopes on the columns as given (their absolute sum is 5.5): the sum cancels by its rounding.
    stored_form = 1e-15 * 5.5 * abs(level)
    np.testing.assert_allclose(model.predict_arrays(x), alone.predict_arrays(np.ascontiguousarray(np.delete(x, place, axis=1))),
                               rtol=1e-9, atol=4 * stored_form)


@pytest.mark.parametrize("place_name, place", PLACES)
@pytest.mark.parametrize("kind, repeat", DEPENDENT)
def test_the_classifier_keeps_a_planted_logit_slope(kind, repeat, place_name, place):
    rng = np.random.default_rng(1)
    a, z = rng.uniform(-1, 1, 4000), rng.standard_normal(4000)
    u = (rng.uniform(size=4000) > 0.5).astype(float)
    label = (rng.uniform(size=4000) < 1 / (1 + np.exp(-(2 * a - u)))).astype(float)
    x = with_dependent(repeat, place, a, z, u)
    model = venlora.VenloraClassifier(n_estimators=50, learning_rate=0.3, max_depth=0, leaf_predictor="linear",
                                      l2_regularization=0.0)
    model.fit_arrays(x, label)
    score = np.asarray(model.decision_function(x.tolist())).reshape(-1)
    slope = np.linalg.lstsq(np.column_stack([np.ones(4000), a, z, u]), score, rcond=None)[0][1]
    assert slope == pytest.approx(2.0, rel=0.1)


def test_the_booster_page_dependent_column_figure():
    page = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "booster.md").read_text())
    assert ("fits to a training RMSE of 0.0101 with the columns [a, a, z], [a, −a, z] or [a, 2a, z], as with "
            "[a, z, a] or [a, z]." in page)
    rng = np.random.default_rng(0)
    a, z = rng.uniform(-1, 1, 500), rng.standard_normal(500)
    y = 3 * a + 0.01 * rng.standard_normal(500)
    for columns in ([a, a, z], [a, -a, z], [a, 2 * a, z], [a, z, a], [a, z]):
        x = np.ascontiguousarray(np.column_stack(columns))
        model = venlora.VenloraRegressor(**ONE_LEAF)
        model.fit_arrays(x, y)
        assert round(float(np.sqrt(np.mean((np.asarray(model.predict_arrays(x)) - y) ** 2))), 4) == 0.0101


@pytest.mark.parametrize("text_first", [True, False])
def test_one_hot_codes_of_a_two_valued_column_fit_beside_a_numeric_one(text_first):
    # The library's own codes of a two-valued text column sum to 1 on every row.
    rng = np.random.default_rng(2)
    a = rng.uniform(-1, 1, 400)
    colour = np.where(rng.uniform(size=400) > 0.4, "red", "blue")
    y = 3 * a + 1.5 * (colour == "red") + 0.01 * rng.standard_normal(400)
    cells = [[c, repr(float(v))] if text_first else [repr(float(v)), c] for c, v in zip(colour, a)]
    kinds = ["Categorical", "Numeric"] if text_first else ["Numeric", "Categorical"]
    schema = json.dumps({"names": ["colour", "a"] if text_first else ["a", "colour"], "kinds": kinds})
    encoded, _ = venlora.categorical_fit_transform(cells, y.tolist(), schema)
    x = np.ascontiguousarray(encoded, dtype=float)
    assert x.shape == (400, 3)
    model = venlora.VenloraRegressor(**ONE_LEAF)
    model.fit_arrays(x, y)
    np.testing.assert_allclose(model.predict_arrays(x), weighted_least_squares(x, y, np.ones(400)), rtol=1e-9, atol=0)
