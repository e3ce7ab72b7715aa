"""What docs/geo_st.md says of the per-origin graph transformer profiles on a
planted process: they forecast the change from the last row, heterogeneous_moe
learns next to none of it, and weight_decay acts inside Adam."""

import re
from functools import lru_cache
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text(encoding="utf-8"))
ROWS = 80


@lru_cache(maxsize=None)
def planted():
    """Four AR(1) sources and four followers, follower j = w_j x source j, d_j steps late."""
    rng = np.random.default_rng(4)
    sources = np.zeros((ROWS + 2, 4))
    for t in range(1, ROWS + 2):
        sources[t] = 0.8 * sources[t - 1] + rng.standard_normal(4)
    delays, weights = [1, 2, 1, 2], [0.7, -0.8, 0.9, -0.7]
    late = np.column_stack([np.roll(sources[:, j], delays[j]) for j in range(4)])
    followers = late * weights + 0.1 * rng.standard_normal((ROWS + 2, 4))
    return np.column_stack([sources, followers])[2:] + 10.0, late[2:]


@lru_cache(maxsize=None)
def fitted(profile, edges=True, weight_decay=1e-5):
    data, late = planted()
    indptr = [0] * 5 + ([1, 2, 3, 4] if edges else [0] * 4)  # follower j's row lists source j
    indices = [0, 1, 2, 3] if edges else []
    frame = venlora.GraphTemporalFrame.from_numpy([str(i) for i in range(8)], list(range(ROWS)), data, indptr, indices,
                                                  [1.0] * len(indices), 1, "daily")
    model = venlora.PaperGraphTransformerForecaster(profile, lookback=6, hidden_size=8, attention_heads=2,
                                                    periodicity=1, epochs=30, weight_decay=weight_decay)
    model.fit(frame)
    first, fits = model.historical_fits()
    fits = np.array(fits)[:, 4:]
    rows = np.arange(first, first + len(fits))
    actual, last = data[rows, 4:], data[rows - 1, 4:]
    ratio = np.sqrt(np.mean((fits - actual) ** 2)) / np.sqrt(np.mean((last - actual) ** 2))
    # The slope on the source's late value, with the follower's last value beside it.
    slopes = [np.linalg.lstsq(np.column_stack([np.ones(len(rows)), last[:, j], late[rows, j]]), fits[:, j],
                              rcond=None)[0][2] for j in range(4)]
    return round(float(ratio), 3), np.round(slopes, 2), float(np.abs(fits - last).max())


def test_heterogeneous_moe_stays_at_the_last_value_where_gated_follows_its_parents():
    ratio, slopes, change = fitted("heterogeneous_moe")
    assert ratio == 0.997 and np.all(np.abs(slopes) <= 0.01) and round(change, 2) == 0.11
    gated_ratio, gated_slopes, _ = fitted("gated_graph_temporal")
    assert gated_ratio == 0.743 and (gated_slopes[0], gated_slopes[2]) == (0.43, 0.50)
    assert ("its parent slopes are at most 0.01 in size, its one-step fits stay within 0.11 of the last value, and "
            "the followers' RMSE is 0.997 of the last value's" in PAGE
            and "`gated_graph_temporal` 0.743 (slopes 0.43 and 0.50 on the two one-step parents," in PAGE)


def test_weight_decay_acts_in_every_gradient_step():
    assert fitted("gated_graph_temporal", weight_decay=0.0)[0] == 0.781
    assert fitted("gated_graph_temporal")[0] == 0.743
    ratio, slopes, _ = fitted("gated_graph_temporal", weight_decay=0.01)
    assert ratio == 0.981 and np.all(np.abs(slopes) <= 0.02)
    assert ("0 and the default give different fits (`gated_graph_temporal`'s followers' RMSE 0.781 and 0.743 of the "
            "last value's on the planted process of [Reading the graph](#reading-the-graph)), and at 0.01 it loses the "
            "planted parents (slopes at most 0.02 in size, 0.981)" in PAGE
            and "with no gradient clipping and no learning-rate decay" in PAGE)


@pytest.mark.parametrize("profile,edges,ratio,slopes", [("gated_graph_temporal", False, 0.939, None),
                                                        ("efficient_high_order", True, 0.813, (0.28, 0.31))])
def test_the_other_profiles_follow_their_parents(profile, edges, ratio, slopes):
    found, found_slopes, _ = fitted(profile, edges=edges)
    assert found == ratio
    if slopes:
        assert (found_slopes[0], found_slopes[2]) == slopes
    assert "0.939 without the edges) and `efficient_high_order` 0.813 (0.28 and 0.31)" in PAGE


def test_heterogeneous_moe_forecasts_white_noise_as_its_last_value():
    data = 10 + np.random.default_rng(4).standard_normal((ROWS, 8))
    frame = venlora.GraphTemporalFrame.from_numpy([str(i) for i in range(8)], list(range(ROWS)), data,
                                                  [0] * 5 + [1, 2, 3, 4], [0, 1, 2, 3], [1.0] * 4, 1, "daily")
    model = venlora.PaperGraphTransformerForecaster("heterogeneous_moe", lookback=6, hidden_size=8, attention_heads=2,
                                                    periodicity=1, epochs=30)
    model.fit(frame)
    first, fits = model.historical_fits()
    fits = np.array(fits)
    rows = np.arange(first, first + len(fits))
    assert np.abs(fits - data[rows - 1]).max() < 0.0021
    rmse = lambda forecast: round(float(np.sqrt(np.mean((forecast - data[rows]) ** 2))), 3)
    assert rmse(fits) == rmse(data[rows - 1]) == 1.393 and rmse(data.mean(axis=0)) == 1.010
    assert ("`heterogeneous_moe`'s one-step fits lie within 0.0021 of the last value and score its RMSE, 1.393, where "
            "each node's mean scores 1.010" in PAGE)
