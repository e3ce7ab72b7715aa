"""What docs/forecasting.md says of the piecewise L1 changepoint fit far from zero: the
target's level stays out of the solver's last decisions, so a fit at + L is the fit at
unit 1 with L added."""

import datetime
import json
from pathlib import Path

import numpy as np
import pytest

import venlora
from piecewise_reference import level_series

PAGE = " ".join((Path(__file__).resolve().parents[2] / "docs" / "forecasting.md").read_text().split())
START = datetime.date(2020, 1, 1)


def fitted_model(y, **settings):
    frame = venlora.ForecastFrame([("s", (START + datetime.timedelta(days=d)).isoformat(), float(v))
                                   for d, v in enumerate(y)], "D")
    model = venlora.PiecewiseLinearSeasonalForecaster(**settings)
    model.fit(frame)
    return model, json.loads(model.to_json())["model"]["fitted"]["series"]["s"]


def snippet_rows():
    """The page's snippet: 2,000 days, slope changes on three rows of the default grid."""
    rng = np.random.default_rng(1)
    t = np.arange(2000)
    knots = [float(t[i * 1998 // 26]) for i in (7, 14, 20)]
    y = 10 + 0.02 * t + np.sin(2 * np.pi * t / 7) + rng.normal(0, 0.01, 2000)
    for knot, change in zip(knots, (0.03, -0.05, 0.04)):
        y += change * np.maximum(t - knot, 0)
    return y


@pytest.mark.parametrize("level", [0.0, 1e6, 1e9, -1e9])
def test_the_snippet_keeps_the_same_four_far_from_zero(level):
    _, fitted = fitted_model(snippet_rows() + level, auto_yearly_seasonality=False, changepoint_l1_regularization=100.0)
    deltas = fitted["coefficients"][2:2 + len(fitted["changepoints"])]
    assert [day for day, delta in zip(fitted["changepoints"], deltas) if delta != 0.0] == [537.0, 1075.0, 1536.0, 1613.0]


SETTINGS = dict(changepoint_l1_regularization=3000.0, weekly_fourier_order=0, auto_weekly_seasonality=False)


def level_fit(seed, level):
    """Non-zero deltas, the objective from the residuals and the 14-day forecasts less the level."""
    _, y = level_series(seed)
    model, fitted = fitted_model(y + level, **SETTINGS)
    c, r = np.array(fitted["coefficients"]), np.array(fitted["residuals"])
    n_cp = len(fitted["changepoints"])
    ridge = np.r_[0.0, np.full(n_cp + 1, 0.05), np.full(len(c) - n_cp - 2, 0.01)]
    objective = 0.5 * r @ r + 0.5 * ridge @ (c * c) + 3000.0 * np.abs(c[2:2 + n_cp]).sum()
    forecasts = np.array([p[4] for p in model.predict(14).predictions()]) - level
    return np.count_nonzero(c[2:2 + n_cp]), objective, forecasts, y + level - r


@pytest.mark.parametrize("seed, count", [(0, 8), (1, 9), (4, 7)])
def test_a_fit_far_from_zero_is_the_fit_at_unit_one_plus_the_level(seed, count):
    kept, objective, forecasts, _ = level_fit(seed, 0.0)
    assert kept == count
    for level in (1e8, 3e8, 1e9, -1e9):
        far_kept, far_objective, far_forecasts, _ = level_fit(seed, level)
        assert far_kept == count, level
        assert abs(far_objective - objective) <= 1e-7 * objective, level
        assert np.abs(far_forecasts - forecasts).max() <= 1e-3, level


def test_the_page_states_the_level_rule():
    _, _, _, fitted_values = level_fit(0, 1e9)
    assert round(np.log10(0.5 * fitted_values @ fitted_values)) == 21  # the objective's terms at + 1e9
    for text in ("a zero coefficient enters when its optimality condition is broken by more than 1e-11 × the size "
                 "of its terms net of the level",
                 "rather than by the two objectives, whose terms carry the level squared times the length (about "
                 "1e21 on 2,000 rows at + 1e9)",
                 "the snippet's rows + 1e6, + 1e9 or − 1e9 keep the same four",
                 "(`default_rng` seeds 0, 1 and 4, λ = 3000, `weekly_fourier_order=0` and "
                 "`auto_weekly_seasonality=False`) keep 8, 9 and 7 deltas at unit 1 and at + 1e8, + 3e8, + 1e9 or "
                 "− 1e9, with objectives from the residuals within 1e-7 of unit 1's and 14-day forecasts within 1e-3 "
                 "of unit 1's plus the level"):
        assert text in PAGE, text
