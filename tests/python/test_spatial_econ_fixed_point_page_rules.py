"""What docs/spatial_econ.md says of the accelerated prediction's stopping rule, whose
floor of 1 is in the units of y, against the exact reduced form by NumPy."""

import json

import numpy as np
import pytest

from machine_backends import available_backends
from page_text import page_text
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
def test_predictions_stop_in_any_unit_and_models_saved_before_keep_their_rule(tmp_path):
    text = page_text("spatial_econ.md")
    assert ("off the exact ones by 1.2e-6 of the largest at unit 1, at y × 1e-6 and at y × 1e-9 alike, and by "
            "8.8e-7 of their spread at y + 1e6") in text
    assert "(the same two-stage fit's predictions are then 9 % off at y × 1e-6 and 19 % at y × 1e-9)" in text
    rng = np.random.default_rng(0)
    n = 200
    w = np.zeros((n, n))
    for i in range(n):
        w[i, (i + np.arange(1, 6)) % n] = 0.2
    x = rng.normal(size=(n, 2))
    y = np.linalg.solve(np.eye(n) - 0.5 * w, 3 + x @ np.array([1.5, -2.0]) + rng.normal(size=n))
    new_x = rng.normal(size=(4000, 2))
    gaps, before = [], []
    for scale, shift in ((1.0, 0.0), (1e-6, 0.0), (1e-9, 0.0), (1.0, 1e6)):
        model = _native.SpatialTwoStageLeastSquares(backend="webgpu")
        model.fit(x, y * scale + shift, ring(n))
        rho = json.loads(model.diagnostics_json())["rho"]
        exact = exact_reduced_form(model.intercept() + new_x @ np.array(model.coefficients()), rho)
        gap = np.abs(np.array(model.predict(new_x, ring(4000))) - exact).max()
        gaps.append(gap / (np.abs(exact).max() if shift == 0.0 else np.ptp(exact)))
        assert rho == pytest.approx(0.52, abs=0.005)
        # The same model as a file saved before the rule: without its member.
        path = tmp_path / "model.json"
        model.save(str(path))
        saved = json.loads(path.read_text())
        assert saved.pop("prediction_rule") == "about_level"
        path.write_text(json.dumps(saved))
        old = _native.SpatialTwoStageLeastSquares.load(str(path))
        before.append(np.abs(np.array(old.predict(new_x, ring(4000))) - exact).max() / np.abs(exact).max())
    assert [float(f"{g:.1e}") for g in gaps] == [1.2e-6, 1.2e-6, 1.2e-6, 8.8e-7]
    assert [round(before[1] * 100), round(before[2] * 100)] == [9, 19]
    assert before[0] == gaps[0]
