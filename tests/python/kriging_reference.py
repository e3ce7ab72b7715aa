"""Ordinary and linear-drift kriging written from the formulas with NumPy,
independent of the native code: the bordered semivariance system solved by
numpy.linalg.solve, the empirical variogram by brute force over pairs."""

import math

import numpy as np

SHAPES = {
    "exponential": lambda h: 1.0 - np.exp(-h),
    "gaussian": lambda h: 1.0 - np.exp(-(h * h)),
    "spherical": lambda h: np.where(h < 1.0, 1.5 * h - 0.5 * h ** 3, 1.0),
    "linear": lambda h: h,
}


def distances(a, b, angle=0.0, scaling=1.0):
    a = np.asarray(a, float)[:, :2]
    b = np.asarray(b, float)[:, :2]
    d = a[:, None, :] - b[None, :, :]
    t = np.deg2rad(angle)
    along = d[..., 0] * np.cos(t) + d[..., 1] * np.sin(t)
    across = (d[..., 1] * np.cos(t) - d[..., 0] * np.sin(t)) / scaling
    return np.hypot(along, across)


def gamma(d, model="exponential", range_=1.0, nugget=0.0, sill=1.0):
    return nugget + sill * SHAPES[model](np.asarray(d) / range_)


def drift_rows(points, drift):
    p = np.asarray(points, float)
    if drift == "linear":
        return np.column_stack([np.ones(len(p)), p[:, 0], p[:, 1]])
    return np.ones((len(p), 1))


def krige(obs, targets, model="exponential", range_=1.0, nugget=0.0, sill=1.0, drift="ordinary", angle=0.0,
          scaling=1.0):
    """(means, variances, weights) of every target from all observations."""
    obs = np.asarray(obs, float)
    targets = np.asarray(targets, float)
    n = len(obs)
    g = gamma(distances(obs, obs, angle, scaling), model, range_, nugget, sill)
    np.fill_diagonal(g, 0.0)
    f = drift_rows(obs, drift)
    t = f.shape[1]
    a = np.zeros((n + t, n + t))
    a[:n, :n] = g
    a[:n, n:] = f
    a[n:, :n] = f.T
    r = np.vstack([gamma(distances(obs, targets, angle, scaling), model, range_, nugget, sill),
                   drift_rows(targets, drift).T])
    s = np.linalg.solve(a, r)
    means = s[:n].T @ obs[:, 2]
    variances = np.sum(s * r, axis=0)
    return means, np.maximum(variances, 0.0), s[:n].T


def variogram_pairs(obs, angle=0.0, scaling=1.0):
    obs = np.asarray(obs, float)
    i, j = np.triu_indices(len(obs), 1)
    d = distances(obs, obs, angle, scaling)[i, j]
    sv = 0.5 * (obs[i, 2] - obs[j, 2]) ** 2
    return d, sv


def empirical_bins(obs, bin_count, max_distance=None, angle=0.0, scaling=1.0):
    d, sv = variogram_pairs(obs, angle, scaling)
    if max_distance is not None:
        keep = d <= max_distance
        d, sv = d[keep], sv[keep]
    lag = max_distance if max_distance is not None else d.max()
    width = lag / bin_count
    b = np.minimum(np.floor(d / width).astype(np.int64), bin_count - 1)
    out = []
    for k in np.unique(b):
        m = b == k
        out.append({"lag_min": width * int(k), "lag_max": width * (int(k) + 1), "mean_distance": d[m].mean(),
                    "semivariance": sv[m].mean(), "pair_count": int(m.sum())})
    return out


def random_observations(n, seed, scale=10.0, offset=0.0):
    rng = np.random.default_rng(seed)
    xy = rng.uniform(0, scale, size=(n, 2)) + offset
    z = np.sin(xy[:, 0] / scale * 3) + np.cos(xy[:, 1] / scale * 2) + 0.1 * rng.standard_normal(n)
    return [(float(x), float(y), float(v)) for (x, y), v in zip(xy, z)]


def row_cholesky_with_jitter(a, jitter, pivot_fails=lambda d, diagonal, m: d <= 0.0):
    """The native row-by-row factorisation A = L L^T in plain floats, retried with
    1e-11 ... 1e-8 x jitter added to the diagonal; a pivot d fails when it is not finite
    or pivot_fails(d, a_ii, m). Returns L as lists of rows, or None when every try fails."""
    a, m = [[float(v) for v in row] for row in a], len(a)
    for attempt in range(5):
        if attempt:
            for i in range(m):
                a[i][i] += 10.0 ** (attempt - 12) * jitter
        L, ok = [[0.0] * m for _ in range(m)], True
        for i in range(m):
            for j in range(i + 1):
                s = 0.0
                for t in range(j):
                    s += L[i][t] * L[j][t]
                if i == j:
                    d = a[i][i] - s
                    if not math.isfinite(d) or pivot_fails(d, a[i][i], m):
                        ok = False
                        break
                    L[i][i] = math.sqrt(d)
                else:
                    L[i][j] = (a[i][j] - s) / L[j][j]
            if not ok:
                break
        if ok:
            return L
    return None


def exact_krige(obs, target, model="exponential", range_=1.0, nugget=0.0, sill=1.0, drift="ordinary", digits=90):
    """The kriging mean at one target from the same doubles, the bordered system
    solved by Gauss-Jordan in `digits`-digit decimal arithmetic (isotropic)."""
    from decimal import Decimal, localcontext

    with localcontext() as ctx:
        ctx.prec = digits
        pts = [(Decimal(x), Decimal(y)) for x, y, _ in obs]
        t = (Decimal(target[0]), Decimal(target[1]))
        r, g, s = Decimal(range_), Decimal(nugget), Decimal(sill)

        def semivariance(a, b):
            h = ((a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2).sqrt() / r
            if model == "exponential":
                shape = 1 - (-h).exp()
            elif model == "gaussian":
                shape = 1 - (-(h * h)).exp()
            elif model == "spherical":
                shape = Decimal(1) if h >= 1 else Decimal("1.5") * h - Decimal("0.5") * h ** 3
            else:
                shape = h
            return g + s * shape

        def terms(p):
            return [Decimal(1), p[0], p[1]] if drift == "linear" else [Decimal(1)]

        n, k = len(pts), len(terms(t))
        rows = [[Decimal(0) if i == j else semivariance(p, q) for j, q in enumerate(pts)] + terms(p)
                + [semivariance(p, t)] for i, p in enumerate(pts)]
        rows += [[terms(p)[m] for p in pts] + [Decimal(0)] * k + [terms(t)[m]] for m in range(k)]
        size = n + k
        for c in range(size):
            pivot = max(range(c, size), key=lambda q: abs(rows[q][c]))
            rows[c], rows[pivot] = rows[pivot], rows[c]
            for q in range(size):
                if q != c and rows[q][c] != 0:
                    f = rows[q][c] / rows[c][c]
                    rows[q] = [a - f * b for a, b in zip(rows[q], rows[c])]
        return float(sum(rows[i][size] / rows[i][i] * Decimal(obs[i][2]) for i in range(n)))
