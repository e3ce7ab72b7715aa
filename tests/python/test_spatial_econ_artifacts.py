import json
import os

import pytest
from spatial_econ_fixtures import lattice_problem

from venlora import _native

LAG = _native.SpatialLagRegressor
ERR = _native.SpatialErrorRegressor
DURBIN = _native.SpatialDurbinRegressor
TSLS = _native.SpatialTwoStageLeastSquares
POS = r" at line \d+ column \d+$"


@pytest.fixture(scope="module")
def lag_text(tmp_path_factory):
    x, y, _, weights = lattice_problem(k=6)
    m = LAG()
    m.fit(x, y, weights)
    path = tmp_path_factory.mktemp("lag") / "lag.json"
    m.save(str(path))
    return path.read_text()


def load_text(tmp_path, text, cls=LAG, name="edited.json"):
    path = tmp_path / name
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    return cls.load(path)


def test_round_trip_and_layout(tmp_path):
    for cls, kw in ((LAG, {}), (ERR, {"error": True}), (DURBIN, {"durbin": True}), (TSLS, {})):
        x, y, _, weights = lattice_problem(k=6, **kw)
        m = cls()
        m.fit(x, y, weights)
        path = tmp_path / f"{cls.__name__}.json"
        m.save(path)
        text = path.read_text()
        assert text.startswith('{\n  "kind": ') and not text.endswith("\n")
        back = cls.load(path)
        assert type(back) is cls
        assert back.diagnostics_json() == m.diagnostics_json()
        assert (back.intercept(), back.coefficients(), back.durbin_coefficients()) == (
            m.intercept(), m.coefficients(), m.durbin_coefficients())
        assert back.predict(x, weights) == m.predict(x, weights)
        assert back.backend() == "cpu"
        # Saved again, the text is the same: every field came back.
        back.save(tmp_path / "again.json")
        assert (tmp_path / "again.json").read_text() == text
        assert " " not in m.diagnostics_json() and "\n" not in m.diagnostics_json()


def edit(text, fn):
    doc = json.loads(text)
    return json.dumps(fn(doc), indent=1)


def without(doc, key):
    doc.pop(key)
    return doc


def diag_edit(key, value):
    def fn(doc):
        doc["diagnostics"][key] = value
        return doc

    return fn


def reorder(doc):
    out = dict(reversed(list(doc.items())))
    out["diagnostics"] = dict(reversed(list(doc["diagnostics"].items())))
    out["unknown"] = {"deep": [[{"x": None}]], "y": "z"}
    out["diagnostics"]["extra"] = [1, 2, 3]
    return out


LOADS = [
    ("reordered and unknown members", lambda t: edit(t, reorder)),
    ("kind as a unit object", lambda t: edit(t, lambda d: {**d, "kind": {"SpatialLag": None}})),
    ("whitespace after the end", lambda t: t + " \n\t\r "),
    ("missing backend", lambda t: edit(t, lambda d: without(d, "backend"))),
    ("array of nine", lambda t: json.dumps(list(json.loads(t).values())[:9])),
    ("array of ten", lambda t: json.dumps([v if k != "diagnostics" else list(v.values())
                                           for k, v in json.loads(t).items()])),
    ("zero variance", lambda t: edit(t, diag_edit("sigma2", 0))),
]


@pytest.mark.parametrize("label, make", LOADS, ids=[c[0] for c in LOADS])
def test_edited_texts_that_load(tmp_path, lag_text, label, make):
    original = load_text(tmp_path, lag_text, name="original.json")
    m = load_text(tmp_path, make(lag_text))
    assert m.coefficients() == original.coefficients()
    assert m.intercept() == original.intercept()
    if label != "zero variance":
        assert m.diagnostics_json() == original.diagnostics_json()
    assert m.backend() == "cpu"


def dup_rho(t):
    return t.replace("{", '{\n  "rho": null,', 1)


def nested(depth):
    return "[" * depth + "]" * depth


REFUSED = [
    ("duplicate optional member", dup_rho, r"^serialization error: duplicate field `rho`" + POS),
    ("missing diagnostics", lambda t: edit(t, lambda d: without(d, "diagnostics")),
     r"^serialization error: missing field `diagnostics`" + POS),
    ("array of eight", lambda t: json.dumps(list(json.loads(t).values())[:8]),
     r"^serialization error: invalid length 8, expected struct SpatialRegressionModel with 11 elements" + POS),
    # The eleventh place is the prediction rule of an accelerated fit.
    ("array of eleven", lambda t: json.dumps(list(json.loads(t).values()) + [1]),
     r"^serialization error: invalid type: integer `1`, expected a string" + POS),
    ("array of twelve", lambda t: json.dumps(list(json.loads(t).values()) + ["about_level", 1]),
     r"^serialization error: trailing characters" + POS),
    ("unknown prediction rule", lambda t: edit(t, lambda d: {**d, "prediction_rule": "exact"}),
     r"^serialized spatial regression model names an unknown prediction rule$"),
    ("lower-case kind", lambda t: edit(t, lambda d: {**d, "kind": "spatiallag"}),
     r"^serialization error: unknown variant `spatiallag`, expected one of `Ols`, `SpatialLag`, `SpatialError`, "
     r"`SpatialDurbin`, `SpatialTwoStageLeastSquares`" + POS),
    ("trailing characters", lambda t: t + " x", r"^serialization error: trailing characters" + POS),
    ("second value", lambda t: t + " {}", r"^serialization error: trailing characters" + POS),
    ("null backend", lambda t: edit(t, lambda d: {**d, "backend": None}),
     r"^serialization error: invalid type: null, expected struct BackendSelection" + POS),
    ("null intercept", lambda t: edit(t, lambda d: {**d, "intercept": None}),
     r"^serialization error: invalid type: null, expected f64" + POS),
    ("deep unknown member", lambda t: t[:-1] + ', "deep": ' + nested(200) + "}",
     r"^serialization error: recursion limit exceeded" + POS),
    ("not an object", lambda t: "3", r"^serialization error: invalid type: integer `3`, expected struct SpatialRegressionModel" + POS),
    ("empty coefficients", lambda t: edit(t, lambda d: {**d, "coefficients": []}),
     "^serialized spatial regression model contains invalid numeric state$"),
    ("short residuals", lambda t: edit(t, lambda d: {**d, "residuals": d["residuals"][1:]}),
     "^serialized spatial regression model has inconsistent dimensions$"),
    ("durbin kind without durbin coefficients", lambda t: edit(t, lambda d: {**d, "kind": "SpatialDurbin"}),
     "^serialized spatial regression model kind does not match its parameters$"),
    ("diagnostics rho off by one digit", lambda t: edit(t, lambda d: diag_edit("rho", d["rho"] * (1 + 2**-50))(d)),
     "^serialized spatial regression model has inconsistent diagnostics$"),
    ("null aic", lambda t: edit(t, diag_edit("aic", None)),
     "^serialized spatial regression model has inconsistent diagnostics$"),
    ("negative variance", lambda t: edit(t, diag_edit("sigma2", -1e-300)),
     "^serialized spatial regression model has inconsistent diagnostics$"),
    ("another kind", lambda t: edit(t, lambda d: {**d, "kind": "SpatialTwoStageLeastSquares", "diagnostics": {
        **d["diagnostics"], "log_likelihood": None, "aic": None, "bic": None}}),
     "^artifact contains SpatialTwoStageLeastSquares, but SpatialLagRegressor requires SpatialLag$"),
]


@pytest.mark.parametrize("label, make, pattern", REFUSED, ids=[c[0] for c in REFUSED])
def test_edited_texts_that_are_refused(tmp_path, lag_text, label, make, pattern):
    with pytest.raises(ValueError, match=pattern):
        load_text(tmp_path, make(lag_text))


def test_ols_file_passes_the_check_but_no_class_takes_it(tmp_path, lag_text):
    def to_ols(d):
        d["kind"] = "Ols"
        d["rho"] = None
        for k in ("rho", "direct_effects", "indirect_effects", "total_effects"):
            d["diagnostics"][k] = None
        return d

    text = edit(lag_text, to_ols)
    for cls, kind in ((LAG, "SpatialLag"), (ERR, "SpatialError"), (DURBIN, "SpatialDurbin"),
                      (TSLS, "SpatialTwoStageLeastSquares")):
        with pytest.raises(ValueError) as err:
            load_text(tmp_path, text, cls)
        assert str(err.value) == f"artifact contains Ols, but {cls.__name__} requires {kind}"


def test_file_errors(tmp_path, lag_text):
    with pytest.raises(OSError, match="^io error: "):
        LAG.load(tmp_path / "missing.json")
    with pytest.raises(OSError, match="^io error: stream did not contain valid UTF-8$"):
        load_text(tmp_path, lag_text.encode().replace(b'"kind"', b'"ki\xffnd"'))
    with pytest.raises(RuntimeError, match="^SpatialDurbinRegressor is not fitted$"):
        DURBIN().save(tmp_path / "never.json")
    assert not (tmp_path / "never.json").exists()
    m = load_text(tmp_path, lag_text)
    with pytest.raises(OSError, match="^io error: "):
        m.save(tmp_path / "no" / "such" / "dir.json")
    # A failed save leaves what was at the path, and no temporary file.
    target = tmp_path / "occupied"
    target.mkdir()
    (target / "keep").write_text("x")
    with pytest.raises(OSError, match="^io error: "):
        m.save(target)
    assert (target / "keep").read_text() == "x"
    assert sorted(os.listdir(tmp_path)) == sorted(["edited.json", "occupied"])
    # Saving over an existing file replaces its whole content.
    path = tmp_path / "edited.json"
    path.write_text(" " * 100000)
    m.save(path)
    assert LAG.load(path).coefficients() == m.coefficients()
