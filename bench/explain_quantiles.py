"""Explanations and quantile sets of venlora against LightGBM and XGBoost.

(a) TreeSHAP: 200 trees of depth 6 fitted on 200,000 x 20 rows by each library
    at matched settings; time to explain 100,000 rows (venlora
    predict_feature_contributions_arrays, LightGBM predict(pred_contrib=True),
    XGBoost predict(pred_contribs=True)); agreement as the largest
    |sum(phi) + base - prediction| of each library, and, when shap is
    installed, the largest difference between its TreeExplainer on the
    document of tree_shap_ensemble_json and venlora's contributions.
(b) Quantile sets: levels 0.05, 0.5, 0.95 on 20,000 x 10 heteroscedastic rows,
    100 trees of depth 4: fit time of the set against three LightGBM quantile
    fits, test pinball loss and 90 % interval coverage. --q-settings repeats
    the accuracy comparison over (trees, learning rate) pairs, without timing.

Run from the repository root after ./scripts/build, in the bench-only venv:
    (bench/.venv-peers made as docs/development.md, "Peer environments for bench/" says)
    bench/.venv-peers/bin/pip install numpy lightgbm xgboost shap
    bench/.venv-peers/bin/python bench/explain_quantiles.py [--threads 8] [--repeats 3]
Timings are interleaved across the libraries and repeated; min and median are shown.
"""

import argparse
import json
import os
import statistics
import sys
import time
from pathlib import Path

# LightGBM and XGBoost keep their own OpenMP wait policy: a passive one wakes
# their threads for every parallel region and slows them several times over,
# while at the default they spin briefly and then sleep, so they do not take
# the cores of the next timed run. NumPy is no timed peer, so its BLAS stays
# on one thread.
for _name in ("OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_name, "1")

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))


def timed(fn):
    start = time.perf_counter()
    out = fn()
    return time.perf_counter() - start, out


def summary(times):
    return f"min {min(times):8.3f}s  median {statistics.median(times):8.3f}s"


def interleaved(runs, repeats):
    times = {name: [] for name in runs}
    outputs = {}
    for _ in range(repeats):
        for name, fn in runs.items():
            t, outputs[name] = timed(fn)
            times[name].append(t)
    return times, outputs


def shap_part(args, lgb, xgb, venlora):
    rng = np.random.default_rng(11)
    x = rng.standard_normal((args.rows, args.features))
    y = np.sin(x[:, 0]) + x[:, 1] * x[:, 2] + 0.5 * x[:, 3] ** 2 + 0.3 * x[:, 4] + 0.1 * rng.standard_normal(args.rows)
    x = np.ascontiguousarray(x)
    explain = np.ascontiguousarray(x[: args.explain_rows])
    print(f"(a) {args.rows} x {args.features} rows, {args.trees} trees of depth {args.depth}, "
          f"explaining {args.explain_rows} rows, {args.threads} threads")

    ours = venlora.VenloraRegressor(n_estimators=args.trees, learning_rate=0.1, max_depth=args.depth,
                                    min_samples_leaf=20, min_gain=0.0, splitters=["axis_histogram:255"],
                                    n_threads=args.threads)
    t_fit, _ = timed(lambda: ours.fit_arrays(x, y))
    lgb_model = lgb.LGBMRegressor(n_estimators=args.trees, learning_rate=0.1, max_depth=args.depth,
                                  num_leaves=2 ** args.depth, min_child_samples=20, min_split_gain=0.0,
                                  reg_lambda=0.0, max_bin=255, subsample=1.0, colsample_bytree=1.0,
                                  n_jobs=args.threads, verbose=-1)
    t_lgb_fit, _ = timed(lambda: lgb_model.fit(x, y))
    xgb_model = xgb.XGBRegressor(n_estimators=args.trees, learning_rate=0.1, max_depth=args.depth,
                                 min_child_weight=20, reg_lambda=0.0, max_bin=255, tree_method="hist",
                                 n_jobs=args.threads, base_score=float(np.mean(y)))
    t_xgb_fit, _ = timed(lambda: xgb_model.fit(x, y))
    print(f"    fit: venlora {t_fit:.2f}s  lightgbm {t_lgb_fit:.2f}s  xgboost {t_xgb_fit:.2f}s")
    booster = xgb_model.get_booster()
    dmatrix = xgb.DMatrix(explain, nthread=args.threads)

    runs = {
        "venlora": lambda: np.asarray(ours.predict_feature_contributions_arrays(explain)),
        "lightgbm": lambda: lgb_model.predict(explain, pred_contrib=True, num_threads=args.threads),
        "xgboost": lambda: booster.predict(dmatrix, pred_contribs=True),
    }
    times, out = interleaved(runs, args.repeats)
    predictions = {
        "venlora": np.asarray(ours.predict_arrays(explain)),
        "lightgbm": lgb_model.predict(explain, raw_score=True),
        "xgboost": booster.predict(dmatrix, output_margin=True),
    }
    base = min(times["lightgbm"])
    for name in runs:
        err = np.max(np.abs(out[name].sum(axis=1) - predictions[name]))
        print(f"    explain {name:9s} {summary(times[name])}  ratio to lightgbm (min) "
              f"{min(times[name]) / base:5.2f}  max|sum(phi)+base-pred| {err:.2e}")
    # Venlora's single-call overhead without the Python list conversion is not
    # separated: the method returns lists, so their build is part of its time.
    try:
        import shap
    except ImportError:
        print("    shap not installed: TreeExplainer agreement skipped")
        return
    doc = json.loads(ours.tree_shap_ensemble_json())
    for tree in doc["trees"]:
        for key in ("children_left", "children_right", "children_default", "features"):
            tree[key] = np.asarray(tree[key], dtype=np.int64)
        for key in ("thresholds", "node_sample_weight"):
            tree[key] = np.asarray(tree[key], dtype=np.float64)
        tree["values"] = np.asarray(tree["values"], dtype=np.float64)
    rows = explain[: args.shap_rows]
    explainer = shap.TreeExplainer(doc, feature_perturbation="tree_path_dependent")
    t_shap, phi = timed(lambda: explainer.shap_values(rows))
    ours_phi = out["venlora"][: args.shap_rows]
    print(f"    shap TreeExplainer on the export ({args.shap_rows} rows, {t_shap:.2f}s): "
          f"max|phi difference| {np.max(np.abs(phi - ours_phi[:, :-1])):.2e}, "
          f"base difference {abs(float(np.ravel(explainer.expected_value)[0]) - ours_phi[0, -1]):.2e}")


def quantile_part(args, lgb, venlora):
    levels = [0.05, 0.5, 0.95]
    rng = np.random.default_rng(5)
    n = args.q_rows
    x = rng.uniform(0, 3, size=(2 * n, 10))
    y = np.sin(2 * x[:, 0]) + x[:, 1] + (0.2 + 0.6 * x[:, 2]) * rng.standard_normal(2 * n)
    x_train, y_train = np.ascontiguousarray(x[:n]), y[:n]
    x_test, y_test = np.ascontiguousarray(x[n:]), y[n:]
    print(f"(b) levels {levels}, {n} x 10 rows, {args.q_trees} trees of depth 4, {args.threads} threads")

    def ours():
        q = venlora.QuantileRegressorSet(levels, n_estimators=args.q_trees, learning_rate=args.q_learning_rate,
                                         max_depth=4, min_samples_leaf=20, min_gain=0.0, splitters=[args.q_splitter],
                                         n_threads=args.threads)
        q.fit(x_train, y_train)
        return q

    def theirs():
        models = []
        for level in levels:
            m = lgb.LGBMRegressor(objective="quantile", alpha=level, n_estimators=args.q_trees,
                                  learning_rate=args.q_learning_rate, max_depth=4, num_leaves=16, min_child_samples=20,
                                  min_split_gain=0.0, reg_lambda=0.0, n_jobs=args.threads, verbose=-1)
            m.fit(x_train, y_train)
            models.append(m)
        return models

    times, fitted = interleaved({"venlora": ours, "lightgbm": theirs}, args.q_repeats)
    print(f"    fit venlora  {summary(times['venlora'])}")
    print(f"    fit lightgbm {summary(times['lightgbm'])}  ratio venlora/lightgbm (min) "
          f"{min(times['venlora']) / min(times['lightgbm']):.2f}")
    out = {
        "venlora": np.asarray(fitted["venlora"].predict_quantiles(x_test)),
        "lightgbm": np.column_stack([m.predict(x_test) for m in fitted["lightgbm"]]),
    }

    report_accuracy(levels, y_test, out)
    for trees, rate in args.q_settings:
        q = venlora.QuantileRegressorSet(levels, n_estimators=trees, learning_rate=rate, max_depth=4,
                                         min_samples_leaf=20, min_gain=0.0, splitters=[args.q_splitter],
                                         n_threads=args.threads)
        q.fit(x_train, y_train)
        out = {
            "venlora": np.asarray(q.predict_quantiles(x_test)),
            "lightgbm": np.column_stack([
                lgb.LGBMRegressor(objective="quantile", alpha=level, n_estimators=trees, learning_rate=rate,
                                  max_depth=4, num_leaves=16, min_child_samples=20, min_split_gain=0.0,
                                  reg_lambda=0.0, n_jobs=args.threads, verbose=-1).fit(x_train, y_train).predict(x_test)
                for level in levels]),
        }
        print(f"    {trees} trees, learning rate {rate}:")
        report_accuracy(levels, y_test, out)


def report_accuracy(levels, y_test, out):
    def pinball(level, pred):
        d = y_test - pred
        return float(np.mean(np.maximum(level * d, (level - 1) * d)))

    for name, p in out.items():
        losses = "  ".join(f"{level}: {pinball(level, p[:, i]):.4f}" for i, level in enumerate(levels))
        if name != "lightgbm":
            ratios = "  ".join(f"{pinball(level, p[:, i]) / pinball(level, out['lightgbm'][:, i]):.3f}"
                               for i, level in enumerate(levels))
            losses += f"  (ratio to lightgbm {ratios})"
        coverage = float(np.mean((y_test >= p[:, 0]) & (y_test <= p[:, 2])))
        crossings = int(np.sum(np.diff(p, axis=1) < 0))
        print(f"    {name:9s} pinball {losses}  90% coverage {coverage:.3f}  crossings {crossings}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=200_000)
    parser.add_argument("--features", type=int, default=20)
    parser.add_argument("--trees", type=int, default=200)
    parser.add_argument("--depth", type=int, default=6)
    parser.add_argument("--explain-rows", type=int, default=100_000)
    parser.add_argument("--shap-rows", type=int, default=2_000)
    parser.add_argument("--q-rows", type=int, default=20_000)
    parser.add_argument("--q-trees", type=int, default=100)
    parser.add_argument("--q-splitter", default="auto")
    parser.add_argument("--q-learning-rate", type=float, default=0.1)
    parser.add_argument("--q-settings", type=lambda text: tuple(float(v) for v in text.split(":")), nargs="*",
                        default=[], metavar="TREES:RATE")
    parser.add_argument("--q-repeats", type=int, default=2)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--skip", choices=["a", "b"], default=None)
    args = parser.parse_args()
    args.q_settings = [(int(trees), rate) for trees, rate in args.q_settings]
    os.environ.setdefault("OMP_NUM_THREADS", str(args.threads))

    import lightgbm as lgb
    import xgboost as xgb

    import venlora

    if args.skip != "a":
        shap_part(args, lgb, xgb, venlora)
    if args.skip != "b":
        quantile_part(args, lgb, venlora)


if __name__ == "__main__":
    main()
