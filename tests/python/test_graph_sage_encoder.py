"""GraphSageEncoder from Python: the constructor and its argument checks, the
graph and row checks in order, the seeded weights and the forward pass against
an independent float32 computation, the link loss of the first epoch against a
reference with its own negative draws, training edge cases, the artifact and its
reader's messages, and threads."""

import json
import math
import threading

import numpy as np
import pytest

from venlora import _native

E = _native.GraphSageEncoder
IA = "invalid argument: "
MASK = (1 << 64) - 1


def artifact(m):
    return json.loads(m.to_artifact_json())


def layers_of(m):
    return [(np.array(L["self_weight"], np.float32).reshape(L["in_dim"], L["out_dim"]),
             np.array(L["neigh_weight"], np.float32).reshape(L["in_dim"], L["out_dim"]),
             np.array(L["bias"], np.float32)) for L in artifact(m)["model"]["layers"]]


def neighbours(n, edges, self_loops):
    lists = [sorted({t for s, t in edges if s == i} | ({i} if self_loops else set())) for i in range(n)]
    return lists


def reference_forward(rows, layers, lists):
    """float32, multiply then add, in the documented orders."""
    x = np.array(rows, np.float32)
    for sw, nw, b in layers:
        mean = np.zeros_like(x)
        for i, lst in enumerate(lists):
            if lst:
                inv = np.float32(1.0) / np.float32(len(lst))
                for j in lst:
                    mean[i] = x[j] * inv + mean[i]
        z = np.concatenate([x, mean], axis=1)
        w = np.concatenate([sw, nw], axis=0)
        acc = np.tile(b, (len(x), 1))
        for c in range(z.shape[1]):
            acc = acc + z[:, c:c + 1] * w[c]
        x = np.where(acc > 0, acc, np.float32(0))
    return x


class SplitMix:
    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)


def reference_loss(e, n, edges, k, seed):
    """The summed link loss of one epoch, in float64, with the negatives drawn
    as documented (32 rejections, then the smallest free id)."""
    draws = SplitMix(seed)
    excluded = {s: {t for a, t in edges if a == s} for s, _ in edges}
    k = k if n >= 2 else 0

    def p(x):
        return 1 / (1 + math.exp(-x))

    loss = 0.0
    for s, t in edges:
        loss -= math.log(min(0.99999988079071044921875, max(2.0 ** -23, p(float(e[s] @ e[t])))))
        for _ in range(k):
            ex = excluded[s]
            if len(ex) >= n:
                break
            for _ in range(32):
                v = draws.next() % n
                if v not in ex:
                    break
            else:
                v = min(set(range(n)) - ex)
            loss -= math.log(max(1 - p(float(e[s] @ e[v])), 2.0 ** -23))
    return loss


RNG = np.random.default_rng(3)
N = 40
EDGES = [(int(a), int(b)) for a, b in RNG.integers(0, N, size=(120, 2))] + [(3, 3), (3, 3)]
ROWS = np.round(RNG.standard_normal((N, 5)), 3).astype(np.float32)


def test_defaults_and_properties():
    m = E(4)
    assert (m.input_dim, m.output_dim, m.hidden_dims, m.is_fitted, m.loss_curve()) == (4, 16, [16], False, [])
    assert (m.config_epochs, m.config_negative_samples, m.config_seed, m.config_add_self_loop) == \
        (20, 4, 6491827049810084062, True)
    assert m.config_learning_rate == 0.05000000074505806
    assert m.config_l2_regularization == 9.999999747378752e-06
    layer = artifact(m)["model"]["layers"][0]
    got = [layer["self_weight"][0], layer["neigh_weight"][0], layer["self_weight"][1], layer["neigh_weight"][1]]
    assert np.array(got, np.float32).tolist() == \
        np.array([0.0080886725, -0.020658443, 0.0097574592, -0.025211876], np.float32).tolist()
    bound = np.float32(0.1) / np.sqrt(np.float32(4))
    assert all(abs(w) <= bound for w in layer["self_weight"] + layer["neigh_weight"])
    assert layer["bias"] == [0.0] * 16
    # Equal configurations, equal weights.
    assert E(4, seed=9).to_artifact_json() == E(4, seed=9).to_artifact_json()


@pytest.mark.parametrize("kwargs,error,text", [
    (dict(input_dim=0), ValueError, IA + "input feature dimension must be positive"),
    (dict(input_dim=4, hidden_dims=[8, 0]), ValueError, IA + "hidden_dims must contain only positive values"),
    (dict(input_dim=4, epochs=None), TypeError, "argument 'epochs': "),
    (dict(input_dim=None), TypeError, "argument 'input_dim': "),
    (dict(input_dim=4, seed=-1), OverflowError, ""),
    (dict(input_dim=4, seed=1 << 64), OverflowError, ""),
    (dict(input_dim=4, add_self_loop=1), TypeError, "argument 'add_self_loop': "),
    (dict(input_dim=4, hidden_dims="16"), TypeError, "argument 'hidden_dims': "),
    (dict(input_dim=4, learning_rate="x"), TypeError, "argument 'learning_rate': "),
    (dict(input_dim=4, backend=3), TypeError, "argument 'backend': "),
    (dict(input_dim=4, backend="nosuch"), ValueError, IA + "unknown compute backend "),
    (dict(input_dim=3.0), TypeError, "argument 'input_dim': "),
    (dict(input_dim=4, hidden_dims=[1 << 20, 1 << 20]), ValueError, IA + "layer 1 of 1048576 x 1048576 weights"),
])
def test_constructor_refusals(kwargs, error, text):
    with pytest.raises(error) as info:
        E(**kwargs)
    assert str(info.value).startswith(text) and not (error is OverflowError and "argument" in str(info.value))


def test_constructor_accepts_numpy_values_and_any_case_backend():
    m = E(np.int64(3), hidden_dims=(2,), add_self_loop=np.bool_(False), backend="CPU", learning_rate=np.float32(1))
    assert (m.output_dim, m.config_add_self_loop, m.config_learning_rate) == (2, False, 1.0)
    assert artifact(m)["model"]["config"]["backend"]["selected"] == "cpu"


def rows4(widths):
    return [[1.0] * w for w in widths]


@pytest.mark.parametrize("call,error,text", [
    (lambda m: m.fit(3, [(0, 3)], rows4([4] * 3)), ValueError, IA + "node id 3 exceeds graph size 3"),
    (lambda m: m.fit(5, [(7, 9)], rows4([4] * 5)), ValueError, IA + "node id 7 exceeds graph size 5"),
    (lambda m: m.fit(0, [], []), ValueError, IA + "node_count must be positive for a homogeneous graph"),
    (lambda m: m.encode_graph(0, [], []), ValueError, IA + "node_count must be positive for a homogeneous graph"),
    (lambda m: m.fit(3, [[0, 1]], rows4([4] * 3)), TypeError, "argument 'edges': "),
    (lambda m: m.fit(3, "01", rows4([4] * 3)), TypeError, "argument 'edges': "),
    (lambda m: m.fit(3, np.array([[0, 1]]), rows4([4] * 3)), TypeError, "argument 'edges': "),
    (lambda m: m.fit(3, [(0, 1, 2)], rows4([4] * 3)), ValueError, "expected tuple of length 2, but got tuple of length 3"),
    (lambda m: m.fit(3, [(0, -1)], rows4([4] * 3)), OverflowError, ""),
    (lambda m: m.fit(3, [(0, 1)], rows4([4] * 2)), ValueError, IA + "expected 3 rows of features, got 2"),
    (lambda m: m.fit(3, [(0, 1)], rows4([4, 3, 4])), ValueError, IA + "row 1 has width 3, expected 4"),
    (lambda m: m.encode(rows4([4, 3, 4])), ValueError, IA + "row 1 has width 3, expected 4"),
    (lambda m: m.encode_graph(4, [(0, 1)], rows4([4] * 3)), ValueError, IA + "expected 4 rows of features, got 3"),
    # A node count merely typed never sizes the graph: the rows are counted first.
    (lambda m: m.fit(10**15, [(0, 1)], rows4([4] * 3)), ValueError, IA + "expected 1000000000000000 rows of features, got 3"),
    (lambda m: m.encode([[1, 2, float("nan"), 4]]), ValueError, IA + "dense layer inputs must be finite and rectangular"),
    (lambda m: m.encode("abc"), TypeError, "argument 'node_features': "),
    (lambda m: m.save_artifact_json(b"x.json"), TypeError, "argument 'path': "),
])
def test_graph_and_row_checks_in_order(call, error, text):
    m = E(4, hidden_dims=[3], epochs=2)
    before = m.to_artifact_json()
    with pytest.raises(error) as info:
        call(m)
    assert str(info.value).startswith(text)
    assert m.to_artifact_json() == before


def test_forward_pass_matches_float32_reference_bit_for_bit():
    for self_loops in (True, False):
        m = E(5, hidden_dims=[7, 3], add_self_loop=self_loops, backend="cpu")
        expected = reference_forward(ROWS, layers_of(m), neighbours(N, EDGES, self_loops))
        got = np.array(m.encode_graph(N, EDGES, ROWS), np.float32)
        assert got.tobytes() == expected.tobytes()
        assert (got >= 0).all()
    # Bare rows are isolated nodes: no neighbours, no self loop.
    m = E(5, hidden_dims=[7, 3])
    expected = reference_forward(ROWS, layers_of(m), [[] for _ in range(N)])
    assert np.array(m.encode(ROWS), np.float32).tobytes() == expected.tobytes()


def test_first_epoch_loss_matches_reference_with_its_negative_draws():
    m = E(5, hidden_dims=[6, 4], epochs=3, negative_samples=3, seed=77, backend="cpu")
    e = reference_forward(ROWS, layers_of(m), neighbours(N, EDGES, True)).astype(np.float64)
    expected = reference_loss(e, N, EDGES, 3, 77)
    m.fit(N, EDGES, ROWS)
    curve = m.loss_curve()
    assert len(curve) == 3 and curve[0] == pytest.approx(expected, rel=1e-5)
    assert curve[2] < curve[0]
    # A node that excludes every node draws nothing, and so consumes no draws:
    # with (0, 0) and (0, 1) only the positive terms count.
    two = E(2, hidden_dims=[2], epochs=1, seed=5)
    rows = [[0.5, 1.0], [1.0, -0.5]]
    e2 = reference_forward(rows, layers_of(two), neighbours(2, [(0, 0), (0, 1)], True)).astype(np.float64)
    two.fit(2, [(0, 0), (0, 1)], rows)
    assert two.loss_curve()[0] == pytest.approx(reference_loss(e2, 2, [(0, 0), (0, 1)], 4, 5), rel=1e-6)


def test_training_edge_cases():
    rows = ROWS[:6].tolist()
    # Without edges there is no positive pair: the fit is refused and the
    # instance stays unfitted.
    m = E(5, hidden_dims=[4], epochs=3)
    with pytest.raises(ValueError, match="^invalid argument: the graph has no edges: link training needs"):
        m.fit(6, [], rows)
    assert m.loss_curve() == [] and not m.is_fitted
    # One node: no negatives, only the positive term of its self-edge.
    one = E(5, hidden_dims=[4], epochs=1)
    e = reference_forward(rows[:1], layers_of(one), [[0]]).astype(np.float64)
    one.fit(1, [(0, 0)], rows[:1])
    assert one.loss_curve()[0] == pytest.approx(reference_loss(e, 1, [(0, 0)], 4, one.config_seed), rel=1e-6)
    # No epochs: the initial embeddings, an unfitted instance, yet the training graph is kept for encode.
    z = E(5, hidden_dims=[4], epochs=0)
    out = z.fit(6, [(0, 1), (1, 2)], rows)
    assert out == z.encode_graph(6, [(0, 1), (1, 2)], rows) == z.encode(rows) and not z.is_fitted
    # No layers: encoding passes the rows through, and a fit, which would
    # have nothing to train, is refused.
    bare = E(3, hidden_dims=[])
    assert bare.output_dim == 3 and bare.encode([[1, 2, 3]]) == [[1.0, 2.0, 3.0]]
    with pytest.raises(ValueError, match="^invalid argument: hidden_dims is empty: an encoder without layers"):
        bare.fit(2, [(0, 1)], [[1, 2, 3], [4, 5, 6]])
    assert bare.loss_curve() == [] and not bare.is_fitted
    assert E(4).encode([]) == []


def test_fit_encode_and_a_failed_fit_keeps_the_instance():
    m = E(5, hidden_dims=[6, 3], epochs=4)
    emb = m.fit(N, EDGES, ROWS)
    assert m.is_fitted and m.encode(ROWS) == emb
    assert m.encode(ROWS[:-1]) == E_isolated(m, ROWS[:-1])
    curve, text = m.loss_curve(), m.to_artifact_json()
    with pytest.raises(ValueError):
        m.fit(N, EDGES, ROWS[:-1])
    with pytest.raises(ValueError, match="dense layer inputs must be finite"):
        m.fit(N, EDGES, np.where(ROWS > 1, np.nan, ROWS))
    assert (m.loss_curve(), m.to_artifact_json(), m.encode(ROWS)) == (curve, text, emb)
    # Refits start from the seed: the same data gives the same model.
    again = E(5, hidden_dims=[6, 3], epochs=4)
    assert again.fit(N, EDGES, ROWS) == emb and again.to_artifact_json() == text


def E_isolated(m, rows):
    return np.array(reference_forward(rows, layers_of(m), [[] for _ in rows]), np.float32).tolist()


def test_artifact_round_trip_and_encoding_after_load(tmp_path):
    m = E(5, hidden_dims=[6, 3], epochs=3, learning_rate=0.1)
    m.fit(N, EDGES, ROWS)
    path = tmp_path / "m.json"
    m.save_artifact_json(str(path))
    text = path.read_text()
    assert text == m.to_artifact_json() and text.startswith('{\n  "artifact_type": "venlora.neural.graphsage_encoder"')
    assert '\n    "kind": "homogeneous",\n' in text
    back = E.load_artifact_json(str(path))
    assert type(back) is E and back.to_artifact_json() == text and back.is_fitted
    assert (back.hidden_dims, back.config_learning_rate, back.loss_curve()) == \
        (m.hidden_dims, m.config_learning_rate, m.loss_curve())
    assert back.encode_graph(N, EDGES, ROWS) == m.encode_graph(N, EDGES, ROWS)
    assert back.encode(ROWS) == E_isolated(back, ROWS) != m.encode(ROWS)
    # An untrained encoder loads unfitted.
    fresh = tmp_path / "fresh.json"
    E(4).save_artifact_json(str(fresh))
    assert not E.load_artifact_json(str(fresh)).is_fitted


def reload(tmp_path, doc):
    path = tmp_path / "a.json"
    path.write_text(doc if isinstance(doc, str) else json.dumps(doc))
    return E.load_artifact_json(str(path))


def test_reader_forms(tmp_path):
    m = E(3, hidden_dims=[2], epochs=1)
    m.fit(3, [(0, 1), (1, 2)], [[1, 2, 3], [0, 1, 0], [3, 2, 1]])
    doc = artifact(m)
    model = doc["model"]
    last = dict(doc, model={**{k: v for k, v in model.items() if k != "kind"}, "kind": "homogeneous"})
    cfg = model["config"]
    arrays = [doc["artifact_type"], 1, ["homogeneous", model["input_dim"], model["output_dim"],
                                         [cfg[k] for k in cfg if k != "backend"],
                                         [[L[k] for k in L] for L in model["layers"]], model["loss_curve"]]]
    extra = dict(doc, unknown=[1, {"x": None}], model=dict(model, Input_dim=1, layers=[dict(L, kind=3) for L in model["layers"]]))
    for form in (last, arrays, extra):
        assert reload(tmp_path, form).to_artifact_json() == m.to_artifact_json()


def damaged(doc, path, value):
    doc = json.loads(json.dumps(doc))
    *head, key = path
    target = doc
    for k in head:
        target = target[k]
    if value is KeyError:
        del target[key]
    else:
        target[key] = value
    return doc


@pytest.mark.parametrize("edit,text", [
    (("artifact_type", "other"), IA + "unsupported artifact type other"),
    (("artifact_version", 2), IA + "unsupported artifact version 2"),
    (("model", "kind", "hetero"), "json error: missing field `relation_weights`"),
    (("model", "kind", KeyError), "json error: missing field `kind`"),
    (("model", "kind", "hinsage"), "json error: unknown variant `hinsage`, expected one of `homogeneous`, `hetero`, `hin_sage`"),
    (("model", "kind", "HinSage"), "json error: unknown variant `HinSage`"),
    (("model", "kind", 1), "json error: invalid type: integer `1`, expected variant identifier"),
    (("model", "loss_curve", KeyError), "json error: missing field `loss_curve`"),
    (("model", "input_dim", 16.0), "json error: invalid type"),
    (("model", "input_dim", -1), "json error: invalid value"),
    (("model", "config", "add_self_loop", KeyError), "json error: missing field `add_self_loop`"),
    (("model", "config", "epochs", 2e1), "json error: invalid type"),
    (("model", "config", "backend", None), "json error: invalid type: null, expected struct BackendSelection"),
    (("model", "config", "backend", {"selected": "cpu"}), "json error: missing field `requested`"),
    (("model", "config", "learning_rate", None), "json error: invalid type: null"),
    (("model", "config", []), "json error: invalid length 0, expected struct GraphSageConfig with 8 elements"),
    (("model", "layers", 0, "bias", KeyError), "json error: missing field `bias`"),
    (("model", "layers", 0, "self_weight", [None]), "json error: invalid type: null"),
    (("model", None), "json error: invalid type: null, expected internally tagged enum GraphSageModelArtifact"),
    (("model", []), "json error: missing field `kind`"),
    (("artifact_version", 4294967296), "json error: invalid value"),
])
def test_reader_and_rebuild_messages(tmp_path, edit, text):
    doc = artifact(E(3, hidden_dims=[2]))
    with pytest.raises(ValueError) as info:
        reload(tmp_path, damaged(doc, edit[:-1], edit[-1]))
    assert str(info.value).startswith(text)


def test_the_other_kinds_read_but_do_not_rebuild_this_encoder(tmp_path):
    doc = artifact(E(3, hidden_dims=[2]))
    cfg = {k: v for k, v in doc["model"]["config"].items() if k != "add_self_loop"}
    hetero = {"kind": "hetero", "input_dim": 3, "output_dim": 2, "relation_count": 1, "config": cfg,
              "layers": [{"in_dim": 3, "out_dim": 2, "self_weight": [0.0] * 6, "relation_weights": [[1] * 6],
                          "bias": [0, 0]}], "loss_curve": []}
    hin = {"kind": "hin_sage", "input_dim": 3, "output_dim": 2, "node_type_count": 2, "relation_count": 1,
           "edge_type_triples": [[0, 0, 1]], "neighbor_samples": [], "config": dict(cfg, neighbor_samples=[]),
           "inner": {k: v for k, v in hetero.items() if k != "kind"}}
    for model in (hetero, hin):
        with pytest.raises(ValueError, match="^invalid argument: artifact model kind is not homogeneous$"):
            reload(tmp_path, dict(doc, model=model))
    # The type is tested before the version, both before the kind.
    with pytest.raises(ValueError, match="^invalid argument: unsupported artifact type x$"):
        reload(tmp_path, dict(doc, artifact_type="x", artifact_version=2, model=hetero))
    for bad, message in ((dict(hin, edge_type_triples=[[0, 0]]), "invalid length 2, expected a tuple of size 3"),
                         (dict(hin, edge_type_triples=[[0, 0, 1, 2]]), "invalid length 4"),
                         ({k: v for k, v in hin.items() if k != "neighbor_samples"}, "missing field `neighbor_samples`")):
        with pytest.raises(ValueError, match="^json error: " + message):
            reload(tmp_path, dict(doc, model=bad))


def test_reader_messages_of_texts(tmp_path):
    good = E(3, hidden_dims=[2]).to_artifact_json()
    doc = json.loads(good)
    model_text = json.dumps(doc["model"])
    cfg = doc["model"]["config"]
    cases = [
        (good + " x", "json error: trailing characters"),
        (good.rstrip()[:-1] + ",}", "json error: "),
        ('{"artifact_type": "a", "artifact_version": 1, "model": {"kind": "homogeneous", "kind": "hetero"}}',
         "json error: duplicate field `kind`"),
        (json.dumps([doc["artifact_type"], 1]), "json error: invalid length 2, expected struct GraphSageEncoderArtifact with 3 elements"),
        (json.dumps([doc["artifact_type"], 1, ["homogeneous", 3, 2, cfg, [], [], 9]]),
         "json error: invalid length 6, expected 5 elements in sequence"),
        (json.dumps(doc).replace('"requested"', '"Requested"'), "json error: missing field `requested`"),
        (json.dumps(doc).replace('"epochs": 20', '"epochs": 20, "epochs": 20'), "json error: duplicate field `epochs`"),
        (json.dumps(doc).replace('"selected": "cpu"', '"selected": "cpu", "selected": "cpu"'), "json error: duplicate field `selected`"),
    ]
    for text, message in cases:
        with pytest.raises(ValueError) as info:
            reload(tmp_path, text)
        assert str(info.value).startswith(message), (text[:80], str(info.value))
    with pytest.raises(ValueError, match="^io error: "):
        E.load_artifact_json(str(tmp_path / "missing.json"))
    (tmp_path / "bad.json").write_bytes(b'{"artifact_type": "\xff"}')
    with pytest.raises(ValueError, match="^io error: "):
        E.load_artifact_json(str(tmp_path / "bad.json"))
    assert model_text


def test_config_reading_rules(tmp_path):
    m = E(3, hidden_dims=[2], seed=11609406442174222900, learning_rate=1)
    doc = artifact(m)
    # Without a backend the loading process chooses; seeds above 2^63 read back.
    loaded = reload(tmp_path, damaged(doc, ("model", "config", "backend"), KeyError))
    assert loaded.config_seed == 11609406442174222900
    assert artifact(loaded)["model"]["config"]["backend"]["requested"] == "auto"
    cfg = doc["model"]["config"]
    seven = damaged(doc, ("model", "config"), [cfg[k] for k in cfg if k != "backend"])
    assert reload(tmp_path, seven).config_seed == 11609406442174222900
    # Any order, unknown and case-different keys skipped, hidden_dims not looked at.
    shuffled = damaged(doc, ("model", "config"), dict(reversed(list(cfg.items())), Epochs="x", other=[1]))
    assert reload(tmp_path, shuffled).to_artifact_json() == m.to_artifact_json()
    zero = damaged(doc, ("model", "config", "hidden_dims"), [0])
    assert reload(tmp_path, zero).hidden_dims == [0]
    with pytest.raises(ValueError, match="invalid type"):
        reload(tmp_path, damaged(doc, ("model", "config", "seed"), 18446744073709551616))
    # A float beyond single precision reads as infinity, which the encoder could
    # not save again, so the file is refused as the save would refuse it; an
    # integer weight reads as its float.
    with pytest.raises(ValueError, match=r"^json error: artifact member model\.config\.learning_rate is not finite"):
        reload(tmp_path, damaged(doc, ("model", "config", "learning_rate"), 1e39))
    ones = reload(tmp_path, damaged(doc, ("model", "layers", 0, "bias"), [1, -1]))
    assert artifact(ones)["model"]["layers"][0]["bias"] == [1.0, -1.0]


def test_saves_are_atomic_and_refuse_what_would_not_load(tmp_path):
    path = tmp_path / "m.json"
    path.write_text("previous")
    # A learning rate beyond single precision is stored as infinity.
    big = E(3, hidden_dims=[2], learning_rate=1e39)
    assert '"learning_rate": null' in big.to_artifact_json()
    with pytest.raises(ValueError, match=r"^json error: artifact member model\.config\.learning_rate is not finite"):
        big.save_artifact_json(str(path))
    with pytest.raises(ValueError, match="^io error: .*Is a directory"):
        E(3).save_artifact_json(str(tmp_path))
    assert path.read_text() == "previous" and sorted(p.name for p in tmp_path.iterdir()) == ["m.json"]
    # A weight read as 1e39 becomes infinity: such a file does not load, as
    # encoding would refuse it.
    doc = artifact(E(3, hidden_dims=[2]))
    with pytest.raises(ValueError, match="^invalid argument: dense layer inputs must be finite and rectangular$"):
        reload(tmp_path, damaged(doc, ("model", "layers", 0, "bias", 0), 1e39))
    assert path.read_text() == "previous"


def test_inconsistent_stored_layers_are_refused_when_read(tmp_path):
    doc = artifact(E(3, hidden_dims=[2]))
    bad = damaged(doc, ("model", "layers", 0, "in_dim"), 1 << 40)
    with pytest.raises(ValueError, match="^invalid argument: dense layer weights length must equal"):
        reload(tmp_path, bad)


# The three kinds of the GraphSAGE family share the envelope and these rules.
SAGE_KINDS = [
    pytest.param(lambda **k: E(3, hidden_dims=[2], **k), id="GraphSageEncoder"),
    pytest.param(lambda **k: _native.HeteroGraphSageEncoder(3, 2, hidden_dims=[2], **k), id="HeteroGraphSageEncoder"),
    pytest.param(lambda **k: _native.HinSageEncoder(3, 2, [(0, 0, 1), (1, 1, 0)], hidden_dims=[2], **k),
                 id="HinSageEncoder"),
]


@pytest.mark.parametrize("make", SAGE_KINDS)
def test_negative_samples_are_bounded_when_made_and_when_read(tmp_path, make):
    kind = type(make())
    assert json.loads(make(negative_samples=1 << 20).to_artifact_json())["model"]["config"]["negative_samples"] == 1 << 20
    for n in ((1 << 20) + 1, 1 << 31, (1 << 64) - 1):
        with pytest.raises(ValueError) as info:
            make(negative_samples=n)
        assert str(info.value) == IA + "negative_samples must be at most 1048576"
    doc = json.loads(make().to_artifact_json())
    places = [("model", "config")] + ([("model", "inner", "config")] if "inner" in doc["model"] else [])
    path = tmp_path / "a.json"
    for place in places:
        path.write_text(json.dumps(damaged(doc, place + ("negative_samples",), 1 << 31)))
        with pytest.raises(ValueError) as info:
            kind.load_artifact_json(str(path))
        assert str(info.value) == IA + "negative_samples must be at most 1048576"
        path.write_text(json.dumps(damaged(doc, place + ("negative_samples",), 1 << 20)))
        kind.load_artifact_json(str(path))


def with_unknown_member(text, levels):
    """The artifact text with a first member nested `levels` arrays deep."""
    return '{"zz": ' + "[" * levels + "]" * levels + ", " + text.lstrip()[1:]


@pytest.mark.parametrize("make", SAGE_KINDS)
def test_unknown_members_nest_within_the_budget_like_known_ones(tmp_path, make):
    m = make()
    kind, text = type(m), json.dumps(json.loads(m.to_artifact_json()))
    path = tmp_path / "a.json"
    # The envelope object and 126 arrays are 127 levels: read.
    path.write_text(with_unknown_member(text, 126))
    assert kind.load_artifact_json(str(path)).to_artifact_json() == m.to_artifact_json()
    # The 128th level is refused where it opens, whatever the depth below.
    for levels in (127, 300, 200_000):
        path.write_text(with_unknown_member(text, levels))
        with pytest.raises(ValueError) as info:
            kind.load_artifact_json(str(path))
        assert str(info.value) == "json error: recursion limit exceeded at line 1 column 134"
    # Inside the model the same, as it always was.
    doc = json.loads(text)
    inside = json.dumps(dict(doc, model=dict(doc["model"], zz=json.loads("[" * 126 + "]" * 126))))
    path.write_text(inside)
    with pytest.raises(ValueError, match="^json error: recursion limit exceeded"):
        kind.load_artifact_json(str(path))


def test_threads_agree(thread_counts_agree):
    out = thread_counts_agree("""
        import hashlib
        import numpy as np
        from venlora import _native
        rng = np.random.default_rng(8)
        n = 3000
        edges = [(int(a), int(b)) for a, b in rng.integers(0, n, size=(15000, 2))]
        rows = rng.standard_normal((n, 8)).astype(np.float32)
        m = _native.GraphSageEncoder(8, hidden_dims=[16, 8], epochs=3, backend="cpu")
        emb = np.array(m.fit(n, edges, rows), np.float32)
        print(hashlib.sha256(emb.tobytes()).hexdigest(), m.loss_curve())
        print(hashlib.sha256(m.to_artifact_json().encode()).hexdigest())
    """)
    assert len(out.splitlines()) == 2


def test_encode_during_a_long_fit_is_refused_at_once():
    rng = np.random.default_rng(2)
    n = 2000
    edges = [(int(a), int(b)) for a, b in rng.integers(0, n, size=(8000, 2))]
    rows = rng.standard_normal((n, 4)).tolist()
    m = E(4, hidden_dims=[8], epochs=300)
    started = threading.Event()
    done, refused = [], []

    def fit():
        started.set()
        while True:
            try:
                m.fit(n, edges, rows)
                done.append(True)
                return
            except RuntimeError as exc:
                # An encode held the instance as the fit began: refused at once.
                refused.append(str(exc))

    t = threading.Thread(target=fit)
    t.start()
    started.wait()
    seen = set()
    while t.is_alive() and not seen:
        try:
            m.encode(rows[:2])
        except RuntimeError as exc:
            seen.add(str(exc))
    t.join()
    assert seen == {"Already mutably borrowed"} and done == [True]
    assert set(refused) <= {"Already borrowed"}


def test_webgpu_encoding_at_the_threshold_agrees_with_the_cpu():
    backends = json.loads(_native.accelerator_capabilities_value())["backends"]
    if not any(b["backend"] == "webgpu" and b["available"] for b in backends):
        pytest.skip("no WebGPU device")
    # 1024 rows of width 16: the aggregation reaches 16,384 exactly.
    rng = np.random.default_rng(4)
    rows = rng.standard_normal((1024, 16)).astype(np.float32)
    edges = [(int(a), int(b)) for a, b in rng.integers(0, 1024, size=(4000, 2))]
    gpu = E(16, hidden_dims=[8], backend="webgpu")
    cpu = E(16, hidden_dims=[8], backend="cpu")
    a = np.array(gpu.encode_graph(1024, edges, rows))
    b = np.array(cpu.encode_graph(1024, edges, rows))
    assert np.allclose(a, b, rtol=1e-5, atol=1e-6)


NOT_FINITE = IA + "dense layer inputs must be finite and rectangular"
WEIGHTS_LENGTH = IA + "dense layer weights length must equal input width times output width"
RELATIONS = IA + "relation count must match hetero neighbor tensor"


def unsavable(member):
    return f"json error: artifact member {member} is not finite and cannot be saved: it would not load again"


# Edits of a saved encoder that its first encoding (or, for numbers beyond single
# precision outside the layers, its save) refuses whatever the caller passes:
# the file is refused when read, with the same words.
DAMAGES = {
    "GraphSageEncoder": [
        (("model", "input_dim"), 4, WEIGHTS_LENGTH),
        (("model", "layers", 0, "in_dim"), 1 << 40, WEIGHTS_LENGTH),
        (("model", "layers", 0, "neigh_weight"), [0.5] * 5, WEIGHTS_LENGTH),
        (("model", "layers", 0, "bias"), [], IA + "dense layer features and biases must be non-empty"),
        (("model", "layers", 0, "self_weight", 0), 1e39, NOT_FINITE),
        (("model", "layers", 0, "bias", 1), -1e308, NOT_FINITE),
        (("model", "config", "learning_rate"), 1e308, unsavable("model.config.learning_rate")),
        (("model", "loss_curve"), [0.5, 1e39], unsavable("model.loss_curve")),
    ],
    "HeteroGraphSageEncoder": [
        (("model", "relation_count"), 0, IA + "relation_count must be positive for a heterogeneous graph"),
        (("model", "relation_count"), 3, RELATIONS),
        (("model", "input_dim"), 2, WEIGHTS_LENGTH),
        (("model", "layers", 0, "bias"), [], IA + "dense layer features and biases must be non-empty"),
        (("model", "layers", 0, "relation_weights", 1, 0), 1e39, NOT_FINITE),
        (("model", "config", "l2_regularization"), 1e39, unsavable("model.config.l2_regularization")),
    ],
    "HinSageEncoder": [
        (("model", "node_type_count"), 0, IA + "node_type_count must be positive for a HinSAGE graph"),
        (("model", "edge_type_triples", 0, 2), 5, IA + "edge_type_triples contain out-of-range node type ids"),
        (("model", "edge_type_triples", 1, 1), 0, IA + "edge_type_triples relation ids must be zero-based and ordered"),
        (("model", "config", "neighbor_samples"), [1],
         IA + "neighbor_samples must be empty or have one entry per relation"),
        (("model", "inner", "relation_count"), 3, RELATIONS),
        (("model", "inner", "layers", 0, "relation_weights"), [[0.5] * 6], RELATIONS),
        (("model", "inner", "layers", 0, "self_weight", 0), 1e39, NOT_FINITE),
        (("model", "inner", "config", "learning_rate"), 1e39, unsavable("model.inner.config.learning_rate")),
    ],
}


@pytest.mark.parametrize("make", SAGE_KINDS)
def test_files_that_encoding_or_saving_would_refuse_are_refused_when_read(tmp_path, make):
    m = make()
    kind = type(m)
    doc = json.loads(m.to_artifact_json())
    path = tmp_path / "a.json"
    path.write_text(json.dumps(doc))
    assert kind.load_artifact_json(str(path)).to_artifact_json() == m.to_artifact_json()
    for place, value, message in DAMAGES[kind.__name__]:
        path.write_text(json.dumps(damaged(doc, place, value)))
        with pytest.raises(ValueError) as info:
            kind.load_artifact_json(str(path))
        assert str(info.value) == message, place
