"""What docs/geo_st.md says under "Files" of files that travel between
releases: a market file of an earlier release with an expert calibration
forecasts as written while its nowcast's shift follows this release's rule;
what an earlier release reads of this release's long_short_fusion and market
files; and that a grouped market file whose floats were rounded is refused
while one without groups forecasts within a few parts in a million."""

import importlib.util
import json
import math
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

GOLDEN = Path(__file__).parent / "golden"
PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text(encoding="utf-8"))
Market = venlora.MarketStructureForecaster


def labelled_lanes():
    """The frame the golden file of the earlier release was fitted on, from its script."""
    spec = importlib.util.spec_from_file_location("make_market_expert_calibration_file",
                                                  GOLDEN / "make_market_expert_calibration_file.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.labelled_lanes()


def shifts(nowcast):
    return [row["shift"] for row in json.loads(nowcast)]


def test_a_file_of_the_release_before_the_shift_rule_forecasts_as_written_and_nowcasts_by_this_rule(tmp_path):
    (stored,) = json.loads((GOLDEN / "market_expert_calibration_before_stale_rule.json").read_text())["files"]
    path = tmp_path / "model.json"
    path.write_text(stored["model"], encoding="utf-8")
    horizon, future = stored["horizon"], stored["future_calendar"]
    assert json.loads(stored["model"])["expert_shift_calibration"] is not None
    for model in (Market.from_json(stored["model"]), Market.load(str(path))):
        assert model.predict_json(horizon, future) == stored["forecast"]
        assert model.weekly_rollups_json(horizon, future) == stored["weekly_rollups"]
        assert model.relationships_json() == stored["relationships"]
        assert model.to_json() == stored["model"]
        assert shifts(stored["nowcast"]) == ["market", "market", "local_or_mix"]
        assert shifts(model.nowcast_json()) == ["market", "market", "no_shift"]
        # Only the third lane's shift differs, in the nowcast and in the explorer.
        for old, new in zip(json.loads(stored["nowcast"]), json.loads(model.nowcast_json())):
            assert {k for k in old if old[k] != new[k]} <= {"shift"}
        old, new = json.loads(stored["explorer"]), json.loads(model.explorer_json(horizon))
        assert {k for k in old if old[k] != new[k]} == {"explanations"}
        assert [r["shift"] for r in new["explanations"]] == ["market", "market", "no_shift"]
    # A fit of this release puts the calendar weights elsewhere, and forecasts otherwise.
    frame, settings, _, _ = labelled_lanes()
    fresh = Market(**settings)
    fresh.fit(frame)
    weights = json.loads(fresh.to_json())["primary_calendar_weights"]
    assert weights != json.loads(stored["model"])["primary_calendar_weights"]
    assert fresh.predict_json(horizon, future) != stored["forecast"]
    assert shifts(fresh.nowcast_json()) == ["market", "market", "no_shift"]
    assert ('are labelled "market", "market" and "local_or_mix" by that release and "market", "market" and '
            '"no_shift" here') in PAGE


def test_the_files_an_earlier_release_reads_otherwise_hold_their_members(tmp_path):
    # The market file with a calibration, saved by this release.
    frame, settings, _, _ = labelled_lanes()
    market = Market(**settings)
    market.fit(frame)
    assert json.loads(market.to_json())["expert_shift_calibration"] is not None
    assert shifts(market.nowcast_json())[2] == "no_shift"
    # A long_short_fusion fit: its state and checkpoint say the fusion is unrectified;
    # without the member, as a release before it reads them, the forecasts are those
    # of the rectified fusion.
    levels = np.array([10.0, 13.0, 16.0, 19.0]) + 0.1 * np.random.default_rng(1).standard_normal((60, 4))
    graph = venlora.GraphTemporalFrame.from_numpy(["a", "b", "c", "d"], list(range(60)), levels, [0, 1, 2, 3, 4],
                                                  [1, 2, 3, 0], [1.0] * 4, 1, "hourly")
    checkpoint = tmp_path / "run.json"
    fusion = venlora.PaperGraphTransformerForecaster("long_short_fusion", lookback=12, hidden_size=8,
                                                     attention_heads=2, periodicity=1, epochs=30)
    fusion.fit(graph, str(checkpoint))
    state = json.loads(fusion.to_json())
    assert state["trainable_state"]["linear_fusion_output"] is True
    assert json.loads(checkpoint.read_text())["state"]["linear_fusion_output"] is True
    here = fusion.predict(1)[0]
    del state["trainable_state"]["linear_fusion_output"]
    there = venlora.PaperGraphTransformerForecaster.from_json(json.dumps(state)).predict(1)[0]
    assert np.allclose(here, [10.63, 13.06, 15.61, 18.53], atol=0.005)
    assert np.allclose(there, [12.10, 13.48, 15.14, 16.45], atol=0.005)
    assert ("10.63, 13.06, 15.61 and 18.53 here, are forecast 12.10, 13.48, 15.14 and 16.45 by the release before "
            "that member") in PAGE


def rounded(text, digits):
    def walk(v):
        if isinstance(v, float):
            return float(f"{v:.{digits - 1}e}")
        if isinstance(v, list):
            return [walk(x) for x in v]
        if isinstance(v, dict):
            return {k: walk(x) for k, x in v.items()}
        return v
    return json.dumps(walk(json.loads(text)))


def five_lanes(groups):
    """Five lanes with a weekday cycle, gaps and a weekend calendar flag, with or
    without hierarchy groups; 21 future calendar rows."""
    rng = np.random.default_rng(133)
    days, lanes = 63, 5
    t = np.arange(days)
    cycle = 0.08 * np.sin(2 * np.pi * t / 7)[:, None]
    primary = np.round(np.array([4.0, 6.0, 5.0, 9.0, 7.0]) * np.exp(cycle + rng.normal(0, 0.05, (days, lanes))), 4)
    primary[:35, 1] = np.nan
    primary[rng.random(days) < 0.15, 2] = np.nan
    secondary = np.round(rng.uniform(1, 4, (days, lanes)), 3)
    frame = venlora.MarketPanelFrame(
        [f"l{i}" for i in range(lanes)], list(range(days)), ["rate", "volume"], primary, secondary,
        ["o0", "o1", "o2", "o3", "o0"], ["d0", "d1", "d2", "d3", "d4"],
        [[0, 0, 1, 0], [1, 1, 2, 1], [2, 0, 3, 1], [5, 5, 6, 5], [0, 0, 0, 1]], [[float(d % 7 in (2, 3))] for d in t],
        hierarchy_groups=groups, horizon=3)
    model = Market()
    model.fit(frame)
    return model, [[float((days + h) % 7 in (2, 3))] for h in range(21)]


REFUSED = ("invalid graph temporal frame: stored market model with hierarchy groups holds weekday profiles or "
           "couplings that neither centring of its pooled lanes gives; refit and save the model with this Venlora "
           "version")


def test_a_rounded_grouped_file_is_refused_and_one_without_groups_forecasts_nearly_alike():
    grouped, _ = five_lanes([["north"], ["north"], ["north", "all"], ["south"], []])
    text = grouped.to_json()
    for digits in (6, 16):
        with pytest.raises(ValueError, match=re.escape(REFUSED)):
            Market.from_json(rounded(text, digits))
    # Python's json keeps each float's shortest round-trip text: the file stays whole.
    assert Market.from_json(json.dumps(json.loads(text))).to_json() == text

    plain, future = five_lanes(None)
    full = json.loads(plain.predict_json(21, future))
    again = json.loads(Market.from_json(rounded(plain.to_json(), 6)).predict_json(21, future))
    keys = ("primary", "primary_lower", "primary_upper", "secondary")
    absolute = max(abs(b[k] - a[k]) for a, b in zip(full, again) for k in keys)
    relative = max(abs(b[k] / a[k] - 1) for a, b in zip(full, again) for k in keys)
    assert 0 < absolute < 4.1e-5 and relative < 5.3e-6
    assert math.isclose(absolute, 4.1e-5, rel_tol=0.05) and math.isclose(relative, 5.3e-6, rel_tol=0.05)
    assert "loads and forecasts within 4.1e-5 of the full file (5.3e-6 of the values)" in PAGE
