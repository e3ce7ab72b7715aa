"""A plain-Python run of the deep models' CPU trainer and of their
single-precision prediction path, written from the model's description
(fixed start, per-row SGD, decay on weights only), for the value tests."""
import math

import numpy as np


def hidden_units(width):
    return min(max(width, 2), 8)


def plain_sum(values):
    """Left to right from zero (the built-in sum compensates its rounding)."""
    total = 0.0
    for v in values:
        total += v
    return total


def column_means(rows):
    n = len(rows)
    return [plain_sum(r[j] for r in rows) / n for j in range(len(rows[0]))]


def train(rows, targets, means, intercept, logistic):
    width = len(rows[0])
    h = hidden_units(width)
    hw = [[((((k + 1) * (j + 3)) % 7) - 3) * 0.03 for j in range(width)] for k in range(h)]
    hb = [0.0] * h
    ow = [0.05 if k % 2 == 0 else -0.05 for k in range(h)]
    b = intercept
    rate = 0.05 if logistic else 0.02
    for _ in range(240):
        for row, y in zip(rows, targets):
            x = [row[j] - means[j] for j in range(width)]
            a = []
            for k in range(h):
                s = 0.0
                for j in range(width):
                    s += hw[k][j] * x[j]
                a.append(math.tanh(hb[k] + s))
            z = b
            for k in range(h):
                z += a[k] * ow[k]
            g = 1.0 / (1.0 + math.exp(-z)) - y if logistic else 2.0 * (z - y)
            b -= rate * g
            for k in range(h):
                v = ow[k]
                ow[k] = v - rate * (0.0001 * v + g * a[k])
                d = (1.0 - a[k] * a[k]) * g * v
                hb[k] -= rate * d
                for j in range(width):
                    hw[k][j] -= rate * (0.0001 * hw[k][j] + d * x[j])
    return hw, hb, ow, b


def effective_weights(hw, ow, width):
    w = [0.0] * width
    for k in range(min(len(hw), len(ow))):
        for j in range(min(len(hw[k]), width)):
            w[j] += ow[k] * hw[k][j]
    return w


def logit(p):
    p = min(max(p, 0.000001), 0.999999)
    return math.log(p / (1.0 - p))


def predict_f32(rows, means, hw, hb, ow, base):
    """Centred rows and weights rounded to 32 bits, tanh in 32 bits, widened
    before the 64-bit output weights."""
    x = (np.asarray(rows, dtype=np.float64) - np.asarray(means)).astype(np.float32)
    w = np.asarray(hw, dtype=np.float32)
    pre = x @ w.T + np.asarray(hb, dtype=np.float32)
    act = np.tanh(pre.astype(np.float32)).astype(np.float64)
    return np.asarray(base) + act @ np.asarray(ow, dtype=np.float64)


def logistic_slope(candidates, responses, iterations=100):
    """The maximum-likelihood slope of logit P = a + b c, by plain
    iteratively reweighted least squares in NumPy (for data that are not
    separable, where the maximum exists)."""
    c = np.asarray(candidates, dtype=np.float64)
    y = np.asarray(responses, dtype=np.float64)
    design = np.column_stack([np.ones_like(c), c - c.mean()])
    beta = np.zeros(2)
    for _ in range(iterations):
        p = 1.0 / (1.0 + np.exp(-design @ beta))
        w = p * (1.0 - p)
        beta = beta + np.linalg.solve(design.T @ (design * w[:, None]), design.T @ (y - p))
    return float(beta[1])
