"""What docs/accelerator.md says of the kernels whose CPU path is 64-bit and
whose WebGPU path is single precision."""

import math
from pathlib import Path

import numpy as np
import pytest

import venlora
from machine_backends import available_backends

webgpu = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")


def test_the_cpu_paths_are_64_bit():
    scores = venlora.accelerator_affine_scores_value([[1000000.1], [1000000.06]], [1e6], [1.0], [0.0, 0.0],
                                                     backend="cpu")
    assert scores == pytest.approx([0.1, 0.06], abs=1e-7)
    (score,) = venlora.accelerator_pair_sigmoid_scores_value([[17.0], [1.0]], [(0, 1)], backend="cpu")
    assert score == pytest.approx(1 / (1 + math.exp(-17.0)), rel=1e-15) and score < 1.0


@webgpu
def test_webgpu_rounds_affine_inputs_and_pair_scores_to_single_precision():
    features = [[1000000.1], [1000000.06]]
    assert venlora.accelerator_affine_scores_value(features, [1e6], [1.0], [0.0, 0.0], backend="webgpu") == [0.125, 0.0625]
    centred = np.asarray(features) - 1e6                       # centred first, as the page advises
    assert venlora.accelerator_affine_scores_value(centred.tolist(), [0.0], [1.0], [0.0, 0.0],
                                                   backend="webgpu") == pytest.approx([0.1, 0.06], rel=1e-6)
    assert venlora.accelerator_pair_sigmoid_scores_value([[17.0], [1.0]], [(0, 1)], backend="webgpu") == [1.0]


def ring(nodes):
    indptr, indices = [0], []
    for i in range(nodes):
        indices += [(i - 1) % nodes, (i + 1) % nodes]
        indptr.append(len(indices))
    return indptr, indices


@webgpu
@pytest.mark.parametrize("nodes,passes,on_device", [(100, 8, False), (2048, 3, False), (2048, 4, True),
                                                    (4096, 2, True)])
def test_graph_smoothing_leaves_the_cpu_only_at_16384_edge_passes(nodes, passes, on_device):
    indptr, indices = ring(nodes)                             # 2 stored edges per node
    values = np.random.default_rng(0).standard_normal(nodes).tolist()
    args = (indptr, indices, [1.0] * len(indices), values, 0.3, passes)
    cpu = np.array(venlora.accelerator_graph_smooth_value(*args, backend="cpu"))
    gpu = np.array(venlora.accelerator_graph_smooth_value(*args, backend="webgpu"))
    gap = np.abs(cpu - gpu).max() / np.abs(cpu).max()
    if on_device:
        assert 0 < gap < 1e-6
    else:
        assert gap == 0


def test_csr_diffusion_layout_is_batch_node_channel_and_weight_gradients_sum_over_batches():
    cpu = {"backend": "cpu"}
    indptr, indices, weights = [0, 1, 2], [1, 0], [2.0, 3.0]
    values = np.arange(1, 9, dtype=float).reshape(2, 2, 2)                # batch, node, channel
    dense = np.array([[0.0, 2.0], [3.0, 0.0]])
    out = venlora.accelerator_csr_diffusion_value(indptr, indices, weights, values.ravel().tolist(), 2, **cpu)
    assert out == np.einsum("ij,bjc->bic", dense, values).ravel().tolist()
    upstream = np.random.default_rng(0).standard_normal((2, 2, 2)).round(2)
    value_grad, weight_grad = venlora.accelerator_csr_diffusion_backward_value(
        indptr, indices, weights, values.ravel().tolist(), upstream.ravel().tolist(), 2, **cpu)
    assert np.allclose(value_grad, np.einsum("ij,bic->bjc", dense, upstream).ravel(), atol=1e-5)
    expected = [np.sum(upstream[:, 0, :] * values[:, 1, :]), np.sum(upstream[:, 1, :] * values[:, 0, :])]
    assert np.allclose(weight_grad, expected, atol=1e-5)
    with pytest.raises(ValueError, match="invalid contiguous CSR diffusion tensor inputs"):
        venlora.accelerator_csr_diffusion_value(indptr, indices, weights, [1.0] * 6, 2, **cpu)


def test_row_softmax_backward_reads_the_softmax_output():
    cpu = {"backend": "cpu"}
    logits, upstream = [1.0, 2.0, 3.0], [1.0, 0.0, 0.0]
    s = np.array(venlora.accelerator_csr_row_softmax_value([0, 3], logits, **cpu))
    grad = venlora.accelerator_csr_row_softmax_backward_value([0, 3], s.tolist(), upstream, **cpu)
    assert np.allclose(grad, s * (np.array(upstream) - s @ upstream), atol=1e-7)
    wrong = venlora.accelerator_csr_row_softmax_backward_value([0, 3], logits, upstream, **cpu)
    assert not np.allclose(wrong, grad, atol=1e-3)


def scalar_gradient(opcode, p, c=2.0, parameter_right=False):
    # node 0 the parameter p, node 1 the constant c, node 2 the operation; the loss is node 2.
    left, right = ([0, 0, 1], [0, 0, 0]) if parameter_right else ([0, 0, 0], [0, 0, 1])
    _, _, first_moment, _ = venlora.accelerator_scalar_graph_train_step_value(
        [0.0, c, 0.0], [1, 0, opcode], left, right, [0, 0, 0], 2, [p], [0.0], [0.0], 1, 1e-6, 0.0, backend="cpu")
    return first_moment[0] / 0.1                                          # m = 0.1 g after one step from 0


@pytest.mark.parametrize("opcode,p,c,right,gradient", [
    (2, 3.0, 2.0, False, 1.0), (3, 3.0, 2.0, False, 2.0), (3, 3.0, 2.0, True, 2.0),
    (4, 3.0, 2.0, False, 0.5), (4, 2.0, 3.0, True, -0.75), (5, 0.5, 0.0, False, 1 - math.tanh(0.5) ** 2),
    (6, 0.5, 0.0, False, math.exp(0.5)), (7, 4.0, 0.0, False, 0.25), (8, 0.5, 0.0, False, math.cos(0.5)),
    (9, 0.5, 0.0, False, 0.25 - (1 / (1 + math.exp(-0.5)) - 0.5) ** 2), (10, 3.0, 2.0, False, 1.0),
    (10, 1.0, 2.0, False, 0.0), (11, 3.0, 0.0, False, 1.0),
    (7, -1.0, 0.0, False, 5e5), (4, -2.0, 1.0, True, -1e24)])
def test_scalar_graph_gradient_rules_and_clamps(opcode, p, c, right, gradient):
    assert scalar_gradient(opcode, p, c, right) == pytest.approx(gradient, rel=1e-6)


STUB = " ".join((Path(__file__).resolve().parents[2] / "python" / "venlora" / "_native.pyi").read_text().split())


@webgpu
def test_the_stub_says_which_affine_rows_keep_their_rounding():
    def scores(features, means, weights, intercepts):
        return venlora.accelerator_affine_scores_value(features, means, weights, intercepts, backend="webgpu")

    # Just inside the range both round to 2^47; just outside the difference is taken in double.
    assert scores([[2.0 ** 47 + 1]], [2.0 ** 47 - 1], [1.0], [0.0]) == [0.0]
    assert scores([[2.0 ** 48 - 1]], [2.0 ** 48 - 3], [1.0], [0.0]) == [0.0]
    assert scores([[2.0 ** 48 + 1]], [2.0 ** 48 - 1], [1.0], [0.0]) == [2.0]
    # Weights outside the range take every row there: 0.1 in double, not float(1000000.1) - 1e6 = 0.125.
    assert scores([[1000000.1]], [1e6], [2.0 ** 48], [0.0]) == [pytest.approx(0.1 * 2.0 ** 48, rel=1e-6)]
    assert scores([[1000000.1]], [1e6], [2.0 ** 47], [0.0]) == [0.125 * 2.0 ** 47]
    # A row outside the range (its feature, or its intercept) leaves the others' scores alone.
    inside = [[1000000.1, 0.5], [1000000.06, -2.0]]
    alone = scores(inside, [1e6, 0.0], [1.0, 0.3], [0.0, 0.1])
    for far, intercept in (([2.0 ** 48, 1.0], 0.0), ([1.0, 1.0], 1e39), ([1.0, 1.0], 1e-300)):
        beside = scores([far] + inside, [1e6, 0.0], [1.0, 0.3], [intercept, 0.0, 0.1])
        assert [repr(s) for s in beside[1:]] == [repr(s) for s in alone]
    assert alone[0] == pytest.approx(0.125 + 0.15, rel=1e-7)
    assert ("WebGPU computes in 32 bits: a row whose largest feature or mean, and the largest weight, lie within "
            "2^-49 to 2^48 in magnitude (or are 0), and whose intercept single precision holds, is rounded to 32 bits "
            "first as before (centre large features before the call: [[2^47 + 1]] about 2^47 - 1 scores 0); any "
            "other row (every row, for weights outside that range) takes its differences from the means in double, "
            "scaled by a power of two into the range, and its score scaled back ([[2^48 + 1]] about 2^48 - 1 scores "
            "2), while the rows beside it keep their scores to the bit.") in STUB
