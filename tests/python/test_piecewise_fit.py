"""PiecewiseLinearSeasonalForecaster fit and point forecasts against an
independent NumPy ridge solve, the automatic Fourier orders and the state a
fit leaves behind."""
import json
import math
import time

import numpy as np
import pytest

from venlora import ForecastFrame, PiecewiseLinearSeasonalForecaster as P
from machine_load import bound, calibration_seconds
from piecewise_reference import (changepoint_rows, days, design, hours, huber_weights, level_series, ridge, solve,
                                 standardise)

IV = "invalid input: "


def frame(series, freq="D", covariates=None, **kw):
    rows, covs = [], []
    for sid, (stamps, ys) in series.items():
        for i, (ts, y) in enumerate(zip(stamps, ys)):
            rows.append((sid, ts, float(y)))
            if covariates is not None:
                covs.append({k: float(v[i]) for k, v in covariates[sid].items()})
    if covariates is not None:
        kw["row_covariates"] = covs
    return ForecastFrame(rows, freq, **kw)


def means(result):
    return np.array([p[4] for p in result.predictions()])


def records(result):
    return json.loads(result.to_json())["records"]


N = 120
T = np.arange(N, dtype=float)
RNG = np.random.default_rng(7)
Y = 5 + 0.03 * T + 0.02 * np.maximum(T - 60, 0) + np.sin(TWO := 2 * np.pi * T / 7) + RNG.normal(0, 0.3, N)
PRICE = RNG.normal(10, 2, N + 5)
PROMO = (RNG.random(N + 5) < 0.2).astype(float)

# (constructor settings, changepoint count, weekly order, customs, events (day, lo, hi), use regressors)
CASES = [
    ("trend only", dict(changepoints=0, weekly_fourier_order=0, auto_weekly_seasonality=False), 0, 0, (), (), False),
    ("changepoints", dict(changepoints=6, weekly_fourier_order=0, auto_weekly_seasonality=False), 6, 0, (), (), False),
    ("seasonal", dict(changepoints=4, weekly_fourier_order=3, custom_seasonalities=[("month", 30.5, 2, None, None, None)]),
     4, 3, ((30.5, 2),), (), False),
    ("events", dict(changepoints=3, weekly_fourier_order=2, events=[("sale", "2024-02-10", -1, 1), ("sale", "2024-03-20", 0, 2)]),
     3, 2, (), (("sale", 40, -1, 1), ("sale", 79, 0, 2)), False),
    ("regressors", dict(changepoints=5, weekly_fourier_order=3, extra_regressors=["price", "promo"],
                        future_regressors={"price": list(PRICE[N:]), "promo": list(PROMO[N:])}),
     5, 3, (), (), True),
    ("all", dict(changepoints=8, changepoint_l2_regularization=0.3, seasonality_l2_regularization=0.2,
                 weekly_fourier_order=2, custom_seasonalities=[("q", 45.0, 1, None, None, 0.7)],
                 events=[("x", "2024-01-20", 0, 0)], extra_regressors=["price"], event_l2_regularization=0.5,
                 regressor_l2_regularization=0.05, future_regressors={"price": list(PRICE[N:])}),
     8, 2, ((45.0, 1),), (("x", 19, 0, 0),), "price"),
]


def reference_design(t, n_cp_rows, weekly, customs, events, regs, mean_sd=None):
    cps = [float(T[k]) for k in n_cp_rows]
    return design(t, cps, weekly=weekly, customs=customs, events=events, regressors=regs)


@pytest.mark.parametrize("name,kw,n_cp,weekly,customs,events,use_regs", CASES, ids=[c[0] for c in CASES])
def test_squared_loss_forecasts_equal_a_numpy_ridge_solve(name, kw, n_cp, weekly, customs, events, use_regs):
    covs = None
    regs_train, regs_future = [], []
    if use_regs:
        names = ["price", "promo"] if use_regs is True else [use_regs]
        series = {"price": PRICE, "promo": PROMO}
        covs = {"s": {k: series[k][:N] for k in names}}
        for k in names:
            mean, sd = standardise(series[k][:N])
            regs_train.append((series[k][:N] - mean) / sd)
            regs_future.append((series[k][N:] - mean) / sd)
    m = P(**kw)
    m.fit(frame({"s": (days("2024-01-01", N), Y)}, covariates=covs))
    got = means(m.predict(5))

    cps_rows = changepoint_rows(N, n_cp)
    assert len(cps_rows) == n_cp
    x = reference_design(T, cps_rows, weekly, customs, events, regs_train)
    n_event_cols = len({(n, o) for n, _, lo, hi in events for o in range(lo, hi + 1)})
    lam_kw = {k: kw[v] for k, v in [("cp", "changepoint_l2_regularization"), ("seas", "seasonality_l2_regularization"),
                                      ("ev", "event_l2_regularization"), ("reg", "regressor_l2_regularization")] if v in kw}
    lam = ridge(n_cp, weekly=weekly, customs=customs, n_event_cols=n_event_cols, n_regressors=len(regs_train), **lam_kw)
    for i, (period, order) in enumerate(customs):
        own = kw["custom_seasonalities"][i][5]
        if own is not None:
            start = 2 + n_cp + 2 * weekly + 2 * sum(o for _, o in customs[:i])
            for j in range(start, start + 2 * order):
                lam[j, j] = own
    beta, _ = solve(x, Y, lam)
    tf = np.arange(N, N + 5, dtype=float)
    xf = reference_design(tf, cps_rows, weekly, customs, events, regs_future)
    np.testing.assert_allclose(got, xf @ beta, rtol=1e-9, atol=0)


def test_normal_intervals_use_the_residual_and_coefficient_spread():
    m = P(changepoints=3, weekly_fourier_order=2, prediction_interval_levels=[0.8, 0.95])
    m.fit(frame({"s": (days("2024-01-01", N), Y)}))
    res = records(m.predict(4))
    cps = [float(T[k]) for k in changepoint_rows(N, 3)]
    x = design(T, cps, weekly=2)
    beta, a = solve(x, Y, ridge(3, weekly=2))
    resid = Y - x @ beta
    rms = math.sqrt(np.mean(resid ** 2))
    cov = np.linalg.inv(a)
    xf = design(np.arange(N, N + 4, dtype=float), cps, weekly=2)
    spread = np.sqrt(np.einsum("ij,jk,ik->i", xf, cov, xf)) * rms
    total = np.sqrt(spread ** 2 + rms ** 2)
    mean = np.array([r["prediction"] for r in res])
    for level, z in [("p80", 1.2815515641401563), ("p95", 1.959963986120195)]:
        upper = np.array([r[f"prediction_upper_{level}"] for r in res])
        lower = np.array([r[f"prediction_lower_{level}"] for r in res])
        np.testing.assert_allclose(upper - mean, z * total, rtol=1e-9)
        np.testing.assert_allclose(mean - lower, z * total, rtol=1e-9)


# Units whose targets' standard deviation (about 2.9 at unit 1) puts the
# reweighting's stop at 1e-8 and at 1e-8 x that deviation.
@pytest.mark.parametrize("unit", [1.0, 1e-8, 1e-3])
def test_huber_fit_follows_the_reweighting_iterations(unit):
    y = Y.copy()
    y[[10, 50, 90]] += np.array([15.0, -12.0, 20.0])
    y = y * unit
    stop = 1e-8 * min(1.0, float(np.std(y)))
    for iterations in (1, 3, 50):
        m = P(changepoints=4, weekly_fourier_order=2, fit_loss="huber", huber_delta=1.0, irls_iterations=iterations)
        m.fit(frame({"s": (days("2024-01-01", N), y)}))
        cps = [float(T[k]) for k in changepoint_rows(N, 4)]
        x = design(T, cps, weekly=2)
        lam = ridge(4, weekly=2)
        beta, _ = solve(x, y, lam)
        previous = beta
        for _ in range(iterations):
            w = huber_weights(y - x @ beta, 1.0)
            beta, _ = solve(x, y, lam, w)
            converged = np.max(np.abs(beta - previous)) < stop
            previous = beta
            if converged:
                break
        xf = design(np.arange(N, N + 3, dtype=float), cps, weekly=2)
        np.testing.assert_allclose(means(m.predict(3)), xf @ beta, rtol=1e-9)
    if unit != 1.0:
        return
    # the robust fit is pulled less by the outliers than the squared one
    clean = P(changepoints=4, weekly_fourier_order=2)
    clean.fit(frame({"s": (days("2024-01-01", N), Y)}))
    squared = P(changepoints=4, weekly_fourier_order=2)
    squared.fit(frame({"s": (days("2024-01-01", N), y)}))
    target = means(clean.predict(3))
    assert np.max(np.abs(means(m.predict(3)) - target)) < np.max(np.abs(means(squared.predict(3)) - target))
    # no reweighting pass: exactly the squared fit
    none = P(changepoints=4, weekly_fourier_order=2, fit_loss="huber", irls_iterations=0)
    none.fit(frame({"s": (days("2024-01-01", N), y)}))
    assert list(means(none.predict(3))) == list(means(squared.predict(3)))


def meta(m):
    return json.loads(m.metadata_json())


ORDER_CASES = [
    # (frequency, stamps, settings, yearly, weekly, daily)
    ("D", days("2020-01-01", 731), {}, 10, 3, 0),
    ("D", days("2020-01-01", 730), {}, 0, 3, 0),
    ("D", days("2020-01-01", 15), dict(weekly_fourier_order=0), 0, 3, 0),
    ("D", days("2020-01-01", 14), dict(weekly_fourier_order=0), 0, 0, 0),
    ("D", days("2020-01-01", 40), dict(weekly_fourier_order=0, auto_weekly_seasonality=False), 0, 0, 0),
    ("W", days("2020-01-06", 106, 7), {}, 10, 3, 0),
    ("W", days("2020-01-06", 106, 7), dict(weekly_fourier_order=0), 10, 0, 0),
    ("H", hours("2020-01-01", 49), {}, 0, 3, 4),
    ("H", hours("2020-01-01", 48), {}, 0, 3, 0),
    ("H", hours("2020-01-01", 73), dict(weekly_fourier_order=0), 0, 0, 4),
    ("H", hours("2020-01-01", 49), dict(daily_fourier_order=2), 0, 3, 2),
    ("D", days("2020-01-01", 800), dict(yearly_fourier_order=2, auto_daily_seasonality=True), 2, 3, 0),
    ("D", days("2020-01-01", 800), dict(auto_yearly_seasonality=False), 0, 3, 0),
]


@pytest.mark.parametrize("freq,stamps,kw,yearly,weekly,daily", ORDER_CASES)
def test_automatic_fourier_orders(freq, stamps, kw, yearly, weekly, daily):
    m = P(changepoints=2, **kw)
    before = meta(m)
    m.fit(frame({"s": (stamps, np.sin(np.arange(len(stamps))) + 3)}, freq))
    after = meta(m)
    assert (after["yearly_fourier_order"], after["weekly_fourier_order"], after["daily_fourier_order"]) == (yearly, weekly, daily)
    before.pop("residual_rmse"), after.pop("residual_rmse")
    for k in ("yearly_fourier_order", "weekly_fourier_order", "daily_fourier_order"):
        before.pop(k), after.pop(k)
    assert before == after


def test_orders_span_all_series_and_stay_after_a_second_fit():
    m = P(changepoints=2)
    m.fit(frame({"long": (days("2020-01-01", 731), np.arange(731.0)), "short": (days("2021-12-01", 10), np.arange(10.0))}))
    assert meta(m)["yearly_fourier_order"] == 10
    m.fit(frame({"s": (days("2020-01-01", 60), np.arange(60.0))}))
    assert meta(m)["yearly_fourier_order"] == 10


def test_failed_fit_keeps_state_and_configuration():
    m = P(changepoints=2, weekly_fourier_order=0)
    with pytest.raises(ValueError) as info:
        m.predict(1)
    assert str(info.value) == IV + "forecaster must be fitted before predict"
    bad = frame({"a": (days("2020-01-01", 800), np.arange(800.0)), "b": (days("2020-01-01", 1), [1.0])})
    with pytest.raises(ValueError) as info:
        m.fit(bad)
    assert str(info.value) == IV + "series b requires at least two rows for piecewise linear seasonal forecasting"
    assert meta(m)["weekly_fourier_order"] == 0 and meta(m)["yearly_fourier_order"] == 0
    with pytest.raises(ValueError, match="must be fitted"):
        m.predict(1)
    good = frame({"a": (days("2020-01-01", 30), np.arange(30.0))})
    m.fit(good)
    first = m.predict(3).predictions()
    text = m.metadata_json()
    with pytest.raises(ValueError):
        m.fit(bad)
    assert m.metadata_json() == text and m.predict(3).predictions() == first
    missing = ForecastFrame([("a", "2020-01-01", 1.0), ("a", "2020-01-02", float("nan")), ("z", "2020-01-01", float("nan"))],
                            "D", allow_missing_targets=True)
    with pytest.raises(ValueError) as info:
        m.fit(missing)
    assert str(info.value) == IV + "piecewise_linear_seasonal requires at least one observed target row for series \"z\""
    assert m.metadata_json() == text


def test_anchor_is_the_last_received_row_and_missing_targets_are_dropped():
    stamps = days("2024-01-01", 10)
    rows = [("a", ts, float(i)) for i, ts in enumerate(stamps[:8])] + [("a", stamps[8], float("nan")), ("a", stamps[9], float("nan"))]
    rows += [("b", ts, 2.0 * i) for i, ts in enumerate(stamps[:6])]
    m = P(changepoints=0, weekly_fourier_order=0)
    m.fit(ForecastFrame(rows, "D", allow_missing_targets=True))
    preds = m.predict(1).predictions()
    assert [(p[0], p[1], p[2]) for p in preds] == [("a", "2024-01-11T00:00:00", 1), ("b", "2024-01-07T00:00:00", 1)]
    # the fit used the observed rows only; the step after the anchor is day 10
    beta, _ = solve(design(np.arange(8.0), []), np.arange(8.0), ridge(0))
    assert preds[0][4] == pytest.approx((design(np.array([10.0]), []) @ beta)[0], rel=1e-9)


def test_explicit_changepoints_must_lie_inside_each_series():
    stamps = days("2024-01-01", 30)
    m = P(changepoints=0, weekly_fourier_order=0, auto_weekly_seasonality=False,
          changepoint_timestamps=["2024-01-15", "2024-01-05"])
    y = np.concatenate([np.arange(15.0), 14 + 3 * np.arange(1, 16.0)])
    m.fit(frame({"s": (stamps, y)}))
    x = design(np.arange(30.0), [4.0, 14.0])
    beta, _ = solve(x, y, ridge(2))
    np.testing.assert_allclose(means(m.predict(2)), design(np.array([30.0, 31.0]), [4.0, 14.0]) @ beta, rtol=1e-9)
    for text in ("2024-01-01", "2024-01-30", "2023-12-01 12:00:00.5"):
        m = P(changepoint_timestamps=[text])
        with pytest.raises(ValueError) as info:
            m.fit(frame({"s": (stamps, y)}))
        shown = {"2023-12-01 12:00:00.5": "2023-12-01 12:00:00.500"}.get(text, text + " 00:00:00")
        assert str(info.value) == IV + f"changepoint timestamp {shown} must be inside the training range for series s"


def test_regressor_lookups_are_named_plainly():
    covs = {"s": {"price": PRICE[:N]}}
    m = P(changepoints=2, extra_regressors=["price"], future_regressors={"price": [1.0, 2.0]})
    m.fit(frame({"s": (days("2024-01-01", N), Y)}, covariates=covs))
    with pytest.raises(ValueError) as info:
        m.predict(3)
    assert str(info.value) == IV + "piecewise seasonal future extra regressor price has fewer than 3 values"
    assert len(m.predict(2).predictions()) == 2
    with pytest.raises(ValueError) as info:
        m.predict(1, future_regressors={})
    assert str(info.value) == IV + "piecewise seasonal future extra regressor price is missing"
    per_series = m.predict(2, future_regressors={}, future_regressors_by_series={"s": {"price": [1.0, 2.0]}})
    assert per_series.predictions() == m.predict(2).predictions()
    m2 = P(changepoints=2, extra_regressors=["cost"])
    with pytest.raises(ValueError) as info:
        m2.fit(frame({"s": (days("2024-01-01", N), Y)}, covariates=covs))
    assert str(info.value) == IV + "piecewise seasonal extra regressor cost missing from training covariates"


def test_logistic_growth_stays_between_floor_and_cap():
    y = 10 / (1 + np.exp(-(T - 60) / 15)) + 0.5
    m = P(growth="logistic", cap=12.0, floor=0.0, changepoints=3, weekly_fourier_order=0, prediction_interval_levels=[0.9])
    m.fit(frame({"s": (days("2024-01-01", N), y)}))
    rec = records(m.predict(30))
    for r in rec:
        assert 0.0 <= r["prediction_lower_p90"] <= r["prediction"] <= r["prediction_upper_p90"] <= 12.0
    bad = P(growth="logistic", cap=5.0)
    with pytest.raises(ValueError) as info:
        bad.fit(frame({"s": (days("2024-01-01", N), y)}))
    assert str(info.value) == IV + "logistic piecewise seasonal targets must be strictly between floor and cap"


def test_multiplicative_terms_scale_with_the_prefit_trend():
    y = (5 + 0.05 * T) * (1 + 0.2 * np.sin(2 * np.pi * T / 7)) + RNG.normal(0, 0.05, N)
    m = P(changepoints=3, weekly_fourier_order=2, component_mode="multiplicative")
    m.fit(frame({"s": (days("2024-01-01", N), y)}))
    cps = [float(T[k]) for k in changepoint_rows(N, 3)]
    trend_cols = design(T, cps)
    prefit, _ = solve(trend_cols, y, ridge(3))
    scale = np.maximum(np.abs(trend_cols @ prefit), 1e-9)
    x = design(T, cps, weekly=2)
    x[:, 5:] *= scale[:, None]
    # The seasonal columns carry the trend's unit, and so does their ridge: the mean square of the scale.
    lam = ridge(3, weekly=2)
    lam[5:, 5:] *= np.mean(scale ** 2)
    beta, _ = solve(x, y, lam)
    tf = np.arange(N, N + 4, dtype=float)
    xf = design(tf, cps, weekly=2)
    xf[:, 5:] *= np.maximum(np.abs(design(tf, cps) @ beta[:5]), 1e-9)[:, None]
    np.testing.assert_allclose(means(m.predict(4)), xf @ beta, rtol=1e-9)


def test_logistic_fit_is_a_ridge_solve_on_the_logit_scale():
    y = 10 / (1 + np.exp(-(T - 60) / 15)) + 0.5 + RNG.normal(0, 0.05, N)
    m = P(growth="logistic", cap=12.0, floor=-1.0, changepoints=2, weekly_fourier_order=1)
    m.fit(frame({"s": (days("2024-01-01", N), y)}))
    u = (y + 1.0) / 13.0
    cps = [float(T[k]) for k in changepoint_rows(N, 2)]
    x = design(T, cps, weekly=1)
    beta, _ = solve(x, np.log(u / (1 - u)), ridge(2, weekly=1))
    g = design(np.arange(N, N + 3, dtype=float), cps, weekly=1) @ beta
    np.testing.assert_allclose(means(m.predict(3)), -1.0 + 13.0 / (1 + np.exp(-g)), rtol=1e-9)


def lasso_minimum(a, b, lam, penalised):
    """The minimiser of 1/2 x'Ax - b'x + lam sum |x_i| over the penalised
    coordinates: restarted FISTA on unit-diagonal columns locates the support,
    the exact solve on that support gives the point, and the optimality
    conditions certify it."""
    d = 1 / np.sqrt(np.diag(a))
    a_s, b_s, th = a * np.outer(d, d), b * d, np.where(penalised, lam * d, 0.0)
    step = 1 / np.linalg.eigvalsh(a_s).max()
    f = lambda z: 0.5 * z @ a_s @ z - b_s @ z + th @ np.abs(z)
    x = np.linalg.solve(a_s, b_s)
    y, tk, fx = x.copy(), 1.0, f(x)
    for _ in range(20000):
        z = y - step * (a_s @ y - b_s)
        z = np.sign(z) * np.maximum(np.abs(z) - step * th, 0.0)
        fz = f(z)
        if fz > fx:  # restart the momentum
            y, tk = x, 1.0
            continue
        tn = (1 + math.sqrt(1 + 4 * tk * tk)) / 2
        y, x, fx, tk = z + (tk - 1) / tn * (z - x), z, fz, tn
    x = x * d
    big = np.abs(x[penalised]).max()
    keep = ~penalised | (np.abs(x) > 1e-5 * big)
    sign = np.where(penalised & keep, np.sign(x), 0.0)
    exact = np.zeros_like(x)
    exact[keep] = np.linalg.solve(a[np.ix_(keep, keep)], b[keep] - lam * sign[keep])
    g = a @ exact - b
    assert np.all(np.sign(exact[penalised & keep]) == sign[penalised & keep])
    assert np.abs(g[~penalised]).max() <= 1e-9 * np.abs(b).max()
    assert np.abs(g[penalised & keep] + lam * sign[penalised & keep]).max() <= 1e-9 * np.abs(b).max()
    assert np.abs(g[penalised & ~keep]).max() <= lam
    return exact


@pytest.mark.parametrize("noise", [0.5, 0.01])
def test_l1_changepoint_fit_reaches_the_lasso_minimum(noise):
    # Three planted slope changes on changepoint rows, 25 changepoints, 2,000
    # daily rows: the descent's first hundred sweeps leave many deltas that
    # the minimum sets to zero.
    n, n_cp, lam = 2000, 25, 100.0
    t = np.arange(n, dtype=float)
    rows = changepoint_rows(n, n_cp)
    ramp = lambda r: np.maximum(t - t[r], 0.0)
    rng = np.random.default_rng(1)
    y = (10 + 0.02 * t + 0.03 * ramp(rows[6]) - 0.05 * ramp(rows[13]) + 0.04 * ramp(rows[19])
         + np.sin(2 * np.pi * t / 7) + rng.normal(0, noise, n))
    m = P(changepoints=n_cp, weekly_fourier_order=3, auto_yearly_seasonality=False, changepoint_l1_regularization=lam)
    data = frame({"s": (days("2020-01-01", n), y)})
    began = time.perf_counter()
    m.fit(data)
    elapsed = time.perf_counter() - began
    fitted = json.loads(m.to_json())["model"]["fitted"]["series"]["s"]
    assert fitted["changepoints"] == [float(r) for r in rows]
    got = np.array(fitted["coefficients"])

    x = design(t, [float(r) for r in rows], weekly=3)
    a, b = x.T @ x + ridge(n_cp, weekly=3), x.T @ y
    penalised = np.zeros(len(b), dtype=bool)
    penalised[2:2 + n_cp] = True
    best = lasso_minimum(a, b, lam, penalised)
    objective = lambda z: 0.5 * z @ a @ z - b @ z + lam * np.abs(z[penalised]).sum()
    assert objective(got) == pytest.approx(objective(best), rel=1e-6, abs=0)
    assert list(np.flatnonzero(got[penalised])) == list(np.flatnonzero(best[penalised]))
    np.testing.assert_allclose(got, best, rtol=1e-6, atol=1e-9)
    # A solve that wandered would take many seconds; the bound stretches on a loaded machine.
    assert elapsed < bound(1.0, calibration_seconds())


@pytest.mark.parametrize("effect,rule", [(-2.0, 1), (2.0, -1), (2.0, 1)])
def test_sign_constrained_fit_reaches_the_bounded_least_squares_minimum(effect, rule):
    # A regressor that moves with the trend: its column is nearly a
    # combination of the slope and the ramps, so a hundred sweeps of the
    # descent stop far from the minimum when the constraint binds.
    n = 200
    t = np.arange(n, dtype=float)
    rng = np.random.default_rng(0)
    x = t / 50 + rng.normal(0, 0.05, n)
    y = 5 + 0.1 * t - 0.3 * np.maximum(t - 120, 0) + effect * x + rng.normal(0, 1, n)
    m = P(changepoint_range=0.9, changepoint_l2_regularization=0.0, regressor_standardization="none",
          regressor_l2_regularization=0.0, extra_regressors=["x"], extra_regressor_monotonic_constraints={"x": rule},
          weekly_fourier_order=0, auto_weekly_seasonality=False, auto_yearly_seasonality=False,
          future_regressors={"x": [4.0] * 3})
    m.fit(frame({"s": (days("2020-01-01", n), y)}, covariates={"s": {"x": x}}))
    fitted = json.loads(m.to_json())["model"]["fitted"]["series"]["s"]
    cps = [float(r) for r in changepoint_rows(n, 25, 0.9)]
    assert fitted["changepoints"] == cps
    got = np.array(fitted["coefficients"])

    # The bounded least squares of the same system, one coefficient bounded:
    # the free minimum when it keeps the sign, else the minimum on the bound.
    design_x = design(t, cps, regressors=[x])
    a, b = design_x.T @ design_x + ridge(len(cps), n_regressors=1, cp=0.0, reg=0.0), design_x.T @ y
    best = np.linalg.solve(a, b)
    if rule * best[-1] < 0:
        best = np.zeros_like(best)
        best[:-1] = np.linalg.solve(a[:-1, :-1], b[:-1])
    objective = lambda z: 0.5 * z @ a @ z - b @ z
    assert objective(got) == pytest.approx(objective(best), rel=1e-6, abs=0)
    assert rule * got[-1] >= 0
    if best[-1] == 0.0:
        assert got[-1] == 0.0
    np.testing.assert_allclose(design_x @ got, design_x @ best, rtol=0, atol=1e-6)


_LEVEL_REFERENCES = {}


def _level_reference(seed):
    """The lasso minimum of the series about its mean (the intercept takes no ridge, so a
    level only moves the intercept): coefficients without the level, the design, the ridge."""
    if seed not in _LEVEL_REFERENCES:
        t, y = level_series(seed)
        cps = [float(t[r]) for r in changepoint_rows(len(t), 25)]
        x = design(t, cps, yearly=10)  # 2,000 days take the automatic yearly order 10
        lam = ridge(25, yearly=10)
        penalised = np.zeros(x.shape[1], dtype=bool)
        penalised[2:27] = True
        best = lasso_minimum(x.T @ x + lam, x.T @ (y - y.mean()), 3000.0, penalised)
        best[0] += y.mean()
        _LEVEL_REFERENCES[seed] = (best, cps, lam)
    return _LEVEL_REFERENCES[seed]


@pytest.mark.parametrize("seed", [0, 1, 4])
@pytest.mark.parametrize("level", [0.0, 1e6, 1e8, 3e8, 1e9, -1e9])
def test_l1_changepoint_fit_far_from_zero_is_the_fit_at_unit_one_plus_the_level(seed, level):
    # The data spread over ~120 units whatever the level: the fit at + L must be the
    # minimum of the same penalised problem with L added to the intercept, not a point
    # that rounding of level-sized objective terms or tolerances let through.
    t, y = level_series(seed)
    best, cps, lam = _level_reference(seed)
    m = P(changepoint_l1_regularization=3000.0, weekly_fourier_order=0, auto_weekly_seasonality=False)
    m.fit(frame({"s": (days("2020-01-01", len(t)), y + level)}))
    fitted = json.loads(m.to_json())["model"]["fitted"]["series"]["s"]
    assert fitted["changepoints"] == cps
    got = np.array(fitted["coefficients"])
    residuals = np.array(fitted["residuals"])

    def objective(coefficients, r):
        return 0.5 * r @ r + 0.5 * coefficients @ lam @ coefficients + 3000.0 * np.abs(coefficients[2:27]).sum()

    x = design(t, cps, yearly=10)
    reference = objective(best, y - x @ best)
    assert objective(got, residuals) == pytest.approx(reference, rel=1e-6, abs=0)
    assert abs(np.count_nonzero(got[2:27]) - np.count_nonzero(best[2:27])) <= 1
    future = design(np.arange(len(t), len(t) + 14, dtype=float), cps, yearly=10)
    np.testing.assert_allclose(means(m.predict(14)) - level, future @ best, rtol=0, atol=1e-3)


@pytest.mark.parametrize("level", [1e8, 1e9, -1e9])
@pytest.mark.parametrize("effect,rule", [(-2.0, 1), (2.0, -1), (2.0, 1)])
def test_sign_constrained_fit_far_from_zero_is_the_bounded_minimum_plus_the_level(effect, rule, level):
    n = 200
    t = np.arange(n, dtype=float)
    rng = np.random.default_rng(0)
    x = t / 50 + rng.normal(0, 0.05, n)
    y = 5 + 0.1 * t - 0.3 * np.maximum(t - 120, 0) + effect * x + rng.normal(0, 1, n)
    m = P(changepoint_range=0.9, changepoint_l2_regularization=0.0, regressor_standardization="none",
          regressor_l2_regularization=0.0, extra_regressors=["x"], extra_regressor_monotonic_constraints={"x": rule},
          weekly_fourier_order=0, auto_weekly_seasonality=False, auto_yearly_seasonality=False,
          future_regressors={"x": [4.0] * 3})
    m.fit(frame({"s": (days("2020-01-01", n), y + level)}, covariates={"s": {"x": x}}))
    fitted = json.loads(m.to_json())["model"]["fitted"]["series"]["s"]
    cps = [float(r) for r in changepoint_rows(n, 25, 0.9)]
    got = np.array(fitted["coefficients"])
    residuals = np.array(fitted["residuals"])

    # The bounded least squares of the series without the level (no ridge anywhere here).
    design_x = design(t, cps, regressors=[x])
    a, b = design_x.T @ design_x, design_x.T @ y
    best = np.linalg.solve(a, b)
    if rule * best[-1] < 0:
        best = np.zeros_like(best)
        best[:-1] = np.linalg.solve(a[:-1, :-1], b[:-1])
    r_best = y - design_x @ best
    assert 0.5 * residuals @ residuals == pytest.approx(0.5 * r_best @ r_best, rel=1e-6, abs=0)
    assert rule * got[-1] >= 0
    if best[-1] == 0.0:
        assert got[-1] == 0.0
    future = design(np.arange(n, n + 3, dtype=float), cps, regressors=[np.full(3, 4.0)])
    np.testing.assert_allclose(means(m.predict(3)) - level, future @ best, rtol=0, atol=1e-4)
