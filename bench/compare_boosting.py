"""Boosted fits and predictions of venlora against LightGBM and XGBoost.

Run from the repository root after ./scripts/build, with the peers installed
into the bench environment (never a project dependency):
    .venv/bin/python -m venv --system-site-packages bench/.venv-peers
    cp .venv/lib/python3*/site-packages/venlora-dev.pth bench/.venv-peers/lib/python3*/site-packages/
    bench/.venv-peers/bin/pip install lightgbm xgboost
    bench/.venv-peers/bin/python bench/compare_boosting.py [--repeats 3] [--only reg,cls,pred] [--reference P]

Every scenario runs the three libraries one after the other, in a rotated
order, `repeats` times; the table gives the minimum and the median time of
each and the ratios venlora / peer. Settings are matched: 50 features, 100
rounds, depth 4, 512 bins, at least 20 rows per leaf, learning rate 0.05, no
L2 penalty and no minimum gain. Binning is part of every fit. Accuracy is
measured on a separate holdout; prediction quotes each library's error on
the rows it predicts and, with --reference, whether our predictions are bit
for bit those an earlier build saved.
"""

import argparse
import os
import statistics
import time

# The OpenMP peers run at their own wait policy: under a passive one their
# threads sleep between parallel regions and every region wakes them again,
# which slows them several times over. At the default they spin briefly and
# then sleep, so they do not take cores from the library timed next.
# Each library gets its thread count explicitly; NumPy's BLAS stays on one.
for var in ("OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(var, "1")

import numpy as np  # noqa: E402

ROUNDS, DEPTH, BINS, LEAF, RATE, FEATURES = 100, 4, 512, 20, 0.05, 50


def synthetic(rows, seed):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((rows, FEATURES))
    signal = np.sin(x[:, 0]) + 0.5 * x[:, 1] * x[:, 2] + 0.25 * x[:, 3] ** 2 - 0.3 * x[:, 4]
    y = signal + rng.standard_normal(rows)
    labels = (signal + 0.5 * rng.standard_normal(rows) > 0.25).astype(np.float64)
    return np.ascontiguousarray(x), y, labels


def timed(fn):
    start = time.perf_counter()
    out = fn()
    return time.perf_counter() - start, out


class Venlora:
    name = "venlora"

    def __init__(self):
        import venlora

        self.v = venlora

    def settings(self, threads):
        return dict(n_estimators=ROUNDS, learning_rate=RATE, max_depth=DEPTH, min_samples_leaf=LEAF, min_gain=0.0,
                    splitters=[f"axis_histogram:{BINS}"], constant_l2_regularization=0.0, n_threads=threads)

    def fit_regressor(self, x, y, threads):
        m = self.v.VenloraRegressor(**self.settings(threads))
        m.fit_arrays(x, y)
        return m

    def fit_classifier(self, x, y, threads):
        m = self.v.VenloraClassifier(**self.settings(threads))
        m.fit_arrays(x, y)
        return m

    def predict(self, model, x, threads):
        return model.predict_arrays(x)

    def proba(self, model, x):
        return np.asarray(model.predict_proba_arrays(x))[:, 1]


class LightGBM:
    name = "lightgbm"

    def __init__(self):
        import lightgbm

        self.lgb = lightgbm

    def params(self, objective, threads):
        return dict(objective=objective, learning_rate=RATE, max_depth=DEPTH, num_leaves=2 ** DEPTH, max_bin=BINS,
                    min_data_in_leaf=LEAF, min_sum_hessian_in_leaf=0.0, lambda_l2=0.0, min_gain_to_split=0.0,
                    num_threads=threads, verbose=-1)

    def _fit(self, objective, x, y, threads):
        data = self.lgb.Dataset(x, y, params={"max_bin": BINS, "verbose": -1})
        return self.lgb.train(self.params(objective, threads), data, num_boost_round=ROUNDS)

    def fit_regressor(self, x, y, threads):
        return self._fit("regression", x, y, threads)

    def fit_classifier(self, x, y, threads):
        return self._fit("binary", x, y, threads)

    def predict(self, model, x, threads):
        return model.predict(x, num_threads=threads)

    def proba(self, model, x):
        return model.predict(x)


class XGBoost:
    name = "xgboost"

    def __init__(self):
        import xgboost

        self.xgb = xgboost

    def _fit(self, objective, x, y, threads):
        data = self.xgb.QuantileDMatrix(x, y, max_bin=BINS, nthread=threads)
        params = dict(objective=objective, tree_method="hist", max_bin=BINS, max_depth=DEPTH, min_child_weight=LEAF,
                      reg_lambda=0.0, eta=RATE, nthread=threads)
        return self.xgb.train(params, data, num_boost_round=ROUNDS)

    def fit_regressor(self, x, y, threads):
        return self._fit("reg:squarederror", x, y, threads)

    def fit_classifier(self, x, y, threads):
        return self._fit("binary:logistic", x, y, threads)

    def predict(self, model, x, threads):
        model.set_param({"nthread": threads})
        return model.inplace_predict(x)

    def proba(self, model, x):
        return model.inplace_predict(x)


def rmse(p, y):
    return float(np.sqrt(np.mean((np.asarray(p) - y) ** 2)))


def logloss(p, y):
    p = np.clip(np.asarray(p, dtype=np.float64), 1e-15, 1 - 1e-15)
    return float(-np.mean(y * np.log(p) + (1 - y) * np.log(1 - p)))


def report(title, libs, times, accuracy):
    # The machine is shared: the load beside the times says how far to trust them.
    load = ", ".join(f"{v:.1f}" for v in os.getloadavg())
    print(f"\n{title}  (load average {load})")
    ours = times["venlora"]
    for lib in libs:
        t = times[lib.name]
        line = f"  {lib.name:9s} min {min(t):7.3f} s  median {statistics.median(t):7.3f} s"
        if lib.name != "venlora":
            line += (f"   ratio venlora/{lib.name}: min {min(ours) / min(t):.2f}"
                     f"  median {statistics.median(ours) / statistics.median(t):.2f}")
        if lib.name in accuracy:
            line += f"   {accuracy[lib.name]}"
        print(line, flush=True)


def run(libs, repeats, body):
    """Calls body(lib) for every library, repeats times in a rotated order."""
    times = {lib.name: [] for lib in libs}
    outputs = {}
    for k in range(repeats):
        for j in range(len(libs)):
            lib = libs[(k + j) % len(libs)]
            seconds, out = body(lib)
            times[lib.name].append(seconds)
            outputs[lib.name] = out
    return times, outputs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--sizes", default="100000,300000,1000000")
    parser.add_argument("--only", default="reg,cls,pred")
    parser.add_argument("--reference", default="",
                        help="file prefix of our predictions from an earlier build, to check they are unchanged")
    args = parser.parse_args()
    only = set(args.only.split(","))
    libs = [Venlora(), LightGBM(), XGBoost()]
    hold_x, hold_y, hold_labels = synthetic(200_000, seed=99)
    print(f"{FEATURES} features, {ROUNDS} rounds, depth {DEPTH}, {BINS} bins, min leaf {LEAF}, learning rate {RATE}, "
          f"no L2; OMP_WAIT_POLICY={os.environ.get('OMP_WAIT_POLICY', 'default')}; {args.repeats} repeats; "
          f"holdout 200000 rows")
    sizes = [int(s) for s in args.sizes.split(",")]
    kept = {}
    if "reg" in only or "pred" in only:
        for rows in sizes:
            if "reg" not in only and rows != sizes[-1]:
                continue
            x, y, _ = synthetic(rows, seed=7)
            # Prediction alone needs the models, not repeated fits.
            fit_repeats = args.repeats if "reg" in only else 1
            for threads in (1, args.threads):
                times, models = run(libs, fit_repeats, lambda lib: timed(lambda: lib.fit_regressor(x, y, threads)))
                accuracy = {n: f"holdout rmse {rmse(lib.predict(models[n], hold_x, threads), hold_y):.4f}"
                            for lib in libs for n in [lib.name]}
                report(f"regression fit, {rows} rows, {threads} threads", libs, times, accuracy)
                if rows == sizes[-1]:
                    kept[threads] = models
    if "cls" in only:
        x, _, labels = synthetic(sizes[-1], seed=7)
        threads = args.threads
        times, models = run(libs, args.repeats, lambda lib: timed(lambda: lib.fit_classifier(x, labels, threads)))
        accuracy = {}
        for lib in libs:
            p = np.asarray(lib.proba(models[lib.name], hold_x))
            accuracy[lib.name] = (f"holdout logloss {logloss(p, hold_labels):.4f} "
                                  f"accuracy {float(np.mean((p > 0.5) == (hold_labels > 0.5))):.4f}")
        report(f"binary classification fit, {sizes[-1]} rows, {threads} threads", libs, times, accuracy)
    if "pred" in only:
        x, y, _ = synthetic(sizes[-1], seed=8)
        for threads, models in sorted(kept.items()):
            times, preds = run(libs, max(args.repeats, 5),
                               lambda lib: timed(lambda: lib.predict(models[lib.name], x, threads)))
            accuracy = {n: f"rmse {rmse(p, y):.4f}" for n, p in preds.items()}
            if args.reference:
                accuracy["venlora"] += "   " + against_reference(args.reference, threads, preds["venlora"])
            report(f"prediction, {sizes[-1]} rows, {threads} threads (xgboost: inplace_predict)", libs, times, accuracy)


def against_reference(path, threads, predictions):
    """Compares our predictions with those an earlier build wrote to path (written when absent).

    The peers' models differ from ours, so only our own earlier predictions
    say whether a change to prediction kept every number."""
    path = f"{path}.{threads}.npy"
    predictions = np.asarray(predictions, dtype=np.float64)
    if not os.path.exists(path):
        np.save(path, predictions)
        return f"reference written to {path}"
    before = np.load(path)
    if before.shape == predictions.shape and before.tobytes() == predictions.tobytes():
        return "bit-identical to reference"
    return f"DIFFERS from reference (max |diff| {float(np.max(np.abs(before - predictions))):.2e})"


if __name__ == "__main__":
    main()
