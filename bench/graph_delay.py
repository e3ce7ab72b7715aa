"""The propagation-delay graph forecaster against the same computation in
SciPy sparse products with a NumPy 3x3 solve, in one process, interleaved.

Fit and a 24-step forecast on 20,000 nodes, 200,000 directed edges (delay 1
on every edge, weights of both signs) and 1,000 steps, one thread each (the
model is sequential; NumPy's BLAS is pinned). Reports min and median of the
repeats and the coefficients' and forecasts' largest relative differences.

    .venv/bin/python bench/graph_delay.py [--repeats 5] [--quick]
"""
import argparse
import os
import statistics
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--repeats", type=int, default=5)
parser.add_argument("--quick", action="store_true", help="smaller sizes, for a smoke run")
args = parser.parse_args()

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "VENLORA_NUM_THREADS"):
    os.environ[var] = "1"
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

import json  # noqa: E402

import numpy as np  # noqa: E402
import scipy.sparse as sp  # noqa: E402

from venlora import _native  # noqa: E402

NODES, EDGES, STEPS, AHEAD = (2_000, 20_000, 200, 24) if args.quick else (20_000, 200_000, 1_000, 24)
RIDGE = 1e-6

rng = np.random.default_rng(2024)
y = np.cumsum(rng.standard_normal((STEPS, NODES)), axis=0) * 0.1 + rng.standard_normal(NODES)
per_node = EDGES // NODES
indptr = np.arange(0, EDGES + 1, per_node, dtype=np.uint64)
indices = rng.integers(0, NODES, EDGES).astype(np.uint64)
data = rng.uniform(-0.5, 2.0, EDGES)
frame = _native.GraphTemporalFrame.from_numpy([f"n{i}" for i in range(NODES)], np.arange(STEPS), y, indptr,
                                              indices, data, 1, "hourly")


def venlora_run():
    m = _native.PropagationDelayGraphForecaster(ridge=RIDGE)
    m.fit(frame)
    return m, np.array(m.predict(AHEAD))


def scipy_run():
    mean = y.mean()
    scale = max(np.sqrt(((y - mean) ** 2).mean()), 1e-6)
    z = (y - mean) / scale
    src = np.repeat(np.arange(NODES), per_node)
    # Rows are targets: W @ x gathers each node's incoming weighted values.
    w = sp.csr_matrix((data, (indices.astype(np.int64), src)), shape=(NODES, NODES))
    # Absolute weights per edge: duplicate edges are summed in W, not in the denominators.
    den = np.zeros(NODES)
    np.add.at(den, indices.astype(np.int64), np.abs(data))
    safe = np.where(den > 1e-12, den, 1.0)

    def signal(rows):
        num = w @ rows
        return np.where(den[:, None] > 1e-12, num / safe[:, None], num)

    # One sparse product for every fitted step at once; the sums as dot
    # products over contiguous rows, without temporaries.
    g = np.ascontiguousarray(signal(np.ascontiguousarray(z[:-1].T)).T).ravel()
    x1, target = z[:-1].ravel(), z[1:].ravel()
    count = x1.size
    sx, sg = x1.sum(), g.sum()
    sxg = x1 @ g
    a = np.array([[count, sx, sg], [sx, x1 @ x1 + RIDGE, sxg], [sg, sxg, g @ g + RIDGE]])
    b = np.array([target.sum(), x1 @ target, g @ target])
    coef = np.linalg.solve(a, b)
    h = z[-1]
    out = []
    for _ in range(AHEAD):
        h = coef[0] + coef[1] * h + coef[2] * signal(h[:, None]).ravel()
        out.append(np.round(h * scale + mean, 12))
    return coef, np.array(out)


times = {"venlora": [], "scipy": []}
results = {}
for _ in range(args.repeats):
    for name, run in (("venlora", venlora_run), ("scipy", scipy_run)):
        start = time.perf_counter()
        results[name] = run()
        times[name].append(time.perf_counter() - start)

(model, fv), (cs, fs) = results["venlora"], results["scipy"]
cv = json.loads(model.to_json())["coefficients"]
coef_rel = float(np.max(np.abs(np.array(cv) - cs) / np.abs(cs)))
forecast_rel = float(np.max(np.abs(fv - fs) / np.maximum(np.abs(fs), 1e-12)))
print(f"{NODES} nodes, {EDGES} edges, {STEPS} steps, fit + {AHEAD}-step forecast, 1 thread, {args.repeats} repeats")
for name, ts in times.items():
    print(f"  {name:8s} min {min(ts):.3f} s  median {statistics.median(ts):.3f} s")
ratio_min = min(times["scipy"]) / min(times["venlora"])
ratio_med = statistics.median(times["scipy"]) / statistics.median(times["venlora"])
print(f"  scipy / venlora: {ratio_min:.2f} (min), {ratio_med:.2f} (median)")
print(f"  coefficients: venlora {cv}, scipy {list(cs)}; largest relative difference {coef_rel:.2e}")
print(f"  forecasts: largest relative difference {forecast_rel:.2e}")
assert coef_rel <= 1e-10, "the coefficients disagree"
