"""CPU reference kernels of the compute back ends against NumPy and SciPy, at one thread.

(a) dense 2,048 x 256 by 256 x 256 against float32 matmul plus bias;
(b) CSR diffusion over 1,000,000 edges x 8 channels (100,000 nodes of degree
    10) against scipy.sparse CSR times a dense float32 matrix;
(c) row softmax over those 1,000,000 entries against a NumPy expression
    (row maxima by np.maximum.reduceat, sums by np.add.reduceat);
(d) layer norm of 2,048 x 256 against a NumPy expression.

Kernel times come from the C++ micro-benchmark (build/bench/bench_accelerator_bench,
run between the Python rounds); end-to-end times are the Python calls with
their list conversion, against numpy.asarray of the same lists plus the
NumPy operation. Everything interleaved and repeated; min and median.

Run with the peers' environment after ./scripts/build:
    (bench/.venv-peers made as docs/development.md, "Peer environments for bench/" says)
    bench/.venv-peers/bin/pip install numpy scipy
    bench/.venv-peers/bin/python bench/accelerator_kernels.py [--repeats 7]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--repeats", type=int, default=7)
args = parser.parse_args()

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "VENLORA_NUM_THREADS"):
    os.environ[var] = "1"
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(root, "python"))

import numpy as np  # noqa: E402
import scipy.sparse as sp  # noqa: E402

from venlora import _native  # noqa: E402


def interleaved(runs, repeats):
    times = {name: [] for name in runs}
    results = {}
    for _ in range(repeats):
        for name, fn in runs.items():
            t0 = time.perf_counter()
            results[name] = fn()
            times[name].append((time.perf_counter() - t0) * 1000)
    return {name: (min(t), statistics.median(t), results[name]) for name, t in times.items()}


rng = np.random.default_rng(0)
F32 = np.float32

# (a) dense
x = rng.uniform(-1, 1, size=(2048, 256)).astype(F32)
w = rng.uniform(-1, 1, size=(256, 256)).astype(F32)
b = rng.uniform(-1, 1, size=256).astype(F32)
x_list, w_list, b_list = x.tolist(), w.ravel().tolist(), b.tolist()

# (b, c) CSR: 100,000 nodes of degree 10, 8 channels
nodes, degree, channels = 100_000, 10, 8
indptr = np.arange(0, nodes * degree + 1, degree, dtype=np.uint32)
indices = rng.integers(0, nodes, size=nodes * degree).astype(np.uint32)
weights = rng.uniform(-1, 1, size=indices.size).astype(F32)
values = rng.uniform(-1, 1, size=nodes * channels).astype(F32)
logits = rng.uniform(-1, 1, size=indices.size).astype(F32)
graph = sp.csr_matrix((weights, indices, indptr), shape=(nodes, nodes))
lists = {k: v.tolist() for k, v in dict(indptr=indptr, indices=indices, weights=weights, values=values,
                                          logits=logits).items()}

# (d) layer norm
ln = rng.uniform(-1, 1, size=(2048, 256)).astype(F32)
gamma, beta = rng.uniform(-1, 1, size=256).astype(F32), rng.uniform(-1, 1, size=256).astype(F32)
ln_list, gamma_list, beta_list = ln.ravel().tolist(), gamma.tolist(), beta.tolist()


def np_softmax(lg):
    starts = indptr[:-1]
    m = np.maximum.reduceat(lg, starts)
    e = np.exp(lg - np.repeat(m, degree))
    return e / np.repeat(np.add.reduceat(e, starts), degree)


def np_layer_norm(v):
    mean = v.mean(axis=1, keepdims=True)
    var = ((v - mean) ** 2).mean(axis=1, keepdims=True)
    return (v - mean) / np.sqrt(var + F32(1e-5)) * gamma + beta


peer_ops = {
    "dense": lambda: x @ w + b,
    "csr_diffusion": lambda: graph @ values.reshape(nodes, channels),
    "csr_row_softmax": lambda: np_softmax(logits),
    "layer_norm": lambda: np_layer_norm(ln),
}
end_to_end = {
    "dense": (lambda: _native.accelerator_dense_layer_value(x_list, w_list, b_list, "cpu"),
              lambda: (np.asarray(x_list, F32) @ np.asarray(w_list, F32).reshape(256, 256)
                       + np.asarray(b_list, F32)).tolist()),
    "csr_diffusion": (lambda: _native.accelerator_csr_diffusion_value(
        lists["indptr"], lists["indices"], lists["weights"], lists["values"], channels, "cpu"),
        lambda: (sp.csr_matrix((np.asarray(lists["weights"], F32), np.asarray(lists["indices"], np.uint32),
                                np.asarray(lists["indptr"], np.uint32)), shape=(nodes, nodes))
                 @ np.asarray(lists["values"], F32).reshape(nodes, channels)).ravel().tolist()),
    "csr_row_softmax": (lambda: _native.accelerator_csr_row_softmax_value(lists["indptr"], lists["logits"], "cpu"),
                        lambda: np_softmax(np.asarray(lists["logits"], F32)).tolist()),
    "layer_norm": (lambda: _native.accelerator_layer_norm_value(ln_list, gamma_list, beta_list, 2048, 256, "cpu"),
                   lambda: np_layer_norm(np.asarray(ln_list, F32).reshape(2048, 256)).ravel().tolist()),
}

# The inputs alone converted by numpy.asarray, as the yardstick of the
# conversion (the calls above also convert their results back to lists).
conversions = {
    "dense": lambda: (np.asarray(x_list, F32), np.asarray(w_list, F32), np.asarray(b_list, F32)),
    "csr_diffusion": lambda: [np.asarray(lists[k], F32 if k in ("weights", "values") else np.uint32)
                              for k in ("indptr", "indices", "weights", "values")],
    "csr_row_softmax": lambda: (np.asarray(lists["indptr"], np.uint32), np.asarray(lists["logits"], F32)),
    "layer_norm": lambda: (np.asarray(ln_list, F32), np.asarray(gamma_list, F32), np.asarray(beta_list, F32)),
}

bench_binary = os.path.join(root, "build", "bench", "bench_accelerator_bench")
kernel_runs = {name: [] for name in peer_ops}
runs = {}
for name, fn in peer_ops.items():
    runs[f"numpy {name}"] = fn
for name, (ours, theirs) in end_to_end.items():
    runs[f"venlora call {name}"] = ours
    runs[f"asarray+numpy {name}"] = theirs
    runs[f"asarray {name}"] = conversions[name]

peer_stats = {name: [] for name in runs}
results = {}
for _ in range(args.repeats):
    stats = interleaved(runs, 1)
    for name, (tmin, _, res) in stats.items():
        peer_stats[name].append(tmin)
        results[name] = res
    out = subprocess.run([bench_binary, "1"], capture_output=True, text=True, check=True,
                         env=dict(os.environ, VENLORA_NUM_THREADS="1")).stdout
    for line in out.splitlines():
        row = json.loads(line)
        kernel_runs[row["kernel"]].append(row["min_ms"])

# Accuracy side by side: our outputs against the peers' (float64 where the
# order of sums differs).
accuracy = {
    "dense": np.abs(np.array(results["venlora call dense"], F32) - (x.astype(np.float64) @ w + b)).max(),
    "csr_diffusion": np.abs(np.array(results["venlora call csr_diffusion"]) -
                            (graph.astype(np.float64) @ values.reshape(nodes, channels).astype(np.float64)).ravel()).max(),
    "csr_row_softmax": np.abs(np.array(results["venlora call csr_row_softmax"]) -
                              np_softmax(logits.astype(np.float64))).max(),
    "layer_norm": np.abs(np.array(results["venlora call layer_norm"]) -
                         np_layer_norm(ln.astype(np.float64)).ravel()).max(),
}

print(f"{'kernel':18} {'ours min/med ms':>18} {'peer min/med ms':>18} {'ratio':>7}   "
      f"{'call min/med ms':>18} {'asarray+np+tolist':>20} {'ratio':>7} {'asarray in':>10} {'ratio':>7}  max|err|")
for name in peer_ops:
    k, p = kernel_runs[name], peer_stats[f"numpy {name}"]
    c, a = peer_stats[f"venlora call {name}"], peer_stats[f"asarray+numpy {name}"]
    conv = peer_stats[f"asarray {name}"]
    print(f"{name:18} {min(k):8.2f}/{statistics.median(k):8.2f} {min(p):8.2f}/{statistics.median(p):8.2f} "
          f"{min(k) / min(p):7.2f}   {min(c):8.1f}/{statistics.median(c):8.1f} "
          f"{min(a):9.1f}/{statistics.median(a):9.1f} {min(c) / min(a):7.2f} {min(conv):10.1f} {min(c) / min(conv):7.2f}"
          f"  {accuracy[name]:.2e}")
