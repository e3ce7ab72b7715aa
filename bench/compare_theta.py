"""ThetaForecaster and OptimizedThetaForecaster against statsmodels' ThetaModel.

(a) Fit time against the series length: one hourly series of 12,500 to
    1,000,000 points, y = 100 + 0.3 t / 12 + 5 sin(2 pi t / 12) + N(0, 1),
    additive season of 12, fit plus a 12-step forecast. venlora runs
    ThetaForecaster(season_length=12, seasonality="additive") (theta 2, alpha
    0.2) and OptimizedThetaForecaster with its default grids (25 pairs scored
    on a holdout, the winner refitted); statsmodels runs
    ThetaModel(y, period=12, deseasonalize=True, use_test=False,
    method="additive").fit() and its forecast (theta 2, alpha estimated). The
    table gives each one's minimum and median and the ratio of the times at
    successive lengths (2.0 per doubling is linear growth).
(b) Accuracy on noisy trend-plus-season series: periods 4, 7 and 12 with
    slopes 0.5, 0.2 and 0.3, y = 100 + slope t + 5 sin(2 pi t / m) + N(0, 1),
    20 series (seeds) of 30 seasons each, forecast 2 seasons ahead; mean MAE
    over the series. statsmodels estimates alpha series by series; venlora's
    ThetaForecaster uses that alpha with theta 2 (the same model, so the gap is
    the seasonal indices and the smoothing's start), and OptimizedThetaForecaster
    chooses its own pair from its default grids.

How a run is measured: every measurement is a fresh process of its own (this
script with --child), pinned to the first `threads` cores of --cores before
its interpreter starts, under each library's defaults (no OpenMP variable;
BLAS on one thread; venlora's pool given the same thread count through
VENLORA_NUM_THREADS, its own setting). The child builds its series, fits once
on 2,000 points to warm up, then times one fit and forecast. Repeat k runs the
libraries in an order rotated by k.

Run from the repository root after ./scripts/build, with statsmodels in the
peer environment of docs/development.md ("Peer environments for bench/"),
venlora imported from the source tree:
    bench/.venv-peers/bin/pip install numpy scipy statsmodels
    PYTHONPATH=python bench/.venv-peers/bin/python bench/compare_theta.py \
        [--repeats 3] [--threads 1] [--cores 0] [--sizes 12500,25000,...]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import fresh_process

SIZES = [12_500, 25_000, 50_000, 100_000, 200_000, 400_000, 1_000_000]
LIBS = ["theta", "optimized_theta", "statsmodels"]
TIMING_PERIOD, TIMING_HORIZON = 12, 12
ACCURACY = [(4, 0.5), (7, 0.2), (12, 0.3)]
SEASONS, AHEAD, SEEDS = 30, 2, 20


def run_child(spec, cores, threads):
    """Runs this script with --child spec on exactly `cores` with venlora's pool
    at `threads`; returns the JSON answer it prints last."""
    env = fresh_process.child_environment()
    env["VENLORA_NUM_THREADS"] = str(threads)
    out = subprocess.run([sys.executable, __file__, "--child", json.dumps(spec)], env=env,
                         preexec_fn=lambda: os.sched_setaffinity(0, cores), capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"child {spec} failed:\n{out.stderr}")
    return json.loads(out.stdout.strip().splitlines()[-1])


def timing_series(n):
    import numpy as np

    rng = np.random.default_rng(20261228)
    t = np.arange(n)
    return 100 + 0.3 * t / TIMING_PERIOD + 5 * np.sin(2 * np.pi * t / TIMING_PERIOD) + rng.normal(0, 1, n)


def accuracy_series(m, slope, seed):
    import numpy as np

    n = SEASONS * m + AHEAD * m
    t = np.arange(n)
    y = 100 + slope * t + 5 * np.sin(2 * np.pi * t / m) + np.random.default_rng(seed).normal(0, 1, n)
    return y[:-AHEAD * m], y[-AHEAD * m:]


# ---------------------------------------------------------------- children


def venlora_fit(lib, y, m, horizon, alpha=None):
    import numpy as np

    import venlora

    stamps = np.datetime_as_string(np.datetime64("2000-01-01T00") + np.arange(len(y)).astype("timedelta64[h]"),
                                   unit="s")
    frame = venlora.ForecastFrame([("s", str(s), float(v)) for s, v in zip(stamps, y)], "H")
    if lib == "theta":
        model = venlora.ThetaForecaster(theta=2.0, alpha=0.2 if alpha is None else alpha, season_length=m,
                                        seasonality="additive")
    else:
        model = venlora.OptimizedThetaForecaster(season_length=m, seasonality="additive")
    start = time.perf_counter()
    model.fit(frame)
    forecast = [row[4] for row in model.predict(horizon).predictions()]
    return time.perf_counter() - start, np.array(forecast)


def statsmodels_fit(y, m, horizon):
    import warnings

    import numpy as np
    from statsmodels.tsa.forecasting.theta import ThetaModel

    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        res = ThetaModel(y, period=m, deseasonalize=True, use_test=False, method="additive").fit()
        forecast = np.asarray(res.forecast(horizon, theta=2.0))
    return time.perf_counter() - start, forecast, float(res.params["alpha"])


def child(spec):
    import numpy as np

    lib = spec["lib"]
    if spec["task"] == "time":
        warm = timing_series(2_000)
        y = timing_series(spec["n"])
        if lib == "statsmodels":
            statsmodels_fit(warm, TIMING_PERIOD, TIMING_HORIZON)
            seconds = statsmodels_fit(y, TIMING_PERIOD, TIMING_HORIZON)[0]
        else:
            venlora_fit(lib, warm, TIMING_PERIOD, TIMING_HORIZON)
            seconds = venlora_fit(lib, y, TIMING_PERIOD, TIMING_HORIZON)[0]
        return {"seconds": seconds}
    out = {}
    for m, slope in ACCURACY:
        maes, alphas = [], []
        for seed in range(SEEDS):
            train, test = accuracy_series(m, slope, seed)
            if lib == "statsmodels":
                _, forecast, alpha = statsmodels_fit(train, m, len(test))
                alphas.append(alpha)
            else:
                alpha = spec["alphas"][str(m)][seed] if lib == "theta" else None
                forecast = venlora_fit(lib, train, m, len(test), alpha)[1]
            maes.append(float(np.mean(np.abs(forecast - test))))
        out[str(m)] = {"mae": float(np.mean(maes)), "alphas": alphas}
    return out


# ---------------------------------------------------------------- driver


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--cores", default="0")
    parser.add_argument("--sizes", default=",".join(str(s) for s in SIZES))
    parser.add_argument("--child")
    args = parser.parse_args()
    if args.child:
        print(json.dumps(child(json.loads(args.child))))
        return

    cores = [int(c) for c in args.cores.split(",")][:args.threads]
    sizes = [int(s) for s in args.sizes.split(",")]
    times = {}
    for rep in range(args.repeats):
        order = LIBS[rep % len(LIBS):] + LIBS[:rep % len(LIBS)]
        for n in sizes:
            for lib in order:
                seconds = run_child({"task": "time", "lib": lib, "n": n}, cores, args.threads)["seconds"]
                times.setdefault((lib, n), []).append(seconds)
                print(f"rep {rep} {lib:16s} n {n:>9,}: {seconds:8.4f} s", flush=True)

    peer = run_child({"task": "score", "lib": "statsmodels"}, cores, args.threads)
    alphas = {m: peer[m]["alphas"] for m in peer}
    scores = {"statsmodels": peer}
    for lib in ("theta", "optimized_theta"):
        scores[lib] = run_child({"task": "score", "lib": lib, "alphas": alphas}, cores, args.threads)

    print()
    print(f"(a) fit + {TIMING_HORIZON}-step forecast of one series, season {TIMING_PERIOD}, {args.threads} thread(s): "
          "min / median seconds, and the median over the previous length's (the length doubles, then grows 2.5x)")
    print(f"{'points':>10s}" + "".join(f" {lib:>28s}" for lib in LIBS))
    for i, n in enumerate(sizes):
        cells = []
        for lib in LIBS:
            t = times[(lib, n)]
            growth = ""
            if i > 0:
                growth = f"x{statistics.median(t) / statistics.median(times[(lib, sizes[i - 1])]):.2f}"
            cells.append(f"{min(t):8.4f} / {statistics.median(t):8.4f} {growth:>7s}")
        print(f"{n:>10,}" + "".join(f" {c:>28s}" for c in cells))
    print("ratio statsmodels / venlora (medians):")
    for n in sizes:
        peer_t = statistics.median(times[("statsmodels", n)])
        print(f"{n:>10,}" + "".join(f"  {lib} {peer_t / statistics.median(times[(lib, n)]):7.1f}"
                                    for lib in ("theta", "optimized_theta")))

    print()
    print(f"(b) mean MAE over {SEEDS} series of {SEASONS} seasons, {AHEAD} seasons ahead")
    print(f"{'period':>6s} {'slope':>5s} {'statsmodels':>11s} {'theta':>7s} {'ratio':>6s} {'optimized':>9s} {'ratio':>6s}")
    for m, slope in ACCURACY:
        base = scores["statsmodels"][str(m)]["mae"]
        a, b = scores["theta"][str(m)]["mae"], scores["optimized_theta"][str(m)]["mae"]
        print(f"{m:6d} {slope:5.1f} {base:11.3f} {a:7.3f} {a / base:6.3f} {b:9.3f} {b / base:6.3f}")


if __name__ == "__main__":
    main()
