"""forecast_hierarchy_reconcile_value and forecast_parse_frequency: results
against NumPy formulas, the method checks and their order, conversions."""

import json
import math

import numpy as np
import pytest

from venlora import _native

reconcile = _native.forecast_hierarchy_reconcile_value

RXY = [("R", None), ("X", "R"), ("Y", "R")]


def values(*args, **kwargs):
    return json.loads(reconcile(*args, **kwargs))["value"]


def three_level(groups=3, per_group=4, steps=5, obs=40, seed=0):
    """total → g_i → g_i_k, with random base forecasts and residuals."""
    nodes = [("total", None)] + [(f"g{g}", "total") for g in range(groups)]
    nodes += [(f"g{g}_{k}", f"g{g}") for g in range(groups) for k in range(per_group)]
    n, m = len(nodes), groups * per_group
    s = np.zeros((n, m))
    s[0, :] = 1
    for g in range(groups):
        s[1 + g, g * per_group:(g + 1) * per_group] = 1
    s[1 + groups:, :] = np.eye(m)
    rng = np.random.default_rng(seed)
    base = 10 + rng.normal(size=(n, steps))
    residuals = rng.normal(size=(n, obs)) * rng.uniform(0.5, 2.0, size=(n, 1))
    return nodes, s, base, residuals


def gls(s, precision, base):
    """S (Sᵀ P S)⁻¹ Sᵀ P ŷ."""
    return s @ np.linalg.solve(s.T @ precision @ s, s.T @ precision @ base)


def test_worked_example():
    base = [[10.0], [3.0], [4.0]]
    assert values(RXY, base) == [[7.0], [3.0], [4.0]]
    top = values(RXY, base, "top_down")
    assert top[0] == [10.0] and top[1][0] == pytest.approx(30 / 7, rel=1e-15) and top[2][0] == pytest.approx(40 / 7, rel=1e-15)
    assert values(RXY, base, "ols") == [[9.0], [4.0], [5.0]]
    # Options a method does not use are ignored.
    assert values(RXY, base, "bottom_up", variances=[0.0, -1.0]) == [[7.0], [3.0], [4.0]]


def test_least_squares_and_min_trace_against_numpy():
    nodes, s, base, residuals = three_level()
    n = len(nodes)
    variances = list(np.linspace(0.5, 3.0, n))
    rows = base.tolist()
    np.testing.assert_allclose(values(nodes, rows, "ols"), gls(s, np.eye(n), base), rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(values(nodes, rows, "wls", variances=variances),
                               gls(s, np.diag(1 / np.array(variances)), base), rtol=1e-12, atol=1e-12)
    for shrinkage in (0.0, 0.4):
        cov = np.cov(residuals, ddof=1)
        shrunk = cov * (1 - shrinkage) + np.diag(np.diag(cov)) * shrinkage
        expected = gls(s, np.linalg.inv(shrunk), base)
        got = values(nodes, rows, "min_trace", residuals=residuals.tolist(), shrinkage=shrinkage)
        np.testing.assert_allclose(got, expected, rtol=1e-9, atol=1e-9)
    # Every method gives coherent forecasts.
    for method, kwargs in [("bottom_up", {}), ("top_down", {}), ("middle_out", {"level": 1}), ("ols", {}),
                           ("wls", {"variances": variances}), ("mint", {"residuals": residuals.tolist()})]:
        got = np.array(values(nodes, rows, method, **kwargs))
        np.testing.assert_allclose(got, s @ got[-s.shape[1]:], rtol=1e-12, atol=1e-9)


def test_min_trace_names_and_full_shrinkage():
    nodes, _, base, residuals = three_level(seed=1)
    rows, res = base.tolist(), residuals.tolist()
    assert reconcile(nodes, rows, "mint", residuals=res, shrinkage=0.3) == reconcile(nodes, rows, "min_trace", residuals=res, shrinkage=0.3)
    # The default shrinkage is 0.5.
    assert reconcile(nodes, rows, "mint", residuals=res) == reconcile(nodes, rows, "mint", residuals=res, shrinkage=0.5)
    sample_variances = list(np.var(residuals, axis=1, ddof=1))
    np.testing.assert_allclose(values(nodes, rows, "min_trace", residuals=res, shrinkage=1.0),
                               values(nodes, rows, "wls", variances=sample_variances), rtol=1e-12)


def test_middle_out_and_forests():
    forest = [("A", None), ("a1", "A"), ("a2", "A"), ("B", None), ("b1", "B")]
    base = [[12.0], [1.0], [3.0], [5.0], [9.0]]
    assert values(forest, base, "middle_out", level=0) == [[12.0], [3.0], [9.0], [5.0], [5.0]]
    nodes, _, b, _ = three_level(seed=2)
    assert values(nodes, b.tolist(), "middle_out", level=2) == values(nodes, b.tolist(), "bottom_up")
    for method, kwargs in [("bottom_up", {}), ("ols", {}), ("wls", {"variances": [2.0]}),
                           ("mint", {"residuals": [[1.0, 2.0, 4.0]]}), ("top_down", {}), ("middle_out", {"level": 0})]:
        assert values([("s", None)], [[2.0, 3.5]], method, **kwargs)[0] == pytest.approx([2.0, 3.5], rel=1e-14)


@pytest.mark.parametrize("variance", [1e-12, 1e-6, 1.0, 1e6, 1e12, 1e13, 1e15])
def test_equal_variances_give_the_ols_projection_in_any_unit(variance):
    # Equal variances cancel from Sᵀ Λ⁻¹ S x = Sᵀ Λ⁻¹ ŷ, whatever their size.
    got = values(RXY, [[10.0], [3.0], [4.0]], "wls", variances=[variance] * 3)
    np.testing.assert_allclose(got, [[9.0], [4.0], [5.0]], rtol=1e-12)
    nodes, s, base, _ = three_level(seed=3)
    got = values(nodes, base.tolist(), "wls", variances=[variance] * len(nodes))
    np.testing.assert_allclose(got, gls(s, np.eye(len(nodes)), base), rtol=1e-12)


def test_variances_many_orders_apart_are_weighed_not_refused():
    # A total in large units beside a bottom node in small ones: the normal
    # equations are well posed although their entries span 13 orders.
    nodes, s, base, _ = three_level(seed=4)
    variances = np.geomspace(1e7, 1e-6, len(nodes))
    got = values(nodes, base.tolist(), "wls", variances=variances.tolist())
    np.testing.assert_allclose(got, gls(s, np.diag(1 / variances), base), rtol=1e-9)


@pytest.mark.parametrize("shrinkage", [0.0, 0.5])
def test_min_trace_does_not_depend_on_the_residuals_unit(shrinkage):
    # Scaling every residual scales W and leaves the projection as it is.
    nodes, s, base, residuals = three_level(seed=5)
    rows = base.tolist()
    reference = np.array(values(nodes, rows, "min_trace", residuals=residuals.tolist(), shrinkage=shrinkage))
    cov = np.cov(residuals, ddof=1)
    shrunk = cov * (1 - shrinkage) + np.diag(np.diag(cov)) * shrinkage
    np.testing.assert_allclose(reference, gls(s, np.linalg.inv(shrunk), base), rtol=1e-9)
    for scale in 10.0 ** np.arange(-8, 9, 2):
        got = values(nodes, rows, "min_trace", residuals=(residuals * scale).tolist(), shrinkage=shrinkage)
        np.testing.assert_allclose(got, reference, rtol=1e-10, err_msg=f"scale {scale}")


def test_min_trace_holds_its_answer_over_the_range_the_page_gives():
    from pathlib import Path
    import re
    page = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "forecasting.md").read_text())
    nodes, s, base, residuals = three_level(seed=5)
    rows = base.tolist()
    assert len(nodes) == 16
    reference = np.array(values(nodes, rows, "min_trace", residuals=residuals.tolist()))
    for scale in (1e-152, 1e152):
        np.testing.assert_allclose(values(nodes, rows, "min_trace", residuals=(residuals * scale).tolist()),
                                   reference, rtol=1e-12)
    for scale, message in ((1e154, "bottom values must be finite"), (1e160, "bottom values must be finite"),
                           (1e-154, "bottom values must be finite"),
                           (1e-162, "reconciliation normal equations are singular")):
        with pytest.raises(ValueError) as err:
            values(nodes, rows, "min_trace", residuals=(residuals * scale).tolist())
        assert str(err.value) == "invalid input: " + message
    assert ("the residuals × 1e-152 up to × 1e152 give the answer of × 1 to 1e-12, while × 1e154 or × 1e160, and "
            "× 1e-154, are refused with \"invalid input: bottom values must be finite\" and × 1e-162 with \"invalid "
            "input: reconciliation normal equations are singular\"") in page


@pytest.mark.parametrize("scale", [1e-8, 1.0, 1e8])
@pytest.mark.parametrize("case", ["equal residuals", "fewer observations than nodes"])
def test_singular_covariances_are_refused_in_any_unit(case, scale):
    if case == "equal residuals":
        nodes, rows = RXY, [[1.0], [2.0], [3.0]]
        residuals, shrinkage = np.array([[1.0, 2.0, 4.0, 0.0], [3.0] * 4, [2.0, 2.0, 5.0, 1.0]]), 0.5
    else:
        # Five observations of sixteen nodes: the sample covariance has rank 4.
        nodes, _, base, residuals = three_level(obs=5, seed=6)
        rows, shrinkage = base.tolist(), 0.0
    with pytest.raises(ValueError, match="^invalid input: reconciliation normal equations are singular$"):
        reconcile(nodes, rows, "min_trace", residuals=(residuals * scale).tolist(), shrinkage=shrinkage)


@pytest.mark.parametrize("shrinkage", [0.0, 0.5, 1.0])
@pytest.mark.parametrize("scale", [1e-3, 1.0, 1e3])
@pytest.mark.parametrize("value", [3.0, 0.3, 0.1])
def test_a_node_with_equal_residuals_is_refused_however_its_mean_rounds(value, scale, shrinkage):
    # Thirty equal residuals whose mean is not exactly their value (0.1, 0.3
    # in most units) vary by nothing all the same.
    rng = np.random.default_rng(11)
    a = [value * scale] * 30
    b = (rng.normal(size=30) * scale).tolist()
    t = (np.array(a) + np.array(b) + rng.normal(scale=0.1, size=30) * scale).tolist()
    nodes = [("t", None), ("a", "t"), ("b", "t")]
    with pytest.raises(ValueError, match="^invalid input: reconciliation normal equations are singular$"):
        reconcile(nodes, [[9.0], [3.0], [5.0]], "min_trace", residuals=[t, a, b], shrinkage=shrinkage)


@pytest.mark.parametrize(
    "hierarchy, base, kwargs, message",
    [
        (RXY, [[10.0], [3.0]], {}, "invalid input: expected 3 forecast rows, got 2"),
        (RXY, [[10.0], [3.0]], {"method": "wls", "variances": [1.0]}, "invalid input: expected 3 forecast rows, got 2"),
        (RXY, [[], [], []], {}, "invalid input: forecasts must contain at least one horizon"),
        (RXY, [[1.0, 2.0], [3.0], [4.0]], {}, "invalid input: all forecast rows must have the same horizon length"),
        (RXY, [[1.0], [math.inf], [4.0]], {}, "invalid input: forecasts must contain only finite values"),
        (RXY, [[1.0], [2.0], [3.0]], {"method": "wls"}, "wls reconciliation requires variances"),
        (RXY, [[1.0], [2.0], [3.0]], {"method": "WLS", "variances": [1.0] * 3}, "unsupported reconciliation method WLS"),
        (RXY, [[1.0], [2.0], [3.0]], {"method": "Mint"}, "unsupported reconciliation method Mint"),
        (RXY, [[1.0], [2.0], [3.0]], {"method": "middle_out"}, "middle_out reconciliation requires level"),
        (RXY, [[1.0], [2.0], [3.0]], {"method": "min_trace"}, "min_trace reconciliation requires residuals"),
        (RXY, [[1.0], [2.0], [3.0]], {"method": "mint", "residuals": None}, "min_trace reconciliation requires residuals"),
        # The hierarchy is checked before the method is looked at.
        ([("A", "B"), ("B", "A"), ("R", None)], [[1.0]] * 3, {"method": "nope"}, "invalid input: hierarchy must be acyclic"),
        ([("A", "B"), ("B", "A")], [[1.0]] * 2, {}, "invalid input: hierarchy must contain at least one root"),
        ([], [], {}, "invalid input: hierarchy must contain at least one node"),
        ([(" ", None)], [[1.0]], {}, "invalid input: hierarchy node ids must be non-empty"),
        ([("a", None), ("a", None)], [[1.0]] * 2, {}, "invalid input: duplicate hierarchy node id 'a'"),
        ([("a", None), ("b", "a ")], [[1.0]] * 2, {}, "invalid input: hierarchy parent 'a ' for node 'b' is missing"),
        ([("a", "a")], [[1.0]], {}, "invalid input: hierarchy node 'a' cannot be its own parent"),
        ([("A", None), ("a", "A"), ("B", None)], [[1.0]] * 3, {"method": "top_down"},
         "invalid input: top-down reconciliation requires exactly one hierarchy root"),
        (RXY, [[10.0], [-1.0], [4.0]], {"method": "top_down"},
         "invalid input: top-down and middle-out allocation bases must be finite and nonnegative"),
        ([("T", None), ("a", "T"), ("b", "T"), ("a1", "a"), ("a2", "a"), ("b1", "b"), ("b2", "b")],
         [[9.0], [4.0], [5.0], [1.0], [0.0], [2.0], [3.0]], {"method": "middle_out", "level": 2},
         "invalid input: top-down and middle-out allocation bases must have a positive finite sum"),
        (RXY, [[1.0], [2.0], [3.0]], {"method": "middle_out", "level": 7}, "invalid input: hierarchy has no nodes at middle-out level 7"),
        (RXY, [[1.0], [2.0], [3.0]], {"method": "wls", "variances": [1.0, 0.0, 1.0]},
         "invalid input: reconciliation variances must be finite and positive"),
        (RXY, [[1.0], [2.0], [3.0]], {"method": "wls", "variances": [1.0, 1.0]},
         "invalid input: expected 3 reconciliation variances, got 2"),
        (RXY, [[1.0], [2.0], [3.0]], {"method": "mint", "residuals": [[1.0, 2.0]] * 3, "shrinkage": 1.5},
         "invalid input: MinT shrinkage must be finite and between 0 and 1"),
        (RXY, [[1.0], [2.0], [3.0]], {"method": "mint", "residuals": [[1.0, 2.0]] * 3, "shrinkage": math.nan},
         "invalid input: MinT shrinkage must be finite and between 0 and 1"),
        (RXY, [[1.0], [2.0], [3.0]], {"method": "mint", "residuals": [[1.0]] * 3},
         "invalid input: MinT residuals require at least two observations"),
        (RXY, [[1.0], [2.0], [3.0]], {"method": "mint", "residuals": [[1.0, 2.0]] * 2},
         "invalid input: expected 3 forecast rows, got 2"),
        # A node whose residuals are all equal leaves W singular, whatever the shrinkage.
        (RXY, [[1.0], [2.0], [3.0]], {"method": "mint", "residuals": [[1.0, 2.0, 4.0, 0.0], [3.0] * 4, [2.0, 2.0, 5.0, 1.0]], "shrinkage": 0.0},
         "invalid input: reconciliation normal equations are singular"),
        (RXY, [[1.0], [2.0], [3.0]], {"method": "mint", "residuals": [[1.0, 2.0, 4.0, 0.0], [3.0] * 4, [2.0, 2.0, 5.0, 1.0]], "shrinkage": 1.0},
         "invalid input: reconciliation normal equations are singular"),
        (RXY, [[1.0], [2.0], [3.0]], {"backend": "nope"},
         "invalid input: unknown compute backend nope; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"),
    ],
)
def test_failures(hierarchy, base, kwargs, message):
    with pytest.raises(ValueError) as info:
        reconcile(hierarchy, base, **kwargs)
    assert type(info.value) is ValueError and str(info.value) == message


@pytest.mark.parametrize(
    "args, kwargs, exc, message",
    [
        (("R", [[1.0]]), {}, TypeError, "argument 'hierarchy': a str is not accepted where a list is expected"),
        (([["R", None]], [[1.0]]), {}, TypeError, "argument 'hierarchy': 'list' object cannot be converted to 'tuple'"),
        (([("R", None, 1)], [[1.0]]), {}, ValueError, "expected tuple of length 2, but got tuple of length 3"),
        (([("R", 5)], [[1.0]]), {}, TypeError, "argument 'hierarchy': "),
        ((RXY, "abc"), {}, TypeError, "argument 'base_forecasts': a str is not accepted where a list is expected"),
        ((RXY, [[1.0], [2.0], ["x"]]), {}, TypeError, "argument 'base_forecasts': "),
        ((RXY, [[1.0]] * 3), {"method": None}, TypeError, "argument 'method': "),
        ((RXY, [[1.0]] * 3), {"method": "middle_out", "level": -1}, OverflowError, None),
        ((RXY, [[1.0]] * 3), {"shrinkage": None}, TypeError, "argument 'shrinkage': "),
        ((RXY,), {}, TypeError, None),
    ],
)
def test_conversions(args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        reconcile(*args, **kwargs)
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message or (message.endswith(": ") and str(info.value).startswith(message))


def test_result_text():
    text = reconcile(RXY, [[10.0, 1.0], [3.0, 0.25], [4.0, 0.5]], "bottom_up", backend="cpu")
    assert "\n" not in text and " " not in text
    assert text == '{"backend_requested":"cpu","backend_selected":"cpu","value":[[7.0,0.75],[3.0,0.25],[4.0,0.5]]}'
    assert list(json.loads(text)) == ["backend_requested", "backend_selected", "value"]
    # A sum past the largest double is written as null.
    assert json.loads(reconcile(RXY, [[0.0], [1e308], [1e308]]))["value"] == [[None], [1e308], [1e308]]
    # Omitted and None reach the reconciler alike: automatic choice.
    assert reconcile(RXY, [[1.0]] * 3) == reconcile(RXY, [[1.0]] * 3, backend=None)
    assert json.loads(reconcile(RXY, [[1.0]] * 3))["backend_requested"] == "auto"


@pytest.mark.parametrize(
    "text, name",
    [("H", "hourly"), ("h", "hourly"), ("hour", "hourly"), ("hourly", "hourly"), ("D", "daily"), ("d", "daily"),
     ("day", "daily"), ("daily", "daily"), ("W", "weekly"), ("w", "weekly"), ("week", "weekly"), ("weekly", "weekly")],
)
def test_parse_frequency(text, name):
    assert _native.forecast_parse_frequency(text) == name


@pytest.mark.parametrize("text", [" daily", "Hourly", "DAY", "", "m"])
def test_parse_frequency_refuses(text):
    with pytest.raises(ValueError) as info:
        _native.forecast_parse_frequency(text)
    assert str(info.value) == f'invalid input: unsupported forecast frequency "{text}"; expected H, D, or W'
    with pytest.raises(TypeError, match="^argument 'value': "):
        _native.forecast_parse_frequency(None)


def test_ordered_nonnegative_weights_value_examples():
    f = _native.ordered_nonnegative_weights_value
    out = f(["b", "a"], [("a", 1.0), ("b", 3.0)])
    assert out == {"a": 0.25, "b": 0.75} and list(out) == ["a", "b"]
    assert f(["b", "a"], [("a", -1.0), ("b", -3.0)]) == {"a": 1.0, "b": 1.0}
    assert f(["a", "a"], [("a", 1.0)]) == {"a": 0.5}
    with pytest.raises(ValueError, match="^invalid input: ordered weight ids must be non-empty$"):
        f(["a"], [("a", 1.0), ("  ", 2.0)])
