"""PaperGraphTransformerForecaster.reduce_shard_rounds against Python's
json.loads plus a NumPy objective-weighted mean of the same round texts, and
(once the shard-pair files are registered) save_shard_pair / load_shard_pair
of a model of that size, interleaved and repeated (min and median).

Sizes: R rounds (default 8), each carrying P shared parameters (default
10^6) split over the five segments, with both Adam moments, so every round
text holds 3 P numbers. Ours parses every text, checks, merges in shard_id
order and writes the merged state; the reference only parses and averages.
Both run on one thread; the merged values are compared element-wise.

    .venv/bin/python bench/graph_transformer_shards.py [--params 1000000] [--rounds 8] [--repeats 3]
"""
import argparse
import json
import os
import statistics
import sys
import tempfile
import time

for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "VENLORA_NUM_THREADS"):
    os.environ[name] = "1"
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))

import numpy as np  # noqa: E402

from venlora import _native  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--params", type=int, default=1_000_000)
parser.add_argument("--rounds", type=int, default=8)
parser.add_argument("--repeats", type=int, default=3)
args = parser.parse_args()

NAMES = ["input_time", "attention", "routing_temporal", "periodic_fusion", "decoder"]
Model = _native.PaperGraphTransformerForecaster


def round_texts(rng):
    sizes = [args.params // 5] * 4 + [args.params - 4 * (args.params // 5)]
    texts = []
    for r in range(args.rounds):
        segments = [{"name": n, "parameters": rng.standard_normal(s).tolist(),
                     "first_moment": (rng.standard_normal(s) * 1e-3).tolist(),
                     "second_moment": (rng.random(s) * 1e-6).tolist()} for n, s in zip(NAMES, sizes)]
        shared = {"version": 2, "architecture_fingerprint": 1, "backbone_fingerprint": 2, "hidden": 16,
                  "attention_heads": 4, "periodicity": 24, "recent_window": 12, "context_window": 12,
                  "horizons": 3, "experts": 4, "graph_order": 2, "steps": 10, "target_mean": 0.0,
                  "target_scale": 1.0, "segments": segments}
        texts.append(json.dumps({"version": 1, "shard_id": f"shard-{(r * 7) % args.rounds:03d}",
                                 "objective_weight": 1.0 + r, "base_shared_hash": 0, "shared": shared},
                                separators=(",", ":")))
    return texts


def reference(texts):
    rounds = sorted((json.loads(t) for t in texts), key=lambda r: r["shard_id"].encode())
    total = 0.0
    for r in rounds:
        total += r["objective_weight"]
    out = []
    for j in range(len(rounds[0]["shared"]["segments"])):
        seg = {}
        for member in ("parameters", "first_moment", "second_moment"):
            acc = np.zeros(len(rounds[0]["shared"]["segments"][j][member]))
            for r in rounds:
                acc += np.asarray(r["shared"]["segments"][j][member]) * r["objective_weight"] / total
            seg[member] = acc
        out.append(seg)
    return out


def timed(fn):
    t = time.perf_counter()
    value = fn()
    return time.perf_counter() - t, value


def main():
    rng = np.random.default_rng(0)
    texts = round_texts(rng)
    mb = sum(len(t) for t in texts) / 1e6
    print(f"{args.rounds} rounds x {args.params} shared parameters: {mb:.1f} MB of round text")
    ours_t, ref_t = [], []
    merged = expected = None
    for _ in range(args.repeats):
        t, merged = timed(lambda: Model.reduce_shard_rounds(texts, 0))
        ours_t.append(t)
        t, expected = timed(lambda: reference(texts))
        ref_t.append(t)
    got = json.loads(merged)["segments"]
    worst = max(float(np.max(np.abs(np.asarray(g[m]) - e[m]))) for g, e in zip(got, expected)
                for m in ("parameters", "first_moment", "second_moment"))
    print(f"reduce_shard_rounds  ours min {min(ours_t):.3f}s median {statistics.median(ours_t):.3f}s | "
          f"json.loads+numpy min {min(ref_t):.3f}s median {statistics.median(ref_t):.3f}s | "
          f"ratio (reference/ours, min) {min(ref_t) / min(ours_t):.2f} | max |difference| {worst:.3g}")

    if not hasattr(Model, "load_shard_pair"):
        print("save_shard_pair / load_shard_pair: not registered in this build")
        return
    frame_rows = 60
    n = 4
    # Hidden width 64 puts the parameter vector near 10^6 values.
    model = Model("gated_graph_temporal", lookback=4, hidden_size=64, attention_heads=4, epochs=1)
    y = np.cumsum(rng.standard_normal((frame_rows, n)), axis=0)
    frame = _native.GraphTemporalFrame.from_numpy([f"n{i}" for i in range(n)], list(range(frame_rows)), y,
                                                  [0, 1, 2, 3, 4], [1, 2, 3, 0], [1.0] * 4, 2, "hourly")
    model.fit(frame)
    with tempfile.TemporaryDirectory() as d:
        paths = [os.path.join(d, name) for name in ("local.json", "shared.json", "manifest.json")]
        save_t, load_t = [], []
        for _ in range(args.repeats):
            t, _ = timed(lambda: model.save_shard_pair(*paths))
            save_t.append(t)
            t, _ = timed(lambda: Model.load_shard_pair(*paths))
            load_t.append(t)
        size = sum(os.path.getsize(p) for p in paths) / 1e6
        count = json.loads(model.memory_telemetry_json())["parameter_bytes"] // 8
        print(f"{count} parameters: save_shard_pair {size:.1f} MB min {min(save_t):.3f}s median {statistics.median(save_t):.3f}s | "
              f"load_shard_pair min {min(load_t):.3f}s median {statistics.median(load_t):.3f}s")


if __name__ == "__main__":
    main()
