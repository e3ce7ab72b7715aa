"""The graph page's rules and figures hold when the calls are run: the
entity-embedding fallbacks, what reading an encoder artifact checks, how the
link predictors score, the typed encoders' training, and the figures the page
quotes from the example and from a planted bipartite graph."""

import importlib.util
import inspect
import json
import math
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

ROOT = Path(__file__).resolve().parents[2]


def page():
    return re.sub(r"\s+", " ", (ROOT / "docs" / "graph.md").read_text())


def example_lines(name):
    spec = importlib.util.spec_from_file_location(f"example_{name}", ROOT / "examples" / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.run()


def auc(positive, negative):
    p, n = np.asarray(positive)[:, None], np.asarray(negative)[None, :]
    return float(np.mean((p > n) + 0.5 * (p == n)))


def sigmoid(x):
    return 1.0 / (1.0 + math.exp(-x))


@pytest.mark.parametrize("resolution", [0, 7, 255])
def test_parent_cell_answers_with_the_mean_of_the_rows_at_any_resolution(resolution):
    ids, target = np.asarray([5, 9, 5, 12], dtype=np.uint64), np.asarray([1.0, -2.0, 1.5, 4.0])
    mean = venlora.NeuralEmbeddingFeatures(dim=4, random_state=3)
    parent = venlora.NeuralEmbeddingFeatures(dim=4, fallback="parent_cell", parent_resolution=resolution,
                                             random_state=3)
    mean.fit(ids, target)
    parent.fit(ids, target)
    unseen = np.asarray([6, 10**15], dtype=np.uint64)
    rows = np.array([values for _, values in parent.artifact_rows()], dtype=np.float64)
    assert parent.transform(unseen) == mean.transform(unseen)
    assert np.allclose(parent.transform(unseen), rows.mean(axis=0), atol=1e-6)
    assert parent.parent_resolution == resolution


def test_entity_rows_are_scaled_into_the_bound():
    assert "Rows are scaled into [−1, 1]" in page()
    rng = np.random.default_rng(4)
    cats = np.repeat(np.arange(5), 60)
    ids, effect = (cats + 100).astype(np.uint64), np.array([-2.0, -1.0, 0.0, 1.0, 2.0])[cats]
    rows = {}
    for unit in (1.0, 1e5):
        model = venlora.NeuralEmbeddingFeatures(dim=3, random_state=2)
        model.fit(ids, (effect + 0.1 * rng.standard_normal(cats.size)) * unit)
        rows[unit] = np.array([values for _, values in model.artifact_rows()])
    assert np.abs(rows[1e5]).max() == 1.0 and len({tuple(r) for r in rows[1e5]}) == 5
    # A strong prior keeps every row near its prior, well inside the bound: no scaling.
    held = venlora.NeuralEmbeddingFeatures(dim=3, random_state=2, support_prior_strength=1e12)
    held.fit(ids, effect)
    assert np.abs(np.array([values for _, values in held.artifact_rows()])).max() <= 0.1 + 1e-6


def test_parent_resolution_is_required_and_bounded():
    with pytest.raises(ValueError, match="^parent_resolution is required for parent_cell$"):
        venlora.NeuralEmbeddingFeatures(dim=2, fallback="parent_cell")
    with pytest.raises(OverflowError):
        venlora.NeuralEmbeddingFeatures(dim=2, fallback="parent_cell", parent_resolution=256)
    ignored = venlora.NeuralEmbeddingFeatures(dim=2, fallback="zero_vector", parent_resolution=5, random_state=1)
    ignored.fit(np.asarray([1, 2], dtype=np.uint64), np.asarray([1.0, 2.0]))
    assert ignored.transform(np.asarray([3], dtype=np.uint64)) == [[0.0, 0.0]]


def test_the_embedding_regressor_takes_plain_sequences():
    regressor = venlora.StandaloneNeuralEmbeddingRegressor(dim=2, random_state=1, n_estimators=10)
    regressor.fit((1, 2, 3, 1, 2, 3), [1.0, 2.0, 3.0, 1.1, 2.1, 3.1])
    expected = regressor.predict([1, 2, 99])
    for ids in ((1, 2, 99), np.asarray([1, 2, 99], dtype=np.uint64), np.asarray([1, 2, 99], dtype=np.int64)):
        assert regressor.predict(ids) == expected
    with pytest.raises(OverflowError):
        regressor.predict([-1])


# Reading an encoder artifact: what it refuses, and what it takes as stored.
@pytest.fixture(scope="module")
def homogeneous_artifact():
    rng = np.random.default_rng(0)
    rows = rng.standard_normal((5, 3)).tolist()
    edges = [(i, (i + 1) % 5) for i in range(5)]
    encoder = venlora.GraphSageEncoder(input_dim=3, hidden_dims=[4], epochs=2, seed=1)
    encoder.fit(5, edges, rows)
    return json.loads(encoder.to_artifact_json()), rows, edges, np.array(encoder.encode_graph(5, edges, rows))


def load_edited(tmp_path, artifact, edit, cls=venlora.GraphSageEncoder):
    copy = json.loads(json.dumps(artifact))
    edit(copy)
    path = tmp_path / "encoder.json"
    path.write_text(json.dumps(copy))
    return cls.load_artifact_json(str(path))


def set_member(path, value):
    def edit(artifact):
        node = artifact
        for key in path[:-1]:
            node = node[key]
        node[path[-1]] = value
    return edit


@pytest.mark.parametrize("edit, message", [
    (set_member(["artifact_type"], "other"), "invalid argument: unsupported artifact type other"),
    (set_member(["artifact_version"], 2), "invalid argument: unsupported artifact version 2"),
    (set_member(["model", "input_dim"], 2),
     "invalid argument: dense layer weights length must equal input width times output width"),
    (lambda a: a["model"]["layers"][0]["self_weight"].pop(),
     "invalid argument: dense layer weights length must equal input width times output width"),
    (lambda a: a["model"]["layers"][0]["self_weight"].__setitem__(0, 1e39),
     "invalid argument: dense layer inputs must be finite and rectangular"),
    (set_member(["model", "config", "negative_samples"], 10**12),
     "invalid argument: negative_samples must be at most 1048576"),
])
def test_reading_an_encoder_refuses(tmp_path, homogeneous_artifact, edit, message):
    artifact = homogeneous_artifact[0]
    with pytest.raises(ValueError) as caught:
        load_edited(tmp_path, artifact, edit)
    assert str(caught.value) == message


@pytest.mark.parametrize("cls, other, message", [
    (venlora.GraphSageEncoder, venlora.HeteroGraphSageEncoder(input_dim=3, relation_count=1),
     "invalid argument: artifact model kind is not homogeneous"),
    (venlora.HeteroGraphSageEncoder, venlora.GraphSageEncoder(input_dim=3),
     "invalid argument: artifact model kind is not heterogeneous"),
    (venlora.HinSageEncoder, venlora.GraphSageEncoder(input_dim=3),
     "invalid argument: artifact model kind is not hinsage"),
])
def test_reading_an_encoder_refuses_another_kind(tmp_path, cls, other, message):
    with pytest.raises(ValueError) as caught:
        load_edited(tmp_path, json.loads(other.to_artifact_json()), lambda a: None, cls)
    assert str(caught.value) == message


def test_reading_an_encoder_takes_dimensions_and_hidden_dims_as_stored(tmp_path, homogeneous_artifact):
    artifact, rows, edges, embeddings = homogeneous_artifact
    wider = load_edited(tmp_path, artifact, set_member(["model", "output_dim"], 7))
    assert wider.output_dim == 7 and np.array_equal(wider.encode_graph(5, edges, rows), embeddings)  # still 4 wide
    other_hidden = load_edited(tmp_path, artifact, set_member(["model", "config", "hidden_dims"], [9]))
    assert np.array_equal(other_hidden.encode_graph(5, edges, rows), embeddings)
    bare = load_edited(tmp_path, artifact, set_member(["model", "layers"], []))
    assert bare.output_dim == 4
    assert np.array_equal(np.array(bare.encode_graph(5, edges, rows)), np.array(rows, dtype=np.float32))


# Link predictors.
@pytest.fixture(scope="module")
def ring():
    rng = np.random.default_rng(0)
    pairs = [(i, (i + 1) % 30) for i in range(30)] + [(i, (i + 7) % 30) for i in range(30)]
    edges = pairs + [(t, s) for s, t in pairs]
    return edges, rng.standard_normal((30, 3)).tolist(), rng.standard_normal((30, 3)).tolist()


TRAINED = dict(input_dim=3, hidden_dims=[4], seed=1, epochs=100, learning_rate=1.0, negative_samples=1)


def fitted_pair(kind, rows, edges):
    """A fitted link predictor and its encoder fitted alike, with the encoding of new rows."""
    typed = [(s, t, (s + t) % 2) for s, t in edges]
    triples, node_types = [(0, 0, 0), (0, 1, 0)], [0] * len(rows)
    if kind == "graphsage":
        predictor, encoder = venlora.StandaloneGraphSageLinkPredictor(**TRAINED), venlora.GraphSageEncoder(**TRAINED)
        predictor.fit(rows, edges)
        encoder.fit(len(rows), edges, rows)
        return predictor, lambda new: encoder.encode_graph(len(new), edges, new)
    if kind == "hetero":
        predictor = venlora.StandaloneHeteroGraphSageLinkPredictor(relation_count=2, **TRAINED)
        encoder = venlora.HeteroGraphSageEncoder(relation_count=2, **TRAINED)
        predictor.fit(rows, typed)
        encoder.fit(len(rows), typed, rows)
        return predictor, lambda new: encoder.encode_graph(len(new), typed, new)
    predictor = venlora.StandaloneHinSageLinkPredictor(node_type_count=1, edge_type_triples=triples, **TRAINED)
    encoder = venlora.HinSageEncoder(node_type_count=1, edge_type_triples=triples, **TRAINED)
    predictor.fit(rows, node_types, typed)
    encoder.fit(node_types, typed, rows)
    return predictor, lambda new: encoder.encode_graph(node_types, typed, new)


@pytest.mark.parametrize("kind", ["graphsage", "hetero", "hinsage"])
def test_graphsage_family_scores_are_the_sigmoid_of_embeddings_over_the_stored_edges(ring, kind):
    edges, rows, new_rows = ring
    predictor, encode = fitted_pair(kind, rows, edges)
    embeddings = np.array(encode(new_rows), dtype=np.float64)
    pairs = [(0, 5), (5, 0), (3, 7), (7, 3), (2, 2), (11, 29)]
    scores = predictor.predict_scores(new_rows, pairs)
    assert scores == pytest.approx([sigmoid(embeddings[s] @ embeddings[t]) for s, t in pairs], rel=1e-12)
    assert scores[0] == scores[1] and scores[2] == scores[3]  # symmetric although the edges are directed
    assert min(scores) >= 0.5


def test_graphsage_family_rows_must_cover_the_stored_endpoints(ring):
    edges, rows, _ = ring
    typed = [(s, t, 0) for s, t in edges]
    sage = venlora.StandaloneGraphSageLinkPredictor(input_dim=3, hidden_dims=[4], seed=1)
    sage.fit(rows, edges)
    hetero = venlora.StandaloneHeteroGraphSageLinkPredictor(input_dim=3, relation_count=1, hidden_dims=[4], seed=1)
    hetero.fit(rows, typed)
    hin = venlora.StandaloneHinSageLinkPredictor(input_dim=3, node_type_count=1, edge_type_triples=[(0, 0, 0)],
                                                 hidden_dims=[4], seed=1)
    hin.fit(rows, [0] * 30, typed)
    for predictor, message in ((sage, "invalid argument: node id 20 exceeds graph size 20"),
                               (hetero, "invalid argument: node id 20 exceeds graph size 20"),
                               (hin, "invalid argument: expected 30 rows of features, got 20")):
        with pytest.raises(ValueError) as caught:
            predictor.predict_scores(rows[:20], [(0, 1)])
        assert str(caught.value) == message
    with pytest.raises(ValueError, match="^invalid argument: source or target node id exceeds node count$"):
        sage.predict_scores(rows, [(0, 30)])
    with pytest.raises(OverflowError):
        sage.predict_scores(rows, [(-1, 2)])
    with pytest.raises(OverflowError):
        hetero.fit(rows, [(0, 1, -1)])


def test_node2vec_scores_lie_between_the_unit_vector_bounds(ring):
    edges, _, _ = ring
    walks = venlora.StandaloneNode2VecLinkPredictor(seed=1)
    walks.fit(30, edges)
    scores = walks.predict_scores([(s, t) for s in range(30) for t in range(30)])
    low, high = 1 / (1 + math.e), math.e / (1 + math.e)
    assert low - 1e-6 <= min(scores) and max(scores) <= high + 1e-6
    assert max(scores) == pytest.approx(high, abs=1e-6)  # a node with itself: u.u = 1


def test_typed_encoders_sit_at_chance_at_their_defaults():
    rng = np.random.default_rng(0)
    pairs = [(u, 20 + i) for u in range(20) for i in range(20) if rng.random() < (0.4 if u % 2 == i % 2 else 0.05)]
    edges = [(u, v, 0) for u, v in pairs] + [(v, u, 1) for u, v in pairs]
    rows = rng.standard_normal((40, 3)).tolist()
    chance = len(edges) * (1 + 4) * math.log(2)
    hin = venlora.HinSageEncoder(input_dim=3, node_type_count=2, edge_type_triples=[(0, 0, 1), (1, 1, 0)])
    hin.fit([0] * 20 + [1] * 20, edges, rows)
    hetero = venlora.HeteroGraphSageEncoder(input_dim=3, relation_count=2)
    hetero.fit(40, edges, rows)
    for curve in (hin.loss_curve(), hetero.loss_curve()):
        assert abs(curve[-1] / chance - 1) < 0.005


def test_the_typed_graph_figures():
    rng = np.random.default_rng(4)
    users = items = 60
    community = np.concatenate([np.arange(users) % 3, np.arange(items) % 3])
    pairs = [(u, users + i) for u in range(users) for i in range(items)
             if rng.random() < (0.25 if community[u] == community[users + i] else 0.02)]
    order = rng.permutation(len(pairs))
    held, kept = [pairs[k] for k in order[:40]], [pairs[k] for k in order[40:]]
    known, non_edges = set(pairs), []
    while len(non_edges) < 200:
        pair = (int(rng.integers(0, users)), users + int(rng.integers(0, items)))
        if pair not in known:
            non_edges.append(pair)
    features = np.eye(3)[community] + 0.6 * rng.standard_normal((users + items, 3))
    rows, types = features.tolist(), [0] * users + [1] * items
    edges = [(u, i, 0) for u, i in kept] + [(i, u, 1) for u, i in kept]
    unit = features / np.linalg.norm(features, axis=1, keepdims=True)
    cosine = auc([unit[a] @ unit[b] for a, b in held], [unit[a] @ unit[b] for a, b in non_edges])
    figures = []
    for settings in ({}, dict(negative_samples=1, learning_rate=1.0, epochs=300)):
        hetero = venlora.StandaloneHeteroGraphSageLinkPredictor(input_dim=3, relation_count=2, hidden_dims=[16],
                                                                seed=3, **settings)
        hetero.fit(rows, edges)
        hin = venlora.StandaloneHinSageLinkPredictor(input_dim=3, node_type_count=2,
                                                     edge_type_triples=[(0, 0, 1), (1, 1, 0)], hidden_dims=[16],
                                                     seed=3, **settings)
        hin.fit(rows, types, edges)
        scores = [auc(p.predict_scores(rows, held), p.predict_scores(rows, non_edges)) for p in (hetero, hin)]
        assert scores[0] == scores[1]  # the same seed: HinSAGE is the heterogeneous encoder
        figures.append(scores[0])
    assert (f"both typed predictors score a held-out AUC of {figures[0]:.2f} at their defaults, against "
            f"{cosine:.2f} for the cosine of the raw features, and {figures[1]:.2f} with one negative per edge, "
            f"learning rate 1 and 300 epochs") in page()


def test_the_example_figures_are_the_pages():
    lines = "\n".join(example_lines("graph_encoders"))
    sage_auc = re.search(r"link AUC ([\d.]+) \(GraphSAGE\), ([\d.]+) \(Node2Vec\) vs ([\d.]+)", lines).groups()
    graph_rmse, feature_rmse = re.search(r"unseen nodes: RMSE ([\d.]+); boosted trees on the node features alone: "
                                         r"([\d.]+)", lines).groups()
    unseen = int(re.search(r"regressor on (\d+) unseen nodes", lines)[1])
    default_auc, default_rmse = re.search(r"at its defaults .*: link AUC ([\d.]+), regressor RMSE ([\d.]+)",
                                          lines).groups()
    text = page()
    r2 = lambda v: f"{float(v):.2f}"  # noqa: E731
    assert (f"the link AUC rises from {r2(default_auc)} at the defaults to {r2(sage_auc[0])} and the regressor's "
            f"RMSE falls from {r2(default_rmse)} to {r2(graph_rmse)})") in text
    assert (f"Node2Vec {r2(sage_auc[1])}, GraphSAGE {r2(sage_auc[0])}, the feature cosine {r2(sage_auc[2])}; "
            f"there the GraphSAGE regressor predicts a community-driven target of unseen nodes with RMSE "
            f"{r2(graph_rmse)}, against {r2(feature_rmse)}") in text
    assert f"the link AUC is {r2(default_auc)} and the regressor's RMSE {r2(default_rmse)}" in text
    assert unseen == 90 // 5  # the example's comment: a fifth of the nodes are never seen
    assert "a fifth of the nodes" in (ROOT / "examples" / "graph_encoders.py").read_text()


@pytest.mark.parametrize("weights, stamps, name", [
    ([float("nan")], None, "edge_weights"), ([float("-inf")], None, "edge_weights"), ([3.5e38], None, "edge_weights"),
    (None, [float("nan")], "edge_timestamps"), (None, [-4e38], "edge_timestamps"),
])
def test_directional_features_refuse_values_not_finite_in_32_bits(weights, stamps, name):
    with pytest.raises(ValueError, match=f"^invalid argument: {name} must be finite$"):
        venlora.graph_compute_directional_features(2, [(0, 1)], [[1.0], [1.0]], weights, stamps)
    # The largest 32-bit magnitudes still count.
    rows, _ = venlora.graph_compute_directional_features(2, [(0, 1)], [[1.0], [1.0]], [3e38], [-3e38])
    assert rows[0][3] == pytest.approx(3e38, rel=1e-7)


# What an entity row is: a prior of the id's own, pulled by the readout.

MASK = (1 << 64) - 1
GOLDEN = 0x9E3779B97F4A7C15


def splitmix_mix(z):
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    return z ^ (z >> 31)


def entity_prior(entity, seed, dim):
    """The id's prior drawn by hand: SplitMix64 seeded with id XOR seed, each
    draw u in (0, 1) mapped to (u - 0.5) * 0.2 in 32-bit arithmetic."""
    state, values = splitmix_mix(((entity ^ seed) + GOLDEN) & MASK), []
    for _ in range(dim):
        u = 0.0
        while not u > 0.0:
            state = (state + GOLDEN) & MASK
            u = float(splitmix_mix(state)) * 2.0**-64
        values.append((np.float32(u) - np.float32(0.5)) * np.float32(0.2))
    return np.array(values, dtype=np.float32)


def one_readout_spread(rows, priors, counts, means, strength):
    """How far rows are from being a + t w, t = n (ybar - b - w.a) / (strength + n |w|^2),
    for one w and one b: with w = rho u, u the direction of the moves, each row gives
    the b that would make it exact, and the smallest spread of those b over rho is returned."""
    moves = rows - priors
    direction = np.linalg.svd(moves)[2][0]
    along, prior_along = moves @ direction, priors @ direction

    def spread(rho):
        return np.std(means - rho * prior_along - along * (strength + counts * rho**2) / (counts * rho))

    grid = np.concatenate([-np.logspace(-2, 3, 2000), np.logspace(-2, 3, 2000)])
    best = grid[int(np.argmin([spread(rho) for rho in grid]))]
    low, high = sorted((best * 0.99, best * 1.01))
    for _ in range(100):
        first, second = low + (high - low) / 3, high - (high - low) / 3
        low, high = (low, second) if spread(first) < spread(second) else (first, high)
    return spread(low)


def test_entity_rows_are_priors_pulled_along_one_readout():
    counts = np.array([1] * 10 + [100] * 10)  # ten rare ids, then ten common ones
    entities, sign = np.arange(1, 21), np.where(np.arange(20) % 2 == 0, 1.0, -1.0)
    ids, target = np.repeat(entities, counts).astype(np.uint64), np.repeat(sign, counts)
    priors = np.array([entity_prior(int(e), 4, 3) for e in entities])
    assert np.abs(priors).max() <= 0.1
    moved, explained = {}, {}
    for strength in (1.0, 100.0, 1e12):
        model = venlora.NeuralEmbeddingFeatures(dim=3, random_state=4, support_prior_strength=strength)
        model.fit(ids, target)
        assert [i for i, _ in model.artifact_rows()] == list(entities)
        rows = np.array([values for _, values in model.artifact_rows()], dtype=np.float64)
        step = np.abs(rows - priors).max(axis=1)
        moved[strength] = (step[:10].max(), step[10:].max())
        design = np.c_[np.ones(20), rows]
        fitted = design @ np.linalg.lstsq(design * np.sqrt(counts)[:, None], sign * np.sqrt(counts), rcond=None)[0]
        mean = np.average(sign, weights=counts)
        explained[strength] = 1 - np.sum(counts * (sign - fitted) ** 2) / np.sum(counts * (sign - mean) ** 2)
        if strength == 100.0:
            # Inside the bound nothing is scaled, and every move from the prior is along one vector.
            assert np.abs(rows).max() < 1.0
            singular = np.linalg.svd(rows - priors, compute_uv=False)
            assert singular[1] < 1e-4 * singular[0]
            assert one_readout_spread(rows, priors, counts, sign, strength) < 1e-6
    assert max(moved[1e12]) <= np.spacing(np.float32(0.1))  # the priors, to within a 32-bit step
    for strength in (1.0, 100.0):
        assert moved[strength][0] < moved[strength][1]  # rare ids are held sooner
    r2 = lambda v: f"{float(v):.2f}"  # noqa: E731
    text = page()
    assert (f"rows move up to {r2(moved[1.0][0])} and {r2(moved[1.0][1])} from their priors at λ = 1, up to "
            f"{r2(moved[100.0][0])} and {r2(moved[100.0][1])} at λ = 100, and not at all, to 32-bit precision, at "
            f"λ = 1e12") in text
    assert (f"explains {100 * explained[100.0]:.1f} % of the targets' variance at λ = 100, against "
            f"{100 * explained[1e12]:.1f} % on the priors themselves at 1e12") in text
    assert "`dim` values in [−0.1, 0.1] drawn from the id and `random_state` alone" in text
    assert "which is a + t w with t = n(ȳ − b − w · a) / (λ + n‖w‖²)" in text


def test_the_default_seed_draws_the_priors():
    model = venlora.NeuralEmbeddingFeatures(dim=4, support_prior_strength=1e12)
    model.fit(np.asarray([3, 10**12], dtype=np.uint64), np.asarray([1.0, -1.0]))
    for entity, values in model.artifact_rows():
        assert np.array_equal(np.float32(values), entity_prior(entity, 7640891576956012809, 4))


@pytest.mark.parametrize("strength", [0.0, -1.0, float("nan"), float("inf"), float("-inf")])
def test_the_prior_strength_must_be_finite_and_positive(strength):
    with pytest.raises(ValueError, match="^support_prior_strength must be positive and finite$"):
        venlora.NeuralEmbeddingFeatures(dim=2, support_prior_strength=strength)
    regressor = venlora.StandaloneNeuralEmbeddingRegressor(dim=2, support_prior_strength=strength, n_estimators=2)
    with pytest.raises(ValueError, match="^invalid argument: prior_strength must be positive and finite$"):
        regressor.fit([1, 2, 1, 2], [1.0, 2.0, 1.0, 2.0])
    text = page()
    assert ("`NeuralEmbeddingFeatures` refuses any other value at construction (`ValueError` "
            "\"support_prior_strength must be positive and finite\"), and `StandaloneNeuralEmbeddingRegressor` only "
            "at `fit` (`ValueError` \"invalid argument: prior_strength must be positive and finite\")") in text


def test_the_weakest_prior_and_the_widest_targets_give_finite_rows():
    top = float(np.finfo(np.float32).max)
    ids = np.asarray([1, 2, 1, 2, 3, 3], dtype=np.uint64)
    for target in ([1.0, 2.0, 1.0, 2.0, 0.5, 0.7], [top, -top, top, 1e-30, -top, 0.0]):
        features = venlora.NeuralEmbeddingFeatures(dim=2, support_prior_strength=5e-324, random_state=1)
        features.fit(ids, np.asarray(target))
        rows = np.array([values for _, values in features.artifact_rows()])
        assert rows.shape == (3, 2) and np.all(np.isfinite(rows)) and np.abs(rows).max() <= 1.0
        regressor = venlora.StandaloneNeuralEmbeddingRegressor(dim=2, support_prior_strength=5e-324, n_estimators=2)
        regressor.fit(ids.tolist(), target)
        assert np.all(np.isfinite(regressor.predict([1, 2, 3])))
    assert ("The smallest λ (5e-324) and targets spread over the whole 32-bit range (±3.4e38) still give finite "
            "rows; a row that came out non-finite all the same would fail the fit of either with \"invalid "
            "argument: embedding of id … is not finite\"") in " ".join(page().split())


def unit_samples():
    rng = np.random.default_rng(8)
    ids = np.repeat(np.arange(10, 22), rng.integers(1, 25, 12)).astype(np.uint64)
    return ids, rng.normal(size=12)[ids - 10] + 0.1 * rng.standard_normal(ids.size)


def test_the_table_is_the_same_at_every_unit():
    ids, target = unit_samples()
    tables = []
    for unit in (1e-3, 1.0, 1e3):
        model = venlora.NeuralEmbeddingFeatures(dim=3, random_state=3)
        model.fit(ids, target * unit)
        tables.append(np.array([values for _, values in model.artifact_rows()]))
    assert max(np.abs(t - tables[1]).max() for t in tables) < 1e-5
    text = " ".join(page().split())
    assert ("fitted to the same targets in units of 1e-3, 1 and 1e3, tables differ by less than 1e-5") in text
    assert "λ weighs against an id's support, its n samples, alike whatever unit the target comes in" in text


def test_the_embedding_regressor_predicts_in_the_target_unit():
    ids, target = unit_samples()
    predictions = {}
    for unit in (1e-3, 1.0, 1e3, 1e4):
        regressor = venlora.StandaloneNeuralEmbeddingRegressor(dim=3, random_state=3)
        regressor.fit(ids.tolist(), (target * unit).tolist())
        predictions[unit] = np.array(regressor.predict(list(range(10, 22)))) / unit
    largest = np.abs(predictions[1.0]).max()
    assert all(np.abs(p - predictions[1.0]).max() <= 0.01 * largest for p in predictions.values())
    assert ("fitted to the same data in units of 1e-3, 1, 1e3 and 1e4, its predictions over the unit "
            "for the ids it saw agree to within 1 % of their largest magnitude") in " ".join(page().split())


def test_the_embedding_regressor_loses_the_signal_below_its_lower_bound():
    ids, target = unit_samples()
    assert (ids.size, len(set(ids.tolist())), int(np.bincount(ids - 10).min()), int(np.bincount(ids - 10).max())) \
        == (153, 12, 2, 24)

    def fitted(unit):
        regressor = venlora.StandaloneNeuralEmbeddingRegressor(dim=3, random_state=3)
        regressor.fit(ids.tolist(), (target * unit).tolist())
        return np.array(regressor.predict(ids.tolist())) / unit

    units = (1.0, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8)
    predicted = {unit: fitted(unit) for unit in units}
    rmse = [round(float(np.sqrt(np.mean((predicted[u] - target) ** 2))), 3) for u in units if u != 1e-4]
    assert rmse == [0.099, 0.099, 0.139, 0.830, 0.830] and round(float(target.std()), 3) == 0.872
    largest = np.abs(predicted[1.0]).max()
    moved = [round(100 * float(np.abs(predicted[u] - predicted[1.0]).max() / largest), 1) for u in (1e-4, 1e-5, 1e-6, 1e-7)]
    assert moved == [0.2, 1.3, 18.1, 94.9] and round(100 * float(np.abs(predicted[1e-4] - predicted[1.0]).max() / largest), 2) == 0.18
    assert ("training RMSE, in y's unit, is 0.099 at unit 1, 0.099 with y × 1e-5, 0.139 × 1e-6 and 0.830 × 1e-7 "
            "and 1e-8, near the constant's 0.872, and its predictions over the unit move from unit 1's by 1.3 % of "
            "their largest magnitude at × 1e-5, 18 % at × 1e-6 and 95 % at × 1e-7") in " ".join(page().split())
    assert "It holds down to y × 1e-4 (0.18 %; the page's test fits twelve ids of 2 to 24 samples each" \
        in " ".join(page().split())


def test_the_readout_ridge_is_the_one_term_not_counted_in_samples():
    ids, target = unit_samples()

    def table(copies):
        model = venlora.NeuralEmbeddingFeatures(dim=3, random_state=3, support_prior_strength=float(copies))
        model.fit(np.repeat(ids, copies), np.repeat(target, copies))
        return np.array([values for _, values in model.artifact_rows()])

    once = table(1)
    assert [round(float(np.abs(table(k) - once).max()), 3) for k in (2, 3)] == [0.011, 0.014]
    assert ("with a fixed ridge of 0.01 added to the diagonal of Σ n x xᵀ (n in samples)" in " ".join(page().split()))
    assert ("fitting every sample twice with λ doubled leaves every step t as it was but halves the ridge against "
            "the sums, and moves the table by up to 0.011 on the twelve ids of the regressor's figures below (by "
            "0.014 at three times)") in " ".join(page().split())


# The standalone regressors: their signatures, rows and modes.

REGRESSORS = {
    "StandaloneGraphSageRegressor": (venlora.StandaloneGraphSageRegressor, "GraphSageEncoder"),
    "StandaloneHeteroGraphSageRegressor": (venlora.StandaloneHeteroGraphSageRegressor, "HeteroGraphSageEncoder"),
    "StandaloneHinSageRegressor": (venlora.StandaloneHinSageRegressor, "HinSageEncoder"),
    "StandaloneNode2VecRegressor": (venlora.StandaloneNode2VecRegressor, "Node2VecEncoder"),
}


def call_form(method):
    return str(inspect.signature(method)).replace("self, /, ", "").replace("'", '"')


def test_the_page_gives_the_regressors_signatures():
    text = page()
    for name, (cls, _) in REGRESSORS.items():
        assert f"`fit{call_form(cls.fit)}`" in text, name
        assert f"`predict{call_form(cls.predict)}`" in text or name == "StandaloneHinSageRegressor", name
    hin, sage = venlora.StandaloneHinSageRegressor, venlora.StandaloneGraphSageRegressor
    assert call_form(hin.predict) == call_form(sage.predict)  # "the same `predict`"
    embedding = venlora.StandaloneNeuralEmbeddingRegressor
    assert f"`{embedding.__name__}{call_form(embedding).split(', n_estimators')[0]}, ...)`" in text
    assert f"`fit{call_form(embedding.fit)}` and `predict{call_form(embedding.predict)}`" in text
    assert f"`NeuralEmbeddingFeatures{call_form(venlora.NeuralEmbeddingFeatures)}`" in text
    assert "`Node2VecEncoder.fit(node_count, edges, edge_weights)`" in text
    assert call_form(venlora.Node2VecEncoder.fit) == "(node_count, edges, edge_weights=None)"


RING = [(i, (i + 1) % 8) for i in range(8)] + [((i + 1) % 8, i) for i in range(8)]


def fitted_regressor(name, **rows):
    """A small regressor of the kind named, with fit and predict bound to its graph."""
    features = np.random.default_rng(0).standard_normal((8, 3)).tolist()
    y = [float(i % 4) for i in range(8)]
    if name == "StandaloneNode2VecRegressor":
        model = venlora.StandaloneNode2VecRegressor(dim=4, walks_per_node=4, seed=2, n_estimators=5)
        model.fit(8, RING, list(range(8)), y, **rows)
        return model, lambda **kw: model.predict(list(range(8)), **kw)
    settings = dict(input_dim=3, hidden_dims=[4], epochs=2, n_estimators=5)
    if name == "StandaloneGraphSageRegressor":
        model = venlora.StandaloneGraphSageRegressor(**settings)
        model.fit(features, RING, list(range(8)), y, **rows)
    elif name == "StandaloneHeteroGraphSageRegressor":
        model = venlora.StandaloneHeteroGraphSageRegressor(relation_count=1, **settings)
        model.fit(features, [(s, t, 0) for s, t in RING], list(range(8)), y, **rows)
    else:
        model = venlora.StandaloneHinSageRegressor(node_type_count=1, edge_type_triples=[(0, 0, 0)], **settings)
        model.fit(features, [0] * 8, [(s, t, 0) for s, t in RING], list(range(8)), y, **rows)
    return model, lambda **kw: model.predict(features, list(range(8)), **kw)


@pytest.mark.parametrize("name", list(REGRESSORS))
def test_the_regressors_insist_on_their_mode_and_dense_width(name):
    partners = [(i + 3) % 8 for i in range(8)]
    _, pair_predict = fitted_regressor(name, row_targets=partners)
    assert len(pair_predict(row_targets=partners)) == 8
    with pytest.raises(ValueError, match="^invalid argument: model was fitted for pair regression but row_targets "
                                         "were not provided$"):
        pair_predict()
    with pytest.raises(ValueError, match="^invalid argument: row_targets length 0 does not match row_nodes length 8$"):
        pair_predict(row_targets=[])  # given, so the mode check passes; the length is checked next
    _, node_predict = fitted_regressor(name)
    for given in ([], partners):
        with pytest.raises(ValueError, match="^invalid argument: model was fitted for node regression but pair "
                                             "targets were provided$"):
            node_predict(row_targets=given)
    with pytest.raises(ValueError, match="^invalid argument: dense feature width does not match fitted model$"):
        node_predict(dense=[[1.0]] * 8)
    assert node_predict(dense=[[]] * 8) == node_predict(dense=None)
    text = page()
    assert ("A model so fitted must be given `row_targets` at `predict` (\"invalid argument: model was fitted for pair "
            "regression but row_targets were not provided\"), and one fitted without them refuses them (\"invalid "
            "argument: model was fitted for node regression but pair targets were provided\")") in text
    assert ("after a fit without `dense`, rows of width 1 are refused (\"invalid argument: dense feature width does "
            "not match fitted model\") and `None` or empty rows are taken") in text


def tree_sum(node, row):
    while "Branch" in node:
        branch = node["Branch"]
        split = branch["split"]["Axis"]
        node = branch["left"] if row[split["feature"]] <= split["threshold"] else branch["right"]
    return node["Leaf"]["value"]


def head_predictions(model, rows):
    """The boosted head's predictions worked out by walking its stored trees."""
    return [model["init_prediction"] + model["learning_rate"] * sum(tree_sum(t["root"], r) for t in model["trees"])
            for r in rows]


def pair_row(dense, u, v):
    u, v = np.float32(u), np.float32(v)
    return list(dense) + [float(x) for x in np.concatenate([u, v, np.abs(u - v), u * v])]


@pytest.mark.parametrize("mode", ["node", "pair", "entity"])
def test_the_head_reads_dense_values_first_then_the_embeddings(tmp_path, mode):
    rng = np.random.default_rng(7)
    nodes, partners = rng.integers(0, 8, 40).tolist(), rng.integers(0, 8, 40).tolist()
    dense = rng.standard_normal((40, 2))
    y = (dense[:, 0] + np.asarray(nodes) % 3 - np.asarray(partners) % 2).tolist()
    later = rng.standard_normal((40, 2)).tolist()  # other dense values at prediction
    path = str(tmp_path / "model.json")
    if mode == "entity":
        model = venlora.StandaloneNeuralEmbeddingRegressor(dim=3, random_state=1, n_estimators=20)
        model.fit(nodes, y, dense=dense.tolist())
        predicted = model.predict(nodes, dense=later)
        model.save_artifact_json(path)
        stored = json.load(open(path))
        table = {row["id"]: row["values"] for row in stored["table"]["rows"]}
        layouts = ([list(d) + table[n] for d, n in zip(later, nodes)],
                   [table[n] + list(d) for d, n in zip(later, nodes)])
    else:
        model = venlora.StandaloneNode2VecRegressor(dim=4, walks_per_node=4, seed=2, n_estimators=20)
        targets = dict(row_targets=partners) if mode == "pair" else {}
        model.fit(8, RING, nodes, y, dense=dense.tolist(), **targets)
        predicted = model.predict(nodes, dense=later, **targets)
        model.save_artifact_json(path)
        stored = json.load(open(path))
        emb = stored["encoder"]["embeddings"]
        if mode == "pair":
            layouts = ([pair_row(d, emb[u], emb[v]) for d, u, v in zip(later, nodes, partners)],
                       [pair_row([], emb[u], emb[v]) + list(d) for d, u, v in zip(later, nodes, partners)])
        else:
            layouts = ([list(d) + emb[u] for d, u in zip(later, nodes)],
                       [emb[u] + list(d) for d, u in zip(later, nodes)])
    ours, swapped = (head_predictions(stored["model"], rows) for rows in layouts)
    assert stored["model"]["feature_count"] == len(layouts[0][0])
    assert np.allclose(predicted, ours, rtol=0, atol=1e-9)
    assert not np.allclose(predicted, swapped, rtol=0, atol=1e-3)  # the check tells the layouts apart
    text = page()
    assert ("its features are the `dense` row, emb(u), emb(v), |u − v| and u ⊙ v, the last two element by element: "
            "four times the embedding width after the dense values") in text
    assert "The head's row for sample i is the `dense` row i followed by the embedding of the i-th id." in text


def test_the_node2vec_regressor_walks_as_its_encoder_alone(tmp_path):
    weights = [1.0, 4.0] * 8
    regressor = venlora.StandaloneNode2VecRegressor(dim=4, walks_per_node=4, seed=2, n_estimators=2)
    regressor.fit(8, RING, list(range(8)), [float(i) for i in range(8)], edge_weights=weights)
    regressor.save_artifact_json(str(tmp_path / "walks.json"))
    alone = venlora.Node2VecEncoder(dim=4, walks_per_node=4, seed=2)
    alone.fit(8, RING, weights)
    stored = json.load(open(tmp_path / "walks.json"))["encoder"]["embeddings"]
    assert np.array_equal(np.float32(stored), np.float32(alone.encode()))
    unweighted = venlora.Node2VecEncoder(dim=4, walks_per_node=4, seed=2)
    unweighted.fit(8, RING)
    assert not np.array_equal(np.float32(stored), np.float32(unweighted.encode()))  # the weights steer the walks
    for bad, message in (([1.0], "edge_weights length must match edge count"),
                         ([-1.0] * 16, "edge_weights must be finite and non-negative")):
        with pytest.raises(ValueError, match=f"^invalid argument: {message}$"):
            regressor.fit(8, RING, [0, 1], [1.0, 2.0], edge_weights=bad)
        assert f"\"invalid argument: {message}\"" in page()

@pytest.mark.parametrize("name", ["StandaloneGraphSageRegressor", "StandaloneHeteroGraphSageRegressor",
                                  "StandaloneHinSageRegressor"])
def test_the_graphsage_family_regressors_train_as_their_encoders_alone(tmp_path, name):
    features = np.random.default_rng(0).standard_normal((8, 3)).tolist()
    typed = [(s, t, 0) for s, t in RING]
    settings = dict(input_dim=3, hidden_dims=[4], epochs=3, seed=5)
    y = [float(i) for i in range(8)]
    if name == "StandaloneGraphSageRegressor":
        regressor = venlora.StandaloneGraphSageRegressor(n_estimators=2, **settings)
        regressor.fit(features, RING, list(range(8)), y)
        encoder = venlora.GraphSageEncoder(**settings)
        encoder.fit(8, RING, features)
    elif name == "StandaloneHeteroGraphSageRegressor":
        regressor = venlora.StandaloneHeteroGraphSageRegressor(relation_count=1, n_estimators=2, **settings)
        regressor.fit(features, typed, list(range(8)), y)
        encoder = venlora.HeteroGraphSageEncoder(relation_count=1, **settings)
        encoder.fit(8, typed, features)
    else:
        regressor = venlora.StandaloneHinSageRegressor(node_type_count=1, edge_type_triples=[(0, 0, 0)],
                                                       n_estimators=2, **settings)
        regressor.fit(features, [0] * 8, typed, list(range(8)), y)
        encoder = venlora.HinSageEncoder(node_type_count=1, edge_type_triples=[(0, 0, 0)], **settings)
        encoder.fit([0] * 8, typed, features)
    regressor.save_artifact_json(str(tmp_path / "regressor.json"))
    assert json.load(open(tmp_path / "regressor.json"))["encoder"] == json.loads(encoder.to_artifact_json())
    assert "train a fresh encoder on the graph without labels, exactly as the encoder alone would" in page()
