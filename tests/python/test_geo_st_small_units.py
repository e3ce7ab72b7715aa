"""The graph forecasters on targets whose spread is below 1e-6 in their own
unit: each standardises the target by its deviation, so a frame in a small
unit forecasts, scaled back, as the same frame in a large one; only a target
without spread of its own (constant, or constant to rounding) is divided by
the floor of 1e-6."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

NODES = 4
ROWS = 40


def levels(unit, shift=0.0, rows=ROWS):
    rng = np.random.default_rng(5)
    return (10 + 3 * np.arange(NODES) + 0.3 * rng.standard_normal((rows, NODES))) * unit + shift


def levels_frame(unit, shift=0.0, rows=ROWS):
    """Four nodes at levels 10, 13, 16 and 19 with noise of 0.3 on a ring
    stored both ways, in the given unit, at the given level."""
    y = levels(unit, shift, rows)
    indices = sum([sorted({(i - 1) % NODES, (i + 1) % NODES}) for i in range(NODES)], [])
    return venlora.GraphTemporalFrame.from_numpy([f"n{i}" for i in range(NODES)], list(range(rows)), y,
                                                 list(range(0, 2 * NODES + 1, 2)), indices, [1.0] * len(indices),
                                                 2, "hourly")


MODELS = {
    "dcrnn": lambda: venlora.DCRNNForecaster(epochs=4),
    "staeformer": lambda: venlora.STAEformerForecaster(lookback=4),
    "graph_wavenet": lambda: venlora.GraphWaveNetForecaster(lookback=4, dilation_depth=2),
    "propagation_delay": lambda: venlora.PropagationDelayGraphForecaster(horizon=2),
    "gated_graph_temporal": lambda: venlora.PaperGraphTransformerForecaster(
        "gated_graph_temporal", lookback=4, hidden_size=4, attention_heads=2, epochs=2),
}


def forecast(name, unit, shift=0.0):
    model = MODELS[name]()
    model.fit(levels_frame(unit, shift))
    return (np.array(model.predict(2)) - shift) / unit, model


@pytest.mark.parametrize("name", sorted(MODELS))
@pytest.mark.parametrize("unit", [1e-7, 1e-9])
def test_a_target_in_a_small_unit_forecasts_as_in_a_large_one(name, unit):
    base, _ = forecast(name, 1.0)
    small, model = forecast(name, unit)
    # The same fit: within the rounding a unit other than a power of two
    # brings (the propagation-delay forecasts are also brought to 12
    # decimal places in the data's unit, 5e-13 / 1e-9 = 5e-4 here).
    atol = 1e-3 if name == "propagation_delay" and unit == 1e-9 else 1e-5
    np.testing.assert_allclose(small, base, rtol=1e-5, atol=atol)
    assert np.ptp(small[0]) > 5.0  # the nodes keep their levels apart
    if name != "gated_graph_temporal":  # the networks store their scale: the target's deviation
        assert json.loads(model.to_json())["target_scale"] == pytest.approx(levels(unit).std(), rel=1e-12)


@pytest.mark.parametrize("name", ["dcrnn", "staeformer", "graph_wavenet", "propagation_delay"])
@pytest.mark.parametrize("level", [0.0, 0.1, 1e6])
def test_a_target_without_spread_takes_the_floor(name, level):
    # Constant, or constant to the rounding of its mean: divided by 1e-6,
    # and forecast at its level.
    y = np.full((ROWS, NODES), level)
    frame = venlora.GraphTemporalFrame.from_numpy([f"n{i}" for i in range(NODES)], list(range(ROWS)), y,
                                                  list(range(NODES + 1)), [(i + 1) % NODES for i in range(NODES)],
                                                  [1.0] * NODES, 2, "hourly")
    model = MODELS[name]()
    model.fit(frame)
    state = json.loads(model.to_json())
    assert state["target_scale"] == 1e-6
    np.testing.assert_allclose(model.predict(2), level, rtol=1e-12, atol=1e-12)


def test_the_propagation_delay_forecasts_keep_12_decimal_places():
    page = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text())
    base, _ = forecast("propagation_delay", 1.0)
    assert np.round(base[0][:2], 6).tolist() == [9.957231, 12.94869]
    gaps = []
    for unit, digits in ((1e-9, 3), (1e-11, 1)):
        small = np.array(forecast("propagation_delay", unit)[1].predict(2))
        # Whole multiples of 1e-12 in the data's unit: the rounding of the
        # unit-1 forecasts to as many decimals, scaled back.
        np.testing.assert_allclose(small / unit, np.round(base, digits), rtol=0, atol=1e-9)
        gaps.append(np.abs(small / unit - base).max())
    assert [round(gaps[0], 4), round(gaps[1], 3)] == [0.0004, 0.049]
    assert ("forecast 9.957231, 12.94869, … at unit 1 (the first step); the same frame times 1e-9 is forecast "
            "9.957, 12.949, … × 1e-9, and times 1e-11 10, 12.9, … × 1e-11 (off by up to 0.0004 and 0.049 once "
            "scaled back)") in page
