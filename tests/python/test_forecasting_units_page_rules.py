"""What docs/forecasting.md says of targets in small or large units: the
boosted forecasters' min_gain is a gain in the target's unit squared, so a
panel x 1e-6 is forecast at one value until min_gain is 0, and the
changepoints' L1 penalty is in the target's unit, the descent's stop in the
targets' spread below a standard deviation of 1; the piecewise model's
huber_delta has no unit, and its reweighting stops in the targets' spread too."""

import datetime
import json
import re
from pathlib import Path

import numpy as np
import pytest

from piecewise_reference import page_changepoint_series
import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "forecasting.md").read_text())
START = datetime.date(2024, 1, 1)
DAYS, STEPS = 120, 7


def day(d):
    return (START + datetime.timedelta(days=int(d))).isoformat()


def trend_and_season():
    """Four daily series: levels 30 to 33, a trend of 0.1 a day, a weekly season of
    amplitude 3 in four phases, noise 0.5; 7 days more than the fit sees."""
    rng = np.random.default_rng(0)
    t = np.arange(DAYS + STEPS)
    return {f"s{k}": 30 + k + 0.1 * t + 3 * np.sin(2 * np.pi * t / 7 + k) + 0.5 * rng.standard_normal(len(t))
            for k in range(4)}


def scored(make, unit):
    """RMSE in the panel's own unit, the number of distinct forecasts and their mean."""
    series = trend_and_season()
    frame = venlora.ForecastFrame([(s, day(d), float(v[d] * unit)) for s, v in series.items() for d in range(DAYS)],
                                  "D")
    truth = {(s, day(d) + "T00:00:00"): v[d] for s, v in series.items() for d in range(DAYS, DAYS + STEPS)}
    model = make()
    model.fit(frame)
    rows = model.predict(STEPS).predictions()
    values = np.array([p[4] / unit for p in rows])
    errors = np.array([p[4] / unit - truth[p[0], p[1]] for p in rows])
    return round(float(np.sqrt(np.mean(errors ** 2))), 2), len(set(values.round(9))), round(float(values.mean()), 2)


LAG = venlora.VenloraLagForecaster


def test_the_lag_forecaster_fits_nothing_on_small_values_until_min_gain_is_zero():
    at_one = scored(LAG, 1.0)
    assert at_one[:2] == (1.06, 28)
    assert scored(LAG, 1e-6) == (5.58, 1, 38.86)  # one value for every forecast, reported as a fit
    assert scored(lambda: LAG(min_gain=0.0), 1e-6)[:2] == (1.00, 28)
    for unit in (1e3, 1e-3):
        assert scored(LAG, unit) == at_one
    # An ensemble of it forecasts as its member does.
    ensemble = scored(lambda: venlora.WeightedEnsembleForecaster([("lag", LAG(), 1.0)]), 1e-6)
    assert ensemble == (5.58, 1, 38.86)
    assert ("the same panel × 1e-6 is forecast at one value for all 28 forecasts (38.86 scaled back), an RMSE "
            "of 5.58, and with `min_gain=0.0` it scores 1.00 again") in PAGE
    assert "`VenloraLagForecaster` score an RMSE of 1.06" in PAGE


@pytest.mark.parametrize("cls, at_one, small", [
    (venlora.VenloraDirectForecaster, 2.44, 6.40),
    (venlora.RectifiedRecursiveForecaster, 1.47, 2.62),
])
def test_the_direct_and_rectified_forecasters_take_no_min_gain(cls, at_one, small):
    assert "min_gain" not in cls.__text_signature__
    make = lambda: cls(fit_horizon=STEPS, lags=[1, 7])  # noqa: E731
    assert scored(make, 1.0)[0] == at_one
    assert scored(make, 1e-6)[0] == small
    assert f"{at_one:.2f}" in PAGE and f"{small:.2f}" in PAGE


def kept(unit, penalty):
    t, y = page_changepoint_series()
    start = datetime.date(2020, 1, 1)
    frame = venlora.ForecastFrame([("s", (start + datetime.timedelta(days=int(d))).isoformat(), float(y[d] * unit))
                                   for d in t], "D")
    model = venlora.PiecewiseLinearSeasonalForecaster(auto_yearly_seasonality=False,
                                                      changepoint_l1_regularization=penalty)
    model.fit(frame)
    fitted = json.loads(model.to_json())["model"]["fitted"]["series"]["s"]
    deltas = fitted["coefficients"][2:2 + len(fitted["changepoints"])]
    return [d for d, delta in zip(fitted["changepoints"], deltas) if delta != 0.0]


FOUR = [537.0, 1075.0, 1536.0, 1613.0]


@pytest.mark.parametrize("unit, penalty, count", [
    (1.0, 100.0, 4), (1e-6, 100.0, 0), (1e3, 100.0, 25), (1e6, 100.0, 25),
    (1e3, 1e5, 4), (1e6, 1e8, 4), (1e-4, 0.01, 4),
    # The descent's stop follows the targets' spread, so small units keep them too.
    (1e-5, 1e-3, 4), (1e-6, 1e-4, 4), (1e-9, 1e-7, 4),
])
def test_the_changepoint_penalty_is_in_the_targets_unit(unit, penalty, count):
    changepoints = kept(unit, penalty)
    assert len(changepoints) == count
    if count == 4:
        assert changepoints == FOUR


def test_the_page_states_the_changepoint_figures():
    for text in ("the same rows × 1e-6 keep none of the 25 at λ = 100, and × 1e3 or × 1e6 keep all 25",
                 "(1e5 at × 1e3, 1e8 at × 1e6, 0.01 at × 1e-4) keeps the same four",
                 "λ = 0.001 at × 1e-5, 1e-4 at × 1e-6 and 1e-7 at × 1e-9 keep the same four"):
        assert text in PAGE, text


def huber_page_forecasts(unit, **settings):
    """The page's 84 days of 20 + 0.1 t + 2 sin(2 pi t / 7), noise 0.3, five outliers of 20 to 30:
    the 14-day forecasts, scaled back, and their RMSE against the noise-free signal."""
    rng = np.random.default_rng(5)
    t = np.arange(98)
    signal = 20 + 0.1 * t + 2 * np.sin(2 * np.pi * t / 7)
    y = signal + rng.normal(0, 0.3, t.size)
    y[[12, 33, 47, 61, 75]] += [25, -20, 30, -25, 20]
    frame = venlora.ForecastFrame([("s", day(d), float(y[d] * unit)) for d in range(84)], "D")
    model = venlora.PiecewiseLinearSeasonalForecaster(auto_yearly_seasonality=False, changepoint_range=0.8, **settings)
    model.fit(frame)
    forecast = np.array([p[4] for p in model.predict(14).predictions()]) / unit
    return forecast, float(np.sqrt(np.mean((forecast - signal[84:]) ** 2)))


def test_the_piecewise_huber_delta_is_relative_and_its_stop_follows_the_targets():
    huber, huber_error = huber_page_forecasts(1.0, fit_loss="huber")
    squared, squared_error = huber_page_forecasts(1.0)
    _, scaled_delta_error = huber_page_forecasts(1e3, fit_loss="huber", huber_delta=1.345e3)
    assert (round(huber_error, 3), round(squared_error, 3), round(scaled_delta_error, 3)) == (0.270, 2.146, 2.146)
    # In a small or a large unit the reweighting runs the rounds unit 1 runs.
    for unit in (1e-8, 1e6):
        assert np.max(np.abs(huber_page_forecasts(unit, fit_loss="huber")[0] - huber)) < 1e-10
    for text in ("the 14-day error against the noise-free signal is 0.270 with the Huber loss and 2.146 with the "
                 "squared loss, and the same rows × 1e3 with `huber_delta=1.345e3` score 2.146 as well",
                 "once a round moves no coefficient by 1e-8 × min(1, s), s the standard deviation of the series' "
                 "targets in their own unit",
                 "at × 1e-8 and × 1e6 the Huber forecasts, scaled back, agree with those at unit 1 to 1e-10",
                 "unlike the booster's `huber_delta`, which is in the target's units"):
        assert text in PAGE, text
