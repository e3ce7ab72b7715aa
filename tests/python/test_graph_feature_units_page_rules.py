"""What docs/graph.md says of units: the GraphSAGE-family link predictors
train on the node features as given, so features far from unit scale give
every pair 0.5 or a refused fit while standardised ones score alike whatever
their unit; and the standalone regressors' boosted head, at min_gain 0, is
still blunted on small targets."""

import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "graph.md").read_text(encoding="utf-8"))
TRAINED = dict(input_dim=3, hidden_dims=[16], seed=3, negative_samples=1, learning_rate=1.0, epochs=300)
REFUSED = "invalid argument: dense layer inputs must be finite and rectangular"


def auc(positive, negative):
    p, n = np.asarray(positive)[:, None], np.asarray(negative)[None, :]
    return float(np.mean((p > n) + 0.5 * (p == n)))


def communities():
    """Three communities of 20 nodes, each edge given both ways; 20 edges held out
    against 100 non-edges; features the community's one-hot plus noise of 0.6."""
    rng = np.random.default_rng(0)
    n = 60
    community = np.arange(n) % 3
    pairs = [(i, j) for i in range(n) for j in range(i + 1, n)
             if rng.random() < (0.25 if community[i] == community[j] else 0.02)]
    order = rng.permutation(len(pairs))
    held, kept = [pairs[k] for k in order[:20]], [pairs[k] for k in order[20:]]
    known, non_edges = set(pairs), []
    while len(non_edges) < 100:
        a, b = sorted(int(x) for x in rng.integers(0, n, 2))
        if a != b and (a, b) not in known:
            non_edges.append((a, b))
    features = np.eye(3)[community] + 0.6 * rng.standard_normal((n, 3))
    return features, kept + [(j, i) for i, j in kept], held, non_edges


def scores(kind, features):
    """The held-out edges' and non-edges' scores of a predictor fitted on the features."""
    _, edges, held, non_edges = communities()
    rows = features.tolist()
    if kind == "graphsage":
        model = venlora.StandaloneGraphSageLinkPredictor(**TRAINED)
        model.fit(rows, edges)
    else:
        model = venlora.StandaloneHeteroGraphSageLinkPredictor(relation_count=1, **TRAINED)
        model.fit(rows, [(s, t, 0) for s, t in edges])
    return np.array(model.predict_scores(rows, held)), np.array(model.predict_scores(rows, non_edges))


def standardised(x):
    return (x - x.mean(axis=0)) / x.std(axis=0)


@pytest.mark.parametrize("kind, at_unit", [("graphsage", 0.74), ("hetero", 0.73)])
def test_features_far_from_unit_scale_give_half_or_a_refusal(kind, at_unit):
    features = communities()[0]
    assert round(auc(*scores(kind, features)), 2) == at_unit
    small = np.concatenate(scores(kind, features * 1e-3))
    assert np.abs(small - 0.5).max() < 2e-7
    for shift in (10.0, 1e4):
        assert np.all(np.concatenate(scores(kind, features + shift)) == 0.5)
    for factor in (100.0, 1e3):
        with pytest.raises(ValueError, match=re.escape(REFUSED)):
            scores(kind, features * factor)


def test_standardised_features_score_alike_whatever_their_unit():
    features = communities()[0]
    figures = {round(auc(*scores("graphsage", standardised(f))), 2)
               for f in (features, features * 1e-3 + 1e4, features * 1e3)}
    assert figures == {0.68}
    assert round(auc(*scores("graphsage", features * 1e-3)), 2) == 0.59


def test_the_page_quotes_the_feature_figures():
    for text in ("the GraphSAGE link predictor scores a held-out AUC of 0.74 and the heterogeneous one 0.73",
                 "The same features × 1e-3 give every score within 2e-7 of 0.5 (AUC 0.59 for the GraphSAGE one)",
                 f'the fit is refused with "{REFUSED}"',
                 "standardised, the features score 0.68 whatever unit and shift they came in"):
        assert text in PAGE, text


def test_the_boosted_head_is_blunted_on_small_targets():
    rng = np.random.default_rng(0)
    n = 400
    x = rng.standard_normal((n, 2))
    y = np.sin(x[:, 0]) + 0.5 * x[:, 1]
    ring = [(i, (i + 1) % n) for i in range(n)] + [((i + 1) % n, i) for i in range(n)]

    def rmse(unit, **settings):
        model = venlora.StandaloneNode2VecRegressor(dim=4, walks_per_node=2, seed=1, **settings)
        model.fit(n, ring, list(range(n)), (y * unit).tolist(), dense=x.tolist())
        predicted = np.asarray(model.predict(list(range(n)), dense=x.tolist())) / unit
        return round(float(np.sqrt(np.mean((predicted - y) ** 2))), 3)

    assert [rmse(u) for u in (1.0, 1e-5, 1e-6, 1e-7, 1e-8)] == [0.036, 0.039, 0.141, 0.712, 0.826]
    assert round(float(y.std()), 3) == 0.836
    assert rmse(1e-5, min_gain=1e-8) == 0.754
    assert ("0.036 at unit 1, 0.039 with y × 1e-5, 0.141 × 1e-6, 0.712 × 1e-7 and 0.826 × 1e-8, near the "
            "constant's 0.836 (with `min_gain=1e-8`, 0.754 already at × 1e-5)") in PAGE


def test_node2vec_negatives_read_the_weights_in_their_unit():
    from test_unit_sweep import _graph_deep_node2vec

    encode = _graph_deep_node2vec("encoder")
    base = encode(1.0, 0.0)
    moved = {unit: float(np.abs(encode(unit, 0.0) - base).max()) for unit in (1e-3, 1e-6, 0.5, 1e6, 2.0)}
    assert round(moved[1e-3], 3) == round(moved[1e-6], 3) == 0.026
    assert moved[0.5] == moved[1e6] == 0.0 and round(moved[2.0], 3) == 0.016
    assert ("weights × 1e-3 or × 1e-6 move the embeddings by up to 0.026, the negatives then drawn uniformly, where "
            "× 0.5 or × 1e6 leave them as they are and doubling moves them by 0.016 through the single-precision "
            "rounding of the tables") in PAGE
