"""The multiplicative piecewise model fits the same season in any unit: its ridge
on the columns multiplied by the trend is taken against the trend's mean square
(docs/forecasting.md, the multiplicative component mode)."""

import datetime
import json
from pathlib import Path

import numpy as np
import pytest

from venlora import _native

START = datetime.date(2024, 1, 1)
N, H = 140, 14


def frame(y, covariates=None):
    return _native.ForecastFrame([("s", (START + datetime.timedelta(days=d)).isoformat(), float(v))
                                  for d, v in enumerate(y)], "D", row_covariates=covariates)


def seasonal_series(seed):
    """A season of amplitude 0.2 on the trend 20 + 0.1 t, 1 % noise: the history and the true future."""
    t = np.arange(N + H)
    truth = (20 + 0.1 * t) * (1 + 0.2 * np.sin(2 * np.pi * t / 7))
    y = truth * (1 + 0.01 * np.random.default_rng(seed).standard_normal(N + H))
    return y[:N], truth[N:]


SETTINGS = {
    "default": {},
    "huber": {"fit_loss": "huber"},
    "intervals": {"prediction_interval_levels": [0.8], "changepoint_range": 0.8},
    "custom and event": {"weekly_fourier_order": 0,
                         "custom_seasonalities": [("week", 7.0, 3, None, None, None)],
                         "events": [("launch", "2024-03-01T00:00:00", -1, 1)]},
    # A regressor of the component mode (multiplicative) and one held additive.
    "regressors": {"extra_regressors": ["promo", "price"], "regressor_modes": {"price": "additive"},
                   "future_regressors": {"promo": [0.0, 1.0] * (H // 2), "price": [2.0] * H}},
}
PROMO = [float(d % 5 == 0) for d in range(N)]
PRICE = [2.0 + 0.1 * (d % 3) for d in range(N)]


def fitted(y, scale, **settings):
    model = _native.PiecewiseLinearSeasonalForecaster(component_mode="multiplicative", **settings)
    covariates = [{"promo": a, "price": b} for a, b in zip(PROMO, PRICE)] if "extra_regressors" in settings else None
    model.fit(frame(y * scale, covariates))
    records = json.loads(model.predict(H).to_json())["records"]
    means = np.array([r["prediction"] for r in records]) / scale
    bands = None
    if settings.get("prediction_interval_levels"):
        bands = np.array([[r["prediction_lower_p80"], r["prediction_upper_p80"]] for r in records]) / scale
    return model, means, bands


@pytest.mark.parametrize("name", SETTINGS)
@pytest.mark.parametrize("seed", [0, 5])
def test_a_small_unit_keeps_the_season(name, seed):
    y, future = seasonal_series(seed)
    _, base, base_bands = fitted(y, 1.0, **SETTINGS[name])
    base_error = np.mean(np.abs(base - future))
    for scale in (1e-3, 1e-6, 1e3):
        _, means, bands = fitted(y, scale, **SETTINGS[name])
        np.testing.assert_allclose(means, base, rtol=1e-12)
        assert np.mean(np.abs(means - future)) == pytest.approx(base_error, rel=0.1)
        if bands is not None:
            np.testing.assert_allclose(bands, base_bands, rtol=1e-9)
    # The season is still there at 1e-6: a swing of about 0.4 of the trend, peak to trough.
    _, small, _ = fitted(y, 1e-6, **SETTINGS[name])
    assert np.ptp(small[:7] / np.mean(small[:7])) > 0.3


def test_the_ridge_reads_the_trend_the_columns_were_multiplied_by():
    """An independent solve: the prefit trend, the seasonal columns times its
    magnitude, the seasonal ridge times its mean square."""
    y, _ = seasonal_series(0)
    t = np.arange(N, dtype=float)
    model, got, _ = fitted(y, 1e-6, changepoints=0, weekly_fourier_order=2)
    trend = np.column_stack([np.ones(N), t])
    prefit = np.linalg.solve(trend.T @ trend + np.diag([0.0, 0.05]), trend.T @ (y * 1e-6))
    scale = np.maximum(np.abs(trend @ prefit), 1e-9)
    angles = np.outer(t, [1, 2]) * 2 * np.pi / 7
    season = np.column_stack([np.sin(angles[:, 0]), np.cos(angles[:, 0]), np.sin(angles[:, 1]), np.cos(angles[:, 1])])
    x = np.column_stack([trend, season * scale[:, None]])
    lam = np.diag([0.0, 0.05] + [0.01 * np.mean(scale ** 2)] * 4)
    beta = np.linalg.solve(x.T @ x + lam, x.T @ (y * 1e-6))
    coefficients = json.loads(model.to_json())["model"]["fitted"]["series"]["s"]["coefficients"]
    np.testing.assert_allclose(coefficients, beta, rtol=1e-9)


def test_a_saved_model_forecasts_as_saved():
    y, _ = seasonal_series(3)
    model, _, _ = fitted(y, 1e-6)
    loaded = _native.PiecewiseLinearSeasonalForecaster.from_json(model.to_json())
    assert loaded.predict(H).predictions() == model.predict(H).predictions()


def test_a_trend_below_the_floor_no_longer_carries_the_season():
    """The page's figures for the 1e-9 floor on |trend|, kept in the target's unit."""
    y, future = seasonal_series(0)
    _, base, _ = fitted(y, 1.0)
    _, above, _ = fitted(y, 1e-10)
    _, below, _ = fitted(y, 1e-11)
    np.testing.assert_allclose(above, base, rtol=1e-12)
    assert round(float(np.max(np.abs(below - base))), 2) == 1.83
    assert (round(float(np.mean(np.abs(below - future))), 2), round(float(np.mean(np.abs(base - future))), 3)) == (1.04, 0.544)
    page = " ".join((Path(__file__).resolve().parents[2] / "docs" / "forecasting.md").read_text().split())
    assert ("those 140 days at × 1e-10 (a trend of 2e-9 to 3.4e-9) still forecast as at unit 1 to 1e-12, but at "
            "× 1e-11 the trend is below the floor and the forecasts, scaled back, are up to 1.83 off, a 14-day mean "
            "absolute error of 1.04 against 0.544") in page
