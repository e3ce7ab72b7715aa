"""The temporal entity fit against scikit-learn Ridge, and the constrained
decision selection against a pandas sort and group-by.

Fit: a random-walk panel of 2,000 entities x 400 steps (fixed seed), lookback
12, horizon 7 (6 heads, 15 features, 382 windows). Ours: the whole
deep_temporal_entity_fit_value call on backend="cpu" (JSON parsing, features,
Gram matrices, solves, artifact text). Peer: the same features computed with
NumPy (vectorised over the windows), then scikit-learn Ridge(alpha=1e-4,
fit_intercept=False) fitted per entity and step; the coefficients of the two
are compared (largest difference relative to the largest coefficient of the
entity and step). Then our forecast of 28 steps from the artifact.

Selection: 1,000,000 candidates over 100,000 decisions (10 each), objective
"max_score", no constraints. Ours: the whole
deep_constrained_decision_select_value call (JSON parsing included). Peer:
pandas on the same candidates, sort by (decision, score descending,
candidate) and the first row of each decision, timed from the JSON text
(json.loads and DataFrame included) and from a ready DataFrame; the winners
are compared.

Everything at one thread, interleaved, repeated; min and median.

Run with the peers' environment after ./scripts/build:
    .venv/bin/python -m venv bench/.venv-peers --system-site-packages
    bench/.venv-peers/bin/pip install scikit-learn pandas
    bench/.venv-peers/bin/python bench/deep_panel_decisions.py [--repeats 3] [--entities 2000] [--candidates 1000000]
"""
import argparse
import json
import math
import os
import statistics
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--repeats", type=int, default=3)
parser.add_argument("--entities", type=int, default=2000)
parser.add_argument("--steps", type=int, default=400)
parser.add_argument("--candidates", type=int, default=1_000_000)
args = parser.parse_args()

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "VENLORA_NUM_THREADS"):
    os.environ[var] = "1"
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(root, "python"))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.linear_model import Ridge  # noqa: E402

from venlora import _native  # noqa: E402

L, H = 12, 7
MASK = (1 << 64) - 1


def lcg_rows(rows, width, state, scale):
    out = np.empty((rows, width))
    for r in range(rows):
        for c in range(width):
            state = (state * 6364136223846793005 + 1442695040888963407) & MASK
            out[r, c] = ((state >> 11) * 2.0**-53 * 2 - 1) * scale
    return out


HEADS = min(max(L, 2), 6)
Q = lcg_rows(HEADS, L, 0x17C9AA7F9E3779B9, 1 / math.sqrt(L))
K = lcg_rows(HEADS, L, 0x6A09E667F3BCC909, 1 / math.sqrt(L))


def pooled(z):
    """z: windows x L; every head at once: windows x heads."""
    s = np.tanh(Q[None, :, :] * z[:, None, :] + K[None, :, :])
    e = np.exp(s - s.max(axis=2, keepdims=True))
    w = e / np.maximum(e.sum(axis=2, keepdims=True), 1e-12)
    return (w * z[:, None, :]).sum(axis=2)


def entity_features(y, e):
    t = y.shape[0]
    windows = t - L - H + 1
    idx = np.arange(windows)[:, None] + np.arange(L)[None, :]
    mz = y.mean(axis=1)[idx]
    z = y[idx, e]
    x = np.empty((windows, 2 * HEADS + 3))
    x[:, 0] = z[:, -1]
    x[:, 1] = mz[:, -1]
    x[:, 2] = 1.0
    x[:, 3::2] = pooled(z)
    x[:, 4::2] = pooled(mz)
    return x


def peer_fit(y):
    t, ents = y.shape
    windows = t - L - H + 1
    idx = np.arange(windows)[:, None] + np.arange(L)[None, :]
    m = y.mean(axis=1)
    mz = m[idx]
    mp = pooled(mz)
    coefs = np.empty((H, ents, 2 * HEADS + 3))
    for e in range(ents):
        z = y[idx, e]
        xp = pooled(z)
        x = np.empty((windows, 2 * HEADS + 3))
        x[:, 0] = z[:, -1]
        x[:, 1] = mz[:, -1]
        x[:, 2] = 1.0
        x[:, 3::2] = xp
        x[:, 4::2] = mp
        for k in range(H):
            r = Ridge(alpha=1e-4, fit_intercept=False).fit(x, y[L + k:L + k + windows, e])
            coefs[k, e] = r.coef_
    return coefs


def timed(fn):
    t = time.perf_counter()
    out = fn()
    return time.perf_counter() - t, out


def summary(name, times):
    return f"{name}: min {min(times):.3f} s, median {statistics.median(times):.3f} s"


def bench_fit():
    rng = np.random.default_rng(7)
    y = np.round(np.cumsum(rng.standard_normal((args.steps, args.entities)), axis=0) + 50, 4)
    text = json.dumps(y.tolist())
    ours_t, peer_t, pred_t = [], [], []
    art = coefs = None
    for _ in range(args.repeats):
        dt, art = timed(lambda: _native.deep_temporal_entity_fit_value(text, L, H, backend="cpu"))
        ours_t.append(dt)
        dt, coefs = timed(lambda: peer_fit(y))
        peer_t.append(dt)
        dt, _ = timed(lambda: _native.deep_temporal_entity_predict_value(art, 28))
        pred_t.append(dt)
    ours = np.array(json.loads(art)["decoder_weights"])
    scale = np.max(np.abs(coefs), axis=2, keepdims=True)
    rel = float(np.max(np.abs(ours - coefs) / scale))
    # The feature columns are nearly collinear on a random walk (the last
    # value, its mean, the pooled values), so coefficients move with the
    # rounding of the features; the fitted values do not.
    fitted = 0.0
    for e in range(min(50, args.entities)):
        x = entity_features(y, e)
        for k in range(H):
            a, b = x @ ours[k, e], x @ coefs[k, e]
            fitted = max(fitted, float(np.max(np.abs(a - b)) / np.max(np.abs(b))))
    print(f"temporal entity fit, {args.entities} entities x {args.steps} steps, lookback {L}, horizon {H}")
    print("  " + summary("ours (json in, artifact out)", ours_t))
    print("  " + summary("numpy features + sklearn Ridge per entity and step", peer_t))
    print(f"  ratio peer/ours (min): {min(peer_t) / min(ours_t):.2f}, (median): "
          f"{statistics.median(peer_t) / statistics.median(ours_t):.2f}")
    print(f"  largest coefficient difference relative to the entity-step's largest coefficient: {rel:.2e}")
    print(f"  largest in-sample fitted-value difference (first 50 entities), relative: {fitted:.2e}")
    print("  " + summary("ours, forecast of 28 steps from the artifact text", pred_t))


def bench_selection():
    rng = np.random.default_rng(11)
    n = args.candidates
    decisions = n // 10
    dec = rng.integers(0, decisions, n)
    score = np.round(rng.standard_normal(n), 3)
    cands = [{"decision_id": f"d{d:06d}", "candidate_id": f"c{i:07d}", "score": float(s), "candidate_value": 1.0}
             for i, (d, s) in enumerate(zip(dec, score))]
    text = json.dumps(cands)
    frame = pd.DataFrame({"decision_id": [f"d{d:06d}" for d in dec], "candidate_id": [f"c{i:07d}" for i in range(n)],
                          "score": score})

    def pandas_rank(df):
        s = df.sort_values(["decision_id", "score", "candidate_id"], ascending=[True, False, True], kind="stable")
        return s.groupby("decision_id", sort=True).head(1)

    def pandas_from_text():
        return pandas_rank(pd.DataFrame(json.loads(text)))

    ours_t, text_t, frame_t = [], [], []
    ours = peer = None
    for _ in range(args.repeats):
        dt, ours = timed(lambda: _native.deep_constrained_decision_select_value(text, "max_score", "{}", "raise"))
        ours_t.append(dt)
        dt, peer = timed(pandas_from_text)
        text_t.append(dt)
        dt, _ = timed(lambda: pandas_rank(frame))
        frame_t.append(dt)
    rows = json.loads(ours)
    agree = [r["candidate_id"] for r in rows] == list(peer["candidate_id"])
    print(f"constrained selection, {n} candidates over {len(rows)} decisions")
    print("  " + summary("ours (json in, json out)", ours_t))
    print("  " + summary("pandas from the JSON text (json.loads, DataFrame, sort, group-by)", text_t))
    print("  " + summary("pandas from a ready DataFrame (sort, group-by)", frame_t))
    print(f"  ratio pandas-from-text/ours (min): {min(text_t) / min(ours_t):.2f}; "
          f"pandas-from-frame/ours (min): {min(frame_t) / min(ours_t):.2f}; winners agree: {agree}")


bench_fit()
bench_selection()
