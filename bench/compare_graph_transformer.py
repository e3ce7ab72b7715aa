"""PaperGraphTransformerForecaster (gated_graph_temporal, efficient_high_order)
against the same models written in tensor form in PyTorch, at one thread,
interleaved and repeated.

Sizes: N = 20 and 50 nodes (or --sizes) on a ring with chords, hidden 16, lookback 12,
horizon 3, four heads, graph order 2, 200 time rows. Both sides train one
Adam step per forecast origin (weight decay added to the gradient) on the
mean squared error of the change from the last input row. Reported per
profile and N: seconds per training step (min and median over the rounds;
ours is the whole fit divided by its steps), the final training loss of the
last epoch, the memory one step holds (ours: the tape's nodes at 24 bytes
plus the adjoints; torch: the bytes autograd saves for the backward pass)
and the tape's node count per pass (from bench_graph_transformer_bench).

PyTorch's half (compare_graph_transformer_peers.py) runs in an environment of its own,
bench/.venv-peers311 (made as docs/development.md, "Peer environments for bench/"
says), driven from this process after ./scripts/build:
    bench/.venv-peers311/bin/pip install torch numpy
    .venv/bin/python bench/compare_graph_transformer.py [--repeats 3] [--quick]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "VENLORA_NUM_THREADS"):
    os.environ[name] = "1"
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))

import numpy as np  # noqa: E402

from venlora import _native  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--repeats", type=int, default=3)
parser.add_argument("--quick", action="store_true", help="fewer rows and one epoch")
parser.add_argument("--peers", default=os.path.join(HERE, ".venv-peers311", "bin", "python"))
parser.add_argument("--sizes", default="20,50", help="node counts, comma-separated")
args = parser.parse_args()

H, L, HZ, HEADS, K = 16, 12, 3, 4, 2
ROWS = 40 if args.quick else 200
EPOCHS = 1
LR, DECAY = 0.01, 1e-5


def ring(n):
    indptr, indices, data = [0], [], []
    for i in range(n):
        for j in ((i + 1) % n, (5 * i + 2) % n):
            indices.append(j)
            data.append(0.5)
        indptr.append(len(indices))
    return indptr, indices, data


def series(n):
    t = np.arange(ROWS)[:, None]
    return np.round(10 + np.sin(0.3 * t + 0.7 * np.arange(n)[None, :]) * (1 + np.arange(n) % 3), 4)


def ours_fit(profile, n, graph, y):
    frame = _native.GraphTemporalFrame.from_numpy([f"n{i}" for i in range(n)], list(range(ROWS)), y, *graph, HZ,
                                                  "hourly")
    m = _native.PaperGraphTransformerForecaster(profile, lookback=L, hidden_size=H, attention_heads=HEADS,
                                                graph_order=K, epochs=EPOCHS, learning_rate=LR, weight_decay=DECAY)
    start = time.perf_counter()
    m.fit(frame)
    seconds = (time.perf_counter() - start) / (EPOCHS * (ROWS - L - HZ + 1))
    fits = np.array(m.historical_fits()[1])
    return seconds, float(np.mean((fits - y[L:]) ** 2)), m


def node_counts(n):
    exe = os.path.join(HERE, "..", "build", "bench", "bench_graph_transformer_bench")
    out = subprocess.run([exe, str(n), str(H), str(L), str(HEADS), str(HZ), "1"], capture_output=True, text=True,
                         check=True).stdout
    return {r["profile"]: r for r in map(json.loads, out.splitlines())}


peer = subprocess.Popen([args.peers, os.path.join(HERE, "compare_graph_transformer_peers.py")],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)


def torch_fit(profile, n, graph, y):
    peer.stdin.write(json.dumps(dict(profile=profile, n=n, rows=ROWS, indptr=graph[0], indices=graph[1],
                                     data=graph[2], y=y.tolist())) + "\n")
    peer.stdin.flush()
    r = json.loads(peer.stdout.readline())
    return r["seconds"], r["mse"], r["saved_bytes"]


for n in map(int, args.sizes.split(",")):
    graph = ring(n)
    y = series(n)
    counts = node_counts(n)
    for profile in ("gated_graph_temporal", "efficient_high_order"):
        ours, theirs = [], []
        for _ in range(args.repeats):
            ours.append(ours_fit(profile, n, graph, y))
            theirs.append(torch_fit(profile, n, graph, y))
        o = [r[0] for r in ours]
        t = [r[0] for r in theirs]
        nodes = counts[profile]["nodes_per_pass"]
        print(f"N={n} {profile}: nodes/pass {nodes:,}")
        print(f"  ours  step min {min(o) * 1e3:8.2f} ms  median {statistics.median(o) * 1e3:8.2f} ms  "
              f"step memory {nodes * 32 / 2**20:7.1f} MiB  in-sample mse {ours[-1][1]:.5f}")
        print(f"  torch step min {min(t) * 1e3:8.2f} ms  median {statistics.median(t) * 1e3:8.2f} ms  "
              f"step memory {theirs[-1][2] / 2**20:7.1f} MiB  in-sample mse {theirs[-1][1]:.5f}")
        print(f"  ratio ours/torch (min) {min(o) / min(t):.2f}x")
