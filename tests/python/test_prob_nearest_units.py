"""Nearest conformal quantiles at the ends of the double range and with tiny
coordinates beside an in-range one: the neighbours do not depend on the unit,
so each call gives the quantiles of a brute-force search on the coordinates
scaled by a power of two (exact in double), which are also those at unit 1."""

import math
from pathlib import Path

import numpy as np
import pytest

import venlora
from machine_backends import available_backends

W = (1, 1, 2, 2)
BACKENDS = ["cpu"] + (["webgpu"] if "webgpu" in available_backends() else [])
NEAR = venlora.prob_nearest_conformal_residual_quantiles_value


def _fixture():
    # 60 queries x 400 rows: 24,000 pairs, past the device's 16,384.
    rng = np.random.default_rng(0)
    cx, cy, qx, qy = (rng.uniform(0, 10, k) for k in (400, 400, 60, 60))
    residuals = np.abs(rng.standard_normal(400) * (1 + 0.3 * cx))
    return residuals, cx, cy, qx, qy


def _brute_force(residuals, cx, cy, qx, qy, k=20, alpha=0.1):
    # Scaled so the bulk of the coordinates sits about 1; a far one's squares
    # may overflow to inf, which still orders it last.
    bulk = np.median(np.abs(np.concatenate([cx, cy, qx, qy])))
    e = np.frexp(bulk)[1]
    sx, sy, tx, ty = (np.ldexp(a, -e) for a in (cx, cy, qx, qy))
    with np.errstate(over="ignore"):
        d = (sx[None, :] - tx[:, None]) ** 2 + (sy[None, :] - ty[:, None]) ** 2
    nearest = np.sort(residuals[np.argsort(d, axis=1, kind="stable")[:, :k]], axis=1)
    index = min(max(math.ceil((1.0 - alpha) * (k + 1)) - 1, 0), k - 1)
    return nearest[:, index]


def _quantiles(backend, unit, far=None):
    residuals, cx, cy, qx, qy = _fixture()
    cx, cy, qx, qy = (a * unit for a in (cx, cy, qx, qy))
    if far is not None:
        cx[5] = far
    out = np.array(NEAR(residuals.tolist(), [0.0] * 400, cx.tolist(), cy.tolist(), qx.tolist(), qy.tolist(), 20, 0.1,
                        *W, backend=backend))
    return out, _brute_force(residuals, cx, cy, qx, qy)


# Before, the CPU's squares underflowed (x 1e-170 and below) or overflowed
# (x 1e155 and above) and every query took rows 0-19: one quantile for all.
# Row 5 far from the rest: at 1e3 beside tiny ones, inside the range, or 1e3
# units out beside large ones, or at 1e308 (its differences near the top).
@pytest.mark.parametrize("backend", BACKENDS)
@pytest.mark.parametrize("unit, far", [
    (1e-300, None), (1e-300, 1e3), (1e-170, None), (1e-170, 1e3), (2.0 ** -1000, None), (2.0 ** -1000, 1e3),
    (1e155, None), (1e155, 1e158), (1e155, 1e308), (1e300, None), (1e300, 1e303), (2.0 ** 1000, None),
    (2.0 ** 1000, 1e3 * 2.0 ** 1000),
])
def test_nearest_quantiles_at_the_ends_of_the_range_are_those_at_unit_one(backend, unit, far):
    got, reference = _quantiles(backend, unit, far)
    np.testing.assert_array_equal(got, reference)
    at_unit, _ = _quantiles("cpu", 1.0, None if far is None else 1e3)
    np.testing.assert_array_equal(got, at_unit)
    assert len(set(got)) > 20


# The device's squares of coordinates x 1e-24 and below flushed to zero beside
# one of 1e3 (no scaling needed for the largest): every query took rows 0-19,
# 2.937 for all 60. It now answers as the CPU, the in-range point a
# calibration row or a query.
@pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU adapter")
@pytest.mark.parametrize("unit", [1e-24, 1e-30, 1e-38, 1e-45])
@pytest.mark.parametrize("in_range", ["calibration", "query"])
def test_device_tiny_coordinates_beside_an_in_range_one_give_the_cpu_quantiles(unit, in_range):
    residuals, cx, cy, qx, qy = _fixture()
    cx, cy, qx, qy = (a * unit for a in (cx, cy, qx, qy))
    (cx if in_range == "calibration" else qx)[5] = 1e3
    run = lambda be: np.array(NEAR(residuals.tolist(), [0.0] * 400, cx.tolist(), cy.tolist(), qx.tolist(),
                                   qy.tolist(), 20, 0.1, *W, backend=be))
    cpu = run("cpu")
    np.testing.assert_array_equal(run("webgpu"), cpu)
    np.testing.assert_array_equal(cpu, _brute_force(residuals, cx, cy, qx, qy))


# Exact ties at a power-of-two unit still go to the lower row, and differences
# past the largest double (coordinates of opposite sign near 1.5e308) order as
# they are: from -1.2e308 the rows at -1.5e308, 1e308, 1.5e308.
@pytest.mark.parametrize("unit", [2.0 ** -1000, 2.0 ** 1000, 2.0 ** -1060])
def test_nearest_ties_at_the_ends_of_the_range_go_to_the_lower_row(unit):
    at = lambda v: [x * unit for x in v]
    assert NEAR([1, 2, 3], [0, 0, 0], at([0, 1, 5]), [0, 0, 0], at([0.9, 5]), [0, 0], 2, 0.5, *W) == [2.0, 3.0]
    assert NEAR([1, 2, 3], [0, 0, 0], at([0, 1, 5]), [0, 0, 0], at([0.5, 3]), [0, 0], 1, 0.5, *W) == [1.0, 2.0]


def test_nearest_differences_past_the_largest_double_order_as_they_are():
    cx = [-1.5e308, 1.5e308, 1e308]
    assert NEAR([1, 2, 3], [0, 0, 0], cx, [0, 0, 0], [-1.2e308, 1.4e308], [0, 0], 2, 0.5, *W) == [3.0, 3.0]
    assert NEAR([1, 2, 3], [0, 0, 0], cx, [0, 0, 0], [-1.2e308, 1.4e308], [0, 0], 1, 0.5, *W) == [1.0, 2.0]


def test_page_figures_of_tiny_coordinates_and_the_ends_of_the_range():
    page = " ".join((Path(__file__).resolve().parents[2] / "docs" / "prob.md").read_text(encoding="utf-8").split())
    residuals, cx, cy, qx, qy = _fixture()
    at = lambda unit, far: _quantiles("cpu", unit, far)[0]
    # What taking the first rows by index gives: the rank rule at 20 of them.
    index = math.ceil(0.9 * 21) - 1
    first_but_far = np.sort(residuals[[i for i in range(21) if i != 5]])[index]
    first = np.sort(residuals[:20])[index]
    assert len(set(at(1e-30, 1e3))) == 35
    assert (round(first_but_far, 3), round(first, 3)) == (2.937, 3.427)
    unit = at(1.0, 1e3)
    for scale, far in ((1e-300, 1e3), (1e-170, None), (1e155, 1e308), (1e300, None)):
        np.testing.assert_array_equal(at(scale, far), unit)
    # The ends: where the plain squares of the fixture's differences leave
    # double's normal range (underflow below about 1e-308, overflow above 1e308).
    with np.errstate(over="ignore", under="ignore"):
        small, large = np.float64(10.0 * 1e-170) ** 2, np.float64(1e155) ** 2
    assert small < np.finfo(float).tiny and np.isinf(large)
    assert ("400 rows on [0, 10]² × 1e-30 with one at 1e3 give 35 distinct quantiles over 60 queries, where every "
            "query took the rows 0–20 but the far one (2.937 for all 60)") in page
    assert ("(coordinates × 1e-170 and smaller, × 1e155 and larger) are compared in units of a power of two, so the "
            "same rows at × 1e-300 … × 1e300, with one at 1e3 beside the tiny ones or one at 1e308 beside those × "
            "1e155, have the neighbours and quantiles of unit 1 (at × 1e-170 every query took the rows 0–19, "
            "3.427)") in page
