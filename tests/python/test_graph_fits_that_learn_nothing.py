"""Graph encoder fits that could learn nothing, or only numbers no later call
can use, are refused with a message that says why, for the encoders and for
the standalone regressors and link predictors built on them: Node2Vec walks
that form no skip-gram pair (walks of one node, no edge, every weight 0),
positive Node2Vec weights that single precision holds as 0 or infinity,
GraphSAGE-family encoders without layers or without edges, and GraphSAGE-family
fits whose final embeddings overflow. A refused fit leaves the instance as it
was; settings and stored files that hold such settings still read."""

import json

import numpy as np
import pytest

from venlora import _native as n

IA = "invalid argument: "
NO_PAIR_WALK = IA + "walk_length 1 forms no skip-gram pair: a walk needs at least 2 nodes to train on"
NO_PAIR_EDGE = IA + "the graph has no edge of non-zero weight, so the walks form no skip-gram pair to train on"
NO_LAYER = IA + "hidden_dims is empty: an encoder without layers has nothing to train"
NO_EDGE = IA + "the graph has no edges: link training needs at least one edge as a positive pair"
RANGE = (IA + "positive edge_weights must lie within single precision's range, about 1e-45 to 3.4e38; "
         "rescale them")
DIVERGED = (IA + "training diverged: the final embeddings are not finite; lower learning_rate or scale the "
            "features down")

# Two 5-node cliques joined by one edge, both directions.
CLIQUES = ([(i, j) for i in range(5) for j in range(5) if i != j]
           + [(i + 5, j + 5) for i in range(5) for j in range(5) if i != j] + [(0, 5), (5, 0)])
N = 10
ROWS = np.round(np.random.default_rng(4).standard_normal((N, 3)), 3).tolist()
TYPED = [(s, t, 0) for s, t in CLIQUES]
TYPES = [0] * N
TRIPLE = [(0, 0, 0)]
Y = [0.0] * 5 + [5.0] * 5
N2V = dict(dim=4, walks_per_node=2, epochs=1, backend="cpu")
SAGE = dict(epochs=2, backend="cpu")


def n2v_fit(m, edges=CLIQUES, weights=None):
    if isinstance(m, n.StandaloneNode2VecRegressor):
        return m.fit(N, edges, list(range(N)), Y, edge_weights=weights)
    return m.fit(N, edges, weights)


# (class, its extra positional arguments, how it fits on rows and an edge list)
SAGE_KINDS = {
    "GraphSageEncoder": (lambda **k: n.GraphSageEncoder(3, **k), lambda m, e: m.fit(N, e, ROWS)),
    "HeteroGraphSageEncoder": (lambda **k: n.HeteroGraphSageEncoder(3, 1, **k),
                               lambda m, e: m.fit(N, [(s, t, 0) for s, t in e], ROWS)),
    "HinSageEncoder": (lambda **k: n.HinSageEncoder(3, 1, TRIPLE, **k),
                       lambda m, e: m.fit(TYPES, [(s, t, 0) for s, t in e], ROWS)),
    "StandaloneGraphSageRegressor": (lambda **k: n.StandaloneGraphSageRegressor(3, **k),
                                     lambda m, e: m.fit(ROWS, e, list(range(N)), Y)),
    "StandaloneHeteroGraphSageRegressor": (lambda **k: n.StandaloneHeteroGraphSageRegressor(3, 1, **k),
                                           lambda m, e: m.fit(ROWS, [(s, t, 0) for s, t in e], list(range(N)), Y)),
    "StandaloneHinSageRegressor": (lambda **k: n.StandaloneHinSageRegressor(3, 1, TRIPLE, **k),
                                   lambda m, e: m.fit(ROWS, TYPES, [(s, t, 0) for s, t in e], list(range(N)), Y)),
    "StandaloneGraphSageLinkPredictor": (lambda **k: n.StandaloneGraphSageLinkPredictor(3, **k),
                                         lambda m, e: m.fit(ROWS, e)),
    "StandaloneHeteroGraphSageLinkPredictor": (lambda **k: n.StandaloneHeteroGraphSageLinkPredictor(3, 1, **k),
                                               lambda m, e: m.fit(ROWS, [(s, t, 0) for s, t in e])),
    "StandaloneHinSageLinkPredictor": (lambda **k: n.StandaloneHinSageLinkPredictor(3, 1, TRIPLE, **k),
                                       lambda m, e: m.fit(ROWS, TYPES, [(s, t, 0) for s, t in e])),
}


@pytest.mark.parametrize("kind", [n.Node2VecEncoder, n.StandaloneNode2VecRegressor,
                                  n.StandaloneNode2VecLinkPredictor])
@pytest.mark.parametrize("settings,edges,weights,message", [
    (dict(walk_length=1), CLIQUES, None, NO_PAIR_WALK),
    ({}, [], None, NO_PAIR_EDGE),
    ({}, CLIQUES, [0.0] * (len(CLIQUES) - 1) + [-0.0], NO_PAIR_EDGE),
    # Positive weights single precision would round to 0 (dropping every
    # edge) or to infinity, next to a weight it holds.
    ({}, CLIQUES, [1.0] + [1e-300] * (len(CLIQUES) - 1), RANGE),
    ({}, CLIQUES, [2.0**-150] * len(CLIQUES), RANGE),
    ({}, CLIQUES, [1e39] * len(CLIQUES), RANGE),
    ({}, CLIQUES, [1e300] * len(CLIQUES), RANGE),
], ids=["walk_length_1", "no_edges", "zero_weights", "weights_1e-300", "weights_2^-150", "weights_1e39",
        "weights_1e300"])
def test_node2vec_fits_that_form_no_pair_or_lose_weights_are_refused(kind, settings, edges, weights, message):
    m = kind(**N2V, **settings)
    with pytest.raises(ValueError) as info:
        n2v_fit(m, edges, weights)
    assert str(info.value) == message
    if kind is n.Node2VecEncoder:
        assert not m.is_fitted and m.node_count == 0


@pytest.mark.parametrize("scale", [1e-38, 1e-30, 1e-9, 1.0, 1e9, 1e30])
def test_node2vec_weights_inside_single_precision_train(scale):
    """A uniform weight of any size single precision holds trains; from 1 up
    it walks and draws negatives as weight 1 does (the negative table counts
    out-weights of at least 1), and double-precision weights round as
    single-precision ones."""
    m = n.Node2VecEncoder(**N2V)
    rows = np.array(m.fit(N, CLIQUES, [scale] * len(CLIQUES)))
    assert m.is_fitted and np.isfinite(rows).all() and m.loss_curve()[0] > 0
    assert np.allclose((rows**2).sum(1), 1.0, rtol=1e-5)
    if scale >= 1:
        assert rows.tolist() == n.Node2VecEncoder(**N2V).fit(N, CLIQUES)
    mixed = [scale * (1.0 + k / 7) for k in range(len(CLIQUES))]
    assert (n.Node2VecEncoder(**N2V).fit(N, CLIQUES, mixed)
            == n.Node2VecEncoder(**N2V).fit(N, CLIQUES, np.float32(mixed).tolist()))


@pytest.mark.parametrize("name", SAGE_KINDS)
@pytest.mark.parametrize("settings,edges,message", [
    (dict(hidden_dims=[]), CLIQUES, NO_LAYER),
    (dict(hidden_dims=[]), [], NO_LAYER),
    ({}, [], NO_EDGE),
], ids=["no_layers", "no_layers_no_edges", "no_edges"])
def test_graphsage_family_fits_without_layers_or_edges_are_refused(name, settings, edges, message):
    make, fit = SAGE_KINDS[name]
    m = make(**SAGE, **settings)
    with pytest.raises(ValueError) as info:
        fit(m, edges)
    assert str(info.value) == message


def bipartite_block_rows(seed=0):
    """30 users and 30 items in two blocks (edges inside with probability
    0.3, across 0.05, both directions) with standardised features."""
    rng = np.random.default_rng(seed)
    block = np.r_[np.arange(30) % 2, np.arange(30) % 2]
    pairs = [(u, 30 + i) for u in range(30) for i in range(30)
             if rng.random() < (0.3 if block[u] == block[30 + i] else 0.05)]
    x = np.c_[block, rng.standard_normal((60, 3))]
    return (x - x.mean(0)) / x.std(0), pairs + [(t, s) for s, t in pairs]


BIPARTITE = {
    "GraphSageEncoder": (lambda **k: n.GraphSageEncoder(4, **k), lambda m, x, e: m.fit(60, e, x)),
    "HeteroGraphSageEncoder": (lambda **k: n.HeteroGraphSageEncoder(4, 1, **k),
                               lambda m, x, e: m.fit(60, [(s, t, 0) for s, t in e], x)),
    "HinSageEncoder": (lambda **k: n.HinSageEncoder(4, 2, [(0, 0, 1), (1, 1, 0)], **k),
                       lambda m, x, e: m.fit([0] * 30 + [1] * 30, [(s, t, int(s >= 30)) for s, t in e], x)),
    "StandaloneHinSageLinkPredictor": (lambda **k: n.StandaloneHinSageLinkPredictor(4, 2, [(0, 0, 1), (1, 1, 0)], **k),
                                       lambda m, x, e: m.fit(x, [0] * 30 + [1] * 30,
                                                             [(s, t, int(s >= 30)) for s, t in e])),
}


def embeddings_of(m, x, e, fit):
    out = fit(m, x, e)
    return np.array(out if out is not None else m.predict_scores(x, [(0, 30), (1, 31)]))


@pytest.mark.parametrize("name", BIPARTITE)
def test_graphsage_family_fits_whose_final_embeddings_overflow_are_refused_and_keep_the_last_fit(name):
    make, fit = BIPARTITE[name]
    x, edges = bipartite_block_rows()
    m = make(epochs=5, learning_rate=1.0, backend="cpu")
    kept = embeddings_of(m, x.tolist(), edges, fit)
    assert np.isfinite(kept).all()
    def state():
        return m.to_artifact_json() if hasattr(m, "to_artifact_json") else m.predict_scores(x.tolist(), [(0, 30)])

    saved = state()
    # Features x 1e4 at learning rate 1, and x 1e18 at the defaults with one epoch.
    for scale, settings in [(1e4, dict(epochs=5, learning_rate=1.0)), (1e18, dict(epochs=1))]:
        with pytest.raises(ValueError) as info:
            fit(make(backend="cpu", **settings), (x * scale).tolist(), edges)
        assert str(info.value) == DIVERGED
    # A refused refit keeps the last fit.
    with pytest.raises(ValueError) as info:
        fit(m, (x * 1e4).tolist(), edges)
    assert str(info.value) == DIVERGED
    assert state() == saved


@pytest.mark.parametrize("name", BIPARTITE)
@pytest.mark.parametrize("scale", [1e-9, 1e-3, 1.0, 1e2])
def test_graphsage_family_fits_at_moderate_scales_return_finite_embeddings(name, scale):
    make, fit = BIPARTITE[name]
    x, edges = bipartite_block_rows(seed=1)
    out = embeddings_of(make(epochs=5, learning_rate=1.0, backend="cpu"), (x * scale).tolist(), edges, fit)
    assert np.isfinite(out).all()


def test_stored_files_with_such_settings_still_read(tmp_path):
    # A file an earlier build wrote after a walk_length 1 fit: the settings
    # read back and the stored vectors encode as saved.
    m = n.Node2VecEncoder(**N2V)
    rows = m.fit(N, CLIQUES)
    record = json.loads(m.to_artifact_json())
    record["config"]["walk_length"] = 1
    record["loss_curve"] = [0.0]
    path = tmp_path / "n2v.json"
    path.write_text(json.dumps(record))
    old = n.Node2VecEncoder.load_artifact_json(str(path))
    assert json.loads(old.to_artifact_json())["config"]["walk_length"] == 1
    assert old.encode() == rows and old.loss_curve() == [0.0]
    # A layerless GraphSAGE encoder with a curve of zeros reads and passes its rows through.
    bare = n.GraphSageEncoder(3, hidden_dims=[], epochs=2)
    record = json.loads(bare.to_artifact_json())
    record["model"]["loss_curve"] = [0.0, 0.0]
    path = tmp_path / "sage.json"
    path.write_text(json.dumps(record))
    old = n.GraphSageEncoder.load_artifact_json(str(path))
    assert old.is_fitted and old.hidden_dims == [] and old.encode(ROWS) == np.float32(ROWS).tolist()


def community_rows(seed):
    rng = np.random.default_rng(seed)
    community = np.arange(60) % 3
    x = np.c_[community, rng.standard_normal((60, 3))]
    x = (x - x.mean(0)) / x.std(0)
    return x, 2.0 * community + x[:, 1] + 0.1 * rng.standard_normal(60)


def test_standalone_regressors_refuse_an_edgeless_graph_and_a_booster_on_the_features_learns():
    import re
    from pathlib import Path
    page = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "graph.md").read_text())
    x, y = community_rows(0)
    for name in ("StandaloneGraphSageRegressor", "StandaloneHeteroGraphSageRegressor", "StandaloneHinSageRegressor"):
        make, _ = SAGE_KINDS[name]
        for settings in ({}, {"epochs": 0}):
            m = make(**{**SAGE, **settings})
            with pytest.raises(ValueError) as info:
                if name == "StandaloneHinSageRegressor":
                    m.fit(ROWS, TYPES, [], list(range(N)), Y)
                else:
                    m.fit(ROWS, [], list(range(N)), Y)
            assert str(info.value) == NO_EDGE
    learnt, constant = [], []
    for seed in range(3):
        x, y = community_rows(seed)
        booster = n.VenloraRegressor(min_samples_leaf=2, n_estimators=200, learning_rate=0.1)
        booster.fit(x[:40], y[:40])
        learnt.append(np.sqrt(np.mean((np.array(booster.predict(x[40:])) - y[40:]) ** 2)))
        constant.append(np.sqrt(np.mean((y[:40].mean() - y[40:]) ** 2)))
    assert all(a < 0.3 * b for a, b in zip(learnt, constant))
    text = (f"predicts the other 20 with an RMSE of {learnt[0]:.2f}, {learnt[1]:.2f} and {learnt[2]:.2f} on three "
            f"draws, where the training mean gives {constant[0]:.2f}, {constant[1]:.2f} and {constant[2]:.2f}")
    assert text in page
