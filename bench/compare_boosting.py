"""Boosted fits and predictions of venlora against LightGBM and XGBoost.

Run from the repository root after ./scripts/build, with the peers in the
peer environment of docs/development.md ("Peer environments for bench/"),
venlora imported from the source tree:
    bench/.venv-peers/bin/pip install numpy lightgbm xgboost
    PYTHONPATH=python bench/.venv-peers/bin/python bench/compare_boosting.py \
        [--repeats 3] [--threads 8] [--cores 0,...,7] [--only reg,cls,pred] [--reference P]

Every measurement is a fresh process of its own (this script with --child),
pinned to the first `threads` cores of --cores before its interpreter starts,
with no OpenMP variable in its environment: each library runs under its own
defaults and takes its thread count from its own setting only (venlora
`n_threads`, LightGBM `num_threads`, XGBoost `nthread`; none of them needs
OMP_NUM_THREADS when given those). The child makes the data, fits once to warm
up (the same data and settings, 20 rounds), then times one fit; on the largest
regression it then predicts the prediction rows once to warm up and times a
second prediction. Repeat k runs the libraries in an order rotated by k; the
table gives the minimum and the median time of each and the ratios venlora /
peer of both. NumPy's BLAS stays on one thread: it only makes the data.

Settings are matched: 50 features, 100 rounds, depth 4, 512 bins, at least 20
rows per leaf, learning rate 0.05, no L2 penalty and no minimum gain. Binning
is part of every fit. Accuracy is measured on a separate holdout; prediction
quotes each library's error on the rows it predicts and, with --reference,
whether our predictions are bit for bit those an earlier build saved.
"""

import argparse
import json
import os
import statistics
import sys
import time

import fresh_process

ROUNDS, DEPTH, BINS, LEAF, RATE, FEATURES = 100, 4, 512, 20, 0.05, 50
WARMUP_ROUNDS = 20
HOLDOUT_ROWS = 200_000


def run_child(spec, cores):
    """Runs this script with --child spec on exactly `cores`; returns its JSON answer."""
    return fresh_process.run_child(__file__, spec, cores)


def synthetic(rows, seed):
    import numpy as np

    rng = np.random.default_rng(seed)
    x = rng.standard_normal((rows, FEATURES))
    signal = np.sin(x[:, 0]) + 0.5 * x[:, 1] * x[:, 2] + 0.25 * x[:, 3] ** 2 - 0.3 * x[:, 4]
    y = signal + rng.standard_normal(rows)
    labels = (signal + 0.5 * rng.standard_normal(rows) > 0.25).astype(np.float64)
    return np.ascontiguousarray(x), y, labels


class Venlora:
    name = "venlora"

    def fit(self, task, x, y, threads, rounds):
        import venlora

        kind = venlora.VenloraRegressor if task == "reg" else venlora.VenloraClassifier
        m = kind(n_estimators=rounds, learning_rate=RATE, max_depth=DEPTH, min_samples_leaf=LEAF, min_gain=0.0,
                 splitters=[f"axis_histogram:{BINS}"], constant_l2_regularization=0.0, n_threads=threads)
        m.fit_arrays(x, y)
        return m

    def predict(self, model, x, threads):
        # The model predicts with the n_threads it was fitted with.
        return model.predict_arrays(x)

    def proba(self, model, x):
        import numpy as np

        return np.asarray(model.predict_proba_arrays(x))[:, 1]


class LightGBM:
    name = "lightgbm"

    def fit(self, task, x, y, threads, rounds):
        import lightgbm

        params = dict(objective="regression" if task == "reg" else "binary", learning_rate=RATE, max_depth=DEPTH,
                      num_leaves=2 ** DEPTH, max_bin=BINS, min_data_in_leaf=LEAF, min_sum_hessian_in_leaf=0.0,
                      lambda_l2=0.0, min_gain_to_split=0.0, num_threads=threads, verbose=-1)
        # The data set is built inside train, with these parameters (num_threads included).
        data = lightgbm.Dataset(x, y, params={"max_bin": BINS, "verbose": -1})
        return lightgbm.train(params, data, num_boost_round=rounds)

    def predict(self, model, x, threads):
        return model.predict(x, num_threads=threads)

    def proba(self, model, x):
        return model.predict(x)


class XGBoost:
    name = "xgboost"

    def fit(self, task, x, y, threads, rounds):
        import xgboost

        data = xgboost.QuantileDMatrix(x, y, max_bin=BINS, nthread=threads)
        params = dict(objective="reg:squarederror" if task == "reg" else "binary:logistic", tree_method="hist",
                      max_bin=BINS, max_depth=DEPTH, min_child_weight=LEAF, reg_lambda=0.0, eta=RATE, nthread=threads)
        return xgboost.train(params, data, num_boost_round=rounds)

    def predict(self, model, x, threads):
        model.set_param({"nthread": threads})
        return model.inplace_predict(x)

    def proba(self, model, x):
        return model.inplace_predict(x)


LIBRARIES = [Venlora(), LightGBM(), XGBoost()]


def rmse(p, y):
    import numpy as np

    return float(np.sqrt(np.mean((np.asarray(p) - y) ** 2)))


def logloss(p, y):
    import numpy as np

    p = np.clip(np.asarray(p, dtype=np.float64), 1e-15, 1 - 1e-15)
    return float(-np.mean(y * np.log(p) + (1 - y) * np.log(1 - p)))


def child(spec):
    """One measurement in this fresh process: a warm-up fit, one timed fit, its
    holdout error, and with "predict" a warm-up and a timed prediction."""
    import numpy as np

    lib = next(lib for lib in LIBRARIES if lib.name == spec["lib"])
    task, threads = spec["task"], spec["threads"]
    x, y, labels = synthetic(spec["rows"], seed=7)
    target = y if task == "reg" else labels
    lib.fit(task, x, target, threads, WARMUP_ROUNDS)
    start = time.perf_counter()
    model = lib.fit(task, x, target, threads, ROUNDS)
    answer = {"fit": time.perf_counter() - start, "cores": sorted(os.sched_getaffinity(0))}
    hold_x, hold_y, hold_labels = synthetic(HOLDOUT_ROWS, seed=99)
    if task == "reg":
        answer["error"] = f"holdout rmse {rmse(lib.predict(model, hold_x, threads), hold_y):.4f}"
    else:
        p = np.asarray(lib.proba(model, hold_x))
        answer["error"] = (f"holdout logloss {logloss(p, hold_labels):.4f} "
                           f"accuracy {float(np.mean((p > 0.5) == (hold_labels > 0.5))):.4f}")
    if spec.get("predict"):
        del hold_x
        px, py, _ = synthetic(spec["rows"], seed=8)
        lib.predict(model, px, threads)
        start = time.perf_counter()
        p = lib.predict(model, px, threads)
        answer["predict"] = time.perf_counter() - start
        answer["predict_error"] = f"rmse {rmse(p, py):.4f}"
        if spec.get("reference") and lib.name == "venlora":
            answer["predict_error"] += "   " + against_reference(spec["reference"], threads, p)
    return answer


def against_reference(path, threads, predictions):
    """Compares our predictions with those an earlier build wrote to path (written when absent).

    The peers' models differ from ours, so only our own earlier predictions
    say whether a change to prediction kept every number."""
    import numpy as np

    path = f"{path}.{threads}.npy"
    predictions = np.asarray(predictions, dtype=np.float64)
    if not os.path.exists(path):
        np.save(path, predictions)
        return f"reference written to {path}"
    before = np.load(path)
    if before.shape == predictions.shape and before.tobytes() == predictions.tobytes():
        return "bit-identical to reference"
    return f"DIFFERS from reference (max |diff| {float(np.max(np.abs(before - predictions))):.2e})"


def run(spec, repeats, cores):
    """Runs spec's child for every library, repeats times in a rotated order."""
    answers = {lib.name: [] for lib in LIBRARIES}
    for k in range(repeats):
        for j in range(len(LIBRARIES)):
            lib = LIBRARIES[(k + j) % len(LIBRARIES)]
            answers[lib.name].append(run_child(dict(spec, lib=lib.name), cores[:spec["threads"]]))
    return answers


def report(title, answers, key, error_key, load_before):
    # The machine may be shared: the load beside the times says how far to trust them.
    load = ", ".join(f"{v:.1f}" for v in os.getloadavg())
    print(f"\n{title}  (load average {load_before} before, {load} after)")
    ours = [a[key] for a in answers["venlora"]]
    for name, runs in answers.items():
        t = [a[key] for a in runs]
        line = f"  {name:9s} min {min(t):7.3f} s  median {statistics.median(t):7.3f} s"
        if name != "venlora":
            line += (f"   ratio venlora/{name}: min {min(ours) / min(t):.2f}"
                     f"  median {statistics.median(ours) / statistics.median(t):.2f}")
        print(line + f"   {runs[-1][error_key]}", flush=True)


def load_average():
    return ", ".join(f"{v:.1f}" for v in os.getloadavg())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--cores", default=",".join(str(c) for c in sorted(os.sched_getaffinity(0))),
                        help="the cores the children run on; a fit at t threads takes the first t (default: this "
                             "process's cores)")
    parser.add_argument("--sizes", default="100000,300000,1000000")
    parser.add_argument("--only", default="reg,cls,pred")
    parser.add_argument("--reference", default="",
                        help="file prefix of our predictions from an earlier build, to check they are unchanged")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(child(json.loads(args.child))))
        return
    cores = [int(c) for c in args.cores.split(",")]
    if args.threads > len(cores):
        raise SystemExit(f"--cores {args.cores} has fewer cores than {args.threads} threads")
    only = set(args.only.split(","))
    print(f"{FEATURES} features, {ROUNDS} rounds, depth {DEPTH}, {BINS} bins, min leaf {LEAF}, learning rate {RATE}, "
          f"no L2; every fit in a fresh process pinned to as many of cores {args.cores} as threads, after a warm-up "
          f"fit of {WARMUP_ROUNDS} rounds; {args.repeats} repeats in a rotated order; holdout {HOLDOUT_ROWS} rows; "
          f"{sys.executable}")
    sizes = [int(s) for s in args.sizes.split(",")]
    reference = os.path.abspath(args.reference) if args.reference else ""
    if "reg" in only or "pred" in only:
        for rows in sizes if "reg" in only else sizes[-1:]:
            for threads in (1, args.threads):
                load_before = load_average()
                spec = dict(task="reg", rows=rows, threads=threads, predict=rows == sizes[-1] and "pred" in only,
                            reference=reference)
                answers = run(spec, args.repeats, cores)
                if "reg" in only:
                    report(f"regression fit, {rows} rows, {threads} threads", answers, "fit", "error", load_before)
                if spec["predict"]:
                    report(f"prediction, {rows} rows, {threads} threads (xgboost: inplace_predict)", answers,
                           "predict", "predict_error", load_before)
    if "cls" in only:
        load_before = load_average()
        answers = run(dict(task="cls", rows=sizes[-1], threads=args.threads), args.repeats, cores)
        report(f"binary classification fit, {sizes[-1]} rows, {args.threads} threads", answers, "fit", "error",
               load_before)


if __name__ == "__main__":
    main()
