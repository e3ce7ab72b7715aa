"""What docs/geo_st.md says of a market calendar feature's unit: the weight's
clamp of 0.25 is per unit of the feature, and a feature whose squared
deviations sum to at most 1e-12 gets no weight."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text())
DAYS = 56
HOLIDAYS = [5, 18, 33, 45]


def holiday_weight(unit):
    rng = np.random.default_rng(6)
    holiday = np.zeros(DAYS)
    holiday[HOLIDAYS] = 1.0
    rate = np.exp(np.log([10.0, 8.0]) + 0.15 * holiday[:, None] + rng.normal(0, 0.02, (DAYS, 2)))
    frame = venlora.MarketPanelFrame(["a", "b"], list(range(DAYS)), ["rate", "volume"], rate, np.ones_like(rate),
                                     ["x", "y"], ["y", "x"], [[0, 0, 1, 1], [1, 1, 0, 0]],
                                     (holiday[:, None] * unit).tolist(), horizon=2)
    model = venlora.MarketStructureForecaster(neural_epochs=0, head_epochs=5, calibrate_intervals=False)
    model.fit(frame)
    return json.loads(model.to_json())["primary_calendar_weights"][0], holiday


def test_a_calendar_feature_is_read_in_its_own_unit():
    weight, holiday = holiday_weight(1.0)
    assert round(weight, 3) == 0.136
    assert holiday_weight(0.1)[0] == 0.25
    assert holiday_weight(1e-7)[0] == 0.0
    # The flat test: times 1e-7 the squared deviations sum below 1e-12.
    assert (((holiday - holiday.mean()) * 1e-7) ** 2).sum() <= 1e-12
    assert ("A holiday column (four holidays in 56 days, each 0.15 up in log) gets the weight 0.136 given as 0 and 1, "
            "0.25 given as 0 and 0.1 (an effect of 0.025 where the data hold 0.15), and 0 given as 0 and 1e-7") in PAGE
