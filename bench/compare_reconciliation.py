"""Hierarchical reconciliation against hierarchicalforecast at matched settings.

A three-level hierarchy (1 total, 20 groups, 400 bottom series; 421 nodes),
H = 28 base forecast steps and 120 in-sample residuals per node. Each pair
runs the same method on the same numbers:

    BottomUp()                   bottom_up
    MinTrace("ols")              ols
    MinTrace("wls_var")          wls, variances = the peer's estimate
                                 (mean squared residual + 2e-8)
    MinTrace("mint_cov")         min_trace, shrinkage 0 (sample covariance)

The peer is called at its method level (fit_predict on NumPy arrays, S built
beforehand), venlora through forecast_hierarchy_reconcile_value on Python
lists; its time is given for the call (which returns the values as JSON
text) and with the text parsed back into a NumPy array by json.loads. Bottom-up, OLS and
WLS are the same estimator on both sides, so their values must agree to
1e-8. For MinT both sides use the sample covariance with T - 1, but
hierarchicalforecast solves the 21 × 21 system of the aggregation
constraints without inverting W, while venlora inverts W: with 120
observations for 421 nodes the sample covariance has rank 119 at most, so
the two need not agree (venlora may refuse it as singular); the difference
is printed as it comes, and a full-rank case (shrinkage 0.5 on both sides:
the peer given the same shrunk W) is printed beside it.

Timings are interleaved and repeated (min and median of --repeats runs).
BLAS pools and venlora get the same number of threads (--threads, default 1).

Run from the repository root after ./scripts/build (hierarchicalforecast
lives only in the bench environment):
    .venv/bin/python -m venv --system-site-packages bench/.venv-peers
    bench/.venv-peers/bin/pip install hierarchicalforecast
    bench/.venv-peers/bin/python bench/compare_reconciliation.py [--repeats 5] [--threads 1]
"""

import argparse
import json
import os
import statistics
import sys
import time

# Threads are fixed before NumPy and venlora load: --threads N (default 1)
# for the BLAS pools and for venlora alike.
THREADS = sys.argv[sys.argv.index("--threads") + 1] if "--threads" in sys.argv else "1"
for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "NUMBA_NUM_THREADS", "VENLORA_NUM_THREADS"):
    os.environ[var] = THREADS

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))

import numpy as np  # noqa: E402

GROUPS, PER_GROUP, H, T = 20, 20, 28, 120


def problem(seed=0):
    nodes = [("total", None)] + [(f"g{g}", "total") for g in range(GROUPS)]
    nodes += [(f"g{g}_s{k}", f"g{g}") for g in range(GROUPS) for k in range(PER_GROUP)]
    n, m = len(nodes), GROUPS * PER_GROUP
    s = np.zeros((n, m))
    s[0, :] = 1.0
    for g in range(GROUPS):
        s[1 + g, g * PER_GROUP:(g + 1) * PER_GROUP] = 1.0
    s[1 + GROUPS:, :] = np.eye(m)
    rng = np.random.default_rng(seed)
    bottom = rng.uniform(5.0, 50.0, size=(m, H))
    # Incoherent base forecasts: the sums plus noise at every level.
    base = s @ bottom * rng.uniform(0.9, 1.1, size=(n, H))
    residuals = rng.normal(size=(n, T)) * np.sqrt(s.sum(axis=1))[:, None] * rng.uniform(0.5, 1.5, size=(n, 1))
    return nodes, s, base, residuals


def timed(fn):
    t0 = time.perf_counter()
    out = fn()
    return time.perf_counter() - t0, out


def stats(times):
    return f"min {min(times) * 1e3:8.2f} ms  median {statistics.median(times) * 1e3:8.2f} ms"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--threads", type=int, default=1)
    args = ap.parse_args()

    from hierarchicalforecast.methods import BottomUp, MinTrace
    from venlora import _native

    nodes, s, base, residuals = problem()
    base_rows, residual_rows = base.tolist(), residuals.tolist()
    zeros = np.zeros_like(residuals)
    wls_var = (np.nansum(residuals.T ** 2, axis=0) / T + 2e-8).tolist()

    def ours(method, **kw):
        return lambda: _native.forecast_hierarchy_reconcile_value(nodes, base_rows, method, **kw)

    def peer(make):
        return lambda: make().fit_predict(S=s, y_hat=base, y_insample=residuals, y_hat_insample=zeros)["mean"]

    def shrunk_peer(shrinkage):
        # The peer's MinT with the same shrunk covariance as venlora's.
        cov = np.cov(residuals)
        w = cov * (1 - shrinkage) + np.diag(np.diag(cov)) * shrinkage
        n_aggs = 1 + GROUPS
        j = np.concatenate((np.zeros((s.shape[1], n_aggs)), s[n_aggs:]), axis=1)
        ut = np.concatenate((np.eye(n_aggs), -s[:n_aggs]), axis=1)
        utw = ut @ w
        p = j - np.linalg.solve(utw @ ut.T, utw @ j.T).T @ ut
        return s @ (p @ base)

    pairs = [
        ("bottom_up", ours("bottom_up"), peer(BottomUp)),
        ("ols", ours("ols"), peer(lambda: MinTrace(method="ols"))),
        ("wls (wls_var)", ours("wls", variances=wls_var), peer(lambda: MinTrace(method="wls_var"))),
        ("min_trace 0 (mint_cov)", ours("min_trace", residuals=residual_rows, shrinkage=0.0),
         peer(lambda: MinTrace(method="mint_cov"))),
        ("min_trace 0.5 (same W)", ours("min_trace", residuals=residual_rows, shrinkage=0.5), lambda: shrunk_peer(0.5)),
    ]
    print(f"hierarchy: {len(nodes)} nodes ({s.shape[1]} bottom), H = {H}, T = {T}; {THREADS} thread(s) each side; "
          f"{args.repeats} interleaved runs")
    for name, mine, theirs in pairs:
        t_call, t_parsed, t_peer, diff, error = [], [], [], None, None
        for _ in range(args.repeats):
            try:
                dt, text = timed(mine)
                dp, a = timed(lambda: np.array(json.loads(text)["value"]))
                t_call.append(dt)
                t_parsed.append(dt + dp)
            except ValueError as e:
                a, error = None, str(e)
            dq, b = timed(theirs)
            t_peer.append(dq)
            if a is not None:
                diff = float(np.max(np.abs(a - b)))
        if not t_call:
            print(f"{name:24s} venlora refused: {error}; peer {stats(t_peer)}")
            continue
        peer_median = statistics.median(t_peer)
        print(f"{name:24s} venlora call {stats(t_call)} (+ json.loads: median {statistics.median(t_parsed) * 1e3:7.2f} ms)"
              f" | peer {stats(t_peer)} | peer/venlora call {peer_median / statistics.median(t_call):5.2f},"
              f" with parse {peer_median / statistics.median(t_parsed):5.2f} | max |diff| {diff:.3e}")

if __name__ == "__main__":
    main()
