"""The directional pair forecaster against its peers, one process,
interleaved and repeated (min and median):

1. shrinkage effects: fit and prediction of --rows rows over --pairs pairs
   (one feature) against the same effects, slope and predictions computed
   with pandas group-bys; predictions compared to 1e-9.
2. "pair_embedding_mlp": a fit of --net-rows rows (E 4, H 12, --epochs
   epochs) against a plain PyTorch re-implementation of the same network
   (same inputs, one tanh layer, AdamW, one row per step) at one thread:
   training rows per second and final RMSE side by side. The PyTorch run
   trains --peer-epochs epochs; throughput is rows x epochs / time on both
   sides, so a shorter peer run still compares like with like.

Our JSON parsing and writing are inside the timings. Run after ./scripts/build:
    .venv/bin/python -m venv bench/.venv-peers --system-site-packages
    bench/.venv-peers/bin/pip install pandas
    bench/.venv-peers/bin/pip install torch --index-url https://download.pytorch.org/whl/cpu
(or its half runs in a child of --torch-python, by default bench/.venv-peers311,
made as docs/development.md, "Peer environments for bench/" says, with
bench/.venv-peers311/bin/pip install torch numpy)
    bench/.venv-peers/bin/python bench/deep_pairs.py [--repeats 3] [--rows 1000000] [--net-rows 20000]
"""
import argparse
import json
import math
import os
import statistics
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--repeats", type=int, default=3)
parser.add_argument("--rows", type=int, default=1_000_000)
parser.add_argument("--pairs", type=int, default=10_000)
parser.add_argument("--net-rows", type=int, default=20_000)
parser.add_argument("--epochs", type=int, default=100)
parser.add_argument("--peer-epochs", type=int, default=2)
parser.add_argument("--torch-python", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".venv-peers311",
                                                           "bin", "python"),
                    help="an interpreter with torch, when this one has none")
parser.add_argument("--torch-child", action="store_true", help=argparse.SUPPRESS)
args = parser.parse_args()

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "VENLORA_NUM_THREADS"):
    os.environ[var] = "1"
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(root, "python"))

import numpy as np  # noqa: E402
try:
    import torch  # noqa: E402
    torch.set_num_threads(1)
except ImportError:  # the PyTorch side then runs in --torch-python, or is left out
    torch = None
if not args.torch_child:
    import pandas as pd  # noqa: E402

    from venlora import _native  # noqa: E402


def table(n, pairs, seed):
    rng = np.random.default_rng(seed)
    sources = max(int(math.sqrt(pairs)), 1)
    p = rng.integers(0, pairs, n)
    s, t = p % sources, p // sources
    x = np.round(rng.standard_normal(n), 4)
    y = np.round(0.3 * s / sources - 0.2 * t / (pairs / sources) + 0.5 * x + rng.standard_normal(n) * 0.1, 4)
    return s, t, x, y


def rows_json(s, t, x, y):
    return json.dumps([{"source_id": f"s{a}", "target_id": f"t{b}", "features": [c], "target": d}
                       for a, b, c, d in zip(s.tolist(), t.tolist(), x.tolist(), y.tolist())])


def pandas_shrinkage(df):
    # Source, then target, then pair, each on what the earlier ones leave.
    ybar = df.y.mean()
    left = (df.y - ybar).to_numpy()
    effects = np.zeros(len(df))
    for key, shrink in (("s", 4.0), ("t", 4.0), ("pair", 2.0)):
        sums = pd.Series(left, index=df.index).groupby(df[key]).agg(["sum", "count"])
        effect = df[key].map(sums["sum"] / (sums["count"] + shrink)).to_numpy()
        effects += effect
        left = left - effect
    mu = df.x.mean()
    c = df.x.to_numpy() - mu
    q = (c * c).sum()
    slope = ((left - left.mean()) * c).sum() / (1e-9 + q) if q > 0 else 0.0
    return ybar + effects + c * slope


def timed(fn):
    t0 = time.perf_counter()
    out = fn()
    return time.perf_counter() - t0, out


def summary(times):
    return min(times), statistics.median(times)


def digest(b):
    d = 0x14650FB0739D0383
    for c in b:
        d = ((d ^ c) * 0x100000001B3) & ((1 << 64) - 1)
    return d ^ len(set(b))


def torch_fit(epochs):
    smap, tmap = {}, {}
    si = torch.tensor([smap.setdefault(a, len(smap) + 1) for a in s.tolist()])
    ti = torch.tensor([tmap.setdefault(b, len(tmap) + 1) for b in t.tolist()])
    bi = torch.tensor([digest(f"s{a}->t{b}".encode()) % (B - 1) + 1 for a, b in zip(s.tolist(), t.tolist())])
    xs = torch.tensor(x - x.mean(), dtype=torch.float64).reshape(-1, 1)
    ys = torch.tensor(y, dtype=torch.float64)
    torch.manual_seed(0)
    src = torch.nn.Embedding(len(smap) + 1, E, dtype=torch.float64)
    tgt = torch.nn.Embedding(len(tmap) + 1, E, dtype=torch.float64)
    bkt = torch.nn.Embedding(B, E, dtype=torch.float64)
    proj = torch.nn.Linear(1, E, bias=False, dtype=torch.float64)
    hidden = torch.nn.Linear(6 * E, H, dtype=torch.float64)
    out = torch.nn.Linear(H, 1, dtype=torch.float64)
    for m in (src, tgt, bkt, proj, hidden, out):
        for p in m.parameters():
            torch.nn.init.uniform_(p, -0.05, 0.05)
    with torch.no_grad():
        out.bias.fill_(float(ys.mean()))
    params = [p for m in (src, tgt, bkt, proj, hidden, out) for p in m.parameters()]
    opt = torch.optim.AdamW(params, lr=0.018, weight_decay=0.0001 / 0.018 * 0.018)

    def forward(i):
        a, b = src(si[i]), tgt(ti[i])
        v = torch.cat([a, b, bkt(bi[i]), a - b, a * b, proj(xs[i])], dim=-1)
        return out(torch.tanh(hidden(v))).squeeze(-1)

    train = int(len(ys) * 4 // 5)
    for e in range(epochs):
        order = torch.randperm(train)
        for i in order.tolist():
            opt.zero_grad()
            loss = (forward(i) - ys[i]) ** 2
            loss.backward()
            torch.nn.utils.clip_grad_value_(params, 10.0)
            opt.step()
    with torch.no_grad():
        pred = forward(torch.arange(len(ys)))
        return math.sqrt(float(((pred - ys) ** 2).mean()))


def torch_child_run(epochs):
    """The PyTorch half in an interpreter that has torch (PyTorch's CPU build
    installs here only for Python 3.11): seconds and RMSE."""
    import subprocess
    out = subprocess.run([args.torch_python, os.path.abspath(__file__), "--torch-child", "--net-rows", str(args.net_rows),
                          "--peer-epochs", str(epochs)], check=True, capture_output=True, text=True)
    seconds, rmse = out.stdout.split()[-2:]
    return float(seconds), float(rmse)


E, H, B = 4, 12, 64
if args.torch_child:
    s, t, x, y = table(args.net_rows, 2000, 2)
    dt, rmse = timed(lambda: torch_fit(args.peer_epochs))
    print(dt, rmse)
    sys.exit(0)
peer_in_child = torch is None and os.path.exists(args.torch_python)

# ---------------------------------------------------------------- shrinkage
s, t, x, y = table(args.rows, args.pairs, 1)
text = rows_json(s, t, x, y)
df = pd.DataFrame({"s": [f"s{a}" for a in s], "t": [f"t{b}" for b in t], "x": x, "y": y})
df["pair"] = df.s + "->" + df.t
ours_t, peer_t = [], []
for _ in range(args.repeats):
    dt, ours = timed(lambda: _native.deep_directional_pair_predict_artifact_value(
        _native.deep_directional_pair_fit_value(text, None, "cpu"), text))
    ours_t.append(dt)
    dt, peer = timed(lambda: pandas_shrinkage(df))
    peer_t.append(dt)
gap = float(np.max(np.abs(np.array(ours) - peer)))
(om, omed), (pm, pmed) = summary(ours_t), summary(peer_t)
print(f"shrinkage fit + predict, {args.rows} rows, {args.pairs} pairs: ours min {om:.3f}s median {omed:.3f}s; "
      f"pandas min {pm:.3f}s median {pmed:.3f}s; ratio (pandas / ours, min) {pm / om:.2f}x; "
      f"largest prediction gap {gap:.2e}")

# ---------------------------------------------------------------- network
s, t, x, y = table(args.net_rows, 2000, 2)
net_text = rows_json(s, t, x, y)
options = json.dumps({"architecture": "pair_embedding_mlp", "epochs": args.epochs, "early_stopping_rounds": 10 ** 9})


ours_t, peer_t = [], []
train_rows = args.net_rows * 4 // 5
for _ in range(args.repeats):
    dt, art = timed(lambda: _native.deep_directional_pair_fit_value(net_text, options, "cpu"))
    ours_t.append(dt)
    ours_rmse = json.loads(art)["train_metrics"]["rmse"]
    if torch is not None:
        dt, peer_rmse = timed(lambda: torch_fit(args.peer_epochs))
        peer_t.append(dt)
    elif peer_in_child:
        dt, peer_rmse = torch_child_run(args.peer_epochs)
        peer_t.append(dt)
om, omed = summary(ours_t)
ours_rate = train_rows * args.epochs / om
if not peer_t:
    print(f"pair_embedding_mlp, {args.net_rows} rows, E {E}, H {H}: ours {args.epochs} epochs min {om:.2f}s median "
          f"{omed:.2f}s = {ours_rate:,.0f} training rows/s, RMSE {ours_rmse:.4f}; PyTorch not installed")
    sys.exit(0)
pm, pmed = summary(peer_t)
peer_rate = train_rows * args.peer_epochs / pm
print(f"pair_embedding_mlp, {args.net_rows} rows, E {E}, H {H}: ours {args.epochs} epochs min {om:.2f}s median "
      f"{omed:.2f}s = {ours_rate:,.0f} training rows/s, RMSE {ours_rmse:.4f}; PyTorch {args.peer_epochs} epochs "
      f"min {pm:.2f}s median {pmed:.2f}s = {peer_rate:,.0f} rows/s, RMSE {peer_rmse:.4f}; "
      f"throughput ratio {ours_rate / peer_rate:.1f}x")
