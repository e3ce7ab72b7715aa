"""weighted_overlay: zones, scores, rounding, the distance term, row order and every message."""

import json
import math

import numpy as np
import pytest

from venlora import _native

SQUARE = [[0, 0], [2, 0], [2, 2], [0, 2], [0, 0]]


def point(pid, x, y, **properties):
    return {"id": pid, "venlometry": {"type": "Point", "coordinates": [x, y]}, "properties": properties}


def zone(zid, ring, priority=None):
    feature = {"id": zid, "venlometry": {"type": "Polygon", "coordinates": [ring]}}
    if priority is not None:
        feature["properties"] = {"priority": priority}
    return feature


def collection(*features, **members):
    return {"features": list(features), **members}


def overlay(points, zones=None, weights=None, **options):
    zones = zones if zones is not None else collection(zone("z", SQUARE))
    return _native.weighted_overlay(collection(*points), zones, weights if weights is not None else {"v": 1.0},
                                    **options)


def scores(result):
    return {row["id"]: row["boost_score"] for row in result["features"]}


def haversine_m(lat1, lon1, lat2, lon2):
    """Independent great-circle distance on the 6,371 km sphere."""
    p1, p2 = math.radians(lat1), math.radians(lat2)
    a = math.sin((p2 - p1) / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(math.radians(lon2 - lon1) / 2) ** 2
    return 2 * 6_371_000 * math.asin(min(1.0, math.sqrt(a)))


def test_defaults_and_result_layout():
    result = overlay([point("a", 1, 1, v=2.5)])
    assert result == {
        "config": {"algorithm": "weighted_overlay", "rounding": {"mode": "half_even", "places": 6},
                   "weights": {"v": 1.0}, "zone_priority_multiplier": True},
        "features": [{"boost_score": 2.5, "id": "a", "rank": 1, "zone_id": "z"}],
        "scenario": "points_x_zones",
        "schema_version": 1,
    }
    assert list(result) == ["config", "features", "scenario", "schema_version"]
    assert list(result["features"][0]) == ["boost_score", "id", "rank", "zone_id"]


@pytest.mark.parametrize("value, precision, expected", [
    (0.125, 2, 0.12), (0.135, 2, 0.14), (-0.125, 2, -0.12), (1.005, 2, 1.0),
    (2.5, 0, 2.0), (3.5, 0, 4.0), (1.23456789, 6, 1.234568), (0.1 + 0.2, 1, 0.3),
])
def test_half_even_rounding(value, precision, expected):
    result = overlay([point("a", 1, 1, v=value)], precision=precision, include_debug=True)
    row = result["features"][0]
    assert row["boost_score"] == expected
    assert row["debug"] == {"linear": expected, "priority": 1.0, "spatial_term": 0.0}
    assert result["config"]["rounding"]["places"] == precision


def test_zone_membership_rules():
    diamond = [[1, 0], [0, 1], [-1, 0], [0, -1], [1, 0]]
    zones = collection(zone("diamond", diamond), zone("square", SQUARE), zone("big", [[-5, -5], [5, -5], [5, 5], [-5, 5], [-5, -5]]))
    result = overlay([point("centre", 0, 0), point("edge", 2, 1), point("corner", 2, 2), point("inner", 1, 1),
                      point("far", 4, -4)], zones)
    assert {r["id"]: r["zone_id"] for r in result["features"]} == {
        "centre": "diamond", "edge": "square", "corner": "square", "inner": "square", "far": "big"}
    # Without its closing vertex the square lacks its right edge (4, 0) -> (4, 4):
    # (1, 1) crosses no edge then and falls through to the next zone.
    open_square = [[4, 4], [0, 4], [0, 0], [4, 0]]
    fallback = zone("fallback", [[-1, -1], [5, -1], [5, 5], [-1, 5], [-1, -1]])
    assert overlay([point("p", 1, 1)], collection(zone("open", open_square), fallback))["features"][0]["zone_id"] == "fallback"
    closed = collection(zone("closed", open_square + [[4, 4]]), fallback)
    assert overlay([point("p", 1, 1)], closed)["features"][0]["zone_id"] == "closed"


@pytest.mark.parametrize("x, y, text", [(5, 2.5, "(5, 2.5)"), (-3.0, 1e-7, "(-3, 0.0000001)"),
                                        (1e20, 0.1, "(100000000000000000000, 0.1)")])
def test_point_outside_every_zone(x, y, text):
    with pytest.raises(ValueError) as info:
        overlay([point("inside", 1, 1), point("out", x, y)])
    assert str(info.value) == f"point {text} does not belong to any zone"


def test_linear_term_priority_and_weights():
    zones = collection(zone("hi", SQUARE, priority=3), zone("plain", [[2, 0], [4, 0], [4, 2], [2, 2], [2, 0]]),
                       zone("texty", [[4, 0], [6, 0], [6, 2], [4, 2], [4, 0]], priority="9"))
    points = [point("a", 1, 1, v=2, w=10, s="7"), point("b", 3, 1, v=1, w=1), point("c", 5, 1, v=1, w=None)]
    weights = {"v": 0.5, "w": 2, "s": 1, "missing": 4}
    on = scores(overlay(points, zones, weights))
    assert on == {"a": 63.0, "b": 2.5, "c": 0.5}
    off = scores(overlay(points, zones, weights, zone_priority_multiplier=False))
    assert off == {"a": 21.0, "b": 2.5, "c": 0.5}
    with pytest.raises(ValueError, match='^weight "w" must be numeric$'):
        overlay(points, zones, {"v": 1, "w": "2"})
    # Per-point checks: with no points a bad weight is echoed, not refused.
    result = _native.weighted_overlay(collection(), zones, {"w": "2"}, kernel="nope", origin=(0.0, 0.0),
                                      distance_alpha=1.0, bandwidth_meters=-1.0)
    assert result["features"] == [] and result["config"]["weights"] == {"w": "2"}


def test_distance_term_block_and_switches():
    p = [point("a", 1, 1, v=1)]
    with_origin = overlay(p, origin=(1.0, 1.0), distance_alpha=0.0)
    assert with_origin["config"]["distance_term"] == {"bandwidth_meters": None, "distance_alpha": 0.0,
                                                      "enabled": False, "kernel": "none", "source": "origin"}
    kernel_none = overlay(p, origin=(1.0, 1.0), distance_alpha=2.0, bandwidth_meters=5.0)
    assert kernel_none["config"]["distance_term"] == {"bandwidth_meters": 5.0, "distance_alpha": 2.0,
                                                      "enabled": False, "kernel": "none", "source": "origin"}
    assert scores(kernel_none) == {"a": 1.0}
    no_origin = overlay(p, kernel="gaussian", distance_alpha=1)
    assert no_origin["config"]["distance_term"]["source"] is None
    assert no_origin["config"]["distance_term"]["enabled"] is False
    assert no_origin["config"]["distance_term"]["distance_alpha"] == 1.0
    with pytest.raises(ValueError, match='^unknown kernel "Gauss\\\\"ian"$'):
        overlay(p, origin=(0.0, 0.0), distance_alpha=1.0, kernel='Gauss"ian', bandwidth_meters=1.0)
    for bad in (0.0, -3.0, float("inf"), float("nan")):
        with pytest.raises(ValueError, match="^bandwidth_meters must be positive and finite$"):
            overlay(p, origin=(0.0, 0.0), distance_alpha=1.0, kernel="nope", bandwidth_meters=bad)


@pytest.mark.parametrize("kernel", ["exponential", "gaussian", "bisquare"])
def test_kernels_with_given_and_automatic_bandwidths(kernel):
    # Positions in degrees (x = longitude, y = latitude), small enough to lie in the zone.
    pts = [point("a", 0.001, 0.001, v=1), point("b", 0.002, 0.001, v=2), point("a2", 0.001, 0.001, v=1),
           point("c", 0.0015, 0.0018, v=1), point("d", 0.0019, 0.0002, v=3)]
    zones = collection(zone("z", [[0, 0], [0.01, 0], [0.01, 0.01], [0, 0.01], [0, 0]], priority=2))
    origin = (0.0005, 0.0004)
    kernels = {"exponential": lambda u: math.exp(-u), "gaussian": lambda u: math.exp(-0.5 * u * u),
               "bisquare": lambda u: (1 - u * u) ** 2 if u < 1 else 0.0}

    def expected(bandwidth_of):
        out = {}
        for f in pts:
            x, y = f["venlometry"]["coordinates"]
            u = haversine_m(origin[1], origin[0], y, x) / bandwidth_of(x, y)
            spatial = kernels[kernel](u) * 0.7
            out[f["id"]] = round((1 + spatial) * (f["properties"]["v"] * 2), 6)
        return out

    def automatic(x, y):
        others = sorted(haversine_m(y, x, q["venlometry"]["coordinates"][1], q["venlometry"]["coordinates"][0])
                        for q in pts if q["venlometry"]["coordinates"] != [x, y])
        return max(others[min(len(others), 3) - 1], 1.0) if others else 1.0

    got = scores(_native.weighted_overlay(collection(*pts), zones, {"v": 1.0}, origin=origin, kernel=kernel,
                                          distance_alpha=0.7))
    assert got == pytest.approx(expected(automatic), abs=2e-6)
    given = scores(_native.weighted_overlay(collection(*pts), zones, {"v": 1.0}, origin=origin, kernel=kernel,
                                            distance_alpha=0.7, bandwidth_meters=150.0))
    assert given == pytest.approx(expected(lambda x, y: 150.0), abs=2e-6)


def test_automatic_bandwidth_edge_cases():
    zones = collection(zone("z", [[-10, -10], [10, -10], [10, 10], [-10, 10], [-10, -10]]))
    # One other distinct point 1e-7 degrees away (about 1 cm): the bandwidth is floored at 1 m.
    pts = [point("a", 0, 0, v=1), point("b", 0, 1e-7, v=1), point("b2", 0, 1e-7, v=1)]
    result = _native.weighted_overlay(collection(*pts), zones, {"v": 1.0}, origin=(0.0, 0.0), kernel="exponential",
                                      distance_alpha=1.0, include_debug=True)
    debug = {r["id"]: r["debug"]["spatial_term"] for r in result["features"]}
    assert debug["a"] == 1.0
    assert debug["b"] == pytest.approx(math.exp(-haversine_m(0, 0, 1e-7, 0) / 1.0), abs=1e-6)
    # A lone point (and its copies) uses 1 m; bisquare beyond the bandwidth gives 0.
    alone = _native.weighted_overlay(collection(point("a", 1, 1, v=1), point("a2", 1, 1, v=1)), zones, {"v": 1.0},
                                     origin=(0.0, 0.0), kernel="bisquare", distance_alpha=5.0, include_debug=True)
    assert [r["debug"]["spatial_term"] for r in alone["features"]] == [0.0, 0.0]


def test_antipodal_distances_stay_finite():
    world = collection(zone("world", [[-180, -90], [180, -90], [180, 90], [-180, 90], [-180, -90]]))
    pts = [point("antipode", 180, 0, v=1), point("near", 0, 0, v=1),
           point("near-antipode", -170.00000000000003, -10.000000000000002, v=1)]
    result = _native.weighted_overlay(collection(*pts), world, {"v": 1.0}, origin=(10.0, 10.0), kernel="exponential",
                                      distance_alpha=1.0, include_debug=True, precision=12)
    for row in result["features"]:
        assert row["boost_score"] is not None and row["debug"]["spatial_term"] is not None, row
    half_turn = math.pi * 6_371_000
    by_id = {r["id"]: r for r in result["features"]}
    # origin (10, 10) and (-170, -10) are antipodes: u = half a turn over the bandwidth.
    bandwidth = sorted(haversine_m(-10.000000000000002, -170.00000000000003, q[1], q[0]) for q in [(180, 0), (0, 0)])[1]
    assert by_id["near-antipode"]["debug"]["spatial_term"] == pytest.approx(math.exp(-half_turn / bandwidth), rel=1e-6)


def test_row_order_with_null_scores_and_byte_ordered_ids():
    pts = [point("b", 1, 1, v=1), point("a", 1, 1, v=1), point("ab", 1, 1, v=1), point("B", 1, 1, v=1),
           point("huge", 1, 1, v=1e308), point("top", 1, 1, v=5), point("a", 1.5, 1.5, v=1)]
    result = overlay(pts, weights={"v": 10.0})
    rows = result["features"]
    assert [(r["id"], r["boost_score"]) for r in rows] == [
        ("top", 50.0), ("B", 10.0), ("a", 10.0), ("a", 10.0), ("ab", 10.0), ("b", 10.0), ("huge", None)]
    assert [r["rank"] for r in rows] == list(range(1, 8))
    # Equal ids keep input order: the first "a" is at (1, 1).
    assert rows[2]["zone_id"] == rows[3]["zone_id"] == "z"


@pytest.mark.parametrize("points_members, zones_members, expected", [
    ({"name": "stores", "type": "FeatureCollection"}, {"name": "districts"}, "stores_x_districts"),
    ({"type": "FeatureCollection"}, {"type": "Zones", "name": 5}, "FeatureCollection_x_Zones"),
    ({}, {"name": None}, "points_x_zones"),
])
def test_scenario_names(points_members, zones_members, expected):
    result = _native.weighted_overlay(collection(point("a", 1, 1), **points_members),
                                      collection(zone("z", SQUARE), **zones_members), {})
    assert result["scenario"] == expected


def test_debug_only_when_asked():
    pts = [point("a", 1, 1, v=1), point("b", 1, 1, v=2)]
    assert all("debug" in r for r in overlay(pts, include_debug=True)["features"])
    assert not any("debug" in r for r in overlay(pts)["features"])


def feature_with(kind, **changes):
    base = point("p", 1, 1) if kind == "point" else zone("z", SQUARE)
    for key, value in changes.items():
        if key == "shape":
            base["venlometry"] = value
        elif value is ...:
            base.pop(key)
        else:
            base[key] = value
    return base


PARSER_CASES = [
    ("point", {"id": 5}, "point features must provide an id"),
    ("point", {"id": ...}, "point features must provide an id"),
    ("point", {"venlometry": ...}, 'point feature "p" is missing venlometry'),
    ("point", {"shape": {"coordinates": [1, 1]}}, 'point feature "p" venlometry is missing type'),
    ("point", {"shape": {"type": "point", "coordinates": [1, 1]}}, 'point feature "p" must use Point venlometry'),
    ("point", {"shape": {"type": "Point", "coordinates": {"x": 1}}}, 'point feature "p" is missing coordinates'),
    ("point", {"shape": {"type": "Point", "coordinates": [1]}}, 'point feature "p" must provide [x, y] coordinates'),
    ("point", {"shape": {"type": "Point", "coordinates": ["1", 1]}}, 'point feature "p" x coordinate must be numeric'),
    ("point", {"shape": {"type": "Point", "coordinates": [1, None]}}, 'point feature "p" y coordinate must be numeric'),
    ("point", {"id": 'q"\n'}, None),  # a valid feature: the quoting is checked below
    ("zone", {"id": 5}, "zone features must provide an id"),
    ("zone", {"venlometry": ...}, 'zone feature "z" is missing venlometry'),
    ("zone", {"shape": {"type": 1, "coordinates": []}}, 'zone feature "z" venlometry is missing type'),
    ("zone", {"shape": {"type": "polygon", "coordinates": [SQUARE]}}, 'zone feature "z" must use Polygon venlometry'),
    ("zone", {"shape": {"type": "Polygon"}}, 'zone feature "z" is missing polygon coordinates'),
    ("zone", {"shape": {"type": "Polygon", "coordinates": []}}, 'zone feature "z" is missing an outer ring'),
    ("zone", {"shape": {"type": "Polygon", "coordinates": [5]}}, 'zone feature "z" is missing an outer ring'),
    ("zone", {"shape": {"type": "Polygon", "coordinates": [[]]}}, "polygon ring must not be empty"),
    ("zone", {"shape": {"type": "Polygon", "coordinates": [[[0, 0], "1,1"]]}},
     'zone feature "z" ring coordinates must be arrays'),
    ("zone", {"shape": {"type": "Polygon", "coordinates": [[[0, 0], [3]]]}},
     'zone feature "z" ring coordinates must have two values'),
    ("zone", {"shape": {"type": "Polygon", "coordinates": [[["0", 0]]]}}, 'zone feature "z" x coordinate must be numeric'),
    ("zone", {"shape": {"type": "Polygon", "coordinates": [[[0, True]]]}}, 'zone feature "z" y coordinate must be numeric'),
]


@pytest.mark.parametrize("kind, changes, message", PARSER_CASES)
def test_feature_parser_messages(kind, changes, message):
    feature = feature_with(kind, **changes)
    pts = collection(feature) if kind == "point" else collection(point("p", 1, 1))
    zones = collection(feature) if kind == "zone" else collection(zone("z", SQUARE))
    if message is None:
        assert _native.weighted_overlay(pts, zones, {})["features"][0]["id"] == 'q"\n'
        with pytest.raises(ValueError) as info:
            _native.weighted_overlay(collection(feature_with("point", id='q"\n', venlometry=...)), zones, {})
        assert str(info.value) == 'point feature "q\\"\\n" is missing venlometry'
        return
    with pytest.raises(ValueError) as info:
        _native.weighted_overlay(pts, zones, {})
    assert str(info.value) == message


def test_parser_leniencies_and_message_order():
    holed = zone("z", SQUARE)
    holed["venlometry"]["coordinates"].append([[0.5, 0.5], [1.5, 0.5], [1.5, 1.5], [0.5, 0.5]])
    holed["venlometry"]["coordinates"][0][1] = [2, 0, 99]
    three = point("p", 1, 1, v=1)
    three["venlometry"]["coordinates"] = [1, 1, 3]
    assert overlay([three], collection(holed))["features"][0]["zone_id"] == "z"
    # The second point's failure is found before the first zone's.
    bad_zone = feature_with("zone", id=7)
    bad_point = feature_with("point", venlometry=...)
    with pytest.raises(ValueError, match='^point feature "p" is missing venlometry$'):
        _native.weighted_overlay(collection(point("ok", 1, 1), bad_point), collection(bad_zone), {})
    with pytest.raises(ValueError, match="^weights must be a JSON object$"):
        _native.weighted_overlay(collection(), collection(), [1])
    with pytest.raises(ValueError, match="^points must contain a features array$"):
        _native.weighted_overlay('{"features": []}', collection(), {})
    with pytest.raises(ValueError, match="^zones must contain a features array$"):
        _native.weighted_overlay(collection(), {"features": {}}, {})


def as_geojson(feature, keep=False):
    """The feature with its shape under the standard "geometry" member."""
    out = {k: v for k, v in feature.items() if k != "venlometry" or keep}
    out["geometry"] = feature["venlometry"]
    return out


def test_standard_geojson_geometry_is_read():
    zones = collection(zone("hi", SQUARE, priority=3), zone("lo", [[2, 0], [4, 0], [4, 2], [2, 2], [2, 0]]))
    pts = [point("a", 1, 1, v=2), point("b", 3, 1, v=5)]
    expected = {"a": ("hi", 6.0), "b": ("lo", 5.0)}
    standard = _native.weighted_overlay(
        {"type": "FeatureCollection", "features": [as_geojson(p) for p in pts]},
        {"type": "FeatureCollection", "features": [as_geojson(z) for z in zones["features"]]}, {"v": 1.0})
    assert {r["id"]: (r["zone_id"], r["boost_score"]) for r in standard["features"]} == expected
    # Both members present: "venlometry" decides, here placing b in "hi".
    both = as_geojson(pts[1], keep=True)
    both["geometry"] = {"type": "Point", "coordinates": [1.5, 1.5]}
    both["venlometry"] = {"type": "Point", "coordinates": [0.5, 0.5]}
    moved = overlay([both], zones, {"v": 1.0})["features"][0]
    assert (moved["zone_id"], moved["boost_score"]) == ("hi", 15.0)
    broken = as_geojson(pts[0], keep=True)
    broken["geometry"] = {"type": "Point", "coordinates": [1, 1]}
    broken["venlometry"] = {"type": "LineString", "coordinates": [[0, 0], [1, 1]]}
    with pytest.raises(ValueError) as info:
        overlay([broken], zones)
    assert str(info.value) == 'point feature "a" must use Point venlometry'


@pytest.mark.parametrize("kind, shape, message", [
    ("point", {"type": "LineString", "coordinates": [[0, 0], [1, 1]]}, 'point feature "p" must use Point venlometry'),
    ("point", None, 'point feature "p" venlometry is missing type'),
    ("zone", {"type": "MultiPolygon", "coordinates": [[SQUARE]]}, 'zone feature "z" must use Polygon venlometry'),
])
def test_a_geojson_geometry_of_another_kind_keeps_the_messages(kind, shape, message):
    feature = feature_with(kind, venlometry=...)
    feature["geometry"] = shape
    pts = collection(feature) if kind == "point" else collection(point("p", 1, 1))
    zones = collection(feature) if kind == "zone" else collection(zone("z", SQUARE))
    with pytest.raises(ValueError) as info:
        _native.weighted_overlay(pts, zones, {})
    assert str(info.value) == message


def test_payload_messages():
    nan_points = collection(point("a", 1, 1, v=float("nan")))
    with pytest.raises(ValueError, match="^invalid points payload: "):
        _native.weighted_overlay(nan_points, {"bad": float("inf")}, {})
    with pytest.raises(ValueError, match="^invalid zones payload: "):
        _native.weighted_overlay(collection(), {"bad": float("inf")}, {"w": float("nan")})
    with pytest.raises(ValueError, match="^invalid weights payload: "):
        _native.weighted_overlay(collection(), collection(), {"w": float("-inf")})
    with pytest.raises(TypeError, match="not JSON serializable"):
        _native.weighted_overlay(collection(), object(), {})


def test_argument_conversions_come_before_serialisation():
    unserialisable = object()
    with pytest.raises(TypeError, match="^argument 'origin': "):
        _native.weighted_overlay(unserialisable, collection(), {}, origin=[1.0, 2.0])
    with pytest.raises(ValueError, match="^expected tuple of length 2, but got tuple of length 3$"):
        _native.weighted_overlay(unserialisable, collection(), {}, origin=(1.0, 2.0, 3.0))
    with pytest.raises(TypeError, match="^argument 'origin': "):
        _native.weighted_overlay(unserialisable, collection(), {}, origin=(1.0, "2"))
    for name in ("kernel", "zone_priority_multiplier", "distance_alpha", "include_debug"):
        with pytest.raises(TypeError, match=f"^argument '{name}': "):
            _native.weighted_overlay(unserialisable, collection(), {}, **{name: None})
    with pytest.raises(OverflowError):
        _native.weighted_overlay(unserialisable, collection(), {}, precision=-1)
    none_means_absent = _native.weighted_overlay(collection(), collection(), {}, origin=None, bandwidth_meters=None)
    assert "distance_term" not in none_means_absent["config"]
    assert _native.weighted_overlay(collection(), collection(), {}, distance_alpha=1)["config"]["distance_term"][
        "distance_alpha"] == 1.0


def test_non_finite_options_are_refused():
    p = [point("a", 1, 1, v=1)]
    with pytest.raises(ValueError, match="^distance_alpha must be finite$"):
        overlay(p, distance_alpha=float("nan"), origin=(0.0, 0.0), kernel="gaussian")
    with pytest.raises(ValueError, match="^distance_alpha must be finite$"):
        overlay([], distance_alpha=float("inf"))
    for origin in [(float("nan"), 0.0), (0.0, float("inf"))]:
        with pytest.raises(ValueError, match="^origin must be finite$"):
            overlay(p, origin=origin, distance_alpha=1.0, kernel="exponential")
    with pytest.raises(ValueError, match="^precision must be at most 308$"):
        overlay(p, precision=309)
    # The three input checks come first.
    with pytest.raises(ValueError, match="^weights must be a JSON object$"):
        _native.weighted_overlay(collection(), collection(), [], precision=2**64 - 1)
    assert scores(overlay(p, precision=308)) == {"a": 1.0}


def test_concurrent_calls_agree():
    import threading

    pts = [point(f"p{i}", (i % 19) / 10, (i % 7) / 4, v=i % 5, w=i / 3) for i in range(400)]
    args = (collection(*pts), collection(zone("z", SQUARE, priority=2)), {"v": 1.5, "w": -0.25})
    options = dict(origin=(1.0, 1.0), kernel="gaussian", distance_alpha=0.5, include_debug=True)
    expected = _native.weighted_overlay(*args, **options)
    results, barrier = [None] * 8, threading.Barrier(8)

    def work(k):
        barrier.wait()
        results[k] = _native.weighted_overlay(*args, **options)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == expected for r in results)


# Zones given in degrees, as the page reads them (longitude, latitude): a
# local frame in metres mapped linearly onto degrees at latitude 52.5, so
# that a point outside a shape in metres is outside it in degrees too.
LON0, LAT0, METRES_PER_DEGREE = 13.4, 52.5, 6371008.8 * math.pi / 180


def degrees(east, north):
    return [LON0 + east / (METRES_PER_DEGREE * math.cos(math.radians(LAT0))), LAT0 + north / METRES_PER_DEGREE]


def square_m(side, turn, centre=(0.0, 0.0)):
    """The corners of a square in metres, counter-clockwise, turned by `turn` degrees."""
    c, s = math.cos(math.radians(turn)), math.sin(math.radians(turn))
    half = side / 2
    return [(centre[0] + c * x - s * y, centre[1] + s * x + c * y)
            for x, y in [(-half, -half), (half, -half), (half, half), (-half, half)]]


def ring_deg(corners):
    return [degrees(*p) for p in corners + corners[:1]]


def beside_edges(corners, offsets):
    """Points at each offset (metres) along the outward normal of every edge,
    at a tenth, half and nine tenths of its length; negative offsets are inside."""
    out = []
    for (ax, ay), (bx, by) in zip(corners, corners[1:] + corners[:1]):
        length = math.hypot(bx - ax, by - ay)
        nx, ny = (by - ay) / length, -(bx - ax) / length  # outward for a counter-clockwise ring
        for t in (0.1, 0.5, 0.9):
            for d in offsets:
                out.append((ax + t * (bx - ax) + d * nx, ay + t * (by - ay) + d * ny))
    return out


BACKGROUND = zone("background", ring_deg(square_m(2000.0, 0.0)))


@pytest.mark.parametrize("side", [5.0, 11.0, 20.0, 50.0])
@pytest.mark.parametrize("turn", [17.0, 30.0, 45.0, 71.0])
def test_points_beside_a_small_zone_in_degrees_stay_out_of_it(side, turn):
    corners = square_m(side, turn)
    zones = collection(zone("small", ring_deg(corners)), BACKGROUND)
    outside = beside_edges(corners, (0.1, 0.3, 0.5, 0.9))
    inside = beside_edges(corners, (-0.1, -0.5))
    points = [point(f"o{i}", *degrees(*p)) for i, p in enumerate(outside)]
    points += [point(f"i{i}", *degrees(*p)) for i, p in enumerate(inside)]
    got = {r["id"]: r["zone_id"] for r in overlay(points, zones)["features"]}
    assert {pid for pid, z in got.items() if z == "small"} == {f"i{i}" for i in range(len(inside))}


def adjacent_parcels(turn):
    """Two 10 m parcels side by side, sharing an edge, turned by `turn` degrees."""
    west = square_m(10.0, turn, centre=(-5 * math.cos(math.radians(turn)), -5 * math.sin(math.radians(turn))))
    east = square_m(10.0, turn, centre=(5 * math.cos(math.radians(turn)), 5 * math.sin(math.radians(turn))))
    return west, east


@pytest.mark.parametrize("turn", [12.0, 37.0, 60.0])
def test_points_inside_the_second_of_two_adjacent_parcels_go_to_it(turn):
    west, east = adjacent_parcels(turn)
    zones = collection(zone("west", ring_deg(west)), zone("east", ring_deg(east)), BACKGROUND)
    # east's first edge after its lower-left corner runs along the bottom; its
    # last one (upper left back to lower left) is the edge shared with west.
    shared = [east[3], east[0]]
    into_east = beside_edges(shared, (-0.1, -0.3, -0.6, -0.9))[:12]  # inside east: the normal of its ring edge
    points = [point(f"e{i}", *degrees(*p)) for i, p in enumerate(into_east)]
    # Points on the shared edge belong to both parcels: the first listed wins.
    on_edge = [tuple((a + b) / 2 for a, b in zip(degrees(*shared[0]), degrees(*shared[1]))),
               tuple(degrees(*shared[0])), tuple(degrees(*shared[1]))]
    points += [point(f"s{i}", *p) for i, p in enumerate(on_edge)]
    got = {r["id"]: r["zone_id"] for r in overlay(points, zones)["features"]}
    assert got == {**{f"e{i}": "east" for i in range(12)}, **{f"s{i}": "west" for i in range(3)}}


def test_degree_zones_agree_with_shapely():
    geometry = pytest.importorskip("shapely.geometry")
    rng = np.random.default_rng(7)
    west, east = adjacent_parcels(23.0)
    small = square_m(6.0, 41.0, centre=(0.0, 9.0))
    rings = {"small": ring_deg(small), "west": ring_deg(west), "east": ring_deg(east),
             "background": BACKGROUND["venlometry"]["coordinates"][0]}
    zones = collection(*(zone(name, ring) for name, ring in rings.items()))
    shapes = {name: geometry.Polygon(ring) for name, ring in rings.items()}
    metres = rng.uniform(-15.0, 15.0, (3000, 2))
    points = [point(f"p{i}", *degrees(e, n)) for i, (e, n) in enumerate(metres)]
    got = {r["id"]: r["zone_id"] for r in overlay(points, zones)["features"]}
    expected = {p["id"]: next(name for name, shape in shapes.items()
                              if shape.covers(geometry.Point(p["venlometry"]["coordinates"]))) for p in points}
    assert got == expected
