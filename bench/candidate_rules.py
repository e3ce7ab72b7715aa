"""The forecast-choice functions: per-call time of each, and the two vector
rules over 1,000,000 values against NumPy expressions of the same formulas.

(a) every function on small inputs: 10^5 calls in batches of 100, per-call
    min and median over the batches;
(b) weighted blend and proportional reconciliation of 10^6 values, given as
    lists and as float64 arrays, against the NumPy expression (input
    conversion by numpy.asarray included; NumPy returns an array, ours a list,
    so a second NumPy column adds .tolist()). Interleaved and repeated; min and
    median; the largest difference of the results side by side.

Run after ./scripts/build (NumPy comes with the package's environment):
    .venv/bin/python bench/candidate_rules.py [--repeats 9]
"""
import argparse
import os
import statistics
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--repeats", type=int, default=9)
parser.add_argument("--calls", type=int, default=100_000)
args = parser.parse_args()

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "VENLORA_NUM_THREADS"):
    os.environ[var] = "1"
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(root, "python"))

import numpy as np  # noqa: E402

from venlora import _native as nv  # noqa: E402

history = [float(i % 7) + 0.1 * i for i in range(28)]
scores = {"venlora_lag": 1.04, "shared_drift": 1.0, "shared_half_drift": 1.2, "shared_seasonal_base": 0.99}
scalar_calls = {
    "forecast_trend_candidate_value": lambda: nv.forecast_trend_candidate_value(history, 2, 7, "seasonal_cycle_drift_050"),
    "forecast_seasonal_naive_candidate_value": lambda: nv.forecast_seasonal_naive_candidate_value(history, 7),
    "forecast_calendar_profile_candidate_value": lambda: nv.forecast_calendar_profile_candidate_value(
        history, [i % 31 for i in range(28)], 3, "elapsed_phase", 7),
    "forecast_weighted_blend_candidate_value": lambda: nv.forecast_weighted_blend_candidate_value(
        [1.0, 2.0, 3.0], [3.0, 2.0, 1.0], 0.25),
    "forecast_magnitude_guard_allows_value": lambda: nv.forecast_magnitude_guard_allows_value(1000.0, 0.5),
    "forecast_stable_magnitude_candidate_choice_value": lambda: nv.forecast_stable_magnitude_candidate_choice_value(
        "shared_drift", scores, {"shared_drift": 1e6, "venlora_lag": 5.0, "shared_half_drift": 4.0}, 1.0),
    "forecast_relative_loss_displacement_allowed_value": lambda: nv.forecast_relative_loss_displacement_allowed_value(
        10.0, 9.0, 0.1),
    "forecast_lag_origin_consistency_guard_value": lambda: nv.forecast_lag_origin_consistency_guard_value(
        "shared_drift", "weekly", [1.0, 1.0, 1.0], [0.9, 1.2, 0.8]),
    "forecast_validation_unavailable_candidate_choice_value":
        lambda: nv.forecast_validation_unavailable_candidate_choice_value("m", "p", ["shared_drift", "venlora_lag"]),
    "forecast_validation_ensemble_weights_value": lambda: nv.forecast_validation_ensemble_weights_value(scores),
    "forecast_candidate_choice_value": lambda: nv.forecast_candidate_choice_value("hierarchical_reconciliation", scores),
    "forecast_shared_candidate_names_value": nv.forecast_shared_candidate_names_value,
    "forecast_selectable_candidate_names_value": lambda: nv.forecast_selectable_candidate_names_value(
        "venlora_auto_forecast", "hierarchical_reconciliation"),
    "forecast_candidate_complexity_rank_value": lambda: nv.forecast_candidate_complexity_rank_value("venlora_point_auto"),
    "forecast_proportional_total_reconciliation_value": lambda: nv.forecast_proportional_total_reconciliation_value(
        [1.0, 3.0, 2.0], 8.0, 0.5),
    "forecast_candidate_validation_cutoff_indices_value":
        lambda: nv.forecast_candidate_validation_cutoff_indices_value(100, 10),
    "forecast_requires_lag_spine_value": lambda: nv.forecast_requires_lag_spine_value("low_frequency_competition", 1, 7),
    "forecast_include_autostats_candidate_value": lambda: nv.forecast_include_autostats_candidate_value(
        "classical_competition", 4, 24),
    "forecast_native_auto_raw_candidate_is_confident_value":
        lambda: nv.forecast_native_auto_raw_candidate_is_confident_value("venlora_raw", 0.5),
}

BATCH = 100


def per_call_us(fn, calls):
    times = []
    for _ in range(calls // BATCH):
        t0 = time.perf_counter_ns()
        for _ in range(BATCH):
            fn()
        times.append((time.perf_counter_ns() - t0) / BATCH / 1000)
    return min(times), statistics.median(times)


print(f"(a) per call, {args.calls} calls in batches of {BATCH} (us): min / median")
for name, fn in scalar_calls.items():
    lo, med = per_call_us(fn, args.calls)
    print(f"  {name:<56} {lo:7.3f} {med:7.3f}")


def interleaved(runs, repeats):
    times = {name: [] for name in runs}
    results = {}
    for _ in range(repeats):
        for name, fn in runs.items():
            t0 = time.perf_counter()
            results[name] = fn()
            times[name].append((time.perf_counter() - t0) * 1000)
    return {name: (min(t), statistics.median(t), results[name]) for name, t in times.items()}


rng = np.random.default_rng(0)
N = 1_000_000
p_arr, s_arr, y_arr = rng.uniform(-5, 5, N), rng.uniform(-5, 5, N), rng.uniform(-1, 10, N)
p_list, s_list, y_list = p_arr.tolist(), s_arr.tolist(), y_arr.tolist()
w, total, gamma = 0.3, 1e6, 0.7


def np_blend(p, s):
    p, s = np.asarray(p, dtype=np.float64), np.asarray(s, dtype=np.float64)
    return s * (1.0 - w) + p * w


def np_reconcile(y):
    y = np.asarray(y, dtype=np.float64)
    basis = np.where(y > 0, y, 0.0)
    c = basis.sum()  # pairwise, not the sequential sum of the rule
    return basis * (total / c) * gamma + y * (1.0 - gamma)


runs = {
    "blend venlora list": lambda: nv.forecast_weighted_blend_candidate_value(p_list, s_list, w),
    "blend numpy list": lambda: np_blend(p_list, s_list),
    "blend numpy list .tolist()": lambda: np_blend(p_list, s_list).tolist(),
    "blend venlora array": lambda: nv.forecast_weighted_blend_candidate_value(p_arr, s_arr, w),
    "blend numpy array": lambda: np_blend(p_arr, s_arr),
    "blend numpy array .tolist()": lambda: np_blend(p_arr, s_arr).tolist(),
    "reconcile venlora list": lambda: nv.forecast_proportional_total_reconciliation_value(y_list, total, gamma),
    "reconcile numpy list": lambda: np_reconcile(y_list),
    "reconcile numpy list .tolist()": lambda: np_reconcile(y_list).tolist(),
    "reconcile venlora array": lambda: nv.forecast_proportional_total_reconciliation_value(y_arr, total, gamma),
    "reconcile numpy array": lambda: np_reconcile(y_arr),
    "reconcile numpy array .tolist()": lambda: np_reconcile(y_arr).tolist(),
}
res = interleaved(runs, args.repeats)
print(f"\n(b) {N} values, {args.repeats} interleaved rounds (ms): min / median, ratio of medians venlora / numpy")
for rule in ("blend", "reconcile"):
    for form in ("list", "array"):
        ours = res[f"{rule} venlora {form}"]
        for peer in (f"{rule} numpy {form}", f"{rule} numpy {form} .tolist()"):
            theirs = res[peer]
            diff = float(np.max(np.abs(np.asarray(ours[2]) - np.asarray(theirs[2]))))
            print(f"  {rule:<9} {form:<5} venlora {ours[0]:8.2f} {ours[1]:8.2f} | {peer:<32} {theirs[0]:8.2f} "
                  f"{theirs[1]:8.2f} | ratio {ours[1] / theirs[1]:5.2f} | max |diff| {diff:.3g}")
