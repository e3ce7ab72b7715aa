"""Boosted fits on the tables users bring first, against LightGBM and XGBoost.

Small real tables (scikit-learn's digits, 1,797 x 64 with 10 classes, and
breast cancer, 569 x 30, binary), a medium synthetic regression (160,000 x 20,
depth 6) and the million-row regression of bench/compare_boosting.py. Every
row fits venlora with its default splitters and with `axis_histogram:512`,
LightGBM, and XGBoost with its exact and its histogram method, at 1 and 4
threads: each library `repeats` times in a rotated order, the table giving
the minimum and the median time, the ratio of each venlora fit to each peer
(minimum over minimum) and each library's test error.

Run from the repository root after ./scripts/build, with the peers in an
environment of their own made from the interpreter of .venv (never a project
dependency), venlora imported from the source tree:
    python3.13 -m venv /work/peer-venv && /work/peer-venv/bin/pip install numpy lightgbm xgboost scikit-learn
    OMP_WAIT_POLICY=passive PYTHONPATH=python /work/peer-venv/bin/python bench/compare_small_tables.py \
        [--repeats 3] [--threads 1,4] [--only digits,cancer,synthetic,million] [--memory]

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
import os
import statistics
import time

for var in ("OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "OMP_NUM_THREADS"):
    os.environ.setdefault(var, "1")

import numpy as np  # noqa: E402


def split(x, y, test_share, seed):
    order = np.random.default_rng(seed).permutation(len(y))
    cut = int(len(y) * (1 - test_share))
    tr, te = order[:cut], order[cut:]
    c = np.ascontiguousarray
    return c(x[tr], dtype=np.float64), c(y[tr], dtype=np.float64), c(x[te], dtype=np.float64), c(y[te], dtype=np.float64)


def synthetic(rows, features, seed):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((rows, features))
    y = np.sin(x[:, 0]) + 0.5 * x[:, 1] * x[:, 2] + 0.25 * x[:, 3] ** 2 - 0.3 * x[:, 4] + rng.standard_normal(rows)
    return x, y


# name, task ("multi", "binary", "reg"), data loader, settings
def cases(only):
    from sklearn.datasets import load_breast_cancer, load_digits

    out = []
    if "digits" in only:
        d = load_digits()
        out.append(("digits 1797x64, 10 classes", "multi", split(d.data, d.target, 0.25, 0),
                    dict(rounds=200, rate=0.05, depth=4, leaf=20, classes=10)))
    if "cancer" in only:
        d = load_breast_cancer()
        out.append(("breast cancer 569x30", "binary", split(d.data, d.target, 0.25, 0),
                    dict(rounds=200, rate=0.05, depth=4, leaf=20)))
    if "synthetic" in only:
        x, y = synthetic(200_000, 20, 3)
        out.append(("synthetic 160000x20, depth 6", "reg", split(x, y, 0.2, 0),
                    dict(rounds=200, rate=0.1, depth=6, leaf=20)))
    if "million" in only:
        x, y = synthetic(1_200_000, 50, 7)
        out.append(("synthetic 1000000x50, 512 bins", "reg", split(x, y, 1 / 6, 0),
                    dict(rounds=100, rate=0.05, depth=4, leaf=20, bins=512)))
    return out


class Venlora:
    def __init__(self, splitters, label):
        import venlora

        self.v, self.splitters, self.name = venlora, splitters, label

    def fit(self, task, s, x, y, threads):
        kw = dict(n_estimators=s["rounds"], learning_rate=s["rate"], max_depth=s["depth"],
                  min_samples_leaf=s["leaf"], n_threads=threads, splitters=self.splitters)
        if task == "reg":
            m = self.v.VenloraRegressor(**kw)
        else:
            m = self.v.VenloraClassifier(class_count=s.get("classes", 2), **kw)
        m.fit_arrays(x, y)
        return m

    def predict(self, task, m, x):
        if task == "reg":
            return np.asarray(m.predict_arrays(x))
        p = np.asarray(m.predict_proba_arrays(x))
        return p if task == "multi" else p[:, 1]


class LightGBM:
    name = "lightgbm"

    def __init__(self):
        import lightgbm

        self.lgb = lightgbm

    def fit(self, task, s, x, y, threads):
        bins = 512
        params = dict(learning_rate=s["rate"], max_depth=s["depth"], num_leaves=2 ** s["depth"], max_bin=bins,
                      min_data_in_bin=1,
                      min_data_in_leaf=s["leaf"], min_sum_hessian_in_leaf=0.0, lambda_l2=0.0, min_gain_to_split=0.0,
                      num_threads=threads, verbose=-1)
        params["objective"] = {"reg": "regression", "binary": "binary", "multi": "multiclass"}[task]
        if task == "multi":
            params["num_class"] = s["classes"]
        data = self.lgb.Dataset(x, y, params={"max_bin": bins, "min_data_in_bin": 1, "verbose": -1})
        return self.lgb.train(params, data, num_boost_round=s["rounds"])

    def predict(self, task, m, x):
        return np.asarray(m.predict(x))


class XGBoost:
    def __init__(self, method):
        import xgboost

        self.xgb, self.method, self.name = xgboost, method, f"xgb-{method}"

    def fit(self, task, s, x, y, threads):
        params = dict(tree_method=self.method, max_depth=s["depth"], eta=s["rate"], reg_lambda=0.0, nthread=threads,
                      min_child_weight=s["leaf"] if task == "reg" else 1.0)
        params["objective"] = {"reg": "reg:squarederror", "binary": "binary:logistic", "multi": "multi:softprob"}[task]
        if task == "multi":
            params["num_class"] = s["classes"]
        if self.method == "hist":
            params["max_bin"] = 512
            data = self.xgb.QuantileDMatrix(x, y, max_bin=params["max_bin"], nthread=threads)
        else:
            data = self.xgb.DMatrix(x, y, nthread=threads)
        return self.xgb.train(params, data, num_boost_round=s["rounds"])

    def predict(self, task, m, x):
        return np.asarray(m.inplace_predict(x))


def test_error(task, p, y):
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


def peak_memory(case_name, lib_name, threads):
    """In a fresh process with every library imported and the data loaded:
    how far above the resident memory before it one fit of `lib_name` peaks,
    in MiB (Linux: the peak is reset through clear_refs first)."""
    _, task, (x, y, _, _), s = next(iter(cases({case_name})))
    lib = next(lib for lib in libraries() if lib.name == lib_name)
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = status_kib("VmRSS")
    lib.fit(task, s, x, y, threads)
    print(f"{(status_kib('VmHWM') - before) / 1024:.1f}")


def memory_table(only, threads):
    import subprocess
    import sys

    for case_name in only:
        title, _, (x, _, _, _), _ = next(iter(cases({case_name})))
        def peak(name):
            return float(subprocess.run([sys.executable, __file__, "--peak", f"{case_name},{name},{threads}"],
                                        capture_output=True, text=True, check=True).stdout)

        line = [f"{lib.name} +{peak(lib.name):.1f} MiB" for lib in libraries()]
        print(f"\npeak resident memory of a fit above the process's, {title}, {threads} threads "
              f"(the training matrix is {x.nbytes / 2**20:.1f} MiB): " + ", ".join(line), flush=True)


def libraries():
    return [Venlora(None, "venlora"), Venlora(["axis_histogram:512"], "venlora-h512"), LightGBM(), XGBoost("exact"),
            XGBoost("hist")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--threads", default="1,4")
    parser.add_argument("--only", default="digits,cancer,synthetic,million")
    parser.add_argument("--peers", default="lightgbm,xgb-exact,xgb-hist")
    parser.add_argument("--million-exact", action="store_true",
                        help="time XGBoost's exact method on the million rows too (minutes a fit at one thread)")
    parser.add_argument("--memory", action="store_true", help="also the peak memory of each fit, one process each")
    parser.add_argument("--peak", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.peak:
        case_name, lib_name, threads = args.peak.split(",")
        return peak_memory(case_name, lib_name, int(threads))
    all_libs = libraries()
    ours = all_libs[:2]
    peers = [p for p in all_libs[2:] if p.name in args.peers.split(",")]
    print(f"OMP_WAIT_POLICY={os.environ.get('OMP_WAIT_POLICY', 'default')}; {args.repeats} repeats; "
          f"ratios are venlora's minimum over the peer's")
    for title, task, (x, y, tx, ty), s in cases(set(args.only.split(","))):
        libs = ours + [p for p in peers if p.name != "xgb-exact" or "bins" not in s or args.million_exact]
        for threads in [int(t) for t in args.threads.split(",")]:
            times = {lib.name: [] for lib in libs}
            models = {}
            for k in range(args.repeats):
                for j in range(len(libs)):
                    lib = libs[(k + j) % len(libs)]
                    start = time.perf_counter()
                    models[lib.name] = lib.fit(task, s, x, y, threads)
                    times[lib.name].append(time.perf_counter() - start)
            load = ", ".join(f"{v:.1f}" for v in os.getloadavg())
            print(f"\n{title}: {s['rounds']} rounds, lr {s['rate']}, depth {s['depth']}, {threads} threads "
                  f"(load average {load})")
            for lib in libs:
                t = times[lib.name]
                line = (f"  {lib.name:13s} min {min(t):8.3f} s  median {statistics.median(t):8.3f} s  "
                        f"{test_error(task, lib.predict(task, models[lib.name], tx), ty)}")
                print(line)
            for mine in ours:
                ratios = "  ".join(f"/{p.name} {min(times[mine.name]) / min(times[p.name]):.2f}"
                                   for p in libs if p not in ours)
                print(f"  ratio {mine.name:13s} {ratios}", flush=True)
    if args.memory:
        for threads in [int(t) for t in args.threads.split(",")]:
            memory_table([c for c in args.only.split(",") if c in ("digits", "cancer")], threads)


if __name__ == "__main__":
    main()
