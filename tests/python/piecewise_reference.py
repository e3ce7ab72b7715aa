"""An independent NumPy build of the piecewise design and its ridge solve."""
import datetime as dt
import math

import numpy as np

TWO_PI = 6.283185307179586


def changepoint_rows(n, count, share=1.0):
    if count == 0 or n < 3:
        return []
    m = max(int(math.floor((n - 1) * share)), 1)
    d = min(n - 2, m)
    q = min(count, max(d - 1, 1))
    return [min(d, max(1, (i * d) // (q + 1))) for i in range(1, q + 1)]


def fourier(t, order, period):
    cols = []
    for k in range(1, order + 1):
        angle = k * TWO_PI * t / period
        cols += [np.sin(angle), np.cos(angle)]
    return cols


def standardise(train):
    train = np.asarray(train, dtype=float)
    if np.all((np.abs(train) <= 1e-12) | (np.abs(train - 1) <= 1e-12)):
        return 0.0, 1.0
    sd = train.std()
    return (train.mean(), sd) if sd > 1e-12 else (0.0, 1.0)


def design(t, cps, yearly=0, weekly=0, customs=(), events=(), regressors=()):
    """t: elapsed days; events: (name, event day, lower, upper) with the day in
    elapsed days; regressors: already standardised value arrays."""
    cols = [np.ones_like(t), t] + [np.maximum(t - c, 0.0) for c in cps]
    cols += fourier(t, yearly, 365.25) + fourier(t, weekly, 7.0)
    for period, order in customs:
        cols += fourier(t, order, period)
    keys = sorted({(name.encode(), o) for name, _, lo, hi in events for o in range(lo, hi + 1)})
    for name, o in keys:
        hit = np.zeros_like(t, dtype=bool)
        for other, day, lo, hi in events:
            if other.encode() == name and lo <= o <= hi:
                hit |= np.floor(t) - day == o
        cols.append(hit.astype(float))
    cols += [np.asarray(r, dtype=float) for r in regressors]
    return np.column_stack(cols)


def ridge(n_cp, yearly=0, weekly=0, customs=(), n_event_cols=0, n_regressors=0, cp=0.05, seas=0.01, ev=0.01, reg=0.01):
    lam = [0.0] + [cp] * (1 + n_cp)
    lam += [seas] * (2 * (yearly + weekly + sum(o for _, o in customs)))
    lam += [ev] * n_event_cols + [reg] * n_regressors
    return np.diag(lam)


def solve(x, y, lam, w=None):
    w = np.ones(len(y)) if w is None else w
    a = x.T @ (x * w[:, None]) + lam
    return np.linalg.solve(a, x.T @ (w * y)), a


def huber_weights(r, delta):
    a = np.abs(r[np.isfinite(r)])
    med = np.median(a) if a.size else 0.0
    if med > 0:
        s = max(1.4826 * med, 1e-12)
    else:
        q = float(np.sum(a * a))
        s = max(math.sqrt(q / a.size), 1e-12) if a.size and q > 0 else 1.0
    t = delta * s
    out = np.ones_like(r)
    big = np.abs(r) > t
    out[big] = np.clip(t / np.abs(r[big]), 0, 1)
    return out


def days(start, n, step=1):
    base = dt.datetime.fromisoformat(start)
    return [(base + dt.timedelta(days=i * step)).strftime("%Y-%m-%dT%H:%M:%S") for i in range(n)]


def level_series(seed, n=2000):
    """Daily rows of a trend whose slope changes three times (+0.1, -0.2, +0.15 past the
    6th, 13th and 20th of 25 even knots), noise of sd 1: elapsed days and targets."""
    t = np.arange(n, dtype=float)
    knots = np.linspace(0, n, 26)[1:]
    rng = np.random.default_rng(seed)
    slope = 0.05 + 0.1 * (t > knots[5]) - 0.2 * (t > knots[12]) + 0.15 * (t > knots[19])
    return t, 10 + np.cumsum(slope) + rng.normal(0, 1, n)


def hours(start, n):
    base = dt.datetime.fromisoformat(start)
    return [(base + dt.timedelta(hours=i)).strftime("%Y-%m-%dT%H:%M:%S") for i in range(n)]


def page_changepoint_series():
    """The forecasting page's 2,000 daily rows: three slope changes on rows of the default
    grid over a weekly swing, noise of sd 0.01: elapsed days and targets."""
    rng = np.random.default_rng(1)
    t = np.arange(2000)
    knots = [float(t[i * 1998 // 26]) for i in (7, 14, 20)]
    y = 10 + 0.02 * t + np.sin(2 * np.pi * t / 7) + rng.normal(0, 0.01, 2000)
    for knot, change in zip(knots, (0.03, -0.05, 0.04)):
        y += change * np.maximum(t - knot, 0)
    return t, y


def last_residual(y):
    """The default piecewise fit's last in-sample residual."""
    t = np.arange(len(y), dtype=float)
    cps = [float(t[k]) for k in changepoint_rows(len(y), 25)]
    x = design(t, cps, weekly=3)
    beta, _ = solve(x, y, ridge(len(cps), weekly=3))
    return (y - x @ beta)[-1]
