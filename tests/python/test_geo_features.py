"""Route, bearing, anchor, RBF and local-frame features and the coordinate checks, from Python."""

import json
import math

import numpy as np
import pytest

from venlora import _native

NAN, INF = float("nan"), float("inf")


def unknown_backend_message():
    with pytest.raises(ValueError) as info:
        _native.geo_route_feature_rows_value([], [], "no-such-backend")
    return str(info.value)


def test_single_pair_worked_values():
    assert _native.geo_route_feature_vector_value(0, 0, 3, 4) == (1.5, 2.0, 5.0, 0.6, 0.8)
    assert _native.geo_clockwise_bearing_unit_vector_value(0, 0, 3, 4) == (0.6, 0.8)
    east = _native.geo_initial_bearing_unit_vector_latlng_value(0, 10, 0, 11)
    north = _native.geo_initial_bearing_unit_vector_latlng_value(10, 5, 11, 5)
    assert east == pytest.approx((1.0, 0.0), abs=1e-15) and north == pytest.approx((0.0, 1.0), abs=1e-15)
    assert _native.geo_radial_anchor_distances_value(0, 0, [(3, 4), (0, 0)]) == [5.0, 0.0]
    assert _native.geo_rbf_anchor_features_value(0, 0, [(2, 0), (0, 0)], 2) == [0.6065306597126334, 1.0]
    for axis, expected in [((1, 0), (2.0, 3.0)), ((0, 1), (3.0, -2.0)), ((2, 0), (2.0, 3.0))]:
        assert _native.geo_local_frame_features_value(2, 3, 0, 0, *axis) == expected
    assert _native.geo_normalize_coordinate_value(1.5, "lat") == 1.5
    assert _native.geo_validate_equal_row_count_value("weights", 4, 4) is None


def test_initial_bearing_matches_the_spherical_formula():
    rng = np.random.default_rng(4)
    lat1, lat2 = rng.uniform(-80, 80, 50), rng.uniform(-80, 80, 50)
    lon1, lon2 = rng.uniform(-180, 180, 50), rng.uniform(-180, 180, 50)
    theta = np.arctan2(np.sin(np.radians(lon2 - lon1)) * np.cos(np.radians(lat2)),
                       np.cos(np.radians(lat1)) * np.sin(np.radians(lat2))
                       - np.sin(np.radians(lat1)) * np.cos(np.radians(lat2)) * np.cos(np.radians(lon2 - lon1)))
    rows = _native.geo_initial_bearing_unit_vector_rows_latlng_value(list(zip(lat1, lon1)), list(zip(lat2, lon2)))
    np.testing.assert_allclose(np.array(rows), np.column_stack([np.sin(theta), np.cos(theta)]), atol=1e-12)


# (single-pair call, rows call) for inputs without a usable direction or with
# non-finite values: the single-pair function gives None, the rows function refuses
# (or gives None where the values are finite).
def test_none_where_the_rows_functions_refuse():
    # Only equal points, or a length beyond double's range, have no direction.
    for o, d in [((1, 2), (1, 2)), ((-1e308, 0), (1e308, 0)), ((0, 0), (1.5e308, 1.5e308))]:
        assert _native.geo_route_feature_vector_value(*o, *d) is None
        assert _native.geo_clockwise_bearing_unit_vector_value(*o, *d) is None
        assert _native.geo_route_feature_rows_value([o], [d]) == [None]
        assert _native.geo_clockwise_bearing_unit_vector_rows_value([o], [d]) == [None]
    for lat in (-90, -12.5, 0, 45, 90):
        assert _native.geo_initial_bearing_unit_vector_latlng_value(lat, 7, lat, 7) is None
    for o, d in [((NAN, 0), (1, 1)), ((0, 0), (INF, 1)), ((0, -INF), (1, 1))]:
        assert _native.geo_route_feature_vector_value(*o, *d) is None
        assert _native.geo_initial_bearing_unit_vector_latlng_value(*o, *d) is None
        for rows in (_native.geo_route_feature_rows_value, _native.geo_clockwise_bearing_unit_vector_rows_value,
                     _native.geo_initial_bearing_unit_vector_rows_latlng_value):
            with pytest.raises(ValueError, match="^origins and destinations must be finite$"):
                rows([o], [d])
    for axis in [(0, 0), (INF, 0), (NAN, 1)]:
        assert _native.geo_local_frame_features_value(2, 3, 0, 0, *axis) is None
        with pytest.raises(ValueError, match="^axis must have finite nonzero length$"):
            _native.geo_local_frame_feature_rows_value([(2, 3)], (0, 0), axis)
    nan_frame = _native.geo_local_frame_features_value(NAN, 3, 0, 0, 1, 0)
    assert all(math.isnan(v) for v in nan_frame)
    with pytest.raises(ValueError, match="^points, origin, and axis must be finite$"):
        _native.geo_local_frame_feature_rows_value([(NAN, 3)], (0, 0), (1, 0))
    assert math.isnan(_native.geo_radial_anchor_distances_value(NAN, 0, [(1, 1)])[0])
    with pytest.raises(ValueError, match="^points and anchors must be finite$"):
        _native.geo_radial_anchor_distance_rows_value([(NAN, 0)], [(1, 1)])
    with pytest.raises(ValueError, match="^points and anchors must be finite$"):
        _native.geo_rbf_anchor_feature_rows_value([(0, 0)], [(1, INF)], 1.0)


def test_rows_check_order_and_backends():
    unknown = unknown_backend_message()
    # The row count before finiteness, finiteness before the backend.
    for rows in (_native.geo_route_feature_rows_value, _native.geo_clockwise_bearing_unit_vector_rows_value,
                 _native.geo_initial_bearing_unit_vector_rows_latlng_value):
        with pytest.raises(ValueError, match="^origins and destinations must have the same number of rows$"):
            rows([(NAN, 0)], [(0, 0), (1, 1)], "no-such-backend")
        with pytest.raises(ValueError, match="^origins and destinations must be finite$"):
            rows([(NAN, 0)], [(0, 0)], "no-such-backend")
        assert rows([], []) == []
        with pytest.raises(ValueError) as info:
            rows([], [], "no-such-backend")
        assert str(info.value) == unknown
        with pytest.raises(TypeError, match="^argument 'backend': "):
            rows([], [], None)
    with pytest.raises(ValueError) as info:
        _native.geo_local_frame_feature_rows_value([], (0, 0), (1, 0), "no-such-backend")
    assert str(info.value) == unknown
    with pytest.raises(ValueError) as info:
        _native.geo_radial_anchor_distance_rows_value([(0, 0)], [(1, 1)], "no-such-backend")
    assert str(info.value) == unknown
    assert _native.geo_route_feature_rows_value([(0, 0)], [(3, 4)], "CPU") == [(1.5, 2.0, 5.0, 0.6, 0.8)]


def test_empty_anchor_and_point_lists():
    assert _native.geo_radial_anchor_distances_value(NAN, 0, [], "no-such-backend") == []
    assert _native.geo_radial_anchor_distance_rows_value([(NAN, 0), (1, 1)], [], "no-such-backend") == [[], []]
    assert _native.geo_radial_anchor_distance_rows_value([], [(NAN, 0)], "no-such-backend") == []
    assert _native.geo_rbf_anchor_feature_rows_value([(0, 0)], [], 1.0, "no-such-backend") == [[]]


@pytest.mark.parametrize("scale", [0.0, -1.0, NAN, INF, 1e-170, 5e-324])
def test_length_scale_refused_first(scale):
    # A subnormal or tiny scale squares to 0: the RBF of a zero distance would be 0/0.
    with pytest.raises(ValueError, match="^length_scale must be finite and positive$"):
        _native.geo_rbf_anchor_features_value(0, 0, [], scale, "no-such-backend")
    with pytest.raises(ValueError, match="^length_scale must be finite and positive$"):
        _native.geo_rbf_anchor_feature_rows_value([(NAN, 0)], [(0, 0)], scale)


def test_rows_match_numpy_references():
    rng = np.random.default_rng(12)
    o, d = rng.normal(0, 50, (300, 2)), rng.normal(0, 50, (300, 2))
    anchors = rng.normal(0, 50, (17, 2))
    to_pairs = lambda a: [tuple(map(float, r)) for r in a]  # noqa: E731
    routes = np.array(_native.geo_route_feature_rows_value(to_pairs(o), to_pairs(d)))
    delta = d - o
    length = np.hypot(delta[:, 0], delta[:, 1])
    expected = np.column_stack([(o + d) / 2, length, delta / length[:, None]])
    np.testing.assert_allclose(routes, expected, rtol=1e-14, atol=1e-12)
    distances = np.sqrt(((o[:, None, :] - anchors[None, :, :]) ** 2).sum(axis=2))
    np.testing.assert_allclose(_native.geo_radial_anchor_distance_rows_value(to_pairs(o), to_pairs(anchors)),
                               distances, rtol=1e-14)
    np.testing.assert_allclose(_native.geo_rbf_anchor_feature_rows_value(to_pairs(o), to_pairs(anchors), 30.0),
                               np.exp(-distances**2 / (2 * 30.0**2)), rtol=1e-13)
    np.testing.assert_allclose(_native.geo_rbf_anchor_features_value(*o[0], to_pairs(anchors), 30.0),
                               np.exp(-distances[0]**2 / (2 * 30.0**2)), rtol=1e-13)
    origin, axis = (3.0, -4.0), (1.0, 2.0)
    u = np.array(axis) / np.hypot(*axis)
    rel = o - np.array(origin)
    frame = np.column_stack([rel @ u, u[0] * rel[:, 1] - u[1] * rel[:, 0]])
    np.testing.assert_allclose(_native.geo_local_frame_feature_rows_value(to_pairs(o), origin, axis), frame,
                               rtol=1e-13, atol=1e-12)


def test_argument_conversions():
    with pytest.raises(ValueError, match="^expected tuple of length 2, but got tuple of length 3$"):
        _native.geo_route_feature_rows_value([(0, 0, 0)], [(1, 1)])
    with pytest.raises(TypeError, match="^argument 'destinations': 'list' object cannot be converted to 'tuple'$"):
        _native.geo_route_feature_rows_value([(0, 0)], [[1, 1]])
    with pytest.raises(TypeError, match="^argument 'origins': "):
        _native.geo_route_feature_rows_value("ab", [])
    with pytest.raises(TypeError, match="^argument 'anchors': "):
        _native.geo_radial_anchor_distances_value(0, 0, [("a", 1)])
    with pytest.raises(TypeError, match="^argument 'origin': "):
        _native.geo_local_frame_feature_rows_value([], [0, 0], (1, 0))
    with pytest.raises(ValueError, match="^expected tuple of length 2, but got tuple of length 1$"):
        _native.geo_local_frame_feature_rows_value([], (0, 0), (1,))
    with pytest.raises(TypeError, match="^argument 'origin_y': "):
        _native.geo_route_feature_vector_value(0, "1", 2, 3)
    with pytest.raises(OverflowError):
        _native.geo_validate_equal_row_count_value("w", -1, 2)
    # Numbers of any kind convertible to float, and NumPy scalars.
    assert _native.geo_route_feature_rows_value([(np.float32(0), 0)], [(3, np.int64(4))]) == [(1.5, 2.0, 5.0, 0.6, 0.8)]


def test_coordinate_check_messages():
    for bad in (INF, -INF, NAN):
        with pytest.raises(ValueError) as info:
            _native.geo_normalize_coordinate_value(bad, "lat")
        assert str(info.value) == "invalid input: lat must be a finite coordinate"
    with pytest.raises(ValueError) as info:
        _native.geo_validate_equal_row_count_value("weights", 3, 4)
    assert str(info.value) == "invalid input: coordinate feature 'weights' has 3 rows, expected 4"


def test_rows_do_not_depend_on_the_thread_count(thread_counts_agree):
    script = (
        "import hashlib, json, numpy as np; from venlora import _native as n\n"
        "rng = np.random.default_rng(3)\n"
        "o = [tuple(r) for r in rng.normal(0, 9, (20000, 2)).tolist()]\n"
        "d = [tuple(r) for r in rng.normal(0, 9, (20000, 2)).tolist()]\n"
        "a = [tuple(r) for r in rng.normal(0, 9, (24, 2)).tolist()]\n"
        "out = [n.geo_route_feature_rows_value(o, d), n.geo_clockwise_bearing_unit_vector_rows_value(o, d),\n"
        "       n.geo_initial_bearing_unit_vector_rows_latlng_value(o, d), n.geo_radial_anchor_distance_rows_value(o, a),\n"
        "       n.geo_rbf_anchor_feature_rows_value(o, a, 4.0), n.geo_local_frame_feature_rows_value(o, (1.0, 2.0), (3.0, 1.0))]\n"
        "print(hashlib.sha256(json.dumps(out).encode()).hexdigest())\n"
    )
    thread_counts_agree(script)


def test_many_threads_at_once_get_the_single_thread_results():
    import threading

    rng = np.random.default_rng(8)
    o = [tuple(r) for r in rng.normal(0, 9, (3000, 2)).tolist()]
    d = [tuple(r) for r in rng.normal(0, 9, (3000, 2)).tolist()]
    anchors = o[:20]
    calls = [lambda: _native.geo_route_feature_rows_value(o, d),
             lambda: _native.geo_initial_bearing_unit_vector_rows_latlng_value(o, d),
             lambda: _native.geo_rbf_anchor_feature_rows_value(o, anchors, 3.0),
             lambda: _native.geo_local_frame_feature_rows_value(o, (1.0, 1.0), (0.0, 2.0)),
             lambda: _native.h3_expand_sparse_set_value(list(range(0, 30000, 7)), 9, [5, 7]),
             lambda: _native.geo_assemble_route_sparse_rows_value([[i % 5, i % 3] for i in range(3000)])]
    expected = [call() for call in calls]
    results, errors = {}, []
    barrier = threading.Barrier(12)

    def work(k):
        barrier.wait()
        try:
            results[k] = calls[k % len(calls)]()
        except BaseException as exc:  # reported to the test thread
            errors.append(exc)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(12)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert all(results[k] == expected[k % len(calls)] for k in range(12))
