"""Kriging with a linear drift in projected coordinates: a survey far from the
origin (northings of 1e7 south of the equator, a plot kept in centimetres) is
the same survey as at the origin, answered or refused alike."""

import json
import os
import re
from pathlib import Path

import numpy as np
import pytest

from venlora import _native as v
from kriging_reference import distances, drift_rows, exact_krige, gamma, krige
from piecewise_reference import days, last_residual

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geostats.md").read_text(encoding="utf-8"))
SINGULAR = ("invalid input: kriging system is singular or numerically ill-conditioned; adjust coordinates, "
            "variogram scale, or nugget")

# 150 sites on a 10 x 10 plot, 20 targets on it.
_rng = np.random.default_rng(21)
UV = _rng.uniform(0.0, 1.0, (150, 2))
Z = np.sin(6.0 * UV[:, 0]) + np.cos(4.0 * UV[:, 1]) + _rng.normal(0.0, 0.1, 150)
TARGETS_UV = _rng.uniform(0.0, 1.0, (20, 2))
SETTINGS = dict(sill=1.0, nugget=0.01, variogram_model="exponential", drift="linear")


def nearest(sites, target, count):
    """The count nearest sites, ties by index."""
    d = np.hypot(*(sites - target).T)
    return sorted(range(len(sites)), key=lambda j: (d[j], j))[:count]


def reference(sites, path, model_range):
    """Means and variances at the origin in NumPy: every target (or, left out,
    every site) from all its candidates or from its 16 nearest, the bordered
    systems solved as one stack."""
    loo = path.startswith("leave-one-out")
    targets = sites if loo else TARGETS_UV * 10.0
    systems, sides, values = [], [], []
    for i, t in enumerate(targets):
        candidates = [j for j in range(len(sites)) if not (loo and j == i)]
        if path.endswith("16 neighbours"):
            candidates = [candidates[j] for j in nearest(sites[candidates], t, 16)]
        xy = sites[candidates]
        m = len(candidates)
        a = np.zeros((m + 3, m + 3))
        a[:m, :m] = gamma(distances(xy, xy), "exponential", model_range, 0.01, 1.0)
        np.fill_diagonal(a[:m, :m], 0.0)
        a[:m, m:] = drift_rows(xy, "linear")
        a[m:, :m] = a[:m, m:].T
        systems.append(a)
        sides.append(np.r_[gamma(distances(xy, [t])[:, 0], "exponential", model_range, 0.01, 1.0), 1.0, t])
        values.append(Z[candidates])
    sides = np.array(sides)
    solutions = np.linalg.solve(np.array(systems), sides[..., None])[..., 0]
    means = np.einsum("ij,ij->i", solutions[:, :-3], np.array(values))
    return means, np.maximum(np.einsum("ij,ij->i", solutions, sides), 0.0)


def kriged(offset, path, scale=10.0, model_range=2.5):
    """(means, variances, neighbours) of the plot (sides `scale`) moved by offset."""
    sites = UV * scale + np.asarray(offset)
    obs = [(float(x), float(y), float(z)) for (x, y), z in zip(sites, Z)]
    limit = {"max_neighbors": 16} if path.endswith("16 neighbours") else {}
    if path.startswith("leave-one-out"):
        rows = v.utility_ordinary_kriging_leave_one_out(obs, range=model_range, **SETTINGS, **limit)
    else:
        targets = [(float(x), float(y)) for x, y in TARGETS_UV * scale + np.asarray(offset)]
        rows = v.utility_ordinary_kriging_predict_detailed(obs, targets, range=model_range, **SETTINGS, **limit)
    neighbours = [list(r[-1]) for r in rows]
    return np.array([r[2] for r in rows]), np.array([r[3] for r in rows]), neighbours


PATHS = ["all neighbours", "16 neighbours", "leave-one-out", "leave-one-out, 16 neighbours"]
_ORIGIN = {}


def origin(path):
    if path not in _ORIGIN:
        _ORIGIN[path] = reference(UV * 10.0, path, 2.5)
    return _ORIGIN[path]


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("offset", [(0.0, 0.0), (5e5, 9e6), (2e6, 1.5e7), (1e8, 1e8)])
def test_the_plot_far_from_the_origin_predicts_the_origins_answer(offset, path):
    means, variances, neighbours = kriged(offset, path)
    expected_means, expected_variances = origin(path)
    assert np.max(np.abs(means - expected_means)) <= 1e-7 * np.ptp(Z)
    assert np.max(np.abs(variances - expected_variances)) <= 1e-7 * (SETTINGS["sill"] + SETTINGS["nugget"])
    assert neighbours == kriged((0.0, 0.0), path)[2]


@pytest.mark.parametrize("path", PATHS)
def test_a_one_unit_plot_at_1e9_is_the_origins_plot_or_refused(path):
    # At 1e9 a coordinate keeps its position to 1.2e-7: the sites themselves move
    # by that much, so the answer may move by about as much of the data's range.
    try:
        means, variances, _ = kriged((1e9, 1e9), path, scale=1.0, model_range=0.25)
    except ValueError as err:
        assert str(err) == SINGULAR
        return
    expected, _, _ = kriged((0.0, 0.0), path, scale=1.0, model_range=0.25)
    assert np.max(np.abs(means - expected)) <= 1e-6 * np.ptp(Z)
    # The sites as 1e9 rounds them, kriged at the origin: the same answer to rounding.
    at = np.array([1e9, 1e9])
    rounded = (UV + at) - at
    obs = [(float(x), float(y), float(z)) for (x, y), z in zip(rounded, Z)]
    limit = {"max_neighbors": 16} if path.endswith("16 neighbours") else {}
    if path.startswith("leave-one-out"):
        rows = v.utility_ordinary_kriging_leave_one_out(obs, range=0.25, **SETTINGS, **limit)
    else:
        targets = [(float(x), float(y)) for x, y in (TARGETS_UV + at) - at]
        rows = v.utility_ordinary_kriging_predict_detailed(obs, targets, range=0.25, **SETTINGS, **limit)
    assert np.max(np.abs(means - np.array([r[2] for r in rows]))) <= 1e-12 * np.ptp(Z)


# Twins of a smooth variogram: their ill-conditioning is in the semivariances,
# wherever the plot lies and in whatever unit.
TWIN_VALUES = np.array([1.0, 3.0, -1.0, 0.5, 2.0])


def twin_sites(gap):
    return np.array([[0.0, 0.0], [gap, 0.0], [1.0, 0.0], [0.0, 2.0], [2.0, 2.0]])


@pytest.mark.parametrize("gap", [1e-7, 1e-8, 1e-10, 1e-12])
@pytest.mark.parametrize("offset,c,k", [((5e5, 9e6), 1.0, 1.0), ((2e6, 1.5e7), 1e3, 1e6), ((1e8, 1e8), 1e3, 1e-6),
                                        ((-3e5, 7.5e6), 1e2, 1e3)])
@pytest.mark.parametrize("path", ["all neighbours", "4 neighbours", "leave-one-out"])
def test_gaussian_twins_far_from_the_origin_stay_refused(gap, offset, c, k, path):
    sites = twin_sites(gap) * c + np.asarray(offset)
    obs = [(float(x), float(y), float(z * k)) for (x, y), z in zip(sites, TWIN_VALUES)]
    settings = dict(range=2.0 * c, sill=1.5 * k * k, nugget=0.0, variogram_model="gaussian", drift="linear")
    target = [(float(c + offset[0]), float(c + offset[1]))]
    with pytest.raises(ValueError) as err:
        if path == "leave-one-out":
            v.utility_ordinary_kriging_leave_one_out(obs, **settings)
        else:
            v.utility_ordinary_kriging_predict_detailed(
                obs, target, **settings, **({"max_neighbors": 4} if path == "4 neighbours" else {}))
    assert str(err.value) == SINGULAR


# The exponential twins with a linear drift: far from the origin the raw drift
# columns sit near the bound themselves, and a raw solve that passes carries
# their rounding into the twins' weights.
TWIN_SETTINGS = dict(sill=1.5, nugget=0.0, variogram_model="exponential", drift="linear")


def twin_map(gap, offset, k):
    """The five sites and the target (1, 1) moved by offset, the whole map in units k."""
    obs = [(float((x + offset[0]) * k), float((y + offset[1]) * k), float(z))
           for (x, y), z in zip(twin_sites(gap), TWIN_VALUES)]
    return obs, ((1.0 + offset[0]) * k, (1.0 + offset[1]) * k)


# Each path with its neighbour limit.
TWIN_PATHS = {"all neighbours": {}, "5 neighbours": {"max_neighbors": 5}, "leave-one-out": {},
              "leave-one-out, 4 neighbours": {"max_neighbors": 4}}


def twin_answers(gap, offset, k, path):
    """The map's means (at the target, or at each site left out), or the refusal's text."""
    obs, target = twin_map(gap, offset, k)
    limit = TWIN_PATHS[path]
    try:
        if path.startswith("leave-one-out"):
            rows = v.utility_ordinary_kriging_leave_one_out(obs, range=2.0 * k, **TWIN_SETTINGS, **limit)
        else:
            rows = v.utility_ordinary_kriging_predict_detailed(obs, [target], range=2.0 * k, **TWIN_SETTINGS, **limit)
    except ValueError as err:
        return str(err)
    return np.array([r[2] for r in rows])


def twin_exact(gap, offset, k, path):
    """The same doubles solved in 90 digits: at the target, or each site from the other four."""
    obs, target = twin_map(gap, offset, k)
    if not path.startswith("leave-one-out"):
        return np.array([exact_krige(obs, target, "exponential", 2.0 * k, 0.0, 1.5, "linear")])
    return np.array([exact_krige(obs[:i] + obs[i + 1:], obs[i][:2], "exponential", 2.0 * k, 0.0, 1.5, "linear")
                     for i in range(len(obs))])




@pytest.mark.parametrize("path", TWIN_PATHS)
@pytest.mark.parametrize("gap", [1e-10, 1e-8, 1e-7])
@pytest.mark.parametrize("k", [1e-6, 1e-3, 1.0])
@pytest.mark.parametrize("offset", [(5e5, 4e6), (5e5, 9e6)], ids=["at (5e5, 4e6)", "at (5e5, 9e6)"])
def test_exponential_twins_far_from_the_origin_give_the_origins_answer_or_are_refused(offset, k, gap, path):
    far = twin_answers(gap, offset, k, path)
    if isinstance(far, str):
        assert far == SINGULAR
        return
    at_origin = twin_answers(gap, (0.0, 0.0), k, path)
    assert not isinstance(at_origin, str)
    assert np.max(np.abs(far - at_origin) / np.abs(at_origin)) <= 1e-5
    assert np.max(np.abs(far - twin_exact(gap, offset, k, path)) / np.abs(at_origin)) <= 1e-5


def plot_with_near_duplicates(seed):
    """20 to 200 sites on a 10 m plot with five jittered duplicate pairs 8e-9 to 1e-7 m
    apart and five targets, in metres at (5e5, 9e6); and the same doubles moved back
    to the origin (exactly: each coordinate minus the offset)."""
    rng = np.random.default_rng(seed)
    n = int(rng.integers(20, 201))
    xy = rng.uniform(0.0, 10.0, (n, 2))
    z = np.sin(xy[:, 0]) + np.cos(0.7 * xy[:, 1]) + 0.1 * rng.standard_normal(n)
    twins = rng.choice(n, 5, replace=False)
    angle = rng.uniform(0.0, 2.0 * np.pi, 5)
    gap = rng.uniform(8e-9, 1e-7, 5)
    xy = np.vstack([xy, xy[twins] + gap[:, None] * np.column_stack([np.cos(angle), np.sin(angle)])])
    z = np.r_[z, z[twins] + 0.1 * rng.standard_normal(5)]
    targets = rng.uniform(0.0, 10.0, (5, 2))
    at = np.array([5e5, 9e6])
    return (xy + at, targets + at), ((xy + at) - at, (targets + at) - at), z


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("model", ["exponential", "spherical"])
@pytest.mark.parametrize("seed", range(6))
def test_plots_with_near_duplicates_in_metres_far_from_the_origin_give_the_origins_answer(seed, model, path):
    far, near, z = plot_with_near_duplicates(seed)
    answers = []
    for sites, targets in (far, near):
        obs = [(float(x), float(y), float(value)) for (x, y), value in zip(sites, z)]
        settings = dict(range=2.5, sill=1.0, nugget=0.0, variogram_model=model, drift="linear",
                        **({"max_neighbors": 16} if path.endswith("16 neighbours") else {}))
        try:
            if path.startswith("leave-one-out"):
                rows = v.utility_ordinary_kriging_leave_one_out(obs, **settings)
            else:
                rows = v.utility_ordinary_kriging_predict_detailed(obs, [tuple(map(float, t)) for t in targets],
                                                                   **settings)
        except ValueError as err:
            assert str(err) == SINGULAR
            return
        answers.append(np.array([r[2] for r in rows]))
    assert np.max(np.abs(answers[0] - answers[1])) <= 1e-6 * np.ptp(z)


def test_the_page_says_the_bound_does_not_depend_on_the_origin():
    assert ("the bound does not depend on where the origin lies, and a survey in projected coordinates far from the "
            "origin is answered, or refused, as the same survey about the origin") in PAGE
    # Answered: the plot; refused: the twins, at the same place.
    far = (2e6, 1.5e7)
    assert np.max(np.abs(kriged(far, "16 neighbours")[0] - origin("16 neighbours")[0])) <= 1e-7 * np.ptp(Z)
    with pytest.raises(ValueError, match="^invalid input: kriging system is singular"):
        obs = [(float(x + far[0]), float(y + far[1]), float(z)) for (x, y), z in zip(twin_sites(1e-8), TWIN_VALUES)]
        v.utility_ordinary_kriging_predict_detailed(obs, [(1.0 + far[0], 1.0 + far[1])], range=2.0, sill=1.5,
                                                    nugget=0.0, variogram_model="gaussian", drift="linear")


# Nine series on a 3 x 3 grid of unit spacing, each corrected by the others'
# last residuals kriged with a linear drift.
_SERIES_DAYS = 21
GRID = {f"s{i}": (float(i % 3), float(i // 3)) for i in range(9)}


def _series(seed):
    rng = np.random.default_rng(seed)
    t = np.arange(_SERIES_DAYS, dtype=float)
    return 10.0 + rng.uniform(-1, 1) * t + 3.0 * np.sin(t * 0.9 + seed) + rng.normal(0, 1.0, _SERIES_DAYS)


PANEL = {s: _series(40 + i) for i, s in enumerate(GRID)}


def _forecast_records(offset, horizon=3):
    rows = [(s, t, float(y)) for s, ys in PANEL.items() for t, y in zip(days("2024-01-01", _SERIES_DAYS), ys)]
    coords = [(s, x + offset[0], y + offset[1]) for s, (x, y) in GRID.items()]
    model = v.SpatialPiecewiseKrigingForecaster(coords, drift="linear")
    model.fit(v.ForecastFrame(rows, "D"))
    return json.loads(model.predict(horizon).to_json())["records"]


def test_the_spatial_piecewise_forecaster_far_from_the_origin_forecasts_the_origins_figures():
    at_origin = _forecast_records((0.0, 0.0))
    # The origin's corrections: each series' level kriged from the other eight in NumPy.
    levels = {s: last_residual(y) for s, y in PANEL.items()}
    for r in at_origin:
        s = r["series_id"]
        others = [o for o in GRID if o != s]
        mean, variance, _ = krige([(*GRID[o], levels[o]) for o in others], [GRID[s]], "exponential", 1.0, 1e-6, 1.0,
                                  "linear")
        assert r["spatial_correction"] == pytest.approx(mean[0], rel=1e-7, abs=1e-9)
        assert r["kriging_variance"] == pytest.approx(variance[0], rel=1e-7)
    far = _forecast_records((5e5, 9e6))
    assert [(r["series_id"], r["horizon"]) for r in far] == [(r["series_id"], r["horizon"]) for r in at_origin]
    for a, b in zip(far, at_origin):
        # Six digits of the forecast, and of the correction and its variance.
        assert a["prediction"] == pytest.approx(b["prediction"], rel=1e-6)
        assert a["spatial_correction"] == pytest.approx(b["spatial_correction"], abs=1e-6 * abs(b["prediction"]))
        assert a["kriging_variance"] == pytest.approx(b["kriging_variance"], rel=1e-6)
        assert a["selected_neighbors"] == b["selected_neighbors"]


# The grid with two series beside near twins of their neighbours (4e-8 and 7e-8 away).
TWIN_GRID = GRID | {"t0": (1.0 + 4e-8, 1.0 + 3e-8), "t1": (2.0 - 6e-8, 5e-8)}
TWIN_PANEL = PANEL | {"t0": _series(60), "t1": _series(61)}


def _twin_grid_corrections(offset, k, back):
    """(series, horizon, correction, variance) with every coordinate (x + offset) * k - back."""
    rows = [(s, t, float(y)) for s, ys in TWIN_PANEL.items() for t, y in zip(days("2024-01-01", _SERIES_DAYS), ys)]
    coords = [(s, float((x + offset[0]) * k) - back[0], float((y + offset[1]) * k) - back[1])
              for s, (x, y) in TWIN_GRID.items()]
    model = v.SpatialPiecewiseKrigingForecaster(coords, drift="linear", nugget=0.0, range=k)
    model.fit(v.ForecastFrame(rows, "D"))
    return [(r["series_id"], r["horizon"], r["spatial_correction"], r["kriging_variance"])
            for r in json.loads(model.predict(2).to_json())["records"]]


@pytest.mark.parametrize("k", [1e-3, 1.0])
@pytest.mark.parametrize("offset", [(5e5, 4e6), (5e5, 9e6)], ids=["at (5e5, 4e6)", "at (5e5, 9e6)"])
def test_the_spatial_piecewise_forecaster_with_near_twins_far_from_the_origin_corrects_as_at_the_origin(offset, k):
    # The same doubles moved back to the origin (each coordinate minus one double near it: exact).
    back = (float(offset[0] * k), float(offset[1] * k))
    far = _twin_grid_corrections(offset, k, (0.0, 0.0))
    near = _twin_grid_corrections(offset, k, back)
    assert [r[:2] for r in far] == [r[:2] for r in near]
    spread = np.ptp([r[2] for r in near])
    for a, b in zip(far, near):
        assert a[2] == pytest.approx(b[2], abs=1e-7 * spread)
        assert a[3] == pytest.approx(b[3], rel=1e-6, abs=1e-9)


THREAD_SCRIPT = """
import sys
sys.path.insert(0, sys.argv[1])
from test_kriging_far_from_origin import PATHS, kriged
for path in PATHS:
    means, variances, neighbours = kriged((2e6, 1.5e7), path)
    print(path, means.tolist(), variances.tolist(), neighbours)
"""


def test_the_centred_systems_do_not_depend_on_the_thread_count(thread_counts_agree):
    assert "leave-one-out" in thread_counts_agree(THREAD_SCRIPT, os.path.dirname(__file__))
