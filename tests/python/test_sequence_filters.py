# The state-space filters and the reference paths, checked against
# computations written here: a textbook linear Kalman filter and RTS smoother
# in NumPy, log-likelihood sums over the returned points, and the closed forms
# of the reference-path costs.
import json
import math

import numpy as np
import pytest

from venlora import _native as v

# Signal equal to axis on unit knots over a wide range: interpolation is exact
# to rounding, the slope is exactly 1 and no clamp is reached.
_KNOTS = [float(k) for k in range(-2000, 2001)]
WIDE = json.dumps({"axis": _KNOTS, "signal": _KNOTS})
CONFIG = {
    "initial_axis_variance": 2.0,
    "initial_rate_variance": 0.5,
    "axis_process_variance": 0.01,
    "rate_process_variance": 0.002,
    "signal_observation_variance": 0.25,
    "rate_observation_variance": None,
    "sigma_point_alpha": 0.5,
    "sigma_point_beta": 2.0,
    "sigma_point_kappa": 1.0,
}


def series_json(targets, positions=None, first_axis=None, rates=None, sid="s"):
    positions = positions if positions is not None else list(range(len(targets)))
    rows = []
    for i, (p, y) in enumerate(zip(positions, targets)):
        row = {"row_id": f"r{i}", "position": float(p), "target": y}
        if i == 0 and first_axis is not None:
            row["reference_axis"] = first_axis
        if rates is not None and rates[i] is not None:
            row["auxiliary_rate"] = rates[i]
        rows.append(row)
    return json.dumps({"series_id": sid, "rows": rows})


def run(series, reference=WIDE, config=None, method="ekf"):
    text = v.sequence_state_space_value(series, reference, None if config is None else json.dumps(config), method)
    return json.loads(text)


def textbook(targets, positions, x0, cfg, smooth):
    """Linear Kalman filter (and RTS) with H = (1, 0): the model when signal = axis."""
    q = np.diag([cfg["axis_process_variance"], cfg["rate_process_variance"]])
    r = cfg["signal_observation_variance"]
    h = np.array([[1.0, 0.0]])
    x = np.array([x0, 0.0])
    p = np.diag([cfg["initial_axis_variance"], cfg["initial_rate_variance"]])
    xs_f, ps_f, xs_p, ps_p = [], [], [], []
    for t, y in enumerate(targets):
        if t > 0:
            d = positions[t] - positions[t - 1]
            f = np.array([[1.0, d], [0.0, 1.0]])
            x = f @ x
            p = f @ p @ f.T + q
        xs_p.append(x.copy())
        ps_p.append(p.copy())
        if y is not None:
            s = (h @ p @ h.T)[0, 0] + r
            k = (p @ h.T)[:, 0] / s
            x = x + k * (y - x[0])
            p = (np.eye(2) - np.outer(k, h[0])) @ p
        xs_f.append(x.copy())
        ps_f.append(p.copy())
    if not smooth:
        return np.array(xs_f), np.array(ps_f)
    xs, ps = list(xs_f), list(ps_f)
    for t in range(len(targets) - 2, -1, -1):
        d = positions[t + 1] - positions[t]
        f = np.array([[1.0, d], [0.0, 1.0]])
        c = ps_f[t] @ f.T @ np.linalg.inv(ps_p[t + 1])
        xs[t] = xs_f[t] + c @ (xs[t + 1] - xs_p[t + 1])
        ps[t] = ps_f[t] + c @ (ps[t + 1] - ps_p[t + 1]) @ c.T
    return np.array(xs), np.array(ps)


def states(result):
    pts = result["points"]
    return (np.array([[p["predicted_axis"], p["predicted_rate"]] for p in pts]),
            np.array([p["covariance"] for p in pts]))


@pytest.mark.parametrize("method,smooth", [("ekf", False), ("forward_ekf", False), ("rts", True), ("rts_smoother", True)])
def test_linear_reference_matches_the_textbook_filter_and_smoother(method, smooth):
    rng = np.random.default_rng(4)
    positions = np.cumsum(rng.uniform(0.2, 1.5, size=60)).tolist()
    truth = 3.0 + 0.8 * np.array(positions)
    targets = (truth + rng.normal(scale=0.5, size=60)).tolist()
    targets[45:] = [None] * 15
    got = run(series_json(targets, positions, first_axis=2.5), config=CONFIG, method=method)
    want_x, want_p = textbook(targets, positions, 2.5, CONFIG, smooth)
    x, p = states(got)
    np.testing.assert_allclose(x, want_x, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(p, want_p, rtol=1e-12, atol=1e-12)
    assert [pt["predicted_signal"] for pt in got["points"]] == [pt["predicted_axis"] for pt in got["points"]]


@pytest.mark.parametrize("method", ["ekf", "rts", "ukf"])
def test_log_likelihood_is_the_sum_over_rows_with_an_innovation(method):
    reference = json.dumps({"axis": [0.0, 1.0, 2.5, 4.0, 6.0], "signal": [0.0, 2.0, 2.5, 5.0, 5.5]})
    targets = [0.3, 1.9, 2.4, 2.6, 4.0, 4.9, None, None, None]
    got = run(series_json(targets, first_axis=0.1), reference, CONFIG, method)
    with_innovation = [p for p in got["points"] if p["innovation"] is not None]
    assert len(with_innovation) == 6
    want = sum(-0.5 * (p["innovation"] ** 2 / p["innovation_variance"] + math.log(2 * math.pi * p["innovation_variance"]))
               for p in with_innovation)
    assert got["log_likelihood"] == pytest.approx(want, rel=1e-14)
    # The forward pass fixes the innovations; smoothing changes only the states.
    if method == "rts":
        forward = run(series_json(targets, first_axis=0.1), reference, CONFIG, "ekf")
        assert [(p["innovation"], p["innovation_variance"], p["observed"]) for p in forward["points"]] == \
               [(p["innovation"], p["innovation_variance"], p["observed"]) for p in got["points"]]
        assert forward["log_likelihood"] == got["log_likelihood"]


@pytest.mark.parametrize("method", ["ekf", "ukf"])
def test_suffix_rows_predict_only(method):
    targets = [0.5, 1.0, 1.6, None, None, None, None]
    got = run(series_json(targets, positions=[0, 1, 2, 3, 5, 9, 9.5], first_axis=0.4), WIDE, CONFIG, method)
    pts = got["points"]
    for before, after in zip(pts[2:], pts[3:]):
        assert after["innovation"] is None and after["innovation_variance"] is None and after["observed"] is None
        # Q once per step whatever the step length; no rate observation.
        assert after["covariance"][1][1] == before["covariance"][1][1] + CONFIG["rate_process_variance"]
        assert after["predicted_rate"] == before["predicted_rate"]


def test_first_row_without_reference_axis_starts_on_the_nearest_signal_and_skips_its_update():
    reference = json.dumps({"axis": [0.0, 1.0, 2.0, 3.0], "signal": [10.0, 12.0, 11.9, 15.0]})
    got = run(series_json([11.96, 12.5, None]), reference)
    first = got["points"][0]
    assert first["predicted_axis"] == 1.0 and first["observed"] == 11.96 and first["innovation"] is None
    assert first["covariance"] == [[1.0, 0.0], [0.0, 1.0]]
    with_axis = run(series_json([11.96, 12.5, None], first_axis=1.0), reference)
    assert with_axis["points"][0]["innovation"] == pytest.approx(11.96 - 12.0)


@pytest.mark.parametrize("start,want", [(-5.0, 0.0), (99.0, 3.0)])
def test_a_start_axis_outside_the_reference_is_clamped(start, want):
    reference = json.dumps({"axis": [0.0, 3.0], "signal": [0.0, 0.0]})
    got = run(series_json([0.0, None], first_axis=start), reference)
    assert got["points"][0]["predicted_axis"] == want


def test_a_flat_segment_leaves_the_axis_unchanged():
    reference = json.dumps({"axis": [0.0, 1.0, 2.0, 3.0], "signal": [0.0, 1.0, 1.0, 2.0]})
    got = run(series_json([7.0, None], first_axis=1.5), reference)
    first = got["points"][0]
    assert first["predicted_axis"] == 1.5 and first["predicted_rate"] == 0.0
    assert first["innovation"] == 6.0 and first["innovation_variance"] == 0.01


def test_auxiliary_rates_only_count_with_a_rate_observation_variance():
    targets = [0.0, 1.0, 2.0, None, None]
    rates = [None, 5.0, None, 5.0, None]
    text = series_json(targets, first_axis=0.0, rates=rates)
    ignored = run(text, WIDE, CONFIG)
    plain = run(series_json(targets, first_axis=0.0), WIDE, CONFIG)
    assert ignored == plain
    used = run(text, WIDE, dict(CONFIG, rate_observation_variance=0.1))
    assert used["points"][1]["predicted_rate"] != plain["points"][1]["predicted_rate"]
    assert used["points"][3]["predicted_axis"] != plain["points"][3]["predicted_axis"]
    assert used["points"][3]["innovation"] is None
    # Only the signal innovations enter the likelihood.
    want = sum(-0.5 * (p["innovation"] ** 2 / p["innovation_variance"] + math.log(2 * math.pi * p["innovation_variance"]))
               for p in used["points"] if p["innovation"] is not None)
    assert used["log_likelihood"] == pytest.approx(want, rel=1e-14)


def test_continuation_reports_the_suffix_of_the_forward_filter():
    targets = [0.2, 0.9, 2.1, 2.8, None, None, None]
    text = series_json(targets, first_axis=0.0)
    forward = run(text, WIDE, CONFIG, "ekf")
    for name in ("continuation", "missing_target_continuation"):
        got = run(text, WIDE, CONFIG, name)
        assert got["log_likelihood"] == 0.0
        assert got["points"] == forward["points"][4:]
        assert got["points"][0]["row_id"] == "r4"


def test_sigma_point_filter_tracks_a_curved_reference():
    axis = np.linspace(0.0, 10.0, 41)
    reference = json.dumps({"axis": axis.tolist(), "signal": np.sqrt(axis).tolist()})
    positions = np.arange(12.0)
    truth = 1.0 + 0.5 * positions
    targets = np.sqrt(truth).tolist()[:9] + [None] * 3
    got = run(series_json(targets, positions.tolist(), first_axis=0.8), reference, CONFIG, "ukf")
    axes = np.array([p["predicted_axis"] for p in got["points"]])
    assert np.all(np.abs(axes[4:9] - truth[4:9]) < 0.5)
    assert np.all(np.diff(axes[8:]) > 0)  # the suffix continues forward


# ------------------------------------------------------------------ reference paths

def path_config(**kw):
    base = dict(emission_scale=1.0, student_t_df=4.0, transition_penalty=0.0, smoothness_penalty=0.0,
                start_axis=None, start_penalty=0.0)
    base.update(kw)
    return json.dumps(base)


def student_t(residual, nu=4.0, scale=1.0):
    z = residual / scale
    return (nu + 1) / 2 * np.log1p(z * z / nu)


def test_viterbi_without_penalties_puts_each_target_on_its_nearest_signal():
    axis = [0.0, 1.0, 2.0, 3.0, 4.0]
    signal = [5.0, 1.0, 3.0, 1.0, 8.0]
    reference = json.dumps({"axis": axis, "signal": signal})
    targets = [2.9, 1.2, 7.0, 4.9, None, None]
    got = json.loads(v.sequence_reference_path_viterbi_value(series_json(targets), reference, path_config()))
    residuals = np.abs(np.subtract.outer(np.array(targets[:4]), signal))
    nearest = residuals.argmin(axis=1)  # lowest index on ties (1 and 3 tie for 1.2)
    assert [p["axis"] for p in got["points"]] == [axis[k] for k in nearest] + [0.0, 0.0]
    assert [p["signal"] for p in got["points"]] == [signal[k] for k in nearest] + [5.0, 5.0]
    assert got["score"] == pytest.approx(student_t(residuals.min(axis=1)).sum(), rel=1e-14)
    assert [(p["row_id"], p["position"]) for p in got["points"]] == [(f"r{i}", float(i)) for i in range(6)]


def test_a_unit_residual_with_one_degree_of_freedom_costs_ln_2():
    reference = json.dumps({"axis": [0.0, 1.0], "signal": [0.0, 10.0]})
    got = json.loads(v.sequence_reference_path_viterbi_value(
        series_json([1.0, None]), reference, path_config(student_t_df=1.0)))
    assert got["score"] == pytest.approx(math.log(2.0), rel=1e-15)
    exact = json.loads(v.sequence_reference_path_viterbi_value(series_json([10.0, None]), reference, path_config()))
    assert exact["score"] == 0.0 and exact["points"][0]["axis"] == 1.0


def viterbi_reference(targets, axis, signal, lt, ls, nu=4.0, scale=1.0, a0=None, l0=0.0):
    """The recursion written out directly, in NumPy."""
    axis, signal = np.asarray(axis), np.asarray(signal)
    n, m = len(targets), len(axis)
    e = np.array([student_t(t - signal, nu, scale) if t is not None else np.zeros(m) for t in targets])
    cost = np.full((n, m), np.inf)
    back = np.zeros((n, m), dtype=int)
    cost[0] = e[0] + (l0 * (axis - a0) ** 2 if a0 is not None else 0.0)
    d1 = axis[None, :] - axis[:, None]  # [j, k]
    for t in range(1, n):
        if t == 1:
            cand = lt * d1 ** 2 + cost[0][:, None]
        else:
            last = axis - axis[back[t - 1]]
            cand = ls * (d1 - last[:, None]) ** 2 + lt * d1 ** 2 + cost[t - 1][:, None]
        back[t] = cand.argmin(axis=0)
        cost[t] = cand.min(axis=0) + e[t]
    states = [int(np.argmin(cost[-1]))]
    for t in range(n - 1, 0, -1):
        states.append(back[t][states[-1]])
    return states[::-1], cost[-1].min()


@pytest.mark.parametrize("lt,ls,a0,l0", [(0.3, 0.0, None, 0.0), (0.05, 2.0, None, 0.0), (0.1, 0.5, 3.0, 1.0)])
def test_viterbi_matches_the_recursion_written_out(lt, ls, a0, l0):
    rng = np.random.default_rng(11)
    axis = np.cumsum(rng.uniform(0.5, 1.5, size=25))
    signal = np.sin(axis / 3.0) * 4
    targets = (signal[::2][:10] + rng.normal(scale=0.3, size=10)).tolist() + [None] * 4
    cfg = path_config(transition_penalty=lt, smoothness_penalty=ls, start_axis=a0, start_penalty=l0)
    got = json.loads(v.sequence_reference_path_viterbi_value(
        series_json(targets), json.dumps({"axis": axis.tolist(), "signal": signal.tolist()}), cfg))
    states, score = viterbi_reference(targets, axis, signal, lt, ls, a0=a0, l0=l0)
    assert [p["axis"] for p in got["points"]] == axis[states].tolist()
    assert got["score"] == pytest.approx(score, rel=1e-12)


def test_equal_axis_steps_pay_no_smoothness_cost():
    axis = [0.0, 1.0, 2.0, 3.0, 4.0]
    reference = json.dumps({"axis": axis, "signal": axis})
    text = series_json([0.0, 1.0, 2.0, 3.0, None])
    free = json.loads(v.sequence_reference_path_viterbi_value(text, reference, path_config(transition_penalty=0.5)))
    smooth = json.loads(v.sequence_reference_path_viterbi_value(
        text, reference, path_config(transition_penalty=0.5, smoothness_penalty=100.0)))
    assert [p["axis"] for p in smooth["points"][:4]] == [0.0, 1.0, 2.0, 3.0]
    # Rows 1 to 3 move by one each: the smoothness term adds nothing there.
    assert smooth["points"][:4] == free["points"][:4]


def test_posterior_mean_without_transitions_averages_the_axis_on_rows_without_target():
    axis = [0.0, 1.0, 4.0, 9.0]
    reference = json.dumps({"axis": axis, "signal": [1.0, 2.0, 3.0, 4.0]})
    got = json.loads(v.sequence_reference_path_posterior_mean_value(
        series_json([2.1, 3.5, None, None]), reference, path_config()))
    assert got["score"] == 0.0
    for p in got["points"][2:]:
        assert p["axis"] == pytest.approx(np.mean(axis), rel=1e-14)
    # A target row's posterior is its normalised emission likelihood.
    w = np.exp(-student_t(2.1 - np.array([1.0, 2.0, 3.0, 4.0])))
    assert got["points"][0]["axis"] == pytest.approx((w / w.sum()) @ axis, rel=1e-12)


def test_posterior_mean_ignores_the_smoothness_penalty():
    rng = np.random.default_rng(2)
    axis = np.linspace(0, 5, 12)
    reference = json.dumps({"axis": axis.tolist(), "signal": (axis ** 2).tolist()})
    text = series_json(((axis[:6] ** 2) + rng.normal(scale=0.5, size=6)).tolist() + [None] * 3)
    texts = {v.sequence_reference_path_posterior_mean_value(
        text, reference, path_config(transition_penalty=0.2, smoothness_penalty=s)) for s in (0.0, 1.0, 1e6)}
    assert len(texts) == 1


def test_posterior_mean_matches_forward_backward_in_numpy():
    axis = np.array([0.0, 0.5, 1.5, 2.0, 3.5])
    signal = np.array([1.0, 0.0, 2.0, 3.0, 1.0])
    targets = [0.2, 1.9, 2.8, None, None]
    lt, a0, l0 = 0.4, 1.0, 0.7
    got = json.loads(v.sequence_reference_path_posterior_mean_value(
        series_json(targets), json.dumps({"axis": axis.tolist(), "signal": signal.tolist()}),
        path_config(transition_penalty=lt, start_axis=a0, start_penalty=l0)))
    e = np.array([student_t(t - signal) if t is not None else np.zeros(5) for t in targets])
    trans = np.exp(-lt * (axis[None, :] - axis[:, None]) ** 2)  # [j, k]
    alpha = [np.exp(-e[0] - l0 * (axis - a0) ** 2)]
    for t in range(1, 5):
        alpha.append((alpha[-1] @ trans) * np.exp(-e[t]))
    beta = [np.ones(5)]
    for t in range(3, -1, -1):
        beta.insert(0, trans @ (beta[0] * np.exp(-e[t + 1])))
    for t, p in enumerate(got["points"]):
        post = alpha[t] * beta[t]
        mean = (post / post.sum()) @ axis
        assert p["axis"] == pytest.approx(mean, rel=1e-12)
        assert p["signal"] == pytest.approx(np.interp(mean, axis, signal), rel=1e-12)


def test_an_overflowing_emission_gives_null_points_not_a_read_outside_the_reference():
    # A residual over a tiny scale overflows every state's emission to
    # infinity: the posterior is NaN, and its signal must not be looked up
    # before the first reference point.
    reference = json.dumps({"axis": [0.0, 1.0, 2.0], "signal": [0.0, 1.0, 2.0]})
    got = json.loads(v.sequence_reference_path_posterior_mean_value(
        series_json([0.5, None]), reference, path_config(emission_scale=1e-300)))
    assert [(p["axis"], p["signal"]) for p in got["points"]] == [(None, None), (None, None)]
    assert got["score"] == 0.0
