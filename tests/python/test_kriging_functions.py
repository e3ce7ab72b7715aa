import json
import math
import os
import sys
import textwrap

import numpy as np
import pytest

from venlora import _native as v
from kriging_reference import empirical_bins, gamma, krige, random_observations

predict = v.utility_ordinary_kriging_predict
detailed = v.utility_ordinary_kriging_predict_detailed
loo = v.utility_ordinary_kriging_leave_one_out
diagnostics = v.utility_ordinary_kriging_leave_one_out_diagnostics
variogram = v.utility_empirical_variogram
fit = v.utility_fit_ordinary_kriging_variogram

SINGULAR = ("invalid input: kriging system is singular or numerically ill-conditioned; adjust coordinates, "
            "variogram scale, or nugget")
OBS = random_observations(40, 3)
TARGETS = [(1.5, 2.5), (7.25, 0.5), (9.9, 9.9), (5.0, 5.0)]


# ---------------------------------------------------------------- prediction against NumPy

@pytest.mark.parametrize("model, drift, angle, scaling, nugget, sill, range_", [
    ("exponential", "ordinary", 0.0, 1.0, 1e-6, 1.0, 1.0),
    ("gaussian", "ordinary", 0.0, 1.0, 0.05, 2.0, 4.0),
    ("spherical", "linear", 0.0, 1.0, 0.01, 1.5, 6.0),
    ("linear", "ordinary", 30.0, 2.0, 0.1, 0.5, 3.0),
    ("exponential", "linear", 120.0, 0.5, 0.0, 1.0, 2.5),
])
def test_detailed_matches_the_bordered_system(model, drift, angle, scaling, nugget, sill, range_):
    got = detailed(OBS, TARGETS, range=range_, nugget=nugget, sill=sill, variogram_model=model, drift=drift,
                   anisotropy_angle_degrees=angle, anisotropy_scaling=scaling)
    means, variances, weights = krige(OBS, TARGETS, model, range_, nugget, sill, drift, angle, scaling)
    assert [(t[0], t[1]) for t in got] == TARGETS
    for k, (x, y, mean, var, w, idx) in enumerate(got):
        assert idx == list(range(len(OBS)))
        assert mean == pytest.approx(means[k], abs=1e-9)
        assert var == pytest.approx(variances[k], abs=1e-9)
        np.testing.assert_allclose(w, weights[k], atol=1e-9)


def test_plain_predict_is_the_exponential_ordinary_system():
    got = predict(OBS, TARGETS, range=2.0, nugget=0.01)
    means, _, weights = krige(OBS, TARGETS, "exponential", 2.0, 0.01, 1.0)
    assert [len(t) for t in got] == [4] * len(TARGETS)
    for k, (x, y, mean, w) in enumerate(got):
        assert (x, y) == TARGETS[k]
        assert mean == pytest.approx(means[k], abs=1e-10)
        np.testing.assert_allclose(w, weights[k], atol=1e-10)


def test_result_lists_are_ordinary_tracked_lists():
    import gc
    for row in detailed(OBS, TARGETS[:2]) + predict(OBS, TARGETS[:2]):
        for member in row:
            if isinstance(member, list):
                assert gc.is_tracked(member)
                member.append(member)  # a cycle the collector must be able to see
    gc.collect()


def test_one_observation_and_exact_reproduction():
    (x, y, mean, var, w, idx), = detailed([(0.0, 0.0, 4.0)], [(3.0, 4.0)], nugget=0.0, range=5.0)
    g = 1 - math.exp(-1.0)
    assert (mean, w, idx) == (4.0, [1.0], [0])
    assert var == pytest.approx(2 * g, rel=1e-15)
    obs = [(0.0, 0.0, 1.0), (1.0, 0.0, 3.0), (0.0, 2.0, -2.0)]
    (_, _, mean, var, w, _), = detailed(obs, [(1.0, 0.0)], nugget=0.0)
    assert mean == pytest.approx(3.0, abs=1e-12) and var == pytest.approx(0.0, abs=1e-12)
    np.testing.assert_allclose(w, [0, 1, 0], atol=1e-12)
    (_, _, mean, var, _, _), = detailed(obs, [(1.0, 0.0)], nugget=0.2)
    assert abs(mean - 3.0) > 1e-3 and var > 0.1


@pytest.mark.parametrize("call, message", [
    (lambda: detailed([(0.0, 0.0, 1.0), (0.0, 0.0, 2.0)], [(1.0, 1.0)], nugget=0.0), SINGULAR),
    (lambda: detailed([(0.0, 0.0, 1.0), (1.0, 0.0, 2.0)], [(1.0, 1.0)], drift="linear"),
     "invalid input: kriging drift Linear requires at least 3 observations; got 2"),
    (lambda: detailed(OBS[:3], [(1.0, 1.0)], min_neighbors=5),
     "invalid input: kriging found 3 neighbors, but min_neighbors is 5"),
    (lambda: detailed(OBS, [], nugget=0.1), "invalid input: kriging targets must not be empty"),
    (lambda: detailed([(0.0, 0.0, math.nan)], []), "invalid input: kriging observation 0 value must be finite"),
    (lambda: detailed([], [(0.0, 0.0)]), "invalid input: kriging observations must not be empty"),
    (lambda: detailed(OBS[:2] + [(1.0, 1.0, math.nan), (2.0, 2.0, 1.0), (math.nan, 1.0, 1.0)], [(0.0, 0.0)]),
     "invalid input: kriging observation 2 value must be finite"),
    (lambda: detailed(OBS, [(0.0, math.inf)]), "invalid input: kriging target coordinates must be finite"),
    (lambda: detailed(OBS, [(50.0, 50.0)], max_distance=1.0),
     "invalid input: kriging found 0 neighbors, but min_neighbors is 1"),
    (lambda: detailed(OBS, [(1.0, 1.0)], drift="linear", max_neighbors=2),
     "invalid input: max_neighbors must be at least 3 for Linear kriging drift"),
    (lambda: detailed(OBS, [(1.0, 1.0)], min_neighbors=2, max_neighbors=1),
     "invalid input: min_neighbors must be <= max_neighbors"),
    (lambda: detailed(OBS, [(1.0, 1.0)], max_neighbors=0), "invalid input: max_neighbors must be positive when provided"),
    (lambda: detailed(OBS, [(1.0, 1.0)], min_neighbors=0), "invalid input: min_neighbors must be positive"),
    (lambda: detailed(OBS, [(1.0, 1.0)], max_distance=-1.0), "invalid input: max_distance must be positive and finite"),
    (lambda: detailed(OBS, [(1.0, 1.0)], range=0.0), "invalid input: range must be positive and finite"),
    (lambda: predict(OBS, [(1.0, 1.0)], range=math.nan), "invalid input: range must be positive and finite"),
    (lambda: detailed(OBS, [(1.0, 1.0)], nugget=-1e-300), "invalid input: nugget must be finite and non-negative"),
    (lambda: detailed(OBS, [(1.0, 1.0)], sill=math.inf), "invalid input: sill must be positive and finite"),
    (lambda: detailed(OBS, [(1.0, 1.0)], anisotropy_angle_degrees=math.inf, range=0.0),
     "invalid input: range must be positive and finite"),
    (lambda: detailed(OBS, [(1.0, 1.0)], anisotropy_scaling=0.0),
     "invalid input: anisotropy_scaling must be positive and finite"),
    (lambda: detailed(OBS, [(1.0, 1.0)], variogram_model="Cubic ", range=0.0),
     "unsupported kriging variogram_model cubic; expected exponential, gaussian, spherical, or linear"),
    (lambda: detailed(OBS, [(1.0, 1.0)], variogram_model="spherical-model", drift="quadratic"),
     "unsupported kriging variogram_model spherical_model; expected exponential, gaussian, spherical, or linear"),
    (lambda: detailed(OBS, [(1.0, 1.0)], drift="Quadratic", range=0.0),
     "unsupported kriging drift quadratic; expected ordinary or linear"),
    (lambda: detailed(OBS, [(1.0, 1.0)], backend="no-such-backend"), None),
])
def test_failures(call, message):
    with pytest.raises(ValueError) as err:
        call()
    if message is not None:
        assert str(err.value) == message
    else:
        assert str(err.value).startswith("invalid input: ")


def test_accepted_extremes_and_names():
    # A subnormal range and a negative-zero nugget are valid settings.
    assert len(detailed(OBS, [(1.0, 1.0)], range=5e-324, nugget=1.0)) == 1
    assert len(detailed(OBS, [(1.0, 1.0)], nugget=-0.0)) == 1
    base = detailed(OBS, TARGETS, variogram_model="gaussian", drift="linear")
    for model, drift in [(" Gaussian ", "Universal-Linear"), ("GAUSS", "universal"), ("gauss", "LINEAR")]:
        assert detailed(OBS, TARGETS, variogram_model=model, drift=drift) == base
    assert detailed(OBS, TARGETS, drift="none") == detailed(OBS, TARGETS, drift="constant") == detailed(OBS, TARGETS)


def test_argument_kinds():
    with pytest.raises(TypeError, match="argument 'observations'"):
        predict([[0.0, 0.0, 1.0]], [(0.0, 0.0)])
    with pytest.raises(TypeError, match="argument 'observations'"):
        predict(np.array([[0.0, 0.0, 1.0]]), [(0.0, 0.0)])
    with pytest.raises(TypeError, match="argument 'observations'"):
        predict("abc", [(0.0, 0.0)])
    with pytest.raises(ValueError) as err:
        predict([(0.0, 0.0)], [(0.0, 0.0)])
    assert str(err.value) == "expected tuple of length 3, but got tuple of length 2"
    with pytest.raises(ValueError) as err:
        predict([(0.0, 0.0, 1.0)], [(0.0, 0.0, 1.0)])
    assert str(err.value) == "expected tuple of length 2, but got tuple of length 3"
    with pytest.raises(TypeError, match="argument 'backend'"):
        predict([(0.0, 0.0, 1.0)], [(0.0, 0.0)], backend=None)
    with pytest.raises(OverflowError):
        detailed(OBS, [(0.0, 0.0)], min_neighbors=-1)
    with pytest.raises(TypeError, match="argument 'targets'"):
        detailed(OBS, [(0.0, "a")])
    # Integers convert to floats; positional arguments follow the signature.
    assert predict([(0, 0, 2)], [(1, 1)]) == predict([(0.0, 0.0, 2.0)], [(1.0, 1.0)])
    assert detailed(OBS, TARGETS, 2.0, 0.1, 1.5) == detailed(OBS, TARGETS, range=2.0, nugget=0.1, sill=1.5)


# ---------------------------------------------------------------- neighbour limits

def test_neighbor_limited_prediction_uses_the_nearest_observations():
    got = detailed(OBS, TARGETS, range=3.0, nugget=0.01, max_neighbors=6)
    xy = np.array([(o[0], o[1]) for o in OBS])
    for (x, y, mean, var, w, idx), t in zip(got, TARGETS):
        d = np.hypot(xy[:, 0] - t[0], xy[:, 1] - t[1])
        nearest = list(np.lexsort((np.arange(len(d)), d))[:6])
        assert idx == nearest
        means, variances, weights = krige([OBS[i] for i in nearest], [t], "exponential", 3.0, 0.01)
        assert mean == pytest.approx(means[0], abs=1e-10) and var == pytest.approx(variances[0], abs=1e-10)
        np.testing.assert_allclose(w, weights[0], atol=1e-10)
    # A limit at or above the count still selects by distance (nearest first).
    (_, _, _, _, _, idx), = detailed(OBS, [TARGETS[0]], max_neighbors=len(OBS))
    assert sorted(idx) == list(range(len(OBS))) and idx != list(range(len(OBS)))


def test_neighbor_ties_go_to_the_lower_index_and_max_distance_is_inclusive():
    obs = [(1.0, 0.0, 5.0), (-1.0, 0.0, 7.0), (0.0, 3.0, 1.0)]
    (_, _, mean, _, w, idx), = detailed(obs, [(0.0, 0.0)], max_neighbors=1)
    assert (mean, w, idx) == (5.0, [1.0], [0])
    (_, _, _, _, _, idx), = detailed(obs, [(0.0, 0.0)], max_distance=1.0)
    assert idx == [0, 1]


# ---------------------------------------------------------------- leave-one-out

def test_leave_one_out_matches_the_reduced_systems():
    obs = OBS[:25]
    got = loo(obs, range=3.0, nugget=0.02, sill=1.2, variogram_model="spherical", drift="linear")
    assert [(t[0], t[1]) for t in got] == [(o[0], o[1]) for o in obs]
    for i, (x, y, mean, var, w, idx) in enumerate(got):
        others = [j for j in range(len(obs)) if j != i]
        assert idx == others
        means, variances, weights = krige([obs[j] for j in others], [(x, y)], "spherical", 3.0, 0.02, 1.2, "linear")
        assert mean == pytest.approx(means[0], abs=1e-9) and var == pytest.approx(variances[0], abs=1e-9)
        np.testing.assert_allclose(w, weights[0], atol=1e-9)
    limited = loo(obs, range=3.0, max_neighbors=4)
    assert all(i not in t[5] and len(t[5]) == 4 for i, t in enumerate(limited))


def test_leave_one_out_small_systems():
    two = [(0.0, 0.0, 1.0), (2.0, 0.0, 5.0)]
    got = loo(two, range=2.0, nugget=0.0)
    g = 1 - math.exp(-1.0)
    assert [(t[2], t[4], t[5]) for t in got] == [(5.0, [1.0], [1]), (1.0, [1.0], [0])]
    assert [t[3] for t in got] == pytest.approx([2 * g, 2 * g], rel=1e-15)
    with pytest.raises(ValueError) as err:
        loo(two, drift="linear")
    assert str(err.value) == SINGULAR
    three = OBS[:3]
    assert len(loo(three, min_neighbors=5)) == 3  # the all-neighbour path has no minimum
    with pytest.raises(ValueError) as err:
        loo(three, min_neighbors=5, max_neighbors=5)
    assert str(err.value) == "invalid input: kriging found 2 neighbors, but min_neighbors is 5"
    with pytest.raises(ValueError) as err:
        loo(OBS[:1])
    assert str(err.value) == "invalid input: kriging leave-one-out requires at least two observations"


def test_diagnostics_figures():
    text = diagnostics(OBS[:30], range=2.0, nugget=0.05, variogram_model="gaussian")
    assert " " not in text
    assert text.startswith('{"diagnostics":{"average_variance":')
    out = json.loads(text)
    preds = loo(OBS[:30], range=2.0, nugget=0.05, variogram_model="gaussian")
    values = np.array([o[2] for o in OBS[:30]])
    means = np.array([p[2] for p in preds])
    var = np.array([p[3] for p in preds])
    e = values - means
    z = e / np.sqrt(np.maximum(var, 2.0 ** -52))
    expected = {"observation_count": 30, "mean_error": e.mean(), "mae": np.abs(e).mean(),
                "rmse": np.sqrt((e ** 2).mean()), "mean_standardized_error": z.mean(),
                "rmse_standardized_error": np.sqrt((z ** 2).mean()), "max_abs_standardized_error": np.abs(z).max(),
                "interval_coverage_95": np.mean(np.abs(z) <= 1.959963984540054), "average_variance": var.mean()}
    assert list(out["diagnostics"]) == sorted(expected)
    for key, value in expected.items():
        assert out["diagnostics"][key] == pytest.approx(value, rel=1e-12, abs=1e-14), key
    first = out["predictions"][0]
    assert list(first) == ["mean", "neighbor_indices", "variance", "weights", "x", "y"]
    assert (first["mean"], first["variance"], first["weights"], first["neighbor_indices"]) == (
        preds[0][2], preds[0][3], preds[0][4], preds[0][5])


@pytest.mark.parametrize("gap, covered", [(3.919927969080108, 1.0), (math.nextafter(3.919927969080108, 9), 0.0)])
def test_coverage_boundary_is_inclusive(gap, covered):
    # Linear variogram, nugget 0, distance 2: each variance is 2 * 2 = 4, so
    # z = gap / 2 and the first gap is exactly the 97.5 % normal quantile.
    out = json.loads(diagnostics([(0.0, 0.0, 0.0), (2.0, 0.0, gap)], nugget=0.0, variogram_model="linear"))
    assert [p["variance"] for p in out["predictions"]] == [4.0, 4.0]
    assert out["diagnostics"]["interval_coverage_95"] == covered


def test_zero_variance_standardises_by_the_floor():
    # Two points 1e-300 apart with nugget 0 and range 1e30: each variance
    # (2e-330) underflows to 0.
    obs = [(0.0, 0.0, 1.0), (1e-300, 0.0, 2.0)]
    out = json.loads(diagnostics(obs, nugget=0.0, variogram_model="linear", range=1e30))
    assert [p["variance"] for p in out["predictions"]] == [0.0, 0.0]
    assert out["diagnostics"]["max_abs_standardized_error"] == pytest.approx(1.0 / math.sqrt(2.0 ** -52))


# ---------------------------------------------------------------- empirical variogram

LINE = [(0.0, 0.0, 0.0), (1.0, 0.0, 1.0), (3.0, 0.0, 3.0)]


@pytest.mark.parametrize("kwargs, bins", [
    ({"bin_count": 3}, [(1.0, 2.0, 1.0, 0.5, 1), (2.0, 3.0, 2.5, 3.25, 2)]),
    ({"bin_count": 3, "max_distance": 1.5}, [(1.0, 1.5, 1.0, 0.5, 1)]),
])
def test_collinear_variogram(kwargs, bins):
    out = json.loads(variogram(LINE, **kwargs))["bins"]
    assert [(b["lag_min"], b["lag_max"], b["mean_distance"], b["semivariance"], b["pair_count"]) for b in out] == bins
    assert all(b["lag_center"] == (b["lag_min"] + b["lag_max"]) / 2 for b in out)


@pytest.mark.parametrize("obs, kwargs, message", [
    (LINE, {"max_distance": 0.5}, "empirical variogram has no coordinate pairs within max_distance"),
    ([(1.0, 1.0, 0.0), (1.0, 1.0, 2.0)], {}, "empirical variogram max lag must be positive"),
    (LINE, {"bin_count": 0, "anisotropy_angle_degrees": math.inf}, "variogram bin_count must be positive"),
    (LINE, {"anisotropy_angle_degrees": math.nan}, "anisotropy_angle_degrees must be finite"),
    (LINE, {"anisotropy_scaling": -1.0}, "anisotropy_scaling must be positive and finite"),
    (LINE, {"max_distance": 0.0}, "max_distance must be positive and finite"),
    (LINE[:1], {"bin_count": 0}, "empirical variogram requires at least two observations"),
])
def test_variogram_failures(obs, kwargs, message):
    with pytest.raises(ValueError) as err:
        variogram(obs, **kwargs)
    assert str(err.value) == "invalid input: " + message


@pytest.mark.parametrize("kwargs", [{"bin_count": 12}, {"bin_count": 7, "max_distance": 6.0},
                                    {"bin_count": 9, "anisotropy_angle_degrees": 35.0, "anisotropy_scaling": 3.0},
                                    {"bin_count": 10**9}])
def test_variogram_matches_brute_force_pairs(kwargs):
    obs = random_observations(150, 8)
    text = variogram(obs, **kwargs)
    assert '"lag_center"' in text and " " not in text
    got = json.loads(text)["bins"]
    assert [list(b) for b in got[:1]] == [["lag_center", "lag_max", "lag_min", "mean_distance", "pair_count",
                                           "semivariance"]]
    want = empirical_bins(obs, kwargs["bin_count"], kwargs.get("max_distance"),
                          kwargs.get("anisotropy_angle_degrees", 0.0), kwargs.get("anisotropy_scaling", 1.0))
    assert [b["pair_count"] for b in got] == [b["pair_count"] for b in want]
    for g, w in zip(got, want):
        for key in ("lag_min", "lag_max", "mean_distance", "semivariance"):
            assert g[key] == pytest.approx(w[key], rel=1e-12)


# ---------------------------------------------------------------- grid fit

def score(bins, model, range_, nugget, sill):
    return sum(b["pair_count"] * (b["semivariance"] - gamma(b["mean_distance"], model, range_, nugget, sill)) ** 2
               for b in bins)


def test_fit_picks_the_best_candidate_of_the_default_grid():
    obs = random_observations(120, 5)
    out = json.loads(fit(obs, bin_count=8))
    bins = out["bins"]
    assert bins == json.loads(variogram(obs, bin_count=8))["bins"]
    u = max(b["mean_distance"] for b in bins)
    w = max(b["semivariance"] for b in bins)
    s0 = bins[0]["semivariance"]
    grid = [(m, r, g, s) for m in ("exponential", "gaussian", "spherical", "linear")
            for r in (0.25 * u, 0.5 * u, u, 1.5 * u, 2 * u) for g in (0.0, 0.25 * s0, 0.5 * s0)
            for s in (0.5 * w, w, 1.5 * w, 2 * w)]
    scores = [score(bins, *c) for c in grid]
    best = grid[int(np.argmin(scores))]
    c = out["config"]
    assert c["variogram_model"] == best[0]
    assert (c["range"], c["nugget"], c["sill"]) == pytest.approx(best[1:], rel=1e-12)
    assert out["weighted_sse"] == pytest.approx(min(scores), rel=1e-9)
    assert {k: c[k] for k in ("drift", "max_distance", "max_neighbors", "min_neighbors")} == {
        "drift": "ordinary", "max_distance": None, "max_neighbors": None, "min_neighbors": 1}
    # Empty lists are the defaults too; explicit defaults give the same fit.
    assert fit(obs, [], [], [], [], 8) == fit(obs, bin_count=8) == fit(
        obs, None, [0.25 * u, 0.5 * u, u, 1.5 * u, 2 * u], [0.0, 0.25 * s0, 0.5 * s0], [0.5 * w, w, 1.5 * w, 2 * w], 8)


def test_fit_ties_go_to_the_earlier_grid_index():
    obs = random_observations(80, 21)
    # Nuggets 0.0 and -0.0 are both valid and score exactly the same.
    for nuggets in ([0.0, -0.0], [-0.0, 0.0]):
        out = json.loads(fit(obs, ["gaussian"], [3.0], nuggets, [1.0]))
        assert math.copysign(1.0, out["config"]["nugget"]) == math.copysign(1.0, nuggets[0])
    # Linear models with equal sill/range ratios tie too: sill fastest, then
    # nugget, range and model, the first of the smallest scores wins.
    bins = json.loads(variogram(obs))["bins"]
    for ranges, sills in (([2.0, 1.0], [2.0, 1.0]), ([1.0, 2.0], [1.0, 2.0]), ([4.0, 1.0], [0.5, 2.0])):
        grid = [(r, s) for r in ranges for s in sills]
        scores = [score(bins, "linear", r, 0.0, s) for r, s in grid]
        out = json.loads(fit(obs, ["linear"], ranges, [0.0], sills))
        c = out["config"]
        assert (c["variogram_model"], c["range"], c["sill"]) == ("linear", *grid[scores.index(min(scores))])
        assert out["weighted_sse"] == pytest.approx(min(scores), rel=1e-12)
    # The caller's anisotropy is carried into the returned configuration.
    turned = json.loads(fit(obs, ["linear"], [1.0], [0.0], [1.0], anisotropy_angle_degrees=10.0))["config"]
    assert (turned["anisotropy_angle_degrees"], turned["anisotropy_scaling"]) == (10.0, 1.0)


@pytest.mark.parametrize("args, message", [
    ((OBS[:1], ["exp"], [0.0]), "invalid input: empirical variogram requires at least two observations"),
    ((OBS, None, [1.0, 0.0], [-1.0]), "invalid input: range_candidates must be positive and finite"),
    ((OBS, None, None, [-1.0]), "invalid input: nugget_candidates must contain finite non-negative values"),
    ((OBS, None, None, None, [math.nan]), "invalid input: sill_candidates must be positive and finite"),
    ((OBS, ["exp", "Cubic"]), "unsupported kriging variogram_model cubic; expected exponential, gaussian, spherical, "
                              "or linear"),
])
def test_fit_failures(args, message):
    with pytest.raises(ValueError) as err:
        fit(*args)
    assert str(err.value) == message


def test_fit_accepts_numpy_candidates():
    out = fit(OBS, ("exp",), np.array([1.0, 2.0]), np.array([0.0]), np.array([1.0]))
    assert json.loads(out)["config"]["variogram_model"] == "exponential"


# ---------------------------------------------------------------- threads

THREAD_SCRIPT = textwrap.dedent(
    """
    import json, sys
    sys.path.insert(0, sys.argv[1])
    from venlora import _native as v
    from kriging_reference import random_observations
    obs = random_observations(300, 4)
    targets = [(o[0] + 0.3, o[1] - 0.2) for o in obs[:200]]
    out = [v.utility_ordinary_kriging_predict_detailed(obs, targets, range=2.0, nugget=0.01),
           v.utility_ordinary_kriging_predict_detailed(obs, targets, range=2.0, max_neighbors=12, drift="linear"),
           v.utility_ordinary_kriging_leave_one_out(obs[:120], range=2.0),
           v.utility_empirical_variogram(obs, bin_count=20),
           v.utility_fit_ordinary_kriging_variogram(obs, bin_count=12),
           v.utility_ordinary_kriging_leave_one_out_diagnostics(obs[:80], max_distance=3.0)]
    print(json.dumps(out))
    """
)


def test_results_do_not_depend_on_the_thread_count(thread_counts_agree):
    thread_counts_agree(THREAD_SCRIPT, os.path.dirname(__file__))
