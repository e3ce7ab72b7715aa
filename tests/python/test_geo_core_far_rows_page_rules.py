"""What docs/geo_core.md says of the anchors' and frames' device paths beside
rows far from the rest, and of the CPU at the ends of double's range."""

import re
from pathlib import Path

import numpy as np
import pytest

import venlora
from venlora import _native as v
from test_geo_core_far_rows import needs_webgpu, rows

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_core.md").read_text(encoding="utf-8"))


def test_the_cpu_at_the_ends_of_the_range():
    assert v.geo_clockwise_bearing_unit_vector_value(0, 0, 3e300, 4e300) == pytest.approx((0.6, 0.8), rel=1e-15)
    assert v.geo_radial_anchor_distance_rows_value([(0.0, 0.0)], [(3e160, 4e160)])[0][0] == pytest.approx(5e160, rel=1e-15)
    assert v.geo_radial_anchor_distance_rows_value([(0.0, 0.0)], [(3e-300, 4e-300)])[0][0] == pytest.approx(5e-300,
                                                                                                          rel=1e-15)
    for axis in [(1e-200, 0.0), (1e200, 0.0)]:
        assert v.geo_local_frame_features_value(2.0, 3.0, 0.0, 0.0, *axis) == (2.0, 3.0)
        assert v.geo_local_frame_feature_rows_value([(2.0, 3.0)], (0.0, 0.0), axis) == [(2.0, 3.0)]
    grid = np.array([(i, j) for i in range(12) for j in range(12)], float)

    def folds(unit):
        coords = venlora.CoordinateMatrix(grid[:, 0] * unit, grid[:, 1] * unit)
        return venlora.geo_buffered_spatial_cv(coords, 3, 1.5 * unit, "sha256:grid", "none", "1.0", {}).folds()
    for unit in (2.0**-1000, 1e-300, 1e-170, 1e160, 1e300):
        assert folds(unit) == folds(1.0)
    assert ("so that at × 2⁻¹⁰⁰⁰, × 1e-300, × 1e-170, × 1e160 or × 1e300 they are the unit-scale ones times the "
            "unit, and the buffered split's folds the unit-scale folds (`geo_clockwise_bearing_unit_vector_value(0, 0, "
            "3e300, 4e300)` gives (0.6, 0.8), the distance from (0, 0) to (3e160, 4e160) is 5e160 and to (3e-300, "
            "4e-300) 5e-300)") in PAGE
    assert "while (1e-200, 0) and (1e200, 0) give the frame of (1, 0)" in PAGE


def anchors_beside(move, unit=1.0):
    rng = np.random.default_rng(31)
    points, anchors = rng.uniform(0, 10, (2100, 2)), rng.uniform(0, 10, (8, 2))
    ordinary = np.ones((2100, 8), bool)
    move(points, anchors, ordinary)
    return points * unit, anchors * unit, ordinary


def point(offset):
    def move(points, anchors, ordinary):
        points[0] += offset
        ordinary[0] = False
    return move


def ten_points(points, anchors, ordinary):
    points[:5] += 1e6
    points[5:9] -= (3e7, 1e4)
    points[9] *= 1e9
    ordinary[:10] = False


def anchor(offset):
    def move(points, anchors, ordinary):
        anchors[0] += offset
        ordinary[:, 0] = False
    return move


@needs_webgpu
@pytest.mark.parametrize("move, unit", [(point(1e3), 1.0), (point(1e6), 1.0), (point(-1e6), 1.0), (point(1e9), 1.0),
                                        (point(1e30), 1.0), (ten_points, 1.0), (anchor(1e6), 1.0),
                                        (anchor(-1e9), 1.0), (point(1e6), 1e-9), (point(1e6), 1e9)])
def test_anchor_rows_beside_far_rows(move, unit):
    points, anchors, ordinary = anchors_beside(move, unit)
    cpu = np.array(v.geo_radial_anchor_distance_rows_value(rows(points), rows(anchors), backend="cpu"))
    gpu = np.array(v.geo_radial_anchor_distance_rows_value(rows(points), rows(anchors), backend="webgpu"))
    assert np.abs(gpu - cpu)[ordinary].max() <= 1e-4 * 10.0 * unit
    cpu = np.array(v.geo_rbf_anchor_feature_rows_value(rows(points), rows(anchors), 2.0 * unit, backend="cpu"))
    gpu = np.array(v.geo_rbf_anchor_feature_rows_value(rows(points), rows(anchors), 2.0 * unit, backend="webgpu"))
    assert np.abs(gpu - cpu)[ordinary].max() <= 1e-4
    assert ("Beside one point + 10³, ± 10⁶, + 10⁹ or + 10³⁰, ten far points, or an anchor + 10⁶ or − 10⁹, among "
            "2,100 points and 8 anchors over 10 × 10 (and so × 1e-9 and × 1e9), the other rows' distances are the "
            "CPU's within 1e-4 of that extent and their RBF features (length scale 2) within 1e-4.") in PAGE


@needs_webgpu
@pytest.mark.parametrize("far", [1e8, 1e9, 1e12])
def test_frame_rows_beside_far_points(far):
    rng = np.random.default_rng(3)
    points = 1e6 + rng.uniform(0, 10, (5000, 2))
    points[:3] += far
    origin = (1e6 + 5.0, 1e6 - 3.0)
    cpu = np.array(v.geo_local_frame_feature_rows_value(rows(points), origin, (0.6, 0.8), "cpu"))
    gpu = np.array(v.geo_local_frame_feature_rows_value(rows(points), origin, (0.6, 0.8), "webgpu"))
    assert np.abs(gpu[3:] - cpu[3:]).max() <= 1e-4 * 10.0
    assert ("on 5,000 points over 10 × 10 at 10⁶ beside three points 10⁸, 10⁹ or 10¹² away the others' frame "
            "coordinates are the CPU's within 1e-4 of that extent") in PAGE
