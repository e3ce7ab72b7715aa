"""graph_compute_directional_features and deep_graph_neural_operator_predict_value
against NumPy and scipy.sparse implementations written here, in one process
per thread count, interleaved and repeated.

Directional features: 200,000 nodes, 1,000,000 weighted, time-stamped edges,
32-wide embeddings, all 23 columns. Operator: T = 50 steps on 200,000 nodes
and 1,000,000 weighted edges, one exogenous row. The peers run on NumPy
arrays (the neighbour means and the in-neighbour averages as sparse
products); ours take Python lists and JSON texts, so the conversion of the
arguments is timed apart (a call that fails on its first check after every
argument is converted) and reported beside the whole call. Reported: min and
median seconds over the rounds, the ratio of ours to the peer, and the largest
difference between the two results (float32 features, float64 operator).

Run with the peers' environment (bench/.venv-peers, scipy installed there)
after ./scripts/build:
    bench/.venv-peers/bin/python bench/compare_graph_features.py [--threads 8] [--repeats 3] [--quick]
        [--only directional|operator]
The operator's text at full size is about 600 MB (three fields of T x N
numbers); reading it back for the comparison needs several GB.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--threads", type=int, nargs="+", default=[8])
parser.add_argument("--repeats", type=int, default=3)
parser.add_argument("--quick", action="store_true", help="a tenth of the sizes, for a smoke run")
parser.add_argument("--only", choices=["directional", "operator"], help="run one of the two comparisons")
parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
args = parser.parse_args()

if not args.child:
    for threads in args.threads:
        env = dict(os.environ, OMP_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS=str(threads),
                   MKL_NUM_THREADS=str(threads), VENLORA_NUM_THREADS=str(threads))
        cmd = [sys.executable, os.path.abspath(__file__), "--child", "--threads", str(threads),
               "--repeats", str(args.repeats)] + (["--quick"] if args.quick else []) + (
            ["--only", args.only] if args.only else [])
        subprocess.run(cmd, env=env, check=True)
    sys.exit(0)

THREADS = args.threads[0]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

import numpy as np  # noqa: E402
import scipy.sparse as sp  # noqa: E402

from venlora import _native  # noqa: E402

SCALE = 10 if args.quick else 1
N, E, D, T = 200_000 // SCALE, 1_000_000 // SCALE, 32, 50
TWO_PI = 6.283185307179586

rng = np.random.default_rng(59)
src = rng.integers(0, N, E)
dst = rng.integers(0, N, E)
weights = rng.uniform(0.1, 3.0, E).astype(np.float32)
times = rng.uniform(0.0, 100.0, E).astype(np.float32)
emb = rng.standard_normal((N, D)).astype(np.float32)
edges = list(zip(src.tolist(), dst.tolist()))
emb_rows, weight_list, time_list = emb.tolist(), weights.tolist(), times.tolist()


def peer_directional():
    f = np.float32
    out = np.bincount(src, weights=weights, minlength=N).astype(f)
    inn = np.bincount(dst, weights=weights, minlength=N).astype(f)
    wt = weights * times
    tout = np.bincount(src, weights=wt, minlength=N).astype(f)
    tin = np.bincount(dst, weights=wt, minlength=N).astype(f)
    k_out = np.bincount(src, minlength=N).astype(f)
    k_in = np.bincount(dst, minlength=N).astype(f)
    fwd = sp.csr_matrix(((1.0 / k_out[src]).astype(f), (src, dst)), shape=(N, N))
    rev = sp.csr_matrix(((1.0 / k_in[dst]).astype(f), (dst, src)), shape=(N, N))
    mean_out, mean_in = fwd @ emb, rev @ emb

    def cosine(b):
        na, nb = np.einsum("ij,ij->i", emb, emb), np.einsum("ij,ij->i", b, b)
        dot = np.einsum("ij,ij->i", emb, b)
        ok = (na != 0) & (nb != 0)
        return np.where(ok, dot / np.where(ok, np.sqrt(na) * np.sqrt(nb), 1), 0).astype(f)

    co, ci = cosine(mean_out), cosine(mean_in)
    both = (out != 0) & (inn != 0)
    drift = np.where(both, tout / np.where(out != 0, out, 1) - tin / np.where(inn != 0, inn, 1), 0).astype(f)
    s = out + inn
    safe = np.where(s != 0, s, 1)

    def ratio(v):
        return np.where(s != 0, v / safe, 0).astype(f)

    imb, so, si, asym = ratio(out - inn), ratio(out), ratio(inn), ratio(np.abs(out - inn))
    return np.stack([co, ci, co - ci, out, inn, imb, drift, so, si, out, inn, asym, out, inn, co, ci, out, inn,
                     out, inn, drift, so, imb], axis=1)


def ours_directional():
    rows, _ = _native.graph_compute_directional_features(N, edges, emb_rows, weight_list, time_list, backend="cpu")
    return rows


def ours_directional_conversion():
    try:
        _native.graph_compute_directional_features(N, edges, emb_rows, weight_list, time_list, feature_prefix="",
                                                   backend="cpu")
    except ValueError:
        pass


if args.only != "directional":
    field = np.cumsum(rng.standard_normal((T, N)) * 0.1, axis=0)
    coords = rng.uniform(0, 1, (N, 2))
    exo = rng.standard_normal((1, N))
    op_w = rng.normal(0.5, 1.0, E)
    op_edges = list(zip(src.tolist(), dst.tolist(), op_w.tolist()))
    field_json, coords_json = json.dumps(field.tolist()), json.dumps(coords.tolist())
    exo_json = json.dumps(exo.tolist())
SMOOTH, CSCALE = 0.35, 0.08


def peer_operator():
    adj = sp.csr_matrix((op_w, (dst, src)), shape=(N, N))
    deg = np.maximum(1.0 + np.bincount(dst, weights=np.abs(op_w), minlength=N), 1.0)
    diffused = ((field.T + adj @ field.T) / deg[:, None]).T
    prev = np.vstack([field[:1], field[:-1]])
    g = np.zeros_like(field)
    g[: len(exo)] = exo * 0.05
    c = (np.sin(TWO_PI * coords[:, 0]) + np.cos(TWO_PI * coords[:, 1]) * 0.25) * CSCALE
    future = g + ((((field + (field - prev)) * (1 - SMOOTH)) + diffused * SMOOTH) + c)
    return future, future - field, np.abs(future - diffused) + 1e-9


def ours_operator():
    return _native.deep_graph_neural_operator_predict_value(field_json, coords_json, op_edges, exo_json, SMOOTH,
                                                            CSCALE, "cpu")


def ours_operator_conversion():
    try:
        _native.deep_graph_neural_operator_predict_value(field_json, coords_json, op_edges, exo_json, 2.0, CSCALE,
                                                         "cpu")
    except ValueError:
        pass


def timed(fn):
    t0 = time.perf_counter()
    out = fn()
    return time.perf_counter() - t0, out


cases = {
    "directional": (ours_directional, ours_directional_conversion, peer_directional),
    "operator": (ours_operator, ours_operator_conversion, peer_operator),
}
print(f"threads {THREADS}: N {N}, E {E}, D {D}, T {T}, {args.repeats} interleaved rounds")
for name, (ours, conversion, peer) in cases.items():
    if args.only and name != args.only:
        continue
    t_ours, t_conv, t_peer = [], [], []
    out_ours = out_peer = None
    for _ in range(args.repeats):
        dt, out_ours = timed(ours)
        t_ours.append(dt)
        t_conv.append(timed(conversion)[0])
        dt, out_peer = timed(peer)
        t_peer.append(dt)
    if name == "directional":
        diff = float(np.max(np.abs(np.array(out_ours, np.float32) - out_peer)))
    else:
        doc = json.loads(out_ours)
        diff = max(float(np.max(np.abs(np.array(doc[k]) - ref)))
                   for k, ref in zip(("future_field", "residual_field", "uncertainty_field"), out_peer))

    def show(ts):
        return f"min {min(ts):.3f}s median {statistics.median(ts):.3f}s"

    core = [a - b for a, b in zip(t_ours, t_conv)]
    print(f"{name:12s} ours   {show(t_ours)}  (argument conversion {show(t_conv)})")
    print(f"{name:12s} peer   {show(t_peer)}")
    print(f"{name:12s} ratio ours/peer: whole call {min(t_ours) / min(t_peer):.2f}, "
          f"after conversion {min(core) / min(t_peer):.2f}; largest difference {diff:.3g}")
