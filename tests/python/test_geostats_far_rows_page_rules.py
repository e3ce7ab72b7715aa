"""What docs/geostats.md says of far rows, levels and the ends of the range: the
semivariogram's device path beside far rows, the WLS grid on the device at a
level, and the duplicate check and distances where squares leave double's range."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora
from machine_backends import available_backends

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geostats.md").read_text(encoding="utf-8"))
needs_device = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")


def plot(far):
    rng = np.random.default_rng(7)
    points = rng.uniform(0, 100, (1500, 2))
    values = np.sin(points[:, 0] / 10) + 0.1 * rng.standard_normal(1500)
    points[:3] += far
    return points, values


def semivariogram(points, values, backend):
    return json.loads(venlora.geostats_empirical_semivariogram_value(points, values, 8, 60.0, backend=backend))


@needs_device
def test_three_far_rows_leave_the_device_the_cpus_first_class():
    points, values = plot(1e7)
    cpu, device = semivariogram(points, values, "cpu"), semivariogram(points, values, "webgpu")
    first = cpu[0]["pair_count"]
    assert device[0]["pair_count"] == first and device == cpu
    assert (f"with three of them moved by 1e7, binned in 8 classes up to 60, count {first:,} pairs in the first class "
            f"on the device as on the CPU, where the last release's device counted 11,757") in PAGE


@needs_device
@pytest.mark.parametrize("far, level", [(4e4, False), (6.5e4, True)])
def test_the_level_rule_sends_far_rows_to_the_cpu_past_16_times_the_spreads_rounding(far, level):
    # The mean moves by far / 500 and the other rows' offsets sit there, spread
    # by about 25: they cost (far / 12,500)^2 times their spread's rounding, 10 and 27 here.
    points, values = plot(far)
    assert (semivariogram(points, values, "webgpu") == semivariogram(points, values, "cpu")) == level
    assert "(the median offset costs more than 16 times the rounding their spread does)" in PAGE


@needs_device
@pytest.mark.parametrize("shift", [0.0, 1e6])
def test_plots_without_far_rows_keep_the_device_path(shift):
    points, values = plot(0.0)
    points += shift
    assert semivariogram(points, values, "webgpu") != semivariogram(points, values, "cpu")
    assert "plots without far rows, and a whole plot at a level (the mean takes that off), keep the device's own path" \
        in PAGE


def wls(level, backend):
    h = np.linspace(0.5, 12, 12)
    semivariances = 0.2 + 1.8 * (1 - np.exp(-h / 3)) + 0.02 * np.random.default_rng(5).standard_normal(12)
    width = h[1] - h[0]
    bins = [dict(lag_start=max(float(c - width / 2), 0.0), lag_end=float(c + width / 2), lag_center=float(c),
                 semivariance=float(s + level), pair_count=100) for c, s in zip(h, semivariances)]
    return json.loads(venlora.geostats_fit_variogram_wls_value(
        bins, ["exponential"], np.linspace(1, 6, 20), np.linspace(1, 3, 20), np.linspace(0, 0.5, 20) + level,
        backend=backend))


@needs_device
def test_the_grid_at_a_level_picks_the_cpus_range():
    picks = {level: (wls(level, "cpu"), wls(level, "webgpu")) for level in (1e3, 1e5, 1e6, 1e7, 1e9)}
    assert all((c["range"], c["sill"], c["nugget"]) == (d["range"], d["sill"], d["nugget"]) for c, d in picks.values())
    shown = f"{picks[1e5][1]['range']:.3f}"
    assert (f"12 bins at 1e5 + (0.2 … 2) with nuggets 1e5 + (0 … 0.5) and ranges 1 … 6 pick range {shown} as the CPU "
            f"does, where the last release's device picked 2.842, and the pick is the CPU's at levels 1e3 to 1e9") in PAGE


@pytest.mark.parametrize("backend", ["cpu", pytest.param("webgpu", marks=needs_device)])
@pytest.mark.parametrize("unit", [1e-300, 1e300])
def test_the_duplicate_check_at_the_ends_of_the_range(backend, unit):
    rng = np.random.default_rng(41)
    base = np.array([[i, j] for i in range(15) for j in range(20)], float) + rng.uniform(-0.2, 0.2, (300, 2))

    def fits(separation):
        sites = base.copy()
        sites[7] = sites[3] + (separation, 0.0)
        model = venlora.NearestNeighborGPRegressor(range=3.0 * unit, duplicate_tolerance=0.01 * unit, backend=backend)
        try:
            model.fit(sites * unit, np.sin(base[:, 0]))
            return True
        except ValueError:
            return False

    assert not fits(0.005) and fits(0.02)
    assert ("× 1e-300 or × 1e300 refuses a pair half a tolerance apart and fits one two tolerances apart, on both "
            "back ends, as at unit 1") in PAGE


@pytest.mark.parametrize("unit", [1e-300, 1e300])
def test_the_cpu_answers_at_the_ends_of_the_range_as_at_unit_one(unit):
    rng = np.random.default_rng(41)
    sites, queries = rng.uniform(0, 20, (300, 2)), rng.uniform(0, 20, (20, 2))
    values = np.sin(sites[:, 0] / 3)
    neighbours = lambda k: venlora.geostats_deterministic_neighbors_value(sites * k, queries * k, 5)
    assert neighbours(unit) == neighbours(1.0)
    bins = lambda k: [(b["pair_count"], b["semivariance"]) for b in json.loads(
        venlora.geostats_empirical_semivariogram_value(sites * k, values, 6, 10.0 * k))]
    assert bins(unit) == bins(1.0)

    def kriged(k):
        obs = [(float(x * k), float(y * k), float(v)) for (x, y), v in zip(sites, values)]
        rows = venlora.utility_ordinary_kriging_predict(obs, [(x * k, y * k) for x, y in queries], range=4.0 * k)
        return np.array([r[2] for r in rows])

    np.testing.assert_allclose(kriged(unit), kriged(1.0), rtol=1e-9, atol=1e-12)

    def gp(k):
        model = venlora.NearestNeighborGPRegressor(range=4.0 * k, n_neighbors=8)
        model.fit(sites * k, values)
        return model.predict(queries * k)

    (mean, _, near), (mean_1, _, near_1) = gp(unit), gp(1.0)
    assert np.array_equal(near, near_1)
    np.testing.assert_allclose(mean, mean_1, rtol=1e-9, atol=1e-12)
    assert ("`geostats_deterministic_neighbors_value` and the `utility_` kriging calls on the CPU give at × 1e-300 to "
            "× 1e300 the unit-1 answers scaled") in PAGE


@pytest.mark.parametrize("backend", ["cpu", pytest.param("webgpu", marks=needs_device)])
@pytest.mark.parametrize("unit", [1e-300, 1e300])
def test_the_kriging_variogram_counts_the_cpus_pairs_at_the_ends_of_the_range(backend, unit):
    rng = np.random.default_rng(41)
    sites = rng.uniform(0, 20, (300, 2))
    values = np.sin(sites[:, 0] / 3)

    def counts(k, name):
        obs = [(float(x * k), float(y * k), float(v)) for (x, y), v in zip(sites, values)]
        bins = json.loads(venlora.utility_empirical_variogram(obs, bin_count=6, max_distance=10.0 * k,
                                                              backend=name))["bins"]
        return [b["pair_count"] for b in bins]

    assert counts(unit, backend) == counts(1.0, "cpu")
    assert "`utility_empirical_variogram` counts the CPU's pairs there on the device too" in PAGE
