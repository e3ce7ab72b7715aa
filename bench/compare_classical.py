"""Classical local forecasters against statsforecast at matched settings.

An M4-like synthetic panel (fixed seed: monthly-like series of 48 to 240 points
with trend, a period-12 season and noise; the last 12 points held out) is
written once to bench/classical_data/. Each model is timed at 1 and 8 threads,
interleaved and repeated, in two long-lived worker processes (one per thread
count, since venlora's pool size is fixed per process by VENLORA_NUM_THREADS;
statsforecast gets n_jobs equal to it), and the forecasts are scored by sMAPE
and MASE (seasonal lag 12) side by side. Automatic ETS has no Python class: it
is timed through bench_local_forecasters_bench on the same panel.

Run from the repository root after ./scripts/build (statsforecast lives only in
a bench environment, never in the package's):
    python3 -m venv --system-site-packages bench/.venv-peers   # or from .venv/bin/python
    bench/.venv-peers/bin/pip install statsforecast
    bench/.venv-peers/bin/python bench/compare_classical.py [--series 2000] [--arima-series 200] [--repeats 3]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "bench", "classical_data")
CPP_BENCH = os.path.join(ROOT, "build", "bench", "bench_local_forecasters_bench")
HORIZON = 12
SEASON = 12

# BLAS and OpenMP pools of the NumPy peers stay at one thread; parallelism is
# the n_jobs / VENLORA_NUM_THREADS under test.
for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "NUMBA_NUM_THREADS"):
    os.environ[var] = "1"


def write_panel(series, seed=20261217):
    import numpy as np

    os.makedirs(DATA, exist_ok=True)
    path = os.path.join(DATA, f"panel_{series}_{seed}")
    if os.path.exists(path + "_test.csv"):
        return path
    rng = np.random.default_rng(seed)
    train, test = ["series_id,index,value"], ["series_id,index,value"]
    for s in range(series):
        n = int(rng.integers(48, 241))
        t = np.arange(n + HORIZON)
        level = rng.uniform(200, 2000)
        trend = rng.uniform(-0.5, 2.0) * level / 200
        amp = rng.uniform(0.02, 0.25) * level
        phase = rng.uniform(0, 2 * np.pi)
        noise = rng.normal(0, rng.uniform(0.01, 0.08) * level, n + HORIZON)
        y = np.maximum(level + trend * t + amp * np.sin(2 * np.pi * t / SEASON + phase) + noise, 1.0)
        sid = f"s{s:05d}"
        train += [f"{sid},{i},{float(y[i])!r}" for i in range(n)]
        test += [f"{sid},{i},{float(y[i])!r}" for i in range(n, n + HORIZON)]
    for suffix, lines in (("_train.csv", train), ("_test.csv", test)):
        with open(path + suffix, "w") as f:
            f.write("\n".join(lines) + "\n")
    return path


def read_panel(path, limit=None):
    series = {}
    with open(path) as f:
        next(f)
        for line in f:
            sid, idx, value = line.rstrip("\n").split(",")
            series.setdefault(sid, []).append((int(idx), float(value)))
    ids = sorted(series)[:limit] if limit else sorted(series)
    return {sid: series[sid] for sid in ids}


# ---------------------------------------------------------------- worker


def worker(threads, panel):
    import numpy as np
    import pandas as pd

    sys.path.insert(0, os.path.join(ROOT, "python"))
    import venlora
    from statsforecast import StatsForecast
    from statsforecast.models import AutoARIMA, AutoETS, OptimizedTheta, SeasonalNaive

    train = read_panel(panel + "_train.csv")
    frames, dfs = {}, {}

    def frame(limit):
        if limit not in frames:
            # Daily steps from 2000-01-01: the index is the day count.
            import datetime

            start = datetime.date(2000, 1, 1)
            rows = []
            for sid, points in list(train.items())[:limit]:
                rows += [(sid, (start + datetime.timedelta(days=i)).isoformat(), v) for i, v in points]
            frames[limit] = venlora.ForecastFrame(rows, "D")
        return frames[limit]

    def df(limit):
        if limit not in dfs:
            ids, ds, ys = [], [], []
            for sid, points in list(train.items())[:limit]:
                for i, v in points:
                    ids.append(sid)
                    ds.append(i)
                    ys.append(v)
            dfs[limit] = pd.DataFrame({"unique_id": ids, "ds": ds, "y": ys})
        return dfs[limit]

    ours = {
        "seasonal_naive": lambda: venlora.SeasonalNaiveForecaster(SEASON),
        "optimized_theta": lambda: venlora.OptimizedThetaForecaster(season_length=SEASON, seasonality="multiplicative"),
        "auto_arima": lambda: venlora.AutoARIMAForecaster(max_p=3, max_d=1, max_q=2),
    }
    peers = {
        "seasonal_naive": lambda: SeasonalNaive(season_length=SEASON),
        "optimized_theta": lambda: OptimizedTheta(season_length=SEASON),
        "auto_arima": lambda: AutoARIMA(seasonal=False, max_p=3, max_d=1, max_q=2),
        "auto_ets": lambda: AutoETS(season_length=SEASON, model="AAA"),
    }
    # Numba compiles the peers' kernels on first use: not part of a fit.
    for name, make in peers.items():
        StatsForecast(models=[make()], freq=1, n_jobs=1).forecast(df=df(2), h=HORIZON)

    print(json.dumps({"ready": True}), flush=True)
    for line in sys.stdin:
        cmd = json.loads(line)
        limit, model, lib = cmd["series"], cmd["model"], cmd["lib"]
        if lib == "venlora":
            f = frame(limit)
            m = ours[model]()
            start = time.perf_counter()
            m.fit(f)
            result = m.predict(HORIZON)
            seconds = time.perf_counter() - start
            forecasts = {}
            for sid, _, h, _, mean in result.predictions():
                forecasts.setdefault(sid, [0.0] * HORIZON)[h - 1] = mean
        else:
            d = df(limit)
            sf = StatsForecast(models=[peers[model]()], freq=1, n_jobs=threads)
            start = time.perf_counter()
            out = sf.forecast(df=d, h=HORIZON)
            seconds = time.perf_counter() - start
            out = out.reset_index() if "unique_id" not in out.columns else out
            column = [c for c in out.columns if c not in ("unique_id", "ds")][0]
            forecasts = {}
            for sid, group in out.groupby("unique_id", sort=False):
                forecasts[str(sid)] = [float(v) for v in group.sort_values("ds")[column]]
        print(json.dumps({"seconds": seconds, "forecasts": forecasts}), flush=True)


# ---------------------------------------------------------------- driver


def scores(forecasts, train, test):
    smape, mase = [], []
    for sid, actual in test.items():
        y = [v for _, v in actual]
        f = forecasts[sid]
        smape.append(sum(200.0 * abs(a - b) / (abs(a) + abs(b)) for a, b in zip(y, f)) / len(y))
        history = [v for _, v in train[sid]]
        scale = sum(abs(history[i] - history[i - SEASON]) for i in range(SEASON, len(history))) / (len(history) - SEASON)
        mase.append(sum(abs(a - b) for a, b in zip(y, f)) / len(y) / scale)
    return sum(smape) / len(smape), sum(mase) / len(mase)


def run_cpp(panel, model, threads):
    out = os.path.join(DATA, f"cpp_{model}_{threads}.csv")
    line = subprocess.run([CPP_BENCH, panel + "_train.csv", model, str(threads), str(HORIZON), out],
                          check=True, capture_output=True, text=True).stdout.split()
    forecasts = {}
    with open(out) as f:
        next(f)
        for row in f:
            sid, h, mean = row.strip().split(",")
            forecasts.setdefault(sid, [0.0] * HORIZON)[int(h) - 1] = float(mean)
    return float(line[3]) + float(line[4]), forecasts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--series", type=int, default=2000)
    parser.add_argument("--arima-series", type=int, default=200,
                        help="automatic ARIMA runs on the first series only: the peer needs minutes per thousand")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 8])
    parser.add_argument("--worker", type=int)
    parser.add_argument("--panel")
    args = parser.parse_args()
    if args.worker:
        worker(args.worker, args.panel)
        return

    panel = write_panel(args.series)
    workers = {}
    for t in args.threads:
        env = dict(os.environ, VENLORA_NUM_THREADS=str(t))
        p = subprocess.Popen([sys.executable, __file__, "--worker", str(t), "--panel", panel], env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert json.loads(p.stdout.readline())["ready"]
        workers[t] = p

    def call(t, **cmd):
        workers[t].stdin.write(json.dumps(cmd) + "\n")
        workers[t].stdin.flush()
        return json.loads(workers[t].stdout.readline())

    models = [("seasonal_naive", args.series), ("optimized_theta", args.series), ("auto_ets", args.series),
              ("auto_arima", min(args.arima_series, args.series))]
    times, accuracy = {}, {}
    for rep in range(args.repeats):
        for t in args.threads:
            for model, limit in models:
                libs = ["venlora", "statsforecast"] if rep % 2 == 0 else ["statsforecast", "venlora"]
                for lib in libs:
                    if lib == "venlora" and model == "auto_ets":
                        seconds, forecasts = run_cpp(panel, model, t)
                    else:
                        r = call(t, lib=lib, model=model, series=limit)
                        seconds, forecasts = r["seconds"], r["forecasts"]
                    times.setdefault((model, lib, t), []).append(seconds)
                    if (model, lib) not in accuracy:
                        train = read_panel(panel + "_train.csv", limit)
                        test = read_panel(panel + "_test.csv", limit)
                        accuracy[(model, lib)] = scores(forecasts, train, test)
                    print(f"rep {rep} {model:16s} {lib:13s} threads {t}: {seconds:8.3f} s", flush=True)
    for p in workers.values():
        p.stdin.close()
        p.wait()

    print()
    print(f"{'model':16s} {'series':>6s} {'thr':>3s} {'venlora min/med s':>18s} {'statsforecast min/med s':>24s} "
          f"{'ratio (med)':>11s}")
    for model, limit in models:
        for t in args.threads:
            ours, peer = times[(model, "venlora", t)], times[(model, "statsforecast", t)]
            print(f"{model:16s} {limit:6d} {t:3d} {min(ours):8.3f} / {statistics.median(ours):7.3f} "
                  f"{min(peer):11.3f} / {statistics.median(peer):9.3f} "
                  f"{statistics.median(peer) / statistics.median(ours):10.1f}x")
    print()
    print(f"{'model':16s} {'venlora sMAPE':>14s} {'MASE':>7s} {'statsforecast sMAPE':>20s} {'MASE':>7s}")
    for model, _ in models:
        a, b = accuracy[(model, "venlora")], accuracy[(model, "statsforecast")]
        print(f"{model:16s} {a[0]:14.3f} {a[1]:7.3f} {b[0]:20.3f} {b[1]:7.3f}")


if __name__ == "__main__":
    main()
