"""What docs/geo_st.md says of the market model's accepted settings and of its forecasts
after a frame that skips days."""

import datetime
import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text())
REFUSED = "invalid graph temporal frame: invalid market structure configuration"


@pytest.mark.parametrize("settings, accepted", [
    ({"top_k": 1}, True), ({"top_k": 8}, True), ({"top_k": 9}, False), ({"top_k": 0}, False),
    ({"neural_hidden_dim": 0}, False), ({"head_epochs": 0}, False), ({"neural_epochs": 0}, True),
    ({"head_learning_rate": 0.0}, False), ({"head_learning_rate": float("inf")}, False),
    ({"huber_delta": -1.0}, False), ({"shift_zscore": 0.0}, False),
    ({"graph_strength": 0.65}, True), ({"graph_strength": 0.66}, False),
    ({"graph_strength": 1.0, "local_strength": 0.0}, True), ({"local_strength": -0.0}, True),
    ({"local_strength": -0.01}, False), ({"graph_strength": float("nan")}, False),
    ({"correlation_floor": -5.0}, True), ({"correlation_floor": float("inf")}, False),
])
def test_the_settings_table_is_what_the_constructor_accepts(settings, accepted):
    if accepted:
        venlora.MarketStructureForecaster(**settings)
    else:
        with pytest.raises(ValueError) as caught:
            venlora.MarketStructureForecaster(**settings)
        assert str(caught.value) == REFUSED


def test_the_page_gives_the_settings_and_their_one_message():
    with pytest.raises(ValueError, match="quantile levels must be strictly increasing values in"):
        venlora.MarketStructureForecaster(quantile_levels=[0.5, 0.1])
    with pytest.raises(ValueError, match="^invalid graph temporal frame: invalid market accelerator backend: "):
        venlora.MarketStructureForecaster(backend="nope", top_k=9)
    for text in ('"invalid graph temporal frame: invalid market structure configuration", which names no setting',
                 "| `top_k` (8) | 1 to 8 |", "0.65 with the default 0.35 is accepted, 0.66 refused",
                 "| `correlation_floor` (0.10) | any finite number |"):
        assert text in PAGE, text


def test_steps_after_a_friday_land_on_the_weekend():
    rng = np.random.default_rng(0)
    start = datetime.date(2024, 1, 1)  # a Monday
    days = [start + datetime.timedelta(days=i) for i in range(84)]
    days = [d for d in days if d.weekday() < 5]
    weekday = np.array([d.weekday() for d in days])
    level = np.array([10.0, 11.05, 12.1, 11.5, 10.5])
    primary = np.column_stack([level[weekday] * np.exp(0.01 * rng.standard_normal(len(days))),
                               0.8 * level[weekday] * np.exp(0.01 * rng.standard_normal(len(days)))])
    stamps = [(d - datetime.date(1970, 1, 1)).days for d in days]
    frame = venlora.MarketPanelFrame(["a", "b"], stamps, ["rate", "volume"], primary, np.ones_like(primary),
                                     ["x", "y"], ["y", "x"], [[0, 0, 1, 1], [1, 1, 0, 0]], [[]] * len(days),
                                     horizon=3)
    model = venlora.MarketStructureForecaster(neural_epochs=0, head_epochs=5, calibrate_intervals=False)
    model.fit(frame)
    lane_a = [r for r in json.loads(model.predict_json(3, None)) if r["lane_id"] == "a"]
    named = [(datetime.date(1970, 1, 1) + datetime.timedelta(days=r["timestamp"])).strftime("%a") for r in lane_a]
    assert days[-1].weekday() == 4 and named == ["Sat", "Sun", "Mon"]
    assert [round(r["primary"], 2) for r in lane_a] == [11.04, 11.02, 9.99]
    assert ("give lane a 11.04 and 11.02 at steps 1 and 2, its level without a weekday term, where the next business "
            "days hold 10.0 and 11.05, and 9.99 at step 3, the Monday") in PAGE
