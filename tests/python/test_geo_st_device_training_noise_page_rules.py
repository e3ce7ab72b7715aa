"""What docs/geo_st.md says of a per-origin transformer profile trained on the
device: it rounds its steps in single precision, so its forecasts differ from
the CPU's by the training noise the page measures, and the lower learning rate
does not settle `efficient_high_order` on another fixture."""

import re
from functools import lru_cache
from pathlib import Path

import numpy as np
import pytest

import venlora
from machine_backends import available_backends

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text(encoding="utf-8"))
NODES, ROWS = 6, 28
SETTINGS = dict(lookback=4, hidden_size=4, attention_heads=2, periodicity=7, epochs=5)
OWN = {"long_short_fusion": dict(lookback=8, periodicity=1, recent_window=4)}
webgpu = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")


def weekly_ring(level=0.0):
    """Node k at 10 + 2 sin(2 pi (t - k) / 7) with noise of 0.2, on a ring stored both ways."""
    rng = np.random.default_rng(0)
    t = np.arange(ROWS)
    y = np.column_stack([10 + 2 * np.sin(2 * np.pi * (t - k) / 7) + 0.2 * rng.standard_normal(ROWS)
                         for k in range(NODES)]) + level
    indices = sum([sorted({(i - 1) % NODES, (i + 1) % NODES}) for i in range(NODES)], [])
    return venlora.GraphTemporalFrame.from_numpy([f"n{i}" for i in range(NODES)], list(range(ROWS)), y,
                                                 list(range(0, 2 * NODES + 1, 2)), indices, [1.0] * (2 * NODES), 2,
                                                 "daily")


@lru_cache(maxsize=None)
def forecast(profile, backend, learning_rate, level=0.0):
    model = venlora.PaperGraphTransformerForecaster(profile, backend=backend, learning_rate=learning_rate,
                                                    **{**SETTINGS, **OWN.get(profile, {})})
    model.fit(weekly_ring(level))
    assert model.backend() == backend
    return np.array(model.predict(2)) - level


def share_of_range(profile, learning_rate, backend="webgpu", level=0.0):
    """The largest distance from the CPU's forecasts, as a share of their range."""
    cpu = forecast(profile, "cpu", learning_rate)
    return float(np.abs(forecast(profile, backend, learning_rate, level) - cpu).max() / np.ptp(cpu))


@webgpu
def test_a_device_fit_differs_from_the_cpus_by_the_training_noise():
    moves = {(profile, rate): share_of_range(profile, rate)
             for profile, rates in (("efficient_high_order", (0.01, 0.001)), ("heterogeneous_moe", (0.01,)),
                                    ("gated_graph_temporal", (0.01, 0.001)), ("long_short_fusion", (0.01, 0.001)))
             for rate in rates}
    # Every profile's device fit is its own: none is the CPU's bit for bit.
    assert all(move > 0 for move in moves.values()), moves
    stated = (f"the WebGPU forecasts lie up to {moves['efficient_high_order', 0.01]:.0%} of the CPU's forecast range "
              f"from the CPU's for `efficient_high_order` at the default rate and "
              f"{moves['efficient_high_order', 0.001]:.0%} at `learning_rate=0.001`").replace("%", " %")
    assert stated in PAGE, stated
    for profile, bound in (("heterogeneous_moe", 7e-5), ("gated_graph_temporal", 2e-4), ("long_short_fusion", 3e-5)):
        assert max(move for (name, _), move in moves.items() if name == profile) < bound, (profile, moves)


def test_the_lower_rate_settles_efficient_high_order_on_the_pages_fixture_only():
    moves = {rate: share_of_range("efficient_high_order", rate, "cpu", 1e6) for rate in (0.01, 0.001)}
    stated = (f"the same data + 1e6 moves `efficient_high_order`'s CPU fit by {moves[0.01]:.0%} of that range at the "
              f"default rate and {moves[0.001]:.0%} at `learning_rate=0.001`").replace("%", " %")
    assert stated in PAGE, stated
    assert "That 0.48 % is this fixture's" in PAGE
