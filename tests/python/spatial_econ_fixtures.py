"""Small spatial regression fixtures and independent NumPy references."""

import numpy as np

from venlora import _native


def nearest_neighbour_weights(points, k, isolated=0):
    """Row-standardised weights of each point's k nearest others, the first
    `isolated` points left without neighbours: (rows, cols, dense matrix)."""
    n = len(points)
    distance = ((points[:, None, :] - points[None, :, :]) ** 2).sum(-1)
    np.fill_diagonal(distance, np.inf)
    rows = np.repeat(np.arange(isolated, n), k)
    cols = np.argsort(distance, axis=1)[isolated:, :k].ravel()
    w = np.zeros((n, n))
    w[rows, cols] = 1.0 / k
    return rows, cols, w


def rook_lattice(k):
    rows, cols = [], []
    for i in range(k):
        for j in range(k):
            for di, dj in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                ii, jj = i + di, j + dj
                if 0 <= ii < k and 0 <= jj < k:
                    rows.append(i * k + j)
                    cols.append(ii * k + jj)
    return rows, cols


def lattice_problem(k=10, rho=0.4, seed=3, durbin=False, error=False):
    """Rook lattice weights (row-standardised), features and a target drawn from a spatial model."""
    n = k * k
    rows, cols = rook_lattice(k)
    w = np.zeros((n, n))
    w[rows, cols] = 1.0
    w /= w.sum(axis=1, keepdims=True)
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, 2))
    mean = 1.0 + x @ np.array([1.5, -2.0])
    if durbin:
        mean = mean + (w @ x) @ np.array([0.5, 0.25])
    eps = rng.normal(size=n)
    a = np.eye(n) - rho * w
    y = mean + np.linalg.solve(a, eps) if error else np.linalg.solve(a, mean + eps)
    weights = _native.SpatialWeights(n, n, rows, cols, [1.0] * len(rows))
    return x, y, w, weights


def lag_log_likelihood(rho, y, d, w):
    """Concentrated log-likelihood of the lag model at rho, by NumPy."""
    n = len(y)
    target = y - rho * (w @ y)
    beta, *_ = np.linalg.lstsq(d, target, rcond=None)
    e = target - d @ beta
    sigma2 = e @ e / n
    _, logdet = np.linalg.slogdet(np.eye(n) - rho * w)
    return logdet - n / 2 * (np.log(2 * np.pi * sigma2) + 1), beta


def error_log_likelihood(lam, y, d, w):
    n = len(y)
    target = y - lam * (w @ y)
    ds = d - lam * (w @ d)
    beta, *_ = np.linalg.lstsq(ds, target, rcond=None)
    e = target - ds @ beta
    sigma2 = e @ e / n
    _, logdet = np.linalg.slogdet(np.eye(n) - lam * w)
    return logdet - n / 2 * (np.log(2 * np.pi * sigma2) + 1), beta


def morans_i(z, w):
    z = z - z.mean()
    return len(z) / w.sum() * (z @ w @ z) / (z @ z)
