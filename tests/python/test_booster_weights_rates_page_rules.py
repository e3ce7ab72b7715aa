"""What docs/booster.md and docs/errors.md say of rows of weight 0, of weights
and learning rates too large for the fit, of missing values, and of the
classifier's probability ties."""

import json
import os
import re
import tempfile
from pathlib import Path

import numpy as np
import pytest

import venlora

ROOT = Path(__file__).resolve().parents[2]
PAGE = re.sub(r"\s+", " ", (ROOT / "docs" / "booster.md").read_text(encoding="utf-8"))
ERRORS = re.sub(r"\s+", " ", (ROOT / "docs" / "errors.md").read_text(encoding="utf-8"))
OVERFLOW = "invalid input: fit produced non-finite values; learning_rate or sample_weight is too large"
MARGINS = "invalid input: objective raw predictions must be finite"


def c(a):
    return np.ascontiguousarray(a, dtype=np.float64)


def first_jump(predictions, grid):
    return grid[np.flatnonzero(np.abs(np.diff(predictions)) > 1e-9)]


@pytest.mark.parametrize("cls", [venlora.VenloraRegressor, venlora.VenloraClassifier])
def test_a_row_of_weight_zero_still_sets_the_thresholds(cls):
    rng = np.random.default_rng(0)
    x = np.sort(rng.uniform(0, 1, 40))
    noisy = 2.0 * (x > 0.2) + 0.1 * rng.standard_normal(40)
    y = noisy if cls is venlora.VenloraRegressor else (x > 0.2).astype(float)
    k = int(np.searchsorted(x, 0.2)) - 1
    weights = np.ones(40)
    weights[k] = 0.0
    stump = dict(n_estimators=1, max_depth=1, min_samples_leaf=1, learning_rate=1.0)
    weighted, dropped = cls(**stump), cls(**stump)
    weighted.fit_arrays(c(x[:, None]), c(y), sample_weight=c(weights))
    dropped.fit_arrays(c(np.delete(x, k)[:, None]), c(np.delete(y, k)))

    def scores(model, points):
        if cls is venlora.VenloraRegressor:
            return np.asarray(model.predict_arrays(c(points[:, None])))
        return np.array(model.predict_proba_arrays(c(points[:, None])))[:, 1]

    grid = np.linspace(0, 1, 100001)
    a, b = scores(weighted, grid), scores(dropped, grid)
    # The midpoints either side of the weightless row, against the midpoint of its neighbours.
    assert first_jump(a, grid) == pytest.approx([(x[k - 1] + x[k]) / 2], abs=1e-5)
    assert first_jump(b, grid) == pytest.approx([(x[k - 1] + x[k + 1]) / 2], abs=1e-5)
    assert (round((x[k - 1] + x[k]) / 2, 4), round((x[k - 1] + x[k + 1]) / 2, 4)) == (0.1554, 0.2024)
    kept = np.delete(x, k)
    gap = np.abs(scores(weighted, kept) - scores(dropped, kept)).max()
    moved = np.abs(a - b) > 1e-9
    assert round(moved.mean() * 100, 1) == 4.7
    if cls is venlora.VenloraRegressor:
        assert gap == 0.0 and round(np.abs(a - b).max(), 2) == 1.97
    else:
        assert 0 < gap < 5e-14 and round(np.abs(a - b).max(), 2) == 0.92
    assert ("splits at 0.1554, where the same rows without it split at 0.2024" in PAGE
            and "(exactly in the regressor, to 1.5e-14 in the classifier), but 4.7 % of new points" in PAGE
            and "by 1.97 in the regressor and by 0.92 in the classifier's probability" in PAGE)


@pytest.mark.parametrize("cls", [venlora.VenloraRegressor, venlora.VenloraClassifier])
def test_uniform_weights_whose_squares_overflow_are_refused(cls):
    rng = np.random.default_rng(0)
    x = rng.standard_normal((240, 2))
    y = x[:, 0] + 0.5 * x[:, 1] ** 2 + 0.3 * rng.standard_normal(240)
    if cls is venlora.VenloraClassifier:
        y = (y > np.median(y)).astype(float)

    def fitted(weight):
        model = cls(n_estimators=20)
        model.fit_arrays(c(x), c(y), sample_weight=c(np.full(240, weight)))
        return model

    unit, large = fitted(1.0), fitted(1e152)
    if cls is venlora.VenloraRegressor:
        assert np.allclose(unit.predict_arrays(c(x)), large.predict_arrays(c(x)), atol=1e-12, rtol=0)
    else:
        assert np.allclose(unit.predict_proba_arrays(c(x)), large.predict_proba_arrays(c(x)), atol=1e-12)
    with pytest.raises(ValueError) as error:
        fitted(1e153)
    assert str(error.value) == OVERFLOW
    assert "every weight 1e152 fits (the model of every weight 1, to rounding) and every weight 1e153 is refused" in PAGE
    assert f'"{OVERFLOW}"' in ERRORS and "(240 rows: 1e152 fits, 1e153 is refused)" in ERRORS


def planted():
    rng = np.random.default_rng(0)
    x = rng.standard_normal((1200, 3))
    labels = (x[:, 0] - x[:, 1] + 2.0 * rng.standard_normal(1200) > 0).astype(float)
    y = 2 * x[:, 0] - x[:, 1] + 0.5 * x[:, 2] ** 2 + 0.3 * rng.standard_normal(1200)
    return x, y, labels


@pytest.mark.parametrize("rate,rmse", [(0.05, "0.53"), (1.0, "0.56"), (1.5, "0.90"), (2.0, "2.39"), (10.0, "5.8e+95"),
                                       (100.0, None)])
def test_the_regressors_learning_rate_is_useful_up_to_about_one(rate, rmse):
    x, y, _ = planted()
    model = venlora.VenloraRegressor(learning_rate=rate)
    if rmse is None:
        with pytest.raises(ValueError) as error:
            model.fit_arrays(c(x[:600]), c(y[:600]))
        assert str(error.value) == OVERFLOW
    else:
        model.fit_arrays(c(x[:600]), c(y[:600]))
        error = np.sqrt(np.mean((model.predict_arrays(c(x[600:])) - y[600:]) ** 2))
        assert (f"{error:.2f}" if error < 100 else f"{error:.1e}") == rmse
    constant = np.sqrt(np.mean((y[600:] - y[:600].mean()) ** 2))
    assert round(constant, 2) == 2.38
    assert ("RMSE is 0.53 at the default 0.05, 0.56 at 1 and 0.90 at 1.5, 2.39 at 2 (the constant model's 2.38), "
            "5.8e95 at 10, reported as success, and from 100 on the fit is refused" in PAGE)


def log_loss(p, labels):
    q = np.clip(p, 1e-15, 1 - 1e-15)
    return float(-np.mean(labels * np.log(q) + (1 - labels) * np.log(1 - q)))


@pytest.mark.parametrize("rate", [0.05, 2.0, 1e4, 1e300])
def test_the_classifiers_probabilities_reach_exactly_zero_and_one(rate):
    assert ("(held-out log loss 14.56 at 2, 0.61 at 0.05, against 0.694 for the constant), and at 1e300 is refused "
            f'with "{MARGINS}"' in PAGE)
    x, _, labels = planted()
    model = venlora.VenloraClassifier(learning_rate=rate)
    if rate == 1e300:
        with pytest.raises(ValueError) as error:
            model.fit_arrays(c(x[:600]), c(labels[:600]))
        assert str(error.value) == MARGINS
        return
    model.fit_arrays(c(x[:600]), c(labels[:600]))
    p = np.array(model.predict_proba_arrays(c(x[600:])))[:, 1]
    if rate == 0.05:
        assert not np.any((p == 0) | (p == 1)) and round(log_loss(p, labels[600:]), 2) == 0.61
    else:
        assert np.all((p == 0) | (p == 1))
    if rate == 2.0:
        assert round(log_loss(p, labels[600:]), 2) == 14.56
    assert round(log_loss(np.full(600, labels[:600].mean()), labels[600:]), 3) == 0.694


@pytest.mark.parametrize("value", [np.nan, np.inf, -np.inf])
def test_missing_values_are_refused_at_fit_and_predict(value):
    rng = np.random.default_rng(0)
    x = rng.standard_normal((100, 2))
    y = x[:, 0]
    holed = x.copy()
    holed[3, 1] = value
    arrays, rows = "invalid input: dataset values must be finite", "X must contain only finite values"
    for cls, target in ((venlora.VenloraRegressor, y), (venlora.VenloraClassifier, (y > 0).astype(float))):
        for method, message in (("fit_arrays", arrays), ("fit", rows)):
            with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
                getattr(cls(n_estimators=5), method)(c(holed), c(target))
        model = cls(n_estimators=5)
        model.fit_arrays(c(x), c(target))
        calls = [("predict_arrays", arrays), ("predict", rows)]
        if cls is venlora.VenloraClassifier:
            calls += [("predict_proba_arrays", arrays), ("predict_proba", rows)]
        for method, message in calls:
            with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
                getattr(model, method)(c(holed))
    quantiles = venlora.QuantileRegressorSet([0.5], n_estimators=5)
    with pytest.raises(ValueError, match=f"^{re.escape(arrays)}$"):
        quantiles.fit(c(holed), c(y))
    path = os.path.join(tempfile.mkdtemp(), "model.json")
    model = venlora.VenloraRegressor(n_estimators=2)
    model.fit_arrays(c(x), c(y))
    model.save(path)
    assert '"missing_goes_left"' in Path(path).read_text()  # stored, and still no NaN is routed
    assert f'"{arrays}"' in PAGE and f'"{rows}"' in PAGE and "no call routes a NaN down it" in PAGE


@pytest.mark.parametrize("labels,expected", [([0, 1] * 3, 1.0), ([0, 1, 2] * 2, 2.0)])
def test_a_probability_tie_goes_to_the_later_class(labels, expected):
    model = venlora.VenloraClassifier(n_estimators=5, class_count=max(labels) + 1, min_samples_leaf=1)
    model.fit_arrays(c(np.zeros((6, 1))), c(labels))
    probabilities = model.predict_proba_arrays(c(np.zeros((1, 1))))[0]
    assert len(set(probabilities)) == 1
    assert model.predict_arrays(c(np.zeros((1, 1)))) == [expected] and model.predict([[0.0]]) == [expected]
    assert np.argmax(probabilities) == 0
    assert "[0.5, 0.5] predicts 1 and [⅓, ⅓, ⅓] predicts 2" in PAGE
