"""What docs/graph.md says of GraphSAGE's depth, Node2Vec's l2_regularization,
repeated edges and self-loops encoder by encoder, and the refusals and caps of
the encoders' settings."""

import math
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

ROOT = Path(__file__).resolve().parents[2]
PAGE = re.sub(r"\s+", " ", (ROOT / "docs" / "graph.md").read_text(encoding="utf-8"))
ERRORS = re.sub(r"\s+", " ", (ROOT / "docs" / "errors.md").read_text(encoding="utf-8"))
NODES = 120


def auc(positive, negative):
    p, n = np.asarray(positive)[:, None], np.asarray(negative)[None, :]
    return float(np.mean((p > n) + 0.5 * (p == n)))


def block_model():
    """Three communities of 40 nodes, each edge given both ways; 20 edges held out
    against 100 non-edges; features the community's one-hot plus noise of 0.6."""
    rng = np.random.default_rng(0)
    community = np.arange(NODES) % 3
    pairs = [(i, j) for i in range(NODES) for j in range(i + 1, NODES)
             if rng.random() < (0.25 if community[i] == community[j] else 0.02)]
    order = rng.permutation(len(pairs))
    held, kept = [pairs[k] for k in order[:20]], [pairs[k] for k in order[20:]]
    known, non_edges = set(pairs), []
    while len(non_edges) < 100:
        a, b = sorted(int(x) for x in rng.integers(0, NODES, 2))
        if a != b and (a, b) not in known:
            non_edges.append((a, b))
    features = np.eye(3)[community] + 0.6 * rng.standard_normal((NODES, 3))
    return features.tolist(), kept + [(j, i) for i, j in kept], held, non_edges


def held_out_auc(embeddings, held, non_edges):
    e = np.asarray(embeddings, dtype=np.float64)
    return auc([e[s] @ e[t] for s, t in held], [e[s] @ e[t] for s, t in non_edges])


@pytest.mark.parametrize("dims,start,share,area", [([16], "2.0e-2", 0.87, 0.87),
                                                   ([16, 16], "9.6e-4", 1.00, 0.72),
                                                   ([16, 16, 16], "5.9e-5", 1.00, 0.65)])
def test_each_graphsage_layer_starts_smaller_and_the_deeper_stacks_stay_at_chance(dims, start, share, area):
    rows, edges, held, non_edges = block_model()
    initial = np.array(venlora.GraphSageEncoder(input_dim=3, hidden_dims=dims, seed=3, epochs=0).fit(NODES, edges, rows))
    assert f"{initial.mean():.1e}".replace("e-0", "e-") == start
    encoder = venlora.GraphSageEncoder(input_dim=3, hidden_dims=dims, seed=3, negative_samples=1, learning_rate=1.0,
                                       epochs=300)
    embeddings = encoder.fit(NODES, edges, rows)
    chance = len(edges) * 2 * math.log(2)
    assert round(encoder.loss_curve()[-1] / chance, 2) == share
    assert round(held_out_auc(embeddings, held, non_edges), 2) == area
    assert ("a mean of 2.0e-2 with one layer, 9.6e-4 with two and 5.9e-5 with three" in PAGE
            and "the last loss is 0.87 of chance with one layer and 1.00 of it with two or three" in PAGE
            and "held-out link AUC is 0.87 against 0.72 and 0.65" in PAGE)


def test_two_layers_at_rate_10_return_zero_embeddings_as_a_success():
    rows, edges, _, _ = block_model()
    encoder = venlora.GraphSageEncoder(input_dim=3, hidden_dims=[16, 16], seed=3, negative_samples=1,
                                       learning_rate=10.0, epochs=300)
    embeddings = np.array(encoder.fit(NODES, edges, rows))
    assert not np.any(embeddings) and len(encoder.loss_curve()) == 300
    one = venlora.GraphSageEncoder(input_dim=3, hidden_dims=[16], seed=3, negative_samples=1, learning_rate=1.0,
                                   epochs=300)
    assert np.any(one.fit(NODES, edges, rows))
    assert "`hidden_dims=[16, 16]` at learning rate 10 returns embeddings that are all 0 and reports success" in PAGE


@pytest.mark.parametrize("l2", [0.0, 0.03, 0.1, 1.0])
def test_node2vec_l2_regularization_acts_after_every_update(l2):
    _, edges, held, non_edges = block_model()
    encoder = venlora.Node2VecEncoder(seed=1, l2_regularization=l2)
    encoder.fit(NODES, edges)
    rows = np.array(encoder.encode(), dtype=np.float64)
    norms = np.linalg.norm(rows, axis=1)
    if l2 <= 0.03:
        assert round(held_out_auc(rows, held, non_edges), 2) == 0.79
    elif l2 == 0.1:
        unit = rows / norms[:, None]
        gram = unit @ unit.T
        assert f"{(gram.sum() - np.trace(gram)) / (NODES * (NODES - 1)):.6f}" == "1.000000"
        assert round(held_out_auc(rows, held, non_edges), 2) == 0.50
        assert round(held_out_auc(unit, held, non_edges), 3) == 0.815
    else:
        assert 1e-44 < np.abs(rows).max() < 1e-42 and np.all(np.float32(rows) ** 2 == 0)
        links = venlora.StandaloneNode2VecLinkPredictor(seed=1, l2_regularization=l2)
        links.fit(NODES, edges)
        assert set(links.predict_scores(held + non_edges)) == {0.5}
    assert ("0.03 is harmless (AUC 0.79, as at 0); at 0.1 every row points one way (the mean cosine of two rows is "
            "1.000000) and the AUC falls to 0.50" in PAGE and "renormalised in float64 give 0.815); at 1" in PAGE
            and "every link score is exactly 0.5" in PAGE)


def ring(n=12):
    once = [(i, (i + 1) % n) for i in range(n)]
    return once + [(t, s) for s, t in once]


def test_graphsage_means_take_neighbours_once_and_its_loss_every_edge():
    edges, rows = ring(), np.random.default_rng(0).standard_normal((12, 3)).tolist()
    loops = [(i, i) for i in range(12)]
    typed = lambda e: [(s, t, 0) for s, t in e]
    sage = venlora.GraphSageEncoder(input_dim=3, hidden_dims=[4], seed=1, epochs=0)
    base = sage.encode_graph(12, edges, rows)
    assert sage.encode_graph(12, edges + edges, rows) == base and sage.encode_graph(12, edges + loops, rows) == base
    hetero = venlora.HeteroGraphSageEncoder(input_dim=3, relation_count=1, hidden_dims=[4], seed=1, epochs=0)
    assert hetero.encode_graph(12, typed(edges + edges), rows) == hetero.encode_graph(12, typed(edges), rows)
    assert hetero.encode_graph(12, typed(edges + loops), rows) != hetero.encode_graph(12, typed(edges), rows)
    losses = []
    for given in (edges, edges + edges):
        encoder = venlora.GraphSageEncoder(input_dim=3, hidden_dims=[4], seed=1, epochs=1)
        encoder.fit(12, given, rows)
        losses.append(round(encoder.loss_curve()[0], 2))
    assert losses == [83.21, 166.43]
    hin = [venlora.HinSageEncoder(input_dim=3, node_type_count=1, edge_type_triples=[(0, 0, 0)], hidden_dims=[4],
                                  seed=1, epochs=1, **caps) for caps in ({}, {}, {"neighbor_samples": [0]})]
    for model, given in zip(hin, (edges, edges + edges, edges + edges)):
        model.fit([0] * 12, typed(given), rows)
    once, twice, capped = (m.loss_curve()[0] for m in hin)
    assert twice == pytest.approx(2 * once, rel=1e-3) and capped == pytest.approx(once, rel=1e-3)
    assert "given twice, starts at a loss of 166.43 against 83.21 given once" in PAGE


def test_node2vec_walks_count_each_repeat():
    def cosine(edges, weights=None):
        model = venlora.Node2VecEncoder(seed=1)
        model.fit(12, edges) if weights is None else model.fit(12, edges, weights)
        e = np.array(model.encode(), dtype=np.float64)
        return round(float(e[0] @ e[6] / np.linalg.norm(e[0]) / np.linalg.norm(e[6])), 3)

    chord = [(0, 6), (6, 0)]
    found = [cosine(ring()), cosine(ring() + chord), cosine(ring() + chord + chord),
             cosine(ring() + chord, [1.0] * 24 + [2.0, 2.0])]
    assert found == [0.076, 0.465, 0.571, 0.575]
    assert "is 0.076 without it, 0.465 with it once, 0.571 with it twice and 0.575 with it once at weight 2" in PAGE


DIVERGED = "invalid argument: training diverged: the embeddings or the loss are not finite"


@pytest.mark.parametrize("settings,refused", [({"learning_rate": 0.5}, False), ({"learning_rate": 0.6}, True),
                                              ({"l2_regularization": 50.0}, False),
                                              ({"l2_regularization": 99.0}, True),
                                              ({"min_learning_rate": math.inf}, True)])
def test_node2vec_refuses_a_fit_that_diverges(settings, refused):
    _, edges, _, _ = block_model()
    encoder = venlora.Node2VecEncoder(seed=1, **settings)
    if refused:
        with pytest.raises(ValueError) as error:
            encoder.fit(NODES, edges)
        assert str(error.value) == DIVERGED
    else:
        encoder.fit(NODES, edges)
        assert np.all(np.isfinite(encoder.encode()))
    assert DIVERGED in PAGE and "`learning_rate` of 0.6 or more (0.5 trains), an `l2_regularization` of 99 or more (50 trains" in PAGE


SAGE = {"input_dim": 2}
CAPPED = [("Node2VecEncoder", {}, "construction"), ("StandaloneNode2VecLinkPredictor", {}, "construction"),
          ("StandaloneNode2VecRegressor", {}, "construction"), ("GraphSageEncoder", SAGE, "fit"),
          ("HeteroGraphSageEncoder", {"input_dim": 2, "relation_count": 1}, "fit"),
          ("HinSageEncoder", {"input_dim": 2, "node_type_count": 1, "edge_type_triples": [(0, 0, 0)]}, "fit"),
          ("StandaloneGraphSageLinkPredictor", SAGE, "fit")]


def fit_small(model, name):
    rows, edges = [[0.0, 1.0]] * 6, ring(6)
    if name.startswith("Hetero"):
        model.fit(6, [(s, t, 0) for s, t in edges], rows)
    elif name.startswith("Hin"):
        model.fit([0] * 6, [(s, t, 0) for s, t in edges], rows)
    elif name.endswith("LinkPredictor"):
        model.fit(rows, edges)
    else:
        model.fit(6, edges, rows)


@pytest.mark.parametrize("name,settings,when", CAPPED)
def test_negatives_and_epochs_have_bounds(name, settings, when):
    cls = getattr(venlora, name)
    with pytest.raises(ValueError, match=r"^invalid argument: negative_samples must be at most 1048576$"):
        cls(**settings, negative_samples=2 ** 20 + 1)
    cls(**settings, negative_samples=2 ** 20)
    message = r"^invalid argument: epochs must be at most 268435456$"
    if when == "construction":
        with pytest.raises(ValueError, match=message):
            cls(**settings, epochs=2 ** 28 + 1)
    else:
        model = cls(**settings, epochs=2 ** 28 + 1)
        with pytest.raises(ValueError, match=message):
            fit_small(model, name)
    assert ('"invalid argument: negative_samples must be at most 1048576"' in PAGE
            and '"invalid argument: epochs must be at most 268435456"' in PAGE
            and "`negative_samples` at most 2²⁰ and `epochs` at most 2²⁸" in ERRORS)


@pytest.mark.parametrize("name", ["NeuralEmbeddingFeatures", "StandaloneNeuralEmbeddingRegressor"])
def test_entity_embeddings_refuse_a_dim_above_4096_at_fit(name):
    model = getattr(venlora, name)(dim=4097, random_state=1)
    with pytest.raises(ValueError, match=r"^invalid argument: embedding dimension must be at most 4096$"):
        if name == "NeuralEmbeddingFeatures":
            model.fit(np.asarray([1, 2, 3], dtype=np.uint64), np.asarray([1.0, 2.0, 3.0]))
        else:
            model.fit([1, 2, 3], [1.0, 2.0, 3.0])
    assert '"invalid argument: embedding dimension must be at most 4096"' in PAGE
