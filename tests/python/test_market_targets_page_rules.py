"""What docs/geo_st.md says of the market model's secondary target and of the
nowcast's smoothed level."""

import json
import math
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

DAYS, LANES = 42, ["a", "b", "c"]
PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text(encoding="utf-8"))


def panel():
    rng = np.random.default_rng(5)
    market = np.cumsum(rng.normal(0, 0.05, DAYS))
    rate = np.exp(np.column_stack([2.0 + market, 2.2 + market, 1.8 + 0.5 * market]) + rng.normal(0, 0.02, (DAYS, 3)))
    volume = np.exp(rng.normal(3, 0.3, (DAYS, 3)))
    calendar = [[float(d % 7 == k) for k in range(7)] for d in range(DAYS + 3)]
    return rate, volume, calendar


def fitted(rate, volume, calendar):
    frame = venlora.MarketPanelFrame(LANES, list(range(DAYS)), ["rate", "volume"], rate, volume, ["x", "x", "y"],
                                     ["y", "z", "z"], [[0, 0, 1, 1], [0, 0, 2, 0], [1, 1, 2, 0]], calendar[:DAYS],
                                     horizon=3)
    model = venlora.MarketStructureForecaster(neural_epochs=0, head_epochs=5, calibrate_intervals=False)
    model.fit(frame)
    return model


def test_the_secondary_target_is_modelled_as_log_one_plus_value():
    rate, volume, calendar = panel()
    plain, scaled = fitted(rate, volume, calendar), fitted(rate, volume * 1e5, calendar)
    assert np.allclose(json.loads(plain.to_json())["secondary_means"], np.log1p(volume).mean(axis=0), rtol=1e-12)
    a, b = (json.loads(m.predict_json(3, calendar[DAYS:])) for m in (plain, scaled))
    secondary = max(abs(y["secondary"] / 1e5 - x["secondary"]) / x["secondary"] for x, y in zip(a, b))
    primary = max(abs(y["primary"] - x["primary"]) / x["primary"] for x, y in zip(a, b))
    assert round(secondary * 100, 2) == 0.57 and round(primary * 100, 3) == 0.006
    # A millionth of the volumes is about linear in them: noisy volumes
    # forecast up to an eighth apart from the logarithm's forecasts.
    small = json.loads(fitted(rate, volume * 1e-6, calendar).predict_json(3, calendar[DAYS:]))
    linear = max(abs(y["secondary"] / 1e-6 - x["secondary"]) / x["secondary"] for x, y in zip(a, small))
    assert round(linear * 100) == 12
    assert ("secondary forecasts that differ by up to 0.57 % once scaled back (the 1 weighs only on small values), "
            "and, through the heads, which read the secondary's deviations, primary forecasts that differ by up to "
            "0.006 %; the same noisy volumes times 1e-6, modelled about linearly, forecast up to 12 % apart") in PAGE


def test_the_smoothed_level_weighs_each_related_lane_by_its_weekday_factor():
    rate, volume, calendar = panel()
    model = fitted(rate, volume, calendar)
    state = json.loads(model.to_json())
    logs, means = np.log(rate), state["primary_means"]
    strength = state["config"]["graph_strength"]
    for lane, row in enumerate(json.loads(model.nowcast_json())):
        weekday = row["timestamp"] % 7
        message = sum(r["weight"] * r["periodic_weights"][weekday] * (logs[-1, LANES.index(r["target_lane_id"])]
                                                                        - means[LANES.index(r["target_lane_id"])])
                      for r in state["relationships"][lane])
        seasonal = state["weekly_primary"][weekday][lane] + float(np.dot(state["primary_calendar_weights"],
                                                                         state["last_calendar"]))
        assert math.log(row["smoothed_primary"]) == pytest.approx(means[lane] + seasonal + strength * message,
                                                                  rel=1e-12)
        plain = sum(r["weight"] * (logs[-1, LANES.index(r["target_lane_id"])] - means[LANES.index(r["target_lane_id"])])
                    for r in state["relationships"][lane])
        if plain != 0.0:
            assert math.log(row["smoothed_primary"]) != pytest.approx(means[lane] + seasonal + strength * plain,
                                                                      rel=1e-9)
