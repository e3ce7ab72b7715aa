"""Sequence state-space filters and the reference-path Viterbi against peers.

(a) sequence_state_space_value "ekf" and "rts" over one series of 100,000 rows
    (irregular positions, the last 1,000 rows without target) on a linear
    reference (signal = axis on unit knots, so the extended filter is the
    linear one), against pykalman's KalmanFilter.filter and .smooth with the
    same matrices: per-step transition [[1, step], [0, 1]], Q = diag(q_a, q_r),
    observation [1, 0] with variance R, the same initial state and covariance
    and masked observations on the suffix. Filtered and smoothed means and
    covariances must agree to 1e-9.
(b) sequence_reference_path_viterbi_value over 2,000 rows x 200 reference
    points against the same recursion (transition, smoothness through each
    predecessor's best predecessor, Student-t emissions) vectorised in NumPy
    in this script; paths must be equal and scores agree to 1e-9.

venlora's timings are of the whole call: reading the JSON texts, the core and
writing the result. Both sides run on one thread (the sequence functions are
sequential; BLAS pools pinned to one thread). Runs are interleaved and
repeated (min and median).

Run from the repository root after ./scripts/build (pykalman lives only in the
bench environment):
    .venv/bin/python -m venv --system-site-packages bench/.venv-peers
    bench/.venv-peers/bin/pip install pykalman
    bench/.venv-peers/bin/python bench/compare_sequence_filters.py [--repeats 3] [--rows 100000]
"""

import argparse
import json
import os
import statistics
import sys
import time

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "NUMBA_NUM_THREADS"):
    os.environ[var] = "1"
os.environ["VENLORA_NUM_THREADS"] = "1"

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))

import numpy as np  # noqa: E402

from venlora import _native  # noqa: E402

CONFIG = {
    "initial_axis_variance": 4.0,
    "initial_rate_variance": 0.25,
    "axis_process_variance": 0.002,
    "rate_process_variance": 1e-5,
    "signal_observation_variance": 0.5,
    "rate_observation_variance": None,
    "sigma_point_alpha": 0.001,
    "sigma_point_beta": 2.0,
    "sigma_point_kappa": 0.0,
}


def stats(times):
    return f"min {min(times):.4f}s median {statistics.median(times):.4f}s"


def timed(fn):
    t = time.perf_counter()
    out = fn()
    return time.perf_counter() - t, out


# ---------------------------------------------------------------- (a)

def filter_inputs(n, suffix, seed=5):
    rng = np.random.default_rng(seed)
    steps = rng.uniform(0.5, 1.5, size=n - 1)
    positions = np.concatenate([[0.0], np.cumsum(steps)])
    rate = 0.01 + np.cumsum(rng.normal(scale=np.sqrt(CONFIG["rate_process_variance"]), size=n))
    axis = 1.0 + np.cumsum(np.concatenate([[0.0], rate[:-1] * steps]))
    targets = axis + rng.normal(scale=np.sqrt(CONFIG["signal_observation_variance"]), size=n)
    rows = [{"row_id": f"r{i}", "position": float(positions[i]), "target": float(targets[i])} for i in range(n - suffix)]
    rows += [{"row_id": f"r{i}", "position": float(positions[i])} for i in range(n - suffix, n)]
    rows[0]["reference_axis"] = 1.0
    lo, hi = int(np.floor(axis.min())) - 500, int(np.ceil(axis.max())) + 500
    knots = [float(k) for k in range(lo, hi + 1)]
    series = json.dumps({"series_id": "s", "rows": rows})
    reference = json.dumps({"axis": knots, "signal": knots})
    return positions, targets, series, reference


def pykalman_model(positions):
    from pykalman import KalmanFilter

    steps = np.diff(positions)
    transitions = np.zeros((len(steps), 2, 2))
    transitions[:, 0, 0] = 1.0
    transitions[:, 0, 1] = steps
    transitions[:, 1, 1] = 1.0
    return KalmanFilter(
        transition_matrices=transitions,
        observation_matrices=np.array([[1.0, 0.0]]),
        transition_covariance=np.diag([CONFIG["axis_process_variance"], CONFIG["rate_process_variance"]]),
        observation_covariance=np.array([[CONFIG["signal_observation_variance"]]]),
        transition_offsets=np.zeros(2),
        observation_offsets=np.zeros(1),
        initial_state_mean=np.array([1.0, 0.0]),
        initial_state_covariance=np.diag([CONFIG["initial_axis_variance"], CONFIG["initial_rate_variance"]]),
    )


def states_of(text):
    pts = json.loads(text)["points"]
    means = np.array([[p["predicted_axis"], p["predicted_rate"]] for p in pts])
    covs = np.array([p["covariance"] for p in pts])
    return means, covs


def max_difference(ours, peer):
    (m1, c1), (m2, c2) = ours, peer
    return max(np.max(np.abs(m1 - m2)), np.max(np.abs(c1 - c2)))


# ---------------------------------------------------------------- (b)

def path_inputs(n, m, seed=9):
    rng = np.random.default_rng(seed)
    axis = np.cumsum(rng.uniform(0.5, 1.5, size=m))
    signal = 3.0 * np.sin(axis / 15.0) + 0.05 * axis
    truth = np.clip((np.arange(n) * (m / n) + rng.normal(scale=1.0, size=n)).astype(int), 0, m - 1)
    known = n - n // 10
    targets = signal[truth[:known]] + rng.normal(scale=0.3, size=known)
    rows = [{"row_id": f"r{i}", "position": float(i), "target": float(targets[i])} for i in range(known)]
    rows += [{"row_id": f"r{i}", "position": float(i)} for i in range(known, n)]
    config = {"emission_scale": 0.5, "student_t_df": 4.0, "transition_penalty": 0.05, "smoothness_penalty": 0.2,
              "start_axis": float(axis[0]), "start_penalty": 0.1}
    return (axis, signal, list(targets) + [None] * (n - known), config,
            json.dumps({"series_id": "s", "rows": rows}), json.dumps({"axis": axis.tolist(), "signal": signal.tolist()}))


def numpy_viterbi(axis, signal, targets, cfg):
    """The same recursion, one row at a time, over all predecessor x state pairs at once."""
    n, m = len(targets), len(axis)
    nu, scale = cfg["student_t_df"], cfg["emission_scale"]
    lt, ls = cfg["transition_penalty"], cfg["smoothness_penalty"]
    cost = np.empty((n, m))
    back = np.zeros((n, m), dtype=np.int64)
    d1 = axis[None, :] - axis[:, None]  # [predecessor j, state k]
    move = lt * d1 * d1
    cols = np.arange(m)

    def emission(t):
        if targets[t] is None:
            return np.zeros(m)
        z = (targets[t] - signal) / scale
        return (nu + 1) / 2 * np.log1p(z * z / nu)

    cost[0] = emission(0) + cfg["start_penalty"] * (axis - cfg["start_axis"]) ** 2
    for t in range(1, n):
        if t == 1:
            cand = move + cost[0][:, None]
        else:
            d2 = d1 - (axis - axis[back[t - 1]])[:, None]
            cand = ls * d2 * d2 + move + cost[t - 1][:, None]
        best = np.argmin(cand, axis=0)  # first minimum: the lowest predecessor on ties
        back[t] = best
        cost[t] = cand[best, cols] + emission(t)
    end = int(np.argmin(cost[-1]))
    states = [end]
    for t in range(n - 1, 0, -1):
        states.append(int(back[t][states[-1]]))
    return np.array(states[::-1]), float(cost[-1, end])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--path-rows", type=int, default=2_000)
    parser.add_argument("--path-points", type=int, default=200)
    args = parser.parse_args()

    n = args.rows
    positions, targets, series, reference = filter_inputs(n, suffix=1_000)
    cfg_text = json.dumps(CONFIG)
    observed = np.ma.masked_array(targets, mask=np.arange(n) >= n - 1_000)
    kf = pykalman_model(positions)
    axis, signal, path_targets, path_cfg, path_series, path_reference = path_inputs(args.path_rows, args.path_points)
    path_cfg_text = json.dumps(path_cfg)

    times = {k: [] for k in ("ekf", "pykalman filter", "rts", "pykalman smooth", "viterbi", "numpy viterbi")}
    outputs = {}
    for _ in range(args.repeats):
        t, outputs["ekf"] = timed(lambda: _native.sequence_state_space_value(series, reference, cfg_text, "ekf"))
        times["ekf"].append(t)
        t, outputs["pykalman filter"] = timed(lambda: kf.filter(observed))
        times["pykalman filter"].append(t)
        t, outputs["rts"] = timed(lambda: _native.sequence_state_space_value(series, reference, cfg_text, "rts"))
        times["rts"].append(t)
        t, outputs["pykalman smooth"] = timed(lambda: kf.smooth(observed))
        times["pykalman smooth"].append(t)
        t, outputs["viterbi"] = timed(lambda: _native.sequence_reference_path_viterbi_value(
            path_series, path_reference, path_cfg_text))
        times["viterbi"].append(t)
        t, outputs["numpy viterbi"] = timed(lambda: numpy_viterbi(axis, signal, path_targets, path_cfg))
        times["numpy viterbi"].append(t)

    filt_diff = max_difference(states_of(outputs["ekf"]), outputs["pykalman filter"])
    smooth_diff = max_difference(states_of(outputs["rts"]), outputs["pykalman smooth"])
    got = json.loads(outputs["viterbi"])
    want_states, want_score = outputs["numpy viterbi"]
    same_path = [p["axis"] for p in got["points"]] == axis[want_states].tolist()
    score_diff = abs(got["score"] - want_score) / max(1.0, abs(want_score))

    print(f"(a) {n:,} rows, linear reference, last 1,000 rows without target")
    for ours, peer, diff in (("ekf", "pykalman filter", filt_diff), ("rts", "pykalman smooth", smooth_diff)):
        ratio_min = min(times[peer]) / min(times[ours])
        ratio_med = statistics.median(times[peer]) / statistics.median(times[ours])
        print(f"  venlora {ours:4s} {stats(times[ours])} | {peer} {stats(times[peer])} | "
              f"ratio min {ratio_min:.1f}x median {ratio_med:.1f}x | max |difference| {diff:.2e}")
        assert diff < 1e-9, f"{ours} differs from {peer} by {diff}"
    print(f"(b) Viterbi {args.path_rows:,} rows x {args.path_points} reference points")
    ratio_min = min(times["numpy viterbi"]) / min(times["viterbi"])
    ratio_med = statistics.median(times["numpy viterbi"]) / statistics.median(times["viterbi"])
    print(f"  venlora {stats(times['viterbi'])} | numpy {stats(times['numpy viterbi'])} | "
          f"ratio min {ratio_min:.1f}x median {ratio_med:.1f}x | same path {same_path} | "
          f"score relative difference {score_diff:.2e}")
    assert same_path and score_diff < 1e-9


if __name__ == "__main__":
    main()
