"""What docs/forecasting.md says of the constants that stay absolute: the two
guards' bound and floor in the values' unit, how far min_gain=0 reaches and
the near-ties that the split search's margins settle, the state-space log
likelihood's units, the piecewise Huber scale's floor, and the automatic
forecaster's log1p candidate."""

import json
import math
import re
from pathlib import Path

import numpy as np
import pytest

import venlora
from test_forecasting_units_page_rules import DAYS, STEPS, day, huber_page_forecasts, scored, trend_and_season

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "forecasting.md").read_text())
PYI_TEXT = (Path(__file__).resolve().parents[2] / "python" / "venlora" / "_native.pyi").read_text()


def bound(training_max_abs):
    return max(100.0 * max(training_max_abs, 1.0), 1000.0)


@pytest.mark.parametrize("forecast, training", [
    (999.0, 1e-6), (1000.0, 1e-6), (1001.0, 1e-6), (1e-2, 1e-6), (1e4, 1.0), (1000.0, 10.0), (1001.0, 10.0),
    (2000.0, 20.0), (2001.0, 20.0), (1e9, 1e7), (1.1e9, 1e7), (0.0, -0.0), (1000.0, 1e-300),
])
def test_the_magnitude_guard_is_a_bound_in_the_values_unit(forecast, training):
    assert venlora.forecast_magnitude_guard_allows_value(forecast, training) == (forecast <= bound(training))


@pytest.mark.parametrize("baseline, candidate, gain", [
    (1e-12, 0.5e-12, 0.5), (1e-14, 0.5e-14, 0.5), (1e-14, 0.5e-14, 0.005), (1e-14, 0.5e-14, 0.0051),
    (2e-12, 1e-12, 0.5), (10.0, 5.0, 0.5), (-4.0, -5.0, 0.25), (0.0, -1e-13, 0.1), (0.0, -1e-13, 0.11),
])
def test_the_displacement_reads_a_baseline_below_1e_12_as_1e_12(baseline, candidate, gain):
    expected = (baseline - candidate) / max(abs(baseline), 1e-12) >= gain
    assert venlora.forecast_relative_loss_displacement_allowed_value(baseline, candidate, gain) == expected


def test_the_page_and_the_pyi_summaries_state_the_guards_units():
    allowed = venlora.forecast_magnitude_guard_allows_value
    assert allowed(999.0, 1e-6) and not allowed(1001.0, 1e-6) and allowed(1e-2, 1e-6) and not allowed(1e4, 1.0)
    displaced = venlora.forecast_relative_loss_displacement_allowed_value
    assert displaced(1e-12, 5e-13, 0.5) and not displaced(1e-14, 5e-15, 0.5)
    for text in ("max(100 × max(training_max_abs, 1), 1000): 100 times the training magnitude above 10, but 1000 "
                 "whatever the unit below it",
                 "(`(999, 1e-6)` is allowed and `(1001, 1e-6)` refused), and `(1e-2, 1e-6)`, ten thousand times the "
                 "training magnitude, is allowed where `(1e4, 1.0)` is refused",
                 "candidate_loss) / max(|baseline_loss|, 1e-12) reaches `min_relative_gain`, the 1e-12 in the "
                 "losses' unit",
                 "with the losses 1e-12 and 5e-13, and refused with 1e-14 and 5e-15, whose gain reads as 0.005"):
        assert text in PAGE, text
    assert "max(100 × max(training_max_abs, 1), 1000), a bound in the values' unit" in PYI_TEXT
    assert "max(|baseline_loss|, 1e-12) reaches min_relative_gain; the 1e-12 is in the losses' unit" in PYI_TEXT


LAG = venlora.VenloraLagForecaster


@pytest.mark.parametrize("unit, figures", [
    (1e-6, (1.00, 28)), (1e-7, (2.17, 23)), (1e-8, (4.63, 1, 39.98)), (1e-10, (4.63, 1, 39.98)),
])
def test_min_gain_zero_reaches_as_far_as_the_split_margins(unit, figures):
    got = scored(lambda: LAG(min_gain=0.0), unit)
    assert got[:len(figures)] == figures


def test_the_page_says_how_far_min_gain_zero_reaches():
    assert ("`min_gain=0.0` scores 1.00 at × 1e-6, 2.17 at × 1e-7 (23 distinct forecasts of 28), and from × 1e-8 "
            "down one value for all 28 forecasts again (39.98 scaled back, an RMSE of 4.63)") in PAGE
    assert "which reaches only as far as the split search's absolute margins of 1e-12 allow" in PYI_TEXT


def trend_forecasts(unit, **settings):
    """The min_gain paragraph's panel forecast by a lag-1, three-day-trend model; the
    forecasts scaled back, and their RMSE."""
    series = trend_and_season()
    frame = venlora.ForecastFrame([(s, day(d), float(v[d] * unit)) for s, v in series.items() for d in range(DAYS)],
                                  "D")
    model = LAG(lags=[1], rolling_trend_windows=[3], **settings)
    model.fit(frame)
    rows = model.predict(STEPS).predictions()
    values = np.array([p[4] / unit for p in rows])
    truth = np.array([series[p[0]][DAYS + p[2] - 1] for p in rows])
    return values, round(float(np.sqrt(np.mean((values - truth) ** 2))), 3)


@pytest.mark.parametrize("settings", [{}, {"min_gain": 0.0}])
def test_the_split_margins_settle_near_ties_at_unit_one_otherwise_than_at_twice_it(settings):
    at_one, error = trend_forecasts(1.0, **settings)
    assert error == 1.521
    # Smaller powers of two keep the ties of unit 1: the same forecasts, bit for bit.
    for unit in (0.5, 2.0 ** -10):
        assert np.array_equal(trend_forecasts(unit, **settings)[0], at_one)
    twice, twice_error = trend_forecasts(2.0, **settings)
    assert twice_error == 1.529 and not np.array_equal(twice, at_one)
    larger = [trend_forecasts(unit, **settings) for unit in (4.0, 8.0, 1024.0)]
    assert all(e == 1.534 and np.array_equal(v, larger[0][0]) for v, e in larger)
    assert round(float(np.max(np.abs(larger[0][0] - at_one))), 2) == 0.34
    assert ("at unit 1, × 0.5 and × 2⁻¹⁰ (an RMSE of 1.521), other forecasts at × 2 (1.529) and others again at "
            "× 4, × 8 and × 1024 (1.534), up to 0.34 apart") in PAGE


# A straight reference and ten rows on it, with the variances at their floors.
LINE_AXIS = [float(a) for a in range(11)]
LINE_ROWS = 10


def line_filter(method, axis_unit=1.0, signal_unit=1.0):
    rows = [{"row_id": f"r{i}", "position": float(i), "target": (2.0 * (0.5 + 0.6 * i) + 1.0) * signal_unit}
            for i in range(LINE_ROWS)]
    rows[0]["reference_axis"] = 0.5 * axis_unit
    rows.append({"row_id": "f", "position": float(LINE_ROWS)})
    config = dict(initial_axis_variance=axis_unit ** 2, initial_rate_variance=axis_unit ** 2,
                  axis_process_variance=0.0, rate_process_variance=0.0,
                  signal_observation_variance=1e-12 * signal_unit ** 2, sigma_point_alpha=0.5,
                  sigma_point_beta=2.0, sigma_point_kappa=0.0)
    reference = {"axis": [a * axis_unit for a in LINE_AXIS], "signal": [(2.0 * a + 1.0) * signal_unit for a in LINE_AXIS]}
    out = json.loads(venlora.sequence_state_space_value(json.dumps({"series_id": "a", "rows": rows}),
                                                        json.dumps(reference), json.dumps(config), method))
    return np.array([p["predicted_axis"] for p in out["points"]]) / axis_unit, out["log_likelihood"]


@pytest.mark.parametrize("method, at_one, twice, large, small", [
    ("ekf", 90.50, 94.23, 96.41, 74.69), ("rts", 90.50, 94.23, 96.41, 74.69), ("ukf", 52.79, 55.05, 55.98, 42.74),
])
def test_the_log_likelihood_follows_the_floors_and_the_signals_unit(method, at_one, twice, large, small):
    places, likelihood = line_filter(method)
    assert round(likelihood, 2) == at_one
    for unit, expected in ((2.0, twice), (1e3, large), (1e9, large), (0.09, small), (1e-6, small), (1e-9, small)):
        moved, scored_likelihood = line_filter(method, axis_unit=unit)
        assert np.max(np.abs(moved - places)) < 1e-9
        assert round(scored_likelihood, 2) == expected, unit
    # A density in the signal's unit: every one of the ten rows scored loses ln c
    # (powers of two, so that the targets scale without rounding).
    for c in (2.0 ** -10, 1024.0):
        shifted = line_filter(method, signal_unit=c)[1]
        assert shifted == pytest.approx(likelihood - LINE_ROWS * math.log(c), abs=1e-6)


def test_the_page_says_what_the_likelihood_depends_on():
    for text in ("the targets and the signal × c, with the variances of the signal × c², lower it by ln c for every "
                 "row scored",
                 "\"ekf\" scores a log likelihood of 90.50 at unit 1, 94.23 with the axis × 2, 96.41 × 1e3",
                 "and 74.69 in any unit that brings the span to 1 or less (× 0.09, × 1e-6, × 1e-9), and \"ukf\" "
                 "52.79, 55.05, 55.98 and 42.74"):
        assert text in PAGE, text


@pytest.mark.parametrize("unit, error", [
    (1e-8, 0.270), (1e-11, 0.270), (3e-12, 0.257), (1e-12, 0.225), (1e-13, 1.669), (1e-14, 2.146),
])
def test_the_huber_scale_floor_ends_the_unit_free_fit(unit, error):
    assert round(huber_page_forecasts(unit, fit_loss="huber")[1], 3) == error
    # The squared loss has no such floor.
    assert round(huber_page_forecasts(unit)[1], 3) == 2.146


def test_the_page_says_where_the_huber_fit_stops_being_unit_free():
    assert ("the Huber error is 0.270 down to × 1e-11, 0.257 at × 3e-12, 0.225 at × 1e-12, 1.669 at × 1e-13 and "
            "2.146, the squared loss's, at × 1e-14") in PAGE
    assert "has no unit while that scale is above its floor of 1e-12 in the target's unit" in PYI_TEXT


def overall_scores(unit):
    series = trend_and_season()
    frame = venlora.ForecastFrame([(s, day(d), float(v[d] * unit)) for s, v in series.items() for d in range(DAYS)],
                                  "D")
    model = venlora.AutoForecastModel()
    model.fit(frame)
    return {r["expert"]: r["value"] for r in json.loads(model.metadata_json())["validation_scores"]
            if r["horizon"] is None and r["series_id"] is None}


def test_the_log1p_candidate_depends_on_the_targets_unit():
    scores = {unit: overall_scores(unit) for unit in (1.0, 1e-3, 1e3)}
    assert [round(scores[u]["log1p_scaled_lag"], 4) for u in (1.0, 1e-3, 1e3)] == [0.0223, 0.0216, 0.0220]
    # Standardising y alone leaves nothing of the unit.
    assert {round(scores[u]["scaled_lag"], 4) for u in scores} == {0.0218}
    assert ("its overall validation score (\"rmse_wape\") is 0.0223 at unit 1, 0.0216 × 1e-3 and 0.0220 × 1e3, "
            "where \"scaled_lag\" scores 0.0218 in all three") in PAGE


def test_the_page_gives_where_the_state_floors_move_the_places():
    from test_unit_sweep import _forecasting_state_space_axis

    run = _forecasting_state_space_axis("ekf", "axis", (1.0, 1e-30, 1e-30), 1e-30)
    base = run(1.0, 0.0)["axis"]
    moved = {scale: float(np.abs(run(scale, 0.0)["axis"] - base).max()) for scale in (0.1, 1e-9, 0.5, 1e9, 2.0, 1e3)}
    assert (round(base.min(), 1), round(base.max(), 1)) == (0.0, 14.5)
    assert [round(moved[s], 2) for s in (0.1, 1e-9, 0.5, 1e9)] == [5.13, 5.13, 1.45, 3.97]
    assert moved[2.0] < 1e-6 and moved[1e3] < 1e-6
    page = " ".join((Path(__file__).resolve().parents[2] / "docs" / "forecasting.md").read_text().split())
    assert ('"ekf" places move by up to 5.13 with the axis × 0.1 or × 1e-9, 1.45 × 0.5 and 3.97 × 1e9, and agree with '
            "unit 1's at × 2 and × 1e3") in page
