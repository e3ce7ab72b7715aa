"""A piecewise fit without a regressor ridge on a regressor that nearly
repeats another: one answer in every column order, a refusal where the copy
differs by rounding, least squares where it differs by 1e-6 of its spread;
with a ridge every order is the ridge solve."""
import datetime
import itertools

import numpy as np
import pytest

from piecewise_reference import standardise
from venlora import ForecastFrame, PiecewiseLinearSeasonalForecaster as P

N, H = 200, 14
START = datetime.date(2024, 1, 1)
REFUSED = "^invalid input: could not solve piecewise linear seasonal normal equations for series s$"
PLAIN = dict(changepoints=0, weekly_fourier_order=0, auto_weekly_seasonality=False, auto_yearly_seasonality=False)


def columns(seed):
    rng = np.random.default_rng(seed)
    a, z, u = rng.normal(size=N + H), rng.normal(size=N + H), rng.normal(size=N + H)
    t = np.arange(N + H, dtype=float)
    y = 10 + 0.05 * t + 3 * a + 0.5 * z + 0.1 * rng.normal(size=N + H)
    return t, a, z, u, y


def forecast(cols, order, y, **settings):
    frame = ForecastFrame([("s", (START + datetime.timedelta(days=i)).isoformat(), float(y[i])) for i in range(N)], "D",
                          row_covariates=[{k: float(cols[k][i]) for k in order} for i in range(N)])
    model = P(extra_regressors=list(order), future_regressors={k: [float(v) for v in cols[k][N:]] for k in order},
              **settings)
    model.fit(frame)
    return np.array([p[4] for p in model.predict(H).predictions()])


def least_squares_forecast(cols, y, lam=None):
    """Forecasts of the design [1, t, standardised columns] by NumPy: lstsq, or
    the ridge solve with penalties lam on the diagonal."""
    t = np.arange(N + H, dtype=float)
    x = [np.ones(N + H), t]
    for v in cols.values():
        mean, sd = standardise(v[:N])
        x.append((v - mean) / sd)
    x = np.column_stack(x)
    if lam is None:
        beta = np.linalg.lstsq(x[:N], y[:N], rcond=None)[0]
    else:
        beta = np.linalg.solve(x[:N].T @ x[:N] + np.diag(lam), x[:N].T @ y[:N])
    return x[N:] @ beta


def test_an_affine_copy_at_a_level_is_refused_in_every_order():
    _, a, z, _, y = columns(3)
    cols = {"big": 2 * a + 1e6, "a": a, "z": z}
    for order in itertools.permutations(cols):
        with pytest.raises(ValueError, match=REFUSED):
            forecast(cols, order, y, regressor_l2_regularization=0.0)


@pytest.mark.parametrize("spread", [1e-12, 1e-10, 1e-9, 1e-8])
@pytest.mark.parametrize("seed", [0, 3])
def test_a_copy_within_rounding_of_its_spread_is_refused_in_every_order(spread, seed):
    t, a, z, u, y = columns(seed)
    cols = {"a": a, "d": a + spread * u, "z": z}
    for order in itertools.permutations(cols):
        with pytest.raises(ValueError, match=REFUSED):
            forecast(cols, order, y, regressor_l2_regularization=0.0, changepoint_l2_regularization=0.0, **PLAIN)


def test_a_time_stamp_in_two_units_is_refused_in_every_order():
    t, _, z, _, y = columns(1)
    seconds = 1.7e9 + 86400 * t
    cols = {"seconds": seconds, "hours": seconds / 3600, "z": z}
    for order in itertools.permutations(cols):
        with pytest.raises(ValueError, match=REFUSED):
            forecast(cols, order, y, regressor_l2_regularization=0.0, **PLAIN)


@pytest.mark.parametrize("seed", [0, 3])
def test_an_effect_planted_in_a_difference_of_1e_6_is_kept_in_every_order(seed):
    t, a, z, u, y = columns(seed)
    cols = {"a": a, "d": a + 1e-6 * u, "z": z}
    y = y + 2.0 * u
    reference = least_squares_forecast(cols, y)
    without = least_squares_forecast({"a": a, "z": z}, y)
    assert np.max(np.abs(reference - without)) > 1.0  # the difference column carries the effect
    for order in itertools.permutations(cols):
        got = forecast(cols, order, y, regressor_l2_regularization=0.0, changepoint_l2_regularization=0.0, **PLAIN)
        np.testing.assert_allclose(got, reference, atol=3e-3 * np.std(y[:N]), rtol=0)


def test_with_a_ridge_every_order_is_the_ridge_solve():
    _, a, z, _, y = columns(3)
    cols = {"big": 2 * a + 1e6, "a": a, "z": z}
    for order in itertools.permutations(cols):
        lam = [0.0, 0.0] + [0.01] * 3
        reference = least_squares_forecast({k: cols[k] for k in order}, y, lam)
        got = forecast(cols, order, y, regressor_l2_regularization=0.01, changepoint_l2_regularization=0.0, **PLAIN)
        np.testing.assert_allclose(got, reference, rtol=1e-9)
