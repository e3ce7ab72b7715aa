"""A piecewise series fitted on no more rows than coefficients meets its rows
up to rounding, so its residuals measure no spread: its intervals, quantiles
and samples are refused, naming the series and the rows they need, while its
point forecast stays what a fit without bands gives."""
import datetime
import json
import re

import numpy as np
import pytest

from venlora import ForecastFrame, PiecewiseLinearSeasonalForecaster as P

START = datetime.date(2024, 1, 1)


def frame(series):
    return ForecastFrame([(sid, (START + datetime.timedelta(days=i)).isoformat(), float(v))
                          for sid, y in series.items() for i, v in enumerate(y)], "D")


def coefficient_count(model, sid):
    return len(json.loads(model.to_json())["model"]["fitted"]["series"][sid]["coefficients"])


def refusal(sid, rows, p):
    return (f"^invalid input: series {sid} has {rows} rows; piecewise linear seasonal intervals, quantiles and "
            f"samples need at least {p + 1}, one more than its {p} coefficients$")


CALLS = {
    "intervals": lambda m: m.predict(3, prediction_interval_levels=[0.8]),
    "quantiles": lambda m: m.quantiles_json(3, quantile_levels=[0.1, 0.9]),
    "samples": lambda m: m.samples_json(3, uncertainty_samples=20),
}


@pytest.mark.parametrize("n", [2, 3, 6, 11])
@pytest.mark.parametrize("call", list(CALLS))
def test_bands_of_a_series_without_spare_rows_are_refused(n, call):
    y = 10 + np.random.default_rng(n).normal(size=n)
    model = P(prediction_interval_levels=[0.8], uncertainty_samples=20)
    model.fit(frame({"thin": y}))
    p = coefficient_count(model, "thin")
    assert n <= p
    with pytest.raises(ValueError, match=refusal("thin", n, p)):
        CALLS[call](model)
    plain = P()
    plain.fit(frame({"thin": y}))
    assert model.predict(3, prediction_interval_levels=[]).predictions() == plain.predict(3).predictions()


def test_one_thin_series_goes_without_a_band_and_a_series_with_a_spare_row_keeps_its_band():
    rng = np.random.default_rng(1)
    settings = dict(changepoints=0, weekly_fourier_order=0, auto_weekly_seasonality=False)
    model = P(prediction_interval_levels=[0.8], **settings)
    model.fit(frame({"wide": 10 + rng.normal(size=3), "thin": 10 + rng.normal(size=2)}))
    assert coefficient_count(model, "thin") == coefficient_count(model, "wide") == 2
    rows = json.loads(model.predict(2).to_json())["records"]
    thin = [r for r in rows if r["series_id"] == "thin"]
    assert len(thin) == 2 and all("prediction_lower_p80" not in r for r in thin)
    assert all(re.match(refusal("thin", 2, 2).replace("^invalid input: ", "^"), r["metadata"]["band_refused"])
               for r in thin)
    assert all("prediction_lower_p80" in r for r in rows if r["series_id"] == "wide")
    alone = P(prediction_interval_levels=[0.8], coefficient_uncertainty_scale=0.0, changepoint_l2_regularization=0.0,
              **settings)
    y = 10 + np.random.default_rng(2).normal(size=3)
    alone.fit(frame({"wide": y}))
    records = json.loads(alone.predict(2).to_json())["records"]
    # Three rows on intercept and slope: the residual level is the root mean
    # square of the least-squares residuals, and the band is +- z(0.9) of it.
    t = np.arange(3.0)
    design = np.column_stack([np.ones(3), t])
    coef, *_ = np.linalg.lstsq(design, y, rcond=None)
    level = np.sqrt(np.mean((y - design @ coef) ** 2))
    for r in records:
        assert r["prediction_upper_p80"] - r["prediction_lower_p80"] == pytest.approx(2 * 1.2815515655446004 * level,
                                                                                      rel=1e-7)
