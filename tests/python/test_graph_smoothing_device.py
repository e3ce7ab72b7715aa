"""Graph smoothing on WebGPU (a ring of 5,000 nodes, 4 passes: on the device) against
the CPU's: components at levels of their own, and values or edge weights beyond single
precision's range, on graphs stored both ways (conjugate gradients) and not (weighted
mean passes)."""
import numpy as np
import pytest

from machine_backends import available_backends
import venlora

pytestmark = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")

NODES = 5000


def rings(parts, one_way_chords):
    """`parts` rings of equal size, each node linked to both ring neighbours; with
    `one_way_chords` each ring's first node also links to its third, one way only."""
    size = NODES // parts
    indptr, indices = [0], []
    for i in range(NODES):
        ring, k = divmod(i, size)
        neighbours = {ring * size + (k + 1) % size, ring * size + (k - 1) % size}
        if one_way_chords and k == 0:
            neighbours.add(ring * size + 2)
        indices += sorted(neighbours)
        indptr.append(len(indices))
    return indptr, indices


def smooth(values, weight, parts, one_way_chords, backend):
    indptr, indices = rings(parts, one_way_chords)
    return np.array(venlora.accelerator_graph_smooth_value(indptr, indices, [weight] * len(indices), values.tolist(),
                                                           2.0, 4, backend=backend))


# Before, one level for all nodes: rings at 1e6 and 2e6 gave values 0.21 of their
# spread off (0.10 with one-way chords), at -1e8 and 1e8 5.5; values x 1e39 on one-way
# chords and weights 1e39 were refused ("invalid contiguous CSR diffusion tensor
# inputs"), values x 1e-300 there came back 1.3 of their spread off.
@pytest.mark.parametrize("one_way_chords", [False, True])
@pytest.mark.parametrize("levels, scale, weight", [((1e6, 2e6), 1.0, 1.0), ((1e5, 3e5, 2e5, 4e5), 1.0, 1.0),
                                                   ((-1e8, 1e8), 1.0, 1.0), ((0.0,), 1e39, 1.0),
                                                   ((0.0,), 1e-300, 1.0), ((0.0,), 1e300, 1.0), ((0.0,), 1.0, 1e39),
                                                   ((1e6, 1e6 + 3.0), 1.0, 0.5)])
def test_device_smoothing_is_the_cpus_to_single_precision_of_the_spread(levels, scale, weight, one_way_chords):
    spread = np.random.default_rng(0).standard_normal(NODES) * scale
    values = spread + np.repeat(levels, NODES // len(levels))
    parts = len(levels)
    cpu = smooth(values, weight, parts, one_way_chords, "cpu")
    device = smooth(values, weight, parts, one_way_chords, "webgpu")
    assert np.max(np.abs(device - cpu)) <= 2e-6 * scale


def test_the_page_states_what_the_device_smoothing_scales_and_takes_off():
    from pathlib import Path
    text = " ".join((Path(__file__).resolve().parents[2] / "docs" / "accelerator.md").read_text().split())
    assert ("`accelerator_graph_smooth_value` scales the values and the edge weights, and takes off the level of each "
            "connected component that the common level misses.") in text
