"""The five standalone regressors from Python: they learn (training R² of a
smooth target), refit identically, keep their previous fit when a refit
fails, check construction, fit and prediction in order with the documented
texts, and save and load as one JSON artifact, with the loaders' refusals in
order."""

import json

import numpy as np
import pytest

from file_edits import edited
from venlora import _native

GS = _native.StandaloneGraphSageRegressor
HG = _native.StandaloneHeteroGraphSageRegressor
HIN = _native.StandaloneHinSageRegressor
N2V = _native.StandaloneNode2VecRegressor
EMB = _native.StandaloneNeuralEmbeddingRegressor
IA = "invalid argument: "

N = 40
RNG = np.random.default_rng(58)
FEATURES = np.round(RNG.uniform(-1.0, 1.0, size=(N, 3)), 3)
ROWS = FEATURES.tolist()
EDGES = [(i, (i + 1) % N) for i in range(N)] + [(i, (7 * i + 3) % N) for i in range(N)]
TYPED = [(s, t, i % 2) for i, (s, t) in enumerate(EDGES)]
TYPES = [i % 2 for i in range(N)]
TRIPLES = [(0, 0, 0), (0, 1, 1), (1, 2, 0), (1, 3, 1)]
HIN_EDGES = [(s, t, (s % 2) * 2 + t % 2) for s, t in EDGES]
NODES = list(range(N))
# A smooth function of each node's features (and, for Node2Vec, which has
# none, of its place on the ring).
Y = (np.sin(2.0 * FEATURES[:, 0]) + FEATURES[:, 1] ** 2 - 0.5 * FEATURES[:, 2]).tolist()
RING_Y = np.sin(2.0 * np.pi * np.arange(N) / N).tolist()
SAGE = dict(hidden_dims=[8], epochs=4, backend="cpu")
N2V_SETTINGS = dict(dim=8, walks_per_node=4, epochs=2, backend="cpu")
KINDS = [pytest.param(k, id=k.__name__) for k in (GS, HG, HIN, N2V, EMB)]
GRAPH_KINDS = [pytest.param(k, id=k.__name__) for k in (GS, HG, HIN, N2V)]

# The embedding regressor: 30 ids seen ten times each, target a function of
# the id plus small noise.
IDS = np.repeat(np.arange(30, dtype=np.uint64), 10)
ID_Y = (np.cos(IDS.astype(float) / 3.0) + 0.05 * RNG.standard_normal(IDS.size)).tolist()
IDS = IDS.tolist()


def made(kind, **over):
    if kind is GS:
        return GS(3, **dict(SAGE, **over))
    if kind is HG:
        return HG(3, 2, **dict(SAGE, **over))
    if kind is HIN:
        return HIN(3, 2, TRIPLES, **dict(SAGE, **over))
    if kind is N2V:
        return N2V(**dict(N2V_SETTINGS, **over))
    return EMB(**dict(dict(dim=4, backend="cpu", random_state=7), **over))


def target(kind):
    return {N2V: RING_Y, EMB: ID_Y}.get(kind, Y)


def fit(m, nodes=NODES, y=None, **rows):
    """Fits on the fixture graph; `rows` are row_targets and dense."""
    if isinstance(m, EMB):
        return m.fit(IDS if nodes is NODES else nodes, ID_Y if y is None else y, **rows)
    y = target(type(m)) if y is None else y
    if isinstance(m, GS):
        return m.fit(ROWS, EDGES, nodes, y, **rows)
    if isinstance(m, HG):
        return m.fit(ROWS, TYPED, nodes, y, **rows)
    if isinstance(m, HIN):
        return m.fit(ROWS, TYPES, HIN_EDGES, nodes, y, **rows)
    return m.fit(N, EDGES, nodes, y, **rows)


def predict(m, nodes=NODES, **rows):
    if isinstance(m, EMB):
        return m.predict(IDS if nodes is NODES else nodes, **rows)
    if isinstance(m, N2V):
        return m.predict(nodes, **rows)
    return m.predict(ROWS, nodes, **rows)


def raises(call, text, kind=ValueError):
    with pytest.raises(kind) as info:
        call()
    assert str(info.value) == text
    return info


# ------------------------------------------------------------ learning


@pytest.mark.parametrize("kind", KINDS)
def test_learns_a_smooth_target_and_refits_identically(kind):
    m = made(kind)
    fit(m)
    got = np.array(predict(m))
    y = np.array(target(kind))
    r2 = 1.0 - np.sum((y - got) ** 2) / np.sum((y - y.mean()) ** 2)
    assert r2 > 0.8, r2
    assert isinstance(predict(m), list) and len(got) == len(y)
    # Every fit starts afresh from the seed: a second fit, on this instance
    # and on a new one, gives the same predictions bit for bit.
    fit(m)
    assert predict(m) == got.tolist()
    other = made(kind)
    fit(other)
    assert predict(other) == got.tolist()


def _saved(m, tmp_path, name="m.json"):
    path = tmp_path / name
    m.save_artifact_json(str(path))
    return path, json.loads(path.read_text())


@pytest.mark.parametrize("kind,dense,pairs,features", [
    (GS, 3, True, 67), (GS, 3, False, 19), (GS, 0, False, 16), (N2V, 2, True, 66), (HIN, 1, False, 17)])
def test_head_width_is_dense_then_embeddings(kind, dense, pairs, features, tmp_path):
    m = made(kind, hidden_dims=[16]) if kind is not N2V else made(kind, dim=16)
    rows = dict(dense=[[float(i), float(i % 3), 1.5][:dense] for i in range(N)])
    if pairs:
        rows["row_targets"] = [(3 * i + 1) % N for i in range(N)]
    fit(m, **rows)
    _, doc = _saved(m, tmp_path)
    assert doc["model"]["feature_count"] == features
    assert doc["dense_width"] == dense
    assert doc["mode"] == ("pair" if pairs else "node")


def test_pair_head_is_the_boosting_core_on_rows_built_with_numpy():
    # The Node2Vec encoder alone gives the embeddings; the rows are
    # [dense, e_u, e_v, |e_u - e_v|, e_u * e_v] in 32-bit, widened, and the
    # core is fitted on them at the head's settings.
    settings = dict(N2V_SETTINGS, dim=6)
    encoder = _native.Node2VecEncoder(**settings)
    encoder.fit(N, EDGES)
    e = np.asarray(encoder.encode(), dtype=np.float32)
    src = np.array(NODES)
    dst = (3 * src + 7) % N
    dense = np.round(np.random.default_rng(5).standard_normal((N, 2)), 3)
    x = np.hstack([dense, e[src], e[dst], np.abs(e[src] - e[dst]), e[src] * e[dst]]).astype(np.float64)
    core = _native.VenloraRegressor(n_estimators=80, learning_rate=0.07, max_depth=4, min_samples_leaf=2,
                                    min_gain=0.0, splitters=["axis_histogram:256"], constant_l2_regularization=0.0)
    core.fit(x.tolist(), Y)
    m = N2V(**settings)
    m.fit(N, EDGES, src.tolist(), Y, row_targets=dst.tolist(), dense=dense.tolist())
    assert m.predict(src.tolist(), row_targets=dst.tolist(), dense=dense.tolist()) == list(core.predict(x.tolist()))


def test_default_hidden_layer_is_sixteen_wide(tmp_path):
    for m in (GS(3, epochs=2, backend="cpu"), GS(3, hidden_dims=None, epochs=2, backend="cpu")):
        fit(m, dense=[[1.0, float(i)] for i in range(N)])
        _, doc = _saved(m, tmp_path)
        assert doc["model"]["feature_count"] == 18


def test_embedding_regressor_width_and_fallbacks(tmp_path):
    m = made(EMB, dim=5)
    fit(m, dense=[[float(i % 4), 1.0] for i in range(len(IDS))])
    _, doc = _saved(m, tmp_path)
    assert doc["model"]["feature_count"] == 7 and doc["dense_width"] == 2 and doc["dim"] == 5
    # Unseen ids: zeros with zero_vector, the table's mean row by default.
    table = np.array([r["values"] for r in doc["table"]["rows"]], dtype=np.float32)
    assert table.shape == (30, 5)
    zero = made(EMB, fallback="zero_vector")
    fit(zero)
    mean = made(EMB)
    fit(mean)
    _, zdoc = _saved(zero, tmp_path, "z.json")
    assert zdoc["table"]["metadata"]["fallback"] == {"strategy": "zero_vector"}
    unseen = [1000, 2000]
    # An unseen id predicts as would a seen id whose row equals the fallback;
    # both unseen ids share it.
    for reg in (zero, mean):
        got = reg.predict(unseen)
        assert got[0] == got[1]


# ------------------------------------------------------------ construction


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("over,text", [
    (dict(n_estimators=0, lr=float("nan")), "n_estimators must be positive"),
    (dict(lr=0.0), "learning_rate must be positive and finite"),
    (dict(lr=-0.0), "learning_rate must be positive and finite"),
    (dict(lr=-1.0), "learning_rate must be positive and finite"),
    (dict(lr=float("nan")), "learning_rate must be positive and finite"),
    (dict(lr=float("inf")), "learning_rate must be positive and finite"),
    (dict(max_depth=0, min_samples_leaf=0), "max_depth must be positive"),
    (dict(min_samples_leaf=0), "min_samples_leaf must be positive"),
])
def test_head_settings_checked_in_order(kind, over, text):
    over = dict(over)
    if "lr" in over:
        over["learning_rate" if kind is EMB else "booster_learning_rate"] = over.pop("lr")
    raises(lambda: made(kind, **over), IA + text)


@pytest.mark.parametrize("kind", KINDS)
def test_head_settings_accepted(kind):
    lr = "learning_rate" if kind is EMB else "booster_learning_rate"
    for over in (dict(min_gain=-1.0), {lr: 5e-324}):
        assert made(kind, **over).backend == "cpu"


def test_booster_checks_before_the_encoders():
    raises(lambda: GS(0, n_estimators=0), IA + "n_estimators must be positive")
    raises(lambda: HG(0, 0), IA + "input feature dimension must be positive")
    raises(lambda: HG(3, 0), IA + "relation_count must be positive for a hetero model")
    raises(lambda: GS(3, hidden_dims=[8, 0]), IA + "hidden_dims must contain only positive values")
    raises(lambda: HIN(3, 0, TRIPLES), IA + "node_type_count must be positive for a HinSAGE encoder")
    raises(lambda: N2V(dim=0, max_depth=0), IA + "max_depth must be positive")
    raises(lambda: N2V(dim=0), IA + "dim must be positive")
    raises(lambda: N2V(p=0.0), IA + "p and q must be positive")
    assert GS(3, hidden_dims=[]).backend == "cpu"
    with pytest.raises(TypeError, match="epochs"):
        HG(4, 2, epochs=None)


def test_backend_texts():
    assert HG(4, 2).backend == "cpu"
    assert HG(4, 2, backend="CPU").backend == "CPU"
    assert EMB(4).backend == "cpu"
    # The graph regressors select the encoder's backend at construction
    # (Node2Vec through its encoder's initialisation); the embedding regressor
    # keeps the text and its fit refuses it before the head is reached.
    for build in (lambda: GS(3, backend="nonsense"), lambda: HIN(3, 2, TRIPLES, backend="nonsense"),
                  lambda: N2V(backend="nonsense")):
        with pytest.raises(ValueError, match="^invalid argument: unknown compute backend "):
            build()
    m = EMB(4, backend="nonsense")
    assert m.backend == "nonsense"
    with pytest.raises(ValueError, match="^invalid argument: unknown compute backend "):
        m.fit([1, 2], [1.0, 2.0])


def test_embedding_regressor_construction_order():
    raises(lambda: EMB(4, fallback="parent_cell"), "parent_resolution is required for parent_cell")
    raises(lambda: EMB(0, fallback="Zero_vector"), "fallback must be one of zero_vector, global_mean_vector, parent_cell")
    raises(lambda: EMB(0, n_estimators=0), IA + "dim must be positive")
    with pytest.raises(TypeError, match="fallback"):
        EMB(4, fallback=None)
    m = EMB(4, support_prior_strength=0.0)
    raises(lambda: m.fit([1, 2], [1.0, 2.0]), IA + "prior_strength must be positive and finite")
    with pytest.raises(OverflowError):
        EMB(4).fit([-1], [1.0])


# ------------------------------------------------------------ fit checks


@pytest.mark.parametrize("kind", GRAPH_KINDS)
@pytest.mark.parametrize("nodes,y,rows,text", [
    ([0, 1, 2], [], dict(row_targets=[1]), "target must not be empty"),
    ([0, 1, 2], [1.0, float("nan"), 0.0, 1.0], {}, "target values must be finite"),
    ([0, 1, 2], [1.0, 2.0, 3.0, 4.0], {}, "row_nodes length 3 does not match target length 4"),
    ([0, 1, 2, 3], [1.0, 2.0, 3.0, 4.0], dict(row_targets=[]), "row_targets length 0 does not match target length 4"),
    ([0, 1, 2, 3, 4], [1.0] * 5, dict(dense=[]), "dense length 0 does not match row_nodes length 5"),
    ([0, N, 1], [1.0] * 3, {}, "row node id exceeds fitted node count"),
    ([0, 1, 2], [1.0] * 3, dict(row_targets=[N - 1, N, 0]), "row target id exceeds fitted node count"),
    ([0, 1, 2], [1.0] * 3, dict(dense=[[1.0, 2.0], [1.0], [0.0, 0.0]]),
     "invalid input: all rows must have the same number of columns"),
])
def test_fit_checks_in_order(kind, nodes, y, rows, text):
    m = made(kind)
    raises(lambda: fit(m, nodes, y, **rows), IA + text)
    raises(lambda: predict(m), IA + "model is not fitted")


def test_fit_graph_errors_pass_through():
    raises(lambda: GS(3, **SAGE).fit(ROWS, [(0, N)], [0], [1.0]), IA + f"node id {N} exceeds graph size {N}")
    raises(lambda: HG(3, 2, **SAGE).fit(ROWS, [(0, 1, 2)], [0], [1.0]), IA + "relation id 2 exceeds relation count 2")
    with pytest.raises(TypeError, match="edges"):
        HG(3, 2, **SAGE).fit(ROWS, [[0, 1, 0]], [0], [1.0])
    with pytest.raises(ValueError) as info:
        HG(3, 2, **SAGE).fit(ROWS, [(0, 1)], [0], [1.0])
    assert "edges" not in str(info.value)


def test_row_node_at_n_minus_one_is_accepted():
    m = made(GS)
    fit(m, [N - 1, 0], [1.0, 2.0])
    assert len(predict(m, [N - 1])) == 1


def test_embedding_fit_checks_in_order():
    m = made(EMB)
    raises(lambda: m.fit([1, 2, 3], []), IA + "target must not be empty")
    raises(lambda: m.fit([1, 2], [1.0, float("nan")]), IA + "target values must be finite")
    raises(lambda: m.fit([1, 2, 3], [1.0, 2.0]), IA + "ids and target must have the same length")
    raises(lambda: m.fit([1, 2], [1.0, 2.0], dense=[]), IA + "dense length 0 does not match ids length 2")
    raises(lambda: m.predict([1]), IA + "model is not fitted")


# ------------------------------------------------------------ predict checks


@pytest.mark.parametrize("kind", GRAPH_KINDS)
def test_predict_checks_in_order(kind, tmp_path):
    m = made(kind)
    raises(lambda: m.save_artifact_json(str(tmp_path / "x.json")), IA + "model is not fitted")
    assert not (tmp_path / "x.json").exists()
    fit(m, dense=[[float(i), 1.0, -1.0] for i in range(N)])
    raises(lambda: predict(m, [0], row_targets=[1], dense=[[1.0]]),
           IA + "model was fitted for node regression but pair targets were provided")
    raises(lambda: predict(m, [0, 1], dense=[[1.0, 2.0, 3.0], [1.0, 2.0]]), IA + "dense rows must have a consistent width")
    raises(lambda: predict(m, [0]), IA + "dense feature width does not match fitted model")
    raises(lambda: predict(m, [0], dense=[[1.0, 2.0]]), IA + "dense feature width does not match fitted model")
    raises(lambda: predict(m, [N], dense=[[1.0, 2.0, 3.0]]), IA + "row node id exceeds fitted node count")
    # An empty dense list is width 0, whatever the row count.
    raises(lambda: predict(m, [], dense=[]), IA + "dense feature width does not match fitted model")
    assert len(predict(m, [0, 5], dense=[[0.0, 1.0, -1.0]] * 2)) == 2

    pairs = made(kind)
    fit(pairs, row_targets=[(i + 5) % N for i in NODES])
    raises(lambda: predict(pairs, [0]), IA + "model was fitted for pair regression but row_targets were not provided")
    # Presence counts, not length: an empty list passes the mode check.
    raises(lambda: predict(pairs, [], row_targets=[]), IA + "invalid input: dataset must contain at least one row")
    raises(lambda: predict(pairs, [0], row_targets=[]), IA + "row_targets length 0 does not match row_nodes length 1")


def test_node_mode_without_dense_accepts_empty_dense_rows():
    m = made(GS)
    fit(m)
    assert predict(m, [0, 1], dense=[[], []]) == predict(m, [0, 1])
    raises(lambda: predict(m, []), IA + "invalid input: dataset must contain at least one row")
    raises(lambda: predict(m, [0], dense=[[1.0]]), IA + "dense feature width does not match fitted model")


def test_embedding_predict_checks_in_order():
    m = made(EMB)
    fit(m, dense=[[float(i % 4), 1.0] for i in range(len(IDS))])
    raises(lambda: m.predict([1], dense=[[1.0, 2.0], [1.0]]), IA + "dense rows must have a consistent width")
    raises(lambda: m.predict([1], dense=[[1.0, 2.0, 3.0]]), IA + "dense feature width does not match fitted model")
    raises(lambda: m.predict([1]), IA + "dense feature width does not match fitted model")
    raises(lambda: m.predict([1, 2], dense=[[1.0, 2.0]]), IA + "dense length 1 does not match ids length 2")
    plain = made(EMB)
    fit(plain)
    raises(lambda: plain.predict([], dense=[]), IA + "invalid input: dataset must contain at least one row")


def test_graphsage_predict_reencodes_the_given_features():
    m = made(GS)
    fit(m)
    shifted = (FEATURES + 0.5).tolist()
    assert m.predict(shifted, NODES) != m.predict(ROWS, NODES)
    # Fewer feature rows than the stored edges need fail in the graph rebuild.
    with pytest.raises(ValueError, match="^invalid argument: node id"):
        m.predict(ROWS[:10], [0])


@pytest.mark.parametrize("kind", KINDS)
def test_failed_refit_keeps_the_previous_fit(kind, tmp_path):
    m = made(kind)
    fit(m)
    before = predict(m)
    _, doc = _saved(m, tmp_path)
    # Each fails after the encoder (or the table) has been trained: at the
    # rows, or in the head.
    if kind is EMB:
        bad = dict(dense=[[1.0]] * (len(IDS) - 1) + [[1.0, 2.0]])
        raises(lambda: fit(m, **bad), IA + "invalid input: all rows must have the same number of columns")
    else:
        raises(lambda: fit(m, [0, N], [1.0, 2.0]), IA + "row node id exceeds fitted node count")
        raises(lambda: fit(m, NODES, dense=[[1.0]] * (N - 1) + [[]], row_targets=NODES),
               IA + "invalid input: all rows must have the same number of columns")
    assert predict(m) == before
    _, again = _saved(m, tmp_path, "again.json")
    assert again == doc


def test_second_fit_replaces_the_stored_edges(tmp_path):
    m = made(GS)
    fit(m)
    other = [(i, (i + 2) % N) for i in range(N)]
    m.fit(ROWS, other, NODES, Y)
    _, doc = _saved(m, tmp_path)
    assert [tuple(e) for e in doc["edges"]] == other


# ------------------------------------------------------------ artifacts


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("pairs", [False, True])
def test_save_and_load_round_trip(kind, pairs, tmp_path):
    if kind is EMB and pairs:
        pytest.skip("the embedding regressor has no pair mode")
    m = made(kind, backend="cpu")
    rows = dict(dense=[[float(i % 5), 0.5] for i in range(len(IDS) if kind is EMB else N)])
    if pairs:
        rows["row_targets"] = [(i + 3) % N for i in NODES]
    fit(m, **rows)
    pred_rows = dict(rows)
    if kind is EMB:
        pred_rows["dense"] = rows["dense"]
    path, doc = _saved(m, tmp_path)
    text = path.read_text()
    assert text.endswith("}") and not text.endswith("\n")
    assert text.startswith('{\n  "artifact_type": ')
    loaded = type(m).load_artifact_json(str(path))
    assert type(loaded) is type(m)
    assert loaded.backend == m.backend
    assert predict(loaded, **pred_rows) == predict(m, **pred_rows)
    _, again = _saved(loaded, tmp_path, "again.json")
    assert again == doc
    if pairs:
        raises(lambda: predict(loaded, [0]),
               IA + "model was fitted for pair regression but row_targets were not provided")
    expected_keys = {
        GS: ["artifact_type", "artifact_version", "mode", "dense_width", "input_dim", "booster_config", "encoder",
             "model", "edges"],
        HG: ["artifact_type", "artifact_version", "mode", "dense_width", "input_dim", "relation_count",
             "booster_config", "encoder", "model", "edges"],
        HIN: ["artifact_type", "artifact_version", "mode", "dense_width", "input_dim", "node_type_count",
              "edge_type_triples", "booster_config", "encoder", "model", "node_types", "edges"],
        N2V: ["artifact_type", "artifact_version", "mode", "dense_width", "booster_config", "encoder", "model"],
        EMB: ["artifact_type", "artifact_version", "dim", "booster_config", "dense_width", "table", "model"],
    }[kind]
    assert list(doc) == expected_keys
    assert list(doc["booster_config"]) == ["n_estimators", "learning_rate", "max_depth", "min_samples_leaf",
                                           "min_gain", "backend"]
    assert doc["booster_config"]["backend"] == "cpu"


def _graphsage_file(tmp_path):
    m = made(GS)
    fit(m, row_targets=[(i + 1) % N for i in NODES])
    path, doc = _saved(m, tmp_path)
    return m, path, doc


def _loadedited(kind, tmp_path, doc, edit=None, text=None):
    path = tmp_path / "edited.json"
    if text is None:
        doc = json.loads(json.dumps(doc))
        edit(doc)
        text = json.dumps(doc, indent=2)
    path.write_text(text)
    return lambda: kind.load_artifact_json(str(path))


def test_load_refusals_in_order(tmp_path):
    m, path, doc = _graphsage_file(tmp_path)
    hin_type = "venlora.neural.standalone_hinsage_regressor"

    def retype(t, version=None):
        def edit(d):
            d["artifact_type"] = t
            if version is not None:
                d["artifact_version"] = version
        return edit

    raises(_loadedited(GS, tmp_path, doc, retype(hin_type)), IA + "unexpected artifact type: " + hin_type)
    raises(_loadedited(GS, tmp_path, doc, retype(hin_type, 2)), IA + "unexpected artifact type: " + hin_type)
    raises(_loadedited(GS, tmp_path, doc, retype(doc["artifact_type"], 2)), IA + "unsupported artifact version: 2")
    for version in (-1, 4294967296):
        with pytest.raises(ValueError, match="^json error: "):
            _loadedited(GS, tmp_path, doc, retype(doc["artifact_type"], version))()
    with pytest.raises(ValueError, match="^json error: .*`node`"):
        _loadedited(GS, tmp_path, doc, lambda d: d.update(mode="Node"))()
    # The pairs of a GraphSAGE file are not typed edges: the hetero reader
    # refuses the file before any type text is compared.
    with pytest.raises(ValueError, match="^json error: "):
        HG.load_artifact_json(str(path))
    # Extra members are skipped; a repeated member is refused.
    extra = _loadedited(GS, tmp_path, doc, lambda d: d.update(comment={"any": [1, {"x": None}]}))()
    assert extra.predict(ROWS, [0, 1], row_targets=[2, 3]) == m.predict(ROWS, [0, 1], row_targets=[2, 3])
    text = path.read_text()
    repeated = text[:-1].rstrip() + ',\n  "edges": []\n}'
    with pytest.raises(ValueError, match="^json error: duplicate field `edges`"):
        _loadedited(GS, tmp_path, None, text=repeated)()
    bad_bytes = tmp_path / "bytes.json"
    bad_bytes.write_bytes(text.encode()[:20] + b"\xff\xfe" + text.encode()[20:])
    with pytest.raises(ValueError, match="^io error: "):
        GS.load_artifact_json(str(bad_bytes))
    with pytest.raises(ValueError, match="^io error: "):
        GS.load_artifact_json(str(tmp_path / "missing.json"))
    with pytest.raises(TypeError):
        GS.load_artifact_json(path)


@pytest.mark.parametrize("kind", GRAPH_KINDS)
def test_negative_samples_are_bounded_when_made_and_when_read(kind, tmp_path):
    text = IA + "negative_samples must be at most 1048576"
    for n in ((1 << 20) + 1, (1 << 64) - 1):
        raises(lambda: made(kind, negative_samples=n), text)
    made(kind, negative_samples=1 << 20)
    m = made(kind)
    fit(m)
    _, doc = _saved(m, tmp_path)

    def config(d):
        return d["encoder"]["config"] if kind is N2V else d["encoder"]["model"]["config"]
    raises(_loadedited(kind, tmp_path, doc, lambda d: config(d).update(negative_samples=1 << 31)), text)
    if kind is N2V:
        epochs = IA + "epochs must be at most 268435456"
        raises(lambda: made(kind, epochs=1 << 31), epochs)
        raises(_loadedited(kind, tmp_path, doc, lambda d: config(d).update(epochs=1 << 31)), epochs)


def _set(key, index, value):
    return lambda d: d[key].__setitem__(index, value)


# The first offending element in the builders' order; the largest graph the
# compute back ends take has 4294967294 nodes.
@pytest.mark.parametrize("kind,edit,text", [
    (GS, _set("edges", 3, [2**63, 1]), "node id 9223372036854775808 exceeds graph size 4294967294"),
    (GS, _set("edges", 3, [1, 4294967294]), "node id 4294967294 exceeds graph size 4294967294"),
    (HG, _set("edges", 3, [1, 2**64 - 1, 1]), "node id 18446744073709551615 exceeds graph size 4294967294"),
    (HG, _set("edges", 3, [1, 2, 2]), "relation id 2 exceeds relation count 2"),
    (HIN, _set("edges", 3, [N, 1, 0]), f"node id {N} exceeds graph size {N}"),
    (HIN, _set("node_types", 3, 2), "node type id 2 exceeds node_type_count 2"),
    (HIN, lambda d: d["node_types"].pop(), f"node id {N - 1} exceeds graph size {N - 1}"),
    (HIN, _set("edges", 0, [0, 1, 0]), "edge HeteroTypedEdge { source: 0, target: 1, relation: 0 } does not match "
     "relation type triple (0, 0, 0)"),
], ids=["pair-source", "pair-at-bound", "typed-target", "relation", "hin-source", "hin-type", "hin-types-short",
        "hin-triple"])
def test_stored_training_graphs_are_checked_when_read(kind, edit, text, tmp_path):
    m = made(kind)
    fit(m)
    _, doc = _saved(m, tmp_path)
    raises(_loadedited(kind, tmp_path, doc, edit), IA + text)
    # An id inside that range loads; a prediction over fewer rows refuses it.
    if kind is GS:
        loaded = _loadedited(kind, tmp_path, doc, _set("edges", 3, [1, 4294967293]))()
        raises(lambda: predict(loaded), IA + f"node id 4294967293 exceeds graph size {N}")


@pytest.mark.parametrize("kind", KINDS)
def test_unknown_members_nest_within_the_budget_like_known_ones(kind, tmp_path):
    m = made(kind)
    fit(m)
    _, doc = _saved(m, tmp_path)
    text = json.dumps(doc)
    for levels in (126, 127, 200_000):
        load = _loadedited(kind, tmp_path, None, text='{"zz": ' + "[" * levels + "]" * levels + ", " + text[1:])
        if levels == 126:  # the object and 126 arrays: 127 levels
            assert predict(load()) == predict(m)
        else:
            raises(load, "json error: recursion limit exceeded at line 1 column 134")


def test_embedding_file_given_to_the_node2vec_loader_names_mode(tmp_path):
    m = made(EMB)
    fit(m)
    path, _ = _saved(m, tmp_path)
    with pytest.raises(ValueError, match="^json error: missing field `mode`"):
        N2V.load_artifact_json(str(path))


def test_a_save_that_would_not_load_is_refused(tmp_path):
    m = made(GS, min_gain=float("-inf"))
    fit(m)
    path = tmp_path / "m.json"
    path.write_text("previous")
    with pytest.raises(ValueError, match="^json error: artifact member booster_config.min_gain is not finite"):
        m.save_artifact_json(str(path))
    assert path.read_text() == "previous"


# ------------------------------------------------------------ threads


def test_one_and_eight_threads_agree(thread_counts_agree):
    out = thread_counts_agree("""
        import test_standalone_regressors as t
        for kind in (t.GS, t.HG, t.HIN, t.N2V, t.EMB):
            m = t.made(kind)
            t.fit(m)
            print(kind.__name__, t.predict(m))
            if kind is not t.EMB:
                m = t.made(kind)
                t.fit(m, row_targets=[(i + 5) % t.N for i in t.NODES])
                print(kind.__name__, t.predict(m, row_targets=[(i + 5) % t.N for i in t.NODES]))
    """)
    assert out.count("Standalone") == 9


# Edits of a fitted regressor that its first prediction (or save) refuses
# whatever the caller passes: refused when read, with the same words. The
# node head of SAGE reads 8 embedding columns and no dense ones.
@pytest.mark.parametrize("kind,place,value,message", [
    (GS, ("encoder", "model", "layers", 0, "neigh_weight", 3), 1e39,
     IA + "dense layer inputs must be finite and rectangular"),
    (GS, ("model", "feature_count"), 9, IA + "invalid input: X has 8 features, but model expects 9"),
    (GS, ("dense_width",), 2**63, IA + "dense feature width does not match fitted model"),
    (GS, ("encoder", "model", "config", "learning_rate"), 1e39,
     "json error: artifact member encoder.model.config.learning_rate is not finite and cannot be saved: "
     "it would not load again"),
    (N2V, ("model", "feature_count"), 9, IA + "invalid input: X has 8 features, but model expects 9"),
    (EMB, ("model", "feature_count"), 5, IA + "invalid input: X has 4 features, but model expects 5"),
    (EMB, ("dense_width",), 2**63, IA + "dense feature width does not match fitted model"),
    (HG, ("relation_count",), 5, IA + "relation count must match hetero neighbor tensor"),
    (HIN, ("node_type_count",), 3, IA + "HinSAGE graph node_type_count does not match encoder"),
    (HIN, ("encoder", "model", "inner", "loss_curve", 0), 1e39,
     "json error: artifact member encoder.model.inner.loss_curve is not finite and cannot be saved: "
     "it would not load again"),
])
def test_files_that_prediction_or_saving_would_refuse_are_refused_when_read(tmp_path, kind, place, value, message):
    m = made(kind)
    fit(m)
    path, record = _saved(m, tmp_path)
    assert predict(kind.load_artifact_json(str(path))) == predict(m)
    path.write_text(json.dumps(edited(record, place, value)))
    raises(lambda: kind.load_artifact_json(str(path)), message)


@pytest.mark.parametrize("scale", [1.0, 1e3, 1e4])
def test_embedding_regressor_recovers_planted_effects_as_a_one_hot_ridge(scale):
    # Seven categories of 300 rows, effects -3 ... 3 times scale.
    rng = np.random.default_rng(0)
    effects = np.arange(-3.0, 3.5, 1.0) * scale
    cats = np.repeat(np.arange(7), 300)
    y = effects[cats] + rng.normal(scale=0.3 * scale, size=cats.size)
    ids = (cats * 7919 + 5).tolist()
    model = EMB(dim=4, random_state=0)
    model.fit(ids, y.tolist())
    x = np.hstack([np.ones((cats.size, 1)), np.eye(7)[cats]])
    penalty = np.eye(8)
    penalty[0, 0] = 0.0  # the intercept is not shrunk
    ridge = x @ np.linalg.solve(x.T @ x + penalty, x.T @ y)
    predicted = np.array(model.predict(ids))
    truth = effects[cats]
    rmse = np.sqrt(np.mean((predicted - truth) ** 2))
    assert rmse <= 1.05 * np.sqrt(np.mean((ridge - truth) ** 2))
