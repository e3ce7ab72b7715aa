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
