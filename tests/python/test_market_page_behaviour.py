"""What the market page says about the band: its multiplier is the split-conformal 90 %
rank of |log error| / radius pooled over the refits on earlier cuts, and neither it nor
the radius widens with the step, so the uncalibrated band holds fewer of the later steps."""

import json
import math
import re
from pathlib import Path

import numpy as np

from venlora import _native

LANES, HORIZON = 6, 7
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

