"""Linear-drift kriging of a cluster far out inside a survey about the origin:
each neighbourhood and each held-out system is judged on its own sites, so the
cluster's systems are solved about their own mean, and answer as the same
doubles solved in high precision, or are refused."""

import json
import os
import re
from pathlib import Path

import numpy as np
import pytest

from venlora import _native as v
from kriging_reference import exact_krige
from piecewise_reference import days, last_residual

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geostats.md").read_text(encoding="utf-8"))
SINGULAR = ("invalid input: kriging system is singular or numerically ill-conditioned; adjust coordinates, "
            "variogram scale, or nugget")
# The page's five sites; the second is the twin, `gap` from the first.
FIVE = [(0.0, 0.0, 1.0), (None, 0.0, 3.0), (1.0, 0.0, -1.0), (0.0, 2.0, 0.5), (2.0, 2.0, 2.0)]


def survey(k, count=200):
    """Sites across [-1e7, 1e7]^2 in units k, about the origin, with values 0."""
    wide = np.random.default_rng(3).uniform(-1e7 * k, 1e7 * k, (count, 2))
    return [(float(a), float(b), 0.0) for a, b in wide]


def five_sites(at, k, gap):
    return [(float((at[0] + (gap if x is None else x)) * k), float((at[1] + y) * k), z) for x, y, z in FIVE]


def five_in_survey(at, k, gap, model):
    """(answer or refusal text, the five sites) at (1, 1) of the five, kriged from 5 neighbours."""
    five = five_sites(at, k, gap)
    target = ((at[0] + 1.0) * k, (at[1] + 1.0) * k)
    try:
        row = v.utility_ordinary_kriging_predict_detailed(
            five + survey(k), [target], range=2.0 * k, sill=1.5, nugget=0.0, variogram_model=model, drift="linear",
            max_neighbors=5)[0]
    except ValueError as err:
        return str(err), five, target
    return row, five, target


@pytest.mark.parametrize("model", ["exponential", "spherical"])
@pytest.mark.parametrize("gap", [1e-10, 1e-8])
@pytest.mark.parametrize("k", [1e-3, 1.0])
@pytest.mark.parametrize("at", [(5e5, 9e6), (-3e5, -7.5e6)], ids=["at (5e5, 9e6)", "at (-3e5, -7.5e6)"])
def test_five_far_neighbours_inside_a_survey_about_the_origin_give_their_doubles_exact_answer(at, k, gap, model):
    row, five, target = five_in_survey(at, k, gap, model)
    assert not isinstance(row, str), row
    assert sorted(row[5]) == [0, 1, 2, 3, 4]
    exact = exact_krige(five, target, model, 2.0 * k, 0.0, 1.5, "linear")
    assert abs(row[2] - exact) <= 1e-5 * abs(exact)


@pytest.mark.parametrize("gap", [1e-10, 1e-8])
@pytest.mark.parametrize("k", [1e-3, 1.0])
def test_gaussian_twins_far_inside_a_survey_about_the_origin_stay_refused(k, gap):
    assert five_in_survey((5e5, 9e6), k, gap, "gaussian")[0] == SINGULAR


def cluster(at, k=1.0, seed=7):
    """15 sites on a 4 x 4 square at `at` (units k) with two near twins 1e-8 apart
    whose values differ by 1, inside the survey about the origin."""
    rng = np.random.default_rng(seed)
    xy = rng.uniform(0.0, 4.0, (15, 2))
    xy[1] = xy[0] + [1e-8, 0.0]
    xy[7] = xy[6] + [0.0, 7e-9]
    z = np.sin(xy[:, 0]) + np.cos(0.7 * xy[:, 1])
    z[1] += 1.0
    z[7] -= 1.0
    sites = [(float((a + at[0]) * k), float((b + at[1]) * k), float(c)) for (a, b), c in zip(xy, z)]
    return sites + survey(k), float(np.ptp(z))


CLUSTER = dict(sill=1.0, nugget=0.0, drift="linear", max_neighbors=8)


@pytest.mark.parametrize("model", ["exponential", "spherical"])
@pytest.mark.parametrize("at,k", [((1e6, 1e6), 1.0), ((1e6, 1e6), 1e-3), ((-2e6, 5e6), 1.0)])
def test_a_far_clusters_leave_one_out_gives_its_doubles_exact_answers(at, k, model):
    obs, spread = cluster(at, k)
    rows = v.utility_ordinary_kriging_leave_one_out(obs, range=2.0 * k, variogram_model=model, **CLUSTER)
    diagnostics = json.loads(v.utility_ordinary_kriging_leave_one_out_diagnostics(
        obs, range=2.0 * k, variogram_model=model, **CLUSTER))["predictions"]
    for i in range(15):
        exact = exact_krige([obs[j] for j in rows[i][5]], obs[i][:2], model, 2.0 * k, 0.0, 1.0, "linear", digits=60)
        assert abs(rows[i][2] - exact) <= 1e-6 * spread
        assert diagnostics[i]["mean"] == rows[i][2]


@pytest.mark.parametrize("gap", [1e-10, 1e-8])
@pytest.mark.parametrize("at", [(5e5, 9e6), (1e6, 1e6)], ids=["at (5e5, 9e6)", "at (1e6, 1e6)"])
def test_a_site_left_out_of_a_small_survey_is_kriged_from_the_far_others_exact_answer(at, gap):
    # One site at the origin and the five far out: the survey's x and y lie a few
    # spreads from 0, but the origin's held-out system is the five alone.
    k = 1e-3
    five = five_sites(at, k, gap)
    rows = v.utility_ordinary_kriging_leave_one_out([(0.0, 0.0, 0.0)] + five, range=2.0 * k, sill=1.5, nugget=0.0,
                                                    variogram_model="exponential", drift="linear")
    exact = exact_krige(five, (0.0, 0.0), "exponential", 2.0 * k, 0.0, 1.5, "linear")
    assert rows[0][5] == [1, 2, 3, 4, 5]
    assert abs(rows[0][2] - exact) <= 1e-5 * abs(exact)


def city(model, max_neighbors):
    """40 sites within 100 m at (5e5, 9e6), two pairs of twins 1e-6 m and 7e-7 m
    apart, among 300 stations across a country, kriged at six points of the city."""
    rng = np.random.default_rng(11)
    stations = np.column_stack([rng.uniform(2e5, 8e5, 300), rng.uniform(4e6, 1e7, 300)])
    xy = rng.uniform(0.0, 100.0, (40, 2))
    xy[1] = xy[0] + [1e-6, 0.0]
    xy[5] = xy[4] + [0.0, 7e-7]
    z = np.sin(xy[:, 0] / 20.0) + np.cos(xy[:, 1] / 30.0)
    z[1] += 1.0
    z[5] -= 1.0
    obs = [(float(a + 5e5), float(b + 9e6), float(c)) for (a, b), c in zip(xy, z)]
    obs += [(float(a), float(b), float(rng.normal())) for a, b in stations]
    targets = [(float(a + 5e5), float(b + 9e6)) for a, b in rng.uniform(0.0, 100.0, (6, 2))]
    settings = dict(range=30.0, sill=1.0, nugget=0.0, variogram_model=model, drift="linear",
                    max_neighbors=max_neighbors)
    predicted = v.utility_ordinary_kriging_predict_detailed(obs, targets, **settings)
    left_out = v.utility_ordinary_kriging_leave_one_out(obs, **settings)[:40]
    return obs, predicted + left_out, float(np.ptp(z))


@pytest.mark.parametrize("max_neighbors", [8, 16])
@pytest.mark.parametrize("model", ["exponential", "spherical"])
def test_a_city_among_country_wide_stations_gives_its_doubles_exact_answers(model, max_neighbors):
    obs, rows, spread = city(model, max_neighbors)
    for r in rows:
        assert all(j < 40 for j in r[5])
        exact = exact_krige([obs[j] for j in r[5]], r[:2], model, 30.0, 0.0, 1.0, "linear", digits=60)
        assert abs(r[2] - exact) <= 1e-7 * spread


# Series in a cluster far out among series across the country about the origin,
# each corrected from its five nearest others' last residuals.
_DAYS = 21


def _series(seed):
    rng = np.random.default_rng(seed)
    t = np.arange(_DAYS, dtype=float)
    return 10.0 + rng.uniform(-1, 1) * t + 3.0 * np.sin(t * 0.9 + seed) + rng.normal(0, 1.0, _DAYS)


@pytest.mark.parametrize("model", ["exponential", "spherical"])
@pytest.mark.parametrize("k", [1e-3, 1.0])
def test_the_spatial_piecewise_forecaster_corrects_a_far_cluster_by_its_doubles_exact_kriging(k, model):
    rng = np.random.default_rng(5)
    near = rng.uniform(0.0, 3.0, (6, 2))
    near[1] = near[0] + [2e-8, 1e-8]
    coords = {f"c{i}": ((a + 5e5) * k, (b + 9e6) * k) for i, (a, b) in enumerate(near)}
    coords |= {f"w{i}": (a * k, b * k) for i, (a, b) in enumerate(rng.uniform(-1e7, 1e7, (20, 2)))}
    panel = {s: _series(70 + i) for i, s in enumerate(coords)}
    rows = [(s, t, float(y)) for s, ys in panel.items() for t, y in zip(days("2024-01-01", _DAYS), ys)]
    model_ = v.SpatialPiecewiseKrigingForecaster([(s, float(x), float(y)) for s, (x, y) in coords.items()],
                                                 drift="linear", nugget=0.0, range=2.0 * k, variogram_model=model,
                                                 max_neighbors=5)
    model_.fit(v.ForecastFrame(rows, "D"))
    records = [r for r in json.loads(model_.predict(1).to_json())["records"] if r["series_id"].startswith("c")]
    levels = {s: last_residual(y) for s, y in panel.items()}
    spread = np.ptp([levels[s] for s in coords if s.startswith("c")])
    assert len(records) == 6
    for r in records:
        neighbours = r["selected_neighbors"]
        assert sorted(neighbours) == sorted(set(f"c{i}" for i in range(6)) - {r["series_id"]})
        exact = exact_krige([(*coords[o], levels[o]) for o in neighbours], coords[r["series_id"]], model, 2.0 * k,
                            0.0, 1.0, "linear", digits=60)
        assert abs(r["spatial_correction"] - exact) <= 1e-6 * spread


THREAD_SCRIPT = """
import sys
sys.path.insert(0, sys.argv[1])
from test_kriging_far_neighbourhoods import city, cluster, v
obs, rows, _ = city("exponential", 8)
print([(r[2], r[3], r[5]) for r in rows])
obs, _ = cluster((1e6, 1e6))
print([(r[2], r[3], r[5]) for r in v.utility_ordinary_kriging_leave_one_out(obs, range=2.0, sill=1.0, nugget=0.0,
      drift="linear", max_neighbors=8)])
"""


def test_the_far_neighbourhoods_do_not_depend_on_the_thread_count(thread_counts_agree):
    assert "[" in thread_counts_agree(THREAD_SCRIPT, os.path.dirname(__file__))
