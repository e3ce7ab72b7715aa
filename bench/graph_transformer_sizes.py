"""Which sizes PaperGraphTransformerForecaster's activation tape accepts, per
profile, and what one training epoch costs there.

Each configuration (profile, nodes, lookback, hidden size) is fitted for one
epoch in a child process of its own, on VENLORA_NUM_THREADS threads (4 unless
--threads), with a time limit (--timeout seconds) and, with --memory-gib, an
address-space limit (the tape reserves address space for its estimated size
and touches only what a pass records, so such a limit refuses fits that would
run), on an hourly frame of --steps rows (288 unless given) over a ring with
chords, horizon 3, two attention heads. A fit refused by the tape's size
estimate ("graph transformer pass exceeds the activation tape size limit") is
reported as "refused"; one whose allocations meet the address-space limit
("the call needs more memory than is available") as "memory"; one that meets
the time limit as "timeout". Reported per accepted fit: the wall seconds of the
one-epoch fit (one optimiser step per forecast origin; a pretraining pass, then
batches of up to 32 origins, for long_short_fusion), the process's CPU seconds
over those wall seconds (how many cores were busy), the activation tape's bytes
from memory_telemetry_json and the child's peak resident memory.

long_short_fusion needs a lookback longer than its seasonal lag: 7 x
periodicity patches on frames that are not weekly (a patch is
floor(periodicity / 24) rows, at least 1). The grid runs it with periodicity 1
(a lag of 7 rows) so that the same lookbacks apply; --lsf-periodicity changes
that (24 needs a lookback of at least 169).

Usage, after ./scripts/build:
    .venv/bin/python bench/graph_transformer_sizes.py [--quick] [--markdown]
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import time

PROFILES = ["gated_graph_temporal", "efficient_high_order", "heterogeneous_moe", "spatial_shift_graphon_moe",
            "long_short_fusion"]

CHILD = r"""
import json, sys, time
import numpy as np
import venlora
profile, nodes, lookback, hidden, steps, periodicity = json.loads(sys.argv[1])
rng = np.random.default_rng(nodes * 1000 + lookback)
t = np.arange(steps)
target = np.column_stack([10 + 3 * np.sin(2 * np.pi * (t + k) / 24) + 0.3 * rng.standard_normal(steps)
                          for k in range(nodes)])
# A ring with chords: node i reads from i + 1 and i + 5.
indptr, indices = [0], []
for i in range(nodes):
    indices += sorted({(i + 1) % nodes, (i + 5) % nodes} - {i})
    indptr.append(len(indices))
frame = venlora.GraphTemporalFrame.from_numpy([f"n{i}" for i in range(nodes)], list(range(steps)), target,
                                              indptr, indices, [1.0] * len(indices), 3, "hourly")
model = venlora.PaperGraphTransformerForecaster(profile, lookback=lookback, hidden_size=hidden, attention_heads=2,
                                                periodicity=periodicity, recent_window=min(12, lookback), epochs=1)
start, cpu = time.perf_counter(), time.process_time()
try:
    model.fit(frame)
except ValueError as exc:
    print(json.dumps({"refused": str(exc)}))
    sys.exit(0)
seconds, cpu = time.perf_counter() - start, time.process_time() - cpu
telemetry = json.loads(model.memory_telemetry_json())
import resource
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps({"seconds": seconds, "cores": cpu / seconds, "tape_bytes": telemetry["activation_tape_bytes"],
                  "peak_bytes": peak}))
"""


def run_one(args, profile, nodes, lookback, hidden):
    periodicity = args.lsf_periodicity if profile == "long_short_fusion" else 24
    config = json.dumps([profile, nodes, lookback, hidden, args.steps, periodicity])
    limit = args.memory_gib << 30

    def limit_memory():
        if limit:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    env = dict(os.environ, VENLORA_NUM_THREADS=str(args.threads))
    try:
        done = subprocess.run([sys.executable, "-c", CHILD, config], capture_output=True, text=True,
                              timeout=args.timeout, env=env, preexec_fn=limit_memory)
    except subprocess.TimeoutExpired:
        return {"status": "timeout"}
    if done.returncode != 0:
        memory = "MemoryError" in done.stderr or "bad_alloc" in done.stderr or "allocat" in done.stderr
        return {"status": "memory" if memory else "failed", "stderr": done.stderr[-300:]}
    out = json.loads(done.stdout.strip().splitlines()[-1])
    if "refused" in out:
        # The tape's own size check, or an allocation the address-space limit refused.
        status = "refused" if "tape size limit" in out["refused"] else "memory" if "memory" in out["refused"] else "error"
        return {"status": status, "message": out["refused"]}
    return {"status": "ok", "seconds": out["seconds"], "cores": out["cores"], "tape_mib": out["tape_bytes"] / 2**20,
            "peak_mib": out["peak_bytes"] / 2**20}


def print_table(rows, args):
    print(f"{args.steps} hourly rows, horizon 3, one epoch, {args.threads} threads")
    for profile, nodes, lookback, hidden, r in rows:
        if r["status"] == "ok":
            cells = ["accepted", f"{r['seconds']:.2f}", f"{r['cores']:.1f}", f"{r['tape_mib']:.0f}",
                     f"{r['peak_mib']:.0f}"]
        else:
            cells = [r["status"], "-", "-", "-", "-"]
        print(f"{profile:<26} {nodes:>4} {lookback:>4} {hidden:>4}  " + "  ".join(f"{c:>9}" for c in cells))


def print_markdown(rows):
    """One row per profile and node count, one column per lookback; a cell
    gives the seconds per epoch at each hidden size, or why the fit did not run."""
    lookbacks = sorted({lookback for _, _, lookback, _, _ in rows})
    hiddens = sorted({hidden for _, _, _, hidden, _ in rows})
    cells, cores = {}, {}
    for profile, nodes, lookback, hidden, r in rows:
        cells[profile, nodes, lookback, hidden] = f"{r['seconds']:.1f}" if r["status"] == "ok" else r["status"]
        if r["status"] == "ok":
            cores.setdefault(profile, []).append(r["cores"])
    print("| profile | nodes | " + " | ".join(f"lookback {lookback}" for lookback in lookbacks) +
          " | cores busy |")
    print("|---|---|" + "---|" * len(lookbacks) + "---|")
    seen = []
    for profile, nodes, _, _, _ in rows:
        if (profile, nodes) in seen:
            continue
        seen.append((profile, nodes))
        busy = cores.get(profile, [])
        spread = f"{min(busy):.1f}-{max(busy):.1f}" if busy else "-"
        print(f"| {profile} | {nodes} | " + " | ".join(
            " / ".join(cells.get((profile, nodes, lookback, hidden), "-") for hidden in hiddens)
            for lookback in lookbacks) + f" | {spread} |")
    print(f"Cells: seconds per epoch at hidden size {' / '.join(str(h) for h in hiddens)}.")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="a smaller grid and 96 rows")
    parser.add_argument("--steps", type=int, default=288)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--memory-gib", type=int, default=0, help="an address-space limit; 0 for none")
    parser.add_argument("--timeout", type=float, default=300.0)
    parser.add_argument("--lsf-periodicity", type=int, default=1)
    parser.add_argument("--profiles", nargs="*", default=PROFILES)
    parser.add_argument("--markdown", action="store_true", help="print the table as Markdown")
    parser.add_argument("--from-log", help="print the table of an earlier run from its stderr lines instead")
    args = parser.parse_args()
    if args.from_log:
        with open(args.from_log) as log:
            records = [json.loads(line) for line in log if line.startswith("{")]
        rows = [(r.pop("profile"), r.pop("nodes"), r.pop("lookback"), r.pop("hidden"), r) for r in records]
        print_markdown(rows) if args.markdown else print_table(rows, args)
        return
    nodes_grid, lookback_grid, hidden_grid = (8, 34, 64), (12, 24, 48), (8, 16)
    if args.quick:
        args.steps = min(args.steps, 96)
        nodes_grid, lookback_grid, hidden_grid = (8, 34), (12, 24), (8,)
    rows = []
    for profile in args.profiles:
        for nodes in nodes_grid:
            for lookback in lookback_grid:
                for hidden in hidden_grid:
                    result = run_one(args, profile, nodes, lookback, hidden)
                    rows.append((profile, nodes, lookback, hidden, result))
                    print(json.dumps({"profile": profile, "nodes": nodes, "lookback": lookback, "hidden": hidden,
                                      **result}), file=sys.stderr, flush=True)
    if args.markdown:
        print(f"{args.steps} hourly rows, horizon 3, one epoch, {args.threads} threads")
        print_markdown(rows)
    else:
        print_table(rows, args)

if __name__ == "__main__":
    main()
