"""The global lag forecaster against mlforecast with LightGBM at matched settings.

A synthetic daily panel (fixed seed: 2,000 series of 730 days with level,
trend, weekly and yearly seasons and noise; the last 28 days held out) is
forecast 28 steps recursively by both libraries with the same features (lags
1, 7, 14 and rolling means of 7 and 28 values over lag 1; no calendar
features) and the same trees (100 trees, depth 4 / 16 leaves, learning rate
0.05, 20 rows per leaf), on the same number of threads. Fit and predict are
timed interleaved and repeated; min and median are quoted with the holdout
RMSE side by side.

Run from the repository root after ./scripts/build (mlforecast and LightGBM
live only in the bench environment, never in the package's):
    .venv/bin/python -m venv --system-site-packages bench/.venv-peers
    bench/.venv-peers/bin/pip install mlforecast lightgbm
    bench/.venv-peers/bin/python bench/compare_lag_forecasting.py [--series 2000] [--days 730] [--threads 4] [--repeats 3]
"""

import argparse
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HORIZON = 28
LAGS = [1, 7, 14]
WINDOWS = [7, 28]
TREES = dict(n_estimators=100, max_depth=4, learning_rate=0.05, min_samples_leaf=20)


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--series", type=int, default=2000)
    p.add_argument("--days", type=int, default=730)
    p.add_argument("--threads", type=int, default=4)
    p.add_argument("--repeats", type=int, default=3)
    return p.parse_args()


ARGS = parse_args()
# Both pools get the same size. LightGBM keeps its own OpenMP wait policy: a
# passive one wakes its threads for every parallel region and slows it
# several times over, while at the default they spin briefly and then sleep.
os.environ["VENLORA_NUM_THREADS"] = str(ARGS.threads)
for var in ("OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = "1"
os.environ["OMP_NUM_THREADS"] = str(ARGS.threads)
sys.path.insert(0, os.path.join(ROOT, "python"))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import lightgbm as lgb  # noqa: E402
from mlforecast import MLForecast  # noqa: E402
from mlforecast.lag_transforms import RollingMean  # noqa: E402

from venlora import _native  # noqa: E402


def make_panel(series, days, seed=20261217):
    rng = np.random.default_rng(seed)
    t = np.arange(days, dtype=float)
    values = np.empty((series, days))
    for s in range(series):
        level = rng.uniform(20, 200)
        slope = rng.uniform(-0.02, 0.08)
        weekly = rng.uniform(2, 15) * np.sin(2 * np.pi * t / 7 + rng.uniform(0, 2 * np.pi))
        yearly = rng.uniform(0, 20) * np.sin(2 * np.pi * t / 365.25 + rng.uniform(0, 2 * np.pi))
        values[s] = level + slope * t + weekly + yearly + rng.normal(0, rng.uniform(1, 6), days)
    return values


def timed(fn):
    start = time.perf_counter()
    out = fn()
    return time.perf_counter() - start, out


def main():
    values = make_panel(ARGS.series, ARGS.days)
    ids = [f"s{s:05d}" for s in range(ARGS.series)]
    dates = pd.date_range("2023-01-01", periods=ARGS.days, freq="D")
    train_days = ARGS.days - HORIZON
    actual = values[:, train_days:]

    # venlora: rows (series, timestamp text, target); frame built once, untimed.
    stamps = [d.strftime("%Y-%m-%d") for d in dates[:train_days]]
    rows = [(ids[s], stamps[i], float(values[s, i])) for s in range(ARGS.series) for i in range(train_days)]
    frame = _native.ForecastFrame(rows, "D")
    del rows

    def venlora_model():
        return _native.VenloraLagForecaster(
            lags=LAGS, rolling_windows=WINDOWS, rolling_std_windows=[], rolling_min_windows=[],
            rolling_max_windows=[], calendar_features=False, trend_features=False, **TREES)

    # mlforecast: the long frame it expects.
    df = pd.DataFrame({
        "unique_id": np.repeat(ids, train_days),
        "ds": np.tile(dates[:train_days], ARGS.series),
        "y": values[:, :train_days].reshape(-1),
    })

    def mlf_model():
        booster = lgb.LGBMRegressor(n_estimators=TREES["n_estimators"], max_depth=TREES["max_depth"], num_leaves=16,
                                    learning_rate=TREES["learning_rate"], min_child_samples=TREES["min_samples_leaf"],
                                    n_jobs=ARGS.threads, verbose=-1)
        return MLForecast(models={"lgb": booster}, freq="D", lags=LAGS,
                          lag_transforms={1: [RollingMean(window_size=w) for w in WINDOWS]},
                          num_threads=ARGS.threads)

    times = {k: [] for k in ("venlora_fit", "venlora_predict", "mlf_fit", "mlf_predict")}
    rmse = {}
    for _ in range(ARGS.repeats):
        model = venlora_model()
        t, _ = timed(lambda: model.fit(frame))
        times["venlora_fit"].append(t)
        t, result = timed(lambda: model.predict(HORIZON))
        times["venlora_predict"].append(t)
        forecast = np.array([p[4] for p in result.predictions()]).reshape(ARGS.series, HORIZON)
        rmse["venlora"] = float(np.sqrt(np.mean((forecast - actual) ** 2)))

        mlf = mlf_model()
        t, _ = timed(lambda: mlf.fit(df))
        times["mlf_fit"].append(t)
        t, out = timed(lambda: mlf.predict(HORIZON))
        times["mlf_predict"].append(t)
        out = out.sort_values(["unique_id", "ds"])
        forecast = out["lgb"].to_numpy().reshape(ARGS.series, HORIZON)
        rmse["mlforecast"] = float(np.sqrt(np.mean((forecast - actual) ** 2)))

    def stats(key):
        return min(times[key]), statistics.median(times[key])

    print(f"{ARGS.series} daily series x {ARGS.days} days, {HORIZON}-step recursive forecast, "
          f"{ARGS.threads} threads, {ARGS.repeats} interleaved runs")
    print(f"{'':18}{'min s':>10}{'median s':>10}")
    for key in times:
        lo, med = stats(key)
        print(f"{key:18}{lo:10.3f}{med:10.3f}")
    fit_ratio = stats("venlora_fit")[1] / stats("mlf_fit")[1]
    predict_speedup = stats("mlf_predict")[1] / stats("venlora_predict")[1]
    print(f"fit time venlora / mlforecast (median): {fit_ratio:.2f}")
    print(f"predict speed-up over mlforecast (median): {predict_speedup:.2f}x")
    print(f"holdout RMSE venlora {rmse['venlora']:.4f}  mlforecast {rmse['mlforecast']:.4f}  "
          f"ratio {rmse['venlora'] / rmse['mlforecast']:.4f}")


if __name__ == "__main__":
    main()
