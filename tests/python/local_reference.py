"""Independent reference computations of the classical local forecasters,
written from the formulas (NumPy where it helps), used to check the native
results on data the worked examples do not cover."""

import datetime

import numpy as np

START = datetime.date(2024, 1, 1)


def daily_rows(series):
    """(series_id, timestamp, target) rows, daily from 2024-01-01."""
    rows = []
    for sid, values in series.items():
        rows += [(sid, (START + datetime.timedelta(days=i)).isoformat(), float(v)) for i, v in enumerate(values)]
    return rows


def panel(count, seed, low=30, high=60, season=12, positive=True):
    rng = np.random.default_rng(seed)
    out = {}
    for s in range(count):
        n = int(rng.integers(low, high + 1))
        t = np.arange(n)
        level = rng.uniform(50, 150)
        y = level + rng.uniform(-0.3, 0.8) * t + rng.uniform(1, 10) * np.sin(2 * np.pi * t / season) + rng.normal(0, 2, n)
        out[f"series_{s:04d}"] = np.maximum(y, 1.0) if positive else y
    return out


# ---------------------------------------------------------------- theta

def seasonal_pattern(y, m, multiplicative):
    y = np.asarray(y, dtype=float)
    means = np.array([y[k::m].mean() for k in range(m)])
    if multiplicative:
        q = means / y.mean()
        return q / q.mean()
    return means - means.mean()


def decomposition_pattern(y, m, multiplicative):
    """Classical decomposition indices: the series less (divided by) its centred
    moving average of m points (2 x m for even m), averaged by phase over the
    positions where the average is defined, then centred on 0 (1)."""
    y = np.asarray(y, dtype=float)
    weights = np.ones(m) if m % 2 else np.r_[0.5, np.ones(m - 1), 0.5]
    trend = np.convolve(y, weights / m, mode="valid")
    first = m // 2
    positions = np.arange(first, first + len(trend))
    detrended = y[positions] / trend if multiplicative else y[positions] - trend
    means = np.array([detrended[positions % m == k].mean() for k in range(m)])
    return means / means.mean() if multiplicative else means - means.mean()


def theta_forecast(y, theta, alpha, h, m=None, multiplicative=False, pattern_of=decomposition_pattern):
    """The h-step forecasts of the theta method in its smoothing-with-drift form."""
    y = np.asarray(y, dtype=float)
    n = len(y)
    pattern = None
    a = y.copy()
    if m:
        pattern = pattern_of(y, m, multiplicative)
        idx = np.arange(n) % m
        a = y / pattern[idx] if multiplicative else y - pattern[idx]
    t = np.arange(n)
    slope = np.polyfit(t, a, 1)[0] if n > 1 else 0.0
    s = a[0]
    for i in range(1, n):
        s = alpha * a[i - 1] + (1 - alpha) * s
    level = alpha * a[-1] + (1 - alpha) * s
    steps = np.arange(1, h + 1)
    g = level + slope * (1 - 1 / theta) * ((1 - (1 - alpha) ** n) / alpha + steps - 1)
    if pattern is not None:
        k = (n + steps - 1) % m
        g = g * pattern[k] if multiplicative else g + pattern[k]
    return g


# ---------------------------------------------------------------- ETS

def ets_forecast(y, alpha, beta, h, gamma=None, m=None, phi=1.0):
    y = np.asarray(y, dtype=float)
    n = len(y)
    if m:
        p = list(seasonal_pattern(y, m, False))
        level = y[0] - p[0]
        trend = np.mean((y[m:2 * m] - y[:m]) / m)
    else:
        p = None
        level, trend = y[0], y[1] - y[0]
    fitted = [y[0]]
    for t in range(1, n):
        s = p[t % m] if p else 0.0
        base = level + phi * trend
        fitted.append(base + s)
        new_level = (1 - alpha) * base + alpha * (y[t] - s)
        if p:
            p[t % m] = (1 - gamma) * p[t % m] + gamma * (y[t] - new_level)
        trend = (1 - beta) * phi * trend + beta * (new_level - level)
        level = new_level
    out = []
    for step in range(1, h + 1):
        damp = step if phi == 1.0 else sum(phi ** j for j in range(1, step + 1))
        out.append((p[(n + step - 1) % m] if p else 0.0) + level + damp * trend)
    return np.array(out), np.array(fitted)


# ---------------------------------------------------------------- ARIMA

def _arima_fitted(w, c, ar, ma, prior):
    m = max(len(ar), len(ma))
    fitted = np.array(w, dtype=float)
    resid = np.zeros(len(w))
    for t in range(m, len(w)):
        v = c + sum(ar[i] * w[t - 1 - i] for i in range(len(ar))) + sum(ma[j] * prior[t - 1 - j] for j in range(len(ma)))
        fitted[t] = v
        resid[t] = w[t] - v
    return fitted, resid


def arima_forecast(y, p, d, q, h):
    """Conditional least squares on centred lags and residual lags (six passes
    for MA terms), the constant from the means, with a ridge of 1e-10 times the
    mean diagonal of the centred cross products, solved by NumPy; forecasts
    undifferenced onto the last levels."""
    y = np.asarray(y, dtype=float)
    w = np.diff(y, n=d) if d else y.copy()
    m = max(p, q)
    e = np.zeros(len(w))
    c, ar, ma = w.mean(), np.zeros(p), np.zeros(q)
    for _ in range(1 if q == 0 else 6):
        if p or q:
            x = np.array([[w[t - 1 - i] for i in range(p)] + [e[t - 1 - j] for j in range(q)]
                          for t in range(m, len(w))])
            x_mean, y_mean = x.mean(axis=0), w[m:].mean()
            xc = x - x_mean
            gram = xc.T @ xc
            scale = np.trace(gram) / (p + q) or 1.0
            beta = np.linalg.solve(gram / scale + 1e-10 * np.eye(p + q), xc.T @ (w[m:] - y_mean) / scale)
            c, ar, ma = y_mean - x_mean @ beta, beta[:p], beta[p:]
        _, e = _arima_fitted(w, c, ar, ma, e)
    _, e = _arima_fitted(w, c, ar, ma, e)
    hist, errs = list(w[len(w) - p:]) if p else [], list(e[len(e) - q:]) if q else []
    levels = [y[-1], y[-1] - y[-2], y[-1] - 2 * y[-2] + y[-3]][: d + 1] if len(y) >= 3 else [y[-1], y[-1] - y[-2]][: d + 1]
    out = []
    for _ in range(h):
        g = c + sum(ar[k] * hist[-1 - k] for k in range(p)) + sum(ma[k] * errs[-1 - k] for k in range(q))
        if p:
            hist = hist[1:] + [g]
        if q:
            errs = errs[1:] + [0.0]
        for j in range(d - 1, -1, -1):
            g = g + levels[j]
            levels[j] = g
        out.append(g)
    return np.array(out), ar, ma
