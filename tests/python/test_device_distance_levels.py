"""Device paths that measure distances and directions between coordinates:
the coordinates' level comes off in double before they are narrowed to single
precision, and a device neighbour search ranks the candidates single precision
cannot tell apart in double, by index on a tie, so that the neighbours and
their order are the CPU's."""

import hashlib
import json

import numpy as np
import pytest

import venlora
from venlora import _native as v


def webgpu_available():
    capabilities = json.loads(venlora.accelerator_capabilities_value())
    return any(b["backend"] == "webgpu" and b["available"] for b in capabilities["backends"])


pytestmark = pytest.mark.skipif(not webgpu_available(), reason="no WebGPU adapter")


def digest(values):
    return hashlib.sha256(np.ascontiguousarray(np.asarray(values, dtype=float)).tobytes()).hexdigest()[:16]


def spread(values):
    values = np.asarray(values, dtype=float)
    return float(values.max() - values.min())


# --- nearest-neighbour conformal quantiles: 400 calibration rows x 100 queries ---

def conformal(level, backend, scale=1.0):
    rng = np.random.default_rng(0)
    cx, cy = rng.uniform(0, 10, 400), rng.uniform(0, 10, 400)
    qx, qy = rng.uniform(0, 10, 100), rng.uniform(0, 10, 100)
    actual = rng.standard_normal(400) * (1 + cx / 5)
    move = lambda c: (c * scale + level).tolist()
    return np.array(v.prob_nearest_conformal_residual_quantiles_value(
        actual.tolist(), [0.0] * 400, move(cx), move(cy), move(qx), move(qy), 20, 0.1, 1, 1, 400, 400, backend))


@pytest.mark.parametrize("level,scale", [(1e3, 1.0), (1e4, 1.0), (1e6, 1.0), (-1e9, 1.0), (1e6, 1e-3), (0.0, 1e6)])
def test_conformal_quantiles_at_a_level_are_the_cpus(level, scale):
    np.testing.assert_array_equal(conformal(level, "webgpu", scale), conformal(level, "cpu", scale))


# --- routes, bearings and the local frame: 5,000 routes of length about 1.4 ---

def routes(level):
    rng = np.random.default_rng(0)
    o = rng.uniform(0, 10, (5000, 2))
    d = o + rng.standard_normal((5000, 2))
    return [tuple(r) for r in (o + level).tolist()], [tuple(r) for r in (d + level).tolist()]


@pytest.mark.parametrize("level", [1e5, 1e6, -1e9, 5e3])
def test_route_features_at_a_level_keep_every_route_and_the_cpus_values(level):
    o, d = routes(level)
    cpu, gpu = v.geo_route_feature_rows_value(o, d, "cpu"), v.geo_route_feature_rows_value(o, d, "webgpu")
    assert all(g is not None for g in gpu)
    cpu, gpu = np.array(cpu), np.array(gpu)
    cpu[:, :2] -= level
    gpu[:, :2] -= level
    for k in range(5):
        assert np.abs(gpu[:, k] - cpu[:, k]).max() <= 1e-3 * spread(cpu[:, k]), k
    bearings = v.geo_clockwise_bearing_unit_vector_rows_value(o, d, "webgpu")
    assert all(b is not None for b in bearings)
    assert np.abs(np.array(bearings) - cpu[:, 3:]).max() <= 1e-3 * spread(cpu[:, 3:])


def frame(level, backend):
    rng = np.random.default_rng(0)
    points = [tuple(r) for r in (rng.uniform(0, 10, (5000, 2)) + level).tolist()]
    return np.array(v.geo_local_frame_feature_rows_value(points, (level + 5.0, level - 3.0), (0.6, 0.8), backend))


@pytest.mark.parametrize("level", [1e5, 1e6, -1e9])
def test_local_frame_at_a_level_is_the_cpus(level):
    cpu, gpu = frame(level, "cpu"), frame(level, "webgpu")
    for k in range(2):
        assert np.abs(gpu[:, k] - cpu[:, k]).max() <= 1e-3 * spread(cpu[:, k])


CONFORMAL_NEAR_ZERO = "4501aee1156e0fb8"
ROUTES_NEAR_ZERO = "4f8412c9b0acfc79"
FRAME_NEAR_ZERO = "c898f49e3971f547"
SPILLOVER_MEAN = "9754d97afbd64106"


def test_near_zero_keeps_its_device_bits():
    # Recorded from the device paths before levels came off: near zero the
    # rows go to the kernel as they did.
    o, d = routes(0.0)
    assert digest(conformal(0.0, "webgpu")) == CONFORMAL_NEAR_ZERO
    assert digest(v.geo_route_feature_rows_value(o, d, "webgpu")) == ROUTES_NEAR_ZERO
    assert digest(frame(0.0, "webgpu")) == FRAME_NEAR_ZERO
    assert digest(spillover(0)[1]["mean_treated_control_distance"]) == SPILLOVER_MEAN


# --- spillover: 100 treated and 200 control regions over the sphere ---

def spillover(seed, gap_degrees=0.005):
    rng = np.random.default_rng(seed)
    lat, lon = rng.uniform(-60, 60, 300), rng.uniform(-180, 180, 300)
    lat[100], lon[100] = lat[0] + gap_degrees, lon[0]
    rows = [(f"u{i:03d}", "1", 1.0, i < 100, {}, float(lat[i]), float(lon[i]), None) for i in range(300)]
    return [json.loads(v.geo_causal_spillover_diagnostics(rows, [], b)) for b in ("cpu", "webgpu")]


def chord_minimum_km(seed, gap_degrees=0.005):
    """The closest treated-control pair in NumPy, from differences of unit vectors."""
    rng = np.random.default_rng(seed)
    lat, lon = rng.uniform(-60, 60, 300), rng.uniform(-180, 180, 300)
    lat[100], lon[100] = lat[0] + gap_degrees, lon[0]
    phi, lam = np.radians(lat), np.radians(lon)
    u = np.c_[np.cos(phi) * np.cos(lam), np.cos(phi) * np.sin(lam), np.sin(phi)]
    chord = np.linalg.norm(u[:100, None] - u[None, 100:], axis=2)
    return 2 * 6371.0088 * np.arcsin(np.minimum(chord.min() / 2, 1.0))


@pytest.mark.parametrize("seed,gap", [(0, 0.005), (1, 0.005), (2, 0.05), (3, 0.0), (4, 1e-6)])
def test_spillover_minimum_on_the_device_is_the_cpus(seed, gap):
    cpu, gpu = spillover(seed, gap)
    assert gpu["min_treated_control_distance"] == cpu["min_treated_control_distance"]
    assert cpu["min_treated_control_distance"] == pytest.approx(chord_minimum_km(seed, gap), rel=1e-9, abs=1e-9)
    assert gpu["mean_treated_control_distance"] == pytest.approx(cpu["mean_treated_control_distance"], rel=1e-6)


@pytest.mark.parametrize("seed", [1, 4])
def test_spillover_minimum_among_many_near_pairs_is_the_closest(seed):
    # Twenty controls each 5.6 to 7.7 km from a treated region, 111 m apart:
    # single precision alone cannot say which is closest.
    rng = np.random.default_rng(seed)
    lat, lon = rng.uniform(-60, 60, 300), rng.uniform(-180, 180, 300)
    gaps = 0.05 + 0.001 * rng.permutation(20)
    lat[100:120], lon[100:120] = lat[:20] + gaps, lon[:20]
    rows = [(f"u{i:03d}", "1", 1.0, i < 100, {}, float(lat[i]), float(lon[i]), None) for i in range(300)]
    cpu, gpu = (json.loads(v.geo_causal_spillover_diagnostics(rows, [], b)) for b in ("cpu", "webgpu"))
    assert gpu["min_treated_control_distance"] == cpu["min_treated_control_distance"]
    assert cpu["min_treated_control_distance"] == pytest.approx(6371.0088 * np.radians(0.05), rel=1e-6)


# --- neighbours on a whole-number grid: exact ties, ranked by index ---

def grid(level):
    sites = np.array([(x, y) for x in range(30) for y in range(30)], float)
    extra = np.random.default_rng(0).uniform(0, 29, (37, 2))
    queries = np.array([(x + 0.5, y + 0.5) for x in range(15) for y in range(15)], float)
    return np.vstack([sites, extra]) + level, queries + level


def tie_order(sites, queries, k):
    """The k nearest of each query in NumPy: exact squared distances, ties by index."""
    d = ((queries[:, None, :] - sites[None]) ** 2).sum(axis=2)
    return [list(np.lexsort((np.arange(len(sites)), row))[:k]) for row in d]


@pytest.mark.parametrize("level", [0.0, 1e3, 1e6, -1e9])
@pytest.mark.parametrize("k", [2, 5])
def test_deterministic_neighbours_on_the_device_tie_by_index(level, k):
    sites, queries = grid(level)
    gpu = v.geostats_deterministic_neighbors_value(sites, queries, k, "webgpu")
    assert gpu == v.geostats_deterministic_neighbors_value(sites, queries, k, "cpu")
    assert gpu == tie_order(sites - level, queries - level, k)


@pytest.mark.parametrize("level", [0.0, 1e3, 1e6])
def test_gp_on_the_device_has_the_cpus_neighbours_and_means(level):
    sites, queries = grid(level)
    y = np.sin(sites[:, 0] / 3) + np.cos(sites[:, 1] / 5)
    out = {}
    for b in ("cpu", "webgpu"):
        gp = venlora.NearestNeighborGPRegressor(n_neighbors=2, range=3.0, backend=b)
        gp.fit(sites, y)
        out[b] = gp.predict(queries)
    assert out["webgpu"][2] == out["cpu"][2]
    assert out["webgpu"][2] == tie_order(sites - level, queries - level, 2)
    np.testing.assert_array_equal(out["webgpu"][0], out["cpu"][0])
    np.testing.assert_array_equal(out["webgpu"][1], out["cpu"][1])
