"""What docs/geo_st.md says of the per-origin transformer profiles' training
noise: at the default learning rate one unit in the last place of one value,
or a change of unit other than a power of two, moves some profiles' forecasts
by percents, while scaling by a power of two gives the same bits."""

import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text(encoding="utf-8"))
NODES, ROWS = 4, 48
SETTINGS = dict(lookback=6, hidden_size=4, attention_heads=2)


def daily_cycle():
    """Node k at 10 + 3 sin(2 pi (t - k) / 24) with noise of 0.2, to four decimals."""
    rng = np.random.default_rng(14)
    t = np.arange(ROWS)
    return np.round(np.column_stack([10 + 3 * np.sin(2 * np.pi * (t - k) / 24) + 0.2 * rng.standard_normal(ROWS)
                                     for k in range(NODES)]), 4)


def forecast(profile, target, **changes):
    frame = venlora.GraphTemporalFrame.from_numpy([f"s{i}" for i in range(NODES)], list(range(ROWS)), target,
                                                  list(range(NODES + 1)), [(i + 1) % NODES for i in range(NODES)],
                                                  [1.0] * NODES, 2, "hourly")
    model = venlora.PaperGraphTransformerForecaster(profile, **SETTINGS, **changes)
    model.fit(frame)
    return np.array(model.predict(2))


def nudged(target):
    out = target.copy()
    out[0, 0] = np.nextafter(out[0, 0], np.inf)
    return out


def largest_move(a, b):
    return float(np.max(np.abs(a / b - 1)))


# (profile, the move of one last-place unit, the units tried and their moves)
CASES = [
    ("efficient_high_order", 0.104, {10.0: 0.11, 3.0: 0.12, 1e-3: 0.12}),
    ("heterogeneous_moe", 0.016, {10.0: 0.005}),
    ("gated_graph_temporal", 0.0, {10.0: 0.0}),
    ("spatial_shift_graphon_moe", 0.0, {}),
]


@pytest.mark.parametrize("profile, ulp_move, unit_moves", CASES, ids=[c[0] for c in CASES])
def test_a_last_place_unit_moves_the_forecasts_and_a_power_of_two_does_not(profile, ulp_move, unit_moves):
    target = daily_cycle()
    base = forecast(profile, target)
    moved = largest_move(forecast(profile, nudged(target)), base)
    if ulp_move:
        assert round(moved, 3) == ulp_move
    else:
        assert moved < 1e-7
    assert np.array_equal(forecast(profile, 2.0 * target), 2.0 * base)
    for unit, move in unit_moves.items():
        other = largest_move(forecast(profile, unit * target) / unit, base)
        assert abs(other / move - 1) < 0.1 if move else other < 1e-7
    if profile == "efficient_high_order":
        assert np.array_equal(forecast(profile, 1024.0 * target), 1024.0 * base)
        slow = largest_move(forecast(profile, nudged(target), learning_rate=0.001),
                            forecast(profile, target, learning_rate=0.001))
        assert round(slow, 4) == 0.0048


def test_the_page_quotes_the_moves():
    assert ("moves `efficient_high_order`'s forecasts by up to 10.4 % and `heterogeneous_moe`'s by 1.6 %, and the "
            "same data × 10, × 3 or × 1e-3, the forecasts scaled back, move them by 11 % to 12 % and by about "
            "0.5 %") in PAGE
    assert "At `learning_rate=0.001` the same nudge moves `efficient_high_order`'s forecasts by 0.48 %." in PAGE
