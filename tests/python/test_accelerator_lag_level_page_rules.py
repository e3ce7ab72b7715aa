"""What docs/accelerator.md (Levels) says of the spatial lags: they take the
difference rule, the mean coming off beyond 16 times the spread, so a lag fit on
WebGPU of y moved by 20 times its spread finds the CPU's ρ as the fit of y does."""

from pathlib import Path

import numpy as np
import pytest

from machine_backends import available_backends
from test_spatial_econ_accelerated_levels import cpu_fit, fit, lag_problem

PAGE = " ".join((Path(__file__).resolve().parents[2] / "docs" / "accelerator.md").read_text().split())


@pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")
def test_the_lags_take_the_difference_rule():
    assert ("The spatial lags take the difference rule, their mean coming off beyond 16 times the spread "
            "([spatial_econ.md](spatial_econ.md)): on that page's 820 points with 20 neighbours each, a WebGPU lag "
            "fit of y moved by 20 times its spread finds ρ within 5e-8 of the CPU's, as the fit of y itself does; "
            "values sent as they are, as the older rule of 2¹⁶ times the spread sent these, leave about 1e-7, as "
            "they do just below the rule (y + 12.4, 0.95 × 16 times the spread).") in PAGE
    x, y, weights = lag_problem(820, 20)
    spread = np.median(np.abs(y - y.mean()))
    cpu = cpu_fit("SpatialLagRegressor", 820, 20)[0]
    gaps = {move: abs(fit("SpatialLagRegressor", x, y + move * spread, weights, "webgpu")[0] - cpu)
            for move in (0.0, 20.0, 0.95 * 16)}
    assert gaps[0.0] < 5e-8 and gaps[20.0] < 5e-8, gaps
    # Sent as they are, just below the rule, the level's cost shows.
    assert 5e-8 < gaps[0.95 * 16] < 1e-6 and gaps[0.95 * 16] > 2 * gaps[20.0], gaps
