"""What docs/geo_st.md says the nowcast of a stale or never-observed lane is made of, and
what the relationship search's residual correlation and distance are."""

import json
import math

import numpy as np
import pytest

import venlora

DAYS = 56
LANES = ["a", "b", "s", "n"]


def model_of(rate, calendar, lanes, groups=None, **settings):
    frame = venlora.MarketPanelFrame(lanes, list(range(len(rate))), ["rate", "volume"], rate, np.ones_like(rate),
                                     ["x"] * rate.shape[1], [f"d{k}" for k in range(rate.shape[1])],
                                     [[0, 0, 10 * k, 0] for k in range(rate.shape[1])], calendar,
                                     hierarchy_groups=groups, horizon=2)
    model = venlora.MarketStructureForecaster(neural_epochs=0, head_epochs=5, calibrate_intervals=False, **settings)
    model.fit(frame)
    return model


def stale_and_never_observed():
    rng = np.random.default_rng(2)
    rate = np.exp(np.array([2.0, 2.1, 1.9, 2.0]) + rng.normal(0, 0.02, (DAYS, 4)))
    rate[-8:, :2] *= 1.1  # the related lanes rise 10 % after s was last seen
    rate[-8:, 2] = np.nan
    rate[:, 3] = np.nan
    calendar = [[math.sin(d / 3.0), float(d % 5 == 0)] for d in range(DAYS)]
    model = model_of(rate, calendar, LANES, groups=[["g"]] * 4)
    return model, json.loads(model.to_json()), {r["lane_id"]: r for r in json.loads(model.nowcast_json())}


def graph_term(stored, lane, stamp):
    # Each related lane's latest observed log value less its own observed mean; a lane
    # never observed stands at its (pooled) mean and adds nothing.
    observed = np.asarray(stored["primary_observed"])
    history = np.asarray(stored["primary_history"])
    total = 0.0
    for r in stored["relationships"][lane]:
        other = LANES.index(r["target_lane_id"])
        seen = history[observed[:, other], other]
        deviation = seen[-1] - seen.mean() if len(seen) else 0.0
        total += r["weight"] * r["periodic_weights"][stamp % 7] * deviation
    return stored["config"]["graph_strength"] * total


def test_a_stale_lane_keeps_its_stamp_but_reads_the_latest_related_values_and_calendar():
    _, stored, rows = stale_and_never_observed()
    row, lane = rows["s"], LANES.index("s")
    stamp = row["timestamp"]
    assert stamp == DAYS - 9
    last = math.log(row["observed_primary"])
    assert last == stored["primary_history"][stamp][lane]
    # The smooth column is read about its mean over the fitted days, the 0/1 one as given.
    centres = [np.mean([math.sin(d / 3.0) for d in range(DAYS)]), 0.0]
    assert stored["calendar_means"] == pytest.approx(centres, rel=1e-12)
    calendar = float(np.dot(stored["primary_calendar_weights"], np.subtract(stored["last_calendar"], centres)))
    assert stored["last_calendar"] != [math.sin(stamp / 3.0), float(stamp % 5 == 0)]
    seasonal = stored["weekly_primary"][stamp % 7][lane] + calendar
    assert row["seasonal_component"] == pytest.approx(seasonal, rel=1e-12)
    expected = last - (stored["primary_means"][lane] + seasonal + graph_term(stored, lane, stamp))
    assert row["local_or_mix_component"] == pytest.approx(expected, rel=1e-9, abs=1e-12)
    # The related lanes' rise since the stamp reads as the lane's own deviation.
    assert graph_term(stored, lane, stamp) > 0.015


def test_a_never_observed_lane_stands_at_its_mean():
    _, stored, rows = stale_and_never_observed()
    row, lane = rows["n"], LANES.index("n")
    assert row["observed_primary"] is None and row["support"] == "hierarchy"
    assert row["timestamp"] == DAYS - 1
    expected = -(row["seasonal_component"] + graph_term(stored, lane, row["timestamp"]))
    assert row["local_or_mix_component"] == pytest.approx(expected, rel=1e-9, abs=1e-12)
    assert row["residual_component"] == row["local_or_mix_component"]
    assert row["local_or_mix_component"] == pytest.approx(stored["primary_means"][lane]
                                                          - math.log(row["smoothed_primary"]), rel=1e-9)


def weekday_only_pair(days=84):
    rng = np.random.default_rng(4)
    week = np.array([0.12, -0.04, 0.08, -0.1, 0.02, 0.1, -0.18])
    logs = np.array([2.0, 2.3]) + week[np.arange(days) % 7][:, None] + rng.normal(0, 0.03, (days, 2))
    rate = np.exp(logs)
    rate[[5, 17], 0] = np.nan
    rate[30, 1] = np.nan
    return rate


def pearson(rate, weekday_removed=False):
    logs = np.log(rate)
    both = ~np.isnan(logs).any(axis=1)
    x, y = logs[both, 0], logs[both, 1]
    if weekday_removed:
        day = np.flatnonzero(both) % 7
        x = x - np.array([x[day == d].mean() for d in range(7)])[day]
        y = y - np.array([y[day == d].mean() for d in range(7)])[day]
    return float(np.corrcoef(x, y)[0, 1])


def test_the_residual_correlation_is_of_the_log_values_weekday_pattern_included():
    rate = weekday_only_pair()
    r = pearson(rate)
    assert (round(r, 2), round(pearson(rate, weekday_removed=True), 2)) == (0.91, -0.09)
    for floor, labelled in ((r - 1e-9, True), (r + 1e-9, False)):
        model = model_of(rate, [[]] * len(rate), ["l0", "l1"], correlation_floor=floor)
        kinds = [rel["kinds"] for rel in json.loads(model.relationships_json()) if rel["source_lane_id"] == "l0"]
        assert kinds == [["shared_origin", "residual_correlation"] if labelled else ["shared_origin"]]


@pytest.mark.parametrize("offset, geographic", [
    ((1.9, 1.9, 0.0, 0.0), True),  # dist 1.9, though the plain Euclidean distance is 2.69
    ((1.0, 1.0, 1.0, 1.0), True),  # dist sqrt(2)
    ((2.0, 0.0, 2.0, 0.0), False),  # dist exactly 2.0
    ((2.9, 0.0, 0.0, 0.0), False),  # dist 2.05
])
def test_the_lane_distance_halves_the_sum_of_the_four_squared_offsets(offset, geographic):
    # l0 has two candidates by a shared origin: l1 at the offset, l2 far away.
    rng = np.random.default_rng(9)
    rate = np.exp(2.0 + rng.normal(0, 0.02, (DAYS, 3)))
    frame = venlora.MarketPanelFrame(["l0", "l1", "l2"], list(range(DAYS)), ["rate", "volume"], rate,
                                     np.ones_like(rate), ["x"] * 3, ["p", "q", "r"],
                                     [[0, 0, 0, 0], list(offset), [50, 50, 50, 50]], [[]] * DAYS, horizon=2)
    model = venlora.MarketStructureForecaster(neural_epochs=0, head_epochs=5, calibrate_intervals=False,
                                              correlation_floor=2.0)  # no correlation term
    model.fit(frame)
    weights = {r["target_lane_id"]: r for r in json.loads(model.relationships_json()) if r["source_lane_id"] == "l0"}
    dist = math.sqrt(sum(v * v for v in offset) / 2)
    if offset == (1.9, 1.9, 0.0, 0.0):
        assert round(math.hypot(*offset), 2) == 2.69
    assert ("geographic" in weights["l1"]["kinds"]) == geographic
    score = 0.35 + (0.2 / (dist + 1) if geographic else 0.0)
    assert weights["l1"]["weight"] / weights["l2"]["weight"] == pytest.approx(score / 0.35, rel=1e-12)
