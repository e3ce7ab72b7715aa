"""The step bound of the graph models' forecasts, computed apart in NumPy
from a standardised history [time][node]: how far past the history's range
step k may reach."""

import numpy as np

SIGNIFICANCE = 3.0


def _drift(z, i, first, last):
    d = z[first + 1:last + 1, i] - z[first:last, i]
    d = d[np.isfinite(d)]
    if len(d) < 2:
        return None
    mean = d.mean()
    return mean, SIGNIFICANCE * d.std(ddof=1) / np.sqrt(len(d))


def _fitted_slope(z, i):
    v = z[:, i]
    ok = np.isfinite(v)
    if ok.sum() < 3:
        return 0.0
    t = np.arange(len(v), dtype=float)
    tc, vc = t[ok] - t[ok].mean(), v[ok] - v[ok].mean()
    sxx = (tc * tc).sum()
    b = (tc * vc).sum() / sxx
    e = np.full(len(v), np.nan)
    e[ok] = vc - b * tc
    squares = np.nansum(e * e)
    r = max(np.nansum(e[1:] * e[:-1]) / squares, 0.0) if squares > 0 else 0.0
    if r >= 1:
        return 0.0
    error = np.sqrt(squares / (ok.sum() - 2) / sxx) * np.sqrt((1 + r) / (1 - r))
    return max(abs(b) - SIGNIFICANCE * error, 0.0)


def _steady_growth(z, i):
    d = np.diff(z[:, i])
    if len(d) < 3 or not np.all(np.isfinite(d)) or not (np.all(d > 0) or np.all(d < 0)):
        return None
    logs = np.log(np.abs(d))
    t = np.arange(len(logs), dtype=float)
    b, a = np.polyfit(t - t.mean(), logs, 1)
    e = logs - a - b * (t - t.mean())
    error = np.sqrt((e * e).sum() / (len(logs) - 2) / ((t - t.mean()) ** 2).sum())
    if not b - SIGNIFICANCE * error > 0:
        return None
    return np.exp(a + b * (t[-1] - t.mean())), np.exp(b)


def _halves_growth(z, i):
    steps = z.shape[0] - 1
    half = steps // 2
    early, late = _drift(z, i, 0, half), _drift(z, i, steps - half, steps)
    if not early or not late or (early[0] > 0) != (late[0] > 0):
        return None
    a, b = abs(early[0]), abs(late[0])
    if not a > early[1] or not b - late[1] > a + early[1]:
        return None
    rate = (b / a) ** (1.0 / (steps - half))
    return (b * half * (rate - 1) / (rate - rate ** (1 - half)), rate) if rate > 1 else None


def step_bound(z):
    """(lo, hi, allowance(k)) of a standardised history z."""
    z = np.asarray(z, dtype=float)
    finite = z[np.isfinite(z)]
    lo, hi = (finite.min(), finite.max()) if finite.size else (0.0, 0.0)
    span = hi - lo if hi > lo else 1.0
    trend, growth = 0.0, []
    if z.shape[0] >= 3:
        for i in range(z.shape[1]):
            whole = _drift(z, i, 0, z.shape[0] - 1)
            if whole:
                trend = max(trend, abs(whole[0]) - whole[1])
            trend = max(trend, _fitted_slope(z, i))
            g = _steady_growth(z, i) or _halves_growth(z, i)
            if g:
                growth.append(g)

    def allowance(k):
        travel = trend * k
        for last, rate in growth:
            travel = max(travel, last * rate * np.expm1(k * np.log(rate)) / (rate - 1))
        return 100 * (span + travel)

    return lo, hi, allowance
