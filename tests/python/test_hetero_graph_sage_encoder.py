"""HeteroGraphSageEncoder from Python: the constructor, graph and row checks in
order, the seeded weights (all relation blocks before the self block) and the
per-relation forward pass against an independent float32 computation, one
epoch of training against a NumPy reference with its own negative draws, the
artifact with its cross-kind and damaged-layer refusals, and threads."""

import json
import math

import numpy as np
import pytest

from venlora import _native

H = _native.HeteroGraphSageEncoder
IA = "invalid argument: "
MASK = (1 << 64) - 1


def artifact(m):
    return json.loads(m.to_artifact_json())


def layers_of(m):
    out = []
    for L in artifact(m)["model"]["layers"]:
        shape = (L["in_dim"], L["out_dim"])
        out.append((np.array(L["self_weight"], np.float32).reshape(shape),
                    [np.array(w, np.float32).reshape(shape) for w in L["relation_weights"]],
                    np.array(L["bias"], np.float32)))
    return out


def typed_lists(n, r, edges):
    return [[sorted({t for s, t, q in edges if s == v and q == k}) for k in range(r)] for v in range(n)]


def reference_forward(rows, layers, lists):
    """float32, multiply then add, in the documented orders; returns the
    activations and, per layer, (input, means, pre-activation)."""
    x = np.array(rows, np.float32)
    caches = []
    for sw, rel, b in layers:
        r = len(rel)
        means = np.zeros((len(x), r, x.shape[1]), np.float32)
        for v, per in enumerate(lists):
            for k in range(r):
                if per[k]:
                    inv = np.float32(1.0) / np.float32(len(per[k]))
                    for u in per[k]:
                        means[v, k] = x[u] * inv + means[v, k]
        z = np.concatenate([x, means.reshape(len(x), -1)], axis=1)
        w = np.concatenate([sw, *rel], axis=0)
        acc = np.tile(b, (len(x), 1))
        for c in range(z.shape[1]):
            acc = acc + z[:, c:c + 1] * w[c]
        caches.append((x, means, acc))
        x = np.where(acc > 0, acc, np.float32(0))
    return x, caches


class SplitMix:
    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)


def sigmoid(x):
    return 1 / (1 + math.exp(-x))


def reference_epoch(e, n, edges, k, seed):
    """The summed loss (float64) and the output gradient of one epoch, the
    negatives drawn outside each source's targets over all relations."""
    draws = SplitMix(seed)
    targets = {s: {t for a, t, _ in edges if a == s} for s, _, _ in edges}
    k = k if n >= 2 else 0
    scale = 1.0 / ((k + 1) * len(edges))
    e = e.astype(np.float64)
    g = np.zeros_like(e)
    loss = 0.0
    for s, t, _ in edges:
        p = sigmoid(float(e[s] @ e[t]))
        loss -= math.log(min(0.99999988079071044921875, max(2.0 ** -23, p)))
        d = (p - 1) * scale
        g[s] += e[t] * d
        g[t] += e[s] * d
        for _ in range(k):
            ex = targets[s]
            if len(ex) >= n:
                break
            for _ in range(32):
                v = draws.next() % n
                if v not in ex:
                    break
            else:
                v = min(set(range(n)) - ex)
            q = sigmoid(float(e[s] @ e[v]))
            loss -= math.log(max(1 - q, 2.0 ** -23))
            g[s] += e[v] * (q * scale)
            g[v] += e[s] * (q * scale)
    return loss, g


RNG = np.random.default_rng(5)
N, R = 30, 3
EDGES = [(int(a), int(b), int(c)) for a, b, c in zip(RNG.integers(0, N, 90), RNG.integers(0, N, 90),
                                                      RNG.integers(0, R, 90))] + [(4, 4, 1), (4, 4, 1), (2, 7, 0)]
ROWS = np.round(RNG.standard_normal((N, 4)), 3).astype(np.float32)


def test_defaults_and_seeded_weights():
    m = H(4, 2)
    assert (m.relation_count, m.input_dim, m.output_dim, m.is_fitted, m.loss_curve()) == (2, 4, 16, False, [])
    (sw, rel, b), = layers_of(m)
    f = np.float32
    assert [rel[0].flat[0], rel[0].flat[1], rel[1].flat[0], sw.flat[0], sw.flat[1]] == \
        [f(0.0083457949), f(-0.031070596), f(-0.0068439725), f(-0.034099281), f(0.0056841909)]
    assert b.tolist() == [0.0] * 16
    # The self block is drawn after every relation block: three relations
    # shift all of it, and the two relation blocks stay as they were.
    (sw3, rel3, _), = layers_of(H(4, 3))
    assert (rel3[0] == rel[0]).all() and (rel3[1] == rel[1]).all() and not (sw3 == sw).any()
    doc = artifact(m)["model"]
    assert (doc["kind"], doc["relation_count"], doc["config"]["seed"]) == ("hetero", 2, 944113506060168831)
    assert "add_self_loop" not in doc["config"]


@pytest.mark.parametrize("make,error,text", [
    (lambda: H(0, 0), ValueError, IA + "input feature dimension must be positive"),
    (lambda: H(4, 0), ValueError, IA + "relation_count must be positive for a hetero model"),
    (lambda: H(4, 1, hidden_dims=[0]), ValueError, IA + "hidden_dims must contain only positive values"),
    (lambda: H(4, 1, backend="nosuch"), ValueError, IA + "unknown compute backend "),
    (lambda: H(4, None), TypeError, "argument 'relation_count': "),
    (lambda: H(4, 1, add_self_loop=True), TypeError, ""),
    (lambda: H(4, 1 << 30, hidden_dims=[16]), ValueError, IA + "layer 0 of 4 x 16 weights for 1073741824 relations"),
])
def test_constructor_refusals(make, error, text):
    with pytest.raises(error) as info:
        make()
    assert str(info.value).startswith(text)


@pytest.mark.parametrize("call,error,text", [
    (lambda m: m.fit(0, [], []), ValueError, IA + "node_count must be positive for a heterogeneous graph"),
    (lambda m: m.fit(3, [(5, 9, 7)], [[0, 0]] * 3), ValueError, IA + "node id 5 exceeds graph size 3"),
    (lambda m: m.fit(3, [(0, 9, 7)], [[0, 0]] * 3), ValueError, IA + "node id 9 exceeds graph size 3"),
    (lambda m: m.fit(3, [(0, 1, 1)], [[0, 0]] * 3), ValueError, IA + "relation id 1 exceeds relation count 1"),
    (lambda m: m.fit(3, [(0, 1)], [[0, 0]] * 3), ValueError, "expected tuple of length 3, but got tuple of length 2"),
    (lambda m: m.fit(3, [(0, 1, 0)], [[0, 0]] * 2), ValueError, IA + "expected 3 rows of features, got 2"),
    (lambda m: m.fit(3, [(0, 1, 0)], [[0, 0], [0], [0, 0]]), ValueError, IA + "row 1 has width 1, expected 2"),
    (lambda m: m.encode_graph(1 << 60, [], [[0, 0]]), ValueError, IA + "expected 1152921504606846976 rows"),
    (lambda m: m.encode([[0, 0, 0]]), ValueError, IA + "row 0 has width 3, expected 2"),
])
def test_graph_and_row_checks_in_order(call, error, text):
    m = H(2, 1, hidden_dims=[3], epochs=1)
    with pytest.raises(error) as info:
        call(m)
    assert str(info.value).startswith(text)
    assert not m.is_fitted


def test_forward_pass_matches_float32_reference_bit_for_bit():
    m = H(4, R, hidden_dims=[6, 3], seed=17)
    want, _ = reference_forward(ROWS, layers_of(m), typed_lists(N, R, EDGES))
    got = np.array(m.encode_graph(N, EDGES, ROWS.tolist()), np.float32)
    assert got.tobytes() == want.tobytes()
    # Without a training graph every row is an isolated node: ReLU(own row . self + bias).
    isolated, _ = reference_forward(ROWS, layers_of(m), [[[]] * R] * N)
    assert np.array(m.encode(ROWS.tolist()), np.float32).tobytes() == isolated.tobytes()


def test_relation_semantics():
    m = H(2, 2, hidden_dims=[4], seed=3)
    rows = [[1.0, 0.5], [0.25, -1.0], [2.0, 1.5]]
    base = m.encode_graph(3, [(0, 1, 0), (0, 2, 1)], rows)
    # Duplicates leave the means alone; an edge (a, b, r) changes a only.
    assert m.encode_graph(3, [(0, 1, 0), (0, 1, 0), (0, 2, 1)], rows) == base
    moved = m.encode_graph(3, [(0, 1, 0), (0, 2, 1), (1, 2, 1)], rows)
    assert moved[0] == base[0] and moved[2] == base[2] and moved[1] != base[1]
    # The same neighbour under another relation is another mean.
    assert m.encode_graph(3, [(0, 1, 1), (0, 2, 1)], rows)[0] != base[0]
    # No layers: rows come back unchanged.
    bare = H(2, 2, hidden_dims=[])
    assert bare.output_dim == 2 and bare.encode_graph(3, [(0, 1, 0)], rows) == rows == bare.encode(rows)


def test_one_epoch_matches_numpy_reference():
    kw = dict(hidden_dims=[5, 3], seed=11, learning_rate=0.5, l2_regularization=0.01, negative_samples=3)
    before = H(4, R, **kw)
    layers = layers_of(before)
    lists = typed_lists(N, R, EDGES)
    out, caches = reference_forward(ROWS, layers, lists)
    loss, up = reference_epoch(out, N, EDGES, 3, 11)
    lr, l2 = 0.5, 0.01
    want = []
    for (sw, rel, b), (x, means, pre) in reversed(list(zip(layers, caches))):
        x, means, u = x.astype(np.float64), means.astype(np.float64), up * (pre > 0)
        g_in = u @ sw.T.astype(np.float64)
        for k in range(len(rel)):
            back = u @ rel[k].T.astype(np.float64)
            for v in range(N):
                for t in lists[v][k]:
                    g_in[t] += back[v] / len(lists[v][k])
        want.append((sw - (l2 * sw + x.T @ u) * lr,
                     [w - (l2 * w + means[:, k].T @ u) * lr for k, w in enumerate(rel)],
                     b - u.sum(0) * lr))
        up = g_in
    want.reverse()
    m = H(4, R, epochs=1, **kw)
    m.fit(N, EDGES, ROWS.tolist())
    assert m.is_fitted and m.loss_curve()[0] == pytest.approx(loss, rel=1e-5)
    for (sw, rel, b), (wsw, wrel, wb) in zip(layers_of(m), want):
        np.testing.assert_allclose(sw, wsw, rtol=1e-4, atol=1e-6)
        np.testing.assert_allclose(b, wb, rtol=1e-4, atol=1e-6)
        for a, w in zip(rel, wrel):
            np.testing.assert_allclose(a, w, rtol=1e-4, atol=1e-6)
    # Duplicate positives count twice in the loss although the lists hold them once.
    once = H(4, R, epochs=1, **kw)
    once.fit(N, EDGES[:-2], ROWS.tolist())
    assert once.loss_curve()[0] != m.loss_curve()[0]


def test_training_edge_cases():
    rows = ROWS[:5].tolist()
    m = H(4, 2, hidden_dims=[3], epochs=3)
    with pytest.raises(ValueError, match="^invalid argument: the graph has no edges: link training needs"):
        m.fit(5, [], rows)
    assert m.loss_curve() == [] and not m.is_fitted
    zero = H(4, 2, hidden_dims=[3], epochs=0)
    assert zero.fit(5, [(0, 1, 1)], rows) == zero.encode_graph(5, [(0, 1, 1)], rows) and not zero.is_fitted
    single = H(4, 1, hidden_dims=[3], epochs=2)
    single.fit(1, [(0, 0, 0)], rows[:1])
    assert len(single.loss_curve()) == 2
    # Same seed, same run; another edge order, other negatives.
    a, b = H(4, R, hidden_dims=[4], epochs=3), H(4, R, hidden_dims=[4], epochs=3)
    assert a.fit(N, EDGES, ROWS.tolist()) == b.fit(N, EDGES, ROWS.tolist()) and a.loss_curve() == b.loss_curve()
    c = H(4, R, hidden_dims=[4], epochs=3)
    c.fit(N, EDGES[::-1], ROWS.tolist())
    assert c.loss_curve() != a.loss_curve()
    # encode reuses the training graph at its node count only.
    assert a.encode(ROWS.tolist()) == a.encode_graph(N, EDGES, ROWS.tolist())
    assert a.encode(ROWS[:3].tolist()) != a.encode_graph(N, EDGES, ROWS.tolist())[:3]
    # A failed fit keeps the trained state.
    with pytest.raises(ValueError):
        a.fit(N, EDGES + [(0, 1, 9)], ROWS.tolist())
    assert a.loss_curve() == b.loss_curve()


def reload(tmp_path, doc):
    path = tmp_path / "a.json"
    path.write_text(json.dumps(doc))
    return H.load_artifact_json(str(path))


def test_artifact_round_trip_and_kind_checks(tmp_path):
    m = H(4, R, hidden_dims=[5, 3], epochs=2)
    m.fit(N, EDGES, ROWS.tolist())
    path = tmp_path / "m.json"
    m.save_artifact_json(str(path))
    back = H.load_artifact_json(str(path))
    assert type(back) is H and back.to_artifact_json() == m.to_artifact_json()
    assert (back.relation_count, back.input_dim, back.output_dim, back.loss_curve(), back.is_fitted) == \
        (R, 4, 3, m.loss_curve(), True)
    # Loaded: no training graph, so rows are isolated nodes.
    assert back.encode(ROWS.tolist()) != m.encode(ROWS.tolist())
    assert back.encode(ROWS.tolist()) == back.encode_graph(N, [], ROWS.tolist())
    with pytest.raises(ValueError, match="^invalid argument: artifact model kind is not homogeneous$"):
        _native.GraphSageEncoder.load_artifact_json(str(path))
    _native.GraphSageEncoder(4).save_artifact_json(str(path))
    with pytest.raises(ValueError, match="^invalid argument: artifact model kind is not heterogeneous$"):
        H.load_artifact_json(str(path))
    for edit, text in [(("artifact_type", "x"), "unsupported artifact type x"),
                       (("artifact_version", 2), "unsupported artifact version 2")]:
        doc = artifact(m)
        doc[edit[0]] = edit[1]
        with pytest.raises(ValueError, match="^invalid argument: " + text + "$"):
            reload(tmp_path, doc)


@pytest.mark.parametrize("edit", [
    lambda L: L[1]["relation_weights"].pop(),
    lambda L: L[1]["relation_weights"].append(L[1]["relation_weights"][0]),
    lambda L: L[0]["relation_weights"].pop(),
])
def test_a_short_later_layer_is_refused_when_read(tmp_path, edit):
    doc = artifact(H(4, R, hidden_dims=[5, 3]))
    edit(doc["model"]["layers"])
    with pytest.raises(ValueError, match="^invalid argument: relation count must match hetero neighbor tensor$"):
        reload(tmp_path, doc)


def test_damaged_block_shapes_are_refused(tmp_path):
    doc = artifact(H(4, R, hidden_dims=[5, 3]))
    doc["model"]["layers"][1]["relation_weights"][2].pop()
    with pytest.raises(ValueError, match="^invalid argument: dense layer weights length must equal"):
        reload(tmp_path, doc)


def test_non_finite_weights_are_refused_when_read(tmp_path):
    # 1e39 reads as infinity, which encoding would refuse (and saving too).
    doc = artifact(H(4, 1, hidden_dims=[2]))
    doc["model"]["layers"][0]["relation_weights"][0][0] = 1e39
    with pytest.raises(ValueError, match="^invalid argument: dense layer inputs must be finite and rectangular$"):
        reload(tmp_path, doc)


def test_threads_agree(thread_counts_agree):
    out = thread_counts_agree("""
        import hashlib
        import numpy as np
        from venlora import _native
        rng = np.random.default_rng(8)
        n = 2000
        edges = [(int(a), int(b), int(c)) for a, b, c in zip(rng.integers(0, n, 9000), rng.integers(0, n, 9000),
                                                             rng.integers(0, 3, 9000))]
        rows = rng.standard_normal((n, 8)).astype(np.float32)
        m = _native.HeteroGraphSageEncoder(8, 3, hidden_dims=[16, 8], epochs=2, backend="cpu")
        emb = np.array(m.fit(n, edges, rows), np.float32)
        print(hashlib.sha256(emb.tobytes()).hexdigest(), m.loss_curve())
        print(hashlib.sha256(np.array(m.encode(rows), np.float32).tobytes()).hexdigest())
    """)
    assert len(out.splitlines()) == 2
