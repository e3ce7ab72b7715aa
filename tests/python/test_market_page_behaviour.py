"""What the market page says about the band: its multiplier is the split-conformal 90 %
rank of |log error| / radius pooled over the refits on earlier cuts, and neither it nor
the radius widens with the step, so the uncalibrated band holds fewer of the later steps."""

import json
import math
import re
import tomllib
from pathlib import Path

import numpy as np

from venlora import _native

LANES, HORIZON = 6, 7
INTERFACE = Path(__file__).resolve().parents[2] / "interface" / "geo_st.toml"
PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text(encoding="utf-8"))


def ar1_lanes(days=140, seed=3):
    rng = np.random.default_rng(seed)
    x = np.zeros((days, LANES))
    for i in range(1, days):
        x[i] = 0.9 * x[i - 1] + rng.normal(0, 0.05, LANES)
    return np.exp(2.0 + x)


def frame(rate, rows, horizon):
    return _native.MarketPanelFrame([f"l{k}" for k in range(LANES)], list(range(rows)), ["rate", "volume"], rate[:rows],
                                    np.ones((rows, LANES)), ["x"] * LANES, [f"d{k}" for k in range(LANES)],
                                    [[0, 0, k, 0] for k in range(LANES)], [[]] * rows, horizon=horizon)


def fitted(rate, rows, horizon=HORIZON, **settings):
    model = _native.MarketStructureForecaster(neural_epochs=0, quantile_levels=[0.2, 0.5, 0.8], **settings)
    model.fit(frame(rate, rows, horizon))
    return model


def test_the_multiplier_is_the_conformal_rank_of_the_errors_of_refits_on_earlier_cuts():
    rate = ar1_lanes()
    rows = 60
    stored = json.loads(fitted(rate, rows).to_json())
    h = min(rows // 4, HORIZON)
    ratios = []
    for cut in sorted({c for c in (rows - h, rows - 2 * h, rows - 3 * h) if c >= h + 1}):
        refit = fitted(rate, cut, horizon=h, calibrate_intervals=False)
        radii = json.loads(refit.to_json())["primary_interval_radii"]
        for row in json.loads(refit.predict_json(h, None)):
            lane = int(row["lane_id"][1:])
            actual = rate[cut - 1 + row["horizon"], lane]
            ratios.append(abs(math.log(actual) - math.log(row["primary"])) / max(radii[lane], 1e-6))
    ratios.sort()
    k = -(-9 * (len(ratios) + 1) // 10)
    assert math.isclose(stored["interval_calibration_multiplier"], max(ratios[min(k, len(ratios)) - 1], 1.0))


def coverage_by_step(rate, **settings):
    inside, multipliers = np.zeros(HORIZON), []
    origins = range(60, 130, 5)
    for cut in origins:
        model = fitted(rate, cut, **settings)
        multipliers.append(json.loads(model.to_json())["interval_calibration_multiplier"])
        for row in json.loads(model.predict_json(HORIZON, None)):
            actual = rate[cut + row["horizon"] - 1, int(row["lane_id"][1:])]
            inside[row["horizon"] - 1] += row["primary_lower"] <= actual <= row["primary_upper"]
    return np.round(inside / (LANES * len(origins)), 2), multipliers


def test_coverage_falls_with_the_step_calibrated_or_not():
    rate = ar1_lanes()
    plain, ones = coverage_by_step(rate, calibrate_intervals=False)
    assert set(ones) == {1.0}
    assert plain[0] == 0.96 and (min(plain[3:]), max(plain[3:])) == (0.67, 0.82)
    calibrated, multipliers = coverage_by_step(rate)
    assert calibrated[0] == 1.0 and (min(calibrated[3:]), max(calibrated[3:])) == (0.81, 0.90)
    assert (round(min(multipliers), 2), round(max(multipliers), 2)) == (1.06, 1.72)
    assert ("the uncalibrated band held 96 % at step 1 and 67 % to 82 % at steps 4 to 7; calibrated (multipliers "
            "1.06 to 1.72), 100 % and 81 % to 90 %") in PAGE


def ar1_panel(rep, lanes, pattern=None, holidays=False, days=84, ahead=7):
    """Lanes at 10, 12, 14, 16 whose log deviations are AR(1) of 0.6 a day
    (noise 0.05), plus a weekday pattern and a holiday of 0.2 in logs when
    asked; the frame holds the first `days` rows."""
    rng = np.random.default_rng(rep)
    n = days + ahead
    x = np.zeros((n, lanes))
    for i in range(1, n):
        x[i] = 0.6 * x[i - 1] + rng.normal(0, 0.05, lanes)
    t = np.arange(n)
    season = np.zeros(n) if pattern is None else pattern[t % 7]
    holiday = (t % 13 == 6).astype(float) if holidays else np.zeros(n)
    rate = np.exp(np.log(10.0 * (1 + 0.2 * np.arange(lanes))) + x + (season + 0.2 * holiday)[:, None])
    calendar = [[float(h)] for h in holiday] if holidays else [[]] * n
    frame = _native.MarketPanelFrame([f"l{k}" for k in range(lanes)], list(range(days)), ["rate", "volume"],
                                     rate[:days], np.ones((days, lanes)), ["x", "y", "x", "y"][:lanes],
                                     ["y", "x", "z", "w"][:lanes], [[0, 0, 1, 1], [1, 1, 0, 0], [0, 0, 2, 2],
                                                                    [1, 1, 3, 3]][:lanes],
                                     calendar[:days], horizon=ahead)
    return frame, rate, calendar[days:] if holidays else None


def band_over_panels(lanes, calibrate, **shape):
    """Per step, the share of the next 7 days inside the band over 100 panels;
    the mean radius, the step-1 RMSE in logs and the multipliers."""
    inside, radii, errors, multipliers = np.zeros(HORIZON), [], [], []
    for rep in range(100):
        frame, rate, future = ar1_panel(rep, lanes, **shape)
        model = _native.MarketStructureForecaster(neural_epochs=0, calibrate_intervals=calibrate,
                                                  quantile_levels=[0.2, 0.5, 0.8])
        model.fit(frame)
        stored = json.loads(model.to_json())
        radii += stored["primary_interval_radii"]
        multipliers.append(stored["interval_calibration_multiplier"])
        for row in json.loads(model.predict_json(HORIZON, future)):
            actual = rate[84 + row["horizon"] - 1, int(row["lane_id"][1:])]
            inside[row["horizon"] - 1] += row["primary_lower"] <= actual <= row["primary_upper"]
            if row["horizon"] == 1:
                errors.append(math.log(actual) - math.log(row["primary"]))
    return inside / (100 * lanes), float(np.mean(radii)), float(np.sqrt(np.mean(np.square(errors)))), multipliers


def test_an_uncalibrated_band_aims_at_80_percent_and_a_calibrated_one_at_about_90():
    plain, _, _, ones = band_over_panels(2, False)
    calibrated, _, _, multipliers = band_over_panels(2, True)
    assert set(ones) == {1.0} and max(multipliers) > 1.0
    figures = [round(v * 100) for v in (plain.min(), plain.max(), calibrated.min(), calibrated.max())]
    assert figures == [72, 80, 86, 92]
    assert ("the uncalibrated band held 72 % to 80 % of the next 7 days, step by step, and the calibrated one 86 % to "
            "92 %") in PAGE
    # predict_json's summary says the same of the two levels.
    summary = next(c["summary"] for k in tomllib.loads(INTERFACE.read_text(encoding="utf-8"))["class"]
                   if k["name"] == "MarketStructureForecaster" for c in k["callables"] if c["name"] == "predict_json")
    assert "calibrated 80 % radius" not in summary
    assert ("so an uncalibrated band aims at 80 % of the history's spread; the multiplier, at least 1, is the 90 % rank "
            "of |log error| / radius over refits on earlier cuts, pooled over the lanes but for a flat lane or one whose "
            "errors lie far past the others', which takes the rank of its own, so a calibrated band aims at about 90 % "
            "of forecast errors, and more on seasonal lanes") in summary


def test_on_seasonal_lanes_the_radius_holds_the_season_and_the_band_overcovers():
    pattern = 0.15 * np.array([1.0, -1.0, 0.5, -0.5, 1.0, -1.0, 0.0])
    for calibrate in (False, True):
        inside, radius, rmse, multipliers = band_over_panels(4, calibrate, pattern=pattern, holidays=True)
        assert set(multipliers) == {1.0}
        assert (round(radius, 3), round(rmse, 3)) == (0.183, 0.058)
        assert (round(inside.min() * 100, 1), round(inside.max() * 100, 1)) == (99.5, 99.8)
    assert ("the mean radius is 0.183 against a step-1 forecast RMSE of 0.058 in logs, the band holds 99.5 % to 99.8 % "
            "at every step, and the multiplier is 1.0 in every panel, calibrated or not") in PAGE
