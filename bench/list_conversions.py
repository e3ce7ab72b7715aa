"""The shared list conversions against NumPy on the same data: a 400,000 x 64
list of floats read (ours: the rows argument of a function, against
np.asarray(rows, dtype=np.float32)) and built (ours: the rows a function
returns, against ndarray.tolist()), and a list of 2,000,000 index pairs read
(against np.asarray(pairs, dtype=np.uint64)).

Reading is timed alone through a call that fails on its first check after
its arguments are converted (an unknown back end); building through a dense
layer of one input column, whose arithmetic is a few milliseconds of the
25.6 million floats it returns. Reported: min and median seconds over
interleaved repeats, the rate in million items per second, the ratio of ours
to NumPy's, and whether the results agree.

Run from the repository root after ./scripts/build:
    .venv/bin/python bench/list_conversions.py [--repeats 7] [--rows 400000] [--width 64]
"""
import argparse
import os
import statistics
import time

for var in ("OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "OMP_NUM_THREADS"):
    os.environ.setdefault(var, "1")

import numpy as np  # noqa: E402

from venlora import _native as n  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--repeats", type=int, default=7)
parser.add_argument("--rows", type=int, default=400_000)
parser.add_argument("--width", type=int, default=64)
parser.add_argument("--pairs", type=int, default=2_000_000)
args = parser.parse_args()

rng = np.random.default_rng(84)
values = rng.standard_normal((args.rows, args.width)).astype(np.float32)
rows = values.tolist()
column = rng.standard_normal((args.rows, 1)).astype(np.float32)
column_rows = column.tolist()
weights = rng.standard_normal(args.width).astype(np.float32)
built_reference = column.astype(np.float32) * weights  # float32 products, as the layer's
pair_array = rng.integers(0, 1000, size=(args.pairs, 2), dtype=np.uint64)
pairs = [tuple(p) for p in pair_array.tolist()]


def refused(fn):
    try:
        fn()
    except ValueError:
        return
    raise AssertionError("the call was expected to fail on its back end")


def ours_read_rows():
    refused(lambda: n.accelerator_dense_layer_value(rows, [1.0], [0.0], backend="no-such-backend"))


def ours_read_pairs():
    refused(lambda: n.accelerator_pair_sigmoid_scores_value([[0.0]], pairs, backend="no-such-backend"))


def ours_build_rows():
    return n.accelerator_dense_layer_value(column_rows, weights.tolist(), [0.0] * args.width)


scenarios = [
    ("read 400k x 64 floats", args.rows * args.width, ours_read_rows, lambda: np.asarray(rows, dtype=np.float32)),
    ("build 400k x 64 floats", args.rows * args.width, ours_build_rows, lambda: values.tolist()),
    ("read 2M index pairs", args.pairs, ours_read_pairs, lambda: np.asarray(pairs, dtype=np.uint64)),
]

print(f"{args.rows} x {args.width} rows, {args.pairs} pairs; {args.repeats} interleaved repeats; "
      f"load average {', '.join(f'{v:.1f}' for v in os.getloadavg())}")
for title, items, ours, numpy_way in scenarios:
    times = {"venlora": [], "numpy": []}
    out = {}
    for k in range(args.repeats):
        order = [("venlora", ours), ("numpy", numpy_way)]
        for name, fn in order if k % 2 == 0 else reversed(order):
            out.pop(name, None)  # the previous result is freed outside the timed call
            start = time.perf_counter()
            out[name] = fn()
            times[name].append(time.perf_counter() - start)
    agree = ""
    if title.startswith("build"):
        got = np.asarray(out["venlora"], dtype=np.float32)
        agree = f"   max |ours - float32 reference| {float(np.max(np.abs(got - built_reference))):.1e}"
    print(f"\n{title}")
    for name in ("venlora", "numpy"):
        t = times[name]
        line = f"  {name:8s} min {min(t):7.3f} s  median {statistics.median(t):7.3f} s  {items / min(t) / 1e6:7.1f} M/s"
        if name == "numpy":
            ours_t = times["venlora"]
            line += (f"   ratio ours/numpy: min {min(ours_t) / min(t):.2f}"
                     f"  median {statistics.median(ours_t) / statistics.median(t):.2f}")
        print(line + (agree if name == "venlora" else ""), flush=True)
