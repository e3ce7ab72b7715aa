"""A market file is read as strictly as a fit writes it: calibration factors
below 1 and radii below the fit's floor are refused naming the member, and the
views refuse, naming the lane and step, a forecast that is not finite and
positive (docs/geo_st.md, Files)."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text())
DAYS = 56
PREFIX = "invalid graph temporal frame: "
FUTURE = [[0.5]] * 2


def three_lanes(flat=False, calibrate=True, mix=None):
    rng = np.random.default_rng(0)
    rate = np.exp(np.log([10.0, 8.0, 12.0]) + rng.normal(0, 0.05, (DAYS, 3)))
    if flat:
        rate[:, 2] = 12.0
    frame = venlora.MarketPanelFrame(["a", "b", "c"], list(range(DAYS)), ["rate", "volume"], rate, np.ones_like(rate),
                                     ["x", "y", "z"], ["y", "z", "x"], [[0, 0, 1, 1], [1, 1, 0, 0], [0, 1, 1, 0]],
                                     [[float(np.sin(d))] for d in range(DAYS)], horizon=3,
                                     **({} if mix is None else {"mix": mix[:, :, None]}))
    model = venlora.MarketStructureForecaster(neural_epochs=0, quantile_levels=[0.2, 0.5, 0.8],
                                              calibrate_intervals=calibrate)
    model.fit(frame)
    return model


@pytest.fixture(scope="module")
def state():
    return json.loads(three_lanes().to_json())


def edited(state, member, value):
    out = json.loads(json.dumps(state))
    if member == "interval_calibration_multipliers":
        out[member] = [1.0, value, 1.0]
    elif member == "primary_interval_radii":
        out[member][1] = value
    elif member in ("calendar_means", "primary_calendar_weights", "secondary_calendar_weights"):
        out[member] = [value]
    else:
        out[member] = value
    return out


def bands(model):
    return [(r["primary_lower"], r["primary"], r["primary_upper"]) for r in json.loads(model.predict_json(2, FUTURE))]


LANES = "stored market model member `interval_calibration_multipliers` must hold factors of at least 1"
POOLED = "stored market model member `interval_calibration_multiplier` must be at least 1"
RADII = "stored market model member `primary_interval_radii` must hold radii of at least 1e-6"


@pytest.mark.parametrize("member, value, message", [
    *[("interval_calibration_multipliers", v, LANES) for v in (-2.0, 0.0, -0.0, 5e-324, 0.5, 0.9999999999999999)],
    *[("interval_calibration_multiplier", v, POOLED) for v in (-2.0, 0.0, 0.5)],
    *[("primary_interval_radii", v, RADII) for v in (-1.0, 0.0, 5e-324, 9.99e-7)],
])
def test_factors_and_radii_no_fit_writes_are_refused_when_read(state, member, value, message, tmp_path):
    text = json.dumps(edited(state, member, value))
    with pytest.raises(ValueError, match="^" + re.escape(PREFIX + message) + "$"):
        venlora.MarketStructureForecaster.from_json(text)
    path = tmp_path / "market.json"
    path.write_text(text)
    with pytest.raises(ValueError, match="^" + re.escape(PREFIX + message) + "$"):
        venlora.MarketStructureForecaster.load(str(path))


def test_the_least_factor_and_radius_a_fit_writes_read_and_forecast_as_written():
    # A flat lane's radius is the floor 1e-6 and the calibration widens it by
    # a factor of its own; a fit without calibration writes the factor 1.
    flat = three_lanes(flat=True)
    written = json.loads(flat.to_json())
    assert written["primary_interval_radii"][2] == 1e-6 and written["interval_calibration_multipliers"] is not None
    plain = three_lanes(calibrate=False)
    assert json.loads(plain.to_json())["interval_calibration_multiplier"] == 1.0
    for model in (flat, plain):
        back = venlora.MarketStructureForecaster.from_json(model.to_json())
        assert back.to_json() == model.to_json()
        assert back.predict_json(3, [[0.5]] * 3) == model.predict_json(3, [[0.5]] * 3)
        assert back.nowcast_json() == model.nowcast_json()
        assert back.explorer_json(2) == model.explorer_json(2)
        assert all(lo < p < hi for lo, p, hi in bands(back))
    # The edited file at those bounds reads too.
    edge = edited(edited(written, "interval_calibration_multiplier", 1.0), "primary_interval_radii", 1e-6)
    assert all(lo < p < hi for lo, p, hi in bands(venlora.MarketStructureForecaster.from_json(json.dumps(edge))))


def forecast_at(lane, step, what):
    return re.escape(f"{PREFIX}market forecast of lane '{lane}' at step {step} has {what}")


@pytest.mark.parametrize("member, value, lane, what, nowcast", [
    ("interval_calibration_multipliers", 1e308, "b", "a bound that is not finite", None),
    ("interval_calibration_multiplier", 1e308, "a", "a bound that is not finite", None),
    ("calendar_means", 1e308, "a", "a primary that is not finite and positive", "a level"),
    ("calendar_means", -1e308, "a", "a primary that is not finite and positive", "a level"),
    ("primary_calendar_weights", 1e308, "a", "a primary that is not finite and positive", "a level"),
    ("primary_calendar_weights", -1e308, "a", "a primary that is not finite and positive", "a level"),
    # The explorer repeats the last calendar row (about -0.99 here), which
    # takes this secondary to 0 rather than past the range.
    ("secondary_calendar_weights", 1e308, "a", "a secondary that is not finite", "explorer answers"),
])
def test_views_refuse_a_forecast_that_is_not_a_band_about_a_positive_point(state, member, value, lane, what, nowcast):
    model = venlora.MarketStructureForecaster.from_json(json.dumps(edited(state, member, value)))
    message = "^" + forecast_at(lane, 1, what) + "$"
    with pytest.raises(ValueError, match=message):
        model.predict_json(2, FUTURE)
    with pytest.raises(ValueError, match=message):
        model.weekly_rollups_json(2, FUTURE)
    if nowcast == "explorer answers":
        assert len(json.loads(model.explorer_json(2))["forecast"]) == 6
        return
    with pytest.raises(ValueError, match=message):
        model.explorer_json(2)
    if nowcast is None:
        assert len(json.loads(model.nowcast_json())) == 3
    else:
        with pytest.raises(ValueError, match=f"^{re.escape(PREFIX)}market nowcast of lane 'a' has {nowcast} that is "
                                             "not finite and positive$"):
            model.nowcast_json()


def test_a_nowcast_whose_parts_are_not_finite_is_refused_naming_the_lane():
    rng = np.random.default_rng(1)
    mix = rng.normal(0, 1, (DAYS, 3))
    out = json.loads(three_lanes(mix=mix).to_json())
    # Lane a's mix effect past the double range: its level (which reads the
    # related lanes only) stays finite, its residual does not.
    out["mix_coefficients"][0] = 1e308
    out["last_mix"][0] = out["mix_means"][0] + 10.0
    model = venlora.MarketStructureForecaster.from_json(json.dumps(out))
    with pytest.raises(ValueError, match=f"^{re.escape(PREFIX)}market nowcast of lane 'a' has a component that is not "
                                         "finite$"):
        model.nowcast_json()
    # The stored log history past what exp can hold: the observed level.
    out = json.loads(three_lanes().to_json())
    out["primary_history"][-1][1] = 800.0
    with pytest.raises(ValueError, match=f"^{re.escape(PREFIX)}market nowcast of lane 'b' has a level that is not "
                                         "finite and positive$"):
        venlora.MarketStructureForecaster.from_json(json.dumps(out)).nowcast_json()


def test_a_sound_fit_forecast_far_past_its_calendar_is_refused_rather_than_null():
    model = three_lanes()
    assert all(np.isfinite(v) for row in bands(model) for v in row)
    with pytest.raises(ValueError, match="^" + forecast_at("a", 2, "a primary that is not finite and positive") + "$"):
        model.predict_json(2, [[0.5], [1e300]])


def test_the_files_section_says_what_the_market_reader_and_views_refuse(state):
    for text in ("A market file is read as strictly as a fit writes it. `interval_calibration_multiplier` and each "
                 "entry of `interval_calibration_multipliers` must be at least 1, and each entry of "
                 "`primary_interval_radii` at least 1e-6, the floor of a fit (a flat lane's radius is exactly 1e-6)",
                 f'("{LANES}", "… member `interval_calibration_multiplier` must be at least 1", "… member '
                 '`primary_interval_radii` must hold radii of at least 1e-6")',
                 "lane b's factor set to -2 gave the band 9.029 to 7.160 about 8.040",
                 'the reader refuses null and numbers past the double range ("number out of range")',
                 "(\"market forecast of lane 'a' at step 1 has a primary that is not finite and positive\", \"… has "
                 "a bound that is not finite\")",
                 "(\"market nowcast of lane 'a' has a level that is not finite and positive\")",
                 "a future calendar far past the fitted one (a value of 1e300)"):
        assert text in PAGE, text
    # The band of builds before: lane b's point with its radius times -2 on
    # each side (levels 0.2 to 0.8 leave the heads out of the band).
    point = json.loads(three_lanes().predict_json(1, [[0.5]]))[1]["primary"]
    r = state["primary_interval_radii"][1] * -2.0
    assert [round(point * np.exp(-r), 3), round(point * np.exp(r), 3), round(point, 3)] == [9.029, 7.16, 8.04]
    for member in ("interval_calibration_multipliers", "calendar_means", "primary_calendar_weights"):
        text = json.dumps(dict(state, **{member: "@"})).replace('"@"', "[1e400, 1.0, 1.0]")
        with pytest.raises(ValueError, match="^serialization error: number out of range at line 1"):
            venlora.MarketStructureForecaster.from_json(text)
