"""What docs/geo_st.md says of DCRNN's drift to the clamp on nodes at
different levels, on a ring whose rows list only the next node and on the same
ring stored both ways."""

import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text(encoding="utf-8"))
ONE_WAY = (list(range(11)), [(k + 1) % 10 for k in range(10)])
BOTH_WAYS = (list(range(0, 21, 2)), [n for k in range(10) for n in ((k + 1) % 10, (k - 1) % 10)])
TEACHER = {"teacher_forcing_start": 1.0, "teacher_forcing_end": 1.0}


def drift(ring, levels, settings):
    """Ten nodes at `levels` on a weekly cycle, DCRNN fitted on 300 days: its 21-day
    forecast, the truth, and the history's bounds."""
    values = levels[None, :] + np.sin(2 * np.pi * np.arange(321) / 7)[:, None]
    indptr, indices = ring
    frame = venlora.GraphTemporalFrame.from_numpy([f"n{k}" for k in range(10)], list(range(300)), values[:300],
                                                  indptr, indices, [1.0] * len(indices), 7, "daily")
    model = venlora.DCRNNForecaster(hidden_size=16, **settings)
    model.fit(frame)
    return np.array(model.predict(21)), values[300:], values[:300].min(), values[:300].max()


# The ring whose rows list only the next node is the other page test's.
@pytest.mark.parametrize("levels, settings, rmse, at_bound, first", [
    (np.linspace(5, 25, 10), {}, 10.75, 8, 16.28),
    (np.linspace(5, 25, 10), TEACHER, 9.44, 1, None),
    (np.full(10, 15.0), {}, 0.96, 10, None),
    (np.full(10, 15.0), TEACHER, 0.0, 10, None),
], ids=["levels", "levels, teacher 1", "one level", "one level, teacher 1"])
def test_dcrnn_on_the_ring_stored_both_ways(levels, settings, rmse, at_bound, first):
    forecast, truth, low, high = drift(BOTH_WAYS, levels, settings)
    assert round(float(np.sqrt(np.mean((forecast - truth) ** 2))), 2) == rmse
    assert int(np.sum(np.isclose(forecast[20], low) | np.isclose(forecast[20], high))) == at_bound
    if first is not None:
        assert round(float(forecast[20][0]), 2) == first


def test_the_page_names_the_rings():
    assert ("On the ring stored both ways (each row lists the next and the previous node) the same case gives an "
            "RMSE of 10.75, again with eight nodes at a bound at step 21 (the node at level 5 at 16.28)") in PAGE
    assert "9.44 with one node at a bound on the ring stored both ways" in PAGE
