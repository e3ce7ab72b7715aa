"""Categorical encoding, the encoder text and feature-schema validation from Python."""

import json
import random
import threading

import numpy as np
import pytest

from venlora import _native

INVALID = "invalid input: "


def schema(names, kinds):
    return json.dumps({"names": names, "kinds": kinds})


def fit(rows, targets, names, kinds, **kwargs):
    return _native.categorical_fit_transform(rows, targets, feature_schema_json=schema(names, kinds), **kwargs)


def columns_of(rows, names, kinds, **kwargs):
    """The encoder's output names and its columns as a dict name -> list."""
    encoded, text = fit(rows, [float(i % 5) for i in range(len(rows))], names, kinds, **kwargs)
    enc = json.loads(text)
    cols = list(zip(*encoded))
    return enc, dict(zip(enc["encoded_feature_names"], cols))


# ---------------------------------------------------------------- reference

def byte_key(text):
    return text.encode("utf-8")


def reference_encode(rows, targets, kinds, names, weights=None, threshold=16, smoothing=10.0):
    """An independent encoder: per column, (output names, output columns, strategy)."""
    n = len(rows)
    w = [1.0] * n if weights is None else list(weights)
    total = sum(w)
    prior = sum(wi * yi for wi, yi in zip(w, targets)) / total if total > 0 else 0.0
    out_names, out_cols, strategies = [], [], []
    for j, (name, kind) in enumerate(zip(names, kinds)):
        cells = [r[j] for r in rows]
        cats = sorted(set(cells), key=byte_key)
        v = len(cats)
        if kind == "Ordinal":
            strategies.append("Ordinal")
            rank = {c: float(i) for i, c in enumerate(cats)}
            out_names.append(name)
            out_cols.append([rank[c] for c in cells])
        elif kind == "Categorical":
            if v <= threshold and v in (3, 4):
                strategies.append("Partition")
                for mask in range(1, 2 ** v - 1):
                    members = [cats[b] for b in range(v) if mask >> b & 1]
                    if len(members) > v // 2 or (v % 2 == 0 and len(members) == v // 2 and not mask & 1):
                        continue
                    out_names.append(f"{name} in {{{'|'.join(members)}}}")
                    out_cols.append([1.0 if c in members else 0.0 for c in cells])
            elif v > threshold:
                strategies.append("TargetMean")
                s_c = {c: 0.0 for c in cats}
                w_c = {c: 0.0 for c in cats}
                for c, wi, yi in zip(cells, w, targets):
                    s_c[c] += wi * yi
                    w_c[c] += wi
                loo = []
                for c, wi, yi in zip(cells, w, targets):
                    den = (w_c[c] - wi) + smoothing
                    loo.append((smoothing * prior + (s_c[c] - wi * yi)) / den if den > 0 else prior)
                out_names.append(f"{name}_target_mean")
                out_cols.append(loo)
            else:
                strategies.append("OneHot")
                for c0 in cats:
                    out_names.append(f"{name}={c0}")
                    out_cols.append([1.0 if c == c0 else 0.0 for c in cells])
        else:
            out_names.append(name)
            out_cols.append([float(c) for c in cells])
    return out_names, out_cols, strategies, prior


def mixed_fixture(seed=3, n=300):
    rng = random.Random(seed)
    pools = {
        "two": ["x", "y"],
        "three": ["lo", "mid", "hi"],
        "four": ["B", "a", "ab", "b"],
        "six": [f"s{i}" for i in range(6)],
        "many": [f"m{i:02d}" for i in range(25)],
        "rank": ["r3", "r1", "r2", "r10"],
    }
    names = list(pools) + ["num"]
    kinds = ["Categorical"] * 5 + ["Ordinal", "Numeric"]
    rows = [[rng.choice(pools[k]) for k in pools] + [repr(rng.uniform(-5, 5))] for _ in range(n)]
    targets = [rng.uniform(-3, 7) for _ in range(n)]
    weights = [rng.choice([0.0, 0.5, 1.0, 2.0]) for _ in range(n)]
    return rows, targets, names, kinds, weights


@pytest.mark.parametrize("smoothing", [0.0, 10.0])
def test_mixed_table_matches_independent_encoder(smoothing):
    rows, targets, names, kinds, weights = mixed_fixture()
    encoded, text = fit(rows, targets, names, kinds, sample_weight=weights, smoothing=smoothing)
    ref_names, ref_cols, strategies, prior = reference_encode(rows, targets, kinds, names, weights,
                                                              smoothing=smoothing)
    enc = json.loads(text)
    assert enc["encoded_feature_names"] == ref_names
    assert [c["strategy"] for c in enc["columns"]] == strategies
    assert [c["index"] for c in enc["columns"]] == [0, 1, 2, 3, 4, 5]
    np.testing.assert_allclose(np.array(encoded), np.array(ref_cols).T, rtol=1e-13, atol=1e-13)
    many = enc["columns"][4]
    assert many["unknown_value"] == pytest.approx(prior, rel=1e-14)
    assert many["smoothing"] == smoothing
    assert list(many["mapping"]) == sorted(many["categories"], key=byte_key)
    col = [r[4] for r in rows]
    for cat, value in many["mapping"].items():
        s = sum(w * y for c, w, y in zip(col, weights, targets) if c == cat)
        wsum = sum(w for c, w in zip(col, weights) if c == cat)
        expected = (smoothing * prior + s) / (wsum + smoothing) if wsum + smoothing > 0 else prior
        assert value == pytest.approx(expected, rel=1e-13)
    assert enc["columns"][5]["mapping"] == {"r1": 0.0, "r10": 1.0, "r2": 2.0, "r3": 3.0}
    assert enc["columns"][5]["unknown_value"] == -1.0


def test_encoder_text_is_byte_stable_and_transform_reproduces_fit():
    rows, targets, names, kinds, weights = mixed_fixture(seed=11)
    first = fit(rows, targets, names, kinds, sample_weight=weights)
    second = fit(rows, targets, names, kinds, sample_weight=weights)
    assert first[1] == second[1]
    assert first[0] == second[0]
    enc = json.loads(first[1])
    again = _native.categorical_transform(rows, first[1])
    target_mean = enc["encoded_feature_names"].index("many_target_mean")
    mapping = enc["columns"][4]["mapping"]
    for fitted, transformed, row in zip(first[0], again, rows):
        assert fitted[:target_mean] == transformed[:target_mean]
        assert fitted[target_mean + 1:] == transformed[target_mean + 1:]
        assert transformed[target_mean] == mapping[row[4]]


def test_written_members_and_their_order():
    _, text = fit([["b"], ["a"], ["b"]], [1.0, 2.0, 3.0], ["c"], ["Categorical"])
    assert text == (
        '{"artifact_type":"venlora.categorical_encoder","artifact_version":1,"original_feature_count":1,'
        '"encoded_feature_names":["c=a","c=b"],"columns":[{"index":0,"name":"c","kind":"Categorical",'
        '"strategy":"OneHot","categories":["a","b"],"unknown_value":0.0}]}')
    _, text = fit([[str(i)] for i in range(3)], [1.0, 2.0, 4.0], ["t"], ["Categorical"],
                  low_cardinality_threshold=2, smoothing=1.5)
    column = json.loads(text)["columns"][0]
    assert list(column) == ["index", "name", "kind", "strategy", "categories", "mapping", "unknown_value",
                            "smoothing"]
    assert '"mapping":{"0":' in text and text.endswith(',"smoothing":1.5}]}')
    back = _native.categorical_transform([["0"], ["9"]], text)
    assert back == [[column["mapping"]["0"]], [column["unknown_value"]]]


# ---------------------------------------------------------------- strategy rule

@pytest.mark.parametrize("distinct, threshold, strategy, width", [
    (1, 16, "OneHot", 1), (2, 16, "OneHot", 2), (3, 16, "Partition", 3), (4, 16, "Partition", 7),
    (5, 16, "OneHot", 5), (16, 16, "OneHot", 16), (17, 16, "TargetMean", 1), (3, 2, "TargetMean", 1),
    (2, 2, "OneHot", 2), (4, 3, "TargetMean", 1), (4, 4, "Partition", 7), (1, 1, "OneHot", 1),
])
def test_strategy_by_distinct_count(distinct, threshold, strategy, width):
    rows = [[f"v{i % distinct:02d}"] for i in range(2 * distinct + 1)]
    enc, cols = columns_of(rows, ["c"], ["Categorical"], low_cardinality_threshold=threshold)
    assert enc["columns"][0]["strategy"] == strategy
    assert len(cols) == width


def test_ordinal_stays_ordinal_at_any_cardinality():
    rows = [[f"k{i}"] for i in range(40)]
    enc, cols = columns_of(rows, ["o"], ["Ordinal"])
    assert enc["columns"][0]["strategy"] == "Ordinal" and enc["columns"][0]["kind"] == "Ordinal"
    order = sorted((f"k{i}" for i in range(40)), key=byte_key)
    assert list(cols["o"]) == [float(order.index(r[0])) for r in rows]


def test_partition_names_in_mask_order_and_byte_order_of_categories():
    enc, cols = columns_of([["d"], ["c"], ["b"], ["a"]], ["c"], ["Categorical"])
    assert enc["encoded_feature_names"] == ["c in {a}", "c in {b}", "c in {a|b}", "c in {c}", "c in {a|c}",
                                            "c in {d}", "c in {a|d}"]
    assert enc["columns"][0]["partitions"] == [["a"], ["b"], ["a", "b"], ["c"], ["a", "c"], ["d"], ["a", "d"]]
    assert list(cols["c in {a|c}"]) == [0.0, 1.0, 0.0, 1.0]
    enc, _ = columns_of([["b"], ["a"], ["ab"], ["B"], ["a"]], ["k"], ["Categorical"])
    assert enc["columns"][0]["categories"] == ["B", "a", "ab", "b"]
    enc, _ = columns_of([["\u00e9"], ["z"], ["Z"]], ["k"], ["Categorical"])
    assert enc["encoded_feature_names"] == ["k in {Z}", "k in {z}", "k in {\u00e9}"]


def test_single_value_column_and_case_sensitive_cells():
    enc, cols = columns_of([["same"]] * 3, ["c"], ["Categorical"])
    assert cols == {"c=same": (1.0, 1.0, 1.0)}
    enc, cols = columns_of([["a"], ["A"], [" a"]], ["c"], ["Categorical"])
    assert enc["columns"][0]["categories"] == [" a", "A", "a"]


# ---------------------------------------------------------------- target mean

def test_leave_one_out_against_mapping_and_the_zero_weight_prior():
    rows = [["a"], ["a"], ["b"], ["c"], ["a"]]
    targets = [1.0, 2.0, 10.0, 4.0, 6.0]
    encoded, text = fit(rows, targets, ["t"], ["Categorical"], low_cardinality_threshold=1, smoothing=0.0)
    col = json.loads(text)["columns"][0]
    p = sum(targets) / 5
    assert col["unknown_value"] == pytest.approx(p)
    # smoothing 0: a category of one row gets the prior as its fitted value, its target as its mapping.
    assert col["mapping"] == {"a": 3.0, "b": 10.0, "c": 4.0}
    assert [r[0] for r in encoded] == pytest.approx([4.0, 3.5, p, p, 1.5])

    encoded, text = fit(rows, targets, ["t"], ["Categorical"], low_cardinality_threshold=1, smoothing=2.0,
                        sample_weight=[0.0] * 5)
    col = json.loads(text)["columns"][0]
    assert col["unknown_value"] == 0.0
    assert set(col["mapping"].values()) == {0.0}
    assert [r[0] for r in encoded] == [0.0] * 5


def test_unseen_cells_on_transform():
    rows = [["a", "p", "r1", "u0"], ["b", "q", "r2", "u1"], ["a", "s", "r1", "u2"]]
    names, kinds = ["one", "part", "ord", "tm"], ["Categorical", "Categorical", "Ordinal", "Categorical"]
    _, text = fit(rows, [1.0, 2.0, 3.0], names, kinds)
    enc = json.loads(text)
    enc["columns"][3]["strategy"] = "TargetMean"
    enc["columns"][3]["mapping"] = {"u0": 5.0}
    enc["columns"][3]["unknown_value"] = 1.75
    enc["encoded_feature_names"] = ["one=a", "one=b", "part in {p}", "part in {q}", "part in {s}", "ord",
                                    "tm_target_mean"]
    enc["columns"][2]["unknown_value"] = 99.0  # not used by the ordinal strategy
    out = _native.categorical_transform([["zz", "zz", "zz", "zz"], ["b", "s", "r2", "u0"]], json.dumps(enc))
    assert out == [[0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 1.75], [0.0, 1.0, 0.0, 0.0, 1.0, 1.0, 5.0]]


# ---------------------------------------------------------------- pass-through and failures

def test_passthrough_columns_and_their_messages():
    encoded, text = _native.categorical_fit_transform([["1.5", "-2e1"], ["+3", ".5"]], [0.0, 1.0])
    assert encoded == [[1.5, -20.0], [3.0, 0.5]]
    assert json.loads(text)["encoded_feature_names"] == ["feature_0", "feature_1"]
    assert json.loads(text)["columns"] == []
    for cells, message in [
        (["red", "1"], "feature 'feature_0' must be numeric or marked categorical"),
        (["nan", "1"], "feature 'feature_0' must contain finite numeric values"),
        (["1", " 1"], "feature 'feature_0' must be numeric or marked categorical"),
        (["1", ""], "feature 'feature_0' must be numeric or marked categorical"),
        (["0x10", "1"], "feature 'feature_0' must be numeric or marked categorical"),
        (["-inf", "1"], "feature 'feature_0' must contain finite numeric values"),
    ]:
        with pytest.raises(ValueError) as e:
            _native.categorical_fit_transform([[c] for c in cells], [0.0, 1.0])
        assert str(e.value) == INVALID + message


def test_transform_passthrough_names_come_from_the_encoder():
    _, text = fit([["1", "a"], ["2", "b"]], [0.0, 1.0], ["size", "c"], ["Numeric", "Categorical"])
    with pytest.raises(ValueError, match="^invalid input: feature 'size' must be numeric or marked categorical$"):
        _native.categorical_transform([["x", "a"]], text)
    enc = json.loads(text)
    enc["encoded_feature_names"] = []
    with pytest.raises(ValueError, match="^invalid input: feature 'feature_0' must be numeric"):
        _native.categorical_transform([["x", "a"]], json.dumps(enc))
    # An empty name list places no constraint on the output; a short one does.
    assert _native.categorical_transform([["1", "a"]], json.dumps(enc)) == [[1.0, 1.0, 0.0]]
    enc["encoded_feature_names"] = ["size"]
    with pytest.raises(ValueError) as e:
        _native.categorical_transform([["1", "a"]], json.dumps(enc))
    assert str(e.value) == INVALID + "feature schema length 1 does not match dataset feature count 3 (3 dense + 0 sparse-set)"


def test_fit_checks_in_order():
    ok_schema = schema(["c"], ["Categorical"])
    cases = [
        (dict(rows=[], targets=[]), "categorical rows must not be empty"),
        (dict(rows=[[]], targets=[1.0]), "categorical rows must contain at least one feature"),
        (dict(rows=[["a"], ["a", "b"]], targets=[1.0]), "categorical rows must be rectangular"),
        (dict(rows=[["a"]], targets=[1.0], low_cardinality_threshold=0, smoothing=-1.0),
         "low_cardinality_threshold must be positive"),
        (dict(rows=[["a"]], targets=[], smoothing=float("nan")), "categorical smoothing must be finite and non-negative"),
        (dict(rows=[["a"]], targets=[1.0], smoothing=-1e-300), "categorical smoothing must be finite and non-negative"),
        (dict(rows=[["a"]], targets=[1.0, 2.0], sample_weight=[]), "target length must match categorical rows"),
        (dict(rows=[["a"]], targets=[float("inf")], sample_weight=[]), "categorical targets must be finite"),
        (dict(rows=[["a"]], targets=[1.0], sample_weight=[]), "sample_weight length must match y"),
        (dict(rows=[["a"]], targets=[1.0], sample_weight=[-1.0]), "sample weights must be finite and non-negative"),
        (dict(rows=[["a"]], targets=[1.0], feature_schema_json=schema(["c", "c"], ["Categorical"])),
         "feature schema names length 2 does not match kinds length 1"),
        (dict(rows=[["a"]], targets=[1.0], feature_schema_json=schema(["c", "c"], ["Categorical", "Numeric"])),
         "feature schema contains duplicate feature name 'c'"),
        (dict(rows=[["a"]], targets=[1.0], feature_schema_json="{}"),
         "feature schema length 0 does not match categorical feature count 1"),
        (dict(rows=[["a", "1"]], targets=[1.0], feature_schema_json=ok_schema),
         "feature schema length 1 does not match categorical feature count 2"),
        (dict(rows=[["x", "a"]], targets=[1.0], feature_schema_json=schema(["n", "s"], ["Numeric", "SparseSet"])),
         "feature 'n' must be numeric or marked categorical"),
        (dict(rows=[["1", "a"]], targets=[1.0], feature_schema_json=schema(["n", "s"], ["Numeric", "SparseSet"])),
         "categorical encoder cannot encode sparse-set feature 's'"),
        (dict(rows=[["a"], ["b"]], targets=[1e308, 1e308], sample_weight=[10.0, 10.0], low_cardinality_threshold=1,
              feature_schema_json=ok_schema),
         "dataset values must be finite"),
        (dict(rows=[["red", "1"]], targets=[1.0],
              feature_schema_json=schema(["color", "color=red"], ["Categorical", "Numeric"])),
         "feature schema contains duplicate feature name 'color=red'"),
    ]
    for kwargs, message in cases:
        with pytest.raises(ValueError) as e:
            _native.categorical_fit_transform(**kwargs)
        assert str(e.value) == INVALID + message, kwargs
    # -0.0 smoothing and a zero weight pass.
    _native.categorical_fit_transform([["1"]], [1.0], sample_weight=[-0.0], smoothing=-0.0)


def test_transform_checks_in_order():
    _, text = fit([["a", "1", "x"], ["b", "2", "y"]], [0.0, 1.0], ["c", "n", "d"],
                  ["Categorical", "Numeric", "Categorical"])
    for rows, message in [
        ([], "categorical rows must not be empty"),
        ([["a", "1"], ["a"]], "categorical rows must be rectangular"),
        ([["a", "1", "x", "q"]], "categorical encoder expected 3 features but received 4"),
        ([["a", "1"]], "categorical encoder expected 3 features but received 2"),
        ([["a", "inf", "x"]], "feature 'n' must contain finite numeric values"),
    ]:
        with pytest.raises(ValueError) as e:
            _native.categorical_transform(rows, text)
        assert str(e.value) == INVALID + message
    empty = encoder_text([one_hot_column(categories=[])], [])
    with pytest.raises(ValueError) as e:
        _native.categorical_transform([["a"]], empty)
    assert str(e.value) == INVALID + "encoded categorical matrix must contain at least one column"


# ---------------------------------------------------------------- arguments

def test_argument_conversion_refusals():
    s = schema(["c"], ["Categorical"])
    type_errors = [
        dict(rows="ab", targets=[1.0]),
        dict(rows=["ab"], targets=[1.0]),
        dict(rows=[["a"]], targets="1"),
        dict(rows=[["a"]], targets=[1.0], sample_weight="1"),
        dict(rows=[[1]], targets=[1.0]),
        dict(rows=[["a"]], targets=["1"]),
        dict(rows=[["a"]], targets=[1.0], feature_schema_json=b"{}"),
        dict(rows=[["a"]], targets=[1.0], low_cardinality_threshold=None),
        dict(rows=[["a"]], targets=[1.0], low_cardinality_threshold=2.0),
        dict(rows=[["a"]], targets=[1.0], smoothing=None),
        dict(rows=[["a"]], targets=[1.0], smoothing="1"),
        dict(targets=[1.0]),
        dict(rows=[["a"]], targets=[1.0], other=1),
    ]
    for kwargs in type_errors:
        with pytest.raises(TypeError):
            _native.categorical_fit_transform(**kwargs)
    with pytest.raises(TypeError, match="^argument 'rows': "):
        _native.categorical_fit_transform(["ab"], [1.0])
    with pytest.raises(TypeError, match="^argument 'smoothing': "):
        _native.categorical_fit_transform([["a"]], [1.0], smoothing=None)
    with pytest.raises(OverflowError):
        _native.categorical_fit_transform([["a"]], [1.0], low_cardinality_threshold=-1)
    with pytest.raises(OverflowError):
        _native.categorical_fit_transform([["a"]], [1.0], low_cardinality_threshold=2 ** 64)
    # None for the two None defaults is the same as leaving them out; tuples and an index-protocol
    # threshold are accepted.
    a = _native.categorical_fit_transform([["a"], ["b"]], [1.0, 2.0], s, None, 16, 10.0)
    b = _native.categorical_fit_transform((("a",), ("b",)), (1.0, 2), feature_schema_json=s,
                                          sample_weight=None, low_cardinality_threshold=np.uint8(16))
    assert a == b
    for args in [("ab", "{}"), ([["a"]], None), ([["a"]], b"{}"), (["a"], "{}")]:
        with pytest.raises(TypeError):
            _native.categorical_transform(*args)
    for payload in [None, b"{}", {}]:
        with pytest.raises(TypeError, match="^argument 'payload': "):
            _native.validate_feature_schema_json(payload)


def test_each_function_has_its_json_prefix():
    with pytest.raises(ValueError, match=r"^invalid feature_schema: .* at line 1 column \d+$"):
        _native.categorical_fit_transform([["a"]], [1.0], feature_schema_json="{")
    with pytest.raises(ValueError, match=r"^invalid feature_schema: trailing characters at line 1 column 4$"):
        _native.categorical_fit_transform([["a"]], [1.0], feature_schema_json="{} x")
    with pytest.raises(ValueError, match=r"^invalid categorical encoder: .* at line 1 column \d+$"):
        _native.categorical_transform([["a"]], "[1,")
    with pytest.raises(ValueError, match=r"^invalid feature_schema JSON: .* at line 1 column \d+$"):
        _native.validate_feature_schema_json('{"names": 3}')


# ---------------------------------------------------------------- the encoder record

def encoder_text(columns, names, count=1, **top):
    enc = {"artifact_type": "venlora.categorical_encoder", "artifact_version": 1, "original_feature_count": count,
           "encoded_feature_names": names, "columns": columns}
    enc.update(top)
    return json.dumps(enc)


def one_hot_column(**changes):
    col = {"index": 0, "name": "c", "kind": "Categorical", "strategy": "OneHot", "categories": ["a", "b"],
           "unknown_value": 0.0}
    col.update(changes)
    return col


def test_encoder_record_reading():
    names = ["c=a", "c=b"]
    rows = [["b"], ["a"]]
    # Another artifact type and version are read and used unchanged.
    assert _native.categorical_transform(
        rows, encoder_text([one_hot_column()], names, artifact_type="other", artifact_version=7)
    ) == [[0.0, 1.0], [1.0, 0.0]]
    # The object {"Ordinal": null} is a strategy; a repeated mapping key keeps its last value.
    text = ('{"artifact_type":"t","artifact_version":1,"original_feature_count":1,"encoded_feature_names":["c"],'
            '"columns":[{"index":0,"name":"c","kind":{"Ordinal":null},"strategy":{"Ordinal":null},'
            '"categories":["a"],"mapping":{"a":1,"b":5,"a":3},"unknown_value":0,"smoothing":null}]}')
    assert _native.categorical_transform([["a"], ["b"], ["z"]], text) == [[3.0], [5.0], [-1.0]]
    # The sequence forms: eight column elements end after unknown_value.
    seq = ('["t",1,1,["c=a","c=b"],[[0,"c","Categorical","OneHot",["a","b"],[],{},0.0]]]')
    assert _native.categorical_transform(rows, seq) == [[0.0, 1.0], [1.0, 0.0]]
    # A later entry for the same index wins; an index beyond the width is never used.
    later = encoder_text([one_hot_column(categories=["zz"]), one_hot_column(), one_hot_column(index=5)], names)
    assert _native.categorical_transform(rows, later) == [[0.0, 1.0], [1.0, 0.0]]

    damaged = [
        (encoder_text([{k: v for k, v in one_hot_column().items() if k != "unknown_value"}], names),
         "missing field `unknown_value`"),
        (json.dumps({"artifact_type": "t", "artifact_version": 1, "original_feature_count": 1,
                     "encoded_feature_names": []}), "missing field `columns`"),
        (encoder_text([one_hot_column(strategy="onehot")], names),
         "unknown variant `onehot`, expected one of `OneHot`, `Partition`, `Ordinal`, `TargetMean`"),
        (encoder_text([one_hot_column(unknown_value=None)], names), "invalid type: null, expected f64"),
        (encoder_text([one_hot_column()], names, artifact_version=4294967296), "invalid value: integer `4294967296`"),
        (encoder_text([one_hot_column(index=-1)], names), "invalid value: integer `-1`"),
        ('{"artifact_type":"t","artifact_type":"u"}', "duplicate field `artifact_type`"),
        ("3", "invalid type: integer `3`, expected struct CategoricalEncoder"),
        ('["t",1,1,[],[[0,"c","Categorical","OneHot"]]]',
         "invalid length 4, expected struct CategoricalColumnEncoder with 9 elements"),
        ('["t",1,1]', "invalid length 3, expected struct CategoricalEncoder with 5 elements"),
    ]
    for text, fragment in damaged:
        with pytest.raises(ValueError) as e:
            _native.categorical_transform(rows, text)
        message = str(e.value)
        assert message.startswith("invalid categorical encoder: " + fragment), message
        assert " at line " in message


# ---------------------------------------------------------------- schema validation

def test_validate_feature_schema_json():
    assert _native.validate_feature_schema_json(schema(["a", "b"], ["Numeric", {"Periodic": {"period": 24}}])) is None
    assert _native.validate_feature_schema_json("{}") is None
    for payload, message in [
        (schema(["x", "y", "x"], ["Numeric"] * 3), "feature schema contains duplicate feature name 'x'"),
        (schema(["a", "b", "c"], ["Numeric"] * 2), "feature schema names length 3 does not match kinds length 2"),
        (schema(["a", "\t "], ["Numeric"] * 2), "feature schema name at index 1 must not be empty"),
        (schema(["a", "b", "hour"], ["Numeric", "Numeric", {"Periodic": {"period": 0}}]),
         "periodic feature 'hour' at index 2 must have a positive period"),
    ]:
        with pytest.raises(ValueError) as e:
            _native.validate_feature_schema_json(payload)
        assert str(e.value) == INVALID + message
    # Not compared with any dataset: a sparse-set kind alone is valid here.
    assert _native.validate_feature_schema_json(schema(["s"], ["SparseSet"])) is None


# Blank is Unicode White_Space at both ends, not only ASCII: no-break, em and
# ideographic spaces, the line separator and NEL are all blank.
UNICODE_BLANKS = ["\u00a0", "\u2003", "\u3000", "\u2028", "\u0085", " \u00a0\t\u205f"]


@pytest.mark.parametrize("blank", UNICODE_BLANKS, ids=[repr(b) for b in UNICODE_BLANKS])
def test_names_of_unicode_white_space_are_blank_everywhere(blank):
    message = INVALID + "feature schema name at index 0 must not be empty"
    with pytest.raises(ValueError) as e:
        _native.validate_feature_schema_json(schema([blank], ["Numeric"]))
    assert str(e.value) == message
    # The fits read their schema through the same check, and the encoder
    # never writes a column named like "\u2003=a".
    with pytest.raises(ValueError) as e:
        _native.VenloraRegressor(n_estimators=2).fit([[1.0], [2.0], [3.0]], [1.0, 2.0, 3.0],
                                                     feature_schema_json=schema([blank], ["Numeric"]))
    assert str(e.value) == message
    with pytest.raises(ValueError) as e:
        fit([["a"], ["b"], ["a"]], [1.0, 2.0, 3.0], [blank], ["Categorical"])
    assert str(e.value) == message
    # Only the test trims: a name with a letter inside its spaces stays as given.
    assert _native.validate_feature_schema_json(schema([blank + "a" + blank], ["Numeric"])) is None


# ---------------------------------------------------------------- models and threads

def test_encoded_rows_fit_a_regressor():
    rows, targets, names, kinds, _ = mixed_fixture(seed=5, n=200)
    encoded, text = fit(rows, targets, names, kinds)
    out_names = json.loads(text)["encoded_feature_names"]
    model = _native.VenloraRegressor(n_estimators=5, min_samples_leaf=5)
    model.fit(encoded, targets, feature_schema_json=schema(out_names, ["Numeric"] * len(out_names)))
    pred = model.predict(_native.categorical_transform(rows, text))
    assert len(pred) == len(rows) and np.all(np.isfinite(pred))
    assert json.loads(model.feature_schema_json)["names"] == out_names


def test_many_threads_get_the_sequential_results():
    rows, targets, names, kinds, weights = mixed_fixture(seed=21, n=400)
    s = schema(names, kinds)
    _, text = _native.categorical_fit_transform(rows, targets, s, weights)
    calls = [
        lambda: _native.categorical_fit_transform(rows, targets, s, weights),
        lambda: _native.categorical_fit_transform(rows, targets, s, None, 3, 0.5),
        lambda: _native.categorical_transform(rows, text),
        lambda: _native.validate_feature_schema_json(s),
    ]
    expected = [call() for call in calls]
    results = {}
    barrier = threading.Barrier(8)

    def worker(t):
        barrier.wait()
        results[t] = [(j, calls[j]()) for r in range(3) for j in [(i + t + r) % len(calls) for i in range(len(calls))]]

    threads = [threading.Thread(target=worker, args=(t,)) for t in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert sorted(results) == list(range(8))
    for out in results.values():
        for j, value in out:
            assert value == expected[j]
