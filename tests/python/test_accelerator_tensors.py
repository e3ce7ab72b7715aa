"""The tensor functions: worked examples, refusals in their order, the
conversions, NumPy references of the CPU kernels and concurrent calls."""
import math
import threading

import numpy as np
import pytest

F32 = np.float32


def f32(x):
    return float(F32(x))


def refused(fn, *args, text, exc=ValueError, **kwargs):
    with pytest.raises(exc) as info:
        fn(*args, **kwargs)
    assert str(info.value) == text, str(info.value)


# ---- worked examples --------------------------------------------------------

def test_worked_examples(native):
    assert native.accelerator_dense_layer_value([[1, 1]], [1, 2, 3, 4, 5, 6], [0, 0, 0]) == [[5.0, 7.0, 9.0]]
    assert native.accelerator_affine_scores_value([[3]], [1], [2], [0.5]) == [4.5]
    assert native.accelerator_pair_sigmoid_scores_value([[1, 0], [0, 1]], [(0, 1)]) == [0.5]
    assert native.accelerator_csr_diffusion_value([0, 1, 2], [1, 0], [2, 3], [10, 20], 1) == [40.0, 30.0]
    assert native.accelerator_csr_diffusion_backward_value([0, 1, 2], [1, 0], [2, 3], [10, 20], [1, 1], 1) == (
        [3.0, 2.0], [20.0, 10.0])
    assert native.accelerator_csr_row_softmax_value([0, 1, 4], [7.0, 2, 2, 2]) == [1.0] + [f32(1 / 3)] * 3
    assert native.accelerator_csr_row_softmax_value([0, 2], [1e30, 1e30]) == [0.5, 0.5]
    assert native.accelerator_layer_norm_value([4, 4, 4], [2, 3, 5], [0.5, -1, 7], 1, 3) == [0.5, -1.0, 7.0]
    assert native.accelerator_scalar_graph_value([3, 4, 0], [0, 0, 3], [0, 0, 0], [0, 0, 1]) == [3.0, 4.0, 12.0]
    one_over = native.accelerator_scalar_graph_value([1, -2, 0], [0, 0, 4], [0, 0, 0], [0, 0, 1])[2]
    assert one_over == f32(1 / f32(1e-12))
    loss, params, m1, m2 = native.accelerator_scalar_graph_train_step_value(
        [5, 2, 0], [1, 0, 3], [0, 0, 0], [0, 0, 1], [0, 0, 0], 2, [5], [0], [0], 1, 0.1, 0)
    assert loss == 10.0 and params[0] == pytest.approx(4.9, abs=1e-6)
    assert m1 == [f32(0.2)] and m2 == pytest.approx([0.004], rel=1e-6)
    assert native.accelerator_train_tanh_mlp_value([[1.0]], [1.0], 1, 1, 0.1, [0, 0, 0, 0]) == [0, 0, 0, f32(0.2)]
    report = native.accelerator_dispatch_report_value(len=4096)
    assert '"checksum":16773120.0,"expected_checksum":16773120.0' in report


def test_first_adamw_step_moves_by_the_learning_rate(native):
    gradients = [3.0, -0.001, 250.0]
    params, m1, m2 = native.accelerator_adamw_step_value([1, 1, 1], [0] * 3, [0] * 3, gradients, 1, 0.01, 0)
    assert params == pytest.approx([0.99, 1.01, 0.99], abs=1e-5)
    assert m1 == pytest.approx([0.1 * g for g in gradients], rel=1e-6)
    assert m2 == pytest.approx([0.001 * g * g for g in gradients], rel=1e-5)
    # A negative weight decay is accepted.
    native.accelerator_adamw_step_value([1], [0], [0], [1], 1, 0.01, -0.5)


# ---- NumPy references of the CPU kernels ------------------------------------

# Shapes below, at and across the kernel's blocks of rows and outputs.
@pytest.mark.parametrize("rows, width, outputs", [(5, 7, 4), (13, 9, 19), (12, 1, 16), (1, 300, 33)])
def test_dense_matches_a_float32_reference_bit_for_bit(native, rows, width, outputs):
    rng = np.random.default_rng(rows * 1000 + outputs)
    x = rng.normal(size=(rows, width)).astype(F32)
    w = rng.normal(size=(width, outputs)).astype(F32)
    b = rng.normal(size=outputs).astype(F32)
    acc = np.tile(b, (rows, 1))
    for k in range(width):  # the products added in k order, in single precision
        acc = (acc + x[:, k:k + 1] * w[k]).astype(F32)
    got = native.accelerator_dense_layer_value(x, w.ravel(), b)
    assert np.array_equal(np.array(got, dtype=F32), acc)


def test_distances_match_a_reference(native):
    rng = np.random.default_rng(7)
    x = rng.normal(size=(5, 7)).astype(F32)
    right = rng.normal(size=(3, 7)).astype(F32)
    d = native.accelerator_pairwise_squared_distances_value(x.tolist(), right.tolist())
    expected = ((x[:, None, :].astype(np.float64) - right[None, :, :]) ** 2).sum(axis=2)
    assert np.allclose(d, expected, rtol=1e-4, atol=1e-4)
    same = native.accelerator_pairwise_squared_distances_value([[0.1, 0.7, 1e3]], [[0.1, 0.7, 1e3]])
    assert same == [[0.0]]
    assert native.accelerator_pairwise_squared_distances_value([], [[1]]) == []
    assert native.accelerator_pairwise_squared_distances_value([[1], [2, 3]], []) == [[], []]


def test_csr_kernels_match_numpy_references(native):
    rng = np.random.default_rng(3)
    nodes, channels, batches = 6, 3, 2
    indptr = np.array([0, 2, 2, 5, 6, 9, 10], dtype=np.uint32)
    indices = rng.integers(0, nodes, size=10).astype(np.uint32)
    weights = rng.normal(size=10).astype(F32)
    values = rng.normal(size=batches * nodes * channels).astype(F32)
    grad = rng.normal(size=values.size).astype(F32)
    out = np.zeros((batches, nodes, channels), F32)
    vgrad = np.zeros_like(out)
    wgrad = np.zeros(10, F32)
    v3, g3 = values.reshape(out.shape), grad.reshape(out.shape)
    for bt in range(batches):
        for v in range(nodes):
            for e in range(indptr[v], indptr[v + 1]):
                out[bt, v] = out[bt, v] + weights[e] * v3[bt, indices[e]]
                for c in range(channels):
                    vgrad[bt, indices[e], c] = vgrad[bt, indices[e], c] + weights[e] * g3[bt, v, c]
                    wgrad[e] = wgrad[e] + g3[bt, v, c] * v3[bt, indices[e], c]
    got = native.accelerator_csr_diffusion_value(indptr, indices, weights, values, channels)
    assert np.array_equal(np.array(got, F32), out.ravel())
    gv, gw = native.accelerator_csr_diffusion_backward_value(indptr, indices, weights, values, grad, channels)
    assert np.array_equal(np.array(gv, F32), vgrad.ravel()) and np.array_equal(np.array(gw, F32), wgrad)

    logits = rng.normal(size=10).astype(F32) * 4
    soft = native.accelerator_csr_row_softmax_value(indptr, logits)
    expected = np.zeros(10)
    for v in range(nodes):
        row = logits[indptr[v]:indptr[v + 1]].astype(np.float64)
        if row.size:
            expected[indptr[v]:indptr[v + 1]] = np.exp(row - row.max()) / np.exp(row - row.max()).sum()
    assert np.allclose(soft, expected, rtol=1e-5, atol=1e-7)
    sw = np.array(soft, F32)
    back = native.accelerator_csr_row_softmax_backward_value(indptr, sw, grad[:10])
    ref = np.zeros(10)
    for v in range(nodes):
        s = slice(indptr[v], indptr[v + 1])
        ref[s] = (grad[:10][s] - np.dot(sw[s], grad[:10][s])) * sw[s]
    assert np.allclose(back, ref, rtol=1e-5, atol=1e-6)
    # A constant output gradient against softmax weights gives zero.
    flat = native.accelerator_csr_row_softmax_backward_value([0, 3], soft[2:5], [0.7, 0.7, 0.7])
    assert np.allclose(flat, 0.0, atol=1e-7)


def test_layer_norm_adamw_and_tanh_match_float32_references(native):
    rng = np.random.default_rng(11)
    x = rng.normal(size=(4, 5)).astype(F32)
    gamma, beta = rng.normal(size=5).astype(F32), rng.normal(size=5).astype(F32)
    mean = x.mean(axis=1, keepdims=True, dtype=np.float64)
    var = ((x - mean) ** 2).mean(axis=1, keepdims=True)
    ref = (x - mean) / np.sqrt(var + 1e-5) * gamma + beta
    got = native.accelerator_layer_norm_value(x.ravel(), gamma, beta, 4, 5)
    assert np.allclose(got, ref.ravel(), rtol=1e-5, atol=1e-5)

    p, m, v, g = (rng.normal(size=6).astype(F32) for _ in range(4))
    v = np.abs(v)
    lr, wd, t = F32(0.003), F32(0.01), 7
    gg = (wd * p + g).astype(F32)
    m_ref = (gg * F32(0.1) + m * F32(0.9)).astype(F32)
    v_ref = (gg * F32(0.001) * gg + v * F32(0.999)).astype(F32)
    c1, c2 = F32(1) - F32(0.9) ** F32(t), F32(1) - F32(0.999) ** F32(t)
    p_ref = p - (m_ref / c1) * lr / (np.sqrt(v_ref / c2) + F32(1e-8))
    got_p, got_m, got_v = native.accelerator_adamw_step_value(p, m, v, g, t, float(lr), float(wd))
    assert np.array_equal(np.array(got_m, F32), m_ref) and np.array_equal(np.array(got_v, F32), v_ref)
    assert np.allclose(got_p, p_ref, rtol=1e-6, atol=1e-7)

    rows, targets = rng.normal(size=(5, 3)), rng.normal(size=5)
    h, n, lr = 4, 3, 0.05
    params = rng.normal(size=h * n + 2 * h + 1) * 0.3
    ref = params.astype(np.float64).copy()
    for _ in range(3):
        for xr, y in zip(rows, targets):
            w1, b1, w2 = ref[:h * n].reshape(h, n), ref[h * n:h * n + h], ref[h * n + h:h * n + 2 * h]
            a = np.tanh(b1 + w1 @ xr)
            e = 2 * (ref[-1] + a @ w2 - y)
            ref[-1] -= lr * e
            d = (1 - a * a) * (e * w2) * lr
            w2 -= lr * e * a
            b1 -= d
            w1 -= np.outer(d, xr)
    got = native.accelerator_train_tanh_mlp_value(rows.tolist(), targets.tolist(), h, 3, lr, params.tolist())
    assert np.allclose(got, ref, rtol=1e-4, atol=1e-5)


def test_scalar_graph_opcodes_and_gradients(native):
    # x = param, y = 0.7; nodes: add, mul, div, tanh, exp, sqrt, sin, sigmoid, max, copy, sum of all.
    x, y = 0.4, 0.7
    values = [x, y, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]
    ops = [1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 2]
    left = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2]
    right = [0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 3]
    got = native.accelerator_scalar_graph_value(values, ops, left, right)
    expected = [x, y, x + y, x * y, x / y, math.tanh(x), math.exp(x), math.sqrt(x), math.sin(x),
                1 / (1 + math.exp(-x)), max(y, x), x, x + y + x * y]
    assert got == pytest.approx(expected, rel=1e-6)
    # d(loss)/dx for loss = add + mul (node 12) is 1 + y; the Adam step then
    # moves x by about the learning rate against that sign.
    loss, params, m1, _ = native.accelerator_scalar_graph_train_step_value(
        values, ops, left, right, [0] * 13, 12, [x], [0], [0], 1, 0.01, 0)
    assert loss == pytest.approx(x + y + x * y, rel=1e-6)
    assert m1[0] == pytest.approx(0.1 * (1 + y), rel=1e-6) and params[0] == pytest.approx(x - 0.01, abs=1e-6)
    # Decoupled weight decay: wd * p * lr on top of the Adam step.
    _, decayed, _, _ = native.accelerator_scalar_graph_train_step_value(
        values, ops, left, right, [0] * 13, 12, [x], [0], [0], 1, 0.01, 0.5)
    assert decayed[0] == pytest.approx(x - 0.01 * (0.5 * x + 1), abs=1e-6)
    # A node after the loss multiplies the parameter by exp(100) = inf; its
    # gradient is 0, so it is skipped and the parameter moves by its own
    # gradient 1, as without that node.
    _, kept, _, _ = native.accelerator_scalar_graph_train_step_value(
        [0.5, 100, 0, 0, 0], [1, 0, 6, 11, 3], [0, 0, 1, 0, 0], [0, 0, 0, 0, 2], [0] * 5, 3, [0.5], [0], [0], 1, 0.1, 0)
    assert kept[0] == pytest.approx(0.5 - 0.1, abs=1e-6)
    # A unary node's right index is never read.
    assert native.accelerator_scalar_graph_value([2, 0], [0, 5], [0, 0], [0, 99]) == [2.0, f32(math.tanh(2))]


# ---- refusals, in their order -----------------------------------------------

NAN = float("nan")

DENSE = [
    (([], [], [1]), "dense layer features cannot be empty"),
    (([[]], [], [1]), "dense layer features and biases must be non-empty"),
    (([[1, 1]], [1, 2, 3], []), "dense layer features and biases must be non-empty"),
    (([[1, 1]], [NAN, 2, 3, 4, 5], [0, 0, 0]), "dense layer weights length must equal input width times output width"),
    (([[1, NAN]], [1] * 6, [0, 0, 0]), "dense layer inputs must be finite and rectangular"),
    (([[1, 1], [1]], [1] * 6, [0, 0, 0]), "dense layer inputs must be finite and rectangular"),
    (([[1, 1]], [1] * 6, [0, 0, math.inf]), "dense layer inputs must be finite and rectangular"),
]
AFFINE = [
    (([], [1], [1], []), "affine score features cannot be empty"),
    (([[1]], [1, 2], [1], [0]), "affine score means and weights must have the same nonzero width"),
    (([[1]], [], [], [0]), "affine score means and weights must have the same nonzero width"),
    (([[1]], [1], [1], [0, 0]), "affine score intercepts length must match row count"),
    (([[1]], [NAN], [1], [0]), "affine score parameters must be finite"),
    (([[1, 2]], [NAN], [1], [0]), "affine score parameters must be finite"),
    (([[1, 2]], [1], [1], [0]), "affine score feature rows must be finite and match parameter width"),
    (([[math.inf]], [1], [1], [0]), "affine score feature rows must be finite and match parameter width"),
]
PAIRS = [
    (([], []), "pair scoring embeddings cannot be empty"),
    (([[]], [(0, 0)]), "pair scoring embeddings must have nonzero width"),
    (([[1], [1, 2]], [(0, 0)]), "pair scoring embeddings must be finite and rectangular"),
    (([[1], [NAN]], [(0, 0)]), "pair scoring embeddings must be finite and rectangular"),
    (([[1], [2]], [(0, 2)]), "pair scoring node ids must be within the embedding table"),
]
DISTANCES = [
    (([[]], [[]]), "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"),
    (([[1, 2]], [[1]]), "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"),
    (([[1]], [[NAN]]), "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"),
]
CSR = "invalid contiguous CSR diffusion tensor inputs"
DIFFUSION = [
    (([0], [], [], [], 1), CSR),
    (([0, 1, 2], [1, 0], [2, 3], [10, 20, 30], 1), CSR),
    (([0, 1, 2], [1, 0], [2, 3], [10, 20], 0), CSR),
    (([0, 1, 2], [2, 0], [2, 3], [10, 20], 1), CSR),
    (([0, 2, 1, 2], [1, 0], [2, 3], [10, 20, 30], 1), CSR),
    (([0, 1, 2], [1, 0], [2], [10, 20], 1), CSR),
    (([1, 1, 2], [1, 0], [2, 3], [10, 20], 1), CSR),
    (([0, 1, 2], [1, 0], [NAN, 3], [10, 20], 1), CSR),
    (([0, 1, 2], [1, 0], [2, 3], [10, math.inf], 1), CSR),
    (([0, 1, 2], [1, 0], [2, 3], [10, 20], 2**32), CSR),
]
BACKWARD = [
    (([0], [], [], [], [], 1), CSR),
    (([0, 1, 2], [1, 0], [2, 3], [10, 20], [1], 1),
     "CSR diffusion output gradient must be finite and match input shape"),
    (([0, 1, 2], [1, 0], [2, 3], [10, 20], [1, NAN], 1),
     "CSR diffusion output gradient must be finite and match input shape"),
    (([0, 1, 2], [1, 0], [2, 3], [10, 20, 30], [1], 1), CSR),
]
ROW = "invalid CSR row tensor inputs"
SOFTMAX = [
    (([0], []), ROW), (([0, 2, 1], [1]), ROW), (([0, 1], [1, 2]), ROW), (([0, 2], [1, NAN]), ROW),
]
SOFTMAX_BACK = [
    (([0], [], []), ROW),
    # Non-finite softmax outputs fail the row check, before the gradient.
    (([0, 2], [0.5, NAN], [1]), ROW),
    (([0, 2], [0.5, 0.5], [1]), "CSR row-softmax output gradient must be finite and match edge shape"),
    (([0, 2], [0.5, 0.5], [1, math.inf]), "CSR row-softmax output gradient must be finite and match edge shape"),
]
LN = "invalid layer-normalization tensor shape or values"
LAYER_NORM = [
    (([1, 2], [1, 1], [0, 0], 2, 2), LN), (([], [], [], 1, 0), LN), (([1, 2], [1], [0, 0], 1, 2), LN),
    (([1, 2], [1, 1], [0, 0], 0, 2), LN), (([1, NAN], [1, 1], [0, 0], 1, 2), LN), (([1, 2], [1, 1], [0, NAN], 1, 2), LN),
]
AW = "invalid AdamW tensor state"
ADAMW = [
    (([1], [0, 0], [0], [1], 1, 0.1, 0), AW), (([], [], [], [], 1, 0.1, 0), AW), (([1], [0], [0], [1], 0, 0.1, 0), AW),
    (([1], [0], [0], [1], 2147483648, 0.1, 0), AW), (([1], [0], [0], [1], 1, 0.0, 0), AW),
    (([1], [0], [0], [1], 1, -0.1, 0), AW), (([1], [0], [0], [1], 1, 1e39, 0), AW), (([1], [0], [0], [1], 1, 0.1, NAN), AW),
    (([1], [0], [0], [NAN], 1, 0.1, 0), AW), (([1], [0], [math.inf], [1], 1, 0.1, 0), AW),
    # A second moment is a running mean of squares: a negative one is refused
    # rather than turned into NaN.
    (([1, 1], [0, 0], [0, -1e-30], [1, 1], 1, 0.1, 0), AW),
]
T1 = "tanh-MLP training inputs and targets must be non-empty and aligned"
T2 = "tanh-MLP input width, hidden width, epochs, and learning rate must be positive"
T3 = "tanh-MLP training inputs and targets must be finite and rectangular"
T4 = "tanh-MLP parameter vector has an invalid shape or non-finite value"
TANH = [
    (([], [], 1, 1, 0.1, [0] * 4), T1), (([[1]], [1, 2], 1, 1, 0.1, [0] * 4), T1),
    (([[1]], [1], 1, 0, 0.1, [0] * 4), T2), (([[1]], [1], 0, 1, 0.1, [0]), T2), (([[]], [1], 1, 1, 0.1, [0] * 3), T2),
    (([[1]], [1], 1, 1, 0.0, [0] * 4), T2), (([[1]], [1], 1, 1, 1e39, [0] * 4), T2),
    # The parameter vector is examined only after the inputs.
    (([[1], [1, 2]], [1, 2], 1, 1, 0.1, [0]), T3), (([[1]], [NAN], 1, 1, 0.1, [0]), T3),
    (([[1]], [1], 1, 1, 0.1, [0] * 3), T4), (([[1]], [1], 1, 1, 0.1, [0, 0, NAN, 0]), T4),
]
G0 = "scalar graph arrays must be non-empty and have identical lengths"
G1 = "scalar graph contains an unknown opcode"
G2 = "scalar graph unary dependency must precede its output"
G3 = "scalar graph binary dependency must precede its output"
G4 = "scalar graph leaves must be finite"
GRAPH = [
    (([], [], [], []), G0), (([1, 2], [0, 0], [0], [0, 0]), G0),
    (([1], [5], [0], [0]), G2), (([1, 2], [0, 5], [0, 1], [0, 0]), G2),
    (([1, 2], [0, 12], [0, 9], [0, 9]), G1), (([1, 2, 0], [0, 0, 3], [0, 0, 0], [0, 0, 2]), G3),
    (([1, NAN], [0, 1], [0, 0], [0, 0]), G4),
    # Nodes are checked in index order: the first failing node decides.
    (([NAN, 2], [0, 12], [0, 0], [0, 0]), G4),
]
S1 = "scalar-graph training state or optimizer configuration is invalid"
S2 = "scalar-graph training parameters must be finite and correctly indexed"
GOOD = ([5, 2, 0], [1, 0, 3], [0, 0, 0], [0, 0, 1])
TRAIN = [
    ((*GOOD[:3], [0, 0, 3], [0, 0, 0], 2, [5], [0], [0], 1, 0.1, 0), G3),
    ((*GOOD, [0, 0, 0], 2, [5], [0, 0], [0], 1, 0.1, 0), S1), ((*GOOD, [0, 0, 0], 2, [], [], [], 1, 0.1, 0), S1),
    ((*GOOD, [0, 0, 0], 3, [5], [0], [0], 1, 0.1, 0), S1), ((*GOOD, [0, 0], 2, [5], [0], [0], 1, 0.1, 0), S1),
    ((*GOOD, [0, 0, 0], 2, [5], [0], [0], 0, 0.1, 0), S1), ((*GOOD, [0, 0, 0], 2, [5], [0], [0], 2147483648, 0.1, 0), S1),
    ((*GOOD, [0, 0, 0], 2, [5], [0], [0], 1, 0.1, NAN), S1), ((*GOOD, [0, 0, 0], 2, [5], [0], [0], 1, 0.0, 0), S1),
    ((*GOOD, [0, 0, 0], 2, [NAN], [0], [0], 1, 1e39, 0), S1),
    ((*GOOD, [1, 0, 0], 2, [5], [0], [0], 1, 0.1, 0), S2), ((*GOOD, [0, 0, 0], 2, [5], [0], [NAN], 1, 0.1, 0), S2),
    ((*GOOD, [0, 0, 0], 2, [5], [0], [-1], 1, 0.1, 0), S2),
]

TABLES = [("accelerator_dense_layer_value", DENSE), ("accelerator_affine_scores_value", AFFINE),
          ("accelerator_pair_sigmoid_scores_value", PAIRS), ("accelerator_pairwise_squared_distances_value", DISTANCES),
          ("accelerator_csr_diffusion_value", DIFFUSION), ("accelerator_csr_diffusion_backward_value", BACKWARD),
          ("accelerator_csr_row_softmax_value", SOFTMAX), ("accelerator_csr_row_softmax_backward_value", SOFTMAX_BACK),
          ("accelerator_layer_norm_value", LAYER_NORM), ("accelerator_adamw_step_value", ADAMW),
          ("accelerator_train_tanh_mlp_value", TANH), ("accelerator_scalar_graph_value", GRAPH),
          ("accelerator_scalar_graph_train_step_value", TRAIN)]


@pytest.mark.parametrize("name, args, message",
                         [(name, args, msg) for name, table in TABLES for args, msg in table],
                         ids=lambda v: v if isinstance(v, str) and v.startswith("accelerator") else "")
def test_refusals(native, name, args, message):
    refused(getattr(native, name), *args, text="invalid argument: " + message)


def test_edge_inputs_that_pass(native):
    # No pairs: nothing else is checked, even a ragged table.
    assert native.accelerator_pair_sigmoid_scores_value([[1], [1, 2]], []) == []
    assert native.accelerator_csr_diffusion_value([0, 1, 2], [1, 0], [2, 3], [], 1) == []
    assert native.accelerator_csr_row_softmax_value([0, 0, 1], [5.0]) == [1.0]
    # A parameter id out of range on a constant leaf is ignored.
    loss, *_ = native.accelerator_scalar_graph_train_step_value(*GOOD, [0, 9, 0], 2, [5], [0], [0], 1, 0.1, 0)
    assert loss == 10.0
    # A second moment of -0.0 is no negative one.
    params, _, _ = native.accelerator_adamw_step_value([1], [0], [-0.0], [1], 1, 0.01, 0)
    _, trained, _, _ = native.accelerator_scalar_graph_train_step_value(*GOOD, [0, 0, 0], 2, [5], [0], [-0.0], 1, 0.1, 0)
    assert params == pytest.approx([0.99], abs=1e-6) and trained == pytest.approx([4.9], abs=1e-6)


# ---- conversions, selection and the caller's objects -------------------------

@pytest.mark.parametrize("call, exc, text", [
    (lambda n: n.accelerator_dense_layer_value("12", [1], [1]), TypeError, "argument 'features': "),
    (lambda n: n.accelerator_dense_layer_value([[1]], "1", [1]), TypeError, "argument 'weights': "),
    (lambda n: n.accelerator_dense_layer_value([[1]], [1], None), TypeError, "argument 'biases': "),
    (lambda n: n.accelerator_dense_layer_value([[1]], [1], ["x"]), TypeError, "argument 'biases': "),
    (lambda n: n.accelerator_pair_sigmoid_scores_value([[1]], [[0, 0]]), TypeError, "argument 'pairs': "),
    (lambda n: n.accelerator_pair_sigmoid_scores_value([[1]], [(0, 0, 0)]), ValueError,
     "expected tuple of length 2, but got tuple of length 3"),
    (lambda n: n.accelerator_pair_sigmoid_scores_value([[1]], [(0, -1)]), OverflowError, None),
    (lambda n: n.accelerator_scalar_graph_value([1], [256], [0], [0]), OverflowError, None),
    (lambda n: n.accelerator_csr_row_softmax_value([0, -1], [1]), OverflowError, None),
    (lambda n: n.accelerator_csr_row_softmax_value([0, 2**32], [1]), OverflowError, None),
    (lambda n: n.accelerator_layer_norm_value([1], [1], [0], -1, 1), OverflowError, None),
    (lambda n: n.accelerator_adamw_step_value([1], [0], [0], [1], 1, "0.1", 0), TypeError, "argument 'learning_rate': "),
    (lambda n: n.accelerator_dense_layer_value([[1]], [1], [1], backend=1), TypeError, "argument 'backend': "),
    (lambda n: n.accelerator_dense_layer_value([[1]], [1], [1], backend="tpu"), ValueError,
     "invalid argument: unknown compute backend tpu; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"),
    (lambda n: n.accelerator_csr_row_softmax_value([0, 1], [1], backend="DirectML"), ValueError,
     "invalid argument: requested compute backend directml is not available in this build; available backends: "),
    (lambda n: n.accelerator_dense_layer_value([[1]], [1]), TypeError, None),
    (lambda n: n.accelerator_dense_layer_value([[1]], [1], [1], bogus=1), TypeError, None),
])
def test_conversion_and_selection_errors(native, call, exc, text):
    with pytest.raises(exc) as info:
        call(native)
    if text is not None:
        assert str(info.value).startswith(text), str(info.value)
        if exc is ValueError:
            # A refusal of an unavailable backend ends with the machine's list.
            doc = __import__("json").loads(native.accelerator_capabilities_value())
            listed = ", ".join(e["backend"] for e in doc["backends"] if e["available"])
            assert str(info.value) == text + (listed if text.endswith("available backends: ") else "")


def test_numpy_inputs_backend_spellings_and_untouched_arguments(native):
    x = np.array([[1, 1]], dtype=F32)
    for backend in ({}, {"backend": None}, {"backend": "CPU"}):
        assert native.accelerator_dense_layer_value(x, np.arange(1, 7, dtype=F32), np.zeros(3), **backend) == [
            [5.0, 7.0, 9.0]]
    args = [[1.0, 2.0], [0.0, 0.0], [0.0, 0.0], [0.5, -0.5]]
    copies = [list(a) for a in args]
    result = native.accelerator_adamw_step_value(*args, 1, 0.1, 0.0)
    assert args == copies and isinstance(result, tuple) and len(result) == 3
    assert all(isinstance(r, list) and len(r) == 2 and r is not a for r, a in zip(result, args))
    params = [0.0] * 4
    trained = native.accelerator_train_tanh_mlp_value([[1.0]], [1.0], 1, 1, 0.1, params)
    assert params == [0.0] * 4 and trained is not params
    # Values are narrowed to single precision at conversion.
    assert native.accelerator_layer_norm_value([0.1, 0.1], [1, 1], [0.1, 0.1], 1, 2) == [f32(0.1)] * 2


def test_graph_smoothing_reports_core_errors_and_ignores_the_backend_without_iterations(native):
    graph = ([0, 1, 2], [1, 0], [1.0, 1.0])
    assert native.accelerator_graph_smooth_value(*graph, [1.0, 2.0], 0.0, 5, "bogus") == [1.0, 2.0]
    assert native.accelerator_graph_smooth_value(*graph, [1.0, 2.0], 0.5, 0, "bogus") == [1.0, 2.0]
    refused(native.accelerator_graph_smooth_value, [0], [], [], [], 0.5, 1,
            text="invalid input: graph must contain at least one node")
    refused(native.accelerator_graph_smooth_value, *graph, [1.0, 2.0], 0.5, 3, "bogus",
            text="invalid input: unknown compute backend bogus; expected auto, cpu, cuda, directml, rocm (or hip), "
                 "metal, or webgpu")
    # The passes reach the solution of (I + L) x = b on two nodes joined by one edge.
    smoothed = native.accelerator_graph_smooth_value(*graph, [1.0, 2.0], 1.0, 200)
    assert smoothed == pytest.approx(np.linalg.solve(np.array([[2.0, -1.0], [-1.0, 2.0]]), [1.0, 2.0]), abs=1e-9)


def test_eight_threads_get_identical_results(native):
    rng = np.random.default_rng(5)
    x = rng.normal(size=(64, 32)).astype(F32).tolist()
    w = rng.normal(size=32 * 16).astype(F32).tolist()
    b = rng.normal(size=16).astype(F32).tolist()
    indptr = list(range(0, 4001, 4))
    indices = rng.integers(0, 1000, size=4000).tolist()
    weights = rng.normal(size=4000).tolist()
    values = rng.normal(size=2 * 1000 * 3).tolist()
    dense = native.accelerator_dense_layer_value(x, w, b)
    diffused = native.accelerator_csr_diffusion_value(indptr, indices, weights, values, 3)
    results, errors = [], []
    start = threading.Barrier(8)

    def work():
        try:
            start.wait()
            for _ in range(20):
                results.append((native.accelerator_dense_layer_value(x, w, b),
                                native.accelerator_csr_diffusion_value(indptr, indices, weights, values, 3)))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert len(results) == 160 and all(r == (dense, diffused) for r in results)
