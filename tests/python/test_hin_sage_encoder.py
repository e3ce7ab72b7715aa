"""HinSageEncoder from Python: the schema checks of the constructor in order,
the typed-graph checks with their debug-form texts, deterministic neighbour
caps (the smallest ids), the inner heterogeneous encoder against the
HeteroGraphSageEncoder of the same settings, link rows, the artifact with its
cross-kind refusals, and threads."""

import json

import numpy as np
import pytest

from venlora import _native

S = _native.HinSageEncoder
H = _native.HeteroGraphSageEncoder
IA = "invalid argument: "
TRIPLES = [(0, 0, 1), (1, 1, 0), (0, 2, 0)]


def typed_fixture(n=24, seed=4):
    rng = np.random.default_rng(seed)
    types = [int(t) for t in rng.integers(0, 2, n)]
    by_type = [[v for v in range(n) if types[v] == t] for t in (0, 1)]
    edges = []
    for _ in range(80):
        r = int(rng.integers(0, 3))
        s_type, _, t_type = TRIPLES[r]
        edges.append((int(rng.choice(by_type[s_type])), int(rng.choice(by_type[t_type])), r))
    rows = np.round(rng.standard_normal((n, 3)), 3).astype(np.float32).tolist()
    return types, edges, rows


TYPES, EDGES, ROWS = typed_fixture()


def test_defaults_and_properties():
    m = S(4, 2, [(0, 0, 1)])
    assert (m.relation_count, m.node_type_count, m.edge_type_triples, m.neighbor_samples, m.input_dim,
            m.output_dim, m.is_fitted, m.loss_curve()) == (1, 2, [(0, 0, 1)], [], 4, 16, False, [])
    doc = json.loads(m.to_artifact_json())["model"]
    assert (doc["kind"], doc["config"]["seed"], doc["inner"]["relation_count"]) == \
        ("hin_sage", 11609406442174222900, 1)
    assert "kind" not in doc["inner"]
    assert S(4, 2, [(0, 0, 1), (1, 1, 0)], neighbor_samples=(2, 0)).neighbor_samples == [2, 0]


@pytest.mark.parametrize("args,kwargs,text", [
    ((4, 0, [(0, 0, 0)]), {}, "node_type_count must be positive for a HinSAGE encoder"),
    ((0, 0, []), {}, "node_type_count must be positive for a HinSAGE encoder"),
    ((4, 2, []), {}, "edge_type_triples must be non-empty for a HinSAGE encoder"),
    ((4, 2, [(0, 1, 1)]), {}, "edge_type_triples relation ids must be zero-based and ordered"),
    ((4, 2, [(0, 0, 2)]), {}, "edge_type_triples contain out-of-range node type ids"),
    ((4, 2, [(0, 0, 2), (0, 0, 1)]), {}, "edge_type_triples contain out-of-range node type ids"),
    ((4, 2, [(0, 0, 1)]), dict(hidden_dims=[0], neighbor_samples=[1, 1]), "hidden_dims must contain only positive values"),
    ((4, 2, [(0, 0, 1)]), dict(neighbor_samples=[3, 3]), "neighbor_samples must be empty or have one entry per relation"),
    ((0, 2, [(0, 0, 1)]), dict(neighbor_samples=[3, 3]), "neighbor_samples must be empty or have one entry per relation"),
    ((0, 2, [(0, 0, 1)]), {}, "input feature dimension must be positive"),
])
def test_constructor_checks_in_order(args, kwargs, text):
    with pytest.raises(ValueError) as info:
        S(*args, **kwargs)
    assert str(info.value) == IA + text


def test_constructor_conversion_errors():
    with pytest.raises(ValueError, match="^expected tuple of length 3, but got tuple of length 2$"):
        S(4, 2, [(0, 0)])
    with pytest.raises(TypeError, match="argument 'edge_type_triples'"):
        S(4, 2, "abc")
    with pytest.raises(TypeError, match="argument 'neighbor_samples'"):
        S(4, 2, [(0, 0, 1)], neighbor_samples="1")


@pytest.mark.parametrize("types,edges,rows,text", [
    ([], [], [], IA + "node_types must be non-empty for a HinSAGE graph"),
    ([0, 2], [], [[0] * 4] * 2, IA + "node type id 2 exceeds node_type_count 2"),
    ([0, 1], [(0, 5, 0)], [[0] * 4] * 2, IA + "node id 5 exceeds graph size 2"),
    ([0, 1], [(0, 1, 3)], [[0] * 4] * 2, IA + "relation id 3 exceeds relation count 1"),
    ([0, 1], [(1, 0, 0)], [[0] * 4] * 2, IA + "edge HeteroTypedEdge { source: 1, target: 0, relation: 0 } "
                                          "does not match relation type triple (0, 0, 1)"),
    ([0, 0], [(0, 1, 0)], [[0] * 4] * 2, IA + "edge HeteroTypedEdge { source: 0, target: 1, relation: 0 } "
                                          "does not match relation type triple (0, 0, 1)"),
    ([0, 1], [(0, 1)], [[0] * 4] * 2, "expected tuple of length 3, but got tuple of length 2"),
    ([0, 1], [(0, 1, 0)], [[0] * 4], IA + "expected 2 rows of features, got 1"),
    ([0, 1], [(0, 1, 0)], [[0] * 4, [0] * 3], IA + "row 1 has width 3, expected 4"),
])
def test_graph_checks_in_order(types, edges, rows, text):
    m = S(4, 2, [(0, 0, 1)], epochs=1)
    for call in (m.fit, m.encode_graph):
        with pytest.raises(ValueError) as info:
            call(types, edges, rows)
        assert str(info.value) == text
    assert not m.is_fitted
    assert len(m.fit([0, 1], [(0, 1, 0)], [[0.5] * 4, [0.25] * 4])) == 2 and m.is_fitted


def test_inner_encoder_is_the_heterogeneous_encoder():
    kw = dict(hidden_dims=[5, 2], epochs=3, seed=21)
    hin, het = S(3, 2, TRIPLES, **kw), H(3, 3, **kw)
    assert hin.encode_graph(TYPES, EDGES, ROWS) == het.encode_graph(len(TYPES), EDGES, ROWS)
    assert hin.fit(TYPES, EDGES, ROWS) == het.fit(len(TYPES), EDGES, ROWS)
    assert hin.loss_curve() == het.loss_curve() and hin.encode(ROWS) == het.encode(ROWS)
    inner = json.loads(hin.to_artifact_json())["model"]["inner"]
    assert inner["layers"] == json.loads(het.to_artifact_json())["model"]["layers"]


def test_neighbour_caps_keep_the_smallest_ids():
    kw = dict(hidden_dims=[4], epochs=2, seed=5)
    types = [0] * 10
    rows = np.round(np.random.default_rng(1).standard_normal((10, 3)), 3).tolist()
    triples = [(0, 0, 0), (0, 1, 0)]
    edges = [(0, 9, 0), (0, 4, 0), (0, 7, 0), (0, 1, 1), (0, 3, 1), (0, 5, 1), (2, 8, 0), (2, 8, 0)]
    capped = S(3, 1, triples, neighbor_samples=[2, 0], **kw)
    kept = [(0, 4, 0), (0, 7, 0), (0, 1, 1), (0, 3, 1), (0, 5, 1), (2, 8, 0)]
    # The capped graph, its edges in (source, relation, target) order and
    # duplicates collapsed, is what the inner encoder sees and trains on.
    het = H(3, 2, **kw)
    assert capped.encode_graph(types, edges, rows) == het.encode_graph(10, kept, rows)
    assert capped.fit(types, edges, rows) == het.fit(10, kept, rows)
    assert capped.loss_curve() == het.loss_curve() and capped.encode(rows) == het.encode(rows)
    # Without caps the duplicates stay duplicate positives.
    free = S(3, 1, triples, **kw)
    free.fit(types, edges, rows)
    free_het = H(3, 2, **kw)
    free_het.fit(10, edges, rows)
    assert free.loss_curve() == free_het.loss_curve() != capped.loss_curve()
    one = S(3, 1, [(0, 0, 0)], neighbor_samples=[1], **kw)
    zero = S(3, 1, [(0, 0, 0)], neighbor_samples=[0], **kw)
    h1 = H(3, 1, **kw)
    small = [[1.0, 0.0, 2.0], [0.5, 0.5, 0.5], [3.0, 1.0, 0.0]]
    assert one.encode_graph([0, 0, 0], [(0, 2, 0), (0, 1, 0), (0, 1, 0)], small) == \
        h1.encode_graph(3, [(0, 1, 0)], small)
    assert zero.encode_graph([0, 0, 0], [(0, 2, 0), (0, 1, 0)], small) == \
        h1.encode_graph(3, [(0, 1, 0), (0, 2, 0)], small)


def test_link_embeddings():
    m = S(2, 1, [(0, 0, 0)])
    assert m.link_embeddings([[1.0, 2.0], [3.0, 5.0]], [(0, 1)]) == [[1.0, 2.0, 3.0, 5.0, 2.0, 3.0, 3.0, 10.0]]
    table = np.round(np.random.default_rng(2).standard_normal((6, 3)), 3).astype(np.float32)
    pairs = [(2, 2), (5, 0), (1, 4)] * 200
    want = [np.concatenate([table[a], table[b], np.abs(table[a] - table[b]), table[a] * table[b]]).tolist()
            for a, b in pairs]
    assert m.link_embeddings(table.tolist(), pairs) == want
    assert m.link_embeddings(table.tolist(), pairs)[0][9:] == (table[2] * table[2]).tolist()
    assert m.link_embeddings(table.tolist(), []) == []
    fitted = S(2, 1, [(0, 0, 0)], epochs=1)
    fitted.fit([0, 0], [(0, 1, 0)], [[1, 2], [3, 4]])
    assert fitted.link_embeddings(table.tolist(), pairs) == want
    for emb, prs, text in [([], [(0, 1)], "embeddings must be non-empty with positive width"),
                           ([[]], [], "embeddings must be non-empty with positive width"),
                           ([[1, 2], [1, 2, 3]], [], "embedding rows must have consistent width"),
                           ([[1, 2], [3, 4]], [(0, 2)], "node id 2 exceeds graph size 2"),
                           ([[1, 2], [3, 4]], [(7, 0)], "node id 7 exceeds graph size 2")]:
        with pytest.raises(ValueError) as info:
            m.link_embeddings(emb, prs)
        assert str(info.value) == IA + text


def test_artifact_round_trip_and_kind_checks(tmp_path):
    m = S(3, 2, TRIPLES, hidden_dims=[4], epochs=2, neighbor_samples=[1, 2, 0])
    m.fit(TYPES, EDGES, ROWS)
    path = tmp_path / "hin.json"
    m.save_artifact_json(str(path))
    back = S.load_artifact_json(str(path))
    assert type(back) is S and back.to_artifact_json() == m.to_artifact_json()
    assert (back.node_type_count, back.relation_count, back.edge_type_triples, back.neighbor_samples,
            back.input_dim, back.output_dim, back.loss_curve()) == \
        (2, 3, TRIPLES, [1, 2, 0], 3, 4, m.loss_curve())
    assert back.encode_graph(TYPES, EDGES, ROWS) == m.encode_graph(TYPES, EDGES, ROWS)
    # The top-level caps and widths are not read back; the configuration's are.
    doc = json.loads(path.read_text())
    doc["model"]["neighbor_samples"], doc["model"]["input_dim"] = [9], 77
    path.write_text(json.dumps(doc))
    again = S.load_artifact_json(str(path))
    assert (again.neighbor_samples, again.input_dim) == ([1, 2, 0], 3)
    with pytest.raises(ValueError, match="^invalid argument: artifact model kind is not heterogeneous$"):
        H.load_artifact_json(str(path))
    with pytest.raises(ValueError, match="^invalid argument: artifact model kind is not homogeneous$"):
        _native.GraphSageEncoder.load_artifact_json(str(path))
    _native.GraphSageEncoder(3).save_artifact_json(str(path))
    with pytest.raises(ValueError, match="^invalid argument: artifact model kind is not hinsage$"):
        S.load_artifact_json(str(path))
    H(3, 1).save_artifact_json(str(path))
    with pytest.raises(ValueError, match="^invalid argument: artifact model kind is not hinsage$"):
        S.load_artifact_json(str(path))


def test_a_damaged_inner_layer_is_refused(tmp_path):
    doc = json.loads(S(3, 2, TRIPLES, hidden_dims=[4, 2]).to_artifact_json())
    doc["model"]["inner"]["layers"][1]["relation_weights"].pop()
    path = tmp_path / "bad.json"
    path.write_text(json.dumps(doc))
    with pytest.raises(ValueError, match="^invalid argument: relation count must match hetero neighbor tensor$"):
        S.load_artifact_json(str(path))


def test_a_relation_count_other_than_the_triples_is_refused_when_read(tmp_path):
    doc = json.loads(S(3, 2, TRIPLES, hidden_dims=[4]).to_artifact_json())
    path = tmp_path / "bad.json"
    # The relations are the triples: a count edited apart from them (or triples
    # dropped under it) would give the property one count and the fit another.
    for edit in (dict(relation_count=2), dict(relation_count=4),
                 dict(edge_type_triples=TRIPLES[:2])):
        path.write_text(json.dumps(dict(doc, model=dict(doc["model"], **edit))))
        with pytest.raises(ValueError) as info:
            S.load_artifact_json(str(path))
        assert str(info.value) == IA + "edge_type_triples length must match relation_count"
    path.write_text(json.dumps(doc))
    assert S.load_artifact_json(str(path)).relation_count == 3


def test_threads_agree(thread_counts_agree):
    out = thread_counts_agree("""
        import hashlib
        import numpy as np
        from venlora import _native
        rng = np.random.default_rng(9)
        n = 2000
        types = [int(t) for t in rng.integers(0, 2, n)]
        by = [[v for v in range(n) if types[v] == t] for t in (0, 1)]
        triples = [(0, 0, 1), (1, 1, 0), (0, 2, 0)]
        edges = []
        for r in rng.integers(0, 3, 8000):
            a, _, b = triples[r]
            edges.append((int(rng.choice(by[a])), int(rng.choice(by[b])), int(r)))
        rows = rng.standard_normal((n, 6)).astype(np.float32)
        m = _native.HinSageEncoder(6, 2, triples, hidden_dims=[8, 4], epochs=2, neighbor_samples=[3, 0, 2],
                                   backend="cpu")
        emb = np.array(m.fit(types, edges, rows), np.float32)
        links = np.array(m.link_embeddings(emb, [(int(a), int(b)) for a, b in rng.integers(0, n, (5000, 2))]),
                         np.float32)
        print(hashlib.sha256(emb.tobytes()).hexdigest(), hashlib.sha256(links.tobytes()).hexdigest(),
              m.loss_curve())
    """)
    assert len(out.splitlines()) == 1
