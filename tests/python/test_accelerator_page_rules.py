"""The kernel layouts, opcode table and capability listing that
docs/accelerator.md states, against NumPy references."""

import json

import numpy as np
import pytest

import venlora
from machine_backends import available_backends

CPU = {"backend": "cpu"}
OPERATIONS = ["vector_dispatch", "affine", "dense", "pair_scoring", "pairwise_distance", "csr_diffusion",
              "csr_diffusion_backward", "csr_row_softmax", "csr_row_softmax_backward", "adamw", "layer_norm",
              "scalar_graph", "scalar_graph_training", "tanh_mlp_training"]


def test_capabilities_list_all_six_back_ends_with_every_operation():
    backends = json.loads(venlora.accelerator_capabilities_value())["backends"]
    assert [b["backend"] for b in backends] == ["cpu", "cuda", "rocm", "metal", "directml", "webgpu"]
    assert all(b["operations"] == OPERATIONS for b in backends)
    available = {b["backend"]: b["available"] for b in backends}
    assert available["cpu"] and not any(available[n] for n in ("cuda", "rocm", "metal", "directml"))


A, B = 3.0, 4.0
F32 = np.float32
OPCODES = [  # (opcode, is binary, NumPy value in single precision)
    (2, True, F32(A) + F32(B)), (3, True, F32(A) * F32(B)), (4, True, F32(A) / F32(B)),
    (5, False, np.tanh(F32(A))), (6, False, np.exp(F32(A))), (7, False, np.sqrt(F32(A))),
    (8, False, np.sin(F32(A))), (9, False, F32(1) / (np.exp(-F32(A)) + F32(1))), (10, True, F32(B)),
    (11, False, F32(A)),
]


@pytest.mark.parametrize("opcode,binary,expected", OPCODES)
def test_scalar_graph_opcodes(opcode, binary, expected):
    values = venlora.accelerator_scalar_graph_value([A, B, 0.0], [0, 0, opcode], [0, 0, 0], [0, 0, 1 if binary else 99],
                                                    **CPU)
    assert values[:2] == [A, B]
    assert values[2] == pytest.approx(float(expected), rel=1e-6)


def test_scalar_graph_clamps_the_divisor_and_the_root():
    values = venlora.accelerator_scalar_graph_value([3.0, -2.0, 0.0, -1.0, 0.0], [0, 0, 4, 0, 7], [0, 0, 0, 0, 3],
                                                    [0, 0, 1, 0, 0], **CPU)
    assert values[2] == pytest.approx(3e12, rel=1e-6) and values[4] == pytest.approx(1e-6, rel=1e-6)


@pytest.mark.parametrize("graph,message", [
    (([1.0], [12], [0], [0]), "scalar graph contains an unknown opcode"),
    (([1.0, 0.0], [0, 5], [0, 1], [0, 0]), "scalar graph unary dependency must precede its output"),
    (([1.0, 0.0], [0, 2], [0, 0], [0, 1]), "scalar graph binary dependency must precede its output"),
    (([float("nan")], [0], [0], [0]), "scalar graph leaves must be finite"),
])
def test_scalar_graph_refusals(graph, message):
    with pytest.raises(ValueError) as caught:
        venlora.accelerator_scalar_graph_value(*graph, **CPU)
    assert str(caught.value) == "invalid argument: " + message


GRAPH = dict(initial_values=[0.0, 2.0, 0.0], opcodes=[1, 0, 3], left=[0, 0, 0], right=[0, 0, 1],
             parameter_ids=[0, 0, 0], loss=2, parameters=[5.0], first_moment=[0.0], second_moment=[0.0], step=1,
             learning_rate=0.1, weight_decay=0.0, backend="cpu")
STATE = "scalar-graph training state or optimizer configuration is invalid"
INDEXED = "scalar-graph training parameters must be finite and correctly indexed"


@pytest.mark.parametrize("change,message", [
    ({"parameter_ids": [0]}, STATE), ({"loss": 3}, STATE), ({"step": 0}, STATE), ({"step": 2147483648}, STATE),
    ({"learning_rate": 0.0}, STATE), ({"first_moment": [0.0, 0.0]}, STATE),
    ({"parameters": [], "first_moment": [], "second_moment": []}, STATE),
    ({"parameter_ids": [1, 0, 0]}, INDEXED), ({"parameters": [float("inf")]}, INDEXED),
])
def test_scalar_graph_training_refusals(change, message):
    with pytest.raises(ValueError) as caught:
        venlora.accelerator_scalar_graph_train_step_value(**dict(GRAPH, **change))
    assert str(caught.value) == "invalid argument: " + message


def test_scalar_graph_training_decays_every_parameter_slot():
    loss, params, m, v = venlora.accelerator_scalar_graph_train_step_value(
        **dict(GRAPH, parameters=[5.0, 7.0], first_moment=[0.0, 0.0], second_moment=[0.0, 0.0], weight_decay=0.5))
    assert loss == 10.0
    # d loss / d p = 2 for the read slot, 0 for the other; decoupled decay on both.
    assert params[0] == pytest.approx(5.0 - 0.1 * (0.5 * 5.0 + 1.0), rel=1e-6)
    assert params[1] == pytest.approx(7.0 - 0.1 * 0.5 * 7.0, rel=1e-6)
    assert m == pytest.approx([0.2, 0.0]) and v == pytest.approx([0.004, 0.0])


BACKENDS = ["cpu", pytest.param("webgpu", marks=pytest.mark.skipif("webgpu" not in available_backends(),
                                                                   reason="no WebGPU adapter"))]
# Nodes that make an infinity and a NaN from finite leaves: exp(100) overflows
# single precision, and inf x 0 is NaN.
INF = [(0, 0, 0, 100.0), (6, -1, 0, 0.0)]        # (opcode, left, right, value); -1 is the node before
NAN = INF + [(0, 0, 0, 0.0), (3, -2, -1, 0.0)]


def graph_step(nodes, loss, parameters, backend):
    """One step at learning rate 0.1, zero moments and no decay. Operand
    indexes below 0 count back from the node itself; a parameter leaf's value
    is its parameter id. The loss index counts back from the end when below 0."""
    values, opcodes, left, right, ids = [], [], [], [], []
    for i, (op, a, b, value) in enumerate(nodes):
        opcodes.append(op)
        left.append(a + i if a < 0 else a)
        right.append(b + i if b < 0 else b)
        values.append(0.0 if op == 1 else value)
        ids.append(int(value) if op == 1 else 0)
    count = len(parameters)
    return venlora.accelerator_scalar_graph_train_step_value(
        values, opcodes, left, right, ids, loss % len(nodes), list(parameters), [0.0] * count, [0.0] * count, 1, 0.1,
        0.0, backend=backend)


def first_adam_step(parameters, gradients):
    # The first step from zero moments, in single precision: a parameter with
    # a gradient moves by the learning rate against its sign.
    p, g = np.float32(parameters), np.float32(gradients)
    m, v = np.float32(0.1) * g, np.float32(0.001) * g * g
    c1, c2 = np.float32(1) - np.float32(0.9), np.float32(1) - np.float32(0.999)
    return p - np.float32(0.1) * (m / c1) / (np.sqrt(v / c2) + np.float32(1e-8)), m, v


# loss = 2p (nodes 0 to 2), and an unused node that overflows, after the loss
# or before it.
TWICE = [(1, 0, 0, 0), (0, 0, 0, 2.0), (3, 0, 1, 0.0)]


@pytest.mark.parametrize("backend", BACKENDS)
@pytest.mark.parametrize("nodes,loss", [
    (TWICE + INF + [(3, 0, -1, 0.0)], 2),                            # p x inf after the loss
    (TWICE + [(0, 0, 0, 100.0), (3, 0, -1, 0.0), (6, -1, 0, 0.0)], 2),  # exp(100 p) overflows
    ([(1, 0, 0, 0)] + INF + [(3, 0, -1, 0.0), (0, 0, 0, 2.0), (3, 0, -1, 0.0)], -1),  # p x inf before the loss
], ids=["after the loss", "exp of the parameter", "before the loss"])
def test_an_unused_overflowing_node_leaves_the_step_finite(nodes, loss, backend):
    loss_value, params, m, v = graph_step(nodes, loss, [5.0], backend)
    assert loss_value == 10.0
    assert (params, m, v) == graph_step(TWICE, 2, [5.0], backend)[1:]
    p, m1, v1 = first_adam_step([5.0], [2.0])
    assert params == pytest.approx(p.tolist(), abs=1e-5) and m == m1.tolist() and v == v1.tolist()


# The maximum's gradient reaches the operand its value took: the left one on
# a tie, the other one where one operand is NaN.
@pytest.mark.parametrize("backend", BACKENDS)
@pytest.mark.parametrize("nodes,parameters,gradients", [
    ([(1, 0, 0, 0)] + NAN + [(10, 0, -1, 0.0)], [0.5], [1.0]),           # max(p, NaN) = p
    ([(1, 0, 0, 0)] + NAN + [(10, -1, 0, 0.0)], [0.5], [1.0]),           # max(NaN, p) = p
    ([(1, 0, 0, 0), (1, 0, 0, 1), (10, 0, 1, 0.0)], [1.0, 1.0], [1.0, 0.0]),  # a tie goes left
    ([(1, 0, 0, 0), (1, 0, 0, 1), (10, 0, 1, 0.0)], [1.0, 2.0], [0.0, 1.0]),
    ([(1, 0, 0, 0), (1, 0, 0, 1), (10, 0, 1, 0.0)], [3.0, 2.0], [1.0, 0.0]),
], ids=["NaN right", "NaN left", "tie", "right larger", "left larger"])
def test_the_maximum_sends_its_gradient_to_the_operand_it_took(nodes, parameters, gradients, backend):
    loss, params, m, v = graph_step(nodes, -1, parameters, backend)
    assert loss == max(parameters)
    p, m1, v1 = first_adam_step(parameters, gradients)
    assert params == pytest.approx(p.tolist(), abs=1e-5) and m == m1.tolist() and v == v1.tolist()


def tanh_mlp_reference(inputs, targets, hidden, epochs, rate, parameters):
    p = np.array(parameters, dtype=np.float32)
    n, rate = len(inputs[0]), np.float32(rate)
    for _ in range(epochs):
        for x, target in zip(inputs, targets):
            x = np.array(x, dtype=np.float32)
            weights = p[:hidden * n].reshape(hidden, n)          # hidden-major
            biases, outputs = p[hidden * n:hidden * n + hidden], p[hidden * n + hidden:hidden * n + 2 * hidden]
            a = np.tanh(weights @ x + biases).astype(np.float32)
            error = np.float32(2) * (p[-1] + a @ outputs - np.float32(target))
            p[-1] -= rate * error
            for k in range(hidden):
                w = p[hidden * n + hidden + k]
                p[hidden * n + hidden + k] = w - rate * error * a[k]
                d = (np.float32(1) - a[k] * a[k]) * (error * w) * rate
                p[hidden * n + k] -= d
                p[k * n:(k + 1) * n] -= x * d
    return p


def test_tanh_mlp_layout_and_row_by_row_descent():
    rng = np.random.default_rng(0)
    inputs, targets = rng.standard_normal((6, 3)).tolist(), rng.standard_normal(6).tolist()
    start = (0.3 * rng.standard_normal(2 * 3 + 2 * 2 + 1)).tolist()
    trained = venlora.accelerator_train_tanh_mlp_value(inputs, targets, 2, 3, 0.05, start, **CPU)
    assert np.allclose(trained, tanh_mlp_reference(inputs, targets, 2, 3, 0.05, start), atol=1e-6)
    # Reversing the rows changes the result: updates follow the rows' order.
    backwards = venlora.accelerator_train_tanh_mlp_value(inputs[::-1], targets[::-1], 2, 3, 0.05, start, **CPU)
    assert not np.allclose(trained, backwards)
    with pytest.raises(ValueError, match="tanh-MLP parameter vector has an invalid shape"):
        venlora.accelerator_train_tanh_mlp_value(inputs, targets, 2, 3, 0.05, start[:-1], **CPU)


def test_results_are_not_checked():
    assert venlora.accelerator_dense_layer_value([[3e38]], [10.0], [0.0], **CPU) == [[float("inf")]]
    rng = np.random.default_rng(0)
    inputs, targets = rng.standard_normal((6, 2)).tolist(), (1e3 * rng.standard_normal(6)).tolist()
    diverged = venlora.accelerator_train_tanh_mlp_value(inputs, targets, 2, 20, 5.0, [0.1] * 9, **CPU)
    assert np.isnan(diverged).all()


def test_dense_weights_are_input_major():
    rng = np.random.default_rng(1)
    x, w, b = rng.standard_normal((4, 3)), rng.standard_normal((3, 2)), rng.standard_normal(2)
    out = venlora.accelerator_dense_layer_value(x.tolist(), w.ravel().tolist(), b.tolist(), **CPU)
    assert np.allclose(out, x @ w + b, atol=1e-5)


def test_csr_diffusion_is_w_times_v():
    rng = np.random.default_rng(2)
    indptr, indices = [0, 2, 2, 3], [1, 2, 0]            # row 1 has no entries
    weights, values = [0.5, -2.0, 3.0], rng.standard_normal(6)  # three nodes, two channels
    W = np.zeros((3, 3))
    for row in range(3):
        for e in range(indptr[row], indptr[row + 1]):
            W[row, indices[e]] += weights[e]
    out = venlora.accelerator_csr_diffusion_value(indptr, indices, weights, values.tolist(), 2, **CPU)
    assert np.allclose(np.reshape(out, (3, 2)), W @ values.reshape(3, 2), atol=1e-6)
    assert out[2:4] == [0.0, 0.0]
