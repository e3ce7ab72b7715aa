"""What docs/geo_st.md says of the market state's optional members (when the heads'
means and scales are written, and how an earlier release reads a file without the
members it does not know), of the calibration cuts a late lane must reach, and of a
lane listed twice."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text())
DAYS = 56


def two_lanes():
    rng = np.random.default_rng(0)
    m = rng.normal(0, 1, (DAYS, 2))
    return m, np.exp(np.log([10.0, 8.0]) + 0.2 * m + rng.normal(0, 0.02, (DAYS, 2)))


def holiday_lanes():
    holiday = np.zeros(DAYS)
    holiday[[6, 17, 29, 40, 51]] = 1.0
    rate = np.exp(np.log([10.0, 8.0]) + 0.15 * holiday[:, None] + np.random.default_rng(6).normal(0, 0.05, (DAYS, 2)))
    return rate, [[100.0 + v] for v in holiday]


def fitted(rate, mix=None, calendar=None, **settings):
    extra = {} if mix is None else {"mix": mix[:, :, None]}
    frame = venlora.MarketPanelFrame(["a", "b"], list(range(DAYS)), ["rate", "volume"], rate, np.ones_like(rate),
                                     ["x", "y"], ["y", "x"], [[0, 0, 1, 1], [1, 1, 0, 0]],
                                     calendar if calendar is not None else [[]] * DAYS, horizon=3, **extra)
    model = venlora.MarketStructureForecaster(neural_epochs=0, **settings)
    model.fit(frame)
    return model


def one_step(state, future=None, tmp_path=None):
    path = tmp_path / "market.json"
    path.write_text(json.dumps(state))
    model = venlora.MarketStructureForecaster.load(str(path))
    return [round(r["primary"], 2) for r in json.loads(model.predict_json(1, future))]


def test_the_heads_keep_means_and_scales_only_where_a_feature_is_standardised():
    m, rate = two_lanes()
    written = {}
    for name, model in (("none", fitted(rate)), ("mix", fitted(rate, mix=m)),
                        ("0/1", fitted(rate, calendar=[[float(d % 7 == 5)] for d in range(DAYS)])),
                        ("sine", fitted(rate, calendar=[[float(np.sin(d))] for d in range(DAYS)]))):
        heads = json.loads(model.to_json())["joint_heads"]
        written[name] = ("feature_means" in heads, "feature_scales" in heads)
        if not written[name][0]:
            with pytest.raises(KeyError):
                heads["feature_means"]
    assert written == {"none": (False, False), "mix": (True, True), "0/1": (False, False), "sine": (True, True)}
    assert 'raises `KeyError` there; read them with `.get("feature_means")`' in PAGE


def drop(state, names):
    out = json.loads(json.dumps(state))
    for name in names:
        if name in ("feature_means", "feature_scales"):
            out["joint_heads"].pop(name, None)
        else:
            out.pop(name, None)
    return out


EARLIER = ("calendar_means", "carried_deviation", "mix_means", "feature_means", "feature_scales")


@pytest.mark.parametrize("case, here, before, earlier", [
    ("m", [8.49, 8.31], [8.49, 8.31], [8.53, 8.3]),
    ("m + 10", [8.49, 8.31], [8.49, 8.31], [47.31, 46.08]),
    ("10 m", [8.49, 8.31], [8.49, 8.31], [3.48, 9.83]),
    ("no mix", [9.35, 8.19], [9.35, 8.19], [9.28, 8.16]),
    ("holiday 100/101", [9.33, 7.84], [9249.75, 7777.77], [30996908.78, 26147019.53]),
])
def test_a_file_read_without_the_members_an_earlier_release_skips(tmp_path, case, here, before, earlier):
    # An earlier release skips what it does not know; this release reads a file without
    # those members by the rule they replaced, so deleting them shows what it forecasts.
    m, rate = two_lanes()
    future = None
    if case == "holiday 100/101":
        hrate, calendar = holiday_lanes()
        model, future = fitted(hrate, calendar=calendar), [[100.0]]
    else:
        mix = {"m": m, "m + 10": m + 10, "10 m": 10 * m, "no mix": None}[case]
        model = fitted(rate, mix=mix)
    state = json.loads(model.to_json())
    assert "carried_deviation" in state
    assert one_step(state, future, tmp_path) == here
    assert one_step(drop(state, ("calendar_means",)), future, tmp_path) == before
    assert one_step(drop(state, EARLIER), future, tmp_path) == earlier
    for text in ("forecast 9.33 and 7.84 here, are forecast 9249.75 and 7777.77 by the release before this one",
                 "The two lanes are forecast 47.31 and 46.08 at the mix m + 10, 3.48 and 9.83 at 10 × m, and 8.53 and "
                 "8.30 at m there; even their file without a mix, 9.35 and 8.19 here, moves to 9.28 and 8.16."):
        assert text in PAGE, text


def late_lane(first, calibrate):
    rng = np.random.default_rng(0)
    rate = np.exp(np.log([10.0, 8.0]) + 0.05 * rng.normal(0, 1, (DAYS, 2)))
    rate[:first, 1] = np.nan
    frame = venlora.MarketPanelFrame(["a", "b"], list(range(DAYS)), ["rate", "volume"], rate, np.ones_like(rate),
                                     ["x", "y"], ["y", "x"], [[0, 0, 1, 1], [1, 1, 0, 0]], [[]] * DAYS, horizon=3)
    model = venlora.MarketStructureForecaster(neural_epochs=0, head_epochs=5, calibrate_intervals=calibrate)
    try:
        model.fit(frame)
        return "fits"
    except ValueError as error:
        return str(error)


def test_a_calibrated_lane_without_a_group_needs_two_values_before_the_earliest_cut():
    single = "invalid graph temporal frame: lane 'b' has a single observed primary value and no hierarchy group " \
             "to measure its spread"
    none = "invalid graph temporal frame: lane 'b' has no observed primary values and no hierarchy group for " \
           "partial pooling"
    assert late_lane(45, True) == "fits" and late_lane(46, True) == single and late_lane(47, True) == none
    assert late_lane(53, True) == none and late_lane(54, False) == "fits" and late_lane(55, False) == single
    for text in ("a lane first observed on day 45 fits, one first observed on day 46 is refused",
                 f'first observed on day 47 or later with "{none}"',
                 "For a lane that starts late, give it a group or fit with `calibrate_intervals=False`."):
        assert text in PAGE, text


def test_a_lane_listed_twice_takes_two_of_its_neighbours_relations():
    rng = np.random.default_rng(0)
    z = rng.normal(0, 1, (DAYS, 3))
    rate = np.array([8.0, 10.0, 12.0]) * np.exp(0.05 * z + 0.03 * np.cumsum(rng.normal(0, 1, (DAYS, 1)), axis=0))
    where = {"a": [0, 0, 1, 1], "b": [0, 0, 1, 2], "c": [0, 0, 2, 1]}

    def fit(ids, columns):
        r = rate[:, columns]
        frame = venlora.MarketPanelFrame(ids, list(range(DAYS)), ["rate", "volume"], r, np.ones_like(r),
                                         ["x"] * len(ids), ["y"] * len(ids), [where[i] for i in ids], [[]] * DAYS,
                                         horizon=2)
        model = venlora.MarketStructureForecaster(neural_epochs=0, head_epochs=5, calibrate_intervals=False)
        model.fit(frame)
        relations = [(r["source_lane_id"], r["target_lane_id"], round(r["weight"], 3))
                     for r in json.loads(model.relationships_json())]
        return relations, [round(r["primary"], 3) for r in json.loads(model.predict_json(1, None))]

    once, forecast_once = fit(["a", "b", "c"], [0, 1, 2])
    twice, forecast_twice = fit(["a", "b", "c", "b"], [0, 1, 2, 1])
    assert [r for r in once if r[0] == "a"] == [("a", "b", 0.501), ("a", "c", 0.499)]
    assert [r for r in twice if r[0] == "a"] == [("a", "b", 0.334), ("a", "b", 0.334), ("a", "c", 0.332)]
    assert ("b", "b", 0.382) in twice
    assert forecast_once == [7.911, 10.016, 12.12] and forecast_twice == [7.976, 10.125, 12.158, 10.125]
    assert ("and the one-step forecasts move from a 7.911, b 10.016, c 12.120 to 7.976, 10.125 and 12.158. Drop "
            "repeated lanes before building the frame.") in PAGE
