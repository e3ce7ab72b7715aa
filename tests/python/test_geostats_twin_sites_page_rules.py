"""What docs/geostats.md says of distinct sites closer together than the kernel
can tell apart, with nugget 0: rounding or the jitter decides their answers."""

import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geostats.md").read_text(encoding="utf-8"))
VALUES = np.array([1.0, 3.0, -1.0, 0.5, 2.0])
UNITS = [1e-3, 1e-2, 1e-1, 1.0, 1e2, 1e3, 1e6]


def sites(gap):
    return np.array([[0.0, 0.0], [gap, 0.0], [1.0, 0.0], [0.0, 2.0], [2.0, 2.0]])


def gp_predict(kernel, gap, k, query, nugget=0.0, **settings):
    model = venlora.NearestNeighborGPRegressor(kernel=kernel, range=2.0, sill=1.5 * k * k, nugget=nugget * k * k,
                                               **settings)
    model.fit(sites(gap), np.ascontiguousarray(VALUES * k))
    means, variances, _ = model.predict(np.array([query]))
    return means[0] / k, variances[0] / (k * k)


def test_exponential_twins_are_predicted_by_rounding_and_unit():
    at_twins = [gp_predict("exponential", 1e-15, k, (0.0, 0.0)) for k in UNITS]
    assert [round(mean, 3) for mean, _ in at_twins] == [1.222, 2.0, 1.0, 2.0, 1.182, 0.75, 1.0]
    assert all(abs(variance) < 1e-10 for _, variance in at_twins)
    between = [gp_predict("exponential", 1e-15, k, (1.0, 1.0))[0] for k in UNITS]
    assert (round(min(between), 2), round(max(between), 2)) == (0.42, 0.60)
    # Twins far enough apart for the kernel give one answer at every unit.
    apart = [gp_predict("exponential", 1e-12, k, (1.0, 1.0))[0] for k in UNITS]
    assert max(apart) - min(apart) < 2e-3
    assert ("1.222, 2.0, 1.0, 2.0, 1.182, 0.75 and 1.0 (scaled back) at k = 1e-3, 1e-2, 0.1, 1, 100, 1e3 and 1e6"
            in PAGE and "at (1, 1) between 0.42 and 0.60 by unit" in PAGE)


def ordinary(model, gap, k):
    observations = [(float(x), float(y), float(v * k)) for (x, y), v in zip(sites(gap), VALUES)]
    rows = venlora.utility_ordinary_kriging_predict_detailed(observations, [(1.0, 1.0)], range=2.0, sill=1.5 * k * k,
                                                            nugget=0.0, variogram_model=model)
    return rows[0][2] / k


SINGULAR = ("invalid input: kriging system is singular or numerically ill-conditioned; adjust coordinates, "
            "variogram scale, or nugget")


def kriged(model, gap, k=1.0, shift=0.0, c=1.0, drift="ordinary", nugget=0.0):
    """The prediction at (1, 1) of the sites with coordinates x c + shift and values x k."""
    observations = [(float(x * c + shift), float(y * c + shift), float(v * k)) for (x, y), v in zip(sites(gap), VALUES)]
    rows = venlora.utility_ordinary_kriging_predict_detailed(
        observations, [(c + shift, c + shift)], range=2.0 * c, sill=1.5 * k * k, nugget=nugget * k * k,
        variogram_model=model, drift=drift)
    return rows[0][2] / k


def test_ordinary_kriging_and_the_squared_exponential_kernel_on_twins():
    assert {round(gp_predict("squared_exponential", 1e-8, k, (1.0, 1.0))[0], 2) for k in UNITS} == {13.42}
    assert VALUES.min() == -1.0 and VALUES.max() == 3.0
    for model, gap in (("exponential", 1e-15), ("gaussian", 1e-8)):
        for k in UNITS:
            with pytest.raises(ValueError) as err:
                kriged(model, gap, k)
            assert str(err.value) == SINGULAR
    assert ("Ordinary kriging (`utility_ordinary_kriging_predict_detailed`, the same variogram) refuses these twins"
            in PAGE and "twins 1e-8 apart are predicted 13.42 at (1, 1) at every unit" in PAGE
            and "refuses them too, where the last release gave −1.9e7 there" in PAGE
            and "a tolerance of at least their distance (1e-8 or 2e-8) refuses them" in PAGE)


@pytest.mark.parametrize("drift", ["ordinary", "linear"])
@pytest.mark.parametrize("gap", [1e-7, 1e-8, 1e-10, 1e-12])
@pytest.mark.parametrize("k,shift,c", [(1.0, 0.0, 1.0), (1e-6, 0.0, 1.0), (1e6, 0.0, 1.0), (1.0, 0.0, 1e3),
                                       (1.0, 0.0, 1e-3), (1e3, 0.0, 1e-4), (1.0, 1e3, 1.0),
                                       (1e-3, -1e3, 1e2)])
def test_gaussian_twins_whose_answer_is_rounding_are_refused_in_every_unit(drift, gap, k, shift, c):
    # The exact answer at 1e-8 apart is about +5.4e7 where the factorisation gave -1.9e7: no digit of it holds.
    with pytest.raises(ValueError) as err:
        kriged("gaussian", gap, k, shift, c, drift)
    assert str(err.value) == SINGULAR


def test_gaussian_twins_at_the_default_nugget_in_a_large_unit_are_refused():
    # A nugget of 1e-6 beside a sill of 1.5e12 is no nugget at all.
    observations = [(float(x), float(y), float(v * 1e6)) for (x, y), v in zip(sites(1e-8), VALUES)]
    with pytest.raises(ValueError) as err:
        venlora.utility_ordinary_kriging_predict_detailed(observations, [(1.0, 1.0)], range=2.0, sill=1.5e12,
                                                          variogram_model="gaussian")
    assert str(err.value) == SINGULAR
    with pytest.raises(ValueError) as err:
        venlora.utility_ordinary_kriging_leave_one_out(observations, range=2.0, sill=1.5e12,
                                                       variogram_model="gaussian")
    assert str(err.value) == SINGULAR
    with pytest.raises(ValueError) as err:
        venlora.utility_ordinary_kriging_predict_detailed(observations, [(1.0, 1.0)], range=2.0, sill=1.5e12,
                                                          variogram_model="gaussian", max_neighbors=4)
    assert str(err.value) == SINGULAR


def unit_system(xy, model_range, sill, nugget):
    d = np.sqrt(((xy[:, None, :] - xy[None, :, :]) ** 2).sum(-1))
    gamma = nugget + sill * (1.0 - np.exp(-((d / model_range) ** 2)))
    np.fill_diagonal(gamma, 0.0)
    n = len(xy)
    a = np.zeros((n + 1, n + 1))
    a[:n, :n] = gamma / (sill + nugget)
    a[:n, n] = a[n, :n] = 1.0
    return a


@pytest.mark.parametrize("model,gap,near", [("exponential", 1e-12, 0.5802), ("spherical", 1e-12, 0.4862),
                                            ("gaussian", 1e-6, None)])
def test_twins_whose_system_rounding_cannot_move_are_answered(model, gap, near):
    value = kriged(model, gap)
    if near is not None:
        assert abs(value - near) < 1e-3 and abs(kriged(model, gap, 1e6) - near) < 1e-3
    else:
        # Wild but exact: the 80-digit solution of this system is 541291.07.
        xy = sites(gap)
        rhs = np.r_[1.0 - np.exp(-((np.sqrt(((xy - 1.0) ** 2).sum(1)) / 2.0) ** 2)), 1.0]
        exact = np.linalg.solve(unit_system(xy, 2.0, 1.5, 0.0), rhs)[:5] @ VALUES
        assert abs(value - exact) < 1e-6 * abs(exact)


def test_a_dense_system_of_condition_near_1e10_is_solved():
    rng = np.random.default_rng(0)
    xy = rng.uniform(0.0, 10.0, (150, 2))
    values = np.sin(xy[:, 0]) + rng.normal(0.0, 0.1, 150)
    a = unit_system(xy, 2.0, 1.0, 0.0)
    assert 1e10 < np.linalg.cond(a, 1) < 1e11
    target = np.array([5.0, 5.0])
    rhs = np.r_[1.0 - np.exp(-((np.sqrt(((xy - target) ** 2).sum(1)) / 2.0) ** 2)), 1.0]
    expected = np.linalg.solve(a, rhs)[:150] @ values
    observations = [(float(x), float(y), float(v)) for (x, y), v in zip(xy, values)]
    got = venlora.utility_ordinary_kriging_predict_detailed(observations, [tuple(target)], range=2.0, nugget=0.0,
                                                            variogram_model="gaussian")[0][2]
    assert abs(got - expected) < 1e-5


def test_a_tolerance_refuses_the_twins_and_a_small_nugget_averages_them():
    with pytest.raises(ValueError, match="^invalid input: duplicate coordinates at rows 0 and 1; "):
        gp_predict("exponential", 1e-15, 1.0, (0.0, 0.0), duplicate_tolerance=1e-9)
    # The tolerance is a distance: twins 1e-8 apart pass 1e-9 and are refused from their own distance.
    assert round(gp_predict("squared_exponential", 1e-8, 1.0, (1.0, 1.0), duplicate_tolerance=1e-9)[0], 4) == 13.4159
    for tolerance in (1e-8, 2e-8):
        with pytest.raises(ValueError, match="^invalid input: duplicate coordinates at rows 0 and 1; "):
            gp_predict("squared_exponential", 1e-8, 1.0, (1.0, 1.0), duplicate_tolerance=tolerance)
    assert {round(gp_predict("exponential", 1e-15, k, (0.0, 0.0), nugget=1e-6)[0], 3) for k in UNITS} == {2.0}
    assert "with nugget 1e-6 × k² the exponential twins are predicted 2.0, their mean, at every unit" in PAGE
