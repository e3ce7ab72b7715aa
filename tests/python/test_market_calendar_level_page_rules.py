"""What docs/geo_st.md says of a market calendar column given at a level: its
weights multiply the value less the column's mean over the fitted days (a 0/1
column as given), in the forecast, the nowcast and the explorer, so a holiday
coded 100/101 or a temperature about 100 forecasts as about 0; a file saved
without the means reads raw values, as saved."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text())
DAYS = 56
HOLIDAYS = [6, 17, 29, 40, 51]


def holiday_rates():
    holiday = np.zeros(DAYS)
    holiday[HOLIDAYS] = 1.0
    rate = np.exp(np.log([10.0, 8.0]) + 0.15 * holiday[:, None] + np.random.default_rng(6).normal(0, 0.05, (DAYS, 2)))
    return rate, holiday


def fitted(rate, column, **settings):
    frame = venlora.MarketPanelFrame(["a", "b"], list(range(DAYS)), ["rate", "volume"], rate, np.full(rate.shape, 5.0),
                                     ["x", "y"], ["y", "x"], [[0, 0, 1, 1], [1, 1, 0, 0]],
                                     [[float(v)] for v in column], horizon=2)
    model = venlora.MarketStructureForecaster(**settings)
    model.fit(frame)
    return model


def primaries(model, future):
    return np.array([r["primary"] for r in json.loads(model.predict_json(len(future), [[v] for v in future]))])


@pytest.mark.parametrize("offset", [100.0, 1000.0, -1e9])
def test_a_holiday_at_a_level_forecasts_as_coded_0_and_1(offset):
    rate, holiday = holiday_rates()
    steps = [0.0, 1.0] * 5
    coded = fitted(rate, holiday)
    assert "calendar_means" not in json.loads(coded.to_json())  # 0/1: read as given, as before
    shifted = fitted(rate, holiday + offset)
    stored = json.loads(shifted.to_json())
    assert stored["calendar_means"] == [pytest.approx(np.mean(holiday + offset), rel=1e-15)]
    assert stored["primary_calendar_weights"] == pytest.approx(json.loads(coded.to_json())["primary_calendar_weights"],
                                                               rel=1e-6)
    base = primaries(coded, steps)
    assert primaries(shifted, [v + offset for v in steps]) == pytest.approx(base, rel=0.02)
    # The explorer repeats the last calendar row; the nowcast reads it alike.
    explorer = [r["primary"] for r in json.loads(shifted.explorer_json(2))["forecast"]]
    assert explorer == pytest.approx([r["primary"] for r in json.loads(coded.explorer_json(2))["forecast"]], rel=0.02)
    for plain, level in zip(json.loads(coded.nowcast_json()), json.loads(shifted.nowcast_json())):
        assert level["smoothed_primary"] == pytest.approx(plain["smoothed_primary"], rel=0.02)


def test_a_temperature_about_100_forecasts_as_about_0():
    rng = np.random.default_rng(6)
    temperature = rng.normal(0, 2.0, DAYS)
    rate = np.exp(np.log([10.0, 8.0]) + 0.03 * temperature[:, None] + rng.normal(0, 0.05, (DAYS, 2)))
    future = [1.5, -1.0, 2.0]
    about_0 = primaries(fitted(rate, temperature), future)
    about_100 = primaries(fitted(rate, temperature + 100), [v + 100 for v in future])
    assert about_100 == pytest.approx(about_0, rel=0.001)
    assert "a temperature column about 100 with a slope of 0.03 forecasts within 0.1 % of the same column about 0" in PAGE
    truth = np.exp(np.log([10.0, 8.0])[None, :] + 0.03 * np.array(future)[:, None]).ravel()
    assert about_100 == pytest.approx(truth, rel=0.05)


def test_a_file_without_calendar_means_reads_raw_values_as_saved():
    rate, holiday = holiday_rates()
    model = fitted(rate, holiday + 100, neural_epochs=0, head_epochs=5, calibrate_intervals=False)
    stored = json.loads(model.to_json())
    del stored["calendar_means"]
    old = venlora.MarketStructureForecaster.from_json(json.dumps(stored))
    mean = float(np.mean(holiday + 100))
    weights = stored["primary_calendar_weights"]
    new_rows = json.loads(model.nowcast_json())
    old_rows = json.loads(old.nowcast_json())
    for new, raw in zip(new_rows, old_rows):
        # The same weights: the raw reading adds the weight times the mean on top.
        assert raw["seasonal_component"] - new["seasonal_component"] == pytest.approx(weights[0] * mean, rel=1e-9)
    assert "calendar_means" not in old.to_json()


def test_the_page_gives_the_figures():
    rate, holiday = holiday_rates()
    base = primaries(fitted(rate, holiday), [0.0, 1.0])
    shifted = primaries(fitted(rate, holiday + 100), [100.0, 101.0])
    assert np.round(base, 2).tolist() == [9.33, 7.85, 11.23, 9.33]
    assert np.round(shifted, 2).tolist() == [9.33, 7.84, 11.3, 9.39]
    ten = [0.0, 1.0] * 5
    worst = np.max(np.abs(primaries(fitted(rate, holiday + 100), [v + 100 for v in ten]) /
                          primaries(fitted(rate, holiday), ten) - 1))
    assert worst < 0.01
    assert "now 10 steps stay within 1 % of the 0/1 coding's" in PAGE
    assert ("two lanes at 10 and 8 with a holiday 0.15 up in log on five of 56 days forecast 9.33, 7.85, 11.23 and 9.33 "
            "over two steps with the holiday coded 0/1, and 9.33, 7.84, 11.3 and 9.39 coded 100/101") in PAGE
