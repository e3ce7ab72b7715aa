"""Independent reference loops of the two Kalman filters, their smoothers and
forecast distributions, written from the textbook recursions with explicit
2x2 matrices (NumPy), used to check the native results."""

import math

import numpy as np

LN_2PI = math.log(2.0 * math.pi)


def local_level(y, q, r):
    y = np.asarray(y, dtype=float)
    a, p = y[0], r
    steps, filtered = [], [(a, p)]
    for t in range(1, len(y)):
        pp = p + q
        f = pp + r
        v = y[t] - a
        k = pp / f
        a_new = a + k * v
        p_new = (1 - k) ** 2 * pp + k * k * r
        steps.append(dict(step=t, observed=y[t], prior_level=a, prior_variance=pp, level=a_new, variance=p_new,
                          innovation=v, innovation_variance=f, gain=k,
                          log_likelihood=-0.5 * (math.log(f) + LN_2PI + v * v / f)))
        a, p = a_new, p_new
        filtered.append((a, p))
    smoothed = list(filtered)
    for s in range(len(y) - 1, 0, -1):
        pw_level, pw = filtered[s - 1]
        pp = steps[s - 1]["prior_variance"]
        j = pw / pp
        ms, ss = smoothed[s]
        smoothed[s - 1] = (pw_level + j * (ms - steps[s - 1]["prior_level"]), pw + j * j * (ss - pp))
    return steps, smoothed, (a, p)


def local_linear_trend(y, ql, qt, r):
    y = np.asarray(y, dtype=float)
    T = np.array([[1.0, 1.0], [0.0, 1.0]])
    Q = np.diag([ql, qt])
    x = np.array([y[0], 0.0])
    P = np.diag([r, r])
    steps, filtered = [], [(x.copy(), P.copy())]
    for t in range(1, len(y)):
        xp = T @ x
        Pp = T @ P @ T.T + Q
        f = Pp[0, 0] + r
        v = y[t] - xp[0]
        K = Pp[:, 0] / f
        A = np.eye(2) - np.outer(K, [1.0, 0.0])
        P = A @ Pp @ A.T + r * np.outer(K, K)
        P = (P + P.T) / 2
        x = xp + K * v
        steps.append(dict(step=t, observed=y[t], prior_level=xp[0], prior_trend=xp[1], prior_covariance=Pp,
                          level=x[0], trend=x[1], covariance=P.copy(), innovation=v, innovation_variance=f,
                          level_gain=K[0], trend_gain=K[1],
                          log_likelihood=-0.5 * (math.log(f) + LN_2PI + v * v / f)))
        filtered.append((x.copy(), P.copy()))
    smoothed = list(filtered)
    for s in range(len(y) - 1, 0, -1):
        xw, Pw = filtered[s - 1]
        st = steps[s - 1]
        Pp = st["prior_covariance"]
        J = Pw @ T.T @ np.linalg.inv(Pp)
        xs, Ss = smoothed[s]
        prior = np.array([st["prior_level"], st["prior_trend"]])
        smoothed[s - 1] = (xw + J @ (xs - prior), Pw + J @ (Ss - Pp) @ J.T)
    return steps, smoothed, (x, P)


def diagnostics(steps, n, k):
    v = np.array([s["innovation"] for s in steps])
    f = np.array([s["innovation_variance"] for s in steps])
    ll = float(sum(s["log_likelihood"] for s in steps))
    m = len(steps)
    z = v / np.sqrt(f)
    return dict(observation_count=n, fitted_count=m, log_likelihood=ll, aic=2 * k - 2 * ll,
                bic=k * math.log(m) - 2 * ll, mse=float(np.mean(v ** 2)), rmse=math.sqrt(float(np.mean(v ** 2))),
                mae=float(np.mean(np.abs(v))), mean_standardized_innovation=float(np.mean(z)),
                max_abs_standardized_innovation=float(np.max(np.abs(z))))


def trend_distribution(level, trend, P, ql, qt, r, horizon, z):
    """Propagates the state covariance step by step (no closed form)."""
    T = np.array([[1.0, 1.0], [0.0, 1.0]])
    Q = np.diag([ql, qt])
    x = np.array([level, trend])
    out = []
    for k in range(1, horizon + 1):
        x = T @ x
        P = T @ P @ T.T + Q
        var = P[0, 0] + r
        out.append(dict(step=k, mean=x[0], variance=var, lower=x[0] - z * math.sqrt(var),
                        upper=x[0] + z * math.sqrt(var)))
    return out


def level_distribution(level, variance, q, r, horizon, z):
    out = []
    p = variance
    for k in range(1, horizon + 1):
        p = p + q
        var = p + r
        out.append(dict(step=k, mean=level, variance=var, lower=level - z * math.sqrt(var),
                        upper=level + z * math.sqrt(var)))
    return out


def holdout_score(y, w, filt, dist):
    """(sse, nll, count) of one series for one candidate: filt(train) gives the
    final state, dist(state, w) the forecast rows."""
    train, held = y[: len(y) - w], y[len(y) - w:]
    rows = dist(filt(train), w)
    sse = nll = 0.0
    for value, row in zip(held, rows):
        e = value - row["mean"]
        sse += e * e
        nll += 0.5 * (math.log(row["variance"]) + LN_2PI + e * e / row["variance"])
    return sse, nll, w


def default_window(n, m):
    d = 1 if n < 5 else min(n // 5, 12)
    return min(n - m, d)


def long_quiet_series(name):
    """Long series whose process variances are small beside the observation
    variance, where smoothing shrinks the early variances by many orders of
    magnitude: (values, (level, trend, observation variance))."""
    if name == "trend":  # 5 + 0.01 t + N(0, 1)
        rng = np.random.default_rng(0)
        return list(5 + 0.01 * np.arange(2000) + rng.normal(size=2000)), (1e-4, 1e-8, 10.0)
    if name == "walk":  # a slow random-walk level
        rng = np.random.default_rng(1)
        return list(20 + np.cumsum(rng.normal(0, 1e-3, 1000)) + rng.normal(size=1000)), (1e-6, 1e-10, 1.0)
    if name == "noisy":  # a steep trend under heavy noise
        rng = np.random.default_rng(2)
        return list(100 + 0.05 * np.arange(5000) + rng.normal(0, 30, 5000)), (0.01, 1e-8, 1000.0)
    raise KeyError(name)


LONG_QUIET = ["trend", "walk", "noisy"]
