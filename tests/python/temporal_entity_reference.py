"""An independent NumPy computation of the temporal entity transformer's fit
and of its forecast: the LCG draws, the attention features, the ridge
solutions (exact, in rational arithmetic), intercepts and residual scales."""
import math
from fractions import Fraction

import numpy as np

MASK = (1 << 64) - 1
QUERY_SEED = 0x17C9AA7F9E3779B9
KEY_SEED = 0x6A09E667F3BCC909


def lcg_rows(rows, width, state, scale):
    out = []
    for _ in range(rows):
        row = []
        for _ in range(width):
            state = (state * 6364136223846793005 + 1442695040888963407) & MASK
            row.append(((state >> 11) * 2.0**-53 * 2 - 1) * scale)
        out.append(row)
    return out


def heads(lookback):
    return min(max(lookback, 2), 6)


def pooled(z, q, k):
    n = min(len(z), len(q), len(k))
    if n == 0:
        return 0.0
    s = [math.tanh(q[t] * float(z[t]) + k[t]) for t in range(n)]
    m = max((v for v in s if v == v), default=-math.inf)
    e = [math.exp(v - m) for v in s]
    total = 0.0
    for v in e:
        total += v
    total = max(total, 1e-12)
    out = 0.0
    for t in range(n):
        out += (e[t] / total) * float(z[t])
    return out


def variance(panel):
    """The population variance of every value of the panel (1 in place of
    a variance of 0), summed in row order: the decoders are sensitive
    enough to show a last-bit change of it."""
    values = [float(v) for row in panel for v in row]
    total = 0.0
    for v in values:
        total += v
    mean = total / len(values)
    squares = 0.0
    for v in values:
        squares += (v - mean) * (v - mean)
    v = squares / len(values)
    return v if v > 0 and math.isfinite(v) else 1.0


def exact_ridge(x, targets, v):
    """The solutions b of (X^T X + 1e-4 v I) b = X^T y for each target
    column y, in exact rational arithmetic on the double features and
    targets, rounded once to doubles: the constant's coefficient is
    penalised as every other's."""
    x = [[Fraction(f) for f in row] for row in x]
    f = len(x[0])
    ridge = Fraction(1, 10000) * Fraction(v)
    rows = []
    for l in range(f):
        row = [sum(r[l] * r[m] for r in x) for m in range(f)]
        row[l] += ridge
        row += [sum(r[l] * Fraction(y[w]) for w, r in enumerate(x)) for y in targets]
        rows.append(row)
    for c in range(f):
        pivot = next(i for i in range(c, f) if rows[i][c] != 0)
        rows[c], rows[pivot] = rows[pivot], rows[c]
        head = rows[c]
        for i in range(f):
            if i != c and rows[i][c] != 0:
                factor = rows[i][c] / head[c]
                rows[i] = [a - factor * b for a, b in zip(rows[i], head)]
    return [[float(rows[l][f + k] / rows[l][l]) for l in range(f)] for k in range(len(targets))]


def features(window, e, queries, keys):
    x = [float(r[e]) for r in window]
    m = []
    for r in window:
        total = 0.0
        for v in r:
            total += v
        m.append(total / len(window[0]))
    out = [x[-1], m[-1], 1.0]
    queries = queries or []
    for q, k in zip(queries, keys):
        out += [pooled(x, q, k), pooled(m, q, k)]
    return out


def fit(panel, lookback, horizon):
    y = np.asarray(panel, dtype=float)
    t, ents = y.shape
    h = heads(lookback)
    queries = lcg_rows(h, lookback, QUERY_SEED, 1 / math.sqrt(lookback))
    keys = lcg_rows(h, lookback, KEY_SEED, 1 / math.sqrt(lookback))
    windows = t - lookback - horizon + 1
    decoders = np.zeros((horizon, ents, 2 * h + 3))
    intercepts = np.zeros((horizon, ents))
    scales = np.zeros(ents)
    for e in range(ents):
        x = [list(features(panel[w:w + lookback], e, queries, keys)) for w in range(windows)]
        targets = [[float(panel[lookback + k + w][e]) for w in range(windows)] for k in range(horizon)]
        decoders[:, e] = exact_ridge(x, targets, variance(panel))
        intercepts[:, e] = [sum(target) / windows for target in targets]
        sq = 0.0
        for w in range(windows):
            dot = 0.0
            for j in range(len(x[w])):
                dot += decoders[0, e][j] * x[w][j]
            sq += (panel[lookback + w][e] - dot) ** 2
        scales[e] = math.sqrt(sq / windows)
    return dict(queries=queries, keys=keys, decoders=decoders, intercepts=intercepts, scales=scales,
                last_window=y[-lookback:])


def forecast(art, steps):
    """Each step predicts its own lead: decoder d = min(s, H - 1) on the
    window ending s - d rows past the observed rows."""
    lookback = art["lookback"]
    rows = [list(r) for r in art["last_window"]]
    dec = art["decoder_weights"]
    ents = art["entity_count"]
    steps = steps or art["horizon"]
    out = []
    for s in range(steps):
        d = min(s, len(dec) - 1)
        end = s - d
        window = (rows + out)[end:end + lookback]
        j = 2 * len(art["attention_queries"]) + 3
        row = []
        for i in range(ents):
            v = features(window, i, art["attention_queries"], art["attention_keys"])
            total = 0.0
            for c, f in zip(dec[d][i][:j], v):
                total += c * f
            row.append(total)
        out.append(row)
    return out
