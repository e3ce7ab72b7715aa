"""Node2VecEncoder from Python: the constructor's and fit's checks in order,
the seed's initial vectors against an independent float32 SplitMix64
computation, what a fit guarantees (unit rows, reproducibility, a failed refit
keeps the instance), the artifact round trip, its rebuild checks and reader
rules, and threads."""

import json
import math
import threading

import numpy as np
import pytest

from venlora import _native

E = _native.Node2VecEncoder
IA = "invalid argument: "
MASK = (1 << 64) - 1
NAN, INF = float("nan"), float("inf")
# A ring of twelve nodes both ways with two chords.
EDGES = [e for i in range(12) for e in ((i, (i + 1) % 12), ((i + 1) % 12, i))] + [(0, 6), (6, 0), (3, 9)]


def splitmix(state):
    while True:
        state = (state + 0x9E3779B97F4A7C15) & MASK
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        yield z ^ (z >> 31)


def f32_of_u64(z):
    """The nearest float32 of an unsigned integer, ties to even (no detour
    through float64, which could round twice)."""
    bits = z.bit_length()
    if bits <= 24:
        return np.float32(z)
    shift = bits - 24
    q, r = divmod(z, 1 << shift)
    half = 1 << (shift - 1)
    if r > half or (r == half and q & 1):
        q += 1
    return np.float32(float(q) * 2.0**shift)


def initial_vectors(seed, n, dim, normalize):
    draws = splitmix(seed ^ 0x5EED5EED)
    scale = np.float32(0.5) / np.float32(max(dim, 1))
    rows = np.zeros((n, dim), np.float32)
    for v in range(n):
        for k in range(dim):
            u = f32_of_u64(next(draws)) * np.float32(2.0**-64)
            rows[v, k] = ((u - np.float32(0.5)) * np.float32(2.0)) * scale
    if normalize:
        for v in range(n):
            ss = np.float32(0.0)
            for k in range(dim):
                ss = np.float32(ss + rows[v, k] * rows[v, k])
            if ss > 0:
                rows[v] = rows[v] / np.sqrt(ss)
    return rows.astype(np.float64).tolist()


def fitted(**settings):
    m = E(**{"walks_per_node": 4, "epochs": 2, **settings})
    m.fit(12, EDGES)
    return m


def test_defaults():
    m = E()
    assert (m.output_dim, m.node_count, m.is_fitted, m.loss_curve()) == (16, 0, False, [])
    assert (m.config_epochs, m.config_negative_samples, m.config_seed) == (3, 5, 11723646991005258292)
    assert (m.config_learning_rate, m.config_p, m.config_q, m.backend) == (0.02500000037252903, 1.0, 1.0, "cpu")
    with pytest.raises(ValueError, match=f"^{IA}Node2VecEncoder must be fitted before encode$"):
        m.encode()


@pytest.mark.parametrize("kwargs, exc, text", [
    (dict(backend=None), TypeError, "argument 'backend': "),
    (dict(normalize=1), TypeError, "argument 'normalize': "),
    (dict(dim=None), TypeError, "argument 'dim': "),
    (dict(seed=-1), OverflowError, ""),
    (dict(dim=0), ValueError, IA + "dim must be positive"),
    (dict(dim=0, backend="no-such-backend"), ValueError, IA + "dim must be positive"),
    (dict(window_size=0), ValueError, IA + "walk_length, walks_per_node, and window_size must be positive"),
    (dict(walk_length=0), ValueError, IA + "walk_length, walks_per_node, and window_size must be positive"),
    (dict(negative_samples=0), ValueError, IA + "epochs and negative_samples must be positive"),
    (dict(epochs=(1 << 28) + 1, learning_rate=0.0), ValueError, IA + "epochs must be at most 268435456"),
    (dict(epochs=1 << 31, negative_samples=1 << 31), ValueError, IA + "epochs must be at most 268435456"),
    (dict(negative_samples=(1 << 20) + 1, p=0.0), ValueError, IA + "negative_samples must be at most 1048576"),
    (dict(negative_samples=(1 << 64) - 1), ValueError, IA + "negative_samples must be at most 1048576"),
    (dict(learning_rate=0.0), ValueError, IA + "learning rates must be positive/non-negative"),
    (dict(min_learning_rate=-1e-9), ValueError, IA + "learning rates must be positive/non-negative"),
    (dict(q=NAN), ValueError, IA + "p and q must be positive"),
    (dict(p=0.0), ValueError, IA + "p and q must be positive"),
    (dict(l2_regularization=NAN), ValueError, IA + "l2_regularization must be non-negative"),
    (dict(backend="no-such-backend"), ValueError, IA + "unknown compute backend no-such-backend"),
])
def test_constructor_checks_in_order(kwargs, exc, text):
    with pytest.raises(exc) as info:
        E(**kwargs)
    assert str(info.value).startswith(text)


def test_constructor_accepts_edges_of_the_ranges():
    m = E(min_learning_rate=0.0, normalize=np.bool_(False), seed=MASK, learning_rate=INF)
    assert m.config_seed == MASK and m.config_learning_rate == INF
    m = E(epochs=1 << 28, negative_samples=1 << 20)
    assert (m.config_epochs, m.config_negative_samples) == (1 << 28, 1 << 20)


@pytest.mark.parametrize("args, exc, text", [
    ((0, [(0, 5)]), ValueError, IA + "node_count must be positive"),
    ((3, [(0, 1)], [1.0, 2.0]), ValueError, IA + "edge_weights length must match edge count"),
    ((3, [(0, 1)], [-1.0]), ValueError, IA + "edge_weights must be finite and non-negative"),
    ((3, [(0, 1)], [NAN]), ValueError, IA + "edge_weights must be finite and non-negative"),
    ((3, [(0, 1)], [INF]), ValueError, IA + "edge_weights must be finite and non-negative"),
    ((3, [(0, 1), (0, 3)], [1.0, 0.0]), ValueError, IA + "edge endpoint must be in [0, node_count)"),
    ((3, [(0, 1)], "1"), TypeError, "argument 'edge_weights': "),
    ((3, [[0, 1]]), TypeError, "argument 'edges': "),
    ((3, [(0, 1, 2)]), ValueError, "expected tuple of length 2, but got tuple of length 3"),
    ((-1, []), OverflowError, ""),
])
def test_fit_checks_in_order(args, exc, text):
    m = E()
    with pytest.raises(exc) as info:
        m.fit(*args)
    assert str(info.value).startswith(text)
    assert not m.is_fitted and m.node_count == 0


def test_a_negative_zero_weight_drops_its_edge():
    # Node 2's only way out weighs -0.0: it becomes a sink, like an absent edge.
    a = E(epochs=1).fit(3, [(0, 1), (1, 2), (2, 0)], np.array([1.0, 1.0, -0.0]))
    b = E(epochs=1).fit(3, [(0, 1), (1, 2)])
    assert a == b


@pytest.mark.parametrize("normalize", [True, False])
def test_without_edges_the_fit_is_refused_and_a_fitted_instance_kept(normalize):
    # No walk leaves its start node, so there is no pair to train on: the
    # seed's initial vectors would come back as if trained.
    m = E(dim=5, epochs=4, seed=2**63 + 12345, normalize=normalize)
    with pytest.raises(ValueError, match="^invalid argument: the graph has no edge of non-zero weight"):
        m.fit(7, [])
    assert m.loss_curve() == [] and not m.is_fitted and m.node_count == 0
    rows = m.fit(3, [(0, 1), (1, 2)])
    with pytest.raises(ValueError, match="no skip-gram pair"):
        m.fit(7, [])
    assert m.encode() == rows and len(m.loss_curve()) == 4
    assert rows != initial_vectors(2**63 + 12345, 3, 5, normalize)
    # At a learning rate of 1e-45 every step rounds to nothing in single
    # precision: the seed's initial vectors come back.
    z = E(dim=5, epochs=1, seed=2**63 + 12345, normalize=normalize, learning_rate=1e-45, min_learning_rate=0.0)
    start = z.fit(7, [(0, 1), (1, 0)])
    assert start == initial_vectors(2**63 + 12345, 7, 5, normalize)
    if normalize:
        assert all(math.isclose(sum(x * x for x in r), 1.0, rel_tol=1e-6) for r in start)


def test_a_fit_gives_unit_rows_and_reproduces_from_its_seed():
    m = fitted()
    rows = m.encode()
    assert len(rows) == 12 and all(len(r) == 16 for r in rows)
    assert all(math.isclose(sum(x * x for x in r), 1.0, rel_tol=1e-5) for r in rows)
    assert len(m.loss_curve()) == 2 and all(v > 0 for v in m.loss_curve())
    again = fitted()
    assert again.encode() == rows and again.loss_curve() == m.loss_curve()
    other = fitted(seed=7)
    assert other.encode() != rows and other.loss_curve() != m.loss_curve()
    # Training starts from the seed's initial vectors and moves them.
    assert rows != initial_vectors(E().config_seed, 12, 16, True)


def test_fit_returns_what_encode_returns_and_a_failed_refit_keeps_the_instance():
    m = E(walks_per_node=3, epochs=2)
    rows = m.fit(12, EDGES)
    assert rows == m.encode()
    before = (m.is_fitted, m.node_count, m.loss_curve(), m.encode(), m.to_artifact_json())
    for bad in [(0, EDGES), (12, EDGES + [(0, 12)]), (12, EDGES, [1.0])]:
        with pytest.raises(ValueError):
            m.fit(*bad)
        assert (m.is_fitted, m.node_count, m.loss_curve(), m.encode(), m.to_artifact_json()) == before
    # A refit on another graph replaces everything.
    assert len(m.fit(5, [(0, 1), (1, 0)])) == 5 and m.node_count == 5


def test_a_diverging_fit_is_refused_and_keeps_the_instance():
    m = fitted()
    before = m.to_artifact_json()
    for settings in (dict(learning_rate=INF), dict(l2_regularization=INF), dict(min_learning_rate=INF)):
        d = E(walks_per_node=4, epochs=2, **settings)
        with pytest.raises(ValueError, match=f"^{IA}training diverged"):
            d.fit(12, EDGES)
        assert not d.is_fitted
    assert m.to_artifact_json() == before


def test_overflowing_transition_weights_are_invalid_arguments():
    # 1/q overflows single precision on the first second-order step.
    with pytest.raises(ValueError, match=f"^{IA}alias sampler weights must be finite and non-negative$"):
        E(q=1e-39).fit(12, EDGES)
    with pytest.raises(ValueError, match=f"^{IA}alias sampler weights must be finite and non-negative$"):
        E().fit(3, [(0, 1), (0, 2)], [3e38, 3e38])


def test_huge_counts_are_refused_before_allocating():
    with pytest.raises(ValueError, match=f"^{IA}node_count is too large"):
        E().fit(2**62, [])
    with pytest.raises(ValueError, match=f"^{IA}node_count and dim are too large"):
        E(dim=2**40).fit(2**20, [])
    with pytest.raises(ValueError, match=f"^{IA}node_count, walks_per_node and walk_length are too large"):
        E(walks_per_node=2**50).fit(12, EDGES)
    # So many epochs that the loss curve could not be held are refused when made.
    with pytest.raises(ValueError, match=f"^{IA}epochs must be at most 268435456$"):
        E(epochs=2**62)


def test_artifact_round_trip(tmp_path):
    m = fitted(seed=2**64 - 59, p=0.5, q=2.0, l2_regularization=0.001)
    text = m.to_artifact_json()
    doc = json.loads(text)
    assert list(doc) == ["artifact_type", "artifact_version", "node_count", "output_dim", "config", "embeddings",
                         "loss_curve", "backend"]
    assert list(doc["config"]) == ["dim", "walk_length", "walks_per_node", "window_size", "epochs", "learning_rate",
                                   "min_learning_rate", "negative_samples", "p", "q", "seed", "l2_regularization",
                                   "normalize"]
    assert doc["config"]["seed"] == 2**64 - 59 and text.startswith('{\n  "artifact_type"')
    path = tmp_path / "n2v.json"
    m.save_artifact_json(str(path))
    assert path.read_text() == text
    back = E.load_artifact_json(str(path))
    assert type(back) is E
    assert (back.encode(), back.loss_curve(), back.node_count, back.output_dim, back.backend, back.config_seed,
            back.config_p, back.config_q) == (m.encode(), m.loss_curve(), 12, 16, "cpu", 2**64 - 59, 0.5, 2.0)
    assert back.to_artifact_json() == text
    # A loaded encoder fits again from its settings alone.
    assert back.fit(12, EDGES) == m.encode()

    new = E()
    new.save_artifact_json(str(path))
    empty = E.load_artifact_json(str(path))
    assert (empty.is_fitted, empty.node_count) == (False, 0)
    with pytest.raises(ValueError, match="must be fitted before encode"):
        empty.encode()


def write(tmp_path, doc):
    path = tmp_path / "edited.json"
    path.write_text(doc if isinstance(doc, str) else json.dumps(doc))
    return str(path)


def test_rebuild_checks_in_order(tmp_path):
    doc = json.loads(fitted().to_artifact_json())

    def edited(**changes):
        d = json.loads(json.dumps(doc))
        for key, value in changes.items():
            if key.startswith("config_"):
                d["config"][key[7:]] = value
            else:
                d[key] = value
        return d

    cases = [
        (edited(artifact_type="venlora.neural.graphsage_encoder", artifact_version=2),
         "unexpected node2vec artifact type: venlora.neural.graphsage_encoder"),
        (edited(artifact_version=2, config_dim=0), "unsupported node2vec artifact version: 2"),
        (edited(config_dim=0, output_dim=0, node_count=3), "dim must be positive"),
        (edited(output_dim=8, node_count=3), "node2vec artifact output_dim must match config.dim"),
        (edited(node_count=3), "node2vec artifact node_count must match embeddings length"),
        (edited(embeddings=doc["embeddings"][:-1] + [doc["embeddings"][-1][:-1]]),
         "node2vec artifact embedding row width mismatch"),
        (edited(config_epochs=1 << 31), "epochs must be at most 268435456"),
        (edited(config_negative_samples=(1 << 64) - 1), "negative_samples must be at most 1048576"),
    ]
    for d, text in cases:
        with pytest.raises(ValueError) as info:
            E.load_artifact_json(write(tmp_path, d))
        assert str(info.value) == IA + text


def test_unknown_members_nest_within_the_budget_like_known_ones(tmp_path):
    text = json.dumps(json.loads(fitted().to_artifact_json()))
    for levels in (126, 127, 300, 200_000):
        path = write(tmp_path, '{"zz": ' + "[" * levels + "]" * levels + ", " + text[1:])
        if levels == 126:  # the object and 126 arrays: 127 levels
            assert E.load_artifact_json(path).to_artifact_json() == fitted().to_artifact_json()
            continue
        with pytest.raises(ValueError) as info:
            E.load_artifact_json(path)
        assert str(info.value) == "json error: recursion limit exceeded at line 1 column 134"


def test_reader_rules(tmp_path):
    doc = json.loads(fitted().to_artifact_json())
    # Without backend, or in the seven-element array form: the CPU selection.
    for d in ({k: v for k, v in doc.items() if k != "backend"}, {**doc, "backend": None},
              [doc[k] for k in list(doc)[:7]]):
        m = E.load_artifact_json(write(tmp_path, d))
        assert m.backend == "cpu"
        assert m.encode() == np.array(doc["embeddings"], np.float32).astype(np.float64).tolist()
    with pytest.raises(ValueError, match="^json error: invalid length 6, expected struct Node2VecEncoderArtifact"):
        E.load_artifact_json(write(tmp_path, [doc[k] for k in list(doc)[:6]]))
    text = json.dumps(doc)
    for bad, fragment in [(text.replace('"dim": 16', '"dim": 16.0'), "json error: "),
                          (text + " x", "json error: "),
                          (text.replace('"normalize": true', '"normalize": 1'), "json error: "),
                          (json.dumps({**doc, "config": {k: v for k, v in doc["config"].items() if k != "normalize"}}),
                           "json error: missing field `normalize`"),
                          (json.dumps({**doc, "loss_curve": [None]}), "json error: ")]:
        with pytest.raises(ValueError) as info:
            E.load_artifact_json(write(tmp_path, bad))
        assert str(info.value).startswith(fragment)
    # An integer where a float is stored reads as that float; unknown keys are skipped.
    d = json.loads(text)
    d["config"]["learning_rate"] = 1
    d["config"]["Dim"] = "ignored"
    assert E.load_artifact_json(write(tmp_path, d)).config_learning_rate == 1.0


def test_file_failures(tmp_path):
    m = fitted()
    with pytest.raises(ValueError, match="^io error: "):
        E.load_artifact_json(str(tmp_path / "missing.json"))
    with pytest.raises(TypeError, match="^argument 'path': "):
        m.save_artifact_json(tmp_path / "m.json")
    with pytest.raises(TypeError, match="^argument 'path': "):
        E.load_artifact_json(tmp_path / "m.json")
    # An infinite rate is kept as given; saving it is refused before the file is touched.
    target = tmp_path / "kept.json"
    target.write_text("previous")
    with pytest.raises(ValueError, match="^json error: artifact member config.learning_rate is not finite"):
        E(learning_rate=INF).save_artifact_json(str(target))
    assert target.read_text() == "previous"


def test_same_results_on_one_and_eight_threads(thread_counts_agree):
    out = thread_counts_agree("""
        from venlora import _native
        from test_node2vec_encoder import EDGES
        for q in (1.0, 0.5):
            m = _native.Node2VecEncoder(q=q, walks_per_node=6)
            print(m.fit(12, EDGES), m.loss_curve())
    """)
    assert out.count("\n") == 2


def test_encode_while_fitting_is_refused():
    m = fitted()
    seen, refused, fits = [], [], []
    fitting = threading.Event()

    def refit():
        fitting.set()
        while True:
            try:
                m.fit(12, EDGES * 60)
                fits.append(True)
                return
            except RuntimeError as exc:
                # An encode held the instance at that moment: the fit is
                # refused at once rather than waiting, so it asks again.
                refused.append(str(exc))

    t = threading.Thread(target=refit)
    t.start()
    fitting.wait()
    while t.is_alive():
        try:
            m.encode()
        except RuntimeError as exc:
            seen.append(str(exc))
            break
    t.join()
    assert seen in ([], ["Already mutably borrowed"])
    assert set(refused) <= {"Already borrowed"} and fits == [True]
    assert m.is_fitted
