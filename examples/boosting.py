"""Boosted trees: a regressor against a mean baseline, a classifier, a ranker,
a set of quantile models, exact explanations and categorical encoding."""

from __future__ import annotations

import json

import numpy as np

import venlora


def run() -> list[str]:
    """The lines this example prints; the first is its one-line summary."""
    rng = np.random.default_rng(0)
    x = rng.standard_normal((3000, 5))
    y = np.sin(x[:, 0]) + 0.5 * x[:, 1] * x[:, 2] + 0.1 * rng.standard_normal(3000)
    train, test = slice(0, 2400), slice(2400, None)

    regressor = venlora.VenloraRegressor(n_estimators=150, learning_rate=0.1, max_depth=4)
    regressor.fit_arrays(x[train], y[train])
    rmse = float(np.sqrt(np.mean((regressor.predict_arrays(x[test]) - y[test]) ** 2)))
    baseline = float(np.sqrt(np.mean((y[train].mean() - y[test]) ** 2)))

    # Exact TreeSHAP: one column per feature plus the base value, summing to the prediction.
    contributions = np.asarray(regressor.predict_feature_contributions_arrays(x[test][:200]))
    gap = float(np.max(np.abs(contributions.sum(axis=1) - regressor.predict_arrays(x[test][:200]))))
    importance = np.abs(contributions[:, :-1]).mean(axis=0)

    labels = (x[:, 0] + x[:, 1] > 0).astype(float)
    classifier = venlora.VenloraClassifier(n_estimators=60, learning_rate=0.2)
    classifier.fit_arrays(x[train], labels[train])
    accuracy = float(np.mean(np.asarray(classifier.predict_arrays(x[test])) == labels[test]))

    # Forty queries of twelve documents, graded 0-3 by a hidden relevance.
    docs = rng.standard_normal((480, 4))
    relevance = docs[:, 0] + 0.5 * docs[:, 1] + 0.7 * rng.standard_normal(480)
    grades = np.digitize(relevance, [-1.0, 0.0, 1.0]).astype(float)
    groups = [12] * 40
    ranker = venlora.VenloraRanker(n_estimators=40, min_samples_leaf=5)
    ranker.fit_arrays(docs[:360], grades[:360], groups[:30])
    ranking = ranker.metrics_arrays(docs[360:], grades[360:], groups[30:])

    quantiles = venlora.QuantileRegressorSet([0.1, 0.5, 0.9], n_estimators=80, learning_rate=0.1)
    quantiles.fit(x[train], y[train])
    bands = np.asarray(quantiles.predict_quantiles(x[test]))
    covered = float(np.mean((y[test] >= bands[:, 0]) & (y[test] <= bands[:, 2])))

    # Text columns become numbers; the encoder text encodes new rows the same way.
    cities = ["north", "south", "east", "west"]
    rows = [[cities[i % 4], str(i % 3)] for i in range(200)]
    targets = [float(i % 4) + 0.1 * (i % 3) for i in range(200)]
    schema = json.dumps({"names": ["city", "size"], "kinds": ["Categorical", "Numeric"]})
    encoded, encoder = venlora.categorical_fit_transform(rows, targets, feature_schema_json=schema)
    again = venlora.categorical_transform([["east", "2"]], encoder)
    names = json.loads(encoder)["encoded_feature_names"]

    return [
        f"boosting: regressor rmse {rmse:.3f} vs mean baseline {baseline:.3f}; "
        f"classifier accuracy {accuracy:.3f}; ranker NDCG {ranking['ndcg']:.3f}",
        f"  TreeSHAP rows sum to the predictions (largest gap {gap:.1e}); "
        f"mean |contribution| per feature: " + " ".join(f"{v:.3f}" for v in importance),
        f"  ranker on 10 held-out queries: NDCG {ranking['ndcg']:.3f}, MAP {ranking['map']:.3f}, "
        f"MRR {ranking['mrr']:.3f}",
        f"  10%-90% quantile band covers {covered:.1%} of held-out targets",
        f"  categorical encoding: {len(encoded)} rows -> columns {names}",
        f"  ('east', '2') encodes as {[round(v, 3) for v in again[0]]}",
    ]


def summary() -> str:
    return run()[0]


def main() -> None:
    print("\n".join(run()))


if __name__ == "__main__":
    main()
