"""PiecewiseLinearSeasonalForecaster against prophet at matched settings.

A synthetic panel (fixed seed): 200 daily series of three years with a trend
that breaks a few times, yearly and weekly seasonality and noise; the last 60
days are held out. Both models use 25 changepoints over the whole history,
yearly Fourier order 10, weekly order 3, no daily term, additive components,
an 80% interval and no sampling. Fit + predict is timed per series at 1 and 8
threads (venlora through VENLORA_NUM_THREADS in its own process; prophet, which
fits one series per process, through a pool of that many processes),
interleaved and repeated, with holdout MAE and interval coverage side by side.

Run from the repository root after ./scripts/build (prophet lives only in a
bench environment, never in the package's):
    .venv/bin/python -m venv --system-site-packages bench/.venv-peers
    bench/.venv-peers/bin/pip install prophet
    bench/.venv-peers/bin/python bench/compare_seasonal_trend.py [--series 200] [--repeats 3]
"""

import argparse
import datetime as dt
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TRAIN, HOLDOUT = 3 * 365, 60
START = dt.date(2021, 1, 1)
LEVEL = 0.8

# BLAS and OpenMP pools stay at one thread; parallelism is what is measured.
for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "NUMBA_NUM_THREADS"):
    os.environ[var] = "1"


def panel(series, seed=20261217):
    rng = np.random.default_rng(seed)
    n = TRAIN + HOLDOUT
    t = np.arange(n, dtype=float)
    out = np.empty((series, n))
    for s in range(series):
        slope = rng.normal(0.02, 0.02)
        trend = 50 + slope * t
        for brk in rng.choice(np.arange(100, TRAIN - 100), size=3, replace=False):
            trend += rng.normal(0, 0.03) * np.maximum(t - brk, 0)
        yearly = sum(rng.normal(0, 3 / k) * np.sin(2 * np.pi * k * t / 365.25 + rng.uniform(0, 6.3)) for k in (1, 2, 3))
        weekly = rng.normal(0, 1.5, 7)[(np.arange(n) + START.weekday()) % 7]
        out[s] = trend + yearly + weekly + rng.normal(0, rng.uniform(0.5, 2.0), n)
    return out


def dates(n):
    return [(START + dt.timedelta(days=i)).isoformat() for i in range(n)]


def score(pred, lower, upper, actual):
    mae = float(np.mean(np.abs(pred - actual)))
    cover = float(np.mean((actual >= lower) & (actual <= upper))) if lower is not None else float("nan")
    return mae, cover


# ---------------------------------------------------------------- workers

def run_ours(path, repeats, changepoint_l2):
    from venlora import ForecastFrame, PiecewiseLinearSeasonalForecaster

    y = np.load(path)
    stamps = dates(TRAIN)
    rows = [(f"s{s:04d}", stamps[i], float(y[s, i])) for s in range(len(y)) for i in range(TRAIN)]
    frame = ForecastFrame(rows, "D")
    times, result = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        model = PiecewiseLinearSeasonalForecaster(
            changepoints=25, changepoint_range=1.0, yearly_fourier_order=10, weekly_fourier_order=3,
            daily_fourier_order=0, auto_yearly_seasonality=False, auto_weekly_seasonality=False,
            auto_daily_seasonality=False, component_mode="additive", prediction_interval_levels=[LEVEL],
            uncertainty_samples=0, changepoint_l2_regularization=changepoint_l2)
        model.fit(frame)
        result = model.predict(HOLDOUT)
        times.append(time.perf_counter() - start)
    recs = json.loads(result.to_json())["records"]
    recs.sort(key=lambda r: (r["series_id"], r["horizon"]))
    pred = np.array([r["prediction"] for r in recs]).reshape(len(y), HOLDOUT)
    lo = np.array([r["prediction_lower_p80"] for r in recs]).reshape(len(y), HOLDOUT)
    hi = np.array([r["prediction_upper_p80"] for r in recs]).reshape(len(y), HOLDOUT)
    mae, cover = score(pred, lo, hi, y[:, TRAIN:])
    return {"times": times, "mae": mae, "coverage": cover}


def prophet_one(args):
    import logging

    logging.getLogger("cmdstanpy").setLevel(logging.ERROR)
    logging.getLogger("prophet").setLevel(logging.ERROR)
    import pandas as pd
    from prophet import Prophet

    values, samples = args
    df = pd.DataFrame({"ds": pd.to_datetime(dates(TRAIN)), "y": values})
    model = Prophet(n_changepoints=25, changepoint_range=1.0, yearly_seasonality=10, weekly_seasonality=3,
                    daily_seasonality=False, seasonality_mode="additive", interval_width=LEVEL,
                    uncertainty_samples=samples)
    model.fit(df)
    future = model.make_future_dataframe(periods=HOLDOUT, include_history=False)
    fc = model.predict(future)
    lower = fc["yhat_lower"].to_numpy() if samples else None
    upper = fc["yhat_upper"].to_numpy() if samples else None
    return fc["yhat"].to_numpy(), lower, upper


def run_prophet(path, threads, samples):
    from concurrent.futures import ProcessPoolExecutor

    y = np.load(path)
    start = time.perf_counter()
    jobs = [(y[s, :TRAIN], samples) for s in range(len(y))]
    if threads == 1:
        out = [prophet_one(j) for j in jobs]
    else:
        with ProcessPoolExecutor(threads) as pool:
            out = list(pool.map(prophet_one, jobs, chunksize=4))
    elapsed = time.perf_counter() - start
    pred = np.array([o[0] for o in out])
    lo = np.array([o[1] for o in out]) if samples else None
    hi = np.array([o[2] for o in out]) if samples else None
    mae, cover = score(pred, lo, hi, y[:, TRAIN:])
    return {"times": [elapsed], "mae": mae, "coverage": cover}


def worker(kind, path, threads, repeats, samples, changepoint_l2=0.05):
    env = dict(os.environ, VENLORA_NUM_THREADS=str(threads))
    # the bench environment sees the package of this checkout
    env["PYTHONPATH"] = os.pathsep.join(p for p in (os.path.join(ROOT, "python"), env.get("PYTHONPATH")) if p)
    cmd = [sys.executable, os.path.abspath(__file__), "--worker", kind, "--data", path, "--threads", str(threads),
           "--repeats", str(repeats), "--prophet-samples", str(samples), "--ours-l2", str(changepoint_l2)]
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, check=True, cwd=ROOT)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--series", type=int, default=200)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--threads", default="1,8")
    parser.add_argument("--prophet-samples", type=int, default=0,
                        help="prophet's uncertainty_samples (0: no sampling, so no prophet interval)")
    parser.add_argument("--ours-l2", default="0.05",
                        help="changepoint_l2_regularization values of venlora to run (the default is the library's)")
    parser.add_argument("--worker")
    parser.add_argument("--data")
    args = parser.parse_args()
    if args.worker:
        if args.worker == "ours":
            res = run_ours(args.data, args.repeats, float(args.ours_l2))
        else:
            res = run_prophet(args.data, int(args.threads), args.prophet_samples)
        print(json.dumps(res))
        return

    path = os.path.join(tempfile.mkdtemp(prefix="venlora_piecewise_"), "panel.npy")
    np.save(path, panel(args.series))
    threads = [int(t) for t in args.threads.split(",")]
    variants = {f"ours l2={v}": float(v) for v in args.ours_l2.split(",")}
    kinds = list(variants) + ["prophet"]
    results = {(k, t): [] for k in kinds for t in threads}
    scores = {}
    for _ in range(args.repeats):  # interleaved: every configuration once per round
        for t in threads:
            for kind in kinds:
                if kind == "prophet":
                    res = worker("prophet", path, t, 1, args.prophet_samples)
                else:
                    res = worker("ours", path, t, 3, args.prophet_samples, variants[kind])
                results[(kind, t)].extend(x / args.series for x in res["times"])
                scores[kind] = (res["mae"], res["coverage"])
    print(f"{args.series} daily series x {TRAIN} days, holdout {HOLDOUT}; 25 changepoints over the whole history, "
          f"yearly order 10, weekly order 3, additive, {int(LEVEL * 100)}% interval; venlora without sampling, "
          f"prophet uncertainty_samples={args.prophet_samples}")
    print(f"{'threads':>7} {'model':>16} {'min ms/series':>14} {'median ms/series':>17} {'prophet / this (min, median)':>30}")
    for t in threads:
        p = results[("prophet", t)]
        for kind in kinds:
            xs = results[(kind, t)]
            ratio = f"{min(p) / min(xs):.1f}x, {statistics.median(p) / statistics.median(xs):.1f}x"
            print(f"{t:>7} {kind:>16} {min(xs) * 1e3:>14.3f} {statistics.median(xs) * 1e3:>17.3f} {ratio:>30}")
    for kind in kinds:
        mae, cover = scores[kind]
        cov = "n/a (no sampling)" if np.isnan(cover) else f"{cover:.3f}"
        print(f"{kind:>16}: holdout MAE {mae:.4f}, {int(LEVEL * 100)}% interval coverage {cov}")


if __name__ == "__main__":
    main()
