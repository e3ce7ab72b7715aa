"""What docs/spatial_econ.md says of the accelerated prediction's stopping rule, whose
floor of 1 is in the units of y, against the exact reduced form by NumPy."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

from machine_backends import available_backends
from venlora import _native

webgpu = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")


def ring(n, k=5):
    """Each point's next k points on a ring, row-standardised."""
    rows = np.repeat(np.arange(n), k)
    cols = (rows + np.tile(np.arange(1, k + 1), n)) % n
    return _native.SpatialWeights(n, n, rows.tolist(), cols.tolist(), [1.0 / k] * len(rows))


def exact_reduced_form(b, rho, k=5):
    """(I - rho W)^-1 b on the ring by the iteration run to its fixed point in 64 bits."""
    y = b.copy()
    for _ in range(400):
        y = b + rho * sum(np.roll(y, -j) for j in range(1, k + 1)) / k
    return y


@webgpu
def test_predictions_far_below_one_stop_early():
    text = " ".join((Path(__file__).resolve().parents[2] / "docs" / "spatial_econ.md").read_text().split())
    assert "off the exact ones by 1.2e-6 of the largest at unit 1, by 9 % at y × 1e-6 and by 19 % at y × 1e-9" in text
    rng = np.random.default_rng(0)
    n = 200
    w = np.zeros((n, n))
    for i in range(n):
        w[i, (i + np.arange(1, 6)) % n] = 0.2
    x = rng.normal(size=(n, 2))
    y = np.linalg.solve(np.eye(n) - 0.5 * w, 3 + x @ np.array([1.5, -2.0]) + rng.normal(size=n))
    new_x = rng.normal(size=(4000, 2))
    gaps = []
    for scale in (1.0, 1e-6, 1e-9):
        model = _native.SpatialTwoStageLeastSquares(backend="webgpu")
        model.fit(x, y * scale, ring(n))
        rho = json.loads(model.diagnostics_json())["rho"]
        exact = exact_reduced_form(model.intercept() + new_x @ np.array(model.coefficients()), rho)
        gaps.append(np.abs(np.array(model.predict(new_x, ring(4000))) - exact).max() / np.abs(exact).max())
        assert rho == pytest.approx(0.52, abs=0.005)
    assert [float(f"{gaps[0]:.1e}"), round(gaps[1] * 100), round(gaps[2] * 100)] == [1.2e-6, 9, 19]
