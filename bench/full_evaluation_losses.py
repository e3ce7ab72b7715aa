"""One-tree fit times under the losses and constraints that score splits on
the gathered rows, against LightGBM with the same objective.

Run from the repository root after ./scripts/build, with LightGBM installed
into the bench environment (never a project dependency):
    .venv/bin/python -m venv --system-site-packages bench/.venv-peers
    cp .venv/lib/python3*/site-packages/venlora-dev.pth bench/.venv-peers/lib/python3*/site-packages/
    bench/.venv-peers/bin/pip install lightgbm
    bench/.venv-peers/bin/python bench/full_evaluation_losses.py [--rows 1000,4000,20000] [--threads 1] [--repeats 3]

Before and after a change, in one run: build the old commit in another clone
and pass its package folder with --before (e.g. --before ../old/python); its
fits run in a worker process on the same data, interleaved with the others,
and the table adds its times and the ratio before / after. --save-models DIR
writes every venlora model (and, with --before, the old build's as
DIR/before/...) so that the files can be compared byte for byte.

Each case fits one tree of depth 4 with at least 20 rows per leaf, learning
rate 0.05, no L2 penalty and no minimum gain, on 50 features: venlora with its
default (exact) splitter, LightGBM (`l1`, `quantile`, `huber`, `l2`, with
`monotone_constraints` on feature 0 where the case has one; 16 leaves,
max_bin 255, its Dataset construction included; fuzzy splits are venlora's
alone). Both libraries run one
after the other, in a rotated order, `repeats` times; the table gives min and
median and the ratio venlora / LightGBM, and the holdout loss of each model
under the case's own loss. A case whose projected time at the next size
(quadratic growth) exceeds --budget seconds is not run there; its line says
so with the projection.

With --fuzzy, fuzzy splits per kernel instead (venlora alone, no peer needed):
    .venv/bin/python bench/full_evaluation_losses.py --fuzzy [--rows ...] [--repeats 3]
--before and --save-models work there too (the log-L2 case runs without the
old build).
"""

import argparse
import json
import os
import subprocess
import sys
import statistics
import time

# LightGBM keeps its own OpenMP wait policy: a passive one wakes its threads
# for every parallel region and slows it several times over.
for var in ("OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(var, "1")

import numpy as np  # noqa: E402

FEATURES, DEPTH, LEAF, RATE, ALPHA, DELTA = 50, 4, 20, 0.05, 0.3, 1.0
MONO = [1] + [0] * (FEATURES - 1)

# name, venlora settings, LightGBM settings, holdout loss
CASES = [
    ("l2", dict(loss="l2"), dict(objective="l2"), "l2"),
    ("l1", dict(loss="l1"), dict(objective="l1"), "l1"),
    ("quantile 0.3", dict(loss="quantile", quantile_alpha=ALPHA), dict(objective="quantile", alpha=ALPHA), "quantile"),
    ("huber 1.0", dict(loss="huber", huber_delta=DELTA), dict(objective="huber", alpha=DELTA), "huber"),
    ("l2 + monotone", dict(loss="l2", monotonic_constraints=MONO), dict(objective="l2", monotone_constraints=MONO), "l2"),
    ("l1 + monotone", dict(loss="l1", monotonic_constraints=MONO), dict(objective="l1", monotone_constraints=MONO), "l1"),
    ("huber + monotone", dict(loss="huber", huber_delta=DELTA, monotonic_constraints=MONO),
     dict(objective="huber", alpha=DELTA, monotone_constraints=MONO), "huber"),
    # Fuzzy splits have no counterpart in LightGBM.
    ("l2 + fuzzy 0.3", dict(loss="l2", fuzzy=True, fuzzy_bandwidth=0.3), None, "l2"),
    ("l1 + fuzzy 0.3", dict(loss="l1", fuzzy=True, fuzzy_bandwidth=0.3), None, "l1"),
]


def synthetic(rows, seed):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((rows, FEATURES))
    signal = np.sin(x[:, 0]) + 0.5 * x[:, 1] * x[:, 2] + 0.25 * x[:, 3] ** 2 + 0.5 * x[:, 0]
    # Heavy-tailed noise: where the robust losses differ from L2.
    return np.ascontiguousarray(x), signal + rng.standard_t(3, rows)


def loss_of(kind, y, p):
    r = y - p
    if kind == "l2":
        return float(np.sqrt(np.mean(r * r)))
    if kind == "l1":
        return float(np.mean(np.abs(r)))
    if kind == "quantile":
        return float(np.mean(np.maximum(ALPHA * r, (ALPHA - 1) * r)))
    a = np.abs(r)
    return float(np.mean(np.where(a <= DELTA, 0.5 * r * r, DELTA * (a - 0.5 * DELTA))))


def venlora_model(settings, threads, x, y):
    import venlora

    m = venlora.VenloraRegressor(n_estimators=1, learning_rate=RATE, max_depth=DEPTH, min_samples_leaf=LEAF,
                                 min_gain=0.0, constant_l2_regularization=0.0, n_threads=threads, **settings)
    m.fit_arrays(x, y)
    return m


def save_name(directory, name, rows):
    return os.path.join(directory, f"{name.replace(' ', '').replace('+', '_')}_{rows}.json")


def venlora_fit(settings, threads):
    def run(x, y):
        m = venlora_model(settings, threads, x, y)
        run.model = m
        return m.predict_arrays
    return run


def serve():
    """Worker of --before: fits the requested case with the venlora found on
    its own path and answers with the time and holdout loss."""
    data = {}
    for line in sys.stdin:
        req = json.loads(line)
        rows = req["rows"]
        if rows not in data:
            data = {rows: (synthetic(rows, 1), synthetic(5000, 2))}
        (x, y), (hx, hy) = data[rows]
        name, settings, _, kind = next((c for c in CASES if c[0] == req["case"]), None) or next(
            (n, st, None, "l2") for n, st in FUZZY_CASES if n == req["case"])
        start = time.perf_counter()
        m = venlora_model(settings, req["threads"], x, y)
        elapsed = time.perf_counter() - start
        if req.get("save"):
            m.save(save_name(req["save"], name, rows))
        print(json.dumps(dict(time=elapsed, holdout=loss_of(kind, hy, m.predict_arrays(hx)))), flush=True)


class Before:
    """The old build's fits, in a worker process on the same data."""

    def __init__(self, package_dir, threads, save):
        env = dict(os.environ, PYTHONPATH=os.path.abspath(package_dir))
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve"], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.threads, self.save = threads, save

    def fit(self, name, rows):
        req = dict(case=name, rows=rows, threads=self.threads, save=self.save)
        self.proc.stdin.write(json.dumps(req) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())


def lightgbm_fit(settings, threads):
    import lightgbm

    params = dict(num_leaves=16, max_depth=DEPTH, max_bin=255, min_data_in_leaf=LEAF, min_sum_hessian_in_leaf=0.0,
                  lambda_l2=0.0, learning_rate=RATE, num_threads=threads, verbose=-1, deterministic=True,
                  force_col_wise=True, **settings)

    def run(x, y):
        booster = lightgbm.train(params, lightgbm.Dataset(x, y, params={"max_bin": 255, "verbose": -1}),
                                 num_boost_round=1)
        return booster.predict
    return run


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", default="1000,4000,20000")
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--budget", type=float, default=120.0, help="seconds one fit may be projected to take")
    parser.add_argument("--only", default="", help="comma-separated case names (prefixes)")
    parser.add_argument("--before", default="", help="package folder of an older build to time alongside")
    parser.add_argument("--save-models", default="", help="folder for the venlora models, for byte comparisons")
    parser.add_argument("--serve", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.serve:
        serve()
        return
    before, sizes, cases = run_setup(args, CASES)
    import lightgbm
    import venlora  # noqa: F401

    print(f"one tree, depth {DEPTH}, min leaf {LEAF}, {FEATURES} features, {args.threads} thread(s); "
          f"LightGBM {lightgbm.__version__}; times in seconds")
    print(f"{'case':18s} {'rows':>6s} {'venlora min':>11s} {'median':>8s} {'LightGBM min':>12s} {'median':>8s} "
          f"{'ratio min':>9s} {'holdout venlora':>15s} {'LightGBM':>9s}"
          + (f" {'before min':>10s} {'median':>8s} {'before/after':>12s} {'holdout before':>14s}" if before else ""))
    last = {}
    for rows in sizes:
        x, y = synthetic(rows, 1)
        hx, hy = synthetic(5000, 2)
        for name, vs, ls, kind in cases:
            if name in last:
                prev_rows, prev_t = last[name]
                projected = prev_t * (rows / prev_rows) ** 2
                if projected > args.budget:
                    print(f"{name:18s} {rows:6d}  not run: projected {projected:,.0f} s for one fit "
                          f"(quadratic from {prev_t:.2f} s at {prev_rows} rows)", flush=True)
                    continue
            libs = [("venlora", venlora_fit(vs, args.threads))]
            # The old build, when its quadratic path is projected past the budget, is left out here.
            old_projected = 0.0
            if before and ("before", name) in last:
                prev_rows, prev_t = last[("before", name)]
                old_projected = prev_t * (rows / prev_rows) ** 2
            if before and old_projected > args.budget:
                print(f"{name:18s} {rows:6d}  before: not run, projected {old_projected:,.0f} s for one fit", flush=True)
            elif before:
                def old(x_, y_, name=name, rows=rows):
                    answer = before.fit(name, rows)
                    old.reported = answer["time"]
                    return lambda _: answer["holdout"]
                libs.append(("before", old))
            if ls is not None:
                libs.append(("lightgbm", lightgbm_fit(ls, args.threads)))
                try:
                    libs[-1][1](x[:100], y[:100])
                except lightgbm.basic.LightGBMError as e:
                    # LightGBM refuses some objective and constraint pairs.
                    print(f"{name:18s} {rows:6d}  LightGBM refuses it: {e}", flush=True)
                    libs = libs[:-1]
            times = {lib: [] for lib, _ in libs}
            holdout = {}
            for r in range(args.repeats):
                for lib, fit in libs[r % len(libs):] + libs[:r % len(libs)]:
                    start = time.perf_counter()
                    predict = fit(x, y)
                    # The worker times its own fit, without the data hand-over.
                    times[lib].append(fit.reported if lib == "before" else time.perf_counter() - start)
                    holdout[lib] = predict(hx) if lib == "before" else loss_of(kind, hy, predict(hx))
                    if lib == "venlora" and args.save_models:
                        fit.model.save(save_name(args.save_models, name, rows))
                # One slow repeat is enough to show a quadratic path.
                if max(min(t) for t in times.values() if t) * args.repeats > args.budget:
                    break
            v = times["venlora"]
            last[name] = (rows, min(v))
            if times.get("before"):
                last[("before", name)] = (rows, min(times["before"]))
            if times.get("lightgbm"):
                g = times["lightgbm"]
                peer = (f"{min(g):12.4f} {statistics.median(g):8.4f} {min(v) / min(g):9.2f} {holdout['venlora']:15.4f} "
                        f"{holdout['lightgbm']:9.4f}")
            else:
                peer = f"{'-':>12s} {'-':>8s} {'-':>9s} {holdout['venlora']:15.4f} {'-':>9s}"
            if times.get("before"):
                b = times["before"]
                peer += (f" {min(b):10.4f} {statistics.median(b):8.4f} {min(b) / min(v):12.1f} "
                         f"{holdout['before']:14.4f}")
            print(f"{name:18s} {rows:6d} {min(v):11.4f} {statistics.median(v):8.4f} {peer}", flush=True)


# Fuzzy splits under the squared losses, per kernel; plain L2 gives the scale.
FUZZY_CASES = [("l2", dict(loss="l2"))] + [
    (f"l2 + fuzzy {kernel} {h}", dict(loss="l2", fuzzy=True, fuzzy_bandwidth=h, fuzzy_kernel=kernel))
    for kernel, h in [("linear", 0.3), ("linear", 3.0), ("gaussian", 0.3), ("gaussian", 3.0), ("exponential", 0.3),
                      ("bisquare", 0.3), ("epanechnikov", 0.3), ("tricube", 0.3)]
] + [("log_l2 + fuzzy linear 0.3", dict(loss="log_l2", fuzzy=True, fuzzy_bandwidth=0.3))]


def run_setup(args, all_cases):
    """The build to compare against (if any), the sizes and the selected cases."""
    before = None
    if args.save_models:
        os.makedirs(os.path.join(args.save_models, "before"), exist_ok=True)
    if args.before:
        before = Before(args.before, args.threads, os.path.join(args.save_models, "before") if args.save_models else "")
    sizes = [int(r) for r in args.rows.split(",")]
    cases = [c for c in all_cases if not args.only or any(c[0].startswith(o) for o in args.only.split(","))]
    return before, sizes, cases


def fuzzy_main(args):
    """One-tree times with fuzzy splits (no peer has them): venlora alone,
    `repeats` times per case, min and median, with the same projection rule."""
    import venlora  # noqa: F401

    before, sizes, cases = run_setup(args, FUZZY_CASES)
    print(f"one tree, depth {DEPTH}, min leaf {LEAF}, {FEATURES} features, {args.threads} thread(s), "
          f"exact splitter; times in seconds")
    print(f"{'case':30s} {'rows':>6s} {'min':>9s} {'median':>9s} {'holdout rmse':>12s}"
          + (f" {'before min':>10s} {'median':>8s} {'before/after':>12s} {'holdout before':>14s}" if before else ""))
    last = {}
    for rows in sizes:
        x, y = synthetic(rows, 1)
        hx, hy = synthetic(5000, 2)
        if any(c[1].get("loss") == "log_l2" for c in cases):
            # LogL2 needs targets above -offset.
            y_pos, hy_pos = np.abs(y), np.abs(hy)
        for name, settings in cases:
            if name in last:
                prev_rows, prev_t = last[name]
                projected = prev_t * (rows / prev_rows) ** 2
                if projected > args.budget:
                    print(f"{name:30s} {rows:6d}  not run: projected {projected:,.0f} s for one fit "
                          f"(quadratic from {prev_t:.2f} s at {prev_rows} rows)", flush=True)
                    continue
            fit = venlora_fit(settings, args.threads)
            ty, thy = (y_pos, hy_pos) if settings.get("loss") == "log_l2" else (y, hy)
            # The old build runs interleaved with this one, on the same data
            # (its worker only knows the plain targets).
            runs = ["venlora"] + (["before"] if before and settings.get("loss") != "log_l2" else [])
            times = {lib: [] for lib in runs}
            holdout = {}
            for r in range(args.repeats):
                for lib in runs[r % len(runs):] + runs[:r % len(runs)]:
                    if lib == "before":
                        answer = before.fit(name, rows)
                        times[lib].append(answer["time"])
                        holdout[lib] = answer["holdout"]
                        continue
                    start = time.perf_counter()
                    predict = fit(x, ty)
                    times[lib].append(time.perf_counter() - start)
                    holdout[lib] = loss_of('l2', thy, predict(hx))
                    if args.save_models:
                        fit.model.save(save_name(args.save_models, name, rows))
                if max(min(t) for t in times.values()) * args.repeats > args.budget:
                    break
            v = times["venlora"]
            last[name] = (rows, min(v))
            line = f"{name:30s} {rows:6d} {min(v):9.4f} {statistics.median(v):9.4f} {holdout['venlora']:12.4f}"
            if times.get("before"):
                b = times["before"]
                line += (f" {min(b):10.4f} {statistics.median(b):8.4f} {min(b) / min(v):12.1f} "
                         f"{holdout['before']:14.4f}")
            print(line, flush=True)


if __name__ == "__main__":
    import sys

    if "--fuzzy" in sys.argv:
        sys.argv.remove("--fuzzy")
        parser = argparse.ArgumentParser()
        parser.add_argument("--rows", default="1000,4000,20000")
        parser.add_argument("--threads", type=int, default=1)
        parser.add_argument("--repeats", type=int, default=3)
        parser.add_argument("--budget", type=float, default=120.0)
        parser.add_argument("--only", default="")
        parser.add_argument("--before", default="", help="package folder of an older build to time alongside")
        parser.add_argument("--save-models", default="", help="folder for the venlora models, for byte comparisons")
        fuzzy_main(parser.parse_args())
    else:
        main()
