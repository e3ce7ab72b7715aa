"""The DCRNN, Graph WaveNet and STAEformer fits against a NumPy /
SciPy-sparse build of the same features, solved per step with scikit-learn's
Ridge(alpha=ridge, fit_intercept=False, solver="cholesky"), in one process,
interleaved.

200 nodes (5 out-edges each), 2,000 steps, horizon 12, default settings.
The NumPy builds work on every origin or window at once (the DCRNN one
batched recurrent step per teacher-forced step), the fastest plain form of
the same arithmetic. Reports min and median of the repeats, the read-outs'
largest relative difference and, for the DCRNN, the RMSE of a backtest on
the last 10 % beside the NumPy build's. Threads: venlora's pool and the BLAS are pinned to --threads.

    .venv/bin/python bench/graph_forecasters.py [--threads 8] [--repeats 5] [--quick]
"""
import argparse
import math
import os
import statistics
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--threads", type=int, default=8)
parser.add_argument("--repeats", type=int, default=5)
parser.add_argument("--quick", action="store_true", help="smaller sizes, for a smoke run")
args = parser.parse_args()

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "VENLORA_NUM_THREADS"):
    os.environ[var] = str(args.threads)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

import json  # noqa: E402

import numpy as np  # noqa: E402
import scipy.sparse as sp  # noqa: E402
from sklearn.linear_model import Ridge  # noqa: E402

from venlora import _native  # noqa: E402

NODES, STEPS, HORIZON = (50, 300, 4) if args.quick else (200, 2_000, 12)
K, H, EPOCHS, START, END, RIDGE = 2, 8, 160, 1.0, 0.2, 1e-4

rng = np.random.default_rng(2024)
y = np.cumsum(rng.standard_normal((STEPS, NODES)), axis=0) * 0.1 + np.sin(np.arange(STEPS) / 12.0)[:, None]
indptr = np.arange(0, 5 * NODES + 1, 5, dtype=np.uint64)
indices = ((np.arange(5 * NODES) // 5 + 1 + rng.integers(0, NODES - 1, 5 * NODES)) % NODES).astype(np.uint64)
data = rng.uniform(0.1, 2.0, 5 * NODES)
ids = [f"n{i}" for i in range(NODES)]
frame = _native.GraphTemporalFrame.from_numpy(ids, np.arange(STEPS), y, indptr, indices, data, HORIZON, "hourly")
train = int(STEPS * 0.9)


def uniform_rows(rows, cols, state, scale):
    out = np.empty((rows, cols))
    for r in range(rows):
        for c in range(cols):
            state = (state * 6364136223846793005 + 1442695040888963407) % 2**64
            out[r, c] = (2.0 * ((state >> 11) * 2.0**-53) - 1.0) * scale
    return out


def operators():
    a = sp.csr_matrix((data, indices.astype(np.int64), indptr.astype(np.int64)), shape=(NODES, NODES))
    f = sp.diags(1.0 / np.asarray(abs(a).sum(axis=1)).ravel()) @ a
    at = a.T.tocsr()
    r = sp.diags(1.0 / np.asarray(abs(at).sum(axis=1)).ravel()) @ at
    return f.tocsr(), r.tocsr()


def numpy_fit(series):
    """Read-outs (HORIZON x W) and a HORIZON-step forecast."""
    t_count = series.shape[0]
    mean = series.mean()
    scale = max(math.sqrt(((series - mean) ** 2).mean()), 1e-6)
    z = (series - mean) / scale
    f, r = operators()
    d = 2 * K + 2
    u = uniform_rows(H, d, 0x9E3779B97F4A7C15, 1 / math.sqrt(d))
    v = uniform_rows(H, H, 0xBF58476D1CE4E5B9, 1 / math.sqrt(H))

    def features(x):  # x: N x B -> B x N x d
        cols, cur = [x], x
        for _ in range(K):
            cur = f @ cur
            cols.append(cur)
        cur = x
        for _ in range(K):
            cur = r @ cur
            cols.append(cur)
        cols.append(np.ones_like(x))
        return np.stack(cols, axis=-1).transpose(1, 0, 2)

    def step(state, x):  # state: B x N x H
        return np.tanh(features(x) @ u.T + 0.35 * (state @ v.T))

    sched = [e / (EPOCHS - 1) * (END - START) + START for e in range(EPOCHS)]
    rho = min(max(sum(sched) / EPOCHS, 0.0), 1.0)
    origins = t_count - HORIZON
    states = np.empty((origins, NODES, H))
    state = np.zeros((1, NODES, H))
    for t in range(origins):
        state = step(state, z[t][:, None])
        states[t] = state[0]
    weights = []
    for p in range(HORIZON):
        x = z[:origins].T.copy()
        prev = x
        st = states
        for i in range(p):
            x = prev * (1 - rho) + z[i + 1:i + 1 + origins].T * rho
            st = step(st, x)
            prev = x
        design = np.concatenate([features(x), st], axis=-1).reshape(-1, d + H)
        target = z[p + 1:p + 1 + origins].reshape(-1)
        weights.append(Ridge(alpha=RIDGE, fit_intercept=False, solver="cholesky").fit(design, target).coef_)
    state = np.zeros((1, NODES, H))
    for row in z:
        state = step(state, row[:, None])
    x, out = z[-1][:, None], []
    for s in range(HORIZON):
        zs = np.clip(np.concatenate([features(x), state], axis=-1)[0] @ weights[s], z.min(), z.max())
        state = step(state, zs[:, None])
        x = zs[:, None]
        out.append(zs * scale + mean)
    return np.array(weights), np.array(out)


def standardised(series):
    mean = series.mean()
    scale = max(math.sqrt(((series - mean) ** 2).mean()), 1e-6)
    return (series - mean) / scale


def ridge_per_step(windows, feats, z, lookback, width):
    x = feats.reshape(-1, width)
    return np.array([Ridge(alpha=RIDGE, fit_intercept=False, solver="cholesky")
                     .fit(x, z[lookback + h:lookback + h + windows].reshape(-1)).coef_ for h in range(HORIZON)])


def numpy_wavenet(series, lookback=8, depth=3):
    z = standardised(series)
    f, _ = operators()
    windows = len(z) - (lookback + HORIZON) + 1
    w = np.stack([z[b:b + lookback] for b in range(windows)])  # windows x L x N
    last = w[:, -1]
    cols = [last, (f @ last.T).T, np.ones_like(last)]
    for k in range(depth):
        at = lookback - min(lookback, 2**k)
        x, y = w[:, at], w[:, max(at - 1, 0)]
        g = (f @ x.T).T
        cols += [np.tanh(x + g) / (1 + np.exp(-(x - y))), x, g, x - y]
    return ridge_per_step(windows, np.stack(cols, axis=-1), z, lookback, 4 * depth + 3)


def numpy_staeformer(series, lookback=8, heads=4):
    z = standardised(series)
    f, _ = operators()
    windows = len(z) - (lookback + HORIZON) + 1
    w = np.stack([z[b:b + lookback] for b in range(windows)])  # windows x L x N
    nb = np.stack([(f @ w[:, t].T).T for t in range(lookback)], axis=1)
    q = uniform_rows(heads, lookback, 0x94D049BB133111EB, 1 / math.sqrt(lookback))
    k = uniform_rows(heads, lookback, 0x2545F4914F6CDD1D, 1 / math.sqrt(lookback))

    def pool(s, j):  # s: windows x L x N
        score = np.tanh(q[j][None, :, None] * s + k[j][None, :, None])
        e = np.exp(score - score.max(axis=1, keepdims=True))
        return (e / np.maximum(e.sum(axis=1, keepdims=True), 1e-12) * s).sum(axis=1)

    cols = [w[:, -1], nb[:, -1], np.ones_like(w[:, -1])]
    for j in range(heads):
        cols += [pool(w, j), pool(nb, j) * (j / heads + 0.5)]
    return ridge_per_step(windows, np.stack(cols, axis=-1), z, lookback, 2 * heads + 3)


def venlora_fit(cls):
    def run():
        m = cls()
        m.fit(frame)
        return np.array(json.loads(m.to_json())["weights"])
    return run


def timed(fn):
    t0 = time.perf_counter()
    out = fn()
    return time.perf_counter() - t0, out


models = [("DCRNN", venlora_fit(_native.DCRNNForecaster), lambda: numpy_fit(y)[0]),
          ("GraphWaveNet", venlora_fit(_native.GraphWaveNetForecaster), lambda: numpy_wavenet(y)),
          ("STAEformer", venlora_fit(_native.STAEformerForecaster), lambda: numpy_staeformer(y))]
times = {name: {"venlora": [], "numpy": []} for name, _, _ in models}
results = {}
for _ in range(args.repeats):
    for name, ours_fn, theirs_fn in models:
        t, ours = timed(ours_fn)
        times[name]["venlora"].append(t)
        t, theirs = timed(theirs_fn)
        times[name]["numpy"].append(t)
        results[name] = (ours, theirs)

report = json.loads(_native.DCRNNForecaster().backtest(
    _native.GraphTemporalFrame.from_numpy(ids, np.arange(train + HORIZON), y[:train + HORIZON], indptr, indices, data,
                                          HORIZON, "hourly"), train))
ours_rmse = math.sqrt(np.mean([r["rmse"] ** 2 for r in report["by_horizon"]]))
_, forecast = numpy_fit(y[:train])
numpy_rmse = math.sqrt(np.mean((forecast - y[train:train + HORIZON]) ** 2))
print(f"{NODES} nodes, {STEPS} steps, horizon {HORIZON}, {args.threads} thread(s), {args.repeats} repeats")
for name, _, _ in models:
    ours, theirs = results[name]
    rel = np.max(np.abs(ours - theirs)) / np.max(np.abs(theirs))
    ts = times[name]
    print(f"{name}: venlora min {min(ts['venlora']):.3f} s median {statistics.median(ts['venlora']):.3f} s; "
          f"numpy min {min(ts['numpy']):.3f} s median {statistics.median(ts['numpy']):.3f} s; "
          f"ratio (min) {min(ts['numpy']) / min(ts['venlora']):.2f}; read-outs' largest difference relative to their largest entry {rel:.1e}")
print(f"DCRNN backtest RMSE on the last horizon after {train} steps: venlora {ours_rmse:.6f}, numpy {numpy_rmse:.6f}")
