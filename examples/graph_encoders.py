"""Graph encoders with link prediction and a standalone regressor, on a
stochastic block model of three communities whose node features are noisy:
link predictors (GraphSAGE on features and graph, Node2Vec on the graph alone)
score held-out edges against non-edges, beside a feature-similarity baseline,
and a GraphSAGE regressor predicts a community-driven target of unseen nodes
from the graph around them. An encoder saves as an artifact and loads back."""

from __future__ import annotations

import os
import tempfile

import numpy as np
from numpy.typing import NDArray

import venlora

NODES, COMMUNITIES = 90, 3


def block_model(seed: int = 1) -> tuple[NDArray[np.int64], list[tuple[int, int]], NDArray[np.float64]]:
    rng = np.random.default_rng(seed)
    community = np.arange(NODES) % COMMUNITIES
    edges = [(i, j) for i in range(NODES) for j in range(i + 1, NODES)
             if rng.random() < (0.2 if community[i] == community[j] else 0.01)]
    features = np.eye(COMMUNITIES)[community] + 1.2 * rng.standard_normal((NODES, COMMUNITIES))
    return community, edges, features


def auc(positive: list[float], negative: list[float]) -> float:
    """The chance that a held-out edge scores above a non-edge."""
    p, n = np.asarray(positive)[:, None], np.asarray(negative)[None, :]
    return float(np.mean((p > n) + 0.5 * (p == n)))


def run() -> list[str]:
    """The lines this example prints; the first is its one-line summary."""
    community, edges, features = block_model()
    rng = np.random.default_rng(2)
    order = rng.permutation(len(edges))
    held = [edges[i] for i in order[:40]]
    kept = [edges[i] for i in order[40:]]
    known = set(edges)
    non_edges: list[tuple[int, int]] = []
    while len(non_edges) < 200:
        i, j = sorted(int(v) for v in rng.integers(0, NODES, 2))
        if i != j and (i, j) not in known:
            non_edges.append((i, j))
    rows = features.tolist()
    # Edges are directed: each is given both ways, so every node aggregates all
    # its neighbours.
    both = kept + [(j, i) for i, j in kept]
    # One negative per edge, a learning rate of 1 and a few hundred full-batch
    # epochs: at the defaults (4 negatives, 0.05, 20 epochs) the loss stays at chance.

    sage = venlora.StandaloneGraphSageLinkPredictor(input_dim=COMMUNITIES, hidden_dims=[16], epochs=300,
                                                    learning_rate=1.0, negative_samples=1, seed=3)
    sage.fit(rows, both)
    sage_auc = auc(sage.predict_scores(rows, held), sage.predict_scores(rows, non_edges))
    defaults_link = venlora.StandaloneGraphSageLinkPredictor(input_dim=COMMUNITIES, hidden_dims=[16], seed=3)
    defaults_link.fit(rows, both)
    default_auc = auc(defaults_link.predict_scores(rows, held), defaults_link.predict_scores(rows, non_edges))
    walks = venlora.StandaloneNode2VecLinkPredictor(dim=16, walks_per_node=10, epochs=3, seed=3)
    walks.fit(NODES, both)
    walks_auc = auc(walks.predict_scores(held), walks.predict_scores(non_edges))
    unit = features / np.linalg.norm(features, axis=1, keepdims=True)
    cosine_auc = auc([float(unit[i] @ unit[j]) for i, j in held], [float(unit[i] @ unit[j]) for i, j in non_edges])

    # A target driven by the community; a fifth of the nodes (every fifth id) are
    # never seen in the fit.
    target = np.array([1.0, 3.0, -2.0])[community] + 0.2 * rng.standard_normal(NODES)
    seen = [i for i in range(NODES) if i % 5 != 0]
    unseen = [i for i in range(NODES) if i % 5 == 0]
    regressor = venlora.StandaloneGraphSageRegressor(input_dim=COMMUNITIES, hidden_dims=[16], epochs=300,
                                                     learning_rate=1.0, negative_samples=1, seed=3, n_estimators=60)
    regressor.fit(rows, both, seen, target[seen].tolist())
    graph_rmse = float(np.sqrt(np.mean((np.asarray(regressor.predict(rows, unseen)) - target[unseen]) ** 2)))
    at_defaults = venlora.StandaloneGraphSageRegressor(input_dim=COMMUNITIES, hidden_dims=[16], seed=3, n_estimators=60)
    at_defaults.fit(rows, both, seen, target[seen].tolist())
    default_rmse = float(np.sqrt(np.mean((np.asarray(at_defaults.predict(rows, unseen)) - target[unseen]) ** 2)))
    plain = venlora.VenloraRegressor(n_estimators=60, learning_rate=0.07, min_samples_leaf=2)
    plain.fit_arrays(features[seen], target[seen])
    feature_rmse = float(np.sqrt(np.mean((np.asarray(plain.predict_arrays(features[unseen])) - target[unseen]) ** 2)))

    encoder = venlora.GraphSageEncoder(input_dim=COMMUNITIES, hidden_dims=[16], epochs=300, learning_rate=1.0,
                                       negative_samples=1, seed=3)
    encoder.fit(NODES, both, rows)
    embedding = np.asarray(encoder.encode_graph(NODES, both, rows))
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "graphsage.json")
        encoder.save_artifact_json(path)
        again = venlora.GraphSageEncoder.load_artifact_json(path)
        same = np.array_equal(np.asarray(again.encode_graph(NODES, both, rows)), embedding)
    curve = encoder.loss_curve()
    # The loss sums -log sigmoid over every edge and its drawn negatives; with
    # every score 0 each pair costs ln 2.
    chance = len(both) * (1 + 1) * np.log(2.0)

    return [
        f"graph encoders: link AUC {sage_auc:.3f} (GraphSAGE), {walks_auc:.3f} (Node2Vec) vs {cosine_auc:.3f} "
        f"from features alone; regressor RMSE {graph_rmse:.2f} vs {feature_rmse:.2f} without the graph",
        f"  block model: {NODES} nodes, {len(edges)} edges, {len(held)} held out against {len(non_edges)} non-edges",
        f"  GraphSAGE regressor on {len(unseen)} unseen nodes: RMSE {graph_rmse:.3f}; boosted trees on the node "
        f"features alone: {feature_rmse:.3f}",
        f"  GraphSAGE at its defaults (4 negatives, rate 0.05, 20 epochs): link AUC {default_auc:.3f}, regressor "
        f"RMSE {default_rmse:.3f}",
        f"  encoder: {embedding.shape[1]}-dimensional embeddings, loss {curve[0]:.1f} -> {curve[-1]:.1f} over "
        f"{len(curve)} epochs against {chance:.1f} at chance; artifact reloads to the same embeddings: {same}",
    ]


def summary() -> str:
    return run()[0]


def main() -> None:
    print("\n".join(run()))


if __name__ == "__main__":
    main()
