"""What docs/forecasting.md says of a fold's indices on a frame made from unsorted rows,
of the theta forecasters' linear drift far out, and of the piecewise model's automatic
Fourier orders and what a refit keeps of them."""

import datetime
import json
import random
import re
from pathlib import Path

import numpy as np

import venlora

ROOT = Path(__file__).resolve().parents[2]
PAGE = re.sub(r"\s+", " ", (ROOT / "docs" / "forecasting.md").read_text())
PYI_TEXT = (ROOT / "python" / "venlora" / "_native.pyi").read_text()
START = datetime.date(2024, 1, 1)


def daily(values, series="s", start=START, offset=0):
    return [(series, (start + datetime.timedelta(days=offset + d)).isoformat(), float(v)) for d, v in enumerate(values)]


def test_fold_indices_are_positions_in_the_sorted_rows_not_in_the_list_given():
    rows = daily(range(10), "a") + daily(range(10), "b")
    shuffled = rows[:]
    random.Random(0).shuffle(shuffled)
    frame = venlora.ForecastFrame(shuffled, "D")
    fold = venlora.RollingOriginSplitter(horizon=3, step=3, min_train_size=4).split(frame)[0]
    mapped = [frame.rows()[i] for i in fold.validation_indices]
    assert [(r[0], r[1][5:10]) for r in mapped] == [(s, f"01-0{d}") for s in "ab" for d in (5, 6, 7)]
    misread = [f"{shuffled[i][0]}:{shuffled[i][1][5:10]}" for i in fold.validation_indices]
    assert misread == ["a:01-01", "b:01-08", "b:01-02", "a:01-07", "b:01-06", "a:01-09"]
    training_days = {f"01-0{d}" for d in range(1, 5)}
    assert sum(m.split(":")[1] in training_days for m in misread) == 2
    assert ("its `validation_indices` read from the shuffled list give a:01-01, b:01-08, b:01-02, a:01-07, "
            "b:01-06 and a:01-09, two of them training days") in PAGE
    assert "`[frame.rows()[i] for i in fold.validation_indices]`" in PAGE


def ar1(seed, n=200):
    rng = np.random.default_rng(seed)
    y = np.empty(n)
    y[0] = 50.0
    for t in range(1, n):
        y[t] = 50.0 + 0.8 * (y[t - 1] - 50.0) + rng.standard_normal()
    return venlora.ForecastFrame(daily(y), "D")


def far_forecast(model, frame):
    model.fit(frame)
    return np.array([row[4] for row in model.predict(10000).predictions()])


def test_the_theta_drift_is_linear_and_keeps_moving_with_the_horizon():
    plain = far_forecast(venlora.ThetaForecaster(), ar1(0))
    steps = np.diff(plain)
    assert np.allclose(steps, steps[0], rtol=0, atol=1e-9)  # the same amount every step: no damping
    assert [round(plain[0], 2), round(steps[0], 6), round(plain[999], 2), round(plain[9999], 2)] == \
        [49.18, -0.002236, 46.95, 26.82]
    flat = far_forecast(venlora.OptimizedThetaForecaster(), ar1(0))
    assert np.all(flat == flat[0])
    chosen = venlora.OptimizedThetaForecaster()
    drifting = far_forecast(chosen, ar1(4))
    assert np.allclose(np.diff(drifting), drifting[1] - drifting[0], rtol=0, atol=1e-9)
    assert [round(drifting[0], 2), round(drifting[1] - drifting[0], 6), round(drifting[999], 2),
            round(drifting[9999], 2)] == [50.86, 0.004175, 55.03, 92.6]
    assert json.loads(chosen.metadata_json())["selected_theta"] > 1.0
    for text in ("`ThetaForecaster()` forecasts 49.18 at step 1, then −0.002236 a step: 46.95 at step 1,000 and "
                 "26.82 at step 10,000",
                 "it forecasts 50.86, then +0.004175 a step: 55.03 at step 1,000 and 92.60 at step 10,000"):
        assert text in PAGE, text
    assert "damped linear trend" not in PYI_TEXT
    assert "a linear drift (not damped: the forecast moves by the same amount every step" in PYI_TEXT
    assert "its drift is linear, not damped, growing with the horizon" in PYI_TEXT


def orders(model):
    meta = json.loads(model.metadata_json())
    return meta["yearly_fourier_order"], meta["weekly_fourier_order"], meta["daily_fourier_order"]


def test_a_refit_keeps_the_orders_an_earlier_fit_filled_in():
    rng = np.random.default_rng(0)
    t = np.arange(1100)
    y = 20 + 2 * np.sin(2 * np.pi * t / 365.25) + 0.5 * np.sin(2 * np.pi * t / 7) + 0.3 * rng.standard_normal(1100)
    start = datetime.date(2021, 1, 1)
    model = venlora.PiecewiseLinearSeasonalForecaster()
    model.fit(venlora.ForecastFrame(daily(y, start=start), "D"))
    assert orders(model) == (10, 3, 0)
    short = venlora.ForecastFrame(daily(y[-60:], start=start, offset=1040), "D")
    model.fit(short)
    fresh = venlora.PiecewiseLinearSeasonalForecaster()
    fresh.fit(short)
    assert orders(model) == (10, 3, 0) and orders(fresh) == (0, 3, 0)
    kept, new = ([row[4] for row in m.predict(10).predictions()] for m in (model, fresh))
    assert round(float(np.max(np.abs(np.subtract(kept, new)))), 2) == 1.66
    # The spans at the thresholds: 729 days leave the yearly order at 0, 730 fill it; a weekly frame gets
    # no weekly order; an hourly frame of two days gets the daily order 4.
    for days, want in ((729, 0), (730, 10)):
        m = venlora.PiecewiseLinearSeasonalForecaster(changepoints=0)
        m.fit(venlora.ForecastFrame(daily(np.ones(days + 1), start=start), "D"))
        assert orders(m)[0] == want
    weekly_rows = [("s", (start + datetime.timedelta(weeks=w)).isoformat(), 1.0 + w % 2) for w in range(20)]
    for frequency, want in (("W", 0), ("D", 3)):
        weekly = venlora.PiecewiseLinearSeasonalForecaster(changepoints=0, weekly_fourier_order=0)
        weekly.fit(venlora.ForecastFrame(weekly_rows, frequency, allow_irregular=frequency == "D"))
        assert orders(weekly)[1] == want
    hourly = venlora.PiecewiseLinearSeasonalForecaster(changepoints=0)
    stamps = [datetime.datetime(2024, 1, 1) + datetime.timedelta(hours=h) for h in range(49)]
    hourly.fit(venlora.ForecastFrame([("s", s.isoformat(), float(h % 24)) for h, s in enumerate(stamps)], "H"))
    assert orders(hourly)[2] == 4
    for text in ("the yearly order becomes 10 when the span is at least 730 days and `auto_yearly_seasonality` is set",
                 "the weekly order's default is 3 already, so its rule acts only where `weekly_fourier_order=0` is given",
                 "a refit of that object on the last 60 days keeps 10 where a new object gets 0",
                 "their 10-step forecasts differ by up to 1.66",
                 "To refit on a shorter history, make a new object, or give the orders explicitly."):
        assert text in PAGE, text
