"""The representation report's device paths against the CPU's: the ridge's normal
equations when its columns are near-dependent or its values lie beyond single
precision's range."""
import json
from functools import lru_cache

import numpy as np
import pytest

from machine_backends import available_backends
import venlora

pytestmark = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")

FIELDS = ("raw_rmse", "invariant_rmse", "improvement")


def report(x, y, regions, backend):
    out = json.loads(venlora.geo_causal_representation_report_value(x.tolist(), y.tolist(), regions, "r0", backend))
    return np.array([out[k] for k in FIELDS] + [out["losses"]["supervised_outcome_loss"],
                                                out["losses"]["domain_adversarial_loss"]])


@lru_cache(maxsize=None)
def well_conditioned(rows=3000, regions=4, seed=21):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((rows, 3))
    return x, 1.0 + x @ np.array([1.0, -0.5, 0.3]) + 0.1 * rng.standard_normal(rows), [f"r{i % regions}" for i in range(rows)]


def near_dependent(delta, rows=3000, seed=4):
    """Features a, a + delta u, z with slopes (1, 1): a Gram whose near-dependent
    direction lies below single precision's rounding for delta at or below 1e-2."""
    rng = np.random.default_rng(seed)
    a, u, z = rng.standard_normal((3, rows))
    x = np.c_[a, a + delta * u, z]
    return x, x[:, 0] + x[:, 1] + 0.1 * rng.standard_normal(rows), [f"r{i % 4}" for i in range(rows)]


# The device formed the Gram in single precision and solved it: 2.8e-4 of the RMSE off at
# delta = 1e-2, 7.3e-4 at 1e-3. Such a Gram is now solved from sums in double.
@pytest.mark.parametrize("delta", [1e-2, 1e-3, 1e-4, 1e-6])
def test_near_dependent_columns_give_the_cpu_report(delta):
    x, y, regions = near_dependent(delta)
    np.testing.assert_allclose(report(x, y, regions, "webgpu"), report(x, y, regions, "cpu"), rtol=1e-6, atol=1e-12)


# Values beyond single precision's range were refused ("dense layer inputs must be finite
# and rectangular"; at x 1e20 the Gram's squares overflowed: "affine score parameters
# must be finite"); they go scaled by powers of two.
@pytest.mark.parametrize("x_scale, y_scale", [(1e39, 1.0), (1.0, 1e39), (1e20, 1.0), (1e-20, 1e-20), (1e30, 1e30),
                                              (1.0, 1e-39)])
def test_values_beyond_single_precisions_range_give_the_cpu_report(x_scale, y_scale):
    x, y, regions = well_conditioned()
    cpu = report(x * x_scale, y * y_scale, regions, "cpu")
    device = report(x * x_scale, y * y_scale, regions, "webgpu")
    assert np.all(np.isfinite(device))
    # The improvement is a difference of the two RMSEs: its bound is theirs.
    bound = 1e-5 * np.r_[cpu[0], cpu[1], cpu[0], abs(cpu[3]), abs(cpu[4])]
    assert np.all(np.abs(device - cpu) <= bound)


def test_the_page_states_the_device_ridges_figures():
    from pathlib import Path
    text = " ".join((Path(__file__).resolve().parents[2] / "docs" / "geo_causal.md").read_text().split())
    assert ("on 3,000 rows of four regions with the features a, a + δu, z (δ = 1e-2, 1e-3, 1e-4 and 1e-6) the "
            "accelerator's report is the CPU's within 1e-6, and with the features × 1e20, × 1e39 or the features and "
            "outcomes × 1e30, or the outcomes × 1e39, within 1e-5.") in text
