"""What docs/geostats.md says of the default variogram grid on a field of noise, of
the regressor's brute_force_threshold and of the kriging calls' WebGPU backend."""

import json
import sys
from pathlib import Path

import numpy as np
import pytest

import venlora

sys.path.insert(0, str(Path(__file__).resolve().parent))
from machine_backends import available_backends  # noqa: E402

PAGE = " ".join((Path(__file__).resolve().parents[2] / "docs" / "geostats.md").read_text().split())


def noise_field(seed):
    rng = np.random.default_rng(seed)
    sites = rng.uniform(0, 50, (250, 2))
    return [(float(x), float(y), float(v)) for (x, y), v in zip(sites, rng.normal(0, 2, 250))]


def loo_coverage(observations, config):
    settings = {key: config[key] for key in ("range", "sill", "nugget", "variogram_model")}
    text = venlora.utility_ordinary_kriging_leave_one_out_diagnostics(observations, **settings)
    return json.loads(text)["diagnostics"]["interval_coverage_95"]


def test_the_default_grid_calls_noise_spatial_and_wider_nuggets_restore_the_coverage():
    models, ranges, spatial, default_cover, noisy_cover = set(), [], [], [], []
    for seed in range(10):
        observations = noise_field(seed)
        fit = json.loads(venlora.utility_fit_ordinary_kriging_variogram(observations))
        config, bins = fit["config"], fit["bins"]
        first = bins[0]["semivariance"]
        noisy = json.loads(venlora.utility_fit_ordinary_kriging_variogram(
            observations, nugget_candidates=[f * first for f in (0.0, 0.25, 0.5, 0.75, 1.0)]))["config"]
        models.add(config["variogram_model"])
        ranges.append(config["range"])
        spatial.append(config["sill"] / (config["sill"] + config["nugget"]))
        default_cover.append(loo_coverage(observations, config))
        noisy_cover.append(loo_coverage(observations, noisy))
        if seed == 7:
            values = np.array([o[2] for o in observations])
            top = max(bins, key=lambda b: b["semivariance"])
            assert top is bins[-1] and top["pair_count"] == 43 and round(top["semivariance"], 2) == 7.39
            assert round(float(np.mean([b["pair_count"] for b in bins]))) == 3112
            assert round(float(np.var(values)), 2) == 3.67
            assert config["nugget"] == 0.0 and config["sill"] == 0.5 * top["semivariance"]  # the smallest default sill
    assert models == {"spherical"}
    assert (round(min(ranges), 1), round(max(ranges), 1)) == (14.9, 16.0)
    others = sorted(spatial[:7] + spatial[8:])
    assert (round(others[0], 2), round(others[-1], 2), spatial[7]) == (0.50, 0.76, 1.0)
    assert default_cover[7] == 0.508
    assert (min(default_cover[:7] + default_cover[8:]), max(default_cover)) == (0.752, 0.884)
    assert (min(noisy_cover), max(noisy_cover)) == (0.924, 0.96)
    assert ("a spherical model of range 14.9 to 16.0 that calls half or more of the variance spatial "
            "(sill / (sill + nugget) from 0.50 to 0.76, and 1 with nugget 0 in field 7, whose last bin of 43 pairs, "
            "against 3,112 a bin on average, has semivariance 7.39 where the field's variance is 3.67), and "
            "leave-one-out kriging with it covers 0.752 to 0.884 of the values with its 95 % intervals (0.508 in "
            "field 7). Nugget candidates up to the first bin's semivariance (0, 0.25, 0.5, 0.75 and 1 × it) restore "
            "0.924 to 0.960.") in PAGE


def test_brute_force_threshold_picks_the_search_and_not_the_answer():
    rng = np.random.default_rng(3)
    sites = np.unique(np.vstack([rng.integers(0, 30, (400, 2)).astype(float), rng.uniform(0, 30, (400, 2))]), axis=0)
    values = np.sin(sites[:, 0] / 5) + np.cos(sites[:, 1] / 7)
    queries = np.vstack([rng.integers(0, 29, (200, 2)) + 0.5, rng.uniform(0, 30, (200, 2))])
    answers = []
    for threshold in (0, 10**9):                                     # a k-d tree always, a scan always
        model = venlora.NearestNeighborGPRegressor(range=3.0, nugget=0.01, n_neighbors=8,
                                                   brute_force_threshold=threshold)
        model.fit(np.ascontiguousarray(sites), np.ascontiguousarray(values))
        answers.append(model.predict(np.ascontiguousarray(queries)))
    means, variances, neighbours = answers[0]
    assert len(sites) == 725
    assert all(np.array_equal(np.asarray(a), np.asarray(b)) for a, b in zip(*answers))
    # Four grid sites tie at a square's centre; the nearest come first and ties go by index.
    for query, chosen in zip(queries, np.asarray(neighbours)):
        d = np.linalg.norm(sites - query, axis=1)
        np.testing.assert_array_equal(chosen, np.lexsort((np.arange(len(sites)), d))[:8])
    assert "on 725 sites, half of them on a whole-number grid" in PAGE and "0 and 10⁹ predict bit for bit" in PAGE


@pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU adapter")
def test_webgpu_kriging_moves_the_answers_at_the_seventh_digit_and_not_with_a_neighbour_limit():
    rng = np.random.default_rng(2)
    sites = rng.uniform(0, 10, size=(300, 2))
    values = np.sin(sites[:, 0]) + np.cos(0.7 * sites[:, 1])
    observations = [(float(x), float(y), float(z)) for (x, y), z in zip(sites, values)]
    targets = [(float(x), float(y)) for x, y in rng.uniform(0, 10, size=(100, 2))]
    settings = dict(range=2.0, sill=1.0, nugget=0.01, variogram_model="exponential")

    def krige(backend, points=observations, **limits):
        rows = venlora.utility_ordinary_kriging_predict_detailed(points, targets, backend=backend, **settings, **limits)
        return np.array([r[2] for r in rows]), np.array([r[3] for r in rows]), rows

    cpu_means, cpu_variances, _ = krige("cpu")
    gpu_means, gpu_variances, _ = krige("webgpu")
    assert round(float(np.ptp(values)), 1) == 3.8
    assert round(float(np.max(np.abs(gpu_means - cpu_means))), 7) == 4.1e-6
    assert round(float(np.max(np.abs(gpu_variances - cpu_variances))), 6) == 3.4e-5
    assert (round(float(cpu_variances.min()), 3), round(float(cpu_variances.max()), 2)) == (0.036, 0.34)
    cpu_fit = json.loads(venlora.utility_fit_ordinary_kriging_variogram(observations))["config"]
    gpu_fit = json.loads(venlora.utility_fit_ordinary_kriging_variogram(observations, backend="webgpu"))["config"]
    for key in ("range", "sill"):
        assert 1e-9 < abs(gpu_fit[key] / cpu_fit[key] - 1) < 1e-8
    for limits in ({"max_neighbors": 20}, {"max_distance": 3.0}):
        assert krige("webgpu", **limits)[2] == krige("cpu", **limits)[2]
        assert venlora.utility_ordinary_kriging_leave_one_out(observations, backend="webgpu", **settings, **limits) == \
            venlora.utility_ordinary_kriging_leave_one_out(observations, **settings, **limits)
    # 127 observations and one target: no matrix of 16,384 distances, so the CPU's answer; 128 reach it.
    one = targets[:1]
    for count, same in ((127, True), (128, False)):
        rows = [venlora.utility_ordinary_kriging_predict_detailed(observations[:count], one, backend=b, **settings)
                for b in ("cpu", "webgpu")]
        assert (rows[0] == rows[1]) is same
    assert ("get means up to 4.1e-6 from the CPU's (on values spanning 3.8) and variances up to 3.4e-5 from them "
            "(of 0.036 to 0.34)") in PAGE
