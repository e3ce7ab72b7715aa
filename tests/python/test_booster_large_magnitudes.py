"""The boosted models at magnitudes near the ends of the double range: the training RMSE of the history is finite
wherever the model is, and a ranker fit whose weights overflow its sums is refused as the regressor's is."""

import json
import math

import numpy as np
import pytest

import venlora

_rng = np.random.default_rng(0)
X = np.ascontiguousarray(_rng.standard_normal((200, 3)))
Y = 2 * X[:, 0] + _rng.standard_normal(200)


def rms(residuals):
    """Root mean square, measured in units of the largest residual so that squares near 1e300 cannot overflow."""
    largest = np.max(np.abs(residuals))
    return float(largest * np.sqrt(np.mean((residuals / largest) ** 2)))


def history_rmse(history_json):
    return [m["value"] for m in json.loads(history_json) if m["name"] == "train/rmse"]


@pytest.mark.parametrize("scale", [1.0, 1e154, 1e300])
@pytest.mark.parametrize("loss", ["huber", "l1", "quantile"])
def test_the_training_rmse_is_finite_wherever_the_fit_is(loss, scale):
    y = Y * scale
    model = venlora.VenloraRegressor(n_estimators=30, loss=loss)
    model.fit_arrays(X, y)
    values = history_rmse(model.training_history_json)
    assert len(values) == 30 and all(v is not None and math.isfinite(v) for v in values)
    assert values[-1] == pytest.approx(rms(y - np.asarray(model.predict_arrays(X))), rel=1e-9)


def test_the_quantile_set_history_is_finite_at_1e300():
    y = Y * 1e300
    models = venlora.QuantileRegressorSet([0.1, 0.5, 0.9], n_estimators=10)
    models.fit(X, y)
    stored = json.loads(models.dumps())["models"]
    predicted = np.asarray(models.predict_quantiles(X))
    for k, model in enumerate(stored):
        values = [m["value"] for m in model["training_history"] if m["name"] == "train/rmse"]
        assert len(values) == 10 and all(v is not None for v in values)
        assert values[-1] == pytest.approx(rms(y - predicted[:, k]), rel=1e-9)


def ranker_data():
    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.standard_normal((240, 3)))
    grades = np.clip(np.floor(x[:, 0] + 2 + 0.3 * rng.standard_normal(240)), 0, 4)
    return x, grades


@pytest.mark.parametrize("weight", [1e155, 1e300])
def test_a_ranker_whose_weights_overflow_is_refused_and_keeps_its_model(weight):
    x, grades = ranker_data()
    model = venlora.VenloraRanker(n_estimators=20)
    model.fit_arrays(x, grades, groups=[20] * 12)
    before = np.asarray(model.predict_arrays(x))
    with pytest.raises(ValueError, match="fit produced non-finite values; learning_rate or sample_weight is too large"):
        model.fit_arrays(x, grades, groups=[20] * 12, sample_weight=np.full(240, weight))
    np.testing.assert_array_equal(model.predict_arrays(x), before)
    # The regressor refuses the same weights with the same words.
    regressor = venlora.VenloraRegressor(n_estimators=20)
    with pytest.raises(ValueError, match="fit produced non-finite values"):
        regressor.fit_arrays(x, grades, sample_weight=np.full(240, weight))


def test_a_ranker_with_large_finite_weights_fits_as_with_weight_one(tmp_path):
    x, grades = ranker_data()
    one = venlora.VenloraRanker(n_estimators=20)
    one.fit_arrays(x, grades, groups=[20] * 12)
    large = venlora.VenloraRanker(n_estimators=20)
    large.fit_arrays(x, grades, groups=[20] * 12, sample_weight=np.full(240, 1e150))
    np.testing.assert_allclose(large.predict_arrays(x), one.predict_arrays(x), rtol=1e-9, atol=1e-12)
    large.save(tmp_path / "ranker.json")
    np.testing.assert_array_equal(venlora.VenloraRanker.load(tmp_path / "ranker.json").predict_arrays(x),
                                  large.predict_arrays(x))
