"""NeuralPanelForecaster against Prophet fitted series by series and against a
plain PyTorch per-sample Adam loop for the autoregressive network, in one
process, interleaved and repeated (min and median).

Data: 100 daily series of 730 rows (level, trend, weekly and yearly cycles,
noise), the last 28 rows held out. Ours: n_lags 14, ar_layers [16], 40 epochs,
weekly order 3, yearly order 6, per-series trend and seasonality corrections
(trend_mode and seasonality_global_local "local": a single shared trend
cannot hold series of different levels, which Prophet fits one by one),
backend "cpu", one thread (the model is single-threaded). Prophet: weekly and yearly seasonality, no daily, one fit
per series. Accuracy: hold-out MASE (scaled by the in-sample seasonal-naive
error at lag 7) and RMSE, both averaged over the series. Training
throughput: our cost per training sample is the fit time of 40 epochs minus
that of 1 epoch, over 39 epochs of samples; PyTorch trains the same
14-16-1 network with torch.optim.Adam, one sample per step, one thread.

Run with the peers' environment (bench/.venv-peers with prophet; missing, it
is skipped) after ./scripts/build. PyTorch's loop runs in a child interpreter
that has torch (--torch-python, by default bench/.venv-peers311, made as
docs/development.md, "Peer environments for bench/" says, with
bench/.venv-peers311/bin/pip install torch numpy), each repeat beside ours:
    PYTHONPATH=python bench/.venv-peers/bin/python bench/neural_panel.py [--repeats 3] [--series 100]
"""
import argparse
import datetime
import math
import os
import statistics
import subprocess
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("MKL_NUM_THREADS", "1")

import numpy as np

from venlora import _native

parser = argparse.ArgumentParser()
parser.add_argument("--repeats", type=int, default=3)
parser.add_argument("--series", type=int, default=100)
parser.add_argument("--rows", type=int, default=730)
parser.add_argument("--epochs", type=int, default=40)
parser.add_argument("--torch-python", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".venv-peers311", "bin", "python"),
                    help="an interpreter with torch, when this one has none")
parser.add_argument("--prophet-series", type=int, default=None, help="fit Prophet on this many series only")
args = parser.parse_args()

HOLD = 28
START = datetime.date(2022, 1, 1)


def make_panel(count, n, seed=3):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    out = {}
    for s in range(count):
        y = (rng.uniform(50, 150) + rng.uniform(-0.02, 0.05) * t + rng.uniform(2, 8) * np.sin(2 * np.pi * t / 7)
             + rng.uniform(5, 20) * np.sin(2 * np.pi * t / 365.25 + rng.uniform(0, 6)) + rng.normal(0, 2, n))
        out[f"s{s:03d}"] = np.round(y, 4)
    return out


PANEL = make_panel(args.series, args.rows)
DATES = [(START + datetime.timedelta(days=i)) for i in range(args.rows)]
TRAIN = {k: v[:-HOLD] for k, v in PANEL.items()}
ROWS = [(sid, DATES[i].isoformat(), float(x)) for sid, v in TRAIN.items() for i, x in enumerate(v)]
FRAME = _native.ForecastFrame(ROWS, "D")
N_LAGS = 14
WINDOWS = sum(len(v) - N_LAGS for v in TRAIN.values())


def scores(forecasts):
    mase, rmse = [], []
    for sid, f in forecasts.items():
        actual = PANEL[sid][-HOLD:]
        train = TRAIN[sid]
        scale = np.mean(np.abs(train[7:] - train[:-7]))
        err = np.asarray(f) - actual
        mase.append(np.mean(np.abs(err)) / scale)
        rmse.append(math.sqrt(np.mean(err ** 2)))
    return float(np.mean(mase)), float(np.mean(rmse))


def ours(epochs):
    m = _native.NeuralPanelForecaster(n_lags=N_LAGS, ar_layers=[16], epochs=epochs, weekly_fourier_order=3,
                                      yearly_fourier_order=6, trend_mode="local",
                                      seasonality_global_local="local", backend="cpu")
    t0 = time.perf_counter()
    m.fit(FRAME)
    t1 = time.perf_counter()
    preds = m.predict(HOLD).predictions()
    t2 = time.perf_counter()
    out = {}
    for p in preds:
        out.setdefault(p[0], []).append(p[4])
    return t1 - t0, t2 - t1, out


def prophet_run():
    from prophet import Prophet
    import logging
    logging.getLogger("cmdstanpy").setLevel(logging.ERROR)
    import pandas as pd
    ids = sorted(TRAIN)[: args.prophet_series or len(TRAIN)]
    out = {}
    t0 = time.perf_counter()
    for sid in ids:
        df = pd.DataFrame({"ds": pd.to_datetime(DATES[:-HOLD]), "y": TRAIN[sid]})
        m = Prophet(weekly_seasonality=3, yearly_seasonality=6, daily_seasonality=False)
        m.fit(df)
        fut = m.make_future_dataframe(periods=HOLD, freq="D", include_history=False)
        out[sid] = m.predict(fut)["yhat"].to_numpy()
    return (time.perf_counter() - t0) * len(TRAIN) / len(ids), out


TORCH_LOOP = """
import sys, time, torch
samples, n_lags = int(sys.argv[1]), int(sys.argv[2])
torch.set_num_threads(1)
torch.manual_seed(0)
net = torch.nn.Sequential(torch.nn.Linear(n_lags, 16), torch.nn.ReLU(), torch.nn.Linear(16, 1)).double()
opt = torch.optim.Adam(net.parameters(), lr=0.01)
loss_fn = torch.nn.SmoothL1Loss()
xs = torch.randn(samples, n_lags, dtype=torch.float64)
ys = torch.randn(samples, 1, dtype=torch.float64)
t0 = time.perf_counter()
for i in range(samples):
    opt.zero_grad()
    loss = loss_fn(net(xs[i:i + 1]), ys[i:i + 1])
    loss.backward()
    opt.step()
print(samples / (time.perf_counter() - t0))
"""


def torch_python():
    """An interpreter that has torch: this one, else --torch-python (PyTorch's
    CPU build installs here only for Python 3.11)."""
    if have("torch"):
        return sys.executable
    return args.torch_python if args.torch_python and os.path.exists(args.torch_python) else None


def torch_run(samples):
    out = subprocess.run([torch_python(), "-c", TORCH_LOOP, str(samples), str(N_LAGS)], check=True,
                         capture_output=True, text=True, env=dict(os.environ, OMP_NUM_THREADS="1"))
    return float(out.stdout.split()[-1])


def have(module):
    try:
        __import__(module)
        return True
    except ImportError:
        return False


def main():
    runs = {"ours fit": [], "ours forecast": [], "ours samples/s": [], "prophet fit+forecast": [], "torch samples/s": []}
    acc = {}
    for r in range(args.repeats):
        fit1, _, _ = ours(1)
        fit, fc, forecasts = ours(args.epochs)
        runs["ours fit"].append(fit)
        runs["ours forecast"].append(fc)
        runs["ours samples/s"].append(WINDOWS * (args.epochs - 1) / max(fit - fit1, 1e-9))
        acc["ours"] = scores(forecasts)
        if have("prophet"):
            t, pf = prophet_run()
            runs["prophet fit+forecast"].append(t)
            acc["prophet"] = scores(pf)
        if torch_python():
            runs["torch samples/s"].append(torch_run(min(WINDOWS, 20000)))
    print(f"{args.series} series x {args.rows} rows, {WINDOWS} windows, {args.epochs} epochs, repeats {args.repeats}")
    for name, values in runs.items():
        if values:
            print(f"{name:>22}: min {min(values):.4g}  median {statistics.median(values):.4g}")
    for name, (mase, rmse) in acc.items():
        print(f"{name:>22}: hold-out MASE {mase:.4f}  RMSE {rmse:.4f}")
    if runs["prophet fit+forecast"]:
        ours_total = statistics.median(a + b for a, b in zip(runs["ours fit"], runs["ours forecast"]))
        print(f"Prophet / ours (fit + forecast, medians): {statistics.median(runs['prophet fit+forecast']) / ours_total:.2f}")
    if runs["torch samples/s"]:
        print(f"ours / torch (training samples/s, medians): "
              f"{statistics.median(runs['ours samples/s']) / statistics.median(runs['torch samples/s']):.1f}")


if __name__ == "__main__":
    main()
