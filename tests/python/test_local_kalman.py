import json
import math

import numpy as np
import pytest

from venlora import _native
import kalman_reference as ref

kalman = _native.utility_kalman_filter
local_level = _native.utility_local_level_kalman_filter


def ordered(text):
    """The parsed text with every object as its list of (key, value) pairs."""
    return json.loads(text, object_pairs_hook=lambda pairs: pairs)


def keys_sorted_everywhere(node):
    if isinstance(node, list) and node and all(isinstance(p, tuple) and len(p) == 2 for p in node):
        keys = [k for k, _ in node]
        return keys == sorted(keys) and all(keys_sorted_everywhere(v) for _, v in node)
    if isinstance(node, list):
        return all(keys_sorted_everywhere(v) for v in node)
    return True


def close(got, want, rel=1e-12):
    assert got == pytest.approx(want, rel=rel, abs=1e-300), (got, want)


def series(n, seed):
    rng = np.random.default_rng(seed)
    return list(np.cumsum(rng.normal(0.3, 1.0, n)) + 10 * np.sin(np.arange(n) / 7))


VARIANCES = [(0.05, 0.005, 1.0), (1e-3, 1e-4, 0.1), (2.0, 0.5, 0.3), (10.0, 1e-6, 50.0)]


@pytest.mark.parametrize("ql, qt, r", VARIANCES)
def test_trend_filter_matches_an_independent_loop(ql, qt, r):
    y = series(80, seed=int(ql * 1000) + 1)
    text = kalman(y, ql, qt, r, horizon=6, interval_z=1.5)
    assert " " not in text and "\n" not in text
    assert keys_sorted_everywhere(ordered(text))
    out = json.loads(text)
    assert list(json.loads(text, object_pairs_hook=lambda p: [k for k, _ in p])) == [
        "diagnostics", "estimates", "final_state", "forecast", "forecast_distribution", "smoothed_states"]
    steps, smoothed, (x, P) = ref.local_linear_trend(y, ql, qt, r)
    assert len(out["estimates"]) == len(y) - 1 and len(out["smoothed_states"]) == len(y)
    for got, want in zip(out["estimates"], steps):
        assert got["step"] == want["step"] and got["observed"] == want["observed"]
        for key in ("prior_level", "prior_trend", "level", "trend", "innovation", "innovation_variance",
                    "level_gain", "trend_gain", "log_likelihood"):
            close(got[key], want[key])
        close(got["fitted"], want["prior_level"])
        close(got["residual"], want["innovation"])
        close(got["standardized_innovation"], want["innovation"] / math.sqrt(want["innovation_variance"]))
        close(got["level_variance"], want["covariance"][0, 0])
        close(got["trend_variance"], want["covariance"][1, 1])
        close(got["prior_level_variance"], want["prior_covariance"][0, 0])
        close(got["prior_trend_variance"], want["prior_covariance"][1, 1])
        for name in ("covariance", "prior_covariance"):
            np.testing.assert_allclose(got[name], want[name], rtol=1e-12, atol=0)
        assert got["covariance"][0][1] == got["covariance"][1][0]
    for got, (xs, Ss) in zip(out["smoothed_states"], smoothed):
        close(got["level"], xs[0], rel=1e-9)
        close(got["trend"], xs[1], rel=1e-8)
        np.testing.assert_allclose(got["covariance"], Ss, rtol=1e-8, atol=1e-12)
        assert got["covariance"][0][1] == got["covariance"][1][0]
    last = out["estimates"][-1]
    assert out["smoothed_states"][-1] == {"step": len(y) - 1, "level": last["level"], "trend": last["trend"],
                                          "covariance": last["covariance"]}
    assert out["final_state"] == {"level": last["level"], "trend": last["trend"], "covariance": last["covariance"]}
    want = ref.diagnostics(steps, len(y), 3)
    for key, value in want.items():
        close(out["diagnostics"][key], value)
    assert out["diagnostics"]["interval_z"] == 1.5
    assert out["forecast"] == pytest.approx([last["level"] + k * last["trend"] for k in range(1, 7)], rel=1e-15)
    dist = ref.trend_distribution(last["level"], last["trend"], np.array(last["covariance"]), ql, qt, r, 6, 1.5)
    for got, want in zip(out["forecast_distribution"], dist):
        assert got["step"] == want["step"]
        for key in ("mean", "variance", "lower", "upper"):
            close(got[key], want[key], rel=1e-11)


@pytest.mark.parametrize("q, r", [(0.05, 1.0), (1e-4, 0.2), (3.0, 0.01), (0.5, 40.0)])
def test_local_level_filter_matches_an_independent_loop(q, r):
    y = series(64, seed=int(q * 100) + 7)
    out = json.loads(local_level(y, q, r, horizon=4))
    steps, smoothed, (a, p) = ref.local_level(y, q, r)
    assert keys_sorted_everywhere(ordered(local_level(y, q, r, horizon=4)))
    for got, want in zip(out["estimates"], steps, strict=True):
        for key, value in want.items():
            close(got[key], value)
        close(got["fitted"], want["prior_level"])
        close(got["residual"], want["innovation"])
        close(got["standardized_innovation"], want["innovation"] / math.sqrt(want["innovation_variance"]))
    for got, (m, s) in zip(out["smoothed_states"], smoothed, strict=True):
        close(got["level"], m, rel=1e-10)
        close(got["variance"], s, rel=1e-9)
    assert out["smoothed_states"][-1]["level"] == out["estimates"][-1]["level"] == out["final_state"]["level"]
    assert out["smoothed_states"][-1]["variance"] == out["final_state"]["variance"]
    for key, value in ref.diagnostics(steps, len(y), 2).items():
        close(out["diagnostics"][key], value)
    assert out["forecast"] == [out["final_state"]["level"]] * 4
    dist = ref.level_distribution(a, p, q, r, 4, 1.959963984540054)
    for got, want in zip(out["forecast_distribution"], dist, strict=True):
        assert got["lower"] <= got["mean"] <= got["upper"]
        for key, value in want.items():
            close(got[key], value, rel=1e-12)


def test_single_value_and_two_values():
    out = json.loads(local_level([4.5], 0.2, 0.7))
    assert out["estimates"] == [] and out["forecast"] == [] and out["forecast_distribution"] == []
    assert out["smoothed_states"] == [{"level": 4.5, "step": 0, "variance": 0.7}]
    assert out["final_state"] == {"level": 4.5, "variance": 0.7}
    d = out["diagnostics"]
    assert (d["observation_count"], d["fitted_count"], d["log_likelihood"], d["aic"]) == (1, 0, 0.0, 4.0)
    assert all(d[k] is None for k in ("bic", "mse", "rmse", "mae", "mean_standardized_innovation",
                                      "max_abs_standardized_innovation"))
    step = json.loads(kalman([1.0, 3.0], 0.05, 0.005, 1.0))["estimates"][0]
    assert (step["prior_level"], step["prior_trend"]) == (1.0, 0.0)
    assert step["prior_covariance"] == [[2.05, 1.0], [1.0, 1.005]]
    # bic takes the logarithm of the step count: 10 steps for 11 values.
    d = json.loads(local_level(series(11, 3)))["diagnostics"]
    assert d["bic"] == pytest.approx(2 * math.log(10) - 2 * d["log_likelihood"], rel=1e-14)


def test_horizon_zero_echoes_interval_z_without_checking_it():
    for fn in (kalman, local_level):
        out = json.loads(fn([1.0, 2.0, 4.0], interval_z=-3.0))
        assert out["forecast"] == [] and out["forecast_distribution"] == []
        assert out["diagnostics"]["interval_z"] == -3.0
        with pytest.raises(ValueError, match=r"^invalid input: kalman forecast interval_z must be finite and non-negative$"):
            fn([1.0, 2.0, 4.0], horizon=1, interval_z=-3.0)
        zero = json.loads(fn([1.0, 2.0, 4.0], horizon=2, interval_z=-0.0))["forecast_distribution"]
        assert all(p["lower"] == p["mean"] == p["upper"] for p in zero)


def test_trend_distribution_first_steps():
    out = json.loads(kalman(series(30, 9), 0.3, 0.02, 0.6, horizon=3))
    P = out["final_state"]["covariance"]
    v1, v2 = (p["variance"] for p in out["forecast_distribution"][:2])
    close(v1, P[0][0] + P[0][1] + P[1][0] + P[1][1] + 0.3 + 0.6)
    close(v2, 4 * P[1][1] + 2 * (P[0][1] + P[1][0]) + P[0][0] + 2 * 0.3 + 0.02 + 0.6)


NAN, INF = float("nan"), float("inf")
FAILURES = [
    # variances first, then too few values, then the first non-finite value by index
    (kalman, ([1.0, NAN], 0.0, 0.005, 1.0), "level_process_variance must be positive and finite"),
    (kalman, ([NAN], 0.05, -0.0, 1.0), "trend_process_variance must be positive and finite"),
    (kalman, ([1.0], 0.05, 0.005, INF), "observation_variance must be positive and finite"),
    (kalman, ([NAN], 0.05, 0.005, 1.0), "local linear kalman filter requires at least two observations"),
    (kalman, ([1.0, 2.0, 3.0, NAN, INF], 0.05, 0.005, 1.0), "kalman observation at index 3 must be finite"),
    (kalman, ([1.0, 2.0, 3.0, -INF, NAN], 0.05, 0.005, 1.0), "kalman observation at index 3 must be finite"),
    (local_level, ([], NAN, 1.0), "level_process_variance must be positive and finite"),
    (local_level, ([], 0.05, 0.0), "observation_variance must be positive and finite"),
    (local_level, ([], 0.05, 1.0), "local level kalman filter requires at least one observation"),
    (local_level, ([INF, NAN], 0.05, 1.0), "kalman observation at index 0 must be finite"),
]


@pytest.mark.parametrize("fn, args, message", FAILURES)
def test_failures_in_order(fn, args, message):
    with pytest.raises(ValueError) as e:
        fn(*args, horizon=2, interval_z=-1.0)
    assert str(e.value) == "invalid input: " + message


def test_arguments_and_huge_horizons():
    assert kalman.__text_signature__ == ("(values, level_process_variance=0.05, trend_process_variance=0.005, "
                                         "observation_variance=1.0, horizon=0, interval_z=1.959963984540054)")
    assert json.loads(kalman([1.0, 2.0], 5e-324, 0.005, 1.0))["final_state"]["level"] is not None
    with pytest.raises(TypeError, match="^argument 'values': "):
        kalman("12345")
    with pytest.raises(TypeError, match="^argument 'values': "):
        local_level("12")
    for fn in (kalman, local_level):
        for h in (2 ** 64 - 1, 2 ** 62):
            with pytest.raises(ValueError, match=r"^invalid input: forecast horizon \d+ needs more memory"):
                fn([1.0, 2.0, 3.0], horizon=h)


def statsmodels_smoother(y, ql, qt, r):
    """statsmodels' smoother over y[1:], started from this filter's prior for
    y[1] (it never updates on y[0]), with steady-state detection off."""
    structural = pytest.importorskip("statsmodels.tsa.statespace.structural")
    model = structural.UnobservedComponents(np.asarray(y[1:]), level="local linear trend")
    model.ssm.initialize_known(np.array([y[0], 0.0]), np.array([[2 * r + ql, r], [r, r + qt]]))
    model.ssm.loglikelihood_burn = 0
    model.ssm.tolerance = 0.0
    return model.smooth([r, ql, qt])


@pytest.mark.parametrize("name", ref.LONG_QUIET)
def test_long_series_with_small_process_variances_are_smoothed(name):
    # Smoothing shrinks the early covariances far below the terms that make
    # them, P_w and J (S_s - Pp) J', whose rounding alone once failed the
    # symmetry check.
    y, (ql, qt, r) = ref.long_quiet_series(name)
    out = json.loads(kalman(y, ql, qt, r, horizon=3))
    cov = np.array([s["covariance"] for s in out["smoothed_states"]])
    assert cov.shape == (len(y), 2, 2) and np.all(cov[:, 0, 1] == cov[:, 1, 0])
    scale = np.abs(cov).max(axis=(1, 2))
    assert np.all(np.linalg.eigvalsh(cov).min(axis=1) >= -1e-12 * scale)
    # The early variances are far smaller than the filtered ones.
    filtered = np.array([e["covariance"] for e in out["estimates"]])
    assert cov[1, 1, 1] < 1e-3 * filtered[0, 1, 1]
    _, smoothed, (x, _) = ref.local_linear_trend(y, ql, qt, r)
    want = np.array([c for _, c in smoothed])
    assert np.abs(cov - want).max(axis=(1, 2)) == pytest.approx(0.0, abs=1e-9 * scale.min())
    close(out["forecast"], [x[0] + k * x[1] for k in (1, 2, 3)], rel=1e-12)


@pytest.mark.parametrize("name", ref.LONG_QUIET)
def test_long_quiet_smoothed_states_equal_statsmodels(name):
    y, (ql, qt, r) = ref.long_quiet_series(name)
    res = statsmodels_smoother(y, ql, qt, r)
    out = json.loads(kalman(y, ql, qt, r, horizon=3))
    states = out["smoothed_states"][1:]
    cov = np.array([s["covariance"] for s in states])
    want = np.transpose(res.smoothed_state_cov, (2, 0, 1))
    assert np.max(np.abs(cov - want).max(axis=(1, 2)) / np.abs(want).max(axis=(1, 2))) < 1e-9
    means = np.array([[s["level"], s["trend"]] for s in states])
    assert np.abs(means - res.smoothed_state.T).max() < 1e-9 * np.abs(y).max()
    close(out["diagnostics"]["log_likelihood"], res.llf, rel=1e-10)
    close(out["forecast"], list(res.forecast(3)), rel=1e-10)


# The texts of runs that succeeded before the smoother's tolerance was taken
# from its terms: every filtered state, smoothed state, likelihood and
# interval is kept bit for bit.
def pinned_series(name):
    rng = np.random.default_rng(7)
    if name == "short":
        return list(40 + np.cumsum(rng.normal(0.2, 1.0, 60))), (0.05, 0.005, 1.0)
    return list(5 + 0.01 * np.arange(1000) + rng.normal(size=1000)), (1e-4, 1e-8, 10.0)


@pytest.mark.parametrize("name, digest, last", [
    ("short", "fe1658faaa0e4c012192fb85cef74e751aa15d8f06545b5211bdccee0b43ae55",
     {"lower": 38.062608270673564, "mean": 40.93737326877597, "step": 3, "upper": 43.81213826687838,
      "variance": 2.1513373382514707}),
    ("long", "07254e18369ce4f988356ab19e9492f0f8d99bb2660cf1a9270a2a5d3dbe183a",
     {"lower": 8.887785046153535, "mean": 15.112778285436619, "step": 3, "upper": 21.337771524719702,
      "variance": 10.087454437977849}),
])
def test_runs_that_succeeded_before_are_unchanged(name, digest, last):
    import hashlib

    y, variances = pinned_series(name)
    text = kalman(y, *variances, horizon=3)
    assert hashlib.sha256(text.encode()).hexdigest() == digest
    assert json.loads(text)["forecast_distribution"][-1] == last
