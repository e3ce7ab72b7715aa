"""Boosted fits on the tables users bring first, against LightGBM and XGBoost.

Small real tables (scikit-learn's digits, 1,797 x 64 with 10 classes, and
breast cancer, 569 x 30, binary), a medium synthetic regression (160,000 x 20,
depth 6) and the million-row regression of bench/compare_boosting.py. Every
row fits venlora with its default splitters and with `axis_histogram:512`,
LightGBM, and XGBoost with its exact and its histogram method, at 1 and 4
threads; the table gives each library's minimum and median time, the ratio of
each venlora fit to each peer (minimum over minimum) and each library's test
error.

How a fit is timed: every measurement is a fresh process of its own (this
script with --child), pinned to the first `threads` cores of --cores before
its interpreter starts, with no OpenMP variable in its environment, so each
library runs under its own defaults and takes its thread count from its own
setting only: venlora `n_threads`, LightGBM `num_threads`, XGBoost `nthread`
(none of them needs OMP_NUM_THREADS when given those). The child loads the
data, fits once to warm up (the same data and settings, 20 rounds: the same
binning, buffers and threads as the timed fit), then times one fit and prints
its time and test error. Repeat k runs the libraries in an order rotated by k.
NumPy's BLAS stays on one thread: it only serves the data preparation, and no
library here calls it in a fit.

Run from the repository root after ./scripts/build, with the peers in the
peer environment of docs/development.md ("Peer environments for bench/"),
venlora imported from the source tree:
    bench/.venv-peers/bin/pip install numpy scikit-learn lightgbm xgboost
    PYTHONPATH=python bench/.venv-peers/bin/python bench/compare_small_tables.py \
        [--repeats 3] [--threads 1,4] [--cores 0,1,2,3] [--only digits,cancer,synthetic,million] [--memory]

Settings are matched: no L2 penalty and no minimum gain in LightGBM, whose
leaves hold at least 20 rows like ours (min_sum_hessian_in_leaf 0) and whose
bins are those of our 512-bin histograms: up to 512, a bin for every distinct
value below that (max_bin 512, min_data_in_bin 1; LightGBM's default of 3 rows
a bin merges rare values, which halves its time on breast cancer); XGBoost,
which has no floor on rows, takes min_child_weight 20 on the regressions
(unit hessians) and its default 1 on the classifications, where 0 lets
leaves of a few confident rows run off (test log loss 0.85 on breast cancer). LightGBM's trees hold up to
2^depth leaves. Binning is part of every fit.
"""

import argparse
import json
import os
import statistics
import sys
import tempfile
import time

import fresh_process

WARMUP_ROUNDS = 20


def run_child(spec, cores):
    """Runs this script with --child spec on exactly `cores`; returns its JSON answer."""
    return fresh_process.run_child(__file__, spec, cores)


def split(x, y, test_share, seed):
    import numpy as np

    order = np.random.default_rng(seed).permutation(len(y))
    cut = int(len(y) * (1 - test_share))
    tr, te = order[:cut], order[cut:]
    c = np.ascontiguousarray
    return c(x[tr], dtype=np.float64), c(y[tr], dtype=np.float64), c(x[te], dtype=np.float64), c(y[te], dtype=np.float64)


def synthetic(rows, features, seed):
    import numpy as np

    rng = np.random.default_rng(seed)
    x = rng.standard_normal((rows, features))
    y = np.sin(x[:, 0]) + 0.5 * x[:, 1] * x[:, 2] + 0.25 * x[:, 3] ** 2 - 0.3 * x[:, 4] + rng.standard_normal(rows)
    return x, y


TITLES = {"digits": "digits 1797x64, 10 classes", "cancer": "breast cancer 569x30",
          "synthetic": "synthetic 160000x20, depth 6", "million": "synthetic 1000000x50, 512 bins"}


SETTINGS = {"digits": ("multi", dict(rounds=200, rate=0.05, depth=4, leaf=20, classes=10)),
            "cancer": ("binary", dict(rounds=200, rate=0.05, depth=4, leaf=20)),
            "synthetic": ("reg", dict(rounds=200, rate=0.1, depth=6, leaf=20)),
            "million": ("reg", dict(rounds=100, rate=0.05, depth=4, leaf=20, bins=512))}


def prepare(name, folder):
    """Writes the case's train and test arrays to folder once, for every child to read."""
    import numpy as np
    from sklearn.datasets import load_breast_cancer, load_digits

    if name in ("digits", "cancer"):
        d = load_digits() if name == "digits" else load_breast_cancer()
        parts = split(d.data, d.target, 0.25, 0)
    elif name == "synthetic":
        parts = split(*synthetic(200_000, 20, 3), 0.2, 0)
    else:
        parts = split(*synthetic(1_200_000, 50, 7), 1 / 6, 0)
    for label, a in zip(("x", "y", "tx", "ty"), parts):
        np.save(os.path.join(folder, f"{name}.{label}.npy"), a)


def case(name, folder):
    """task ("multi", "binary", "reg"), (train x, y, test x, y), settings"""
    import numpy as np

    task, s = SETTINGS[name]
    return task, [np.load(os.path.join(folder, f"{name}.{label}.npy")) for label in ("x", "y", "tx", "ty")], s


class Venlora:
    def __init__(self, splitters, label):
        self.splitters, self.name = splitters, label

    def fit(self, task, s, x, y, threads):
        import venlora

        kw = dict(n_estimators=s["rounds"], learning_rate=s["rate"], max_depth=s["depth"],
                  min_samples_leaf=s["leaf"], n_threads=threads, splitters=self.splitters)
        if task == "reg":
            m = venlora.VenloraRegressor(**kw)
        else:
            m = venlora.VenloraClassifier(class_count=s.get("classes", 2), **kw)
        m.fit_arrays(x, y)
        return m

    def predict(self, task, m, x):
        import numpy as np

        if task == "reg":
            return np.asarray(m.predict_arrays(x))
        p = np.asarray(m.predict_proba_arrays(x))
        return p if task == "multi" else p[:, 1]


class LightGBM:
    name = "lightgbm"

    def fit(self, task, s, x, y, threads):
        import lightgbm

        bins = 512
        params = dict(learning_rate=s["rate"], max_depth=s["depth"], num_leaves=2 ** s["depth"], max_bin=bins,
                      min_data_in_bin=1,
                      min_data_in_leaf=s["leaf"], min_sum_hessian_in_leaf=0.0, lambda_l2=0.0, min_gain_to_split=0.0,
                      num_threads=threads, verbose=-1)
        params["objective"] = {"reg": "regression", "binary": "binary", "multi": "multiclass"}[task]
        if task == "multi":
            params["num_class"] = s["classes"]
        # The data set is built inside train, with these parameters (num_threads included).
        data = lightgbm.Dataset(x, y, params={"max_bin": bins, "min_data_in_bin": 1, "verbose": -1})
        return lightgbm.train(params, data, num_boost_round=s["rounds"])

    def predict(self, task, m, x):
        import numpy as np

        return np.asarray(m.predict(x))


class XGBoost:
    def __init__(self, method):
        self.method, self.name = method, f"xgb-{method}"

    def fit(self, task, s, x, y, threads):
        import xgboost

        params = dict(tree_method=self.method, max_depth=s["depth"], eta=s["rate"], reg_lambda=0.0, nthread=threads,
                      min_child_weight=s["leaf"] if task == "reg" else 1.0)
        params["objective"] = {"reg": "reg:squarederror", "binary": "binary:logistic", "multi": "multi:softprob"}[task]
        if task == "multi":
            params["num_class"] = s["classes"]
        if self.method == "hist":
            params["max_bin"] = 512
            data = xgboost.QuantileDMatrix(x, y, max_bin=params["max_bin"], nthread=threads)
        else:
            data = xgboost.DMatrix(x, y, nthread=threads)
        return xgboost.train(params, data, num_boost_round=s["rounds"])

    def predict(self, task, m, x):
        import numpy as np

        return np.asarray(m.inplace_predict(x))


def libraries():
    return [Venlora(None, "venlora"), Venlora(["axis_histogram:512"], "venlora-h512"), LightGBM(), XGBoost("exact"),
            XGBoost("hist")]


def test_error(task, p, y):
    import numpy as np

    if task == "reg":
        return f"rmse {float(np.sqrt(np.mean((p - y) ** 2))):.4f}"
    if task == "binary":
        p = np.column_stack([1 - p, p])
    p = np.clip(p, 1e-15, 1.0)
    labels = y.astype(np.int64)
    loss = float(-np.mean(np.log(p[np.arange(len(labels)), labels])))
    return f"logloss {loss:.4f} accuracy {float(np.mean(p.argmax(axis=1) == labels)):.3f}"


def status_kib(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))


def child(spec):
    """One measurement in this fresh process: a warm-up fit, then one timed fit
    (or, with "memory", how far one fit raises the peak resident memory above
    the process's with the data loaded, in MiB; Linux resets the peak through
    clear_refs)."""
    task, (x, y, tx, ty), s = case(spec["case"], spec["data"])
    lib = next(lib for lib in libraries() if lib.name == spec["lib"])
    threads = spec["threads"]
    if spec.get("memory"):
        # Every library imported before the baseline, as in a user's session beside the others.
        import lightgbm  # noqa: F401
        import venlora  # noqa: F401
        import xgboost  # noqa: F401

        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        before = status_kib("VmRSS")
        lib.fit(task, s, x, y, threads)
        return {"mib": (status_kib("VmHWM") - before) / 1024}
    lib.fit(task, dict(s, rounds=min(s["rounds"], WARMUP_ROUNDS)), x, y, threads)
    start = time.perf_counter()
    model = lib.fit(task, s, x, y, threads)
    seconds = time.perf_counter() - start
    return {"seconds": seconds, "error": test_error(task, lib.predict(task, model, tx), ty),
            "cores": sorted(os.sched_getaffinity(0))}


def load_average():
    return ", ".join(f"{v:.1f}" for v in os.getloadavg())


def memory_table(only, threads, cores, folder):
    for case_name in only:
        spec = dict(case=case_name, threads=threads, memory=True, data=folder)
        line = [f"{lib.name} +{run_child(dict(spec, lib=lib.name), cores)['mib']:.1f} MiB" for lib in libraries()]
        print(f"\npeak resident memory of a fit above the process's, {TITLES[case_name]}, {threads} threads: "
              + ", ".join(line), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--threads", default="1,4")
    parser.add_argument("--cores", default=",".join(str(c) for c in sorted(os.sched_getaffinity(0))),
                        help="the cores the children run on; a fit at t threads takes the first t (default: this "
                             "process's cores)")
    parser.add_argument("--only", default="digits,cancer,synthetic,million")
    parser.add_argument("--peers", default="lightgbm,xgb-exact,xgb-hist")
    parser.add_argument("--million-exact", action="store_true",
                        help="time XGBoost's exact method on the million rows too (minutes a fit at one thread)")
    parser.add_argument("--memory", action="store_true", help="also the peak memory of each fit, one process each")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(child(json.loads(args.child))))
        return
    cores = [int(c) for c in args.cores.split(",")]
    thread_counts = [int(t) for t in args.threads.split(",")]
    if max(thread_counts) > len(cores):
        raise SystemExit(f"--cores {args.cores} has fewer cores than {max(thread_counts)} threads")
    print(f"every fit in a fresh process pinned to as many of cores {args.cores} as threads, after a warm-up fit of "
          f"{WARMUP_ROUNDS} rounds; {args.repeats} repeats in a rotated order; ratios are venlora's minimum over "
          f"the peer's; {sys.executable}")
    with tempfile.TemporaryDirectory() as folder:
        run_cases(args, cores, thread_counts, folder)


def run_cases(args, cores, thread_counts, folder):
    all_libs = libraries()
    ours = all_libs[:2]
    peers = [p for p in all_libs[2:] if p.name in args.peers.split(",")]
    for name in [c for c in TITLES if c in args.only.split(",")]:
        prepare(name, folder)
        libs = ours + [p for p in peers if p.name != "xgb-exact" or name != "million" or args.million_exact]
        for threads in thread_counts:
            times = {lib.name: [] for lib in libs}
            errors = {}
            load_before = load_average()
            for k in range(args.repeats):
                for j in range(len(libs)):
                    lib = libs[(k + j) % len(libs)]
                    answer = run_child(dict(case=name, lib=lib.name, threads=threads, data=folder), cores[:threads])
                    times[lib.name].append(answer["seconds"])
                    errors[lib.name] = answer["error"]
            print(f"\n{TITLES[name]}, {threads} threads (load average {load_before} before, {load_average()} after)")
            for lib in libs:
                t = times[lib.name]
                print(f"  {lib.name:13s} min {min(t):8.3f} s  median {statistics.median(t):8.3f} s  {errors[lib.name]}")
            for mine in ours:
                ratios = "  ".join(f"/{p.name} {min(times[mine.name]) / min(times[p.name]):.2f}"
                                   for p in libs if p not in ours)
                print(f"  ratio {mine.name:13s} {ratios}", flush=True)
    if args.memory:
        small = [c for c in args.only.split(",") if c in ("digits", "cancer")]
        for threads in thread_counts:
            memory_table(small, threads, cores[:threads], folder)


if __name__ == "__main__":
    main()
