import json
import math
import threading

import numpy as np
import pytest

from venlora import _native

TimeIndex = _native.TimeIndex
PanelIndex = _native.PanelIndex
CoordinateMatrix = _native.CoordinateMatrix
GeoSpatialWeights = _native.GeoSpatialWeights
SplitManifest = _native.SplitManifest


def fnv_hash(text):
    """Four 64-bit FNV-1a passes over the UTF-8 bytes, written independently."""
    digits = []
    for p in range(4):
        h = 0xCBF29CE484222325 ^ p
        for b in text.encode("utf-8"):
            h = ((h ^ b) * 0x100000001B3) % 2**64
        digits.append(f"{h:016x}")
    return "sha256:" + "".join(digits)


def test_class_shapes():
    assert TimeIndex.__text_signature__ == "(timestamps, frequency=None, timezone=None)"
    assert PanelIndex.__text_signature__ == "(entity_ids, time=None)"
    assert CoordinateMatrix.__text_signature__ == "(x, y, crs=None, id_col=None)"
    assert GeoSpatialWeights.__text_signature__ == "(n_nodes, indptr, indices, data, node_ids=None, row_normalized=False)"
    assert GeoSpatialWeights.from_edges.__text_signature__ == "(n_nodes, edges, symmetric=False)"
    assert GeoSpatialWeights.is_symmetric.__text_signature__ == "($self, tolerance)"
    assert TimeIndex.len.__text_signature__ == "($self)"
    assert SplitManifest.folds.__text_signature__ == "($self)"
    assert SplitManifest.from_json.__text_signature__ == "(value)"
    assert SplitManifest.__doc__ is None
    assert "not a cryptographic digest" in SplitManifest.hash.__doc__
    with pytest.raises(TypeError):
        SplitManifest()
    for cls in (TimeIndex, PanelIndex, CoordinateMatrix, GeoSpatialWeights, SplitManifest):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    index = TimeIndex(["2024-03-01"])
    with pytest.raises(TypeError):
        len(index)
    assert not hasattr(GeoSpatialWeights, "len")


@pytest.mark.parametrize(
    "text, printed",
    [
        ("2024-03-01", "2024-03-01T00:00:00+00:00"),
        ("2024-03-01T10:30:00", "2024-03-01T10:30:00+00:00"),
        ("2024-03-01T12:30:00+02:00", "2024-03-01T10:30:00+00:00"),
        ("2024-03-01 12:30:00+02:00", "2024-03-01T10:30:00+00:00"),
        ("2024-03-01T10:30:00.25Z", "2024-03-01T10:30:00.250+00:00"),
        ("2024-03-01T10:30:00.0000015Z", "2024-03-01T10:30:00.000001500+00:00"),
    ],
)
def test_timestamps_print_in_utc(text, printed):
    assert TimeIndex([text]).timestamps() == [printed]


def test_time_index_rules():
    with pytest.raises(ValueError, match="^timestamps must not be empty$"):
        TimeIndex([])
    for bad in ["2024-03-01 12:30:00", "2024-03-01T12:30:00.5"]:
        with pytest.raises(ValueError) as err:
            TimeIndex([bad])
        assert str(err.value) == "invalid timestamp " + bad
    with pytest.raises(ValueError) as err:
        TimeIndex(["2024-03-01", "nope", "never"])
    assert str(err.value) == "invalid timestamp nope"
    paris = TimeIndex(("2024-03-02", "2024-03-01", "2024-03-02"), timezone="Europe/Paris", frequency="")
    assert paris.len() == 3
    assert paris.timestamps() == ["2024-03-02T00:00:00+00:00", "2024-03-01T00:00:00+00:00", "2024-03-02T00:00:00+00:00"]
    assert json.loads(paris.to_json())["timezone"] == "Europe/Paris"
    assert json.loads(paris.to_json())["frequency"] == ""
    plain = json.loads(TimeIndex(["2024-03-01"]).to_json())
    assert plain == {"timestamps": ["2024-03-01T00:00:00Z"], "frequency": None, "timezone": "UTC"}
    for bad_args, name in [(("2024-03-01",), "timestamps"), (([1],), "timestamps"), ((["2024-03-01"], 3), "frequency")]:
        with pytest.raises(TypeError, match=f"^argument '{name}': "):
            TimeIndex(*bad_args)


def test_panel_index_rules():
    time1 = TimeIndex(["2024-03-01"])
    for ids, time, message in [
        ([], None, "entity ids must be non-empty"),
        (["a", ""], None, "entity ids must be non-empty"),
        (["a", "b"], time1, "time length must match entity ids"),
    ]:
        with pytest.raises(ValueError) as err:
            PanelIndex(ids, time)
        assert str(err.value) == message
    assert PanelIndex(["a", "a"]).len() == 2
    with pytest.raises(TypeError, match="^argument 'entity_ids': "):
        PanelIndex("ab")
    with pytest.raises(TypeError) as err:
        PanelIndex(["a"], time=["2024-03-01"])
    assert str(err.value) == "argument 'time': 'list' object cannot be converted to 'TimeIndex'"
    # The panel keeps its own copy of the time index.
    panel = PanelIndex(["a"], time1)
    del time1
    assert json.loads(panel.to_json())["time"]["timestamps"] == ["2024-03-01T00:00:00Z"]


def test_coordinate_matrix_rules():
    nan = float("nan")
    for x, y, message in [
        ([], [], "x and y must have the same positive length"),
        ([1, 2, 3], [1, 2], "x and y must have the same positive length"),
        ([1, nan, 3], [1, 2], "x and y must have the same positive length"),
        ([1, 2], [1, nan], "coordinates must be finite"),
        ([float("inf"), 2], [1, 2], "coordinates must be finite"),
    ]:
        with pytest.raises(ValueError) as err:
            CoordinateMatrix(x, y)
        assert str(err.value) == message
    m = CoordinateMatrix(np.array([1.0, -2.5, 0.0]), [1, 2, np.float64(3)], crs="EPSG:3857")
    assert m.len() == 3
    assert m.to_json() == '{"x":[1.0,-2.5,0.0],"y":[1.0,2.0,3.0],"crs":"EPSG:3857","id_col":null}'
    with pytest.raises(TypeError, match="^argument 'x': "):
        CoordinateMatrix("12", [1, 2])
    with pytest.raises(TypeError, match="^argument 'y': "):
        CoordinateMatrix([1], ["a"])
    with pytest.raises(TypeError, match="^argument 'id_col': "):
        CoordinateMatrix([1], [1], None, 5)


def test_spatial_weights_worked_examples():
    w = GeoSpatialWeights.from_edges(3, [(2, 0, 1.0), (0, 2, 1.0), (0, 1, 1.0)])
    assert json.loads(w.to_json()) == {
        "n_nodes": 3, "indptr": [0, 2, 2, 3], "indices": [1, 2, 0], "data": [1.0, 1.0, 1.0],
        "node_ids": None, "row_normalized": False,
    }
    assert GeoSpatialWeights.from_edges(3, []).isolated_nodes() == [0, 1, 2]
    assert json.loads(GeoSpatialWeights.from_edges(2, [(0, 1, 1.0), (0, 1, 2.0)]).to_json())["data"] == [3.0]
    sym = json.loads(GeoSpatialWeights.from_edges(3, [(0, 1, 1.0), (1, 0, 2.0), (2, 2, 1.0)], symmetric=True).to_json())
    assert (sym["indptr"], sym["indices"], sym["data"]) == ([0, 1, 2, 3], [1, 0, 2], [3.0, 3.0, 1.0])
    zero = GeoSpatialWeights.from_edges(2, [(1, 0, 0.0)])
    assert zero.isolated_nodes() == [0]
    assert zero.is_symmetric(0.0)

    rows = GeoSpatialWeights(3, [0, 2, 2, 4], [0, 1, 0, 2], [1.0, 3.0, 0.0, 0.0], node_ids=["a", "b", "c"])
    normal = rows.row_normalize()
    assert type(normal) is GeoSpatialWeights and normal is not rows
    assert json.loads(normal.to_json())["data"] == [0.25, 0.75, 0.0, 0.0]
    assert json.loads(normal.to_json())["row_normalized"] is True
    assert json.loads(normal.to_json())["node_ids"] == ["a", "b", "c"]
    assert json.loads(rows.to_json())["data"] == [1.0, 3.0, 0.0, 0.0]
    # Unsorted and repeated columns stay as supplied.
    kept = GeoSpatialWeights(2, [0, 3, 3], [1, 0, 1], [0.5, -0.0, 1.0], row_normalized=np.bool_(True))
    assert json.loads(kept.to_json())["indices"] == [1, 0, 1]
    assert json.loads(kept.to_json())["row_normalized"] is True


BIG = 1.7976931348623157e308


@pytest.mark.parametrize("row, expected", [
    ([1e308, 1e308, 1e307], [10 / 21, 10 / 21, 1 / 21]),
    ([1e308, 1e308], [0.5, 0.5]),
    ([BIG, BIG], [0.5, 0.5]),
    ([BIG, 5e-324, BIG, 0.0], [0.5, 0.0, 0.5, 0.0]),
    ([9e307, 9e307, 9e307, 9e307], [0.25, 0.25, 0.25, 0.25]),
])
def test_rows_whose_sum_overflows_normalise_to_their_shares(row, expected):
    # Beside ordinary rows, which keep the plain division by their sum.
    plain = [[1.0, 3.0], [0.1, 0.2, 0.3e-300], [8e307, 8e307]]
    rows = [plain[0], row, plain[1], plain[2]]
    indptr = np.cumsum([0] + [len(r) for r in rows]).tolist()
    indices = [c for r in rows for c in range(len(r))]
    weights = GeoSpatialWeights(len(rows), indptr, indices, [w for r in rows for w in r])
    data = json.loads(weights.row_normalize().to_json())["data"]
    got = [data[indptr[i]:indptr[i + 1]] for i in range(len(rows))]
    assert got[1] == pytest.approx(expected, rel=1e-15, abs=0.0)
    for r, g in zip([plain[0], plain[1], plain[2]], [got[0], got[2], got[3]]):
        total = 0.0
        for w in r:
            total += w
        assert g == [w / total for w in r]


def test_spatial_weights_refusals():
    nan = float("nan")
    for args, message in [
        ((0, [0], [], []), "invalid CSR indptr for n_nodes/nnz"),
        ((3, [0, 2, 1, 3], [0, 1, 2], [1, 1, 1]), "invalid CSR shape"),
        ((2, [0, 1, 2], [0, 2], [1, 1]), "CSR indices and data must be valid"),
        ((2, [0, 1, 2], [0, 1], [1, -0.5]), "CSR indices and data must be valid"),
        ((2, [0, 1, 2], [0, 1], [1, nan]), "CSR indices and data must be valid"),
        ((3, [0, 0, 0, 0], [], [], ["a", "b"]), "node_ids length must match n_nodes"),
    ]:
        with pytest.raises(ValueError) as err:
            GeoSpatialWeights(*args)
        assert str(err.value) == message
    edge_message = "edges must reference valid nodes with non-negative finite weights"
    for n, edges, message in [
        (0, [], "n_nodes must be positive"),
        (3, [(0, 3, 1.0)], edge_message),
        (3, [(0, 1, -1.0)], edge_message),
        (3, [(0, 1, nan)], edge_message),
        (2, [(0, 1, 1e308), (0, 1, 1e308)], "CSR indices and data must be valid"),
        (2**62, [], "n_nodes is too large to allocate the weights"),
    ]:
        with pytest.raises(ValueError) as err:
            GeoSpatialWeights.from_edges(n, edges)
        assert str(err.value) == message
    with pytest.raises(ValueError) as err:
        GeoSpatialWeights.from_edges(2, [(0, 1)])
    assert str(err.value) == "expected tuple of length 3, but got tuple of length 2"
    with pytest.raises(TypeError, match="^argument 'edges': "):
        GeoSpatialWeights.from_edges(2, [[0, 1, 1.0]])
    with pytest.raises(TypeError, match="^argument 'edges': "):
        GeoSpatialWeights.from_edges(2, "abc")
    with pytest.raises(OverflowError):
        GeoSpatialWeights.from_edges(2, [(-1, 1, 1.0)])
    with pytest.raises(OverflowError):
        GeoSpatialWeights(-1, [0], [], [])
    with pytest.raises(TypeError, match="^argument 'row_normalized': "):
        GeoSpatialWeights(1, [0, 0], [], [], None, None)
    with pytest.raises(TypeError, match="^argument 'symmetric': "):
        GeoSpatialWeights.from_edges(1, [], symmetric=1)


def test_is_symmetric_tolerances():
    pair = GeoSpatialWeights(2, [0, 1, 2], [1, 0], [1.0, 1.5])
    assert pair.is_symmetric(0.5) and not pair.is_symmetric(0.49)
    for tolerance in (-1.0, float("nan"), float("inf")):
        assert not pair.is_symmetric(tolerance)
    assert GeoSpatialWeights(2, [0, 1, 1], [1], [0.0]).is_symmetric(0)
    assert not GeoSpatialWeights(2, [0, 1, 1], [1], [1.0]).is_symmetric(0)


def manifest_text(folds='[{"fold_id":"0","train_indices":[0,1],"test_indices":[2,3]}]', deps="{}", seed="null"):
    return ('{"split_id":"s","split_kind":"k","row_count":4,"folds":' + folds +
            ',"dataset_fingerprint":"sha256:x","coordinate_crs_note":"c","model_version":"m",'
            '"dependency_versions":' + deps + ',"random_seed":' + seed + "}")


@pytest.mark.parametrize(
    "cls, text, expected",
    [
        (TimeIndex, '{"timestamps":[],"frequency":null,"frequency":"D","timezone":"UTC"}', "duplicate field `frequency`"),
        (TimeIndex, '{"Timestamps":["2024-03-01T00:00:00Z"],"timezone":"UTC"}', "missing field `timestamps`"),
        (PanelIndex, '[["a","b"]]', "invalid length 1, expected struct PanelIndex with 2 elements"),
        (CoordinateMatrix, "[[1],[2],null]", "invalid length 3, expected struct CoordinateMatrix with 4 elements"),
        (SplitManifest, "[]", "invalid length 0, expected struct SplitManifest with 9 elements"),
        (PanelIndex, '[["a","b"],null,1]', "trailing characters"),
        (PanelIndex, '[["a","b"],null,]', "trailing comma"),
        (PanelIndex, '{"entity_ids":["a"]}x', "trailing characters"),
        (TimeIndex, "null", "invalid type: null, expected struct TimeIndex"),
        (GeoSpatialWeights, "true", "invalid type: boolean `true`, expected struct SpatialWeights"),
        (SplitManifest, '"x"', 'invalid type: string "x", expected struct SplitManifest'),
        (SplitManifest, manifest_text(folds='[{"fold_id":"0","train_indices":[0,-1],"test_indices":[2]}]'),
         "invalid value: integer `-1`"),
        (SplitManifest, manifest_text(folds='[{"fold_id":"0","train_indices":[0,3.0],"test_indices":[2]}]'),
         "invalid type: floating point `3.0`"),
        (SplitManifest, manifest_text(folds='[{"fold_id":0,"train_indices":[0],"test_indices":[2]}]'),
         "invalid type: integer `0`, expected a string"),
        (SplitManifest, manifest_text(deps="[]"), "invalid type: sequence"),
        (TimeIndex, '{"timestamps":["2024-03-01T00:00:00"],"timezone":"UTC"}', "invalid value: string"),
        (TimeIndex, '{"timestamps":["2024-03-01"],"timezone":"UTC"}', "invalid value: string"),
    ],
)
def test_refusal_kinds(cls, text, expected):
    with pytest.raises(ValueError) as err:
        cls.from_json(text)
    assert str(err.value).startswith("serialization failed: " + expected), str(err.value)


def test_from_json_applies_constructor_checks_and_allows_whitespace():
    for cls, text, message in [
        (TimeIndex, '{"timestamps":[],"timezone":"UTC"}', "timestamps must not be empty"),
        (PanelIndex, '{"entity_ids":["a",""]}', "entity ids must be non-empty"),
        (CoordinateMatrix, '{"x":[1,2],"y":[1]}', "x and y must have the same positive length"),
        (GeoSpatialWeights, '{"n_nodes":0,"indptr":[0],"indices":[],"data":[],"row_normalized":false}',
         "invalid CSR indptr for n_nodes/nnz"),
        (SplitManifest, manifest_text(folds="[]"), "split manifests require ids and at least one fold"),
    ]:
        with pytest.raises(ValueError) as err:
            cls.from_json(text)
        assert str(err.value) == message
    panel = PanelIndex.from_json('{"x":[{"y":[[],{}]}],"entity_ids":["a"]} \n')
    assert panel.to_json() == '{"entity_ids":["a"],"time":null}'
    with pytest.raises(TypeError, match="^argument 'value': "):
        TimeIndex.from_json(b"{}")


def test_json_texts_and_round_trips():
    index = TimeIndex(["2024-03-01T12:00:00+01:00", "2024-03-01T11:00:00.250Z", "2024-03-01T11:00:00.000001Z",
                       "2024-03-01T11:00:00.000000001Z"], frequency="H")
    text = index.to_json()
    assert text == ('{"timestamps":["2024-03-01T11:00:00Z","2024-03-01T11:00:00.250Z","2024-03-01T11:00:00.000001Z",'
                    '"2024-03-01T11:00:00.000000001Z"],"frequency":"H","timezone":"UTC"}')
    assert TimeIndex.from_json(text).to_json() == text
    assert type(TimeIndex.from_json(text)) is TimeIndex
    assert TimeIndex.from_json('{"timestamps":["2024-03-01 12:00:00Z"],"timezone":"UTC"}').timestamps() == [
        "2024-03-01T12:00:00+00:00"]
    panel = PanelIndex(["a\"\\\n\x01é"], TimeIndex(["2024-03-01"]))
    assert panel.to_json() == ('{"entity_ids":["a\\"\\\\\\n\\u0001é"],"time":{"timestamps":["2024-03-01T00:00:00Z"],'
                               '"frequency":null,"timezone":"UTC"}}')
    assert PanelIndex.from_json(panel.to_json()).to_json() == panel.to_json()
    assert PanelIndex.from_json('[["a","b"],null]').to_json() == '{"entity_ids":["a","b"],"time":null}'

    numbers = [0.1, 1e-5, 1e-6, 1e16, 123456789.5, -0.0, 1.5e-7]
    m = CoordinateMatrix(numbers, [1] * len(numbers))
    assert m.to_json().startswith('{"x":[0.1,0.00001,1e-6,1e+16,123456789.5,-0.0,1.5e-7],"y":[1.0,')
    assert CoordinateMatrix.from_json(m.to_json()).to_json() == m.to_json()
    w = GeoSpatialWeights(2, [0, 1, 2], [1, 0], [0.5, 0.25], ["p", "q"], True)
    assert GeoSpatialWeights.from_json(w.to_json()).to_json() == w.to_json()


def test_manifest_from_json_hash_and_folds():
    text = manifest_text(deps='{"b":"2","a":"1"}', seed="7")
    m = SplitManifest.from_json(text)
    written = m.to_json()
    assert written == manifest_text(deps='{"a":"1","b":"2"}', seed="7")
    assert SplitManifest.from_json(written).to_json() == written
    assert m.hash() == fnv_hash(written)
    assert SplitManifest.from_json(written).hash() == m.hash()
    assert len(m.hash()) == 71
    assert m.folds() == [("0", [0, 1], [2, 3])]
    folds = m.folds()
    folds[0][1].append(9)
    assert m.folds() == [("0", [0, 1], [2, 3])]
    assert SplitManifest.from_json(manifest_text(seed="18446744073709551615")).to_json().endswith(
        '"random_seed":18446744073709551615}')
    with pytest.raises(ValueError, match="^serialization failed: "):
        SplitManifest.from_json(manifest_text(seed="18446744073709551616"))
    with pytest.raises(ValueError, match="^serialization failed: trailing characters"):
        SplitManifest.from_json(text + "a")
    with pytest.raises(ValueError) as err:
        SplitManifest.from_json(manifest_text(folds='[{"fold_id":"0","train_indices":[0,4],"test_indices":[2]}]'))
    assert str(err.value) == "fold index outside row_count"


def test_instances_are_shared_across_threads():
    index = TimeIndex(["2024-03-01", "2024-03-02"])
    panel = PanelIndex(["a", "b"], index)
    coords = CoordinateMatrix([0.0, 1.0, 2.0, 3.0], [0.0, 1.0, 0.0, 1.0])
    weights = GeoSpatialWeights.from_edges(3, [(0, 1, 1.0), (1, 2, 2.0)], symmetric=True)
    manifest = _native.geo_spatial_block_cv(coords, 2, "sha256:x", "c", "m", {})
    expected = [index.to_json(), panel.to_json(), coords.to_json(), weights.to_json(), manifest.hash()]
    errors = []
    barrier = threading.Barrier(8)

    def work():
        try:
            barrier.wait()
            for _ in range(300):
                got = [index.to_json(), panel.to_json(), coords.to_json(), weights.to_json(), manifest.hash()]
                assert got == expected
                assert index.timestamps()[1] == "2024-03-02T00:00:00+00:00"
                assert weights.is_symmetric(0.0) and weights.row_normalize().isolated_nodes() == []
                assert manifest.folds()[0][0] == "block_0"
                assert coords.len() == 4 and panel.len() == 2
                PanelIndex(["a", "b"], index)
                _native.geo_buffered_spatial_cv(coords, 2, 0.1, "sha256:x", "c", "m", {})
        except Exception as exc:  # noqa: BLE001 - reported below
            errors.append(exc)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
