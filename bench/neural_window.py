"""N-BEATS and N-HiTS window forecasters against (a) a plain PyTorch copy of
the network trained per sample with SGD on the same windows and (b)
neuralforecast's NBEATS and NHITS at the same input size.

Data: 200 daily series x 500 rows (level, trend, weekly and slower seasons,
noise; fixed seed); the last 14 rows of each series are held out. Ours:
N-BEATS (input 8, hidden 16, 80 epochs) and N-HiTS (input 12, pooling 2,
hidden 16, 80 epochs) on the CPU backend: fit time, training samples per
second, hold-out RMSE. (a) the same network, start and rule in PyTorch
(float64, one optimiser step per window): samples per second over the first
windows of an epoch, and on a small panel (10 series x 120 rows, full 80
epochs) its final training MSE and how far its forecasts are from ours.
(b) fit time and hold-out RMSE at max_steps 500. Everything at one thread,
interleaved, repeated; min and median.

The peer half runs in PyTorch's environment of its own (bench/.venv-peers311, made
as docs/development.md, "Peer environments for bench/" says), driven from this process:
    bench/.venv-peers311/bin/pip install torch neuralforecast
    .venv/bin/python bench/neural_window.py [--repeats 3] [--peers bench/.venv-peers311/bin/python]
"""
import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("--repeats", type=int, default=3)
parser.add_argument("--peers", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".venv-peers311",
                                                    "bin", "python"))
parser.add_argument("--torch-samples", type=int, default=20000)
parser.add_argument("--max-steps", type=int, default=500)
args = parser.parse_args()

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "VENLORA_NUM_THREADS"):
    os.environ[var] = "1"
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(root, "python"))

import numpy as np  # noqa: E402

from venlora import _native  # noqa: E402

HOLD = 14
START = np.datetime64("2024-01-01")


def panel(count, rows, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(rows)
    out = []
    for _ in range(count):
        y = (rng.uniform(50, 150) + rng.uniform(-0.05, 0.1) * t + rng.uniform(2, 10) * np.sin(2 * np.pi * t / 7)
             + rng.uniform(0, 5) * np.sin(2 * np.pi * t / 91 + rng.uniform(0, 6)) + rng.normal(0, 1.5, rows))
        out.append(np.round(y, 3))
    return np.asarray(out)


def frame(values):
    rows = []
    for i, v in enumerate(values):
        days = (START + np.arange(len(v))).astype(str)
        rows += [(f"s{i:03d}", d, float(x)) for d, x in zip(days, v)]
    return _native.ForecastFrame(rows, "D")


def rmse(forecasts, values):
    actual = np.concatenate([v[-HOLD:] for v in values])
    return float(np.sqrt(np.mean((np.asarray(forecasts) - actual) ** 2)))


CONFIGS = {
    "nbeats": dict(cls=_native.NBeatsForecaster, settings=dict(input_size=8, hidden_size=16, epochs=80,
                                                               learning_rate=0.01), pooling=1, phase=0.017),
    "nhits": dict(cls=_native.NHiTSForecaster, settings=dict(input_size=12, hidden_size=16, epochs=80,
                                                             learning_rate=0.01, pooling_size=2), pooling=2,
                  phase=0.031),
}


def ours(kind, values, train_rows):
    c = CONFIGS[kind]
    m = c["cls"](backend="cpu", **c["settings"])
    f = frame([v[:train_rows] for v in values])
    t0 = time.perf_counter()
    m.fit(f)
    seconds = time.perf_counter() - t0
    forecasts = [p[4] for p in m.predict(HOLD).predictions()]
    samples = len(values) * (train_rows - c["settings"]["input_size"]) * c["settings"]["epochs"]
    return {"seconds": seconds, "samples": samples, "forecasts": forecasts}


class Peers:
    def __init__(self, python):
        self.proc = subprocess.Popen([python, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                           "neural_window_peers.py")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, **req):
        self.proc.stdin.write(json.dumps(req) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("peer process ended")
        return json.loads(line)


def stats(xs):
    return min(xs), statistics.median(xs)


def main():
    big = panel(200, 500, seed=60)
    small = panel(10, 120, seed=61)
    tmp = tempfile.mkdtemp()
    np.save(os.path.join(tmp, "big.npy"), big)
    np.save(os.path.join(tmp, "small.npy"), small)
    peers = Peers(args.peers) if os.path.exists(args.peers) else None
    if peers is None:
        print(f"peer interpreter {args.peers} not found: ours only")
    times = {}
    results = {}
    for r in range(args.repeats):
        for kind, c in CONFIGS.items():
            base = dict(input_size=c["settings"]["input_size"], hidden_size=16, learning_rate=0.01,
                        pooling_size=c["pooling"], phase=c["phase"], horizon=HOLD)
            runs = [("ours", lambda: ours(kind, big, 500 - HOLD))]
            if peers:
                runs.append(("torch", lambda: peers.ask(peer="torch", data=os.path.join(tmp, "big.npy"),
                                                         train_rows=500 - HOLD, epochs=1,
                                                         sample_limit=args.torch_samples, **base)))
                runs.append(("neuralforecast", lambda: peers.ask(peer="nf", kind=kind, max_steps=args.max_steps,
                                                                  data=os.path.join(tmp, "big.npy"),
                                                                  train_rows=500 - HOLD, **base)))
            for name, run in runs:
                out = run()
                times.setdefault((kind, name), []).append(out["seconds"])
                results[(kind, name)] = out
            print(f"round {r + 1}/{args.repeats} {kind} done", flush=True)
    print("\n200 daily series x 500 rows, hold-out 14, one thread")
    print(f"{'model':8} {'peer':15} {'fit s min':>10} {'median':>8} {'samples/s':>12} {'hold-out RMSE':>14}")
    for (kind, name), ts in times.items():
        out = results[(kind, name)]
        lo, med = stats(ts)
        rate = f"{out['samples'] / lo:12.0f}" if "samples" in out else f"{'':12}"
        acc = f"{rmse(out['forecasts'], big):14.4f}" if name != "torch" else f"{'(first windows)':>14}"
        print(f"{kind:8} {name:15} {lo:10.3f} {med:8.3f} {rate} {acc}")
    for kind in CONFIGS:
        if (kind, "torch") in results:
            ratio = (results[(kind, "ours")]["samples"] / min(times[(kind, "ours")])) / (
                results[(kind, "torch")]["samples"] / min(times[(kind, "torch")]))
            print(f"{kind}: ours / PyTorch per-sample throughput = {ratio:.0f}x")
    if peers:
        print("\nsmall panel (10 series x 120 rows, 80 epochs): the PyTorch copy against ours")
        for kind, c in CONFIGS.items():
            mine = ours(kind, small, 120 - HOLD)
            base = dict(input_size=c["settings"]["input_size"], hidden_size=16, learning_rate=0.01,
                        pooling_size=c["pooling"], phase=c["phase"], horizon=HOLD)
            theirs = peers.ask(peer="torch", data=os.path.join(tmp, "small.npy"), train_rows=120 - HOLD, epochs=80,
                               **base)
            gap = float(np.max(np.abs(np.asarray(mine["forecasts"]) - np.asarray(theirs["forecasts"]))))
            print(f"{kind}: torch final training MSE (scaled) {theirs['train_mse']:.6f}; "
                  f"hold-out RMSE ours {rmse(mine['forecasts'], small):.4f} torch {rmse(theirs['forecasts'], small):.4f}; "
                  f"largest forecast gap {gap:.2e}; fit s ours {mine['seconds']:.3f} torch {theirs['seconds']:.1f}")
        peers.proc.stdin.close()
        peers.proc.wait()


main()
