"""PaperGraphTransformerForecaster's files at 10^6 parameters: save (pretty
artifact, atomic, synced), load, to_json and from_json of the model, and a
checkpoint write and read (compact, atomic, synced; timed inside
bench_graph_transformer_files_bench), against torch.save / torch.load of the
same three float64 vectors (synced like ours), interleaved and repeated.
Reported per operation: min and median seconds and MB/s over the bytes that
operation writes or reads (ours: the JSON text; torch: its binary file).

Sizes: 20 nodes, hidden 70, two heads, lookback 12, horizon 3: 1,023,827
parameters, so each of the three vectors holds about 10^6 values. One
thread on both sides.

PyTorch's half (graph_transformer_files_peers.py) runs in an environment of its own,
bench/.venv-peers311 (made as docs/development.md, "Peer environments for bench/"
says), driven from this process after ./scripts/build:
    bench/.venv-peers311/bin/pip install torch numpy
    .venv/bin/python bench/graph_transformer_files.py [--repeats 5] [--hidden 70]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "VENLORA_NUM_THREADS"):
    os.environ[name] = "1"
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))

from venlora import _native  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--repeats", type=int, default=5)
parser.add_argument("--nodes", type=int, default=20)
parser.add_argument("--hidden", type=int, default=70)
parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
parser.add_argument("--peers", default=os.path.join(HERE, ".venv-peers311", "bin", "python"))
args = parser.parse_args()

N, H, L, HZ = args.nodes, args.hidden, 12, 3
work = tempfile.mkdtemp(prefix="venlora_files_bench_")
ckpt = os.path.join(work, "run.ckpt")
exe = os.path.join(args.build, "bench", "bench_graph_transformer_files_bench")


def checkpoint_round():
    out = subprocess.run([exe, str(N), str(H), "1", ckpt], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


# The model: the checkpoint's state (the same dimensions as the bench's)
# with a ring graph and a history, read in through from_json.
first = checkpoint_round()
with open(ckpt) as f:
    state = json.load(f)["state"]
config = {"profile": "gated_graph_temporal", "lookback": L, "hidden_size": H, "attention_heads": 2, "graph_order": 2,
          "experts": 4, "periodicity": 24, "recent_window": 12, "epochs": 1, "learning_rate": 0.01,
          "weight_decay": 1e-5, "batch_size": 32, "backend": {"requested": "cpu", "selected": "cpu", "available": ["cpu"]}}
doc = {"config": config, "node_ids": [f"n{i}" for i in range(N)], "frequency": "hourly", "horizon": HZ,
       "adjacency": {"indptr": list(range(N + 1)), "indices": [(i + 1) % N for i in range(N)], "data": [1.0] * N},
       "trainable_state": state, "history": [[0.1 * ((t * N + n) % 7) for n in range(N)] for t in range(L + 1)],
       "history_time_features": None, "covariate_roles": None, "owner_mask": [True] * N,
       "fit_activation_tape_bytes": 0, "fit_frozen_patch_cache_bytes": 0, "target_mean": 0.0, "target_scale": 1.0}
model = _native.PaperGraphTransformerForecaster.from_json(json.dumps(doc))
text = model.to_json()
P = first["parameters"]
path = os.path.join(work, "model.json")
model.save(path)
pretty_bytes = os.path.getsize(path)

peer = subprocess.Popen([args.peers, os.path.join(HERE, "graph_transformer_files_peers.py")], stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE, text=True)


def peer_round():
    peer.stdin.write(json.dumps({"path": os.path.join(work, "torch.pt"), "parameters": P}) + "\n")
    peer.stdin.flush()
    return json.loads(peer.stdout.readline())


def timed(call):
    t0 = time.perf_counter()
    call()
    return time.perf_counter() - t0


times = {k: [] for k in ("save", "load", "to_json", "from_json", "checkpoint write", "checkpoint read",
                         "torch.save", "torch.load")}
torch_bytes = 0
for _ in range(args.repeats):
    times["save"].append(timed(lambda: model.save(path)))
    times["load"].append(timed(lambda: _native.PaperGraphTransformerForecaster.load(path)))
    times["to_json"].append(timed(model.to_json))
    times["from_json"].append(timed(lambda: _native.PaperGraphTransformerForecaster.from_json(text)))
    c = checkpoint_round()
    times["checkpoint write"] += c["write"]
    times["checkpoint read"] += c["read"]
    t = peer_round()
    times["torch.save"].append(t["save"])
    times["torch.load"].append(t["load"])
    torch_bytes = t["bytes"]
peer.stdin.close()
peer.wait()

sizes = {"save": pretty_bytes, "load": pretty_bytes, "to_json": len(text), "from_json": len(text),
         "checkpoint write": c["bytes"], "checkpoint read": c["bytes"], "torch.save": torch_bytes,
         "torch.load": torch_bytes}
print(f"{P} parameters, {args.repeats} rounds; artifact {pretty_bytes / 1e6:.1f} MB, text {len(text) / 1e6:.1f} MB, "
      f"checkpoint {c['bytes'] / 1e6:.1f} MB, torch file {torch_bytes / 1e6:.1f} MB")
print(f"{'operation':18} {'min s':>8} {'median s':>9} {'MB/s (min)':>11} {'MB/s (median)':>14}")
for k, v in times.items():
    lo, med = min(v), statistics.median(v)
    print(f"{k:18} {lo:8.3f} {med:9.3f} {sizes[k] / 1e6 / lo:11.1f} {sizes[k] / 1e6 / med:14.1f}")
for ours, theirs in (("save", "torch.save"), ("load", "torch.load"), ("checkpoint write", "torch.save"),
                     ("checkpoint read", "torch.load")):
    print(f"{ours} / {theirs} time ratio (median): {statistics.median(times[ours]) / statistics.median(times[theirs]):.1f}")
