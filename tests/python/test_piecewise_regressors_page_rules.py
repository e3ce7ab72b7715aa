"""What docs/forecasting.md says of the piecewise forecaster's extra regressors,
their modes, the deviation below which they are not scaled and the changepoint
penalty on the base slope; and of the absolute bound on a proportional
reconciliation's basis."""

import datetime
import json
from pathlib import Path

import numpy as np
import pytest

import venlora

START = datetime.date(2024, 1, 1)


def frame_with(values, covariate):
    days = [(START + datetime.timedelta(days=d)).isoformat() for d in range(len(values))]
    rows = [("s", days[d], float(v)) for d, v in enumerate(values)]
    covariates = None if covariate is None else [{"x": float(c)} for c in covariate]
    return venlora.ForecastFrame(rows, "D", row_covariates=covariates)


@pytest.mark.parametrize("levels,components", [((0.0, 1.0), [0.0, 3.032, 0.0]), ((0.0, 2.0), [-1.482, 4.447, -1.482]),
                                               ((1.0, 2.0), [-0.956, 2.062, -0.956])])
def test_auto_standardisation_centres_all_but_zero_one_regressors(levels, components):
    rng = np.random.default_rng(0)
    draws = {}
    for pair in ((0.0, 1.0), (0.0, 2.0), (1.0, 2.0)):                  # the draws in the page's order
        x = np.where(rng.random(123) < 0.3, pair[1], pair[0])
        draws[pair] = (x, 10 + 3 * x + rng.normal(0, 0.2, 123))
    x, y = draws[levels]
    model = venlora.PiecewiseLinearSeasonalForecaster(extra_regressors=["x"])
    model.fit(frame_with(y[:120], x[:120]))
    for call, settings in ((model.predict, {}), (model.components_json, {}), (model.samples_json, {"uncertainty_samples": 10}),
                           (model.quantiles_json, {"quantile_levels": [0.5]})):
        with pytest.raises(ValueError) as caught:
            call(3, **settings)
        assert str(caught.value) == "invalid input: piecewise seasonal future extra regressor x is missing"
    assert json.loads(model.samples_json(3))["records"] == []                # no draws asked: nothing read
    assert json.loads(model.quantiles_json(3))["records"] == []
    future = [levels[0], levels[1], levels[0]]
    records = json.loads(model.components_json(3, future_regressors={"x": future}))["records"]
    shown = [r["components"]["regressors"]["x"] for r in records]
    assert [round(v, 3) for v in shown] == components
    if levels != (0.0, 1.0):                                             # beta x (x - training mean)
        assert shown[0] / (levels[0] - x[:120].mean()) == pytest.approx(shown[1] / (levels[1] - x[:120].mean()))


def test_a_multiplicative_regressor_mode_changes_nothing_in_an_additive_model():
    rng = np.random.default_rng(0)
    promo = (rng.random(134) < 0.3).astype(float)
    y = 10 + 0.05 * np.arange(134) + 3 * promo + rng.normal(0, 0.2, 134)
    frame = frame_with(y[:120], promo[:120])
    future = {"x": promo[120:].tolist()}
    plain = venlora.PiecewiseLinearSeasonalForecaster(extra_regressors=["x"])
    marked = venlora.PiecewiseLinearSeasonalForecaster(extra_regressors=["x"], regressor_modes={"x": "multiplicative"})
    for model in (plain, marked):
        model.fit(frame)
    assert marked.predict(14, future_regressors=future).predictions() == \
        plain.predict(14, future_regressors=future).predictions()
    assert json.loads(marked.metadata_json())["regressor_modes"] == {"x": "multiplicative"}


@pytest.mark.parametrize("penalty,slope,error", [(0.05, 0.094, 0.10), (1e6, 0.097, 1.0), (1e9, 0.0005, 8.13)])
def test_the_changepoint_penalty_reaches_the_base_slope(penalty, slope, error):
    rng = np.random.default_rng(0)
    y = 10 + 0.1 * np.arange(150) + rng.normal(0, 0.5, 150)
    model = venlora.PiecewiseLinearSeasonalForecaster(changepoint_l2_regularization=penalty, changepoint_range=0.8)
    model.fit(frame_with(y, None))
    fitted = json.loads(model.to_json())["model"]["fitted"]["series"]["s"]
    final = sum(fitted["coefficients"][1:2 + len(fitted["changepoints"])])
    forecast = np.array([row[4] for row in model.predict(14).predictions()])
    assert round(final, 4 if penalty == 1e9 else 3) == slope
    assert round(float(np.mean(np.abs(forecast - (10 + 0.1 * np.arange(150, 164))))), 2) == error


def test_a_regressor_is_scaled_only_above_a_deviation_of_1e_12_in_its_own_unit():
    rng = np.random.default_rng(0)
    draws = {}
    for pair in ((0.0, 1.0), (0.0, 2.0), (1.0, 2.0)):                  # the draws in the page's order
        x = np.where(rng.random(123) < 0.3, pair[1], pair[0])
        draws[pair] = (x, 10 + 3 * x + rng.normal(0, 0.2, 123))
    x, y = draws[(0.0, 2.0)]
    forecasts = {}
    for unit in (1.0, 1e-11, 1e-12):
        model = venlora.PiecewiseLinearSeasonalForecaster(extra_regressors=["x"])
        model.fit(frame_with(y[:120], x[:120] * unit))
        future = {"x": [0.0, 2.0 * unit, 0.0]}
        forecasts[unit] = [round(p[4], 3) for p in model.predict(3, future_regressors=future).predictions()]
    assert round(float(np.std(x[:120]) * 1e-12), 14) == 8.7e-13
    assert forecasts[1.0] == forecasts[1e-11] == [10.192, 16.134, 10.229]
    assert forecasts[1e-12] == [11.939, 12.187, 11.756]
    page = " ".join((Path(__file__).resolve().parents[2] / "docs" / "forecasting.md").read_text().split())
    assert ("× 1e-11 forecasts as at unit 1 (10.192, 16.134, 10.229 for the values 0, 2, 0, taken in the same "
            "unit), but × 1e-12, a deviation of 8.7e-13, it enters unscaled under its ridge and its effect is lost "
            "(11.939, 12.187, 11.756)") in page


def test_a_proportional_basis_of_1e_12_or_less_is_refused_in_any_unit():
    parts = [2e-13, 3e-13, 5e-13]
    with pytest.raises(ValueError, match="allocation basis sums to zero"):
        venlora.forecast_proportional_total_reconciliation_value(parts, 1.0, 1.0)
    split = venlora.forecast_proportional_total_reconciliation_value([p * 1e3 for p in parts], 1.0, 1.0)
    np.testing.assert_allclose(split, [0.2, 0.3, 0.5], rtol=1e-15)
    page = " ".join((Path(__file__).resolve().parents[2] / "docs" / "forecasting.md").read_text().split())
    assert ("the parts 2e-13, 3e-13 and 5e-13 are refused where the same parts × 1e3 are split as 0.2, 0.3 and "
            "0.5 of the total") in page
