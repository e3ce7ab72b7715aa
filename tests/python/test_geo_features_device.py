"""Route features and local frame rows on WebGPU against the CPU's: routes held at
levels of their own (routes of cities far apart), an origin far from the points, and
coordinates beyond single precision's range."""
import numpy as np
import pytest

from machine_backends import available_backends
from venlora import _native as native

pytestmark = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")


def routes(city_spacing, scale=1.0, count=1200, seed=0):
    """Routes of length about 1 from points over 10 x 10 squares of 8 x 8 cities
    `city_spacing` apart."""
    rng = np.random.default_rng(seed)
    o = rng.integers(0, 8, (count, 2)) * city_spacing + rng.uniform(0, 10, (count, 2))
    d = o + rng.standard_normal((count, 2))
    return [tuple(r) for r in (o * scale).tolist()], [tuple(r) for r in (d * scale).tolist()]


# Before, one level for all coordinates: 0.93 % of a route's length off with cities 1e3
# apart, 39 % at 1e5, routes lost at 1e6; refused at x 1e39 ("dense layer inputs must be
# finite"); 3.7e-5 of the shortest routes' lengths at unit 1.
@pytest.mark.parametrize("city_spacing, scale", [(0.0, 1.0), (1e3, 1.0), (1e5, 1.0), (1e6, 1.0), (1e3, -1.0),
                                                 (0.0, 1e39), (1e5, 1e-39), (0.0, 1e30), (1e6, 1e-100)])
def test_route_features_are_the_cpus_to_single_precision_of_each_route(city_spacing, scale):
    o, d = routes(city_spacing, scale)
    cpu = np.array(native.geo_route_feature_rows_value(o, d, "cpu"), dtype=float)
    device = np.array(native.geo_route_feature_rows_value(o, d, "webgpu"), dtype=float)
    length = cpu[:, 2:3]
    # A route within 2**10 of its half-length from the level goes as it is and
    # keeps single precision's rounding of its coordinates (2**-22 of their size).
    midpoint = np.abs(cpu[:, :2]).max(axis=1, keepdims=True)
    own = np.where(midpoint > 1024.0 * length / 2, 0.0, 2.0**-22 * midpoint)
    assert np.all(np.abs(device[:, :3] - cpu[:, :3]) <= 2e-6 * length + own)
    assert np.all(np.abs(device[:, 3:] - cpu[:, 3:]) <= 2e-6 + own / length)


# Before: an origin 1e6 from points over 10 x 10 gave frame rows 1.2 % of that spread off
# (its part went to the device as a single-precision bias), 79 % at 1e8; refused at
# x 1e39; 0 for every row at x 1e-300.
@pytest.mark.parametrize("origin, scale", [((5.0, -3.0), 1.0), ((1e5, 1e5), 1.0), ((1e6, -1e6), 1.0),
                                           ((1e8, 0.0), 1.0), ((5.0, -3.0), 1e39), ((5.0, -3.0), 1e-300),
                                           ((1e6, -1e6), 1e-30)])
def test_local_frame_rows_are_the_cpus_to_single_precision_of_the_points_spread(origin, scale):
    points = np.random.default_rng(0).uniform(0, 10, (4096, 2)) * scale
    rows = [tuple(p) for p in points.tolist()]
    at = (origin[0] * scale, origin[1] * scale)
    cpu = np.array(native.geo_local_frame_feature_rows_value(rows, at, (0.6, 0.8), "cpu"))
    device = np.array(native.geo_local_frame_feature_rows_value(rows, at, (0.6, 0.8), "webgpu"))
    assert np.max(np.abs(device - cpu)) <= 1e-6 * 10.0 * scale


def test_the_page_states_the_device_routes_and_frames():
    from pathlib import Path
    text = " ".join((Path(__file__).resolve().parents[2] / "docs" / "geo_core.md").read_text().split())
    assert ("on 1,200 routes of length about 1 in cities 10³, 10⁵ or 10⁶ apart, and at × 10³⁹, the lengths, midpoints "
            "and directions are the CPU's within 2e-6 of each route's length beside that rounding, and on 4,096 points over 10 × 10 with the "
            "origin 10⁶ away, or × 10³⁹ or × 10⁻³⁰⁰, the frame coordinates within 1e-6 of the points' spread.") in text
    assert len(routes(1e3)[0]) == 1200


# Before, refused at x 1e39 and x 1e30 ("pairwise-distance inputs must be finite", "dense
# layer inputs must be finite") and 13 of the points' spread off at x 1e-30 (the squares
# underflowed); buffered folds were refused at x 1e39, x 1e20 and x 1e-30.
@pytest.mark.parametrize("scale", [1.0, 1e39, 1e30, 1e-30, 1e20])
def test_anchor_distances_and_buffered_folds_beyond_the_range_are_the_cpus(scale):
    import venlora
    rng = np.random.default_rng(0)
    points, anchors = rng.uniform(0, 10, (300, 2)) * scale, rng.uniform(0, 10, (64, 2)) * scale
    rows = lambda a: [tuple(p) for p in a.tolist()]
    cpu, device = (np.array(native.geo_radial_anchor_distance_rows_value(rows(points), rows(anchors), b))
                   for b in ("cpu", "webgpu"))
    assert np.max(np.abs(device - cpu)) <= 1e-4 * scale
    coords = rng.uniform(0, 100, (300, 2)) * scale
    folds = {b: venlora.geo_buffered_spatial_cv(venlora.CoordinateMatrix(coords[:, 0], coords[:, 1]), 4, 5.0 * scale,
                                                "sha256:data", "EPSG:3857", "1.0", {"numpy": "2.0"}, backend=b).folds()
             for b in ("cpu", "webgpu")}
    assert folds["webgpu"] == folds["cpu"]


# 300 points over 1e5 x 1e5: the device's expanded squares round by about 150 there, so
# a buffer just above a pair's distance (x (1 + 1e-6)) dropped a training row the CPU
# keeps out, for the pairs of rows 70 and 168 (2 of 80 such buffers before).
@pytest.mark.parametrize("row", [70, 168, 0, 7])
@pytest.mark.parametrize("share", [1.0 - 1e-6, 1.0 + 1e-6])
def test_buffered_folds_with_a_buffer_at_a_pairs_distance_are_the_cpus(row, share):
    import venlora
    coords = np.random.default_rng(0).uniform(0, 1e5, (300, 2))
    d = np.sqrt(((coords[row] - coords) ** 2).sum(-1))
    d[row] = np.inf
    folds = {b: venlora.geo_buffered_spatial_cv(venlora.CoordinateMatrix(coords[:, 0], coords[:, 1]), 4, d.min() * share,
                                                "sha256:data", "EPSG:3857", "1.0", {"numpy": "2.0"}, backend=b).folds()
             for b in ("cpu", "webgpu")}
    assert folds["webgpu"] == folds["cpu"]
