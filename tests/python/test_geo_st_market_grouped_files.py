"""Grouped market files: a model with hierarchy groups, saved by a build whose
pooled lanes deviated about their shrunk level or by one whose pooled lanes
deviate about their own observed mean, forecasts and nowcasts exactly as the
build that wrote it did; a file that matches neither is refused; grouped fits
of this build read back to the same forecasts."""

import importlib.util
import json
import re
from pathlib import Path

import numpy as np
import pytest

from venlora import _native

Model = _native.MarketStructureForecaster
GOLDEN = Path(__file__).parent / "golden"
PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text(encoding="utf-8"))
REFUSED = ("invalid graph temporal frame: stored market model with hierarchy groups holds weekday profiles or "
           "couplings that neither centring of its pooled lanes gives; refit and save the model with this Venlora "
           "version")


def fixture(name):
    return {f["name"]: f for f in json.loads((GOLDEN / name).read_text(encoding="utf-8"))["files"]}


def panels():
    """The frames the fixtures were fitted on, from the script that wrote them."""
    spec = importlib.util.spec_from_file_location("make_market_grouped_files",
                                                  GOLDEN / "make_market_grouped_files.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return {"two_lanes": module.two_lanes, "panel": module.panel}


STORED = [(kind, name) for kind in ("about_level", "about_own_mean") for name in ("two_lanes", "panel")]


@pytest.mark.parametrize("kind, name", STORED)
def test_a_stored_grouped_file_forecasts_as_the_build_that_wrote_it(tmp_path, kind, name):
    f = fixture(f"market_grouped_{kind}.json")[name]
    path = tmp_path / "model.json"
    path.write_text(f["model"], encoding="utf-8")
    for m in (Model.from_json(f["model"]), Model.load(str(path))):
        assert m.predict_json(f["horizon"], f["future_calendar"]) == f["forecast"]
        assert m.nowcast_json() == f["nowcast"]
        # Written again, the file is the same and reads by the same rule.
        assert m.to_json() == f["model"]
        again = Model.from_json(m.to_json())
        assert again.predict_json(f["horizon"], f["future_calendar"]) == f["forecast"]


def test_the_two_kinds_of_file_differ_in_their_values_alone():
    level, own = fixture("market_grouped_about_level.json"), fixture("market_grouped_about_own_mean.json")
    for name in ("two_lanes", "panel"):
        a, b = json.loads(level[name]["model"]), json.loads(own[name]["model"])
        assert list(a) == list(b)
        # The same history and levels; profiles fitted about other centres.
        for member in ("primary_history", "primary_observed", "primary_means", "hierarchy_groups"):
            assert a[member] == b[member], member
        assert a["weekly_primary"] != b["weekly_primary"]
        assert level[name]["forecast"] != own[name]["forecast"]


def shifted(values, index):
    """values with entry index one step up (its next double)."""
    values[index] = float(np.nextafter(values[index], np.inf))


@pytest.mark.parametrize("kind", ["about_level", "about_own_mean"])
@pytest.mark.parametrize("damage", [
    lambda r: shifted(r["weekly_primary"][3], 0),  # lane l0, pooled with north
    lambda r: shifted(r["weekly_primary"][5], 1),  # lane l1, seen from day 35
    lambda r: shifted(r["cross_target_couplings"], 2),
], ids=["profile", "late lane's profile", "coupling"])
def test_a_grouped_file_that_matches_neither_rule_is_refused(tmp_path, kind, damage):
    record = json.loads(fixture(f"market_grouped_{kind}.json")["panel"]["model"])
    damage(record)
    text = json.dumps(record, separators=(",", ":"))
    path = tmp_path / "model.json"
    path.write_text(text, encoding="utf-8")
    for read in (lambda: Model.from_json(text), lambda: Model.load(str(path))):
        with pytest.raises(ValueError) as e:
            read()
        assert str(e.value) == REFUSED


def test_without_groups_a_record_is_read_whatever_its_profiles_hold():
    record = json.loads(fixture("market_grouped_about_level.json")["panel"]["model"])
    shifted(record["weekly_primary"][3], 0)
    record["hierarchy_groups"] = [[] for _ in record["lane_ids"]]
    text = json.dumps(record, separators=(",", ":"))
    assert json.loads(Model.from_json(text).to_json()) == record


@pytest.mark.parametrize("name", ["two_lanes", "panel"])
def test_a_grouped_fit_of_this_build_forecasts_the_same_after_saving(tmp_path, name):
    frame, settings, horizon, future = panels()[name]()
    m = Model(**settings)
    m.fit(frame)
    forecast, nowcast = m.predict_json(horizon, future), m.nowcast_json()
    m.save(str(tmp_path / "model.json"))
    for back in (Model.load(str(tmp_path / "model.json")), Model.from_json(m.to_json())):
        assert back.predict_json(horizon, future) == forecast
        assert back.nowcast_json() == nowcast
        assert back.to_json() == m.to_json()


def test_the_page_quotes_the_earlier_releases_forecasts_of_its_pair_and_the_refusal():
    f = fixture("market_grouped_about_level.json")["two_lanes"]
    record = json.loads(f["model"])
    # The page's pair: a at 5 for its last 10 of 84 days, b at 8 throughout, one group.
    observed = np.array(record["primary_observed"])
    assert observed.shape == (84, 2) and observed[:, 1].all() and observed[:, 0].sum() == 10 and observed[-10:, 0].all()
    history = np.array(record["primary_history"])
    assert np.exp(history[observed[:, 0], 0]) == pytest.approx(5.0) and np.exp(history[:, 1]) == pytest.approx(8.0)
    assert record["hierarchy_groups"] == [["g"], ["g"]]
    rows = json.loads(Model.from_json(f["model"]).predict_json(14, None))
    first = {r["lane_id"]: r["primary"] for r in rows if r["horizon"] == 1}
    last = {r["lane_id"]: r["primary"] for r in rows if r["horizon"] == 14}
    assert (f"forecasts a at {first['a']:.2f} and b at {first['b']:.2f} at the first step, falling to "
            f"{last['a']:.2f} and {last['b']:.2f} by the fourteenth") in PAGE
    assert f'refused with "{REFUSED}"' in PAGE
