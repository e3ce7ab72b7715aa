"""The four standalone link predictors from Python: scores against the
sigmoid of independently computed dot products of the matching encoder's
embeddings, the constructor, fit and scoring checks in order, refits that
fail and leave the previous fit in place, and the artifacts: round trips,
their layout and the loaders' refusals in order."""

import json
import math

import numpy as np
import pytest

from file_edits import edited
from venlora import _native

GS = _native.StandaloneGraphSageLinkPredictor
HG = _native.StandaloneHeteroGraphSageLinkPredictor
HIN = _native.StandaloneHinSageLinkPredictor
N2V = _native.StandaloneNode2VecLinkPredictor
IA = "invalid argument: "

RNG = np.random.default_rng(3)
ROWS = np.round(RNG.standard_normal((10, 3)), 3).tolist()
EDGES = [(i, (i + 1) % 10) for i in range(10)] + [(i, (3 * i + 2) % 10) for i in range(10)]
TYPED = [(s, t, i % 2) for i, (s, t) in enumerate(EDGES)]
TYPES = [i % 2 for i in range(10)]
TRIPLES = [(0, 0, 0), (0, 1, 1), (1, 2, 0), (1, 3, 1)]
HIN_EDGES = [(s, t, (s % 2) * 2 + t % 2) for s, t in EDGES]
PAIRS = [(0, 1), (2, 7), (9, 9), (4, 0)]
SMALL = dict(hidden_dims=[6, 4], epochs=4, backend="cpu")


def sigmoid_scores(embeddings, pairs):
    """f64 products added in index order, then 1 / (1 + exp(-x))."""
    e = [[float(np.float32(v)) for v in row] for row in embeddings]
    out = []
    for s, t in pairs:
        x = 0.0
        for a, b in zip(e[s], e[t]):
            x += a * b
        out.append(1.0 / (1.0 + math.exp(-x)))
    return out


def made(kind, **over):
    settings = dict(SMALL, **over)
    if kind is GS:
        return GS(3, **settings)
    if kind is HG:
        return HG(3, 2, **settings)
    if kind is HIN:
        return HIN(3, 2, TRIPLES, **settings)
    return N2V(dim=4, walks_per_node=2, epochs=2, backend="cpu", **over)


def fit(m):
    if isinstance(m, GS):
        m.fit(ROWS, EDGES)
    elif isinstance(m, HG):
        m.fit(ROWS, TYPED)
    elif isinstance(m, HIN):
        m.fit(ROWS, TYPES, HIN_EDGES)
    else:
        m.fit(10, EDGES)


def scores(m, pairs=PAIRS):
    return m.predict_scores(pairs) if isinstance(m, N2V) else m.predict_scores(ROWS, pairs)


KINDS = [pytest.param(k, id=k.__name__) for k in (GS, HG, HIN, N2V)]


# ------------------------------------------------------------ scores

@pytest.mark.parametrize("kind,encoder,fit_encoder,encode", [
    (GS, lambda: _native.GraphSageEncoder(3, **SMALL), lambda e: e.fit(10, EDGES, ROWS),
     lambda e, edges: e.encode_graph(10, edges, ROWS)),
    (HG, lambda: _native.HeteroGraphSageEncoder(3, 2, **SMALL), lambda e: e.fit(10, TYPED, ROWS),
     lambda e, edges: e.encode_graph(10, edges and TYPED, ROWS)),
    (HIN, lambda: _native.HinSageEncoder(3, 2, TRIPLES, **SMALL), lambda e: e.fit(TYPES, HIN_EDGES, ROWS),
     lambda e, edges: e.encode_graph(TYPES, HIN_EDGES, ROWS)),
], ids=["GraphSage", "HeteroGraphSage", "HinSage"])
def test_scores_are_the_sigmoid_of_the_encoders_dot_products(kind, encoder, fit_encoder, encode):
    m, e = made(kind), encoder()
    if kind is not HIN:  # a HinSAGE predictor has no graph before its fit
        assert m.predict_scores(ROWS, PAIRS) == sigmoid_scores(encode(e, []), PAIRS)
    fit(m)
    fit_encoder(e)
    got = m.predict_scores(ROWS, PAIRS)
    assert got == sigmoid_scores(encode(e, EDGES), PAIRS)
    assert all(0.0 < s < 1.0 for s in got) and isinstance(got, list)


def test_node2vec_scores_its_learned_rows():
    m = made(N2V)
    e = _native.Node2VecEncoder(dim=4, walks_per_node=2, epochs=2)
    m.fit(10, EDGES)
    e.fit(10, EDGES)
    assert m.predict_scores(PAIRS) == sigmoid_scores(e.encode(), PAIRS)


def test_orthogonal_rows_score_one_half_and_ids_are_bounded():
    m = GS(2, hidden_dims=[], backend="cpu")  # no layers: the rows are the embeddings
    rows = [[1.0, 0.0], [0.0, 3.0], [2.0, 0.0]]
    assert m.predict_scores(rows, [(0, 1), (0, 2), (1, 1)]) == [0.5, 1 / (1 + math.exp(-2.0)),
                                                                 1 / (1 + math.exp(-9.0))]
    assert m.predict_scores(rows, [(2, 2)]) == [1 / (1 + math.exp(-4.0))]
    for bad in [(0, 3), (3, 0)]:
        with pytest.raises(ValueError, match="^" + IA + "source or target node id exceeds node count$"):
            m.predict_scores(rows, [bad])
    assert m.predict_scores(rows, []) == []
    with pytest.raises(ValueError, match="^" + IA + "node_count must be positive for a homogeneous graph$"):
        m.predict_scores([], [])  # no rows: the graph builder refuses before any scoring


# ------------------------------------------------------------ messages in order

def test_constructor_messages():
    cases = [
        (lambda: HIN(4, 0, [(0, 0, 1)]), IA + "node_type_count must be positive for a HinSAGE encoder"),
        (lambda: HIN(4, 2, []), IA + "edge_type_triples must be non-empty for a HinSAGE encoder"),
        (lambda: HIN(4, 2, [(0, 1, 1)]), IA + "edge_type_triples relation ids must be zero-based and ordered"),
        (lambda: HIN(4, 2, [(0, 0, 2)]), IA + "edge_type_triples contain out-of-range node type ids"),
        (lambda: HIN(4, 2, [(0, 0, 1)], hidden_dims=[0]), IA + "hidden_dims must contain only positive values"),
        (lambda: HIN(4, 2, [(0, 0, 1)], neighbor_samples=[5, 5]),
         IA + "neighbor_samples must be empty or have one entry per relation"),
        (lambda: HIN(0, 2, [(0, 0, 1)]), IA + "input feature dimension must be positive"),
        (lambda: GS(0), IA + "input feature dimension must be positive"),
        (lambda: GS(3, hidden_dims=[2, 0]), IA + "hidden_dims must contain only positive values"),
        (lambda: HG(0, 0), IA + "input feature dimension must be positive"),
        (lambda: HG(3, 0), IA + "relation_count must be positive for a hetero model"),
        (lambda: HG(3, 1, hidden_dims=[0]), IA + "hidden_dims must contain only positive values"),
        (lambda: N2V(dim=0), IA + "dim must be positive"),
        (lambda: N2V(p=0.0), IA + "p and q must be positive"),
        (lambda: N2V(l2_regularization=-1.0), IA + "l2_regularization must be non-negative"),
    ]
    for make, message in cases:
        with pytest.raises(ValueError) as info:
            make()
        assert str(info.value) == message
    for make in (lambda: GS(3, backend="nope"), lambda: N2V(backend="nope"),
                 lambda: HIN(4, 2, [(0, 0, 1)], backend="nope")):
        with pytest.raises(ValueError, match="^" + IA + "unknown compute backend "):
            make()
    assert GS(3, backend="CPU").backend == "cpu"
    assert N2V(backend="Cpu").backend == "cpu"
    assert HIN(4, 2, [(0, 0, 1)]).backend in {"cpu", "webgpu", "directml", "cuda", "rocm", "metal"}
    with pytest.raises(TypeError, match="^argument 'edge_type_triples': "):
        HIN(4, 2, [[0, 0, 1]])
    with pytest.raises(TypeError, match="^argument 'backend': "):
        GS(3, backend=1)
    with pytest.raises(TypeError, match="^argument 'epochs': "):
        N2V(epochs=None)


def test_hinsage_fit_and_scoring_messages():
    m = HIN(4, 2, [(0, 0, 1)], backend="cpu")
    rows = [[0.1 * (i + k) for k in range(4)] for i in range(4)]
    with pytest.raises(ValueError, match="^" + IA + "node_types must be non-empty for a HinSAGE graph$"):
        m.predict_scores(rows, [(0, 1)])
    assert m.fit(rows, [0, 1, 0, 1], [(0, 1, 0), (2, 3, 0)]) is None
    got = m.predict_scores(rows, [(0, 1), (3, 2)])
    assert len(got) == 2 and all(0 < s < 1 for s in got)
    with pytest.raises(ValueError, match="^" + IA + "source or target node id exceeds node count$"):
        m.predict_scores(rows, [(0, 9)])
    assert m.predict_scores(rows, []) == []
    with pytest.raises(TypeError, match="^argument 'pairs': "):
        m.predict_scores(rows, [[0, 1]])
    with pytest.raises(ValueError, match="^expected tuple of length 2, but got tuple of length 3$"):
        m.predict_scores(rows, [(0, 1, 2)])
    with pytest.raises(ValueError, match="^" + IA + "expected 4 rows of features, got 3$"):
        m.predict_scores(rows[:3], [(0, 1)])
    with pytest.raises(ValueError, match="^" + IA + r"edge .* does not match relation type triple "):
        m.fit(rows, [0, 1, 0, 1], [(0, 2, 0)])
    with pytest.raises(ValueError, match="^" + IA + "node type id 2 exceeds node_type_count 2$"):
        m.fit(rows, [0, 2, 0, 1], [(0, 1, 0)])
    with pytest.raises(ValueError, match="^expected tuple of length 3, but got tuple of length 2$"):
        m.fit(rows, [0, 1, 0, 1], [(0, 1)])
    with pytest.raises(TypeError, match="^argument 'node_types': "):
        m.fit(rows, "0101", [(0, 1, 0)])


def test_graphsage_and_node2vec_messages():
    m = GS(3, backend="cpu")
    rows = [[0.0, 1.0, 2.0], [1.0, 0.0, 1.0]]
    assert len(m.predict_scores(rows, [(0, 1)])) == 1  # never fitted: the untrained encoder
    with pytest.raises(ValueError, match="^" + IA + "node id 5 exceeds graph size 2$"):
        m.fit(rows, [(0, 5)])
    with pytest.raises(ValueError, match="^" + IA + "row 1 has width 2, expected 3$"):
        m.fit([[0.0, 1.0, 2.0], [1.0, 0.0]], [(0, 1)])
    m.fit(rows + [[1.0, 1.0, 1.0]], [(0, 2)])
    with pytest.raises(ValueError, match="^" + IA + "node id 2 exceeds graph size 2$"):
        m.predict_scores(rows, [(0, 1)])  # the stored edge names a row not given now
    with pytest.raises(TypeError, match="^argument 'edges': "):
        m.fit(rows, [[0, 1]])
    h = HG(3, 2, backend="cpu")
    with pytest.raises(ValueError, match="^" + IA + "relation id 2 exceeds relation count 2$"):
        h.fit(rows, [(0, 1, 2)])
    n = N2V()
    with pytest.raises(ValueError, match="^" + IA + "Node2VecEncoder must be fitted before encode$"):
        n.predict_scores([(0, 1)])
    with pytest.raises(ValueError, match="^" + IA + "edge_weights length must match edge count$"):
        n.fit(3, [(0, 1), (1, 2)], [1.0])
    with pytest.raises(ValueError, match="^" + IA + "edge_weights must be finite and non-negative$"):
        n.fit(3, [(0, 1), (1, 2)], [1.0, -1.0])
    with pytest.raises(ValueError, match="^" + IA + "node_count must be positive$"):
        n.fit(0, [])
    with pytest.raises(OverflowError):
        n.fit(-1, [])


@pytest.mark.parametrize("kind", KINDS)
def test_failed_refit_leaves_the_previous_fit(kind):
    m = made(kind)
    fit(m)
    before = scores(m)
    bad = [list(r) for r in ROWS]
    bad[4][1] = float("nan")
    with pytest.raises(ValueError):
        if kind is GS:
            m.fit(bad, [(0, 1)])
        elif kind is HG:
            m.fit(bad, [(0, 1, 0)])
        elif kind is HIN:
            m.fit(bad, TYPES, [(0, 1, 1)])
        else:
            m.fit(10, [(0, 1)], [1.0, 2.0])
    assert scores(m) == before


# ------------------------------------------------------------ artifacts

@pytest.mark.parametrize("kind", KINDS)
def test_round_trips_give_the_same_scores_and_text(kind, tmp_path):
    m = made(kind)
    fit(m)
    path = str(tmp_path / "m.json")
    m.save_artifact_json(path)
    text = open(path).read()
    assert text.endswith("}") and text.startswith("{\n  \"artifact_type\": ")
    back = type(m).load_artifact_json(path)
    assert type(back) is type(m) and back.backend == m.backend
    assert scores(back) == scores(m)
    back.save_artifact_json(path + "2")
    assert open(path + "2").read() == text
    keys = list(json.loads(text))
    assert keys == {GS: ["artifact_type", "artifact_version", "input_dim", "encoder", "edges"],
                    HG: ["artifact_type", "artifact_version", "input_dim", "relation_count", "encoder", "edges"],
                    HIN: ["artifact_type", "artifact_version", "input_dim", "node_type_count", "edge_type_triples",
                          "node_types", "encoder", "edges"],
                    N2V: ["artifact_type", "artifact_version", "encoder", "backend"]}[kind]
    # Refitting a loaded predictor starts again from the seed's weights.
    fit(back)
    assert scores(back) == scores(m)


@pytest.mark.parametrize("kind", KINDS)
def test_never_fitted_predictors_save_and_load_as_never_fitted(kind, tmp_path):
    m = made(kind)
    path = str(tmp_path / "m.json")
    m.save_artifact_json(path)
    stored = json.loads(open(path).read())
    back = type(m).load_artifact_json(path)
    if kind is N2V:
        assert stored["encoder"]["embeddings"] == [] and "backend" in stored
        with pytest.raises(ValueError, match="must be fitted before encode"):
            back.predict_scores([(0, 1)])
    elif kind is HIN:
        assert stored["edges"] == [] and stored["node_types"] == []
        with pytest.raises(ValueError, match="node_types must be non-empty"):
            back.predict_scores(ROWS, [(0, 1)])
    else:
        assert stored["edges"] == []
        assert back.predict_scores(ROWS, PAIRS) == m.predict_scores(ROWS, PAIRS)


def test_a_save_that_would_not_load_is_refused(tmp_path):
    m = GS(3, learning_rate=float("inf"), **{k: v for k, v in SMALL.items()})
    path = tmp_path / "m.json"
    path.write_text("previous")
    with pytest.raises(ValueError, match="^json error: artifact holds a non-finite number"):
        m.save_artifact_json(str(path))
    assert path.read_text() == "previous"


def _saved(kind, tmp_path):
    m = made(kind)
    fit(m)
    path = tmp_path / f"{kind.__name__}.json"
    m.save_artifact_json(str(path))
    return json.loads(path.read_text())


def _load(kind, record, tmp_path):
    path = tmp_path / "edited.json"
    path.write_text(json.dumps(record))
    return kind.load_artifact_json(str(path))


def test_load_refusals_in_order(tmp_path):
    hin = _saved(HIN, tmp_path)
    for edit, message in [
        (dict(artifact_type="venlora.neural.standalone_graphsage_link_predictor", artifact_version=2),
         IA + "unexpected artifact type: venlora.neural.standalone_graphsage_link_predictor"),
        (dict(artifact_type="venlora.neural.standalone_HinSage_link_predictor"),
         IA + "unexpected artifact type: venlora.neural.standalone_HinSage_link_predictor"),
        (dict(artifact_version=2), IA + "unsupported artifact version: 2"),
    ]:
        with pytest.raises(ValueError) as info:
            _load(HIN, dict(hin, **edit), tmp_path)
        assert str(info.value) == message
    for version in (1.0, -1, 4294967296):
        with pytest.raises(ValueError, match="^json error: "):
            _load(HIN, dict(hin, artifact_version=version), tmp_path)
    with pytest.raises(ValueError, match="^json error: missing field `relation_count`"):
        _load(HG, hin, tmp_path)
    with pytest.raises(ValueError, match="^json error: "):
        _load(GS, hin, tmp_path)  # its edges are triples
    with pytest.raises(ValueError, match="^" + IA + "unexpected artifact type: venlora.neural.standalone_hinsage"):
        _load(GS, dict(hin, edges=[]), tmp_path)
    gs = _saved(GS, tmp_path)
    with pytest.raises(ValueError, match="^" + IA + "artifact model kind is not homogeneous$"):
        _load(GS, dict(gs, encoder=_saved(HG, tmp_path)["encoder"]), tmp_path)
    with pytest.raises(ValueError, match="^json error: missing field `input_dim`"):
        _load(GS, {k: v for k, v in gs.items() if k not in ("input_dim", "encoder")}, tmp_path)
    reordered = dict(reversed(list(gs.items())), extra={"a": [1, None, {"b": 2}]}, more=3.5)
    assert _load(GS, reordered, tmp_path).predict_scores(ROWS, PAIRS) == \
        _load(GS, gs, tmp_path).predict_scores(ROWS, PAIRS)
    with pytest.raises(ValueError, match="^io error: "):
        GS.load_artifact_json(str(tmp_path / "missing.json"))
    with pytest.raises(TypeError, match="^argument 'path': "):
        GS.load_artifact_json(tmp_path / "missing.json")


@pytest.mark.parametrize("kind", KINDS)
def test_negative_samples_are_bounded_when_made_and_when_read(kind, tmp_path):
    text = IA + "negative_samples must be at most 1048576"
    for n in ((1 << 20) + 1, 1 << 31, (1 << 64) - 1):
        with pytest.raises(ValueError) as info:
            made(kind, negative_samples=n)
        assert str(info.value) == text
    made(kind, negative_samples=1 << 20)
    doc = _saved(kind, tmp_path)
    config = doc["encoder"]["config"] if kind is N2V else doc["encoder"]["model"]["config"]
    edits = [("negative_samples", 1 << 31, text)]
    if kind is N2V:
        epochs = IA + "epochs must be at most 268435456"
        with pytest.raises(ValueError) as info:
            N2V(epochs=1 << 31)
        assert str(info.value) == epochs
        edits.append(("epochs", 1 << 31, epochs))
    for key, value, message in edits:
        stored = config[key]
        config[key] = value
        with pytest.raises(ValueError) as info:
            _load(kind, doc, tmp_path)
        assert str(info.value) == message
        config[key] = stored


# A stored endpoint that no graph the compute back ends take could hold
# (4294967294 nodes at most) is refused on reading, as scoring would refuse it;
# HinSAGE's stored graph is checked whole against its node types.
@pytest.mark.parametrize("kind,edit,text", [
    (GS, lambda d: d["edges"].__setitem__(0, [2**63, 1]), "node id 9223372036854775808 exceeds graph size 4294967294"),
    (GS, lambda d: d["edges"].__setitem__(5, [3, 4294967294]), "node id 4294967294 exceeds graph size 4294967294"),
    (HG, lambda d: d["edges"].__setitem__(2, [2**63, 1, 0]), "node id 9223372036854775808 exceeds graph size 4294967294"),
    (HG, lambda d: d["edges"].__setitem__(2, [0, 1, 7]), "relation id 7 exceeds relation count 2"),
    (HIN, lambda d: d["edges"].__setitem__(1, [2**63, 1, 0]), "node id 9223372036854775808 exceeds graph size 10"),
    (HIN, lambda d: d["node_types"].__setitem__(0, 5), "node type id 5 exceeds node_type_count 2"),
], ids=["pair-source", "pair-at-bound", "typed-source", "relation", "hin-source", "hin-type"])
def test_stored_edges_are_checked_when_read(kind, edit, text, tmp_path):
    doc = _saved(kind, tmp_path)
    edit(doc)
    with pytest.raises(ValueError) as info:
        _load(kind, doc, tmp_path)
    assert str(info.value) == IA + text
    if kind is GS:
        # Inside that range the id loads, and scoring over ten rows refuses it.
        doc["edges"] = [[3, 4294967293]]
        with pytest.raises(ValueError) as info:
            scores(_load(kind, doc, tmp_path))
        assert str(info.value) == IA + "node id 4294967293 exceeds graph size 10"


@pytest.mark.parametrize("kind", KINDS)
def test_unknown_members_nest_within_the_budget_like_known_ones(kind, tmp_path):
    doc = _saved(kind, tmp_path)
    text = json.dumps(doc)
    path = tmp_path / "deep.json"
    for levels in (126, 127, 200_000):
        path.write_text('{"zz": ' + "[" * levels + "]" * levels + ", " + text[1:])
        if levels == 126:  # the object and 126 arrays: 127 levels
            assert scores(kind.load_artifact_json(str(path))) == scores(_load(kind, doc, tmp_path))
            continue
        with pytest.raises(ValueError) as info:
            kind.load_artifact_json(str(path))
        assert str(info.value) == "json error: recursion limit exceeded at line 1 column 134"


def test_node2vec_backend_on_load(tmp_path):
    n2v = _saved(N2V, tmp_path)
    without = {k: v for k, v in n2v.items() if k != "backend"}
    loaded = _load(N2V, without, tmp_path)
    assert loaded.backend == N2V().backend  # this machine's automatic selection
    assert loaded.predict_scores(PAIRS) == _load(N2V, n2v, tmp_path).predict_scores(PAIRS)
    with pytest.raises(ValueError, match="^json error: "):
        _load(N2V, dict(n2v, backend=None), tmp_path)
    for name in ("auto", "CPU", ""):
        with pytest.raises(ValueError) as info:
            _load(N2V, dict(n2v, backend=dict(n2v["backend"], selected=name)), tmp_path)
        assert str(info.value) == IA + f"backend {name} does not implement link-prediction pair scoring"
    assert _load(N2V, dict(n2v, backend=dict(n2v["backend"], selected="cuda")), tmp_path).backend == "cuda"
    path = tmp_path / "array.json"
    path.write_text(json.dumps([n2v["artifact_type"], 1, n2v["encoder"]]))
    assert N2V.load_artifact_json(str(path)).predict_scores(PAIRS) == _load(N2V, n2v, tmp_path).predict_scores(PAIRS)


def test_array_forms(tmp_path):
    gs = _saved(GS, tmp_path)
    values = list(gs.values())
    path = tmp_path / "array.json"
    path.write_text(json.dumps(values[:4]))
    with pytest.raises(ValueError, match="^json error: invalid length 4, expected struct "
                                         "GraphSageLinkPredictorArtifact with 5 elements"):
        GS.load_artifact_json(str(path))
    path.write_text(json.dumps(values + [0]))
    with pytest.raises(ValueError, match="^json error: trailing characters"):
        GS.load_artifact_json(str(path))
    path.write_text(json.dumps(values) + " \n\t")
    assert GS.load_artifact_json(str(path)).predict_scores(ROWS, PAIRS) == _load(GS, gs, tmp_path).predict_scores(
        ROWS, PAIRS)
    path.write_text(json.dumps(values) + "x")
    with pytest.raises(ValueError, match="^json error: trailing characters"):
        GS.load_artifact_json(str(path))
    path.write_text(json.dumps(gs).replace('"input_dim": 3', '"input_dim": 3, "input_dim": 3'))
    with pytest.raises(ValueError, match="^json error: duplicate field `input_dim`"):
        GS.load_artifact_json(str(path))
    path.write_bytes(b'{"artifact_type": "\xff"}')
    with pytest.raises(ValueError, match="^io error: "):
        GS.load_artifact_json(str(path))


def test_the_writer_puts_every_element_on_its_own_line(tmp_path):
    m = HIN(3, 2, [(0, 0, 1)], hidden_dims=[2], epochs=1, backend="cpu")
    m.fit(ROWS[:2], [0, 1], [(0, 1, 0)])
    path = tmp_path / "m.json"
    m.save_artifact_json(str(path))
    text = path.read_text()
    assert '  "node_types": [\n    0,\n    1\n  ],' in text
    assert '  "edges": [\n    [\n      0,\n      1,\n      0\n    ]\n  ]\n}' in text
    assert '  "edge_type_triples": [\n    [\n      0,\n      0,\n      1\n    ]\n  ],' in text


# Edits of a fitted predictor that its first scoring (or save) refuses whatever
# the caller passes: refused when read, with the same words. The predictor's
# sizes are its encoder's, or the graph it builds is not the one the encoder reads.
@pytest.mark.parametrize("kind,place,value,message", [
    (GS, ("encoder", "model", "layers", 0, "bias", 0), 1e39, IA + "dense layer inputs must be finite and rectangular"),
    (GS, ("encoder", "model", "layers", 1, "in_dim"), 5,
     IA + "dense layer weights length must equal input width times output width"),
    (GS, ("encoder", "model", "loss_curve", 0), 1e39, "json error: artifact holds a non-finite number, which cannot be saved"),
    (HG, ("relation_count",), 3, IA + "relation count must match hetero neighbor tensor"),
    (HG, ("encoder", "model", "relation_count"), 3, IA + "relation count must match hetero neighbor tensor"),
    (HIN, ("node_type_count",), 3, IA + "HinSAGE graph node_type_count does not match encoder"),
    (HIN, ("encoder", "model", "edge_type_triples", 0, 0), 1, IA + "HinSAGE graph edge_type_triples do not match encoder"),
    (HIN, ("encoder", "model", "inner", "layers", 0, "self_weight", 0), -1e39,
     IA + "dense layer inputs must be finite and rectangular"),
])
def test_files_that_scoring_or_saving_would_refuse_are_refused_when_read(tmp_path, kind, place, value, message):
    record = _saved(kind, tmp_path)
    _load(kind, record, tmp_path)
    with pytest.raises(ValueError) as info:
        _load(kind, edited(record, place, value), tmp_path)
    assert str(info.value) == message


def test_a_layerless_predictor_holds_its_relation_count_to_its_encoders(tmp_path):
    # A layerless encoder has nothing to train, so its fit is refused; a file
    # that an earlier build wrote after such a fit (a curve of zeros) still reads.
    m = HG(3, 2, hidden_dims=[], epochs=1, backend="cpu")
    with pytest.raises(ValueError, match="^invalid argument: hidden_dims is empty"):
        fit(m)
    path = tmp_path / "m.json"
    m.save_artifact_json(str(path))
    record = json.loads(path.read_text())
    record["encoder"]["model"]["loss_curve"] = [0.0]
    record["edges"] = [list(e) for e in TYPED]
    old = _load(HG, record, tmp_path)
    assert old.predict_scores(ROWS, PAIRS) == sigmoid_scores(ROWS, PAIRS)
    for place in (("relation_count",), ("encoder", "model", "relation_count")):
        with pytest.raises(ValueError) as info:
            _load(HG, edited(record, place, 3), tmp_path)
        assert str(info.value) == IA + "relation count must match hetero neighbor tensor"


def planted_two_blocks(seed):
    """64 nodes in two blocks (edges inside with probability 0.3, across with
    0.03), features that show the block faintly; 60 edges held out, scored
    against every non-edge."""
    rng = np.random.default_rng(seed)
    block = np.arange(64) % 2
    pairs = [(i, j) for i in range(64) for j in range(i + 1, 64)
             if rng.random() < (0.3 if block[i] == block[j] else 0.03)]
    order = rng.permutation(len(pairs))
    held, kept = [pairs[k] for k in order[:60]], [pairs[k] for k in order[60:]]
    known = set(pairs)
    non_edges = [(i, j) for i in range(64) for j in range(i + 1, 64) if (i, j) not in known]
    rows = (0.5 * np.eye(8)[block] + rng.standard_normal((64, 8))).tolist()
    return rows, kept + [(t, s) for s, t in kept], held, non_edges


def held_out_auc(positive, negative):
    p, n = np.asarray(positive)[:, None], np.asarray(negative)[None, :]
    return float(np.mean((p > n) + 0.5 * (p == n)))


@pytest.mark.parametrize("kind", ["graphsage", "hetero", "hinsage"])
def test_negatives_from_every_node_teach_a_planted_graph(kind):
    # With 64 nodes, negatives that favoured a few ids (multiples of a power
    # of two) left the held-out AUC near chance.
    settings = dict(input_dim=8, hidden_dims=[16], seed=3, negative_samples=1, learning_rate=1.0, epochs=300)
    scores = []
    for seed in range(4):
        rows, edges, held, non_edges = planted_two_blocks(seed)
        typed = [(s, t, 0) for s, t in edges]
        if kind == "graphsage":
            model = GS(**settings)
            model.fit(rows, edges)
        elif kind == "hetero":
            model = HG(relation_count=1, **settings)
            model.fit(rows, typed)
        else:
            model = HIN(node_type_count=1, edge_type_triples=[(0, 0, 0)], **settings)
            model.fit(rows, [0] * 64, typed)
        scores.append(held_out_auc(model.predict_scores(rows, held), model.predict_scores(rows, non_edges)))
    assert np.mean(scores) >= 0.6, scores
