"""What docs/booster.md says of an empty splitter list and of the leaf-size
limit under sample weights."""

import numpy as np
import pytest

import venlora


def test_an_empty_splitter_list_is_auto():
    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.standard_normal((3000, 3)))
    y = np.sin(x[:, 0]) + x[:, 1] * x[:, 2] + 0.1 * rng.standard_normal(3000)

    def predictions(splitters):
        model = venlora.VenloraRegressor(n_estimators=20, splitters=splitters)
        model.fit_arrays(x, y)
        return np.array(model.predict_arrays(x))

    empty = predictions([])
    assert np.array_equal(empty, predictions(["auto"]))
    assert np.array_equal(empty, predictions(["axis_histogram:512"]))   # what auto resolves to here
    assert not np.array_equal(empty, predictions(["axis"]))


@pytest.mark.parametrize("min_samples_leaf,gap", [(20, (0.05, 0.2)), (1, (0.0, 1e-12))])
def test_min_samples_leaf_counts_rows_not_weight(min_samples_leaf, gap):
    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.uniform(-1, 1, (60, 1)))
    y = np.sin(3 * x[:, 0]) + 0.1 * rng.standard_normal(60)
    weight = np.where(np.arange(60) % 2 == 0, 2.0, 1.0)
    weighted = venlora.VenloraRegressor(n_estimators=20, min_samples_leaf=min_samples_leaf, splitters=["axis"])
    weighted.fit_arrays(x, y, sample_weight=weight)
    copied = venlora.VenloraRegressor(n_estimators=20, min_samples_leaf=min_samples_leaf, splitters=["axis"])
    copied.fit_arrays(np.ascontiguousarray(np.vstack([x, x[weight == 2]])), np.concatenate([y, y[weight == 2]]))
    difference = np.abs(np.array(weighted.predict_arrays(x)) - np.array(copied.predict_arrays(x))).max()
    assert gap[0] <= difference <= gap[1]
    if min_samples_leaf == 20:
        assert round(float(difference), 2) == 0.10


def test_log_l2_takes_only_the_offset_one():
    venlora.VenloraRegressor(loss="log_l2", log_offset=1.0)
    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.standard_normal((50, 2)))
    y = x[:, 0] + 0.1 * rng.standard_normal(50)
    fits = []
    for offset in (1.0, 2.0):                                            # accepted and unused by the other losses
        model = venlora.VenloraRegressor(n_estimators=3, loss="l2", log_offset=offset)
        model.fit_arrays(x, y)
        fits.append(model.predict_arrays(x))
    assert np.array_equal(fits[0], fits[1])
    for offset in (2.0, 0.5):
        with pytest.raises(ValueError) as caught:
            venlora.VenloraRegressor(loss="log_l2", log_offset=offset)
        assert str(caught.value) == "log_l2 currently supports log_offset=1.0"


@pytest.mark.parametrize("loss", ["l2", "l1", "huber", "quantile", "log_l2"])
def test_history_is_the_weighted_training_rmse_for_every_loss(loss):
    import json

    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.standard_normal((50, 2)))
    y = np.exp(x[:, 0]) + 1
    weight = rng.uniform(0.5, 2, 50)
    model = venlora.VenloraRegressor(n_estimators=3, loss=loss)
    model.fit_arrays(x, y, sample_weight=weight)
    history = json.loads(model.training_history_json)
    assert [h["name"] for h in history] == ["train/rmse"] * 3
    predicted = np.array(model.predict_arrays(x))
    if loss == "log_l2":
        predicted, y = np.log1p(predicted), np.log1p(y)
    assert history[-1]["value"] == pytest.approx(np.sqrt(np.sum(weight * (predicted - y) ** 2) / weight.sum()),
                                                 rel=1e-9)


def test_classifier_history_ignores_sample_and_class_weights():
    import json

    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.standard_normal((80, 2)))
    label = (x[:, 0] + 0.5 * rng.standard_normal(80) > 0).astype(float)
    model = venlora.VenloraClassifier(n_estimators=3, class_weights=[1.0, 3.0])
    model.fit_arrays(x, label, sample_weight=rng.uniform(0.5, 2, 80))
    p = np.array(model.predict_proba_arrays(x))[:, 1]
    plain = np.mean(-(label * np.log(p) + (1 - label) * np.log(1 - p)))
    last = json.loads(model.training_history_json)[-1]
    assert last["name"] == "train/logloss" and last["value"] == pytest.approx(plain, rel=1e-9)


def test_ranker_metrics_keep_tied_rows_in_input_order():
    x = np.array([[0.0], [0.0], [0.0], [1.0], [1.0], [1.0]] * 10)
    y = np.array([0, 0, 3, 1, 0, 0] * 10, float)
    ranker = venlora.VenloraRanker(n_estimators=1, max_depth=1, min_samples_leaf=1)
    ranker.fit_arrays(np.ascontiguousarray(x), y, [6] * 10)
    scores = ranker.predict_arrays(np.ascontiguousarray(x[:6]))
    assert scores[0] == scores[1] == scores[2] > scores[3] == scores[4] == scores[5]

    def ndcg(order):
        return ranker.metrics_arrays(np.ascontiguousarray(x[:6][order]), y[:6][order], [6])["ndcg"]

    assert round(ndcg([2, 1, 0, 3, 4, 5]), 2) == 0.97 and round(ndcg([0, 1, 2, 3, 4, 5]), 2) == 0.52
    # The same leaves with the grade-1 row made irrelevant: the grade-3 row alone decides.
    alone = y[:6].copy()
    alone[3] = 0.0

    def ndcg_alone(order):
        return ranker.metrics_arrays(np.ascontiguousarray(x[:6][order]), alone[order], [6])["ndcg"]

    assert round(ndcg_alone([2, 1, 0, 3, 4, 5]), 2) == 1.0 and round(ndcg_alone([0, 1, 2, 3, 4, 5]), 2) == 0.5
