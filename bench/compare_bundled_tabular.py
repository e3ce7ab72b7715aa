"""Boosted trees on the two real tabular data sets that scikit-learn ships in
its wheel (no download): diabetes progression (442 rows, regression) and
breast cancer diagnosis (569 rows, binary), by 5-fold cross-validation with
fixed folds, against LightGBM with matching settings and against the mean or
majority baseline.

Settings for both libraries: 200 trees, learning rate 0.05, depth 4 (LightGBM:
max_depth 4, num_leaves 15), at least 20 rows per leaf, L2 regularisation 1.

Run after ./scripts/build, with the peers in .venv:
    .venv/bin/pip install scikit-learn lightgbm
    .venv/bin/python bench/compare_bundled_tabular.py
"""
import numpy as np

import venlora

SETTINGS = dict(n_estimators=200, learning_rate=0.05, max_depth=4, min_samples_leaf=20, l2_regularization=1.0)
LIGHTGBM = dict(n_estimators=200, learning_rate=0.05, max_depth=4, num_leaves=15, min_child_samples=20,
                reg_lambda=1.0, min_split_gain=0.0, verbose=-1, n_jobs=2)


def folds(n, k=5, seed=0):
    order = np.random.default_rng(seed).permutation(n)
    return [(np.setdiff1d(order, order[i::k]), order[i::k]) for i in range(k)]


def log_loss(p, y):
    p = np.clip(p, 1e-15, 1 - 1e-15)
    return float(-np.mean(y * np.log(p) + (1 - y) * np.log(1 - p)))


def regression(x, y):
    import lightgbm

    errors = {"mean baseline": [], "venlora": [], "LightGBM": []}
    for train, test in folds(len(y)):
        errors["mean baseline"].append(np.full(len(test), y[train].mean()) - y[test])
        model = venlora.VenloraRegressor(**SETTINGS)
        model.fit_arrays(x[train], y[train])
        errors["venlora"].append(np.asarray(model.predict_arrays(x[test])) - y[test])
        peer = lightgbm.LGBMRegressor(**LIGHTGBM).fit(x[train], y[train])
        errors["LightGBM"].append(peer.predict(x[test]) - y[test])
    return {name: float(np.sqrt(np.mean(np.concatenate(e) ** 2))) for name, e in errors.items()}


def classification(x, y):
    import lightgbm

    scores = {"majority baseline": [], "venlora": [], "LightGBM": []}
    for train, test in folds(len(y)):
        rate = y[train].mean()
        scores["majority baseline"].append((np.full(len(test), rate), y[test]))
        model = venlora.VenloraClassifier(**SETTINGS)
        model.fit_arrays(x[train], y[train])
        scores["venlora"].append((np.asarray(model.predict_proba_arrays(x[test]))[:, 1], y[test]))
        peer = lightgbm.LGBMClassifier(**LIGHTGBM).fit(x[train], y[train])
        scores["LightGBM"].append((peer.predict_proba(x[test])[:, 1], y[test]))
    out = {}
    for name, parts in scores.items():
        p = np.concatenate([a for a, _ in parts])
        t = np.concatenate([b for _, b in parts])
        out[name] = (float(np.mean((p > 0.5) == (t > 0.5))), log_loss(p, t))
    return out


def main():
    from sklearn.datasets import load_breast_cancer, load_diabetes

    d = load_diabetes()
    print("diabetes (442 rows, 10 features), 5-fold RMSE:")
    for name, rmse in regression(d.data, d.target.astype(float)).items():
        print(f"  {name:<18} {rmse:8.2f}")
    c = load_breast_cancer()
    print("breast cancer (569 rows, 30 features), 5-fold accuracy and log loss:")
    for name, (accuracy, loss) in classification(c.data, c.target.astype(float)).items():
        print(f"  {name:<18} {accuracy:8.3f} {loss:8.4f}")


if __name__ == "__main__":
    main()
