"""docs/geo_causal.md: a unit is treated when any of its rows is flagged."""

import json

import pytest

import venlora

LEVELS = {"t": 10.0, "c1": 9.0, "c2": 12.0, "c3": 7.0}


def panel(flag):
    return [(unit, f"w{week:02d}", level + 0.3 * week + (2.0 if unit == "t" and week >= 5 else 0.0), flag(unit, week),
             {}, None, None, None) for unit, level in LEVELS.items() for week in range(8)]


def summary(flag):
    return json.loads(venlora.geo_causal_synthetic_did_summary(panel(flag), [], "w05", 0, 0))


def test_one_flagged_row_treats_the_whole_unit():
    every_row = summary(lambda unit, week: unit == "t")
    last_row = summary(lambda unit, week: unit == "t" and week == 7)
    assert last_row["effect"] == every_row["effect"] == pytest.approx(2.0)
    assert last_row["unit_weights"] == every_row["unit_weights"]
    assert sorted(every_row["unit_weights"]) == ["c1", "c2", "c3"]


def test_a_control_flagged_on_one_pre_period_row_is_treated():
    out = summary(lambda unit, week: (unit == "t" and week == 7) or (unit == "c1" and week == 0))
    assert sorted(out["unit_weights"]) == ["c2", "c3"]
    # t and c1 pooled: their post-minus-pre change is 2.0 for t and 0 for c1, over equal row counts.
    assert out["effect"] == pytest.approx(1.0)
