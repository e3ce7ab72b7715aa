"""What docs/booster.md and docs/accelerator.md say of the graph smoothing passes."""
import numpy as np
import pytest

import venlora
from machine_backends import available_backends
from test_graph_smoothing import undirected as csr

webgpu = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")


def smooth(graph, y, lam, passes, backend="cpu"):
    return np.array(venlora.accelerator_graph_smooth_value(*graph, list(y), lam, passes, backend))


def averaging_passes(graph, y, lam, passes):
    """x' = (y + lambda (d x + s)) / (1 + 2 lambda d), by NumPy."""
    indptr, indices, weights = graph
    w = np.zeros((len(y), len(y)))
    for row in range(len(y)):
        for k in range(indptr[row], indptr[row + 1]):
            w[row, indices[k]] += weights[k]
    d = w.sum(axis=1)
    x = np.array(y, dtype=float)
    for _ in range(passes):
        x = np.where(d > 0, (y + lam * (d * x + w @ x)) / (1 + 2 * lam * d), x)
    return x


def test_three_nodes_trade_places_at_the_solution():
    graph, laplacian = csr(3, [(0, 1, 1.0), (1, 2, 100.0)])
    x = smooth(graph, [1.0, 0.0, 10.0], 0.01, 4)
    assert x.round(3).tolist() == [1.023, 3.318, 6.659]
    assert x == pytest.approx(np.linalg.solve(np.eye(3) + 0.01 * laplacian, [1.0, 0.0, 10.0]), abs=1e-12)


@pytest.mark.parametrize("weight", [1.0, 7.5])
def test_a_hub_and_equally_weighted_spokes_take_the_solution_in_the_second_pass(weight):
    graph, laplacian = csr(6, [(0, s, weight) for s in range(1, 6)])
    hub = [5.0, -1.0, -1.0, -1.0, -1.0, -1.0]
    x = smooth(graph, hub, 100.0, 4)
    if weight == 1.0:
        assert x == pytest.approx([5 / 601] + [-1 / 601] * 5, abs=1e-15)
    assert averaging_passes(graph, hub, 100.0, 4).min() > 1.9  # averaging settles every node near 2
    for y in (hub, np.random.default_rng(3).normal(size=6)):
        exact = np.linalg.solve(np.eye(6) + 100.0 * laplacian, y)
        assert np.abs(smooth(graph, y, 100.0, 2) - exact).max() < 1e-12
        assert abs(smooth(graph, y, 100.0, 1).sum() - np.sum(y)) < 1e-12


def test_reverse_weights_within_1e9_count_as_one_edge():
    # The path 0 - 1 - 2 holding (0, 0, 3) at lambda 1: one conjugate-gradient step gives
    # (0, 6/7, 15/7); the averaging passes give another value.
    y = [0.0, 0.0, 3.0]
    for gap, conjugate in ((5e-10, True), (5e-9, False)):
        graph = ([0, 1, 3, 4], [1, 0, 2, 1], [1.0, 1.0 + gap, 1.0, 1.0])
        x = smooth(graph, y, 1.0, 1)
        if conjugate:
            assert x == pytest.approx([0.0, 6 / 7, 15 / 7], abs=1e-8)
        else:
            assert x == pytest.approx(averaging_passes(graph, np.array(y), 1.0, 1), abs=1e-15)


@webgpu
@pytest.mark.parametrize("weight", [1.0, 100.0])
def test_webgpu_rings_stay_within_1e6_and_keep_the_total(weight):
    nodes = 4096
    indptr, indices = [0], []
    for i in range(nodes):
        indices += [(i - 1) % nodes, (i + 1) % nodes]
        indptr.append(len(indices))
    y = np.random.default_rng(0).standard_normal(nodes)
    graph = (indptr, indices, [weight] * len(indices))
    for lam in (0.3, 5.0, 100.0):
        for passes in (2, 4, 8):
            cpu, gpu = smooth(graph, y, lam, passes), smooth(graph, y, lam, passes, "webgpu")
            assert 0 < np.abs(gpu - cpu).max() < 1e-6 * np.abs(y).max(), (lam, passes)
            assert abs(gpu.sum() - y.sum()) < 1e-12 * np.abs(y).sum(), (lam, passes)
            assert abs(cpu.sum() - y.sum()) < 1e-12 * np.abs(y).sum(), (lam, passes)
