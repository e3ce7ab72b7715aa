"""Kalman filters and forecasters against statsmodels at matched settings.

(a) utility_local_level_kalman_filter and utility_kalman_filter (filter,
    smoother and the JSON text) on one random-walk series of 1e5 and 1e6
    values, against statsmodels' UnobservedComponents ("llevel", "lltrend")
    smoothing with the same fixed variances. The peer starts where venlora's
    filter stands before its first update: it runs on y[1:] from the known
    predicted state of step 1 (level y[0], trend 0, covariance T diag(r, r) T' + Q)
    with its likelihood burn-in at 0 and its steady-state shortcut off
    (tolerance 0), so filtered levels and log-likelihoods
    must agree to rounding (1e-9).
(b) KalmanForecaster and AutoKalmanForecaster fit + predict on a 2,000-series
    panel (48 to 240 points, last 12 held out) at 1 and 8 threads, against
    statsmodels fitting each series' local linear trend model by its own
    maximum likelihood; holdout RMSE side by side.

Timings are interleaved and repeated (min and median). BLAS pools are pinned
to one thread; venlora's thread count is fixed per process, so each venlora
timing of (b) runs in a worker process with VENLORA_NUM_THREADS set.

Run from the repository root after ./scripts/build (statsmodels lives only in
the bench environment):
    .venv/bin/python -m venv --system-site-packages bench/.venv-peers
    bench/.venv-peers/bin/pip install statsmodels
    bench/.venv-peers/bin/python bench/compare_kalman.py [--repeats 3] [--series 2000] [--peer-series 2000]
"""

import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import time

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "NUMBA_NUM_THREADS"):
    os.environ[var] = "1"

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))
HORIZON = 12

import numpy as np  # noqa: E402


def stats(times):
    return f"min {min(times):.3f}s median {statistics.median(times):.3f}s"


# ---------------------------------------------------------------- (a)

def peer_filter(y, trend, ql, qt, r):
    from statsmodels.tsa.statespace.structural import UnobservedComponents

    if trend:
        m = UnobservedComponents(y[1:], level="lltrend")
        m.initialize_known(np.array([y[0], 0.0]), np.array([[2 * r + ql, r], [r, r + qt]]))
        params = [r, ql, qt]
    else:
        m = UnobservedComponents(y[1:], level="llevel")
        m.initialize_known(np.array([y[0]]), np.array([[r + ql]]))
        params = [r, ql]
    m.loglikelihood_burn = 0
    # venlora updates the covariance at every step; the peer's switch to a
    # steady-state gain would differ by its own approximation.
    m.ssm.tolerance = 0.0
    return m.smooth(params)


def ours_filter(values, trend, ql, qt, r):
    from venlora import _native

    if trend:
        return _native.utility_kalman_filter(values, ql, qt, r)
    return _native.utility_local_level_kalman_filter(values, ql, r)


def diagnostics_of(text):
    # "diagnostics" is the first member: parse only that object.
    end = text.index('},"estimates"') + 1
    return json.loads(text[len('{"diagnostics":'):end])


def part_a(repeats):
    ql, qt, r = 0.5, 0.01, 1.0
    rng = np.random.default_rng(20261217)
    print("(a) filter + smoother, one series, fixed variances")
    for n in (100_000, 1_000_000):
        y = np.cumsum(rng.normal(0.01, 1.0, n)) + rng.normal(0, 1.0, n)
        values = y.tolist()
        for trend in (False, True):
            name = "local linear trend" if trend else "local level"
            ours_t, peer_t = [], []
            for _ in range(repeats):
                t = time.perf_counter()
                text = ours_filter(values, trend, ql, qt, r)
                ours_t.append(time.perf_counter() - t)
                t = time.perf_counter()
                res = peer_filter(y, trend, ql, qt, r)
                peer_t.append(time.perf_counter() - t)
            ll = diagnostics_of(text)["log_likelihood"]
            ll_rel = abs(ll - res.llf) / abs(res.llf)
            line = (f"  n={n:>9,} {name:<18} venlora {stats(ours_t)} | statsmodels {stats(peer_t)} | "
                    f"ratio peer/venlora (median) {statistics.median(peer_t) / statistics.median(ours_t):.2f} | "
                    f"log-likelihood rel diff {ll_rel:.2e}")
            if n <= 100_000:
                est = json.loads(text)["estimates"]
                levels = np.array([s["level"] for s in est])
                diff = np.max(np.abs(levels - res.filtered_state[0]) / np.maximum(1.0, np.abs(levels)))
                line += f" | filtered level max rel diff {diff:.2e}"
            print(line, flush=True)
            del text, res


# ---------------------------------------------------------------- (b)

def make_panel(count, seed=7):
    rng = np.random.default_rng(seed)
    out = {}
    for s in range(count):
        n = int(rng.integers(48, 241)) + HORIZON
        trend = np.cumsum(rng.normal(rng.uniform(-0.2, 0.4), 0.05, n))
        level = 100 + np.cumsum(trend + rng.normal(0, 0.5, n))
        out[f"s{s:05d}"] = level + rng.normal(0, 1.0, n)
    return out


WORKER = r"""
import json, sys, time, datetime
sys.path.insert(0, sys.argv[1])
import numpy as np
from venlora import _native
count, repeats = int(sys.argv[2]), int(sys.argv[3])
sys.path.insert(0, sys.argv[4])
from compare_kalman import make_panel, HORIZON
panel = make_panel(count)
start = datetime.date(2024, 1, 1)
rows = []
for sid, y in panel.items():
    for i, v in enumerate(y[:-HORIZON]):
        rows.append((sid, (start + datetime.timedelta(days=i)).isoformat(), float(v)))
frame = _native.ForecastFrame(rows, "D")
out = {}
for name in ("KalmanForecaster", "AutoKalmanForecaster"):
    times = []
    for _ in range(repeats):
        m = getattr(_native, name)()
        t = time.perf_counter()
        m.fit(frame)
        pred = m.predict(HORIZON).predictions()
        times.append(time.perf_counter() - t)
    sq = []
    by = {}
    for sid, _, h, _, mean in pred:
        by.setdefault(sid, []).append(mean)
    for sid, y in panel.items():
        sq.extend((np.array(by[sid]) - y[-HORIZON:]) ** 2)
    out[name] = [times, float(np.sqrt(np.mean(sq)))]
print(json.dumps(out))
"""


def peer_panel(panel, count):
    import warnings

    from statsmodels.tsa.statespace.structural import UnobservedComponents

    sq = []
    t = time.perf_counter()
    for sid in list(panel)[:count]:
        y = panel[sid]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            res = UnobservedComponents(y[:-HORIZON], level="lltrend").fit(disp=False)
        sq.extend((res.forecast(HORIZON) - y[-HORIZON:]) ** 2)
    return time.perf_counter() - t, float(np.sqrt(np.mean(sq)))


def part_b(repeats, series, peer_series):
    print(f"(b) panel of {series} series, fit + predict {HORIZON} steps")
    panel = make_panel(series)
    runs = {"1": [], "8": []}
    peer_t = []
    peer_rmse = None
    for rep in range(repeats):
        for threads in ("1", "8"):
            env = dict(os.environ, VENLORA_NUM_THREADS=threads)
            out = subprocess.run([sys.executable, "-c", WORKER, os.path.join(ROOT, "python"), str(series), "1",
                                  os.path.dirname(os.path.abspath(__file__))],
                                 env=env, check=True, capture_output=True, text=True).stdout
            runs[threads].append(json.loads(out))
        if rep == 0 or peer_series <= 200:
            secs, peer_rmse = peer_panel(panel, peer_series)
            peer_t.append(secs * series / peer_series)
    peer_med = statistics.median(peer_t)
    note = "" if peer_series == series else f" (timed on {peer_series} series, scaled to {series})"
    print(f"  statsmodels UnobservedComponents lltrend MLE per series: {stats(peer_t)}{note}, "
          f"holdout RMSE {peer_rmse:.4f}")
    for name in ("KalmanForecaster", "AutoKalmanForecaster"):
        for threads in ("1", "8"):
            times = [t for r in runs[threads] for t in r[name][0]]
            rmse = runs[threads][0][name][1]
            print(f"  {name:<22} {threads} thread(s): {stats(times)} | ratio statsmodels/venlora (median) "
                  f"{peer_med / statistics.median(times):.1f} | holdout RMSE {rmse:.4f}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--series", type=int, default=2000)
    ap.add_argument("--peer-series", type=int, default=2000)
    ap.add_argument("--skip-a", action="store_true")
    ap.add_argument("--skip-b", action="store_true")
    args = ap.parse_args()
    if not args.skip_a:
        part_a(args.repeats)
    if not args.skip_b:
        part_b(args.repeats, args.series, args.peer_series)


if __name__ == "__main__":
    main()
