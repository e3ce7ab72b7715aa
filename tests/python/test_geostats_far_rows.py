"""Geostatistics beside far rows, at a level and at the ends of double's range:
the semivariogram's device path with a few rows far from the rest, the WLS grid
on the device with a level on its semivariances and nuggets, and the lengths of
the semivariogram, the GP duplicate check and the GP itself where their squares
leave double's range. References are NumPy's or unit 1's."""

import json

import numpy as np
import pytest

import venlora
from machine_backends import available_backends

DEVICE = "webgpu" in available_backends()
needs_device = pytest.mark.skipif(not DEVICE, reason="no WebGPU device")
BACKENDS = ["cpu", pytest.param("webgpu", marks=needs_device)]


def semivariogram(points, values, max_distance, backend, bins=8):
    return json.loads(venlora.geostats_empirical_semivariogram_value(
        np.ascontiguousarray(points), np.ascontiguousarray(values), bins, max_distance, backend=backend))


def numpy_bins(points, values, max_distance, bins=8):
    """Pair counts and mean half squared differences per lag class, in NumPy."""
    i, j = np.triu_indices(len(points), 1)
    d = np.hypot(points[i, 0] - points[j, 0], points[i, 1] - points[j, 1])
    s = 0.5 * (values[i] - values[j]) ** 2
    keep = d <= max_distance
    k = np.minimum((d[keep] / (max_distance / bins)).astype(int), bins - 1)
    counts = np.bincount(k, minlength=bins)
    sums = np.bincount(k, weights=s[keep], minlength=bins)
    return counts, sums / np.maximum(counts, 1)


def plot(seed=7, n=1500):
    rng = np.random.default_rng(seed)
    points = rng.uniform(0, 100, (n, 2))
    return points, np.sin(points[:, 0] / 10) + 0.1 * rng.standard_normal(n)


# (far offset, rows moved, unit): a few rows or one far from the rest, at other units.
FAR = [(1e4, 3, 1.0), (1e7, 3, 1.0), (-1e9, 3, 1.0), (1e7, 1, 1.0), (-1e9, 1, 1.0),
       (1e7, 3, 1e-9), (1e7, 3, 1e-3), (1e7, 3, 1e3), (1e7, 3, 1e9), (-1e9, 1, 1e9)]


@needs_device
@pytest.mark.parametrize("offset, rows, unit", FAR)
def test_far_rows_leave_the_device_semivariogram_the_cpus_bins(offset, rows, unit):
    points, values = plot()
    points[:rows] += offset
    points *= unit
    cpu = semivariogram(points, values, 60.0 * unit, "cpu")
    device = semivariogram(points, values, 60.0 * unit, "webgpu")
    counts, means = numpy_bins(points, values, 60.0 * unit)
    assert [b["pair_count"] for b in cpu] == counts.tolist()
    assert [b["pair_count"] for b in device] == counts.tolist()
    np.testing.assert_allclose([b["semivariance"] for b in device], means, rtol=1e-5)


@needs_device
def test_far_values_leave_the_device_semivariogram_the_cpus_bins():
    # Three rows 1,000 away in place (beyond the largest lag) and 1e7 in value.
    points, values = plot()
    points[:3] += 1e3
    values[:3] += 1e7
    device = semivariogram(points, values, 60.0, "webgpu")
    counts, means = numpy_bins(points, values, 60.0)
    assert [b["pair_count"] for b in device] == counts.tolist()
    np.testing.assert_allclose([b["semivariance"] for b in device], means, rtol=1e-5)


@needs_device
@pytest.mark.parametrize("shift", [0.0, 1e6])
def test_plots_without_far_rows_keep_the_device_path(shift):
    # A plot at a level is no far row: its centre takes the level off.
    points, values = plot(n=600)
    points += shift
    cpu = semivariogram(points, values, 60.0, "cpu")
    device = semivariogram(points, values, 60.0, "webgpu")
    assert [b["pair_count"] for b in device] == [b["pair_count"] for b in cpu]
    assert device != cpu  # single precision's own last digits
    np.testing.assert_allclose([b["semivariance"] for b in device], [b["semivariance"] for b in cpu], rtol=1e-4)


@pytest.mark.parametrize("backend", BACKENDS)
@pytest.mark.parametrize("unit", [1e-300, 2.0 ** -1000, 1e-170, 1e160, 1e300])
def test_semivariogram_lengths_hold_at_the_ends_of_the_range(backend, unit):
    points, values = plot(n=300)
    reference = semivariogram(points, values, 60.0, "cpu")
    at_unit = semivariogram(points * unit, values, 60.0 * unit, backend)
    assert [b["pair_count"] for b in at_unit] == [b["pair_count"] for b in reference]
    np.testing.assert_allclose([b["lag_center"] / unit for b in at_unit], [b["lag_center"] for b in reference],
                               rtol=1e-12)
    np.testing.assert_allclose([b["semivariance"] for b in at_unit], [b["semivariance"] for b in reference],
                               rtol=1e-5 if backend == "webgpu" else 0)
    # Without a maximum distance the largest pair sets the classes.
    largest = semivariogram(points * unit, values, None, backend)[-1]["lag_end"]
    assert largest / unit == pytest.approx(max(np.hypot(*(points[:, None] - points[None]).transpose(2, 0, 1)).ravel()),
                                           rel=1e-6)


# The grid of the variogram fit: 12 bins of an exponential model with a nugget.
H = np.linspace(0.5, 12, 12)
SEMIVARIANCES = 0.2 + 1.8 * (1 - np.exp(-H / 3)) + 0.02 * np.random.default_rng(5).standard_normal(12)
COUNTS = 100 + 7 * np.arange(12)
RANGES, SILLS, NUGGETS = np.linspace(1, 6, 20), np.linspace(1, 3, 20), np.linspace(0, 0.5, 20)


def wls(level, scale, backend):
    width = H[1] - H[0]
    bins = [dict(lag_start=max(float(c - width / 2), 0.0), lag_end=float(c + width / 2), lag_center=float(c),
                 semivariance=float(s * scale + level), pair_count=int(n)) for c, s, n in zip(H, SEMIVARIANCES, COUNTS)]
    return json.loads(venlora.geostats_fit_variogram_wls_value(
        bins, ["exponential"], RANGES, SILLS * scale, NUGGETS * scale + level, backend=backend))


def numpy_pick():
    """The grid's best (range, sill, nugget) positions by the weighted sum, in NumPy."""
    gamma = (1 - np.exp(-H[None, None, None, :] / RANGES[:, None, None, None])) * SILLS[None, :, None, None] \
        + NUGGETS[None, None, :, None]
    sse = ((SEMIVARIANCES - gamma) ** 2 * COUNTS).sum(axis=3)
    return np.unravel_index(np.argmin(sse), sse.shape)


@pytest.mark.parametrize("backend", BACKENDS)
@pytest.mark.parametrize("level, scale", [(0.0, 1.0), (1e3, 1.0), (1e5, 1.0), (1e6, 1.0), (1e7, 1.0), (1e9, 1.0),
                                          (1e6, 1e-3), (1e9, 1e3), (0.0, 1e-9), (0.0, 1e9)])
def test_the_variogram_grid_picks_its_best_at_a_level(backend, level, scale):
    fit = wls(level, scale, backend)
    r, s, n = numpy_pick()
    assert fit["range"] == RANGES[r]
    assert fit["sill"] == SILLS[s] * scale
    assert fit["nugget"] == NUGGETS[n] * scale + level


def gp_sites(separation):
    rng = np.random.default_rng(41)
    sites = np.array([[i, j] for i in range(15) for j in range(20)], float) + rng.uniform(-0.2, 0.2, (300, 2))
    sites[7] = sites[3] + (separation, 0.0)
    return sites


@pytest.mark.parametrize("backend", BACKENDS)
@pytest.mark.parametrize("unit", [1.0, 1e-300, 1e300])
def test_the_gp_duplicate_check_holds_at_every_unit(backend, unit):
    # Tolerance 0.01: the twin two tolerances from row 3 fits, half a tolerance from it is refused.
    values = np.sin(gp_sites(0.0)[:, 0])
    model = lambda: venlora.NearestNeighborGPRegressor(range=3.0 * unit, duplicate_tolerance=0.01 * unit,
                                                      backend=backend)
    model().fit(gp_sites(0.02) * unit, values)
    with pytest.raises(ValueError, match=r"^invalid input: duplicate coordinates at rows 3 and 7; jitter"):
        model().fit(gp_sites(0.005) * unit, values)


def gp_field():
    rng = np.random.default_rng(41)
    sites = rng.uniform(0, 20, (400, 2))
    return sites, np.sin(sites[:, 0] / 3) + np.cos(sites[:, 1] / 4), rng.uniform(0, 20, (60, 2))


def brute_neighbours(sites, queries, k):
    d = np.hypot(queries[:, None, 0] - sites[None, :, 0], queries[:, None, 1] - sites[None, :, 1])
    return np.argsort(d, axis=1, kind="stable")[:, :k]


@pytest.mark.parametrize("backend", BACKENDS)
@pytest.mark.parametrize("threshold", [2048, 10])
@pytest.mark.parametrize("unit", [1e-300, 1e-160, 1e160, 1e300])
def test_the_gp_answers_at_the_ends_of_the_range_as_at_unit_one(backend, threshold, unit):
    sites, values, queries = gp_field()
    model = lambda k: venlora.NearestNeighborGPRegressor(range=4.0 * k, nugget=1e-3, n_neighbors=8, backend=backend,
                                                         brute_force_threshold=threshold)
    reference = model(1.0)
    reference.fit(sites, values)
    mean, variance, neighbours = reference.predict(queries)
    scaled = model(unit)
    scaled.fit(sites * unit, values)
    at_mean, at_variance, at_neighbours = scaled.predict(queries * unit)
    assert np.array_equal(np.asarray(at_neighbours), brute_neighbours(sites, queries, 8))
    assert np.array_equal(np.asarray(at_neighbours), np.asarray(neighbours))
    np.testing.assert_allclose(at_mean, mean, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(at_variance, variance, rtol=1e-9)


@pytest.mark.parametrize("backend", BACKENDS)
@pytest.mark.parametrize("unit", [1e-300, 1e-170, 1e160, 1e300])
def test_deterministic_neighbours_at_the_ends_of_the_range(backend, unit):
    sites, _, queries = gp_field()
    lists = venlora.geostats_deterministic_neighbors_value(sites * unit, queries * unit, 7, backend=backend)
    assert np.array_equal(np.asarray(lists), brute_neighbours(sites, queries, 7))


def kriging_bins(points, values, max_distance, backend):
    obs = [(float(x), float(y), float(v)) for (x, y), v in zip(points, values)]
    return json.loads(venlora.utility_empirical_variogram(obs, bin_count=8, max_distance=max_distance,
                                                          backend=backend))["bins"]


@needs_device
@pytest.mark.parametrize("offset, value_offset", [(1e7, 0.0), (-1e9, 0.0), (1e3, 1e7)])
def test_far_rows_leave_the_device_kriging_variogram_the_cpus_bins(offset, value_offset):
    points, values = plot(n=600)
    points[:3] += offset
    values[:3] += value_offset
    counts, means = numpy_bins(points, values, 60.0)
    device = kriging_bins(points, values, 60.0, "webgpu")
    assert [b["pair_count"] for b in device] == counts.tolist()
    np.testing.assert_allclose([b["semivariance"] for b in device], means, rtol=1e-5)


@pytest.mark.parametrize("backend", BACKENDS)
@pytest.mark.parametrize("unit", [1e-300, 1e-170, 1e160, 1e300])
def test_the_kriging_variogram_holds_at_the_ends_of_the_range(backend, unit):
    points, values = plot(n=300)
    reference = kriging_bins(points, values, 60.0, "cpu")
    at_unit = kriging_bins(points * unit, values, 60.0 * unit, backend)
    assert [b["pair_count"] for b in at_unit] == [b["pair_count"] for b in reference]
    np.testing.assert_allclose([b["mean_distance"] / unit for b in at_unit], [b["mean_distance"] for b in reference],
                               rtol=1e-6)


@pytest.mark.parametrize("unit", [1e-300, 1e-170, 1e160, 1e300])
def test_kriging_on_the_cpu_answers_at_the_ends_of_the_range_as_at_unit_one(unit):
    points, values = plot(n=80)
    targets = np.random.default_rng(3).uniform(0, 100, (10, 2))

    def means(k):
        obs = [(float(x * k), float(y * k), float(v)) for (x, y), v in zip(points, values)]
        rows = venlora.utility_ordinary_kriging_predict_detailed(obs, [(x * k, y * k) for x, y in targets],
                                                                 range=20.0 * k, sill=1.0, nugget=0.01)
        return np.array([r[2] for r in rows])

    np.testing.assert_allclose(means(unit), means(1.0), rtol=1e-9, atol=1e-12)

    def left_out(k):
        obs = [(float(x * k), float(y * k), float(v)) for (x, y), v in zip(points, values)]
        rows = venlora.utility_ordinary_kriging_leave_one_out(obs, range=20.0 * k, sill=1.0, nugget=0.01)
        return np.array([r[2] for r in rows])

    np.testing.assert_allclose(left_out(unit), left_out(1.0), rtol=1e-9, atol=1e-12)


@pytest.mark.parametrize("unit", [1e-300, 1e300])
def test_the_spatial_piecewise_forecaster_corrects_at_the_ends_of_the_range_as_at_unit_one(unit):
    from test_kriging_far_from_origin import _SERIES_DAYS, GRID, PANEL, days

    def corrections(k):
        rows = [(s, t, float(y)) for s, ys in PANEL.items() for t, y in zip(days("2024-01-01", _SERIES_DAYS), ys)]
        coords = [(s, float(x * k), float(y * k)) for s, (x, y) in GRID.items()]
        model = venlora.SpatialPiecewiseKrigingForecaster(coords, nugget=0.01, range=k)
        model.fit(venlora.ForecastFrame(rows, "D"))
        return np.array([r["spatial_correction"] for r in json.loads(model.predict(2).to_json())["records"]])

    reference = corrections(1.0)
    np.testing.assert_allclose(corrections(unit), reference, rtol=1e-9, atol=1e-12 * np.abs(reference).max())
