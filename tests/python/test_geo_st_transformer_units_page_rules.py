"""What docs/geo_st.md says of how far a unit moves the per-origin graph
transformer profiles' forecasts: each unit rounds the normalised data in its
last bit, and the unclipped steps carry that on."""

import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text(encoding="utf-8"))
SETTINGS = dict(lookback=12, hidden_size=8, attention_heads=2, epochs=30)
PAGE_SHARE = {"efficient_high_order": "3.0 % for `efficient_high_order`",
              "gated_graph_temporal": "10.2 % for `gated_graph_temporal`",
              "heterogeneous_moe": "4.8 % for `heterogeneous_moe`",
              "spatial_shift_graphon_moe": "2.7 % for `spatial_shift_graphon_moe`"}


def daily_ring(unit):
    t = np.arange(96)[:, None]
    k = np.arange(6)
    y = 10 + 3 * k + 2 * np.sin(2 * np.pi * (t + 2 * k) / 24) + 0.3 * np.random.default_rng(7).standard_normal((96, 6))
    indices = [sorted({(i - 1) % 6, (i + 1) % 6}) for i in range(6)]
    return venlora.GraphTemporalFrame.from_numpy([f"n{i}" for i in range(6)], list(range(96)), y * unit,
                                                 [0, 2, 4, 6, 8, 10, 12], sum(indices, []), [1.0] * 12, 1, "hourly")


def forecast(profile, unit):
    model = venlora.PaperGraphTransformerForecaster(profile, **SETTINGS)
    model.fit(daily_ring(unit))
    return np.array(model.predict(1)[0]) / unit


@pytest.mark.parametrize("profile", list(PAGE_SHARE))
def test_a_unit_moves_the_per_origin_profiles_by_the_page_figure(profile):
    first = forecast(profile, 1.0)
    assert forecast(profile, 2.0).tolist() == first.tolist()
    moved = max(np.abs(forecast(profile, unit) / first - 1).max() for unit in (1e-6, 1e3, 1e6))
    assert 0.005 < moved < 0.2
    assert f"{100 * moved:.1f} % for `{profile}`" == PAGE_SHARE[profile] and PAGE_SHARE[profile] in PAGE
