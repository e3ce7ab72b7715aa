"""The graph neural operator and its synthetic benchmark from Python: the
output against an independent double-precision computation of the update
rule, the checks in order with their texts, the JSON course (texts parsed in
order, types), the metadata, and the benchmark's fixed report."""

import json
import math

import numpy as np
import pytest

from machine_backends import available_backends
from venlora import _native

P = _native.deep_graph_neural_operator_predict_value
B = _native.deep_neural_operator_synthetic_benchmark_value
IA = "invalid argument: "
TWO_PI = 6.283185307179586


def reference(field, coords, edges, exo, smoothing, scale):
    """The update rule in plain Python floats, with its own grouping."""
    n = len(field[0])
    future, residual, unc = [], [], []
    for t, v_row in enumerate(field):
        acc, deg = list(v_row), [1.0] * n
        for s, d, w in edges:
            acc[d] = v_row[s] * w + acc[d]
            deg[d] = abs(w) + deg[d]
        diffused = [acc[i] / max(deg[i], 1.0) for i in range(n)]
        f_row, r_row, u_row = [], [], []
        for i in range(n):
            v = v_row[i]
            p = field[t - 1][i] if t > 0 else v
            g = exo[t][i] * 0.05 if t < len(exo) else 0.0
            d = diffused[i]
            x, y = coords[i][0], coords[i][1]
            c = (math.sin(TWO_PI * x) + math.cos(TWO_PI * y) * 0.25) * scale
            fut = g + ((((v + (v - p)) * (1 - smoothing)) + d * smoothing) + c)
            f_row.append(fut)
            r_row.append(fut - v)
            u_row.append(abs(fut - d) + 1e-9)
        future.append(f_row)
        residual.append(r_row)
        unc.append(u_row)
    return future, residual, unc


def run(field, coords, edges, exo, smoothing, scale, backend="cpu", **kw):
    text = P(json.dumps(field), json.dumps(coords), edges, json.dumps(exo), smoothing, scale, backend, **kw)
    return json.loads(text), text


FIELD = [[0.5, -1.25, 2.0, 0.125], [0.75, -1.0, 1.5, 0.0], [1.0, -0.5, 1.75, -0.25]]
COORDS = [[0.0, 0.0], [0.25, 0.1], [0.5, 0.9, 7.0], [0.8, 0.3]]
EDGES = [(0, 1, 1.0), (1, 2, 0.5), (2, 2, 0.25), (3, 2, -2.0), (0, 1, 0.75)]


@pytest.mark.parametrize("field, edges, exo, smoothing, scale", [
    (FIELD, EDGES, [[0.2, 0.4, -1.0, 3.0]], 0.35, 0.08),      # one exogenous row forces step 0 only
    (FIELD[:1], EDGES, [], 0.6, -0.5),                         # T = 1: no momentum
    (FIELD, EDGES, [], 0.0, 0.1),                              # the neighbours have no effect
    (FIELD, EDGES, FIELD + FIELD, 1.0, 0.1),                   # no momentum; rows beyond T ignored
    (FIELD, [], FIELD, 0.5, 0.0),                              # no in-edges: d = v
    (FIELD, [(1, 1, -3.0), (2, 0, -0.5), (3, 0, 0.5)], [], 0.5, 1.0),  # opposite signs do not cancel
])
def test_the_output_follows_the_update_rule_exactly(field, edges, exo, smoothing, scale):
    doc, text = run(field, COORDS, edges, exo, smoothing, scale)
    future, residual, unc = reference(field, COORDS, edges, exo, smoothing, scale)
    assert list(doc) == ["future_field", "residual_field", "uncertainty_field", "metadata"]
    assert doc["future_field"] == future
    assert doc["residual_field"] == residual
    assert doc["uncertainty_field"] == unc
    assert min(min(r) for r in doc["uncertainty_field"]) >= 1e-9
    assert " " not in text and "\n" not in text


def test_special_cases_of_the_rule():
    # No in-edges and smoothing 1: the future is d + c with d = v.
    doc, _ = run(FIELD, COORDS, [], [], 1.0, 0.0)
    assert doc["future_field"] == FIELD
    # A self-loop: (v + w v) / (1 + |w|) at every step.
    doc, _ = run(FIELD, COORDS, [(2, 2, -0.5)], [], 1.0, 0.0)
    assert [r[2] for r in doc["future_field"]] == [(r[2] + r[2] * -0.5) / 1.5 for r in FIELD]


def test_metadata_is_sorted_and_names_the_selection():
    doc, text = run(FIELD, COORDS, EDGES, [], 0.5, 0.1, backend=None)
    assert doc["metadata"] == {
        "architecture": "spatiotemporal_operator", "backend_requested": "cpu", "backend_selected": "cpu",
        "capability_tier": "advanced_experimental", "model_class": "GraphNeuralOperator",
        "outputs": "future_field,residual_field,uncertainty_field"}
    assert list(doc["metadata"]) == sorted(doc["metadata"])
    assert text.endswith('"outputs":"future_field,residual_field,uncertainty_field"}}')
    assert run(FIELD, COORDS, EDGES, [], 0.5, 0.1, backend="CPU")[0]["metadata"]["backend_requested"] == "cpu"


def test_overflowing_values_are_written_as_null():
    doc, text = run([[1e308, 1.0]], [[0.25, 0.0], [0.0, 0.0]], [], [], 0.0, 1e308)
    assert doc["future_field"][0][0] is None and "null" in text


SM = IA + "smoothing must be finite and between 0 and 1"


@pytest.mark.parametrize("field, coords, edges, exo, smoothing, scale, text", [
    ("[[1]]", "[[0,0]]", [], "[]", -0.01, math.nan, SM),
    ("[[1]]", "[[0,0]]", [], "[]", 1.01, 0.0, SM),
    ("[[1]]", "[[0,0]]", [], "[]", math.nan, 0.0, SM),
    ("[[1]]", "[[0,0]]", [], "[]", 0.5, math.inf, IA + "coordinate_scale must be finite"),
    ("[]", "[[0,0]]", [], "[]", 0.5, 0.0, IA + "field_values must contain at least one row"),
    ("[[], [1]]", "[]", [], "[]", 0.5, 0.0, IA + "field_values must contain at least one column"),
    ("[[1], [1, 2]]", "[[0,0]]", [], "[]", 0.5, 0.0, IA + "field_values must have a fixed width"),
    ("[[1, 2]]", "[[0,0]]", [], "[]", 0.5, 0.0, IA + "coordinates row count must match field node width"),
    ("[[1, 2]]", "[[0,0],[1]]", [], "[]", 0.5, 0.0, IA + "coordinates must be finite with at least two columns"),
    ("[[1, 2]]", "[[0,0],[1,1]]", [(0, 2, math.nan)], "[]", 0.5, 0.0,
     IA + "edge source and target must reference field nodes"),
    ("[[1, 2]]", "[[0,0],[1,1]]", [(0, 1, math.nan), (5, 0, 1.0)], "[]", 0.5, 0.0, IA + "edge weights must be finite"),
    ("[[1, 2]]", "[[0,0],[1,1]]", [], "[[]]", 0.5, 0.0, IA + "exogenous_fields must contain at least one column"),
    ("[[1, 2]]", "[[0,0],[1,1]]", [], "[[1, 2], [3]]", 0.5, 0.0, IA + "exogenous_fields must have a fixed width"),
    ("[[1, 2]]", "[[0,0],[1,1]]", [], "[[1, 2, 3]]", 0.5, 0.0,
     IA + "exogenous_fields node width must match field_values"),
])
def test_checks_in_order(field, coords, edges, exo, smoothing, scale, text):
    with pytest.raises(ValueError) as e:
        P(field, coords, edges, exo, smoothing, scale)
    assert str(e.value) == text


def test_exogenous_rows_beyond_the_steps_are_still_validated():
    with pytest.raises(ValueError) as e:
        P("[[1, 2]]", "[[0,0],[1,1]]", [], "[[1, 2], [1, 2], [1]]", 0.5, 0.0)
    assert str(e.value) == IA + "exogenous_fields must have a fixed width"


def test_json_texts_are_read_in_order_and_the_first_failure_ends_the_call():
    with pytest.raises(ValueError) as first:
        P("[[1]", "{", [], "x", 0.5, 0.0)
    with pytest.raises(ValueError) as alone:
        P("[[1]", "[[0,0]]", [], "[]", 0.5, 0.0)
    assert str(first.value) == str(alone.value) and not str(first.value).startswith(IA)
    with pytest.raises(ValueError) as second:
        P("[[1]]", "{", [], "x", 0.5, 0.0)
    with pytest.raises(ValueError) as third:
        P("[[1]]", "[[0,0]]", [], "x", 0.5, 0.0)
    assert len({str(first.value), str(second.value), str(third.value)}) == 3
    for bad in ("[[1]] x", "[[1e999]]", '[["a"]]', "[1]"):
        with pytest.raises(ValueError):
            P(bad, "[[0,0]]", [], "[]", 0.5, 0.0)
    with pytest.raises(ValueError) as e:
        P("[[1e999]]", "[[0,0]]", [], "[]", 0.5, 0.0)
    assert "number out of range" in str(e.value)


@pytest.mark.parametrize("args, error, name", [
    ((b"[[1]]", "[[0,0]]", [], "[]", 0.5, 0.0), TypeError, "field_values_json"),
    (("[[1]]", "[[0,0]]", [], b"[]", 0.5, 0.0), TypeError, "exogenous_fields_json"),
    (("[[1]]", "[[0,0]]", [], "[]", None, 0.0), TypeError, "smoothing"),
    (("[[1]]", "[[0,0]]", [], "[]", 0.5, None), TypeError, "coordinate_scale"),
    (("[[1]]", "[[0,0]]", [[0, 0, 1.0]], "[]", 0.5, 0.0), TypeError, "edges"),
    (("[[1]]", "[[0,0]]", "abc", "[]", 0.5, 0.0), TypeError, "edges"),
    (("[[1]]", "[[0,0]]", [(0, -1, 1.0)], "[]", 0.5, 0.0), OverflowError, None),
    (("[[1]]", "[[0,0]]", [], "[]", 0.5, 0.0, 7), TypeError, "backend"),
])
def test_argument_kinds(args, error, name):
    with pytest.raises(error) as e:
        P(*args)
    if name:
        assert f"'{name}'" in str(e.value)


def test_an_unknown_backend_is_an_invalid_argument():
    with pytest.raises(ValueError) as e:
        P("[[1]]", "[[0,0]]", [], "[]", 0.5, 0.0, "no-such")
    assert str(e.value).startswith(IA)


@pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")
def test_webgpu_agrees_with_the_cpu_to_single_precision():
    rng = np.random.default_rng(5)
    n, t, e = 300, 4, 4096
    field = rng.normal(size=(t, n)).tolist()
    coords = rng.uniform(size=(n, 2)).tolist()
    edges = [(int(a), int(b), float(w)) for (a, b), w in zip(rng.integers(0, n, size=(e, 2)), rng.normal(size=e))]
    cpu, _ = run(field, coords, edges, [], 0.4, 0.1, backend="cpu")
    gpu, _ = run(field, coords, edges, [], 0.4, 0.1, backend="webgpu")
    assert gpu["metadata"]["backend_selected"] == "webgpu"
    np.testing.assert_allclose(gpu["future_field"], cpu["future_field"], rtol=1e-5, atol=1e-5)


# ---------------------------------------------------------------- benchmark

def test_the_benchmark_report_is_fixed():
    text = B()
    assert B() == text
    doc = json.loads(text)
    assert list(doc) == ["operator_rmse", "pointwise_mlp_rmse", "improvement", "metadata"]
    assert abs(doc["operator_rmse"]) <= 1e-15
    assert doc["pointwise_mlp_rmse"] == pytest.approx(0.1237593, abs=5e-8)
    assert doc["improvement"] == doc["pointwise_mlp_rmse"] - doc["operator_rmse"]
    assert list(doc["metadata"].items()) == [("baseline", "pointwise_mlp_proxy"),
                                             ("benchmark", "smooth_field_transfer"),
                                             ("capability_tier", "advanced_experimental")]
    assert " " not in text


def test_the_benchmark_against_an_independent_computation():
    t_steps, n = 4, 16
    p = [j / 15.0 for j in range(n)]
    s = [math.sin(x * TWO_PI) for x in p]
    field = [[math.cos(p[j] * 12.566370614359172) * 0.1 + (s[j] + i * 0.15) for j in range(n)] for i in range(t_steps)]
    coords = [[p[j], s[j]] for j in range(n)]
    assert field[0][0] == 0.1 and coords[0] == [0.0, 0.0] and coords[15][0] == 1.0
    edges = [e for k in range(15) for e in ((k, k + 1, 1.0), (k + 1, k, 1.0))]
    exo = [[0.2] * n for _ in range(t_steps)]
    future, _, _ = reference(field, coords, edges, exo, 0.35, 0.08)
    last = field[3]
    persistence = math.sqrt(sum((a - b) ** 2 for a, b in zip(last, future[3])) / n)
    doc = json.loads(B())
    assert doc["pointwise_mlp_rmse"] == pytest.approx(persistence, rel=1e-12)
    with pytest.raises(TypeError):
        B(1)


def test_one_and_eight_threads_give_identical_text(thread_counts_agree):
    thread_counts_agree("""
        import hashlib, json
        import numpy as np
        from venlora import _native
        rng = np.random.default_rng(11)
        n, t = 9000, 3
        field = json.dumps(rng.normal(size=(t, n)).tolist())
        coords = json.dumps(rng.uniform(size=(n, 2)).tolist())
        edges = [(int(a), int(b), float(w)) for (a, b), w in zip(rng.integers(0, n, size=(40000, 2)),
                                                                 rng.normal(size=40000))]
        text = _native.deep_graph_neural_operator_predict_value(field, coords, edges, "[]", 0.3, 0.2)
        print(hashlib.sha256(text.encode()).hexdigest())
    """)
