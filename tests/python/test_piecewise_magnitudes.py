"""The piecewise forecaster on targets far from unit size: a fit either refuses
with its own message or leaves a model whose forecasts, bands, quantiles,
samples and saved text all hold finite numbers, the band scaling with the
targets."""
import datetime
import json

import numpy as np
import pytest

from venlora import ForecastFrame, PiecewiseLinearSeasonalForecaster as P

N = 60
START = datetime.date(2024, 1, 1)
RNG = np.random.default_rng(0)
BASE = 10 + 0.1 * np.arange(N) + RNG.normal(size=N)
SETTINGS = dict(prediction_interval_levels=[0.8], quantile_levels=[0.1, 0.9], uncertainty_samples=20)


def frame(y):
    return ForecastFrame([("s", (START + datetime.timedelta(days=i)).isoformat(), float(v)) for i, v in enumerate(y)], "D")


def with_cell(value):
    y = np.ones(N)
    y[20] = value
    return y


def outputs(model):
    """(means, lower, upper) of a 7-step forecast, the quantile and sample values."""
    result = json.loads(model.predict(7).to_json())["records"]
    quantiles = [r["prediction"] for r in json.loads(model.quantiles_json(7))["records"]]
    samples = [r["prediction"] for r in json.loads(model.samples_json(7))["records"]]
    band = np.array([[r["prediction"], r["prediction_lower_p80"], r["prediction_upper_p80"]] for r in result])
    return band, np.array(quantiles, dtype=float), np.array(samples, dtype=float)


@pytest.mark.parametrize("factor", [1e154, 1e200, 1e300])
def test_large_targets_fit_forecast_and_round_trip_with_bands_to_scale(factor):
    unit = P(**SETTINGS)
    unit.fit(frame(BASE))
    big = P(**SETTINGS)
    big.fit(frame(BASE * factor))
    for model in (big, P.from_json(big.to_json())):
        band, quantiles, samples = outputs(model)
        assert np.isfinite(band).all() and np.isfinite(quantiles).all() and np.isfinite(samples).all()
        unit_band, unit_quantiles, _ = outputs(unit)
        np.testing.assert_allclose(band / factor, unit_band, rtol=1e-9)
        np.testing.assert_allclose(quantiles / factor, unit_quantiles, rtol=1e-9)


def test_one_huge_reading_among_unit_values_gives_a_finite_band():
    model = P(**SETTINGS)
    model.fit(frame(with_cell(1e300)))
    fitted = json.loads(model.to_json())["model"]["fitted"]["series"]["s"]
    residuals = np.array(fitted["residuals"])
    # The band's scale is the root mean square of the residuals, formed
    # without overflow: max |r| times the root mean square of r / max |r|.
    top = np.abs(residuals).max()
    level = top * np.sqrt(np.mean((residuals / top) ** 2))
    band, quantiles, samples = outputs(P.from_json(model.to_json()))
    assert np.isfinite(band).all() and np.isfinite(quantiles).all() and np.isfinite(samples).all()
    half_width = (band[:, 2] - band[:, 1]) / 2
    assert np.all(half_width >= 1.2815515655446004 * level * (1 - 1e-12))


@pytest.mark.parametrize("y", [BASE * 1e307, with_cell(1e308)], ids=["x1e307", "one 1e308"])
@pytest.mark.parametrize("settings", [{}, SETTINGS], ids=["point", "bands"])
def test_targets_past_the_double_range_are_refused_at_fit(y, settings):
    model = P(**settings)
    with pytest.raises(ValueError, match=r"^invalid input: piecewise linear seasonal fit of series s produced non-finite "
                                         r"coefficients; its targets are too large to fit, rescale them$"):
        model.fit(frame(y))
    with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
        model.predict(1)
