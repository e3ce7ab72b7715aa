"""The graph transformer's training at one thread, this build beside the
previous release's, on the same machine.

Cases: the per-origin fit the divergence tests wait on
(`heterogeneous_moe`, learning_rate 0.001, 140 hourly rows of five nodes on a
chain, the defaults: lookback 12, hidden 16, 80 epochs); one fit of every
profile on the same panel at 10 epochs (`long_short_fusion` with periodicity
1, so that its lookback holds its seasonal lag; its fit is its masked
pretraining and its supervised batches); `long_short_fusion`'s pretraining
alone, as a shard round of phase "pretrain"; and one shard round of phase
"both" of `gated_graph_temporal`.

How a fit is timed: every measurement is a fresh process of its own (this
script with --child), pinned to one core before its interpreter starts, with
VENLORA_NUM_THREADS=1 and no OpenMP variable (bench/fresh_process.py), the
build chosen by PYTHONPATH alone: --previous names the previous release's
python/ folder, this build is the tree's own python/. The child fits a small
panel once to warm up, then times one fit. Repeat k runs the two builds in
the order rotated by k; the table gives each build's minimum and median and
the ratio of the minimums.

Run from the repository root after ./scripts/build:
    .venv/bin/python bench/transformer_training.py --previous /work/baseline/python \\
        [--repeats 3] [--core 2] [--only per_origin,gated_graph_temporal,...]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import fresh_process

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROFILES = ["heterogeneous_moe", "efficient_high_order", "long_short_fusion", "gated_graph_temporal",
            "spatial_shift_graphon_moe"]
CASES = ["per_origin"] + PROFILES + ["lsttn_pretrain_round", "shard_round"]
LEVELS = [8.0, 11.0, 14.0, 17.0, 21.0]
INDPTR, INDICES = [0, 1, 3, 5, 7, 8], [1, 0, 2, 1, 3, 2, 4, 3]
IDENTITY = json.dumps({"backbone_id": "bench", "equipment_category": "pump", "target_unit": "kW",
                       "node_registry_fingerprint": "bench", "graph_cutoff": "2024-01-01",
                       "shard_policy_fingerprint": "bench", "epoch": 1})


def panel_frame(rows=140, seed=0):
    """rows hourly rows: levels + 1.2 sin(2 pi t / 24) + N(0, 0.25^2) on the five-node chain."""
    import numpy as np
    from venlora import _native

    t = np.arange(rows)[:, None]
    y = np.array(LEVELS) + 1.2 * np.sin(2 * np.pi * t / 24) + np.random.default_rng(seed).normal(0, 0.25, (rows, 5))
    return _native.GraphTemporalFrame.from_numpy([f"n{i}" for i in range(5)], list(range(rows)), y, INDPTR, INDICES,
                                                 [1.0] * len(INDICES), 1, "hourly")


def model(profile, **kw):
    from venlora import _native

    if profile == "long_short_fusion":
        kw.setdefault("periodicity", 1)
    return _native.PaperGraphTransformerForecaster(profile, **kw)


def fit_case(name, folder):
    """Runs the case's fit once; refusals of a diverged fit count as fits (they train all epochs first)."""
    frame = panel_frame()
    try:
        if name == "per_origin":
            model("heterogeneous_moe", learning_rate=0.001).fit(frame)
        elif name in PROFILES:
            model(name, learning_rate=0.001, epochs=10).fit(frame)
        elif name == "lsttn_pretrain_round":
            model("long_short_fusion", learning_rate=0.001, epochs=10).fit_shard_round(
                frame, os.path.join(folder, "shared.json"), os.path.join(folder, "ckpt.json"), IDENTITY, 1.0,
                phase="pretrain")
        else:
            model("gated_graph_temporal", learning_rate=0.001, epochs=10).fit_shard_round(
                frame, os.path.join(folder, "shared.json"), os.path.join(folder, "ckpt.json"), IDENTITY, 1.0,
                phase="both")
    except ValueError as e:
        if "diverged" not in str(e):
            raise


def child(spec):
    import venlora  # noqa: F401  (the build under test, by PYTHONPATH)

    with tempfile.TemporaryDirectory() as folder:
        model("gated_graph_temporal", lookback=4, hidden_size=4, epochs=1).fit(panel_frame(rows=20))
        start = time.perf_counter()
        fit_case(spec["case"], folder)
        seconds = time.perf_counter() - start
    print(json.dumps({"seconds": seconds, "package": os.path.dirname(venlora.__file__)}))


def measure(case, python_path, core):
    env = fresh_process.child_environment()
    env["PYTHONPATH"] = python_path
    env["VENLORA_NUM_THREADS"] = "1"
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", json.dumps({"case": case})], env=env,
                         preexec_fn=lambda: os.sched_setaffinity(0, {core}), capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"child {case} with {python_path} failed:\n{out.stderr}")
    answer = json.loads(out.stdout.strip().splitlines()[-1])
    if not answer["package"].startswith(os.path.abspath(python_path)):
        raise SystemExit(f"child imported {answer['package']}, not the build under {python_path}")
    return answer["seconds"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--child")
    parser.add_argument("--previous", help="the previous release's python/ folder")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--core", type=int, default=sorted(os.sched_getaffinity(0))[0])
    parser.add_argument("--only", default=",".join(CASES))
    args = parser.parse_args()
    if args.child:
        return child(json.loads(args.child))
    if not args.previous:
        parser.error("--previous is required")
    builds = [("previous", os.path.abspath(args.previous)), ("this", os.path.join(ROOT, "python"))]
    print(f"| case | previous min / median s | this min / median s | previous / this (min) |")
    print("|---|---|---|---|")
    for case in args.only.split(","):
        times = {label: [] for label, _ in builds}
        for k in range(args.repeats):
            for label, path in builds[k % 2:] + builds[:k % 2]:
                times[label].append(measure(case, path, args.core))
        p, t = times["previous"], times["this"]
        print(f"| {case} | {min(p):.2f} / {statistics.median(p):.2f} | {min(t):.2f} / {statistics.median(t):.2f} "
              f"| {min(p) / min(t):.2f} |", flush=True)


if __name__ == "__main__":
    main()
