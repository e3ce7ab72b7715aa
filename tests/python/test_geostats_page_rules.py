"""The rules that docs/geostats.md states about the regressor's kernels, its
two fits, the pivots its solve refuses, the deterministic neighbours and the
leave-one-out diagnostics, against NumPy references."""

import json
import math
from pathlib import Path

import numpy as np
import pytest

import venlora

SITES = np.array([[0.0, 0.0], [1.5, 0.0], [0.0, 2.0], [2.5, 1.0]])
VALUES = np.array([1.0, 2.0, 4.0, 3.0])
QUERY = np.array([[0.7, 0.3]])
SQ3, SQ5 = np.sqrt(3.0), np.sqrt(5.0)
KERNELS = [
    ("exponential", lambda h: np.exp(-h)), ("exp", lambda h: np.exp(-h)),
    ("squared_exponential", lambda h: np.exp(-h * h)), ("rbf", lambda h: np.exp(-h * h)),
    ("gaussian", lambda h: np.exp(-h * h)),
    ("matern_3_2", lambda h: (1 + SQ3 * h) * np.exp(-SQ3 * h)), ("matern1.5", lambda h: (1 + SQ3 * h) * np.exp(-SQ3 * h)),
    ("matern_5_2", lambda h: (1 + SQ5 * h + 5 * h * h / 3) * np.exp(-SQ5 * h)),
    ("matern2.5", lambda h: (1 + SQ5 * h + 5 * h * h / 3) * np.exp(-SQ5 * h)),
]


def simple_kriging(rho, distances, query_distances, values, range_, sill, nugget):
    K = sill * rho(distances / range_) + nugget * np.eye(len(values))
    k = sill * rho(query_distances / range_)
    w = np.linalg.solve(K, k)
    return values.mean() + w @ (values - values.mean()), sill + nugget - k @ w


@pytest.mark.parametrize("name,rho", KERNELS)
def test_kernel_correlations_at_h_equal_distance_over_range(name, rho):
    gp = venlora.NearestNeighborGPRegressor(kernel=name, range=2.0, sill=1.5, nugget=0.1, n_neighbors=4)
    gp.fit(SITES, VALUES)
    (mean,), (variance,), _ = gp.predict(QUERY)
    D = np.linalg.norm(SITES[:, None] - SITES[None], axis=2)
    expected = simple_kriging(rho, D, np.linalg.norm(SITES - QUERY[0], axis=1), VALUES, 2.0, 1.5, 0.1)
    assert (mean, variance) == pytest.approx(expected, abs=1e-12)


def test_only_fit_refuses_coincident_sites():
    coincident = np.array([[0.0, 0.0], [0.0, 0.0], [3.0, 0.0]])
    values = np.array([1.0, 3.0, 10.0])
    with pytest.raises(ValueError, match="^invalid input: duplicate coordinates at rows 0 and 1; "):
        venlora.NearestNeighborGPRegressor().fit(coincident, values)
    D = np.linalg.norm(coincident[:, None] - coincident[None], axis=2)
    gp = venlora.NearestNeighborGPRegressor(nugget=0.01, n_neighbors=3, duplicate_tolerance=1.0)
    gp.fit_from_distance_matrix(D, values)            # accepted, tolerance and all
    (mean,), (variance,), _ = gp.predict_from_distance_matrix(np.array([[0.0, 0.0, 3.0]]))
    expected = simple_kriging(lambda h: np.exp(-h), D, D[0], values, 1.0, 1.0, 0.01)
    assert (mean, variance) == pytest.approx(expected, abs=1e-12)
    assert abs(mean - 2.0) < 0.05                     # the two values 1 and 3 averaged


def test_deterministic_neighbours():
    coords = np.array([[0.0, 0.0], [1.0, 0.0], [3.0, 0.0], [2.0, 0.0]])
    targets = np.array([[0.9, 0.0], [1.5, 0.0]])
    neighbours = venlora.geostats_deterministic_neighbors_value
    assert neighbours(coords, targets, 0) == [[], []]
    assert neighbours(coords, targets, 2) == [[1, 0], [1, 3]]          # the tie at 1.5 goes to the lower index
    assert neighbours(coords, targets, 10) == [[1, 0, 3, 2], [1, 3, 0, 2]]
    with pytest.raises(TypeError, match="^argument 'coords': 'list' object cannot be converted"):
        neighbours(coords.tolist(), targets, 1)


def test_leave_one_out_diagnostics_keys_and_the_sign_of_the_error():
    observations = [(0.0, 0.0, 1.0), (1.0, 0.0, 2.0), (0.0, 1.0, 3.0), (1.0, 1.0, 5.0), (0.5, 2.0, 4.0)]
    out = json.loads(venlora.utility_ordinary_kriging_leave_one_out_diagnostics(observations, range=1.0, nugget=0.1))
    assert sorted(out) == ["diagnostics", "predictions"]
    assert sorted(out["predictions"][0]) == ["mean", "neighbor_indices", "variance", "weights", "x", "y"]
    d = out["diagnostics"]
    assert sorted(d) == sorted(["observation_count", "mean_error", "mae", "rmse", "mean_standardized_error",
                                "rmse_standardized_error", "max_abs_standardized_error", "interval_coverage_95",
                                "average_variance"])
    error = np.array([o[2] for o in observations]) - np.array([p["mean"] for p in out["predictions"]])
    z = error / np.sqrt([p["variance"] for p in out["predictions"]])
    assert d["observation_count"] == 5
    assert d["mean_error"] == pytest.approx(error.mean()) and d["mae"] == pytest.approx(np.abs(error).mean())
    assert d["rmse"] == pytest.approx(np.sqrt(np.mean(error ** 2)))
    assert d["mean_standardized_error"] == pytest.approx(z.mean())
    assert d["max_abs_standardized_error"] == pytest.approx(np.abs(z).max())
    assert d["interval_coverage_95"] == pytest.approx(np.mean(np.abs(z) <= 1.959963984540054))


SQUARE = [(0.0, 0.0, 1.0), (1.0, 0.0, 2.0), (0.0, 1.0, 3.0), (1.0, 1.0, 4.0)]


@pytest.mark.parametrize("limit", [{"max_neighbors": 10}, {"max_distance": 5.0}])
def test_min_neighbors_is_read_where_a_limit_chooses_the_neighbours(limit):
    for call in (venlora.utility_ordinary_kriging_leave_one_out,
                 venlora.utility_ordinary_kriging_leave_one_out_diagnostics):
        call(SQUARE, min_neighbors=3, **limit)
        with pytest.raises(ValueError) as caught:
            call(SQUARE, min_neighbors=4, **limit)
        assert str(caught.value) == "invalid input: kriging found 3 neighbors, but min_neighbors is 4"
    with pytest.raises(ValueError, match="kriging found 4 neighbors, but min_neighbors is 5"):
        venlora.utility_ordinary_kriging_predict_detailed(SQUARE, [(0.5, 0.5)], min_neighbors=5, **limit)


def test_without_a_limit_leave_one_out_ignores_min_neighbors_and_the_detailed_call_does_not():
    loose = venlora.utility_ordinary_kriging_leave_one_out(SQUARE)
    for count in (4, 100):
        assert venlora.utility_ordinary_kriging_leave_one_out(SQUARE, min_neighbors=count) == loose
        json.loads(venlora.utility_ordinary_kriging_leave_one_out_diagnostics(SQUARE, min_neighbors=count))
    assert [row[5] for row in loose] == [[1, 2, 3], [0, 2, 3], [0, 1, 3], [0, 1, 2]]
    venlora.utility_ordinary_kriging_predict_detailed(SQUARE, [(0.5, 0.5)], min_neighbors=4)
    with pytest.raises(ValueError) as caught:
        venlora.utility_ordinary_kriging_predict_detailed(SQUARE, [(0.5, 0.5)], min_neighbors=5)
    assert str(caught.value) == "invalid input: kriging found 4 neighbors, but min_neighbors is 5"


def test_neighbours_are_planar_in_the_coordinates_units():
    coords = np.array([[179.0, 0.0], [-179.99, 0.0]])
    assert venlora.geostats_deterministic_neighbors_value(coords, np.array([[179.99, 0.0]]), 1) == [[0]]
    radius = 6371.0088
    assert radius * np.radians(0.99) == pytest.approx(110, abs=1.5)  # to (179.0, 0)
    assert radius * np.radians(0.02) == pytest.approx(2.2, abs=0.05)  # across the antimeridian


TWINS = np.array([[0.0, 0.0], [0.0, 0.0], [1.0, 0.0], [0.0, 2.0], [2.0, 2.0]])
TWIN_VALUES = np.array([1.0, 3.0, -1.0, 0.5, 2.0])


def jittered_cholesky_mean(sill, unit, query, pivot_fails):
    """The page's simple kriging of the twin sites (range 2, nugget 0, all five neighbours,
    nearest first, ties by index) through the row-by-row Cholesky solve, retried with
    1e-11 ... 1e-8 x the sill on the diagonal, a pivot d failing when pivot_fails(d, a_ii, m)."""
    distances = [math.dist(query, site) for site in TWINS]
    order = sorted(range(5), key=lambda i: (distances[i], i))
    m = len(order)
    a = [[sill * math.exp(-math.dist(TWINS[i], TWINS[j]) / 2.0) for j in order] for i in order]
    k = [sill * math.exp(-distances[i] / 2.0) for i in order]
    for attempt in range(5):
        if attempt:
            for i in range(m):
                a[i][i] += 10.0 ** (attempt - 12) * sill
        L, ok = [[0.0] * m for _ in range(m)], True
        for i in range(m):
            for j in range(i + 1):
                s = 0.0
                for t in range(j):
                    s += L[i][t] * L[j][t]
                if i == j:
                    d = a[i][i] - s
                    if not math.isfinite(d) or pivot_fails(d, a[i][i], m):
                        ok = False
                        break
                    L[i][i] = math.sqrt(d)
                else:
                    L[i][j] = (a[i][j] - s) / L[j][j]
            if not ok:
                break
        if ok:
            break
    assert ok
    z, w = [0.0] * m, [0.0] * m
    for i in range(m):
        z[i] = (k[i] - sum(L[i][t] * z[t] for t in range(i))) / L[i][i]
    for i in reversed(range(m)):
        w[i] = (z[i] - sum(L[t][i] * w[t] for t in range(i + 1, m))) / L[i][i]
    values = TWIN_VALUES * unit
    mean = values.mean() + sum(w[a_] * (values[order[a_]] - values.mean()) for a_ in range(m))
    return mean / unit, (sill - sum(k[a_] * w[a_] for a_ in range(m))) / sill


def face_value(d, diagonal, m):
    return d <= 0.0


def rounding_level(d, diagonal, m):
    return d <= m * 2.0 ** -52 * diagonal


SILLS = [(s, 1.0) for s in (0.5, 1.0, 1.5, 2.0, 2.5, 10.0)] + [
    (1.5 * k * k, k) for k in (1e-6, 1e-3, 0.1, 3.0, 100.0, 1e3, 1e6, 1e9)]


@pytest.mark.parametrize("sill, unit", SILLS)
def test_a_pivot_at_rounding_level_takes_the_jitter_at_every_sill(sill, unit):
    gp = venlora.NearestNeighborGPRegressor(range=2.0, sill=sill, nugget=0.0, n_neighbors=5)
    gp.fit_from_distance_matrix(np.linalg.norm(TWINS[:, None] - TWINS[None], axis=2), TWIN_VALUES * unit)
    queries = np.array([[0.0, 0.0], [1.0, 1.0]])
    means, _, _ = gp.predict_from_distance_matrix(np.linalg.norm(queries[:, None] - TWINS[None], axis=2))
    assert [round(float(v) / unit, 4) for v in means] == [2.0, 0.5079]
    # The same solve written out, pivot rule and all.
    for query, expected in zip(queries, (2.0, 0.5079)):
        assert round(jittered_cholesky_mean(sill, unit, query, rounding_level)[0], 4) == expected


def test_the_page_states_the_rounding_level_pivot():
    page = " ".join((Path(__file__).resolve().parents[2] / "docs" / "geostats.md").read_text().split())
    assert ("at or below m × 2⁻⁵² × its diagonal entry (m the number of neighbours), the size of its own "
            "rounding") in page
    assert ("They predict 2.0 there and 0.5079 at (1, 1), the limit of a vanishing jitter, at a sill of 0.5, 1, "
            "1.5, 2, 2.5 or 10, and with the sill 1.5 × k² for the values × k at k = 1e-6, 1e-3, 0.1, 3, 100, 1e3, "
            "1e6 and 1e9, where a pivot taken as sound whenever it is positive would predict one twin's 3.0, with "
            "variance 0, at the sills 0.5, 2, 2.5 and 10 and at the values × 1e-3, × 3, × 100 or × 1e9") in page
    wrong = [(sill, unit) for sill, unit in SILLS
             if round(jittered_cholesky_mean(sill, unit, (0.0, 0.0), face_value)[0], 4) == 3.0]
    assert wrong == [(0.5, 1.0), (2.0, 1.0), (2.5, 1.0), (10.0, 1.0)] + [
        (1.5 * k * k, k) for k in (1e-3, 3.0, 100.0, 1e9)]
    for sill, unit in wrong:
        assert abs(jittered_cholesky_mean(sill, unit, (0.0, 0.0), face_value)[1]) < 1e-12
