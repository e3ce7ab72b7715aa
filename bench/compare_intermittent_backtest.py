"""Intermittent-demand forecasters and the automatic statistics bank against
statsforecast, in one process, interleaved and repeated (min and median).

(a) Croston, SBA and TSB on synthetic intermittent series (about 70 % zeros,
    length 100) against statsforecast's CrostonClassic, CrostonSBA and TSB with
    matched smoothing (alpha 0.1; TSB alpha_d = alpha_p = 0.1): time ratio and
    the largest forecast difference.
(b) AutoStatsBank(season_length=12) against AutoETS(season_length=12) on the
    M4-like panel of bench/compare_classical.py: time and holdout sMAPE / MASE.
(c) RollingOriginBacktester.run_optimized_theta, 3 folds of horizon 12 and step
    12, against statsforecast cross_validation(n_windows=3, step_size=12) of
    OptimizedTheta (non-seasonal on both sides): time ratio and mean fold MAE.
    The panel's series are aligned to end on one date so every fold validates
    every series.

Both sides run at the same thread count (VENLORA_NUM_THREADS and n_jobs);
BLAS and OpenMP pools of the peers are pinned to one thread.

    PYTHONPATH=python bench/.venv-peers/bin/python bench/compare_intermittent_backtest.py [--threads 1] [--series 10000]
"""

import argparse
import os
import statistics
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--threads", type=int, default=1)
parser.add_argument("--series", type=int, default=10000)
parser.add_argument("--bank-series", type=int, default=300)
parser.add_argument("--repeats", type=int, default=3)
args = parser.parse_args()

os.environ["VENLORA_NUM_THREADS"] = str(args.threads)
for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "NUMBA_NUM_THREADS"):
    os.environ[var] = "1"

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from statsforecast import StatsForecast  # noqa: E402
from statsforecast.models import TSB, AutoETS, CrostonClassic, CrostonSBA  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from venlora import _native  # noqa: E402

LENGTH = 100


def intermittent_panel(count, seed=20261217):
    rng = np.random.default_rng(seed)
    y = rng.poisson(3.0, (count, LENGTH)) + 1.0
    y[rng.random((count, LENGTH)) < 0.7] = 0.0
    y[:, -1] = np.where(y.sum(axis=1) == 0, 1.0, y[:, -1])
    return y


def timed(fn, repeats, store):
    for _ in range(repeats):
        t = time.perf_counter()
        out = fn()
        store.append(time.perf_counter() - t)
    return out


def summary(times):
    return f"min {min(times):.3f}s median {statistics.median(times):.3f}s"


def part_a():
    y = intermittent_panel(args.series)
    ids = [f"s{i:05d}" for i in range(args.series)]
    dates = pd.date_range("2020-01-01", periods=LENGTH, freq="D")
    df = pd.DataFrame({"unique_id": np.repeat(ids, LENGTH), "ds": np.tile(dates, args.series), "y": y.ravel()})
    stamps = [d.strftime("%Y-%m-%d") for d in dates]
    rows = [(sid, stamps[t], float(y[i, t])) for i, sid in enumerate(ids) for t in range(LENGTH)]
    frame = _native.ForecastFrame(rows, "D")
    pairs = [
        ("croston", lambda: _native.CrostonForecaster(0.1), CrostonClassic()),
        ("sba", lambda: _native.SbaForecaster(0.1), CrostonSBA()),
        ("tsb", lambda: _native.TsbForecaster(0.1, 0.1), TSB(alpha_d=0.1, alpha_p=0.1)),
    ]
    print(f"(a) {args.series} intermittent series of {LENGTH}, zero share {np.mean(y == 0):.2f}, threads {args.threads}")
    for name, make, peer in pairs:
        ours, theirs = [], []
        for _ in range(args.repeats):  # interleaved
            def run_ours():
                m = make()
                m.fit(frame)
                return np.array([r[4] for r in m.predict(1).predictions()])
            got = timed(run_ours, 1, ours)
            sf = StatsForecast(models=[peer], freq="D", n_jobs=args.threads)
            ref = timed(lambda: sf.forecast(df=df, h=1), 1, theirs)
        ref = ref.sort_values("unique_id").iloc[:, -1].to_numpy()
        ratio = statistics.median(theirs) / statistics.median(ours)
        print(f"  {name:8s} venlora {summary(ours)} | statsforecast {summary(theirs)} | "
              f"speed-up x{ratio:.1f} | max |diff| {np.max(np.abs(got - ref)):.3g}")


def smape(a, f):
    den = np.abs(a) + np.abs(f)
    return np.mean(np.where(den > 0, 2 * np.abs(a - f) / np.where(den > 0, den, 1), 0.0))


def part_b():
    from compare_classical import HORIZON, SEASON, write_panel

    path = write_panel(args.bank_series)
    train = pd.read_csv(path + "_train.csv")
    test = pd.read_csv(path + "_test.csv")
    # Every series ends on one date, so rolling origins cut all series alike.
    end = pd.Timestamp("2030-01-01")
    lengths = train.groupby("series_id")["index"].transform("max")
    train["ds"] = end - pd.to_timedelta(lengths - train["index"], unit="D")
    rows = [(r.series_id, r.ds.strftime("%Y-%m-%d"), float(r.value)) for r in train.itertuples()]
    frame = _native.ForecastFrame(rows, "D")
    df = train.rename(columns={"series_id": "unique_id", "value": "y"})[["unique_id", "ds", "y"]]
    ours, theirs = [], []
    for _ in range(args.repeats):
        def run_ours():
            b = _native.AutoStatsBank(SEASON)
            b.fit(frame)
            return b.predict(HORIZON).predictions()
        preds = timed(run_ours, 1, ours)
        sf = StatsForecast(models=[AutoETS(season_length=SEASON)], freq="D", n_jobs=args.threads)
        ref = timed(lambda: sf.forecast(df=df, h=HORIZON), 1, theirs)
    actual = {sid: g["value"].to_numpy() for sid, g in test.groupby("series_id")}
    history = {sid: g["value"].to_numpy() for sid, g in train.groupby("series_id")}
    ours_f = {}
    for sid, _, h, _, mean in preds:
        ours_f.setdefault(sid, []).append(mean)
    ref_f = {sid: g.iloc[:, -1].to_numpy() for sid, g in ref.groupby("unique_id")}

    def scores(fc):
        s, m = [], []
        for sid, a in actual.items():
            f = np.asarray(fc[sid])
            y = history[sid]
            scale = np.mean(np.abs(y[SEASON:] - y[:-SEASON]))
            s.append(smape(a, f))
            m.append(np.mean(np.abs(a - f)) / scale)
        return np.mean(s), np.mean(m)

    so, mo = scores(ours_f)
    st, mt = scores(ref_f)
    part_c(frame, df)
    print(f"(b) AutoStatsBank(12) vs AutoETS(12) on {args.bank_series} M4-like series, threads {args.threads}")
    print(f"  venlora {summary(ours)} sMAPE {so:.4f} MASE {mo:.4f} | statsforecast {summary(theirs)} sMAPE {st:.4f} "
          f"MASE {mt:.4f} | time ratio (theirs/ours) {statistics.median(theirs) / statistics.median(ours):.2f}")


def part_c(frame, df):
    from statsforecast.models import OptimizedTheta

    splitter = _native.RollingOriginSplitter(horizon=12, step=12, min_train_size=12, n_splits=3)
    backtester = _native.RollingOriginBacktester(splitter)
    ours, theirs = [], []
    for _ in range(args.repeats):
        result = timed(lambda: backtester.run_optimized_theta(_native.OptimizedThetaForecaster(), frame), 1, ours)
        sf = StatsForecast(models=[OptimizedTheta(season_length=1)], freq="D", n_jobs=args.threads)
        cv = timed(lambda: sf.cross_validation(df=df, h=12, step_size=12, n_windows=3), 1, theirs)
    our_mae = np.mean([f.metrics.mae for f in result.folds])
    col = [c for c in cv.columns if c not in ("unique_id", "ds", "cutoff", "y")][0]
    their_mae = cv.assign(err=(cv[col] - cv["y"]).abs()).groupby("cutoff")["err"].mean().mean()
    print(f"(c) run_optimized_theta 3 folds x 12 vs cross_validation(OptimizedTheta), {len(result.folds)} folds, "
          f"threads {args.threads}")
    print(f"  venlora {summary(ours)} mean fold MAE {our_mae:.4f} | statsforecast {summary(theirs)} mean fold MAE "
          f"{their_mae:.4f} | speed-up x{statistics.median(theirs) / statistics.median(ours):.2f}")


if __name__ == "__main__":
    part_a()
    part_b()
