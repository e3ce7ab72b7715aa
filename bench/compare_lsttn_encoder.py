"""The frozen LSTTN patch encoder against torch.nn.TransformerEncoder (four
post-norm layers, feed-forward 4H, float64, eval mode, no dropout) over one
window of N nodes x 169 patches (H = 16, four heads), at one and eight
threads, interleaved and repeated (min and median of the rounds); plus the
time of one LSTTN fit epoch through the Python class (8 nodes, 200 rows,
lookback 169: two pretraining windows and 29 supervised origins; one
pretraining tape holds about 5.6 million nodes per node of its chunk).

Our side runs in the C++ driver bench_lsttn_encoder_bench (built by
./scripts/build), which also writes its parameters, the tokens entering the
first layer and its f64 encodings; this script loads them into PyTorch and
reports the largest difference of the two outputs. This script runs in
PyTorch's environment, bench/.venv-peers311 (made as docs/development.md, "Peer
environments for bench/" says, with torch and numpy installed):
    bench/.venv-peers311/bin/python bench/compare_lsttn_encoder.py [--rounds 5] [--nodes 50 200]
The fit epoch is timed by a child run of the package's own interpreter.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[name] = "1"

import numpy as np  # noqa: E402
import torch  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--rounds", type=int, default=5)
parser.add_argument("--nodes", type=int, nargs="+", default=[50, 200])
parser.add_argument("--threads", type=int, nargs="+", default=[1, 8])
parser.add_argument("--fit-nodes", type=int, default=8, help="nodes of the timed fit epoch (its tapes grow fast)")
parser.add_argument("--driver", default=os.path.join(ROOT, "build", "bench", "bench_lsttn_encoder_bench"))
parser.add_argument("--python", default=os.path.join(ROOT, ".venv", "bin", "python"))
args = parser.parse_args()

P, H, HEADS = 169, 16, 4


def ours(n, threads, reps, out_dir=None):
    cmd = [args.driver, str(n), str(P), str(H), str(HEADS), str(threads), str(reps)] + ([out_dir] if out_dir else [])
    return json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)


def torch_model(params):
    layer = torch.nn.TransformerEncoderLayer(H, HEADS, dim_feedforward=4 * H, dropout=0.0, batch_first=True,
                                             norm_first=False, dtype=torch.float64)
    model = torch.nn.TransformerEncoder(layer, num_layers=4, enable_nested_tensor=False).eval()
    at = 0

    def take(count):
        nonlocal at
        out = params[at:at + count]
        at += count
        return out

    def dense(n_in, n_out):
        w = take(n_in * n_out).reshape(n_in, n_out)
        return torch.from_numpy(w.T.copy()), torch.from_numpy(take(n_out).copy())

    with torch.no_grad():
        for lay in model.layers:
            (wq, bq), (wk, bk), (wv, bv), (wo, bo) = (dense(H, H) for _ in range(4))
            lay.self_attn.in_proj_weight.copy_(torch.cat([wq, wk, wv]))
            lay.self_attn.in_proj_bias.copy_(torch.cat([bq, bk, bv]))
            lay.self_attn.out_proj.weight.copy_(wo)
            lay.self_attn.out_proj.bias.copy_(bo)
            w1, b1 = dense(H, 4 * H)
            w2, b2 = dense(4 * H, H)
            lay.linear1.weight.copy_(w1)
            lay.linear1.bias.copy_(b1)
            lay.linear2.weight.copy_(w2)
            lay.linear2.bias.copy_(b2)
            for norm in (lay.norm1, lay.norm2):
                norm.weight.copy_(torch.from_numpy(take(H).copy()))
                norm.bias.copy_(torch.from_numpy(take(H).copy()))
    assert at == len(params)
    return model


def torch_time(model, tokens, threads, reps):
    torch.set_num_threads(threads)
    with torch.inference_mode():
        model(tokens)  # warm-up
        seconds = []
        for _ in range(reps):
            start = time.perf_counter()
            out = model(tokens)
            seconds.append(time.perf_counter() - start)
    return min(seconds), out


FIT_CHILD = """
import sys, time
import numpy as np
from venlora import _native
rng = np.random.default_rng(5)
t_count, n = 200, {n}
y = np.round(10 + np.cumsum(rng.standard_normal((t_count, n)), axis=0), 3)
indptr, indices, data = [0], [], []
for i in range(n):
    for j in ((i + 1) % n, (5 * i + 2) % n):
        indices.append(j)
        data.append(0.5)
    indptr.append(len(indices))
f = _native.GraphTemporalFrame.from_numpy([f"n{{i}}" for i in range(n)], list(range(t_count)), y, indptr, indices,
                                          data, 3, "hourly")
m = _native.PaperGraphTransformerForecaster("long_short_fusion", lookback=169, hidden_size=16, attention_heads=4,
                                            epochs=1, batch_size=32)
start = time.perf_counter()
m.fit(f)
print(time.perf_counter() - start)
"""


def fit_epoch(n, threads):
    env = dict(os.environ, VENLORA_NUM_THREADS=str(threads))
    env["PYTHONPATH"] = os.path.join(ROOT, "python")
    p = subprocess.run([args.python, "-c", FIT_CHILD.format(n=n)], env=env, capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit(p.stderr[-2000:])
    lines = p.stderr.splitlines()
    return float(p.stdout.strip()), sum("pretrain" in l for l in lines), sum("supervised epoch" in l for l in lines)


rows = []
for n in args.nodes:
    with tempfile.TemporaryDirectory() as tmp:
        ours(n, 1, 1, tmp)
        params = np.fromfile(os.path.join(tmp, "params.f64"))
        tokens = torch.from_numpy(np.fromfile(os.path.join(tmp, "tokens.f64")).reshape(n, P, H))
        expected = np.fromfile(os.path.join(tmp, "encodings.f64")).reshape(n, P, H)
    model = torch_model(params)
    _, out = torch_time(model, tokens, 1, 1)
    diff = float(np.max(np.abs(out.numpy() - expected)))
    for threads in args.threads:
        mine, theirs = [], []
        for _ in range(args.rounds):
            mine.append(ours(n, threads, 3)["min"])
            theirs.append(torch_time(model, tokens, threads, 3)[0])
        row = dict(nodes=n, threads=threads, ours_min=min(mine), ours_median=statistics.median(mine),
                   torch_min=min(theirs), torch_median=statistics.median(theirs),
                   ratio_min=min(theirs) / min(mine), ratio_median=statistics.median(theirs) / statistics.median(mine),
                   max_abs_diff=diff)
        rows.append(row)
        print(json.dumps(row), flush=True)
by = {(r["nodes"], r["threads"]): r for r in rows}
for n in args.nodes:
    if (n, 1) in by and (n, 8) in by:
        print(json.dumps(dict(nodes=n, our_speedup_8_over_1=by[(n, 1)]["ours_median"] / by[(n, 8)]["ours_median"],
                              torch_speedup_8_over_1=by[(n, 1)]["torch_median"] / by[(n, 8)]["torch_median"])))
for threads in args.threads:
    seconds, pre, sup = fit_epoch(args.fit_nodes, threads)
    print(json.dumps(dict(fit_epoch_nodes=args.fit_nodes, threads=threads, seconds=seconds, pretraining_steps=pre,
                          supervised_batches=sup)))
