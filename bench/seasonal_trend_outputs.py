"""The piecewise forecaster's JSON artifact and posterior samples, against
prophet's predictive_samples.

A synthetic panel (fixed seed) of daily series over two years plus a 30-day
holdout, with a trend that breaks a few times, yearly and weekly seasonality
and noise. Both models use 25 changepoints over the whole history, yearly
order 10, weekly order 3, additive components and 1,000 samples.

1. Artifact: a forecaster fitted on all series (default 1,000) is written with
   to_json and read back with from_json; text size, min and median times and
   MB/s, and whether the read forecaster predicts bit-identically.
2. Samples: samples_json(30) on a forecaster fitted on a subset of the series
   against prophet's predictive_samples over the same 30 days on (a smaller
   subset of) the same series, each fitted once beforehand; interleaved and
   repeated, per series, both at one thread in this one process
   (VENLORA_NUM_THREADS=1, BLAS pools pinned to one thread). Accuracy side by
   side: holdout MAE of the per-step sample medians and the coverage of the
   80% band of the samples.

Run from the repository root after ./scripts/build (prophet lives only in a
bench environment, never in the package's):
    .venv/bin/python -m venv --system-site-packages bench/.venv-peers
    bench/.venv-peers/bin/pip install prophet
    PYTHONPATH=python bench/.venv-peers/bin/python bench/seasonal_trend_outputs.py [--series 1000] [--repeats 5]
"""

import os

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "NUMBA_NUM_THREADS"):
    os.environ[var] = "1"
os.environ["VENLORA_NUM_THREADS"] = os.environ.get("BENCH_THREADS", "1")

import argparse
import datetime as dt
import json
import logging
import statistics
import time

import numpy as np

TRAIN, HOLDOUT, SAMPLES = 730, 30, 1000
START = dt.date(2022, 1, 1)


def panel(series, seed=20261217):
    rng = np.random.default_rng(seed)
    n = TRAIN + HOLDOUT
    t = np.arange(n, dtype=float)
    out = np.empty((series, n))
    for s in range(series):
        trend = 50 + rng.normal(0.02, 0.02) * t
        for brk in rng.choice(np.arange(60, TRAIN - 60), size=3, replace=False):
            trend += rng.normal(0, 0.03) * np.maximum(t - brk, 0)
        yearly = sum(rng.normal(0, 3 / k) * np.sin(2 * np.pi * k * t / 365.25 + rng.uniform(0, 6.3)) for k in (1, 2, 3))
        weekly = rng.normal(0, 1.5, 7)[(np.arange(n) + START.weekday()) % 7]
        out[s] = trend + yearly + weekly + rng.normal(0, rng.uniform(0.5, 2.0), n)
    return out


def dates(n):
    return [(START + dt.timedelta(days=i)).isoformat() for i in range(n)]


def timed(fn, repeats):
    times, out = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - start)
    return times, out


def ours(y):
    from venlora import ForecastFrame, PiecewiseLinearSeasonalForecaster

    stamps = dates(TRAIN)
    rows = [(f"s{s:04d}", stamps[i], float(y[s, i])) for s in range(len(y)) for i in range(TRAIN)]
    model = PiecewiseLinearSeasonalForecaster(
        changepoints=25, changepoint_range=1.0, yearly_fourier_order=10, weekly_fourier_order=3,
        daily_fourier_order=0, auto_yearly_seasonality=False, auto_weekly_seasonality=False,
        auto_daily_seasonality=False, component_mode="additive", uncertainty_samples=SAMPLES)
    model.fit(ForecastFrame(rows, "D"))
    return model


def prophet_model(values):
    import pandas as pd
    from prophet import Prophet

    model = Prophet(n_changepoints=25, changepoint_range=1.0, yearly_seasonality=10, weekly_seasonality=3,
                    daily_seasonality=False, seasonality_mode="additive", uncertainty_samples=SAMPLES)
    model.fit(pd.DataFrame({"ds": pd.to_datetime(dates(TRAIN)), "y": values}))
    return model, model.make_future_dataframe(periods=HOLDOUT, include_history=False)


def band_scores(samples, actual):
    """samples: (series, steps, draws); MAE of the medians, coverage of the 80% band."""
    med = np.median(samples, axis=2)
    lo, hi = np.quantile(samples, 0.1, axis=2), np.quantile(samples, 0.9, axis=2)
    return float(np.mean(np.abs(med - actual))), float(np.mean((actual >= lo) & (actual <= hi)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--series", type=int, default=1000)
    parser.add_argument("--sample-series", type=int, default=20, help="series of the venlora samples run")
    parser.add_argument("--prophet-series", type=int, default=5, help="series of the prophet samples run")
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    logging.getLogger("cmdstanpy").setLevel(logging.ERROR)
    logging.getLogger("prophet").setLevel(logging.ERROR)
    from venlora import PiecewiseLinearSeasonalForecaster

    y = panel(args.series)
    print(f"{args.series} daily series x {TRAIN} days; 25 changepoints, yearly order 10, weekly order 3, additive; "
          f"threads {os.environ['VENLORA_NUM_THREADS']}")

    # ---- artifact
    start = time.perf_counter()
    model = ours(y)
    print(f"fit of {args.series} series: {time.perf_counter() - start:.2f} s")
    write_times, text = timed(model.to_json, args.repeats)
    read_times, back = timed(lambda: PiecewiseLinearSeasonalForecaster.from_json(text), args.repeats)
    mb = len(text.encode()) / 1e6
    same = back.predict(HOLDOUT).to_json() == model.predict(HOLDOUT).to_json() and back.to_json() == text
    print(f"artifact {mb:.1f} MB ({len(text.encode()) / args.series / 1e3:.1f} kB per series); "
          f"bit-identical predictions and text after from_json: {same}")
    for name, times in (("to_json", write_times), ("from_json", read_times)):
        print(f"  {name:>9}: min {min(times) * 1e3:8.1f} ms ({mb / min(times):6.1f} MB/s), "
              f"median {statistics.median(times) * 1e3:8.1f} ms ({mb / statistics.median(times):6.1f} MB/s)")
    del back, model

    # ---- samples
    k = args.sample_series
    sub = ours(y[:k])
    prophets = [prophet_model(y[s, :TRAIN]) for s in range(args.prophet_series)]
    ours_times, prophet_times = [], []
    text = None
    for _ in range(args.repeats):  # interleaved: both once per round
        start = time.perf_counter()
        text = sub.samples_json(HOLDOUT)
        ours_times.append((time.perf_counter() - start) / k)
        start = time.perf_counter()
        draws = [m.predictive_samples(f)["yhat"] for m, f in prophets]
        prophet_times.append((time.perf_counter() - start) / len(prophets))
    recs = json.loads(text)["records"]
    ours_draws = np.array([r["prediction"] for r in recs]).reshape(k, HOLDOUT, SAMPLES)
    actual = y[:, TRAIN:]
    o_mae, o_cov = band_scores(ours_draws, actual[:k])
    p_mae, p_cov = band_scores(np.array(draws), actual[:len(prophets)])
    o_mae_p, o_cov_p = band_scores(ours_draws[:len(prophets)], actual[:len(prophets)])
    point = json.loads(sub.predict(HOLDOUT).to_json())["records"]
    point = np.array([r["prediction"] for r in sorted(point, key=lambda r: (r["series_id"], r["horizon"]))]).reshape(k, HOLDOUT)
    point_mae = float(np.mean(np.abs(point[:len(prophets)] - actual[:len(prophets)])))
    prophet_point = np.array([m.predict(f)["yhat"].to_numpy() for m, f in prophets])
    prophet_point_mae = float(np.mean(np.abs(prophet_point - actual[:len(prophets)])))
    print(f"samples over {HOLDOUT} steps x {SAMPLES} draws ({len(text.encode()) / k / 1e6:.1f} MB of text per series)")
    print(f"  {'':>22} {'min ms/series':>14} {'median ms/series':>17}")
    print(f"  {'venlora samples_json':>22} {min(ours_times) * 1e3:14.2f} {statistics.median(ours_times) * 1e3:17.2f}")
    print(f"  {'prophet predictive':>22} {min(prophet_times) * 1e3:14.2f} {statistics.median(prophet_times) * 1e3:17.2f}")
    print(f"  prophet / venlora: {min(prophet_times) / min(ours_times):.1f}x (min), "
          f"{statistics.median(prophet_times) / statistics.median(ours_times):.1f}x (median)")
    print(f"  accuracy on the {len(prophets)} shared series: venlora MAE {o_mae_p:.3f}, 80% coverage {o_cov_p:.3f}; "
          f"prophet MAE {p_mae:.3f}, 80% coverage {p_cov:.3f} (venlora on all {k}: MAE {o_mae:.3f}, coverage {o_cov:.3f})")
    print(f"  point forecasts on those series: venlora predict MAE {point_mae:.3f}, prophet yhat MAE {prophet_point_mae:.3f}")


if __name__ == "__main__":
    main()
