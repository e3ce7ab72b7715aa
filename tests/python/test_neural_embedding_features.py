"""NeuralEmbeddingFeatures: constructor checks, the trainer's seeded priors and
bounds, lookups with fallbacks, and the sealed embedding-table artifact, whose
checksum is recomputed here with hashlib and struct."""

import hashlib
import json
import math
import struct

import numpy as np
import pytest

from venlora import _native

NEF = _native.NeuralEmbeddingFeatures
TYPE = "venlora.neural.embedding_table"
DEFAULT_SEED = 0x6A09E667F3BCC909
M64 = (1 << 64) - 1
CODES = {"zero_vector": 0, "global_mean_vector": 1, "parent_cell": 2}


def u64(values):
    return np.asarray(values, dtype=np.uint64)


def f64(values):
    return np.asarray(values, dtype=np.float64)


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def checksum(meta, rows):
    """SHA-256 of the sealed byte stream, from the metadata's own members."""
    fb = meta.get("fallback", {"strategy": "global_mean_vector"})
    out = meta["artifact_type"].encode() + struct.pack("<I", meta["artifact_version"]) + b"\0"
    out += struct.pack("<QQ", meta["dim"], meta["row_count"]) + bytes([CODES[fb["strategy"]]])
    if fb["strategy"] == "parent_cell":
        out += bytes([fb["params"]["parent_resolution"]])
    for row in sorted(rows, key=lambda r: r["id"]):
        out += struct.pack("<Q", row["id"]) + struct.pack(f"<{len(row['values'])}f", *row["values"])
    return hashlib.sha256(out).hexdigest()


def mix(z):
    z ^= z >> 30
    z = (z * 0xBF58476D1CE4E5B9) & M64
    z ^= z >> 27
    z = (z * 0x94D049BB133111EB) & M64
    return z ^ (z >> 31)


def prior(id_, seed, dim):
    gamma = 0x9E3779B97F4A7C15
    state = mix(((id_ ^ seed) + gamma) & M64)
    out = []
    for _ in range(dim):
        state = (state + gamma) & M64
        u = float(mix(state)) * 2.0**-64
        if u <= 0:
            state = (state + gamma) & M64
            u = float(mix(state)) * 2.0**-64
        out.append(f32(f32(f32(u) - 0.5) * f32(0.2)))
    return out


def samples(n=400, ids=60, seed=3):
    rng = np.random.default_rng(seed)
    keys = rng.integers(0, 2**64 - 1, size=ids, dtype=np.uint64, endpoint=True)
    pick = rng.integers(0, ids, size=n)
    effect = rng.standard_normal(ids)
    return keys[pick], effect[pick] + 0.1 * rng.standard_normal(n)


def fitted(dim=4, **kwargs):
    m = NEF(dim, **kwargs)
    m.fit(*samples())
    return m


def test_constructor_defaults_and_properties():
    m = NEF(8)
    assert (m.dim, m.fallback, m.random_state, m.parent_resolution, m.support_prior_strength, m.is_fitted) == (
        8, "global_mean_vector", None, None, 1.0, False)
    m = NEF(3, "zero_vector", -1, 5, 2.5, "whatever")
    assert (m.fallback, m.random_state, m.parent_resolution, m.support_prior_strength) == ("zero_vector", -1, 5, 2.5)
    assert NEF(2, fallback="parent_cell", parent_resolution=0).parent_resolution == 0


@pytest.mark.parametrize("kwargs, exc, text", [
    (dict(dim=0), ValueError, "dim must be positive"),
    (dict(dim=0, fallback="nope"), ValueError, "dim must be positive"),
    (dict(dim=2, support_prior_strength=0.0), ValueError, "support_prior_strength must be positive and finite"),
    (dict(dim=2, support_prior_strength=-1.0), ValueError, "support_prior_strength must be positive and finite"),
    (dict(dim=2, support_prior_strength=math.inf), ValueError, "support_prior_strength must be positive and finite"),
    (dict(dim=2, support_prior_strength=math.nan, fallback="x"), ValueError,
     "support_prior_strength must be positive and finite"),
    (dict(dim=2, fallback="parent_cell"), ValueError, "parent_resolution is required for parent_cell"),
    (dict(dim=2, fallback="Zero_Vector"), ValueError,
     "fallback must be one of zero_vector, global_mean_vector, parent_cell"),
])
def test_constructor_checks_in_order(kwargs, exc, text):
    with pytest.raises(exc) as e:
        NEF(**kwargs)
    assert str(e.value) == text


@pytest.mark.parametrize("kwargs, exc, prefix", [
    (dict(dim=None), TypeError, "argument 'dim': "),
    (dict(dim=-1), OverflowError, ""),
    (dict(dim=2, fallback=None), TypeError, "argument 'fallback': "),
    (dict(dim=2, parent_resolution=256), OverflowError, ""),
    (dict(dim=2, random_state=2**63), OverflowError, ""),
    (dict(dim=2, support_prior_strength=None), TypeError, "argument 'support_prior_strength': "),
    (dict(dim=2, backend=None), TypeError, "argument 'backend': "),
])
def test_constructor_conversions(kwargs, exc, prefix):
    with pytest.raises(exc) as e:
        NEF(**kwargs)
    assert str(e.value).startswith(prefix)


def test_methods_before_a_table():
    m = NEF(2)
    for call, name in ((lambda: m.transform(u64([1])), "transform"), (lambda: m.export("/tmp/x.json"), "export"),
                       (m.artifact_rows, "artifact_rows")):
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == f"{name} called before fit or load"


def test_array_arguments():
    m = NEF(2)
    ids, target = u64([1, 2, 3]), f64([1.0, 2.0, 3.0])
    for bad_ids in ([1, 2, 3], np.array([1, 2, 3], dtype=np.int64), u64([[1, 2, 3]])):
        with pytest.raises(TypeError, match="^argument 'ids': "):
            m.fit(bad_ids, target)
    with pytest.raises(TypeError, match="^argument 'target': "):
        m.fit(ids, target.astype(np.float32))
    # Both arrays are checked for their kind before either for contiguity.
    with pytest.raises(TypeError, match="^argument 'target': "):
        m.fit(u64([1, 0, 2, 0, 3, 0])[::2], [1.0, 2.0, 3.0])
    for bad in ((u64([1, 0, 2, 0, 3, 0])[::2], target), (ids, f64([1, 0, 2, 0, 3, 0])[::2])):
        with pytest.raises(TypeError) as e:
            m.fit(*bad)
        assert str(e.value) == "The given array is not contiguous"
    m.fit(ids, target)
    with pytest.raises(TypeError) as e:
        m.transform(u64([1, 0, 2, 0])[::2])
    assert str(e.value) == "The given array is not contiguous"
    # A Fortran-ordered 1-D array is contiguous.
    assert len(m.transform(np.asfortranarray(ids))) == 3


def test_failed_fits_keep_the_table():
    m = fitted()
    rows = m.artifact_rows()
    for ids, target, text in (
        (u64([1, 2, 3]), f64([1.0, 2.0]), "invalid argument: ids and target must have the same length"),
        (u64([1, 2]), f64([1.0, math.nan]), "invalid argument: target values must be finite"),
        (u64([1, 2]), f64([1.0, 1e39]), "invalid argument: target values must be finite"),  # infinite as f32
    ):
        with pytest.raises(ValueError) as e:
            m.fit(ids, target)
        assert str(e.value) == text
        with pytest.raises(ValueError):
            m.fit_transform(ids, target)
        assert m.artifact_rows() == rows
    # Neither a subnormal prior strength nor a weak prior on large targets
    # overflows the fit any more: both give finite rows inside the bound.
    ids, target = samples(n=2000, ids=30)
    for strength, scale in ((5e-324, 1.0), (1e-3, 1e3)):
        weak = NEF(6, support_prior_strength=strength)
        weak.fit(ids, target * scale)
        values = np.array([r[1] for r in weak.artifact_rows()])
        assert values.shape == (30, 6) and np.all(np.isfinite(values)) and np.all(np.abs(values) <= 1.0)
    wide = NEF(4097)
    with pytest.raises(ValueError) as e:
        wide.fit(u64([1]), f64([1.0]))
    assert str(e.value) == "invalid argument: embedding dimension must be at most 4096"
    bad = NEF(2, backend="no-such-backend")
    with pytest.raises(ValueError, match="^invalid argument: "):
        bad.fit(u64([1]), f64([1.0]))
    assert not bad.is_fitted


@pytest.mark.parametrize("random_state, seed", [(None, DEFAULT_SEED), (DEFAULT_SEED, DEFAULT_SEED), (-1, M64),
                                                (0, 0)])
def test_a_strong_prior_keeps_every_row_at_its_seeded_prior(random_state, seed):
    ids, target = samples()
    m = NEF(5, random_state=random_state, support_prior_strength=1e12)
    m.fit(ids, target)
    rows = m.artifact_rows()
    assert [r[0] for r in rows] == sorted(set(int(i) for i in ids))
    for id_, values in rows:
        np.testing.assert_allclose(values, prior(id_, seed, 5), rtol=0, atol=1e-7)
    # Each prior depends on its id and the seed only.
    few = NEF(5, random_state=random_state, support_prior_strength=1e12)
    few.fit(ids[:7], target[:7] * 3.0)
    assert all(np.allclose(v, dict(rows)[k], rtol=0, atol=1e-7) for k, v in few.artifact_rows())


def test_rows_are_bounded_sorted_and_one_per_id():
    ids, target = samples(n=2000, ids=30)
    m = NEF(6, support_prior_strength=1e-3)
    m.fit(ids, target * 10)
    rows = m.artifact_rows()
    assert len(rows) == len(set(ids.tolist()))
    assert [r[0] for r in rows] == sorted(r[0] for r in rows)
    values = np.array([r[1] for r in rows])
    assert values.shape == (30, 6) and np.all(np.abs(values) <= 1.0) and np.any(np.abs(values) == 1.0)
    # Repeated ids form one entity: the sample order does not matter.
    order = np.random.default_rng(0).permutation(len(ids))
    other = NEF(6, support_prior_strength=1e-3)
    other.fit(ids[order], target[order] * 10)
    np.testing.assert_allclose(np.array([r[1] for r in other.artifact_rows()]), values, atol=1e-5)


def test_empty_ids_give_an_empty_table():
    m = NEF(3)
    m.fit(u64([]), f64([]))
    assert m.is_fitted and m.artifact_rows() == []
    assert m.transform(u64([9, 9])) == [[0.0, 0.0, 0.0]] * 2
    assert m.transform(u64([])) == []


def test_transform_answers_known_ids_and_falls_back():
    for fallback in ("global_mean_vector", "zero_vector", "parent_cell"):
        m = fitted(4, fallback=fallback, parent_resolution=3)
        rows = dict(m.artifact_rows())
        known = list(rows)[:3]
        unknown = 12345
        assert unknown not in rows
        got = m.transform(u64([known[1], unknown, known[1], known[0]]))
        mean = [f32(x) for x in np.mean(np.array(list(rows.values()), dtype=np.float64), axis=0)]
        expected_fallback = [0.0] * 4 if fallback == "zero_vector" else mean
        assert got == [rows[known[1]], expected_fallback, rows[known[1]], rows[known[0]]]
    ids, target = samples()
    a, b = NEF(4), NEF(4)
    assert a.fit_transform(ids, target) == (b.fit(ids, target) or b.transform(ids))


def test_export_is_sealed_by_the_checksum_of_its_content(tmp_path):
    m = fitted(3, fallback="parent_cell", parent_resolution=7, random_state=11)
    path = tmp_path / "table.json"
    m.export(str(path))
    doc = json.loads(path.read_text())
    meta = doc["metadata"]
    assert list(meta) == ["artifact_type", "artifact_version", "dim", "id_type", "row_count", "checksum", "fallback"]
    assert (meta["artifact_type"], meta["artifact_version"], meta["dim"], meta["id_type"], meta["row_count"]) == (
        TYPE, 1, 3, "u64", len(doc["rows"]))
    assert meta["fallback"] == {"strategy": "parent_cell", "params": {"parent_resolution": 7}}
    assert meta["checksum"] == checksum(meta, doc["rows"])
    assert [r["id"] for r in doc["rows"]] == sorted(r["id"] for r in doc["rows"])
    assert path.read_text().startswith('{\n  "metadata": {\n    "artifact_type": ')

    back = NEF.from_artifact(str(path))
    assert (back.dim, back.fallback, back.parent_resolution, back.random_state, back.support_prior_strength) == (
        3, "parent_cell", 7, None, 1.0)
    assert back.artifact_rows() == m.artifact_rows()
    probe = u64([r["id"] for r in doc["rows"][:5]] + [1, 2])
    assert back.transform(probe) == m.transform(probe)
    # Export after load writes the same table again.
    again = tmp_path / "again.json"
    back.export(str(again))
    assert again.read_text() == path.read_text()


def edit(doc, change):
    doc = json.loads(json.dumps(doc))
    change(doc)
    return doc


def load_text(tmp_path, text):
    p = tmp_path / "edited.json"
    p.write_text(text)
    return NEF.from_artifact(str(p))


def load_doc(tmp_path, doc):
    return load_text(tmp_path, json.dumps(doc))


def test_tampering_is_refused(tmp_path):
    m = fitted(3, fallback="parent_cell", parent_resolution=7)
    path = tmp_path / "t.json"
    m.export(str(path))
    doc = json.loads(path.read_text())
    stored = doc["metadata"]["checksum"]

    def set_value(d):
        d["rows"][1]["values"][2] = f32(d["rows"][1]["values"][2] + 0.5)

    def set_id(d):
        d["rows"][0]["id"] = 424242

    def set_zero(d):
        d["metadata"]["fallback"] = {"strategy": "zero_vector"}

    def set_res(d):
        d["metadata"]["fallback"]["params"]["parent_resolution"] = 8

    for change in (set_value, set_id, set_zero, set_res):
        bad = edit(doc, change)
        with pytest.raises(ValueError) as e:
            load_doc(tmp_path, bad)
        assert str(e.value) == f"checksum mismatch: expected {stored}, got {checksum(bad['metadata'], bad['rows'])}"
    upper = edit(doc, lambda d: d["metadata"].update(checksum=stored.upper()))
    with pytest.raises(ValueError, match="^checksum mismatch: expected "):
        load_doc(tmp_path, upper)
    swapped = edit(doc, lambda d: d["rows"].reverse())
    assert load_doc(tmp_path, swapped).artifact_rows() == m.artifact_rows()


def test_build_checks_in_order(tmp_path):
    def table(rows, dim=3, row_count=None, **meta):
        m = dict(artifact_type=TYPE, artifact_version=1, dim=dim, id_type="u64",
                 row_count=len(rows) if row_count is None else row_count, checksum="")
        m.update(meta)
        m["checksum"] = checksum(m, rows)
        return {"metadata": m, "rows": rows}

    r = lambda i, n=3: {"id": i, "values": [0.5] * n}  # noqa: E731
    cases = [
        (table([r(1)], artifact_type="x.y", artifact_version=2), "invalid argument: unsupported artifact type x.y"),
        (table([r(1)], artifact_version=2, dim=0), "invalid argument: unsupported artifact version 2"),
        (table([r(1, 2)], dim=0, row_count=5), "invalid argument: embedding dimension must be greater than zero"),
        (table([r(1), r(2)], row_count=3), "row count mismatch: expected 3, got 2"),
        (table([r(1), r(5, 2), r(1)]), "invalid argument: row 5 has 2 values but embedding dimension is 3"),
        (table([r(7), r(2), r(7), r(8, 2)]), "duplicate embedding id: 7"),
        # A width no row backs is bounded before anything is sized by it.
        (table([], dim=5000), "invalid argument: embedding dimension must be at most 4096"),
    ]
    for doc, text in cases:
        with pytest.raises(ValueError) as e:
            load_doc(tmp_path, doc)
        assert str(e.value) == text
    empty = load_doc(tmp_path, table([], dim=4, fallback={"strategy": "zero_vector"}))
    assert empty.artifact_rows() == [] and empty.transform(u64([3])) == [[0.0] * 4]
    big = 2**64 - 2
    loaded = load_doc(tmp_path, table([r(big), r(2**63 + 1), r(3)]))
    assert [i for i, _ in loaded.artifact_rows()] == [3, 2**63 + 1, big]
    # An absent fallback is the global mean, sealed with its code 1.
    assert loaded.fallback == "global_mean_vector"


def test_a_value_beyond_single_precision_is_refused_when_read(tmp_path):
    path = tmp_path / "t.json"
    fitted(3).export(str(path))
    doc = json.loads(path.read_text())
    # Even sealed with the infinity it would round to, such a value never
    # reaches a table: the reader refuses it where it stands.
    sealed = edit(doc, lambda d: d["rows"][4]["values"].__setitem__(1, -math.inf))
    doc["metadata"]["checksum"] = checksum(sealed["metadata"], sealed["rows"])
    doc["rows"][4]["values"][1] = -1e39
    with pytest.raises(ValueError, match="^json error: number out of range at line 1 column "):
        load_doc(tmp_path, doc)


def test_unknown_members_nest_within_the_budget_like_known_ones(tmp_path):
    path = tmp_path / "t.json"
    fitted(3).export(str(path))
    text = json.dumps(json.loads(path.read_text()))
    for levels in (126, 127, 300, 200_000):
        unknown = '{"zz": ' + "[" * levels + "]" * levels + ", " + text[1:]
        if levels == 126:  # the object and 126 arrays: 127 levels
            assert load_text(tmp_path, unknown).artifact_rows() == NEF.from_artifact(str(path)).artifact_rows()
            continue
        with pytest.raises(ValueError) as e:
            load_text(tmp_path, unknown)
        assert str(e.value) == "json error: recursion limit exceeded at line 1 column 134"


@pytest.mark.parametrize("fallback, code, result", [
    ('{"params": null, "strategy": "zero_vector"}', b"\0", ("zero_vector", None)),
    ('{"strategy": "zero_vector", "params": null}', b"\0", ("zero_vector", None)),
    ('["zero_vector", null]', b"\0", ("zero_vector", None)),
    ('{"strategy": {"global_mean_vector": null}}', b"\1", ("global_mean_vector", None)),
    ('{"params": {"parent_resolution": 255}, "strategy": "parent_cell"}', b"\2\xff", ("parent_cell", 255)),
    ('"zero_vector"', b"", "json error: invalid type: string"),
    ('null', b"", "json error: invalid type: null"),
    ('["zero_vector"]', b"", "json error: invalid length 1, expected adjacently tagged enum ArtifactFallbackKind"),
    ('{"strategy": "parent_cell"}', b"", "json error: missing field `params`"),
    ('{"strategy": "parent_cell", "params": {"parent_resolution": 256}}', b"",
     "json error: invalid value: integer `256`"),
    ('{"strategy": "parent_cell", "params": {"parent_resolution": -1}}', b"", "json error: invalid value: integer `-1`"),
    ('{"strategy": "zero_vector", "params": 0}', b"", "json error: invalid type: integer `0`"),
])
def test_fallback_reader(tmp_path, fallback, code, result):
    meta_bytes = TYPE.encode() + struct.pack("<I", 1) + b"\0" + struct.pack("<QQ", 2, 0) + code
    text = ('{"metadata": {"artifact_type": "%s", "artifact_version": 1, "dim": 2, "id_type": "u64", '
            '"row_count": 0, "checksum": "%s", "fallback": %s}, "rows": []}'
            % (TYPE, hashlib.sha256(meta_bytes).hexdigest(), fallback))
    if isinstance(result, str):
        with pytest.raises(ValueError) as e:
            load_text(tmp_path, text)
        assert str(e.value).startswith(result)
    else:
        m = load_text(tmp_path, text)
        assert (m.fallback, m.parent_resolution) == result


def test_id_type_reader(tmp_path):
    rows = [{"id": 1, "values": [0.25, 0.5]}]
    meta = dict(artifact_type=TYPE, artifact_version=1, dim=2, id_type="u64", row_count=1)
    meta["checksum"] = checksum(meta, rows)
    text = json.dumps({"metadata": meta, "rows": rows})
    assert load_text(tmp_path, text.replace('"u64"', '{"u64": null}')).artifact_rows() == [(1, [0.25, 0.5])]
    for other in ('"u32"', '"U64"'):
        with pytest.raises(ValueError, match="^json error: unknown variant `.*`, expected `u64`"):
            load_text(tmp_path, text.replace('"u64"', other))


def test_file_failures(tmp_path):
    with pytest.raises(ValueError, match="^io error: "):
        NEF.from_artifact(str(tmp_path / "missing.json"))
    m = fitted()
    path = tmp_path / "t.json"
    m.export(str(path))
    with pytest.raises(ValueError, match="^json error: "):
        load_text(tmp_path, path.read_text() + "\n}")
    with pytest.raises(ValueError, match="^io error: "):
        m.export(str(tmp_path / "no" / "such" / "dir.json"))
    with pytest.raises(TypeError, match="^argument 'path': "):
        m.export(path)


def test_one_and_eight_threads_agree(thread_counts_agree):
    out = thread_counts_agree("""
        import numpy as np
        from venlora import _native
        rng = np.random.default_rng(1)
        ids = rng.integers(0, 3000, size=40000).astype(np.uint64)
        target = rng.standard_normal(40000)
        m = _native.NeuralEmbeddingFeatures(8, random_state=5, support_prior_strength=0.3)
        m.fit(ids, target)
        print(repr(m.artifact_rows()))
        print(repr(m.transform(np.arange(5000, dtype=np.uint64))))
    """)
    assert out.count("[") > 3000


def test_an_accelerated_readout_agrees_with_the_cpu():
    from machine_backends import available_backends

    if "webgpu" not in available_backends():
        pytest.skip("no WebGPU device")
    for n_ids, exact in ((50, True), (300, False)):  # 50 * 8 * 8 stays below the accelerated size
        ids, target = samples(n=3000, ids=n_ids)
        cpu, device = NEF(8), NEF(8, backend="webgpu")
        cpu.fit(ids, target)
        device.fit(ids, target)
        a = np.array([r[1] for r in cpu.artifact_rows()])
        b = np.array([r[1] for r in device.artifact_rows()])
        if exact:
            assert np.array_equal(a, b)
        else:
            np.testing.assert_allclose(b, a, rtol=0, atol=1e-3)


def planted_effects(scale, seed=0):
    """Seven categories of 300 rows with effects -3 ... 3 times scale, noise 0.3 times scale."""
    rng = np.random.default_rng(seed)
    effects = np.arange(-3.0, 3.5, 1.0) * scale
    cats = np.repeat(np.arange(7), 300)
    return u64(cats * 7919 + 5), effects[cats] + rng.normal(scale=0.3 * scale, size=cats.size), effects


@pytest.mark.parametrize("scale", [1.0, 1e3, 1e4])
def test_entity_rows_keep_their_distinctions_at_any_target_scale(scale):
    # Large targets used to saturate every component at the bound, so that
    # categories with different effects shared one row.
    ids, target, effects = planted_effects(scale)
    m = NEF(4, random_state=0)
    m.fit(ids, target)
    rows = np.array([values for _, values in m.artifact_rows()])
    assert np.all(np.abs(rows) <= 1.0)
    assert len({tuple(r) for r in rows}) == 7
    # The rows lie along one direction, in the order of the effects.
    centred = rows - rows.mean(axis=0)
    direction = np.linalg.svd(centred)[2][0]
    projection = centred @ direction
    steps = np.diff(projection * np.sign(projection[-1] - projection[0]))
    assert np.all(steps > 0.05 * np.abs(projection).max())
