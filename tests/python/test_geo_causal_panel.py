"""Causal geo panels from Python: argument conversion, panel messages and the
spillover diagnostics."""

import json
import math

import numpy as np
import pytest

from venlora import _native


def row(unit, time, outcome=1.0, treated=False, lat=None, lon=None, covariates=None, label=None):
    return (unit, time, outcome, treated, covariates or {}, lat, lon, label)


PANEL = [row("T", "1", 10.0, True), row("T", "2", 12.0, True), row("C", "1", 9.0), row("C", "2", 9.5)]


def spill(rows, weights=(), backend=None):
    return json.loads(_native.geo_causal_spillover_diagnostics(rows, list(weights), backend))


@pytest.mark.parametrize("rows,weights,message", [
    ([], [], "GeoCausalPanel requires at least one row"),
    ([row("a", "t"), row("", "t")], [], "row 1 has an empty unit_id"),
    ([row("a", "")], [], "row 0 has an empty time"),
    ([row("a", "t", math.nan)], [], "row 0 outcome must be finite"),
    ([row("a", "t", lat=10.0)], [], "row 0 must provide both latitude and longitude or neither"),
    ([row("a", "t", math.inf), row("b", "")], [("a", "zz", math.nan)], "row 0 outcome must be finite"),
    ([row("a", "t")], [("a", "b", 1.0)], "spatial weight references unknown units a -> b"),
    ([row("a", "t")], [("b", "a", -1.0)], "spatial weight references unknown units b -> a"),
    ([row("a", "t")], [("a", "a", -1e-310)], "spatial weights must be finite and non-negative"),
    ([row("a", "t")], [("a", "a", math.nan)], "spatial weights must be finite and non-negative"),
])
def test_panel_messages_in_order(rows, weights, message):
    for call in (lambda: _native.geo_causal_spillover_diagnostics(rows, weights),
                 lambda: _native.geo_causal_synthetic_did_summary(rows, weights, "2", 0, 0),
                 lambda: _native.geo_causal_spatial_placebos(rows, weights, "2", 0, 1),
                 lambda: _native.geo_causal_design_summary(rows, weights, "2", 0, 1, 0, "no such backend")):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == message


@pytest.mark.parametrize("rows,weights,error,text", [
    ([list(row("a", "t"))], [], TypeError, "argument 'rows': 'list' object cannot be converted to 'tuple'"),
    ([row("a", "t")[:7]], [], ValueError, "expected tuple of length 8, but got tuple of length 7"),
    ([row("a", "t")], [("a", "a")], ValueError, "expected tuple of length 3, but got tuple of length 2"),
    ("rows", [], TypeError, "argument 'rows': "),
    (5, [], TypeError, "argument 'rows': "),
    ([row("a", "t", treated=1)], [], TypeError, "argument 'rows': 'int' object cannot be converted to 'bool'"),
    ([row("a", "t", "1.0")], [], TypeError, "argument 'rows': "),
    ([("a", "t", 1.0, False, [], None, None, None)], [], TypeError, "argument 'rows': 'list' object cannot be converted to 'dict'"),
    ([row("a", "t", covariates={1: 2.0})], [], TypeError, "argument 'rows': 'int' object cannot be converted to 'str'"),
    ([row("a", "t", label=3)], [], TypeError, "argument 'rows': "),
    ([row("a", "t")], [["a", "a", 1.0]], TypeError, "argument 'spatial_weights': "),
    ([row("a", "t")], "w", TypeError, "argument 'spatial_weights': "),
])
def test_argument_conversion(rows, weights, error, text):
    with pytest.raises(error) as info:
        _native.geo_causal_spillover_diagnostics(rows, weights)
    assert str(info.value).startswith(text)


def test_accepted_forms():
    # ints for floats, NumPy booleans, dict subclasses, tuples of rows.
    class Covariates(dict):
        pass

    rows = (("T", "1", 3, np.bool_(True), Covariates(x=1), 0, 0, "l"), ("C", "1", np.float64(2.0), np.bool_(False), {}, 0.0, 1.0, None))
    out = spill(rows, [("T", "C", 1)])
    assert out["adjacent_treated_control_pairs"] == [["T", "C", 1.0]]
    with pytest.raises(OverflowError):
        _native.geo_causal_spatial_placebos(PANEL, [], "2", -1, 1)
    with pytest.raises(TypeError, match="argument 'backend'"):
        _native.geo_causal_spillover_diagnostics(PANEL, [], 3)


def test_spillover_text_and_values():
    rows = [row("T", "1", 1.0, True, 0.0, 0.0), row("C", "1", 1.0, False, 0.0, 1.0), row("C", "2", 1.0, False, 30.0, 40.0),
            row("D", "1", 1.0, False, 0.0, 0.001), row("E", "1", 1.0, False, 0.0, 0.0)]
    text = _native.geo_causal_spillover_diagnostics(rows, [("C", "T", 0.0), ("T", "C", 2.0), ("C", "D", 1.5)])
    out = json.loads(text)
    assert list(out) == ["adjacent_treated_control_pairs", "min_treated_control_distance",
                         "mean_treated_control_distance", "treated_weight_exposure", "control_weight_exposure",
                         "warnings"]
    km = 6371.0088 * math.pi / 180
    # Same place: 0 km; 0.001 degree: 111 m, not rounded away.
    assert out["min_treated_control_distance"] == 0.0
    assert out["mean_treated_control_distance"] == pytest.approx((km + km * 0.001 + 0.0) / 3, rel=1e-12)
    assert out["adjacent_treated_control_pairs"] == [["C", "T", 0.0], ["T", "C", 2.0]]
    assert out["treated_weight_exposure"] == 2.0
    assert out["control_weight_exposure"] == 1.5
    assert out["warnings"] == ["treated and control units are adjacent under spatial weights; spillover may bias causal estimates"]
    assert text.startswith('{\n  "adjacent_treated_control_pairs": [\n    [\n      "C",\n')
    assert not text.endswith("\n")
    one = spill([row("T", "1", 1.0, True, 0.0, 0.0), row("C", "1", 1.0, False, 0.0, 1.0)])
    assert one["min_treated_control_distance"] == pytest.approx(111.1950802, abs=1e-6)


def test_spillover_negative_zero_and_nulls():
    text = _native.geo_causal_spillover_diagnostics([row("a", "t"), row("b", "t")], [])
    assert '"treated_weight_exposure": -0.0' in text and '"control_weight_exposure": -0.0' in text
    assert '"min_treated_control_distance": null' in text and '"warnings": []' in text
    huge = _native.geo_causal_spillover_diagnostics([row("a", "t")], [("a", "a", 1e308), ("a", "a", 1e308)])
    assert '"control_weight_exposure": null' in huge


def test_spillover_backend_and_coordinates():
    with pytest.raises(ValueError, match="^unknown compute backend nope; expected auto, cpu"):
        _native.geo_causal_spillover_diagnostics([row("a", "t")], [], "NOPE")
    with pytest.raises(ValueError, match="^requested compute backend metal is not available in this build"):
        _native.geo_causal_spillover_diagnostics([row("a", "t")], [], "metal")
    with pytest.raises(ValueError) as info:
        _native.geo_causal_spillover_diagnostics([row("T", "1", 1.0, True, math.nan, 0.0), row("C", "1", 1.0, False, 0.0, 0.0)], [])
    assert str(info.value) == "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"
    # Fine when there is no control point, and "auto" runs on the CPU here.
    assert spill([row("T", "1", 1.0, True, math.nan, 0.0), row("C", "1")], backend="auto")["min_treated_control_distance"] is None


def test_spillover_matches_haversine_on_many_points():
    rng = np.random.default_rng(4)
    lat = rng.uniform(-80, 80, 120)
    lon = rng.uniform(-180, 180, 120)
    rows = [row(f"u{i:03d}", "t", 1.0, i < 40, lat[i], lon[i]) for i in range(120)]
    out = spill(rows)
    p1, p2 = np.radians(lat[:40])[:, None], np.radians(lat[40:])[None, :]
    dl = np.radians(lon[:40])[:, None] - np.radians(lon[40:])[None, :]
    h = np.sin((p2 - p1) / 2) ** 2 + np.cos(p1) * np.cos(p2) * np.sin(dl / 2) ** 2
    d = 2 * 6371.0088 * np.arcsin(np.sqrt(h))
    assert out["min_treated_control_distance"] == pytest.approx(d.min(), rel=1e-9)
    assert out["mean_treated_control_distance"] == pytest.approx(d.mean(), rel=1e-9)


def test_every_argument_is_converted_before_the_panel_is_checked():
    with pytest.raises(TypeError, match="^argument 'intervention_time': "):
        _native.geo_causal_synthetic_did_summary([], [], 5, 0, 0)
    with pytest.raises(OverflowError):
        _native.geo_causal_design_summary([], [], "t", 0, 1, -3)
    with pytest.raises(TypeError, match="^argument 'backend': "):
        _native.geo_causal_spatial_placebos([], [], "t", 0, 1, b"cpu")
