"""The forecast-choice functions: worked values, failure texts in check order,
bit-exact agreement with plain Python transcriptions of the formulas, and
identical answers from many threads."""
import json
import math
import random
import threading

import numpy as np
import pytest

from venlora import _native as nv

INF = math.inf
NAN = math.nan


@pytest.mark.parametrize(
    "name, args, kwargs, expected",
    [
        ("forecast_trend_candidate_value", ([1.0, 2.0, 3.0, 4.0], 2, 1, "drift"), {}, 6.0),
        ("forecast_trend_candidate_value", ([1.0, 2.0, 3.0, 4.0], 2, 1, "half_drift"), {}, 5.0),
        ("forecast_trend_candidate_value", ([5.0], 3, 9, "no_such_mode"), {}, 5.0),
        ("forecast_trend_candidate_value", ([1, 2, 3, 4, 5, 6, 7, 8], 1, 4, "seasonal_drift"), {}, 6.0),
        ("forecast_trend_candidate_value", ([1, 2, 3, 4, 5, 6, 7, 8], 1, 4, "seasonal_cycle_drift_050"), {}, 5.5),
        ("forecast_trend_candidate_value", ([1, 2, 3, 4, 5, 6, 7, 8], 1, 4, "seasonal_cycle_drift_+1e2"), {}, 6.0),
        # n < 2s and s = 1: the latest value, the percentage never read.
        ("forecast_trend_candidate_value", ([1, 2, 3, 4, 5, 6, 7, 8], 1, 5, "seasonal_cycle_drift_abc"), {}, 8.0),
        ("forecast_trend_candidate_value", ([1, 2, 3], 1, 1, "seasonal_cycle_drift_"), {}, 3.0),
        ("forecast_seasonal_naive_candidate_value", ([1.0, 2.0, 3.0], 7), {}, 3.0),
        ("forecast_seasonal_naive_candidate_value", ([1.0, 2.0, 3.0], 3), {}, 1.0),
        ("forecast_seasonal_naive_candidate_value", ([NAN, 2.0, 3.0], 1), {}, 3.0),
        ("forecast_calendar_profile_candidate_value", (list(range(10)), [1] * 10, 2, "day_of_month"), {}, 3.0),
        ("forecast_calendar_profile_candidate_value", ([1, 2, 3, 4, 5], [1] * 5, 2, "day_of_month"), {}, 5.0),
        ("forecast_calendar_profile_candidate_value", ([1, 2, 3, 4], [5, 6, 5, 6], 5, "day_of_month"), {}, 2.0),
        ("forecast_calendar_profile_candidate_value", (list(range(10)), [0] * 10, 0, "elapsed_phase"),
         {"elapsed_phase_period": 3}, 4.0),
        ("forecast_weighted_blend_candidate_value", ([4.0], [8.0], 0.25), {}, [7.0]),
        ("forecast_weighted_blend_candidate_value", ([1.0, 2.0], [3.0, 4.0], 1), {}, [1.0, 2.0]),
        ("forecast_weighted_blend_candidate_value", ([1.0, 2.0], [3.0, 4.0], 0), {}, [3.0, 4.0]),
        ("forecast_weighted_blend_candidate_value", ([], [], 0.5), {}, []),
        ("forecast_magnitude_guard_allows_value", (1000.0, 0.5), {}, True),
        ("forecast_magnitude_guard_allows_value", (1000.5, 0.5), {}, False),
        ("forecast_magnitude_guard_allows_value", (5000.0, 50.0), {}, True),
        ("forecast_magnitude_guard_allows_value", (5000.1, 50.0), {}, False),
        ("forecast_magnitude_guard_allows_value", (-0.0, -0.0), {}, True),
        ("forecast_relative_loss_displacement_allowed_value", (10.0, 9.0, 0.1), {}, True),
        ("forecast_relative_loss_displacement_allowed_value", (10.0, 9.01, 0.1), {}, False),
        ("forecast_relative_loss_displacement_allowed_value", (0.0, -1e-13, 0.1), {}, True),
        ("forecast_relative_loss_displacement_allowed_value", (0.0, -0.9e-13, 0.1), {}, False),
        ("forecast_validation_unavailable_candidate_choice_value",
         ("absent_model", "weekly", ["shared_drift", "venlora_lag"]), {}, "venlora_lag"),
        ("forecast_validation_unavailable_candidate_choice_value",
         ("venlora_auto_forecast", "classical_competition", ["venlora_auto_forecast", "venlora_lag"]), {}, "venlora_lag"),
        ("forecast_validation_unavailable_candidate_choice_value",
         ("venlora_auto_forecast", " classical_competition", ["venlora_auto_forecast", "venlora_lag"]), {},
         "venlora_auto_forecast"),
        ("forecast_validation_unavailable_candidate_choice_value",
         ("m", "p", ["x_unknown", "shared_total_reconciled_auto", "shared_drift", "shared_half_drift"]), {},
         "shared_half_drift"),
        ("forecast_validation_unavailable_candidate_choice_value", ("m", "p", ["y", "x"]), {}, "y"),
        ("forecast_candidate_choice_value", ("weekly", {"venlora_lag": 1.04, "shared_drift": 1.0}), {}, "venlora_lag"),
        ("forecast_candidate_choice_value", ("weekly", {"venlora_lag": 1.04, "shared_drift": 0.98}), {}, "shared_drift"),
        ("forecast_candidate_choice_value", ("rank_portfolio", {"venlora_lag": 1.04, "shared_drift": 1.0}), {},
         "shared_drift"),
        ("forecast_candidate_choice_value", ("hierarchical_reconciliation",
         {"best": 1.0, "shared_reconciled_autostats_blend": 1.0008, "venlora_lag": 1.2}), {"inner_origin_count": 1},
         "shared_reconciled_autostats_blend"),
        ("forecast_candidate_choice_value", ("hierarchical_reconciliation",
         {"best": 1.0, "shared_reconciled_autostats_blend": 1.0008, "venlora_lag": 1.2}), {"inner_origin_count": 3},
         "best"),
        ("forecast_candidate_choice_value", ("hierarchical_reconciliation", {"best": 0.99, "venlora_lag": 1.0}), {},
         "venlora_lag"),
        ("forecast_candidate_choice_value", ("hierarchical_reconciliation", {"best": 0.96, "venlora_lag": 1.0}), {},
         "best"),
        ("forecast_candidate_choice_value", ("hierarchical_reconciliation",
         {"shared_elapsed_phase_total_reconciled_020": 1.0, "shared_elapsed_phase_total_reconciled_050": 1.01}), {},
         "shared_elapsed_phase_total_reconciled_050"),
        ("forecast_candidate_choice_value", ("x", {"a": NAN, "b": INF}), {}, "b"),
        ("forecast_candidate_complexity_rank_value", ("shared_seasonal_cycle_drift_050",), {}, 6),
        ("forecast_candidate_complexity_rank_value", ("shared_reconciled_autostats_blend",), {}, 19),
        ("forecast_candidate_complexity_rank_value", ("not_in_the_table",), {}, 20),
        ("forecast_candidate_complexity_rank_value", ("Shared_drift",), {}, 20),
        ("forecast_proportional_total_reconciliation_value", ([1.0, 3.0], 8.0, 1.0), {}, [2.0, 6.0]),
        ("forecast_proportional_total_reconciliation_value", ([1.0, 3.0], 8.0, 0.0), {}, [1.0, 3.0]),
        ("forecast_proportional_total_reconciliation_value", ([1.0, 3.0], 8.0, 0.5), {}, [1.5, 4.5]),
        ("forecast_proportional_total_reconciliation_value", ([-2.0, 4.0], 8.0, 1.0), {}, [0.0, 8.0]),
        ("forecast_proportional_total_reconciliation_value", ([-2.0, 4.0], 8.0, 0.5), {}, [-1.0, 6.0]),
        ("forecast_proportional_total_reconciliation_value", ([-2.0, -6.0], -16.0, 1.0), {}, [-4.0, -12.0]),
        ("forecast_candidate_validation_cutoff_indices_value", (100, 10), {}, [70, 80, 90]),
        ("forecast_candidate_validation_cutoff_indices_value", (100, 10), {"validation_profile": "hierarchical_reconciliation"},
         [80, 90]),
        ("forecast_candidate_validation_cutoff_indices_value", (30, 10), {}, [20]),
        ("forecast_candidate_validation_cutoff_indices_value", (100, 7), {}, [79, 86, 93]),
        ("forecast_candidate_validation_cutoff_indices_value", (30, 7), {}, [16, 23]),
        ("forecast_candidate_validation_cutoff_indices_value", (9, 7), {}, []),
        ("forecast_candidate_validation_cutoff_indices_value", (16, 14), {}, []),
        ("forecast_candidate_validation_cutoff_indices_value", (40, 10), {}, [20, 30]),
        ("forecast_candidate_validation_cutoff_indices_value", (100, 20), {"validation_profile": "unknown"}, [60, 80]),
        ("forecast_candidate_validation_cutoff_indices_value", (100, 20), {"validation_profile": "rank_portfolio"},
         [40, 60, 80]),
        ("forecast_candidate_validation_cutoff_indices_value", (2**64 - 1, 2**62), {}, [2**63 - 1, 2**64 - 1 - 2**62]),
        ("forecast_requires_lag_spine_value", ("low_frequency_competition", 1, 6), {}, False),
        ("forecast_requires_lag_spine_value", ("low_frequency_competition", 1, 7), {}, True),
        ("forecast_requires_lag_spine_value", ("low_frequency_competition", 12, 0), {}, True),
        ("forecast_requires_lag_spine_value", (" low_frequency_competition", 12, 7), {}, False),
        ("forecast_include_autostats_candidate_value", ("classical_competition", 4, 24), {}, True),
        ("forecast_include_autostats_candidate_value", ("classical_competition", 4, 25), {}, False),
        ("forecast_include_autostats_candidate_value", ("classical_competition", 7, 1), {}, False),
        ("forecast_include_autostats_candidate_value", ("hierarchical_reconciliation", 7, 99), {}, True),
        ("forecast_include_autostats_candidate_value", ("classical_competition_full", 0, 0), {}, True),
        ("forecast_native_auto_raw_candidate_is_confident_value", (), {}, False),
        ("forecast_native_auto_raw_candidate_is_confident_value", ("venlora_raw", 0.5), {}, True),
        ("forecast_native_auto_raw_candidate_is_confident_value", ("venlora_raw", 0.4999), {}, False),
        ("forecast_native_auto_raw_candidate_is_confident_value", ("venlora_raw", NAN), {}, False),
        ("forecast_native_auto_raw_candidate_is_confident_value", ("venlora_raw", INF), {}, False),
        ("forecast_native_auto_raw_candidate_is_confident_value", (None, 0.9), {}, False),
        ("forecast_native_auto_raw_candidate_is_confident_value", ("venlora_raw ", 0.9), {}, False),
    ],
)
def test_worked_values(name, args, kwargs, expected):
    got = getattr(nv, name)(*args, **kwargs)
    assert got == expected and type(got) is type(expected)


def test_stable_magnitude_choice():
    choose = nv.forecast_stable_magnitude_candidate_choice_value
    scores = {"sel": 1.0, "shared_drift": 2.0, "venlora_lag": 2.05}
    assert choose("sel", scores, {"sel": 10.0, "shared_drift": 1e9}, 1.0) == "sel"
    # The selected candidate is too large: the hierarchical choice over the two others.
    assert choose("sel", scores, {"sel": 1e6, "shared_drift": 5.0, "venlora_lag": 5.0}, 1.0) == "venlora_lag"
    assert choose("sel", {"sel": 1.0, "a": 1.0, "venlora_lag": 2.0}, {"sel": 1e6, "a": 5.0, "venlora_lag": 5.0}, 1.0,
                  inner_origin_count=2) == "a"
    # Nothing reaches the guard: the lag forecaster, and a bad training magnitude goes unnoticed.
    assert choose("sel", scores, {}, NAN) == "venlora_lag"
    assert choose("sel", {"sel": NAN, "a": INF}, {"sel": 1.0, "a": 1.0}, NAN) == "venlora_lag"
    with pytest.raises(ValueError, match=r"^invalid input: training magnitude must be finite and non-negative$"):
        choose("sel", scores, {"shared_drift": 1.0}, -1.0)
    with pytest.raises(ValueError, match=r"^invalid input: forecast magnitude must be finite and non-negative$"):
        choose("sel", scores, {"shared_drift": NAN, "venlora_lag": 1.0}, 1.0)


def test_names_and_ensemble_weights():
    shared = ["shared_seasonal_base", "shared_calendar_dom", "shared_calendar_elapsed_phase", "shared_drift",
              "shared_half_drift", "shared_seasonal_drift", "shared_seasonal_cycle_drift_050",
              "shared_seasonal_cycle_drift_075"]
    assert nv.forecast_shared_candidate_names_value() == shared
    rp = nv.forecast_selectable_candidate_names_value("venlora_auto_forecast", "rank_portfolio")
    assert rp == ["venlora_lag", *shared, "shared_market_neutral_zero", "shared_elapsed_phase_rank_blend",
                  "venlora_point_auto"]
    hr = nv.forecast_selectable_candidate_names_value(model="venlora_auto_forecast", source="hierarchical_reconciliation")
    assert len(hr) == 17 and hr[9] == "venlora_autostats_bank" and hr[-1] == "shared_total_reconciled_auto"
    assert nv.forecast_selectable_candidate_names_value("venlora_lag", "hierarchical_reconciliation") == shared

    weights = nv.forecast_validation_ensemble_weights_value({"b": 2.0, "a": 1.0})
    assert list(weights.items()) == [("a", 0.8), ("b", 0.2)]
    six = nv.forecast_validation_ensemble_weights_value({f"c{i}": float(i) for i in range(6, 0, -1)})
    assert list(six) == ["c1", "c2", "c3", "c4"]
    assert [round(w, 4) for w in six.values()] == [0.7024, 0.1756, 0.078, 0.0439]
    zeros = nv.forecast_validation_ensemble_weights_value({"e": 0.0, "d": 0.0, "c": 0.0, "b": 0.0, "z": -0.0})
    assert zeros == {"b": 0.25, "c": 0.25, "d": 0.25, "z": 0.25}
    assert nv.forecast_validation_ensemble_weights_value({"a": 0.0, "b": 0.0, "c": 1.0}) == {"a": 0.5, "b": 0.5}


def test_lag_origin_consistency_report():
    guard = nv.forecast_lag_origin_consistency_guard_value
    text = guard("shared_drift", "weekly", [1.0, 1.0, 1.0], [0.9, 1.2, 0.8])
    doc = json.loads(text)
    assert list(doc) == ["candidate", "losing_origin_count", "mean_relative_gain_vs_lag", "min_relative_gain_vs_lag",
                         "origin_count", "reason"]
    assert " " not in text and '"losing_origin_count":1,' in text and '"origin_count":3,' in text
    gains = [1 - 0.9 / 1.0, 1 - 1.2 / 1.0, 1 - 0.8 / 1.0]
    assert doc["min_relative_gain_vs_lag"] == min(gains)
    assert doc["mean_relative_gain_vs_lag"] == (-0.0 + gains[0] + gains[1] + gains[2]) / 3
    assert doc["reason"] == "candidate_lost_at_least_one_inner_origin_to_lag"
    # A gain of minus infinity is written as null.
    inf_gain = json.loads(guard("c", "weekly", [1e-300, 1.0], [1e300, 0.5]))
    assert inf_gain["min_relative_gain_vs_lag"] is None and inf_gain["mean_relative_gain_vs_lag"] is None
    for args in [
        ("shared_drift", "weekly", [1.0, 1.0], [0.9, 0.8]),  # no origin lost
        ("venlora_lag", "weekly", [1.0, 1.0, 1.0], [0.9, 1.2, 0.8]),
        ("shared_drift", "hierarchical_reconciliation", [1.0, 1.0, 1.0], [0.9, 1.2, 0.8]),
        ("shared_drift", "classical_competition_full", [1.0, 1.0, 1.0], [0.9, 1.2, 0.8]),
        ("shared_drift", "weekly", [0.0, 1.0, NAN], [2.0, 1.2, 2.0]),  # one usable origin
        ("shared_drift", "weekly", [1.0, 1.0, 1.0], [NAN, 1.2, INF]),
    ]:
        assert guard(*args) is None, args
    assert guard("shared_drift", " hierarchical_reconciliation", [1.0, 1.0], [0.9, 1.2]) is not None


@pytest.mark.parametrize(
    "name, args, message",
    [
        ("forecast_trend_candidate_value", ([], 0, 0, "x"), "trend candidate requires non-empty history"),
        ("forecast_trend_candidate_value", ([1.0], 0, 0, "x"), "trend candidate step must be positive"),
        ("forecast_trend_candidate_value", ([1.0], 1, 0, "x"), "trend candidate season_length must be positive"),
        ("forecast_trend_candidate_value", ([NAN], 1, 1, "drift"), "trend candidate history values must be finite"),
        ("forecast_trend_candidate_value", ([1.0, 2.0], 1, 1, "seasonal_cycle_drift"),
         "unsupported trend candidate mode 'seasonal_cycle_drift'"),
        ("forecast_trend_candidate_value", ([1.0, 2.0], 1, 1, "Drift"), "unsupported trend candidate mode 'Drift'"),
        ("forecast_trend_candidate_value", (list(range(8)), 1, 4, "seasonal_cycle_drift_abc"),
         "unsupported trend candidate mode 'seasonal_cycle_drift_abc'"),
        ("forecast_trend_candidate_value", (list(range(8)), 1, 4, "seasonal_cycle_drift_ 5"),
         "unsupported trend candidate mode 'seasonal_cycle_drift_ 5'"),
        ("forecast_trend_candidate_value", (list(range(8)), 1, 4, "seasonal_cycle_drift_0x10"),
         "unsupported trend candidate mode 'seasonal_cycle_drift_0x10'"),
        ("forecast_trend_candidate_value", (list(range(8)), 1, 4, "seasonal_cycle_drift_"),
         "unsupported trend candidate mode 'seasonal_cycle_drift_'"),
        ("forecast_trend_candidate_value", (list(range(8)), 1, 4, "seasonal_cycle_drift_NaN"),
         "trend candidate forecast must be finite"),
        ("forecast_trend_candidate_value", ([0.0, 1e308], 2, 1, "drift"), "trend candidate forecast must be finite"),
        ("forecast_seasonal_naive_candidate_value", ([], 0), "seasonal naive candidate requires non-empty history"),
        ("forecast_seasonal_naive_candidate_value", ([1.0], 0), "seasonal naive candidate season_length must be positive"),
        ("forecast_seasonal_naive_candidate_value", ([INF, 1.0], 2), "seasonal naive candidate forecast must be finite"),
        ("forecast_calendar_profile_candidate_value", ([], [1], 1, "x"), "calendar profile candidate requires non-empty history"),
        ("forecast_calendar_profile_candidate_value", ([NAN], [], 1, "x"),
         "calendar profile candidate history values and day indexes must align"),
        ("forecast_calendar_profile_candidate_value", ([NAN], [1], 1, "x"),
         "calendar profile candidate history values must be finite"),
        ("forecast_calendar_profile_candidate_value", ([1.0], [1], 1, "elapsed_phase"),
         "elapsed phase calendar profile requires a phase period"),
        ("forecast_calendar_profile_candidate_value", ([1.0], [1], 1, "elapsed_phase", 1),
         "elapsed phase calendar profile period must be at least 2"),
        ("forecast_calendar_profile_candidate_value", ([1.0], [1], 1, "Day_of_month"),
         "unsupported calendar profile candidate mode 'Day_of_month'"),
        ("forecast_calendar_profile_candidate_value", ([1e308, 1e308], [1, 1], 1, "day_of_month"),
         "calendar profile candidate forecast must be finite"),
        ("forecast_weighted_blend_candidate_value", ([1.0], [], 2.0), "weighted blend forecast inputs must have equal length"),
        ("forecast_weighted_blend_candidate_value", ([NAN], [1.0], 1.5),
         "weighted blend forecast weight must be finite and between 0 and 1"),
        ("forecast_weighted_blend_candidate_value", ([1.0], [1.0], NAN),
         "weighted blend forecast weight must be finite and between 0 and 1"),
        ("forecast_weighted_blend_candidate_value", ([1.0, NAN], [1.0, 1.0], 0.5), "weighted blend forecast values must be finite"),
        ("forecast_magnitude_guard_allows_value", (-1.0, NAN), "forecast magnitude must be finite and non-negative"),
        ("forecast_magnitude_guard_allows_value", (1.0, NAN), "training magnitude must be finite and non-negative"),
        ("forecast_relative_loss_displacement_allowed_value", (NAN, NAN, 2.0), "baseline loss must be finite"),
        ("forecast_relative_loss_displacement_allowed_value", (1.0, INF, 2.0), "candidate loss must be finite"),
        ("forecast_relative_loss_displacement_allowed_value", (1.0, 1.0, 1.5),
         "displacement relative gain must be finite and between 0 and 1"),
        ("forecast_validation_unavailable_candidate_choice_value", ("\u3000 ", "", []), "model name must not be empty"),
        ("forecast_validation_unavailable_candidate_choice_value", ("m", "\t", []), "validation profile must not be empty"),
        ("forecast_validation_unavailable_candidate_choice_value", ("m", "p", []),
         "validation fallback requires at least one available candidate"),
        ("forecast_validation_ensemble_weights_value", ({},), "validation ensemble requires at least one candidate score"),
        ("forecast_validation_ensemble_weights_value", ({" ": -1.0},), "validation ensemble candidate names must be non-empty"),
        ("forecast_validation_ensemble_weights_value", ({"m": -0.5, "n": 1.0},),
         "validation ensemble score for 'm' must be finite and non-negative"),
        ("forecast_candidate_choice_value", ("\u00a0", {}), "candidate selection source must be non-empty"),
        ("forecast_candidate_choice_value", ("x", {}), "candidate selection requires at least one score"),
        ("forecast_proportional_total_reconciliation_value", ([], NAN, NAN),
         "proportional reconciliation requires at least one base value"),
        ("forecast_proportional_total_reconciliation_value", ([INF], INF, NAN),
         "proportional reconciliation target total must be finite"),
        ("forecast_proportional_total_reconciliation_value", ([INF], 1.0, 1.0000001),
         "proportional reconciliation gamma must be finite and between 0 and 1"),
        ("forecast_proportional_total_reconciliation_value", ([INF], 1.0, -0.1),
         "proportional reconciliation gamma must be finite and between 0 and 1"),
        ("forecast_proportional_total_reconciliation_value", ([1.0, INF], 1.0, 0.5),
         "proportional reconciliation base values must be finite"),
        ("forecast_proportional_total_reconciliation_value", ([-1.0, 0.0], 5.0, 1.0),
         "proportional reconciliation cannot allocate a target total when the allocation basis sums to zero"),
        ("forecast_proportional_total_reconciliation_value", ([1.0, -1.0], -3.0, 1.0),
         "proportional reconciliation cannot allocate a target total when the allocation basis sums to zero"),
        ("forecast_candidate_validation_cutoff_indices_value", (100, 0), "candidate validation horizon must be positive"),
    ],
)
def test_rule_failures(name, args, message):
    with pytest.raises(ValueError) as info:
        getattr(nv, name)(*args)
    assert str(info.value) == "invalid input: " + message


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: nv.forecast_trend_candidate_value([1.0, 2.0], -1, 0, "drift"), OverflowError),
        (lambda: nv.forecast_trend_candidate_value("12", 0, 1, "drift"), TypeError),
        (lambda: nv.forecast_trend_candidate_value([], 1, 1, 7), TypeError),
        (lambda: nv.forecast_calendar_profile_candidate_value([1.0], [2**32], 1, "day_of_month"), OverflowError),
        (lambda: nv.forecast_calendar_profile_candidate_value([1.0], [1], -1, "day_of_month"), OverflowError),
        (lambda: nv.forecast_candidate_validation_cutoff_indices_value(-1, 0), OverflowError),
        (lambda: nv.forecast_candidate_choice_value(" ", {"a": 1.0}, -1), OverflowError),
        (lambda: nv.forecast_candidate_choice_value(" ", {"a": "x"}), TypeError),
        (lambda: nv.forecast_validation_ensemble_weights_value([("a", 1.0)]), TypeError),
        (lambda: nv.forecast_validation_unavailable_candidate_choice_value("", "", "ab"), TypeError),
        (lambda: nv.forecast_proportional_total_reconciliation_value([], "1", 1.0), TypeError),
    ],
)
def test_conversion_refuses_before_the_rule(call, error):
    # Each argument list would also fail the rule; the conversion error comes first.
    with pytest.raises(error):
        call()


# Plain transcriptions of the formulas, in the same order of operations.
def ref_blend(p, s, w):
    return [s[i] * (1.0 - w) + p[i] * w for i in range(len(p))]


def ref_reconcile(y, total, gamma):
    basis = [v if v > 0 else 0.0 for v in y] if total >= 0 else list(y)
    c = -0.0
    for a in basis:
        c += a
    scale = total / c
    return [basis[i] * scale * gamma + y[i] * (1.0 - gamma) for i in range(len(y))]


def ref_ensemble(scores):
    kept = sorted(scores.items(), key=lambda kv: (kv[1], kv[0]))[:4]
    b = kept[0][1]
    raw = {}
    for name, s in kept:
        q = b / s
        raw[name] = q * q
    top = max(raw.values())
    total = -0.0
    for name in sorted(raw):
        total += raw[name] / top
    return {name: (raw[name] / top) / total for name in sorted(raw)}


def ref_trend(x, k, s, mode):
    n = len(x)
    if n == 1:
        return x[0]
    last, c = x[-1], (x[-1] - x[0]) / (n - 1)
    if mode == "drift":
        return last + c * k
    if mode == "half_drift":
        return last + (k * 0.5) * c
    if mode == "seasonal_drift":
        return (x[n - s] if s != 1 and n >= s else last) + c * k
    if s == 1 or n < 2 * s:
        return last
    p = float(mode.rsplit("_", 1)[1])
    g = (x[n - s] - x[n - 2 * s]) / s
    return ((p / 100) * k) * g + x[n - s]


def ref_phase_mean(x, period):
    chosen = [x[i] for i in range(len(x)) if i % period == len(x) % period]
    total = -0.0
    for v in chosen:
        total += v
    return total / len(chosen) if chosen else (x[-7] if len(x) >= 7 else x[-1])


def ref_lag_guard(lag, cand):
    pairs = [(c, l) for c, l in zip(cand, lag) if math.isfinite(c) and math.isfinite(l) and l > 0]
    gains = [1.0 - c / l for c, l in pairs]
    total = -0.0
    for g in gains:
        total += g
    return sum(c > l for c, l in pairs), total / len(gains), min(gains), len(pairs)


@pytest.mark.parametrize("seed", [1, 2, 3, 4, 5, 6])
def test_bit_exact_against_transcriptions(seed):
    rng = random.Random(seed)
    n = rng.randrange(1, 60)
    x = [rng.uniform(-1e3, 1e3) for _ in range(n)]
    y = [rng.uniform(-5.0, 50.0) for _ in range(n)]
    w, gamma, total = rng.random(), rng.random(), rng.uniform(-10.0, 1e4)
    for as_array in (False, True):
        px, py = (np.array(x), np.repeat(y, 2)[::2]) if as_array else (x, y)  # a strided array too
        assert nv.forecast_weighted_blend_candidate_value(px, py, w) == ref_blend(x, y, w)
    total = abs(total) if sum(v for v in y if v > 0) > 0 else total
    assert nv.forecast_proportional_total_reconciliation_value(y, total, gamma) == ref_reconcile(y, total, gamma)
    assert nv.forecast_proportional_total_reconciliation_value(np.repeat(y, 2)[::2], total, gamma) == \
        ref_reconcile(y, total, gamma)
    scores = {f"c{rng.randrange(10**6)}": rng.uniform(1e-3, 10.0) for _ in range(rng.randrange(1, 9))}
    assert nv.forecast_validation_ensemble_weights_value(scores) == ref_ensemble(scores)
    k, s = rng.randrange(1, 30), rng.randrange(1, 12)
    for mode in ["drift", "half_drift", "seasonal_drift", "seasonal_cycle_drift_050", "seasonal_cycle_drift_075",
                 "seasonal_cycle_drift_12.5e-1"]:
        assert nv.forecast_trend_candidate_value(x, k, s, mode) == ref_trend(x, k, s, mode), mode
    period = rng.randrange(2, 9)
    assert nv.forecast_calendar_profile_candidate_value(x, [0] * n, 1, "elapsed_phase", period) == \
        ref_phase_mean(x, period)
    lag = [rng.uniform(0.5, 2.0) for _ in range(n + 2)]
    cand = [v * rng.uniform(0.8, 1.3) for v in lag[:n]] + [2.0]
    cand[0] = lag[0] * 1.5  # at least one origin lost
    doc = json.loads(nv.forecast_lag_origin_consistency_guard_value("c", "weekly", lag, cand))
    assert (doc["losing_origin_count"], doc["mean_relative_gain_vs_lag"], doc["min_relative_gain_vs_lag"],
            doc["origin_count"]) == ref_lag_guard(lag, cand)


def test_many_threads_give_identical_answers():
    rng = random.Random(7)
    x = [rng.uniform(0.0, 100.0) for _ in range(2000)]
    scores = {f"c{i}": rng.uniform(0.1, 5.0) for i in range(20)}

    def work():
        return (
            nv.forecast_weighted_blend_candidate_value(x, x[::-1], 0.3),
            nv.forecast_proportional_total_reconciliation_value(x, 1e5, 0.7),
            nv.forecast_validation_ensemble_weights_value(scores),
            nv.forecast_candidate_choice_value("hierarchical_reconciliation", scores, 1),
            nv.forecast_trend_candidate_value(x, 3, 7, "seasonal_cycle_drift_075"),
            nv.forecast_lag_origin_consistency_guard_value("c", "weekly", x, x[::-1]),
            nv.forecast_candidate_validation_cutoff_indices_value(len(x), 28),
        )

    expected = work()
    results = [None] * 8
    barrier = threading.Barrier(8)

    def run(slot):
        barrier.wait()
        for _ in range(30):
            got = work()
            if got != expected:
                results[slot] = got
                return
        results[slot] = expected

    threads = [threading.Thread(target=run, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == expected for r in results)


def test_input_forms_agree():
    blend = nv.forecast_weighted_blend_candidate_value
    want = [0.75 * 3.0 + 0.25 * 1.0, 0.75 * 4.0 + 0.25 * 2.0, 0.75 * 5.0 + 0.25 * 3.0]
    forms = [[1.0, 2.0, 3.0], [1, 2.0, 3], (1.0, 2.0, 3.0), np.array([1, 2, 3]), np.array([1.0, 2.0, 3.0], dtype=np.float32),
             np.array([1.0, 9.0, 2.0, 9.0, 3.0])[::2], range(1, 4)]
    for form in forms:
        assert blend(form, [3.0, 4.0, 5.0], 0.25) == want, form
    calendar = nv.forecast_calendar_profile_candidate_value
    for days in ([5, 6, 5, 6], (5, 6, 5, 6), np.array([5, 6, 5, 6]), [5, True, 5, True]):
        assert calendar([1.0, 2.0, 3.0, 4.0], days, 5, "day_of_month") == 2.0
    with pytest.raises(OverflowError):
        calendar([1.0, 2.0], [1, -1], 1, "day_of_month")
    with pytest.raises(TypeError):
        calendar([1.0, 2.0], [1, 1.5], 1, "day_of_month")
    with pytest.raises(TypeError):
        blend([1.0, "2"], [1.0, 2.0], 0.5)
