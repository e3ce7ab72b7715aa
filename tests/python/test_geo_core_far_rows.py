"""Anchor distances, RBF features and local frames on the device beside rows
far from the rest, and the CPU's lengths, bearings, distances and frames at
the ends of double's range."""

import hashlib
import json
import math

import numpy as np
import pytest

import venlora
from venlora import _native as v


def webgpu_available():
    capabilities = json.loads(venlora.accelerator_capabilities_value())
    return any(b["backend"] == "webgpu" and b["available"] for b in capabilities["backends"])


needs_webgpu = pytest.mark.skipif(not webgpu_available(), reason="no WebGPU adapter")


def rows(matrix):
    return [tuple(r) for r in np.asarray(matrix, dtype=float).tolist()]


def digest(values):
    return hashlib.sha256(np.ascontiguousarray(np.asarray(values, dtype=float)).tobytes()).hexdigest()[:16]


def anchor_fixture(seed=31):
    rng = np.random.default_rng(seed)
    return rng.uniform(0, 10, (2100, 2)), rng.uniform(0, 10, (8, 2))


def far_point(points, anchors, offset):
    points = points.copy()
    points[0] += offset
    return points, anchors, [0], []


def several_far(points, anchors, _):
    points = points.copy()
    points[:5] += 1e6
    points[5:9] -= (3e7, 1e4)
    points[9] *= 1e9
    return points, anchors, list(range(10)), []


def far_anchor(points, anchors, offset):
    anchors = anchors.copy()
    anchors[0] += offset
    return points, anchors, [], [0]


def far_point_and_anchor(points, anchors, _):
    points, anchors = points.copy(), anchors.copy()
    points[0] += 1e6
    anchors[0] += (1e6, 1e6 + 3.0)
    return points, anchors, [0], [0]


def copies_beside_a_far_point(points, anchors, _):
    points = points.copy()
    points[np.arange(len(points)) % 3 != 0] = (5.0, 5.0)
    points[0] = (1e6, 1e6)
    return points, anchors, [0], []


def two_equal_groups(points, anchors, _):
    points, anchors = points.copy(), anchors.copy()
    points[1050:] += 1e6
    anchors[4:] += 1e6
    return points, anchors, [], []


# (how the fixture moves, its argument, unit of the coordinates)
FAR_CASES = {
    "point+1e3": (far_point, 1e3, 1.0), "point+1e6": (far_point, 1e6, 1.0), "point+1e9": (far_point, 1e9, 1.0),
    "point-1e6": (far_point, -1e6, 1.0), "point+1e30": (far_point, 1e30, 1.0), "several": (several_far, None, 1.0),
    "anchor+1e6": (far_anchor, 1e6, 1.0), "anchor-1e9": (far_anchor, -1e9, 1.0),
    "point and anchor together": (far_point_and_anchor, None, 1.0), "point+1e6 x1e-9": (far_point, 1e6, 1e-9),
    "point+1e6 x1e9": (far_point, 1e6, 1e9), "copies beside a far point": (copies_beside_a_far_point, None, 1.0),
    "two equal groups 1e6 apart": (two_equal_groups, None, 1.0),
}


@needs_webgpu
@pytest.mark.parametrize("case", FAR_CASES)
def test_ordinary_rows_beside_far_rows_are_the_cpus(case):
    move, argument, unit = FAR_CASES[case]
    points, anchors, far_rows, far_columns = move(*anchor_fixture(), argument)
    points, anchors = points * unit, anchors * unit
    extent, scale = 10.0 * unit, 2.0 * unit
    ordinary = np.ones((len(points), len(anchors)), bool)
    ordinary[far_rows, :] = False
    ordinary[:, far_columns] = False
    for function, args, tolerance in ((v.geo_radial_anchor_distance_rows_value, (), 1e-4 * extent),
                                      (v.geo_rbf_anchor_feature_rows_value, (scale,), 1e-4)):
        cpu = np.array(function(rows(points), rows(anchors), *args, backend="cpu"))
        gpu = np.array(function(rows(points), rows(anchors), *args, backend="webgpu"))
        assert np.abs(gpu - cpu)[ordinary].max() <= tolerance
        # The far rows' own distances hold single precision against their size.
        assert np.all(np.abs(gpu - cpu)[~ordinary] <= 1e-6 * np.abs(cpu)[~ordinary] + tolerance)


@needs_webgpu
def test_one_point_beside_a_far_anchor_is_the_cpus():
    rng = np.random.default_rng(5)
    anchors = rng.uniform(0, 10, (16384, 2))
    anchors[7] += 1e6
    cpu = np.array(v.geo_radial_anchor_distances_value(3.0, 4.0, rows(anchors), backend="cpu"))
    gpu = np.array(v.geo_radial_anchor_distances_value(3.0, 4.0, rows(anchors), backend="webgpu"))
    assert np.delete(np.abs(gpu - cpu), 7).max() <= 1e-4 * 10.0
    assert abs(gpu[7] - cpu[7]) <= 1e-6 * cpu[7]


def frame_fixture(level, far):
    rng = np.random.default_rng(3)
    points = level + rng.uniform(0, 10, (5000, 2))
    points[:3] += far
    return points, (level + 5.0, level - 3.0)


@needs_webgpu
@pytest.mark.parametrize("level, far", [(1e6, 1e8), (1e6, 1e9), (1e6, 1e12), (3e7, -1e10), (0.0, 1e9)])
def test_frame_coordinates_beside_far_points_are_the_cpus(level, far):
    points, origin = frame_fixture(level, far)
    cpu = np.array(v.geo_local_frame_feature_rows_value(rows(points), origin, (0.6, 0.8), "cpu"))
    gpu = np.array(v.geo_local_frame_feature_rows_value(rows(points), origin, (0.6, 0.8), "webgpu"))
    assert np.abs(gpu[3:] - cpu[3:]).max() <= 1e-4 * 10.0
    assert np.all(np.abs(gpu[:3] - cpu[:3]) <= 1e-6 * np.abs(cpu[:3]) + 1e-3)


# Digests of the release before on inputs without a far row: such inputs keep
# their device bits.
ORDINARY_DIGESTS = {"anchors": "d269398d29f9e9d7", "rbf": "6938418a507ca8b1", "anchors at a level": "a0276c46dda27878", "frames": "35017003c5130be3",
                    "frames at a level": "f8642596bf652605"}


@needs_webgpu
def test_inputs_without_far_rows_keep_their_device_bits():
    points, anchors = anchor_fixture()
    got = {"anchors": digest(v.geo_radial_anchor_distance_rows_value(rows(points), rows(anchors), backend="webgpu")),
           "rbf": digest(v.geo_rbf_anchor_feature_rows_value(rows(points), rows(anchors), 3.0, backend="webgpu")),
           "anchors at a level": digest(v.geo_radial_anchor_distance_rows_value(
               rows(points + 1e6), rows(anchors + 1e6), backend="webgpu"))}
    for name, level in (("frames", 0.0), ("frames at a level", 1e6)):
        frame_points, origin = frame_fixture(level, 0.0)
        got[name] = digest(v.geo_local_frame_feature_rows_value(rows(frame_points), origin, (0.6, 0.8), "webgpu"))
    assert got == ORDINARY_DIGESTS


# --- the ends of double's range ---

UNITS = [2.0**-1000, 1e-300, 1e-170, 1e160, 1e300, 2.0**1000]


def exact_unit(unit):
    return math.frexp(unit)[0] == 0.5


def route_fixture():
    rng = np.random.default_rng(9)
    origins = rng.uniform(-10, 10, (1100, 2))
    return origins, origins + rng.uniform(-3, 3, (1100, 2))


@pytest.mark.parametrize("unit", UNITS)
@pytest.mark.parametrize("backend", ["cpu", pytest.param("webgpu", marks=needs_webgpu)])
def test_routes_and_bearings_at_any_unit_are_the_unit_scale_ones(unit, backend):
    origins, destinations = route_fixture()
    o, d = origins * unit, destinations * unit
    delta = d - o
    length = np.hypot(delta[:, 0], delta[:, 1])
    reference = np.column_stack([(o + d) * 0.5, length, delta / length[:, None]])
    got = np.array(v.geo_route_feature_rows_value(rows(o), rows(d), backend))
    bearings = np.array(v.geo_clockwise_bearing_unit_vector_rows_value(rows(o), rows(d), backend))
    np.testing.assert_array_equal(bearings, got[:, 3:])
    tolerance = 1e-15 if backend == "cpu" else 1e-5
    np.testing.assert_allclose(got[:, 2] / unit, reference[:, 2] / unit, rtol=tolerance)
    np.testing.assert_allclose(got[:, 3:], reference[:, 3:], rtol=tolerance, atol=tolerance)
    if exact_unit(unit):
        at_one = np.array(v.geo_route_feature_rows_value(rows(origins), rows(destinations), backend))
        np.testing.assert_array_equal(got[:, 2:] / [unit, 1, 1], at_one[:, 2:])
    if backend == "cpu":
        for k in (0, 1, 2):
            single = v.geo_route_feature_vector_value(*o[k], *d[k])
            assert single == tuple(got[k])
            assert v.geo_clockwise_bearing_unit_vector_value(*o[k], *d[k]) == tuple(got[k, 3:])


@pytest.mark.parametrize("unit", UNITS)
def test_the_issues_bearing_and_distances(unit):
    assert v.geo_clockwise_bearing_unit_vector_value(0, 0, 3 * unit, 4 * unit) == pytest.approx((0.6, 0.8), rel=1e-15)
    route = v.geo_route_feature_rows_value([(0.0, 0.0)], [(3 * unit, 4 * unit)])[0]
    assert route[2] / unit == pytest.approx(5.0, rel=1e-15)
    assert v.geo_radial_anchor_distance_rows_value([(0.0, 0.0)], [(3 * unit, 4 * unit)]) == [
        [pytest.approx(5.0 * unit, rel=1e-15)]]
    assert v.geo_radial_anchor_distances_value(0.0, 0.0, [(3 * unit, 4 * unit)]) == [pytest.approx(5.0 * unit, rel=1e-15)]
    assert v.geo_route_feature_vector_value(1.0, 2.0, 1.0, 2.0) is None


@pytest.mark.parametrize("unit", UNITS)
@pytest.mark.parametrize("backend", ["cpu", pytest.param("webgpu", marks=needs_webgpu)])
def test_anchor_distances_at_any_unit_are_the_unit_scale_ones(unit, backend):
    points, anchors = anchor_fixture(13)
    p, a = points * unit, anchors * unit
    delta = p[:, None, :] - a[None, :, :]
    reference = np.hypot(delta[..., 0], delta[..., 1])
    got = np.array(v.geo_radial_anchor_distance_rows_value(rows(p), rows(a), backend=backend))
    if backend == "cpu":
        np.testing.assert_allclose(got / unit, reference / unit, rtol=1e-15)
    else:
        assert np.abs(got / unit - reference / unit).max() <= 1e-4 * 10.0
    if exact_unit(unit):
        at_one = np.array(v.geo_radial_anchor_distance_rows_value(rows(points), rows(anchors), backend=backend))
        np.testing.assert_array_equal(got / unit, at_one)


@pytest.mark.parametrize("unit", UNITS)
@pytest.mark.parametrize("backend", ["cpu", pytest.param("webgpu", marks=needs_webgpu)])
def test_frames_at_any_unit_are_the_unit_scale_ones(unit, backend):
    rng = np.random.default_rng(17)
    points = rng.uniform(-10, 10, (4100, 2)) * unit
    origin, axis = (1.5 * unit, -2.0 * unit), (3.0 * unit, 4.0 * unit)
    length = math.hypot(*axis)
    ue, un = axis[0] / length, axis[1] / length
    dx, dy = points[:, 0] - origin[0], points[:, 1] - origin[1]
    reference = np.column_stack([ue * dx + un * dy, ue * dy - un * dx])
    got = np.array(v.geo_local_frame_feature_rows_value(rows(points), origin, axis, backend))
    tolerance = 1e-14 if backend == "cpu" else 1e-5
    assert np.abs(got / unit - reference / unit).max() <= tolerance * 20.0
    single = v.geo_local_frame_features_value(*points[0], *origin, *axis)
    assert single == pytest.approx(tuple(reference[0]), rel=1e-15, abs=1e-15 * unit)


def test_latlng_bearing_between_points_closer_than_the_squares_hold():
    assert v.geo_initial_bearing_unit_vector_latlng_value(0.0, 0.0, 0.0, 1e-170) == (1.0, 0.0)
    assert v.geo_initial_bearing_unit_vector_latlng_value(0.0, 0.0, -1e-200, 0.0) == (0.0, -1.0)
    assert v.geo_initial_bearing_unit_vector_latlng_value(0.0, 5.0, 0.0, 5.0) is None


def grid_folds(unit, backend):
    grid = np.array([(i, j) for i in range(12) for j in range(12)], float) * unit
    coords = venlora.CoordinateMatrix(grid[:, 0], grid[:, 1])
    manifest = venlora.geo_buffered_spatial_cv(coords, 3, 1.5 * unit, "sha256:grid", "none", "1.0", {}, backend=backend)
    return manifest.folds()


@pytest.mark.parametrize("unit", UNITS)
@pytest.mark.parametrize("backend", ["cpu", pytest.param("webgpu", marks=needs_webgpu)])
def test_buffered_folds_at_any_unit_are_the_unit_scale_ones(unit, backend):
    assert grid_folds(unit, backend) == grid_folds(1.0, "cpu")


# The buffered split's device pass only rules pairs out where its rounding
# bound allows and measures the rest in double, so a far row, which drags the
# points' mean, costs it time, never a fold.
@needs_webgpu
@pytest.mark.parametrize("offset", [1e6, 1e9, 1e20, -1e30])
def test_buffered_folds_beside_a_far_row_are_the_cpus(offset):
    rng = np.random.default_rng(4)
    points = rng.uniform(0, 100, (400, 2))
    points[0] += offset
    coords = venlora.CoordinateMatrix(points[:, 0], points[:, 1])
    folds = [venlora.geo_buffered_spatial_cv(coords, 4, 7.0, "sha256:far", "none", "1.0", {}, backend=b).folds()
             for b in ("cpu", "webgpu")]
    assert folds[0] == folds[1]
