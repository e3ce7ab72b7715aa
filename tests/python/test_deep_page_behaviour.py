"""What the deep models' page says about row order: the response-curve and
service-residual networks train in the order given, so rows sorted by response or
residual leave the fitted level far off where a shuffle does not, and the pair networks
hold out the last fifth of the rows as given, so rows sorted by target train on the
smaller targets only."""

import json

import numpy as np

from venlora import _native

RNG = np.random.default_rng(0)
X = RNG.standard_normal((400, 2))
CANDIDATE = RNG.choice([1.0, 2.0, 3.0], 400)
SHUFFLE = np.random.default_rng(1).permutation(400)


def response_level_error(order):
    response = 2 * X[:, 0] - CANDIDATE + 0.2 * np.random.default_rng(2).standard_normal(400)
    rows = [{"features": f, "candidate_value": c, "response": y} for f, c, y in zip(X.tolist(), CANDIDATE, response)]
    artifact = _native.deep_response_curve_fit_value(json.dumps([rows[i] for i in order(response)]), "units")
    scores = [r["response_score"] for r in json.loads(_native.deep_response_curve_predict_value(artifact, json.dumps(rows)))]
    return abs(np.mean(scores) - np.mean(response)) / np.std(response)


def residual_level_error(order):
    baseline = 20 + 5 * np.random.default_rng(3).random(400)
    actual = baseline + 2 * X[:, 0] + np.random.default_rng(4).standard_normal(400)
    rows = [{"baseline_value": b, "actual_value": a, "features": f} for b, a, f in zip(baseline, actual, X.tolist())]
    artifact = _native.deep_service_residual_fit_value(json.dumps([rows[i] for i in order(actual - baseline)]))
    scored = json.loads(_native.deep_service_residual_predict_value(artifact, json.dumps(rows)))
    return abs(np.mean([r["residual_mean"] for r in scored]) - np.mean(actual - baseline)) / np.std(actual - baseline)


def test_rows_sorted_by_response_or_residual_leave_the_level_far_off_and_a_shuffle_does_not():
    for level_error in (response_level_error, residual_level_error):
        sorted_error = level_error(lambda values: np.argsort(values, kind="stable"))
        shuffled_error = level_error(lambda values: SHUFFLE)
        assert sorted_error > 0.25 and shuffled_error < 0.1, (level_error.__name__, sorted_error, shuffled_error)


def test_the_pair_network_holds_out_the_last_fifth_of_the_rows_as_given():
    rng = np.random.default_rng(5)
    n = 200
    sources, targets = rng.choice(list("abcd"), n), rng.choice(list("wxyz"), n)
    feature = rng.standard_normal(n)
    y = feature + rng.normal(0, 0.3, n)

    def rows(order):
        return json.dumps([{"source_id": sources[i], "target_id": targets[i], "features": [float(feature[i])],
                            "target": float(y[i])} for i in order])

    def errors_on_top_fifth(order):
        artifact = _native.deep_directional_pair_fit_value(rows(order), json.dumps({"architecture": "pair_embedding_mlp"}))
        predicted = np.asarray(_native.deep_directional_pair_predict_artifact_value(artifact, rows(range(n))))
        return predicted[top] - y[top]

    by_target = np.argsort(y, kind="stable")
    top = by_target[4 * n // 5:]  # the largest fifth of the targets: the held-out rows when sorted by target
    held_out = errors_on_top_fifth(by_target)
    trained = errors_on_top_fifth(np.random.default_rng(1).permutation(n))
    assert np.mean(held_out) < -0.4 and abs(np.mean(trained)) < 0.15, (np.mean(held_out), np.mean(trained))
    assert np.sqrt(np.mean(held_out ** 2)) > 2 * np.sqrt(np.mean(trained ** 2))
