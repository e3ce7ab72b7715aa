"""The market nowcast's shift under an expert calibration, and the calendar weights fitted
beside the weekday profile."""

import json
import math

import numpy as np
import pytest

import venlora

DAYS = 42


def labelled_panel(labels):
    """a and b seen throughout, s unseen for its last 8 rows, n never seen; one group, one origin."""
    rng = np.random.default_rng(11)
    rate = np.exp(np.array([2.0, 2.1, 1.9, 2.0]) + rng.normal(0, 0.02, (DAYS, 4)))
    rate[-8:, 2] = np.nan
    rate[:, 3] = np.nan
    labels_json = json.dumps([dict(lane_id=lane, timestamp=ts, shift=shift, version="v1") for lane, ts, shift in labels])
    return venlora.MarketPanelFrame(["a", "b", "s", "n"], list(range(DAYS)), ["rate", "volume"], rate,
                                    np.ones_like(rate), ["x"] * 4, ["p", "q", "r", "u"],
                                    [[0, 0, 1, 0], [0, 0, 0, 1], [0, 0, 1, 1], [0, 0, 2, 0]], [[]] * DAYS,
                                    hierarchy_groups=[["g"]] * 4, expert_labels_json=labels_json, horizon=2)


def nearest_member(calibration, row, strength):
    # The z-scores from the row: the graph term is ln(smoothed) - ln(market_component).
    scale = row["uncertainty"]
    message = (math.log(row["smoothed_primary"]) - math.log(row["market_component"])) / strength
    z = (abs(message) / scale, abs(row["local_or_mix_component"]) / scale, 0.0)
    distances = [(sum((a - b) ** 2 for a, b in zip(z, calibration[kind])), order, kind)
                 for order, kind in enumerate(("market", "local_or_mix", "no_shift")) if calibration[kind]]
    return min(distances)[2]


LAST, BEFORE = DAYS - 1, DAYS - 2


@pytest.mark.parametrize("labels", [
    # No "no_shift" member: before, the nearest member could only be a shift.
    [("a", LAST, "market"), ("b", LAST, "market"), ("a", BEFORE, "local_or_mix"), ("b", BEFORE, "local_or_mix")],
    [("a", LAST, "local_or_mix"), ("b", LAST, "local_or_mix"), ("a", 20, "no_shift"), ("b", 20, "no_shift")],
])
def test_a_lane_with_nothing_in_the_last_row_shows_no_shift_under_a_calibration(labels):
    model = venlora.MarketStructureForecaster(neural_epochs=0, head_epochs=5, calibrate_intervals=False)
    model.fit(labelled_panel(labels))
    stored = json.loads(model.to_json())
    calibration = stored["expert_shift_calibration"]
    assert calibration is not None
    rows = {row["lane_id"]: row for row in json.loads(model.nowcast_json())}
    assert rows["n"]["support"] == "hierarchy" and rows["n"]["observed_primary"] is None
    assert rows["s"]["timestamp"] == DAYS - 9
    assert rows["n"]["shift"] == "no_shift" and rows["s"]["shift"] == "no_shift"
    # Lanes seen in the last row still take the nearest member.
    for lane in ("a", "b"):
        assert rows[lane]["shift"] == nearest_member(calibration, rows[lane], stored["config"]["graph_strength"])


def test_without_a_calibration_the_rule_gives_no_shift_to_those_lanes():
    model = venlora.MarketStructureForecaster(neural_epochs=0, head_epochs=5, calibrate_intervals=False)
    model.fit(labelled_panel([]))
    assert json.loads(model.to_json())["expert_shift_calibration"] is None
    assert [row["shift"] for row in json.loads(model.nowcast_json())][2:] == ["no_shift", "no_shift"]


WEEK = np.array([0.10, -0.05, 0.20, 0.0, -0.12, 0.18, -0.16])
WEEK = WEEK - WEEK.mean()
LEVELS = np.array([1.8, 2.0, 2.2, 2.4])
WEEKS = 12


def weekday_panel(calendar_of, holiday=0.0, missing=()):
    rows = 7 * WEEKS
    t = np.arange(rows)
    rng = np.random.default_rng(3)
    calendar = [calendar_of(d) for d in range(rows + 3)]
    holidays = np.array([row[7] if len(row) > 7 else 0.0 for row in calendar[:rows]])
    logs = LEVELS + WEEK[t % 7][:, None] + holiday * holidays[:, None] + rng.normal(0, 0.02, (rows, 4))
    rate = np.exp(logs)
    for r, lane in missing:
        rate[r, lane] = np.nan
    volume = np.exp(1.0 + 0.5 * WEEK[t % 7][:, None] + rng.normal(0, 0.05, (rows, 4)))
    frame = venlora.MarketPanelFrame(["a", "b", "c", "d"], list(t), ["rate", "volume"], rate, volume,
                                     ["x", "y", "z", "w"], ["y", "z", "w", "x"],
                                     [[0, 0, 1, 0], [1, 0, 2, 0], [2, 0, 3, 0], [3, 0, 0, 0]], calendar[:rows],
                                     horizon=3)
    model = venlora.MarketStructureForecaster(neural_epochs=0, head_epochs=5, calibrate_intervals=False)
    model.fit(frame)
    return model, rate, volume, calendar[:rows]


def one_hot(d):
    return [float(d % 7 == k) for k in range(7)]


def test_a_weekday_calendar_and_the_weekday_profile_count_the_weekday_once():
    model, _, _, _ = weekday_panel(one_hot)
    stored = json.loads(model.to_json())
    for lane, row in enumerate(json.loads(model.nowcast_json())):
        planted = WEEK[row["timestamp"] % 7]
        assert abs(row["seasonal_component"] - planted) <= 0.1 * abs(planted)
        noise_free = math.exp(LEVELS[lane] + planted)
        assert abs(row["market_component"] / noise_free - 1) <= 0.02
    assert np.max(np.abs(stored["primary_calendar_weights"])) < 0.01
    assert np.max(np.abs(stored["secondary_calendar_weights"])) < 0.01


def slopes(means, calendar):
    x = np.asarray(calendar)
    keep = ~np.isnan(means)
    x, y = x[keep], means[keep]
    dx = x - x.mean(axis=0)
    sxx, sxy = (dx * dx).sum(axis=0), (dx * (y - y.mean())[:, None]).sum(axis=0)
    return np.where(sxx <= 1e-12, 0.0, np.clip(sxy / np.where(sxx > 0, sxx, 1.0), -0.25, 0.25))


def test_the_calendar_is_fitted_on_what_the_weekday_profiles_leave():
    # A weekday one-hot, a holiday worth +0.12 and a feature that moves with nothing.
    def calendar_of(d):
        return one_hot(d) + [float(d % 11 == 3), math.sin(d / 5.0)]

    model, rate, volume, calendar = weekday_panel(calendar_of, holiday=0.12, missing=[(4, 1), (9, 1), (30, 3)])
    stored = json.loads(model.to_json())
    weekday = np.arange(len(calendar)) % 7
    logs = np.log(rate)
    deviations = logs - np.nanmean(logs, axis=0)
    profile = np.array([np.nanmean(deviations[weekday == d], axis=0) for d in range(7)])
    left = deviations - profile[weekday]
    primary = slopes(np.nanmean(left, axis=1), calendar)
    secondary_logs = np.log1p(volume)
    secondary_residuals = secondary_logs - secondary_logs.mean(axis=0)
    secondary_profile = np.array([secondary_residuals[weekday == d].mean(axis=0) for d in range(7)])
    secondary = slopes((secondary_residuals - secondary_profile[weekday]).mean(axis=1), calendar)
    assert np.allclose(stored["weekly_primary"], profile, rtol=0, atol=1e-12)
    assert np.allclose(stored["primary_calendar_weights"], primary, rtol=0, atol=1e-12)
    assert np.allclose(stored["secondary_calendar_weights"], secondary, rtol=0, atol=1e-12)
    assert abs(stored["primary_calendar_weights"][7] - 0.12) < 0.03  # information beyond the weekday stays


def test_a_stored_model_forecasts_with_the_calendar_weights_it_holds():
    model, _, _, calendar = weekday_panel(one_hot)
    record = json.loads(model.to_json())
    record["primary_calendar_weights"] = [0.2, -0.1, 0.05, 0.0, 0.1, -0.2, 0.15]
    record["secondary_calendar_weights"] = [-0.05] * 7
    loaded = venlora.MarketStructureForecaster.from_json(json.dumps(record))
    assert json.loads(loaded.to_json()) == record
    term = float(np.dot(record["primary_calendar_weights"], record["last_calendar"]))
    for lane, row in enumerate(json.loads(loaded.nowcast_json())):
        weekly = record["weekly_primary"][row["timestamp"] % 7][lane]
        assert row["seasonal_component"] == pytest.approx(weekly + term, rel=1e-12)
    future = [one_hot(len(calendar) + k) for k in range(3)]
    assert loaded.predict_json(3, future) != model.predict_json(3, future)
