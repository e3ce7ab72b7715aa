"""What docs/geo_core.md says of unclosed zone rings, of scaffold ids across
resolutions and of bearings between antipodes."""

import numpy as np
import pytest

import venlora

POINT = {"features": [{"id": "p", "geometry": {"type": "Point", "coordinates": [0.5, 0.5]}, "properties": {"v": 1.0}}]}
OUTER = {"id": "b", "geometry": {"type": "Polygon", "coordinates": [[[-5, -5], [5, -5], [5, 5], [-5, 5], [-5, -5]]]}}
SQUARE = [[1, 1], [0, 1], [0, 0], [1, 0]]


def square(ring):
    return {"id": "a", "geometry": {"type": "Polygon", "coordinates": [ring]}}


def test_a_ring_must_repeat_its_first_point():
    closed = venlora.weighted_overlay(POINT, {"features": [square(SQUARE + [SQUARE[0]]), OUTER]}, {"v": 1.0})
    assert closed["features"][0]["zone_id"] == "a"
    unclosed = venlora.weighted_overlay(POINT, {"features": [square(SQUARE), OUTER]}, {"v": 1.0})
    assert unclosed["features"][0]["zone_id"] == "b"
    with pytest.raises(ValueError, match=r"point \(0.5, 0.5\) does not belong to any zone"):
        venlora.weighted_overlay(POINT, {"features": [square(SQUARE)]}, {"v": 1.0})


def h3_cell(resolution, digits, base_cell=20):
    value = (1 << 59) | (resolution << 52) | (base_cell << 45)
    for r in range(1, 16):
        value |= (digits[r - 1] if r <= resolution else 7) << (3 * (15 - r))
    return value


def test_scaffold_ids_are_shared_only_within_one_resolution():
    parent = venlora.h3_scaffold_parent_id_value
    nine, sibling = h3_cell(9, [1, 2, 3, 4, 5, 6, 0, 1, 2]), h3_cell(9, [1, 2, 3, 4, 5, 0, 0, 0, 0])
    ten = h3_cell(10, [1, 2, 3, 4, 5, 6, 0, 1, 2, 3])
    assert parent(nine, 9, 5) == parent(sibling, 9, 5)
    assert parent(ten, 10, 5) != parent(nine, 9, 5)


@pytest.mark.parametrize("origin,destination,vector", [((0.0, 0.0), (0.0, 180.0), (1.0, 0.0)),
                                                       ((10.0, 20.0), (-10.0, -160.0), (-1.0, 0.0))])
def test_antipodes_get_a_unit_vector(origin, destination, vector):
    assert venlora.geo_initial_bearing_unit_vector_latlng_value(*origin, *destination) == vector


def test_routes_are_planar_in_the_coordinates_units():
    midpoint_x, midpoint_y, length, east, north = venlora.geo_route_feature_vector_value(179.9, 0.0, -179.9, 0.0)
    assert (midpoint_x, midpoint_y) == pytest.approx((0.0, 0.0), abs=1e-12)
    assert length == pytest.approx(359.8) and (east, north) == (-1.0, 0.0)
    # The great-circle bearing of the same route (latitude first) is due east, 0.2 degrees long.
    assert venlora.geo_initial_bearing_unit_vector_latlng_value(0.0, 179.9, 0.0, -179.9) == pytest.approx((1.0, 0.0))
    assert 2 * 6371.0088 * np.sin(np.radians(0.1)) == pytest.approx(22.2, abs=0.05)
