"""The rules that docs/geostats.md states about the regressor's kernels, its
two fits, the deterministic neighbours and the leave-one-out diagnostics,
against NumPy references."""

import json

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
