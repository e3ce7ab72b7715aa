"""The deviation a market step carries to the next is taken net of the
previous step's weekday and calendar terms, in the fit and the forecast alike:
a lane's own persistence and a follower's response to its leader survive a
weekday pattern, and the recursion with the heads at zero is the page's."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text(encoding="utf-8"))
SEEN, AHEAD, PANELS = 84, 7, 100
PATTERN = 0.15 * np.array([1.0, -1.0, 1.0, -1.0, 1.0, -1.0, 0.0])


def leader_and_follower(rep, pattern):
    """a an AR(1) of 0.6 (noise 0.05) at 10, b at 12 following a one day later
    at 0.8 (noise 0.02); b is a's reverse lane, so each one's relations name
    the other. Both carry the weekday pattern in logs."""
    rng = np.random.default_rng(rep)
    n = SEEN + AHEAD
    a, b = np.zeros(n), np.zeros(n)
    for t in range(1, n):
        a[t] = 0.6 * a[t - 1] + rng.normal(0, 0.05)
        b[t] = 0.8 * a[t - 1] + rng.normal(0, 0.02)
    season = pattern[np.arange(n) % 7]
    rate = np.exp(np.column_stack([np.log(10) + a, np.log(12) + b]) + season[:, None])
    frame = venlora.MarketPanelFrame(["a", "b"], list(range(SEEN)), ["rate", "volume"], rate[:SEEN],
                                     np.ones((SEEN, 2)), ["x", "y"], ["y", "x"], [[0, 0, 1, 1], [1, 1, 0, 0]],
                                     [[]] * SEEN, horizon=AHEAD)
    return frame, a, season


def step_one_slopes(pattern):
    """Over the panels, the least-squares slope of b's step-1 log deviation
    (from its level and the step's true weekday term) on 0.8 times a's last
    deviation, and of a's on 0.6 times it: 1 when the model keeps the whole
    of each."""
    follower, own, x = [], [], []
    for rep in range(PANELS):
        frame, a, season = leader_and_follower(rep, pattern)
        model = venlora.MarketStructureForecaster(neural_epochs=0, calibrate_intervals=False)
        model.fit(frame)
        fa, fb = (row["primary"] for row in json.loads(model.predict_json(1, None)))
        own.append(np.log(fa) - np.log(10) - season[SEEN])
        follower.append(np.log(fb) - np.log(12) - season[SEEN])
        x.append(a[SEEN - 1])
    x = np.array(x)
    return np.polyfit(0.8 * x, follower, 1)[0], np.polyfit(0.6 * x, own, 1)[0]


def test_a_weekday_pattern_leaves_the_carried_dynamics_as_on_flat_lanes():
    flat, weekly = step_one_slopes(np.zeros(7)), step_one_slopes(PATTERN)
    for name, f, w in zip(("follower", "own persistence"), flat, weekly):
        assert f > 0.5, name
        assert abs(w - f) <= f / 3, name
    figures = [round(v, 2) for v in (*flat, *weekly)]
    assert figures == [0.69, 0.8, 0.73, 0.81]
    assert ("b's first forecast step follows 0.69 of a's last deviation times 0.8 on flat lanes and 0.73 with a "
            "weekday pattern of ±0.15 in logs; a keeps 0.80 and 0.81 of its own persistence of 0.6") in PAGE


@pytest.mark.parametrize("calendar", [False, True])
def test_with_the_heads_at_zero_each_step_carries_its_deviation_net_of_its_season(calendar):
    # Three lanes with a weekly pattern and, in one case, a holiday flag: the
    # recursion recomputed in NumPy from the stored members.
    days = 56
    week = np.array([1.0, 1.3, 0.8, 1.1, 0.9, 1.5, 0.7])
    t = np.arange(days + 7)
    rng = np.random.default_rng(0)
    holiday = (t % 9 == 2).astype(float)
    rate = (np.array([10.0, 12.0, 9.0]) * week[t % 7][:, None] * np.exp(0.1 * holiday[:, None])
            * np.exp(rng.normal(0, 0.02, (days + 7, 3))))
    rows = [[float(h)] for h in holiday] if calendar else [[]] * (days + 7)
    rate[days - 1, 2] = np.nan  # c last seen the day before
    frame = venlora.MarketPanelFrame(["a", "b", "c"], list(t[:days]), ["rate", "volume"], rate[:days],
                                     np.ones((days, 3)), ["x", "y", "u"], ["y", "x", "v"],
                                     [[0, 0, 1, 1], [1, 1, 0, 0], [5, 5, 6, 6]], rows[:days], horizon=3)
    model = venlora.MarketStructureForecaster(neural_epochs=0, calibrate_intervals=False, head_learning_rate=1e-12)
    model.fit(frame)
    s = json.loads(model.to_json())
    mean, weekly, w = np.array(s["primary_means"]), np.array(s["weekly_primary"]), np.array(s["primary_calendar_weights"])
    future = rows[days:days + 3] if calendar else None
    forecast = np.array([r["primary"] for r in json.loads(model.predict_json(3, future))]).reshape(3, 3)
    cal = lambda d: float(w @ rows[d]) if calendar else 0.0  # noqa: E731
    previous = np.log(rate[days - 1])
    previous[2] = np.log(rate[days - 2, 2])
    # At step 1 each lane's last value less its own stamp's weekday term, and
    # the last row's calendar term where it was seen there (c was not).
    season = weekly[(days - 1) % 7] + cal(days - 1)
    season[2] = weekly[(days - 2) % 7][2]
    for h in range(1, 4):
        stamp = days - 1 + h
        carried = previous - mean - season
        message = np.zeros(3)
        for lane, relations in enumerate(s["relationships"]):
            for r in relations:
                other = ["a", "b", "c"].index(r["target_lane_id"])
                message[lane] += r["weight"] * r["periodic_weights"][stamp % 7] * carried[other]
        p = mean + weekly[stamp % 7] + cal(stamp) + 0.35 * carried + 0.55 * message
        np.testing.assert_allclose(np.log(forecast[h - 1]), p, rtol=0, atol=1e-8)
        previous, season = p, weekly[stamp % 7] + cal(stamp)
