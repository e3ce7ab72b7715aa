"""ARIMA fits are the same conditional least squares in any unit and at any
level: the forecasts of a rescaled or shifted series, mapped back, are those of
the series itself (docs/forecasting.md, ARIMA and ETS)."""

import datetime

import numpy as np
import pytest

from local_reference import arima_forecast, panel
from venlora import _native

START = datetime.date(2024, 1, 1)


def frame(series):
    return _native.ForecastFrame([(sid, (START + datetime.timedelta(days=d)).isoformat(), float(v))
                                  for sid, values in series.items() for d, v in enumerate(values)], "D")


def ar1_around_20():
    """An AR(1) with phi 0.7 and unit noise around 20, 120 days."""
    rng = np.random.default_rng(1)
    y = np.empty(120)
    y[0] = 20.0
    for t in range(1, 120):
        y[t] = 20.0 + 0.7 * (y[t - 1] - 20.0) + rng.normal()
    return y


def forecasts(model, series, horizon=6):
    model.fit(frame(series))
    return np.array([p[4] for p in model.predict(horizon).predictions()])


MODELS = [
    ("arima(1,0,0)", lambda: _native.ArimaForecaster(1, 0, 0)),
    ("arima(2,1,1)", lambda: _native.ArimaForecaster(2, 1, 1)),
    ("arima(2,0,2)", lambda: _native.ArimaForecaster(2, 0, 2)),
    ("auto", lambda: _native.AutoARIMAForecaster()),
]


@pytest.mark.parametrize("name, make", MODELS)
@pytest.mark.parametrize("scale, level", [(1e-6, 0.0), (1e6, 0.0), (1.0, 1e6), (1.0, -1e6), (1e-3, 1e4), (3.0, -20.0)])
def test_rescaled_or_shifted_series_forecast_the_same(name, make, scale, level):
    y = ar1_around_20()
    base = forecasts(make(), {"s": y})
    moved = (forecasts(make(), {"s": y * scale + level}) - level) / scale
    # In the series' own units, where a shift costs the rounding of the shifted values.
    rounding = np.finfo(float).eps * abs(level) / scale
    np.testing.assert_allclose(moved, base, rtol=0, atol=1e-9 + 100 * rounding)


def test_the_ar1_is_the_plain_least_squares_fit():
    """The AR(1) about 20: a NumPy least-squares solve with a column of ones,
    no ridge, gives the same forecasts at unit 1."""
    y = ar1_around_20()
    design = np.column_stack([np.ones(119), y[:-1]])
    c, phi = np.linalg.lstsq(design, y[1:], rcond=None)[0]
    want, last = [], y[-1]
    for _ in range(3):
        last = c + phi * last
        want.append(last)
    got = forecasts(_native.ArimaForecaster(1, 0, 0), {"s": y}, 3)
    np.testing.assert_allclose(got, want, rtol=1e-9)
    assert np.round(got, 2).tolist() == [19.40, 19.59, 19.69]


@pytest.mark.parametrize("order", [(1, 0, 0), (2, 1, 1), (0, 1, 2), (3, 1, 2), (1, 2, 1)])
def test_a_panel_matches_the_centred_reference_in_each_unit(order):
    data = panel(3, seed=7, low=40, high=60)
    want = np.concatenate([arima_forecast(y, *order, 5)[0] for y in data.values()])
    for scale in (1.0, 1e-6):
        got = forecasts(_native.ArimaForecaster(*order), {k: v * scale for k, v in data.items()}, 5) / scale
        np.testing.assert_allclose(got, want, rtol=1e-7)


def test_constant_regressors_get_no_coefficient():
    # A constant series: its lag is constant, so phi is 0 and the constant is the value.
    assert forecasts(_native.ArimaForecaster(1, 0, 0), {"s": [1.0] * 5}, 3).tolist() == [1.0, 1.0, 1.0]
    assert forecasts(_native.ArimaForecaster(1, 0, 0), {"s": [1e-7] * 5}, 2).tolist() == [1e-7, 1e-7]
    # The minimum history: one regression row, so only the constant (that row's difference) is fitted.
    assert forecasts(_native.ArimaForecaster(1, 1, 1), {"s": [1.0, 2.0, 3.0]}, 3).tolist() == [4.0, 5.0, 6.0]
    assert forecasts(_native.ArimaForecaster(1, 1, 1), {"s": [1e6 + 1, 1e6 + 2, 1e6 + 3]}, 2).tolist() == \
        [1e6 + 4, 1e6 + 5]


def test_the_page_figure():
    """The AR(1) around 20 forecasts the same at x 1e-6 and at + 1e6 to 1e-9."""
    y = ar1_around_20()
    base = forecasts(_native.ArimaForecaster(1, 0, 0), {"s": y})
    assert np.max(np.abs(forecasts(_native.ArimaForecaster(1, 0, 0), {"s": y * 1e-6}) / 1e-6 - base)) < 1e-9
    assert np.max(np.abs(forecasts(_native.ArimaForecaster(1, 0, 0), {"s": y + 1e6}) - 1e6 - base)) < 1e-9
