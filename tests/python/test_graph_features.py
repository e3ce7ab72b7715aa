"""The graph feature functions from Python: the directional features' checks
in order, their edge cases and a small graph against an independent float32
NumPy computation, 1 against 8 threads; the pair nodes and the metapath
check with their messages and argument types."""

import math

import numpy as np
import pytest

from machine_backends import available_backends
from venlora import _native

F = _native.graph_compute_directional_features
PAIRS = _native.graph_materialize_source_target_pair_nodes
METAPATH = _native.graph_validate_directed_metapath
IA = "invalid argument: "
f32 = np.float32

NAMES = [
    "source_target_embedding", "target_source_embedding", "forward_reverse_similarity_delta",
    "source_outbound_strength", "target_inbound_strength", "flow_imbalance_ratio", "directed_temporal_drift",
    "source_target_affinity", "target_source_affinity", "forward_flow_weight", "reverse_flow_weight",
    "flow_asymmetry", "source_out_degree_weighted", "target_in_degree_weighted", "od_forward_similarity",
    "od_reverse_similarity", "origin_outbound_strength", "destination_inbound_strength",
    "forward_flow_volume_30d", "reverse_flow_volume_30d", "directional_market_drift",
    "directional_acceptance_rate", "directional_price_pressure",
]
COL = {name: i for i, name in enumerate(NAMES)}


def cosine(a, b):
    sa, sb = f32(-0.0), f32(-0.0)
    for x in a:
        sa = f32(sa + x * x)
    for x in b:
        sb = f32(sb + x * x)
    if sa == 0 or sb == 0:
        return f32(0.0)
    dot = f32(-0.0)
    for x, y in zip(a, b):
        dot = f32(dot + x * y)
    return f32(dot / f32(np.sqrt(sa) * np.sqrt(sb)))


def neighbour_mean(lists, emb, i):
    acc = np.zeros(emb.shape[1], np.float32)
    if lists[i]:
        w = f32(1.0) / f32(len(lists[i]))
        for j in lists[i]:
            acc = acc + w * emb[j]
    return acc


def reference(n, edges, embeddings, weights=None, times=None):
    """The 23 columns in float32, computed step by step in edge order."""
    emb = np.array(embeddings, np.float32)
    w = [f32(1.0)] * len(edges) if weights is None else [f32(v) for v in weights]
    t = [f32(0.0)] * len(edges) if times is None else [f32(v) for v in times]
    out, inn, tout, tin = (np.zeros(n, np.float32) for _ in range(4))
    fwd, rev = [[] for _ in range(n)], [[] for _ in range(n)]
    for e, (s, d) in enumerate(edges):
        out[s] = out[s] + w[e]
        inn[d] = inn[d] + w[e]
        tout[s] = tout[s] + w[e] * t[e]
        tin[d] = tin[d] + w[e] * t[e]
        fwd[s].append(d)
        rev[d].append(s)
    rows = []
    for i in range(n):
        co = cosine(emb[i], neighbour_mean(fwd, emb, i))
        ci = cosine(emb[i], neighbour_mean(rev, emb, i))
        o, x = out[i], inn[i]
        drift = f32(tout[i] / o - tin[i] / x) if o != 0 and x != 0 else f32(0.0)
        s = f32(o + x)

        def ratio(v):
            return f32(0.0) if s == 0 else f32(v / s)

        imb, share_out, share_in, asym = ratio(f32(o - x)), ratio(o), ratio(x), ratio(f32(abs(f32(o - x))))
        rows.append([float(v) for v in (
            co, ci, f32(co - ci), o, x, imb, drift, share_out, share_in, o, x, asym, o, x, co, ci, o, x, o, x,
            drift, share_out, imb)])
    return rows


def columns(prefix="graph"):
    return [f"{prefix}_{n}" for n in NAMES]


def test_a_small_graph_agrees_exactly_with_an_independent_float32_computation():
    rng = np.random.default_rng(59)
    n, d = 9, 5
    edges = [(int(a), int(b)) for a, b in rng.integers(0, n, size=(30, 2))] + [(3, 3), (4, 5), (4, 5)]
    emb = rng.normal(size=(n, d)).astype(np.float32)
    emb[7] = 0.0
    weights = [float(v) for v in rng.normal(1.0, 2.0, size=len(edges))]
    times = [float(v) for v in rng.uniform(0.0, 50.0, size=len(edges))]
    rows, cols = F(n, edges, emb.tolist(), weights, times, backend="cpu")
    assert cols == columns()
    assert rows == reference(n, edges, emb.tolist(), weights, times)
    assert all(type(v) is float for row in rows for v in row)


def test_defaults_and_the_prefix_name_the_columns():
    rows, cols = F(3, [(0, 1)], [[1.0], [2.0], [3.0]], feature_prefix="od", backend="cpu")
    assert cols == columns("od")
    assert rows == reference(3, [(0, 1)], [[1.0], [2.0], [3.0]])


def test_edge_cases_of_the_columns():
    emb = [[1.0, 2.0], [0.5, -1.0], [3.0, 1.0], [0.0, 0.0]]
    # No edges: everything is zero.
    rows, _ = F(4, [], emb, [], [], backend="cpu")
    assert rows == [[0.0] * 23] * 4
    # Node 0 has positive out-edges only.
    rows, _ = F(4, [(0, 1), (0, 2)], emb, [2.0, 3.0], [1.0, 4.0], backend="cpu")
    r = rows[0]
    assert [r[COL[k]] for k in ("flow_imbalance_ratio", "flow_asymmetry", "source_target_affinity",
                                "target_source_affinity", "directed_temporal_drift",
                                "target_source_embedding")] == [1.0, 1.0, 1.0, 0.0, 0.0, 0.0]
    assert r[COL["source_outbound_strength"]] == 5.0 and r[COL["target_inbound_strength"]] == 0.0
    # Out-weight 1 and in-weight -1: S is 0, so every ratio is 0.
    rows, _ = F(4, [(0, 1), (2, 0)], emb, [1.0, -1.0], backend="cpu")
    r = rows[0]
    ratios = ["flow_imbalance_ratio", "source_target_affinity", "target_source_affinity", "flow_asymmetry",
              "directional_acceptance_rate", "directional_price_pressure"]
    assert [r[COL[k]] for k in ratios] == [0.0] * 6
    assert (r[COL["source_outbound_strength"]], r[COL["target_inbound_strength"]]) == (1.0, -1.0)
    # A self-loop: its own out- and in-neighbour, so both cosines are 1.
    rows, _ = F(4, [(2, 2)], emb, [0.5], [3.0], backend="cpu")
    r = rows[2]
    assert (r[COL["source_outbound_strength"]], r[COL["target_inbound_strength"]]) == (0.5, 0.5)
    assert r[COL["source_target_embedding"]] == pytest.approx(1.0, abs=1e-6)
    assert r[COL["target_source_embedding"]] == r[COL["source_target_embedding"]]
    assert r[COL["directed_temporal_drift"]] == 0.0
    # Duplicate edges count twice in the strengths and in the mean.
    dup = [(0, 1), (0, 1), (0, 2)]
    rows, _ = F(4, dup, emb, backend="cpu")
    assert rows == reference(4, dup, emb)
    assert rows[0][COL["source_outbound_strength"]] == 3.0
    # An all-zero embedding has both cosines 0.
    rows, _ = F(4, [(3, 0), (1, 3)], emb, backend="cpu")
    assert rows[3][COL["source_target_embedding"]] == 0.0 and rows[3][COL["target_source_embedding"]] == 0.0


def test_requested_features_match_full_names_byte_for_byte():
    emb = [[1.0], [2.0]]
    full, _ = F(2, [(0, 1)], emb, backend="cpu")
    rows, cols = F(2, [(0, 1)], emb, requested_features=["graph_flow_asymmetry", "nope", "graph_flow_asymmetry",
                                                          "graph_source_outbound_strength"], backend="cpu")
    assert cols == ["graph_flow_asymmetry", "graph_flow_asymmetry", "graph_source_outbound_strength"]
    idx = [COL["flow_asymmetry"], COL["flow_asymmetry"], COL["source_outbound_strength"]]
    assert rows == [[row[i] for i in idx] for row in full]
    assert F(2, [(0, 1)], emb, requested_features=[], backend="cpu") == (full, columns())
    for request in (["flow_asymmetry"], ["GRAPH_flow_asymmetry"], ["graph_flow_asymmetry "]):
        with pytest.raises(ValueError) as e:
            F(2, [(0, 1)], emb, requested_features=request, backend="cpu")
        assert str(e.value) == IA + "directional_features contains no recognized feature names"


WIDTH = IA + "embedding rows must be finite with a consistent positive width"


@pytest.mark.parametrize("args, kwargs, text", [
    ((3, [(0, 9)], [[1.0]]), {"feature_prefix": "", "edge_weights": [1.0, 2.0]},
     IA + "directional feature prefix must be non-empty"),
    ((3, [(0, 9)], [[1.0], [2.0]]), {}, "row count mismatch: expected 3, got 2"),
    ((0, [], []), {}, WIDTH),
    ((2, [], [[], []]), {}, WIDTH),
    ((2, [], [[1.0], [1.0, 2.0]]), {}, WIDTH),
    ((2, [], [[1.0], [math.nan]]), {}, WIDTH),
    ((2, [], [[1.0], [1e39]]), {}, WIDTH),
    ((2, [(0, 1), (1, 0)], [[1.0], [2.0]]), {"edge_weights": [1.0]}, IA + "edge_weights length must match edge count"),
    ((2, [(0, 1)], [[1.0], [2.0]]), {"edge_weights": [math.nan], "edge_timestamps": []},
     IA + "edge_weights must be finite"),
    ((2, [(0, 1)], [[1.0], [2.0]]), {"edge_weights": [1e39]}, IA + "edge_weights must be finite"),
    ((2, [(0, 1)], [[1.0], [2.0]]), {"edge_timestamps": []}, IA + "edge_timestamps length must match edge count"),
    ((2, [(0, 1)], [[1.0], [2.0]]), {"edge_timestamps": [math.inf]}, IA + "edge_timestamps must be finite"),
    ((2, [(0, 1), (1, 2)], [[1.0], [2.0]]), {"backend": "no-such"}, IA + "edge endpoint must be in [0, node_count)"),
])
def test_checks_in_order(args, kwargs, text):
    with pytest.raises(ValueError) as e:
        F(*args, **kwargs)
    assert str(e.value) == text


def test_an_unknown_backend_fails_even_for_tiny_inputs():
    with pytest.raises(ValueError) as e:
        F(1, [], [[1.0]], backend="no-such")
    assert str(e.value).startswith(IA)
    # Names fold ASCII case.
    assert F(1, [], [[1.0]], backend="CPU") == F(1, [], [[1.0]], backend="cpu")


@pytest.mark.parametrize("args, kwargs, error, name", [
    ((-1, [], [[1.0]]), {}, OverflowError, None),
    ((2, [(0, -1)], [[1.0], [1.0]]), {}, OverflowError, None),
    ((2, [[0, 1]], [[1.0], [1.0]]), {}, TypeError, "edges"),
    ((2, "ab", [[1.0], [1.0]]), {}, TypeError, "edges"),
    ((2, [], "ab"), {}, TypeError, "embeddings"),
    ((2, [], [[1.0], [1.0]]), {"edge_weights": "1"}, TypeError, "edge_weights"),
    ((2, [], [[1.0], [1.0]]), {"feature_prefix": None}, TypeError, "feature_prefix"),
    ((2, [], [[1.0], [1.0]]), {"requested_features": [b"graph_flow_asymmetry"]}, TypeError, "requested_features"),
    ((2, [], [[1.0], [1.0]]), {"backend": 3}, TypeError, "backend"),
])
def test_argument_types(args, kwargs, error, name):
    with pytest.raises(error) as e:
        F(*args, **kwargs)
    if name:
        assert f"'{name}'" in str(e.value)


def test_one_and_eight_threads_give_identical_rows(thread_counts_agree):
    thread_counts_agree("""
        import numpy as np
        from venlora import _native
        rng = np.random.default_rng(7)
        n = 3000
        edges = [(int(a), int(b)) for a, b in rng.integers(0, n, size=(12000, 2))]
        emb = rng.normal(size=(n, 6)).tolist()
        w = rng.normal(size=len(edges)).tolist()
        t = rng.uniform(0, 9, size=len(edges)).tolist()
        rows, _ = _native.graph_compute_directional_features(n, edges, emb, w, t, backend="cpu")
        print(np.array(rows, dtype=np.float32).tobytes().hex())
    """)


@pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")
def test_webgpu_agrees_with_the_cpu_above_the_small_work_size():
    rng = np.random.default_rng(3)
    n, d = 500, 8
    edges = [(int(a), int(b)) for a, b in rng.integers(0, n, size=(2048, 2))]
    emb = rng.normal(size=(n, d)).tolist()
    cpu, _ = F(n, edges, emb, backend="cpu")
    gpu, _ = F(n, edges, emb, backend="webgpu")
    np.testing.assert_allclose(np.array(gpu), np.array(cpu), rtol=1e-4, atol=1e-5)


# ---------------------------------------------------------------- pair nodes

def test_pair_nodes_rewrite_each_edge_through_its_pair():
    edges = [("a", "b", "flies"), ("a", "b", "ships"), ("b", "a", "flies")]
    out, pairs = PAIRS(edges)
    assert pairs == ["od_pair:a:b", "od_pair:b:a"]
    assert out == edges + [
        ("a", "od_pair:a:b", "source_to_pair"), ("od_pair:a:b", "b", "pair_to_target"),
        ("a", "od_pair:a:b", "source_to_pair"), ("od_pair:a:b", "b", "pair_to_target"),
        ("b", "od_pair:b:a", "source_to_pair"), ("od_pair:b:a", "a", "pair_to_target")]
    assert all(type(e) is tuple for e in out)
    out, pairs = PAIRS(edges[:2], "in", "out", "od", False)
    assert out == [("a", "od:a:b", "in"), ("od:a:b", "b", "out")] * 2 and pairs == ["od:a:b"]


def test_colons_in_ids_are_escaped_so_pairs_stay_apart_and_texts_may_be_empty():
    edges = [("a:b", "c", "r"), ("a", "b:c", "r"), ("", "b", "r"), ("a\\", ":b", "r"), ("a\\:", "b", "r")]
    out, pairs = PAIRS(edges, include_original_edges=False)
    assert pairs == ["od_pair:a\\:b:c", "od_pair:a:b\\:c", "od_pair::b", "od_pair:a\\\\:\\:b", "od_pair:a\\\\\\::b"]
    assert out[:4] == [("a:b", "od_pair:a\\:b:c", "source_to_pair"), ("od_pair:a\\:b:c", "c", "pair_to_target"),
                       ("a", "od_pair:a:b\\:c", "source_to_pair"), ("od_pair:a:b\\:c", "b:c", "pair_to_target")]
    assert len(out) == 10
    # Each name reads back as its one pair: split at the first unescaped colon.
    for (source, target, _), name in zip(edges, pairs):
        rest = name[len("od_pair:"):]
        parts, current, k = [], "", 0
        while k < len(rest):
            if rest[k] == "\\":
                current += rest[k + 1]
                k += 2
            elif rest[k] == ":" and not parts:
                parts.append(current)
                current, k = "", k + 1
            else:
                current += rest[k]
                k += 1
        assert parts + [current] == [source, target]
    # A prefix with a colon is used as given.
    assert PAIRS([("a", "b", "r")], pair_node_prefix="od:x")[1] == ["od:x:a:b"]
    assert PAIRS([]) == ([], [])


@pytest.mark.parametrize("kwargs, text", [
    ({"source_to_pair_relation": "", "pair_to_target_relation": "", "pair_node_prefix": ""},
     "source_to_pair_relation must be non-empty"),
    ({"pair_to_target_relation": "", "pair_node_prefix": ""}, "pair_to_target_relation must be non-empty"),
    ({"pair_node_prefix": ""}, "pair_node_prefix must be non-empty"),
])
def test_pair_node_checks_in_order(kwargs, text):
    with pytest.raises(ValueError) as e:
        PAIRS([("a", "b", "r")], **kwargs)
    assert str(e.value) == IA + text


@pytest.mark.parametrize("args, kwargs, name", [
    (([["a", "b", "r"]],), {}, "edges"),
    (([("a", "b", 3)],), {}, "edges"),
    (("abc",), {}, "edges"),
    (([],), {"pair_node_prefix": b"od"}, "pair_node_prefix"),
    (([],), {"include_original_edges": "yes"}, "include_original_edges"),
])
def test_pair_node_argument_types(args, kwargs, name):
    with pytest.raises(TypeError) as e:
        PAIRS(*args, **kwargs)
    assert f"'{name}'" in str(e.value)


# ---------------------------------------------------------------- metapaths

SCHEMA = [("user", "follows", "user"), ("user", "buys", "item")]


@pytest.mark.parametrize("steps, schema, text", [
    (["user"], SCHEMA, "directed metapath must contain node, relation, node"),
    (["user", "buys"], SCHEMA, "directed metapath must contain node, relation, node"),
    (["user", "buys", "item", "x"], SCHEMA, "directed metapath must alternate node/relation/node"),
    (["user", "", "item"], [], "directed metapath steps must be non-empty"),
    (["user", "follows", "user", "buys", ""], SCHEMA, "directed metapath steps must be non-empty"),
    (["user", "follows", "user", "buys", "item"], SCHEMA[:1],
     'metapath edge ("user", "buys", "item") is not in schema'),
    (["User", "follows", "user"], SCHEMA, 'metapath edge ("User", "follows", "user") is not in schema'),
    (['a"b', "c\\d", "e\tf"], SCHEMA, 'metapath edge ("a\\"b", "c\\\\d", "e\\tf") is not in schema'),
])
def test_metapath_checks(steps, schema, text):
    with pytest.raises(ValueError) as e:
        METAPATH(steps, schema)
    assert str(e.value) == IA + text


def test_a_valid_metapath_returns_none():
    assert METAPATH(["user", "follows", "user", "buys", "item"], SCHEMA) is None
    assert METAPATH(("user", "buys", "item"), SCHEMA) is None


@pytest.mark.parametrize("args, name", [
    (("user", SCHEMA), "steps"),
    (([b"user", "buys", "item"], SCHEMA), "steps"),
    ((["user", "buys", "item"], [["user", "buys", "item"]]), "edge_types"),
    ((["user", "buys", "item"], "user"), "edge_types"),
])
def test_metapath_argument_types(args, name):
    with pytest.raises(TypeError) as e:
        METAPATH(*args)
    assert f"'{name}'" in str(e.value)


def test_triples_must_have_three_items():
    with pytest.raises(ValueError) as e:
        METAPATH(["user", "buys", "item"], [("user", "buys")])
    assert "expected tuple of length 3" in str(e.value)
