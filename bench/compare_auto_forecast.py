"""AutoForecastModel against statsforecast's AutoETS and AutoARIMA.

A synthetic daily panel (fixed seed: 200 series of 365 days with level, trend,
a weekly season and noise) loses its last 14 days to a holdout; every model
fits the rest and forecasts 14 days. Fit + predict is timed three times per
model, the models interleaved in a rotating order, and the forecasts are
scored by RMSE and sMAPE over all holdout points, next to the noise floor (the
noise-free signal scored the same way). venlora runs twice: with its
defaults and with the settings a careful user would choose (CAREFUL below).
venlora's pool has the
requested thread count (VENLORA_NUM_THREADS, set before the import);
statsforecast gets as many worker processes (n_jobs). BLAS and numba pools of
the peers stay at one thread each.

Run from the repository root after ./scripts/build (statsforecast lives only in
a bench environment, never in the package's):
    .venv/bin/python -m venv --system-site-packages bench/.venv-peers
    bench/.venv-peers/bin/pip install statsforecast
    bench/.venv-peers/bin/python bench/compare_auto_forecast.py [--threads 4] [--series 200] [--repeats 3]
"""

import argparse
import datetime
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HORIZON = 14
SEASON = 7
DAYS = 365


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("--threads", type=int, default=4)
    p.add_argument("--series", type=int, default=200)
    p.add_argument("--repeats", type=int, default=3)
    p.add_argument("--profile", action="store_true", help="time each candidate of venlora's roster alone")
    return p.parse_args()


ARGS = parse()
os.environ["VENLORA_NUM_THREADS"] = str(ARGS.threads)
for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "NUMBA_NUM_THREADS"):
    os.environ[var] = "1"

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "python"))
import venlora  # noqa: E402
from statsforecast import StatsForecast  # noqa: E402
from statsforecast.models import AutoARIMA, AutoETS  # noqa: E402


def make_panel(series, seed=20261217):
    rng = np.random.default_rng(seed)
    out, clean = {}, {}
    t = np.arange(DAYS)
    for s in range(series):
        level = rng.uniform(50, 500)
        trend = rng.uniform(-0.2, 0.6) * level / 365
        amp = rng.uniform(0.05, 0.3) * level
        phase = rng.uniform(0, 2 * np.pi)
        noise = rng.normal(0, rng.uniform(0.02, 0.08) * level, DAYS)
        signal = level + trend * t + amp * np.sin(2 * np.pi * t / SEASON + phase)
        out[f"s{s:04d}"] = np.maximum(signal + noise, 1.0)
        clean[f"s{s:04d}"] = signal
    return out, clean


START = datetime.date(2024, 1, 1)
panel, signal = make_panel(ARGS.series)
train_days = DAYS - HORIZON
rows = [(sid, (START + datetime.timedelta(days=i)).isoformat(), float(y[i]))
        for sid, y in panel.items() for i in range(train_days)]
frame = venlora.ForecastFrame(rows, "D")
df = pd.DataFrame({
    "unique_id": np.repeat(list(panel), train_days),
    "ds": np.tile(pd.date_range(START, periods=train_days, freq="D"), len(panel)),
    "y": np.concatenate([y[:train_days] for y in panel.values()]),
})
actual = {sid: y[train_days:] for sid, y in panel.items()}


def run_venlora(**kw):
    m = venlora.AutoForecastModel(season_length=SEASON, **kw)
    m.fit(frame)
    preds = m.predict(HORIZON).predictions()
    out = {sid: np.zeros(HORIZON) for sid in panel}
    for sid, _ts, h, _model, mean in preds:
        out[sid][h - 1] = mean
    return out


def run_peer(model):
    def go():
        sf = StatsForecast(models=[model()], freq="D", n_jobs=ARGS.threads)
        fc = sf.forecast(df=df, h=HORIZON)
        fc = fc.reset_index() if "unique_id" not in fc.columns else fc
        col = [c for c in fc.columns if c not in ("unique_id", "ds")][0]
        return {sid: g[col].to_numpy() for sid, g in fc.groupby("unique_id")}
    return go


def scores(forecast):
    f = np.concatenate([forecast[s] for s in panel])
    y = np.concatenate([actual[s] for s in panel])
    rmse = float(np.sqrt(np.mean((f - y) ** 2)))
    smape = float(np.mean(2 * np.abs(f - y) / (np.abs(f) + np.abs(y))) * 100)
    return rmse, smape


# What a careful user of this panel would set: validate on the 14 steps that
# are forecast (the derived window is 8, leaving steps 9-14 to the global
# weights), fit the direct candidate for those 14 steps only, give the lag
# models a same-weekday history of twenty weeks and rolling windows of whole
# weeks, keep the day-over-day and week-over-week differences only (the
# default repeats every lag as a difference from yesterday, twenty-three
# noisy features here), and more trees for the longer feature list. The
# defaults stay as they are; both are run.
WEEKS = list(range(7, 141, 7))
CAREFUL = dict(
    lags=[1, 2, 3] + WEEKS,
    rolling_windows=[7, 14, 28, 56, 112],
    rolling_std_windows=[7, 14, 28, 56, 112],
    rolling_min_windows=[7, 14, 28, 56, 112],
    rolling_max_windows=[7, 14, 28, 56, 112],
    difference_lags=[1, 7],
    n_estimators=300,
    validation_window=HORIZON,
    max_direct_horizon=HORIZON,
)

MODELS = {
    "venlora AutoForecastModel": run_venlora,
    "venlora, careful settings": lambda: run_venlora(**CAREFUL),
    "statsforecast AutoETS": run_peer(lambda: AutoETS(season_length=SEASON)),
    "statsforecast AutoARIMA": run_peer(lambda: AutoARIMA(season_length=SEASON)),
}


def main():
    # Numba compiles the peers' kernels on first use: not part of a fit.
    small = df[df["unique_id"] == df["unique_id"].iloc[0]]
    for model in (AutoETS(season_length=SEASON), AutoARIMA(season_length=SEASON)):
        StatsForecast(models=[model], freq="D", n_jobs=1).forecast(df=small, h=HORIZON)

    if ARGS.profile:
        for count in range(1, 14):
            start = time.perf_counter()
            run_venlora(max_candidate_count=count)
            print(f"first {count:2d} candidates: {time.perf_counter() - start:7.2f} s", flush=True)
        return

    names = list(MODELS)
    times = {n: [] for n in names}
    results = {}
    for rep in range(ARGS.repeats):
        order = names[rep % len(names):] + names[:rep % len(names)]
        for name in order:
            start = time.perf_counter()
            results[name] = MODELS[name]()
            times[name].append(time.perf_counter() - start)
            print(f"rep {rep} {name}: {times[name][-1]:.2f} s", flush=True)

    print(f"\n{ARGS.series} daily series x {DAYS} days, horizon {HORIZON}, season {SEASON}, "
          f"{ARGS.threads} threads / worker processes, {ARGS.repeats} interleaved runs")
    print(f"{'model':28s} {'min s':>8s} {'median s':>9s} {'holdout RMSE':>13s} {'sMAPE %':>8s}")
    rmse, smape = scores({sid: signal[sid][train_days:] for sid in panel})
    print(f"{'noise floor (true signal)':28s} {'':8s} {'':9s} {rmse:13.4f} {smape:8.3f}")
    base = min(times["statsforecast AutoETS"])
    for name in names:
        rmse, smape = scores(results[name])
        print(f"{name:28s} {min(times[name]):8.2f} {statistics.median(times[name]):9.2f} {rmse:13.4f} {smape:8.3f}")
    for name in names[:2]:
        print(f"{name} / AutoETS wall time: min {min(times[name]) / base:.2f}x, "
              f"median {statistics.median(times[name]) / statistics.median(times['statsforecast AutoETS']):.2f}x")


if __name__ == "__main__":
    main()
