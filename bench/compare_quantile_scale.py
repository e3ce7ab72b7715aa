"""Quantile leaves in the target's own units: the diabetes progression data
that scikit-learn ships in its wheel (no download), first 350 rows to fit and
the other 92 to test, with the target multiplied by 0.01, 1 and 100. A model
whose accuracy depends on the unit the target is written in is at fault; the
errors are printed in the original unit, so every column should read alike.

Rows: the median (`loss="quantile"`, alpha 0.5), the L1 loss, LightGBM's
quantile objective, a constant median, the Huber loss with `delta` 1 (fixed in
the target's units, so its errors do change with the scale) and with `delta`
scaled with the target (then they do not), and the pinball losses of a
`QuantileRegressorSet` at 0.1, 0.5 and 0.9 beside LightGBM's at each level.

Settings for both libraries: 200 trees, learning rate 0.05, depth 4 (LightGBM:
max_depth 4, num_leaves 15), at least 20 rows per leaf, two threads each.

Run from the repository root after ./scripts/build, with scikit-learn and
LightGBM in the peer environment of docs/development.md ("Peer environments
for bench/"), venlora imported from the source tree:
    bench/.venv-peers/bin/pip install numpy scikit-learn lightgbm
    PYTHONPATH=python bench/.venv-peers/bin/python bench/compare_quantile_scale.py
"""
import numpy as np

import venlora

SCALES = (0.01, 1.0, 100.0)
LEVELS = (0.1, 0.5, 0.9)
SETTINGS = dict(n_estimators=200, learning_rate=0.05, max_depth=4, min_samples_leaf=20, n_threads=2)
LIGHTGBM = dict(n_estimators=200, learning_rate=0.05, max_depth=4, num_leaves=15, min_child_samples=20,
                min_split_gain=0.0, verbose=-1, n_jobs=2)
TRAIN_ROWS = 350


def pinball(level, y, p):
    d = y - p
    return float(np.mean(np.maximum(level * d, (level - 1.0) * d)))


def venlora_predictions(x, y, test, **loss):
    model = venlora.VenloraRegressor(**SETTINGS, **loss)
    model.fit_arrays(x[:TRAIN_ROWS], y[:TRAIN_ROWS])
    return np.asarray(model.predict_arrays(test))


def lightgbm_predictions(x, y, test, level):
    import lightgbm

    peer = lightgbm.LGBMRegressor(objective="quantile", alpha=level, **LIGHTGBM)
    return peer.fit(x[:TRAIN_ROWS], y[:TRAIN_ROWS]).predict(test)


def median_errors(x, y):
    """Test MAE in the original unit, per model and scale."""
    test, truth = x[TRAIN_ROWS:], y[TRAIN_ROWS:]
    rows = {}
    for scale in SCALES:
        ys = y * scale
        predictions = {
            "venlora quantile 0.5": venlora_predictions(x, ys, test, loss="quantile", quantile_alpha=0.5),
            "venlora l1": venlora_predictions(x, ys, test, loss="l1"),
            "LightGBM quantile 0.5": lightgbm_predictions(x, ys, test, 0.5),
            "constant median": np.full(len(test), np.median(ys[:TRAIN_ROWS])),
            "venlora huber, delta 1": venlora_predictions(x, ys, test, loss="huber", huber_delta=1.0),
            "venlora huber, delta 10 x scale": venlora_predictions(x, ys, test, loss="huber", huber_delta=10.0 * scale),
        }
        for name, p in predictions.items():
            rows.setdefault(name, []).append(float(np.mean(np.abs(p / scale - truth))))
    return rows


def set_pinball(x, y):
    """Test pinball loss in the original unit, per level, for the quantile set and LightGBM."""
    test, truth = x[TRAIN_ROWS:], y[TRAIN_ROWS:]
    rows = {}
    for scale in (1.0, 100.0):
        ys = y * scale
        bands = venlora.QuantileRegressorSet(list(LEVELS), **SETTINGS)
        bands.fit(x[:TRAIN_ROWS], ys[:TRAIN_ROWS])
        ours = np.asarray(bands.predict_quantiles(test)) / scale
        for i, level in enumerate(LEVELS):
            peer = lightgbm_predictions(x, ys, test, level) / scale
            rows[(scale, level)] = (pinball(level, truth, ours[:, i]), pinball(level, truth, peer))
    return rows


def main():
    from sklearn.datasets import load_diabetes

    d = load_diabetes()
    x, y = np.ascontiguousarray(d.data), d.target.astype(float)
    print(f"diabetes, rows 0-{TRAIN_ROWS - 1} fit, {len(y) - TRAIN_ROWS} test rows; "
          "test MAE in the original unit, target multiplied by:")
    print(f"  {'':<33}" + "".join(f"{s:>9g}" for s in SCALES))
    errors = median_errors(x, y)
    for name, values in errors.items():
        print(f"  {name:<33}" + "".join(f"{v:9.2f}" for v in values))
    ours, peer = errors["venlora quantile 0.5"], errors["LightGBM quantile 0.5"]
    print("  median / LightGBM: " + ", ".join(f"{a / b:.3f}" for a, b in zip(ours, peer)) +
          f"; spread over the scales: {max(ours) / min(ours) - 1:.2%}")
    print("QuantileRegressorSet pinball loss in the original unit (venlora, LightGBM):")
    for (scale, level), (a, b) in set_pinball(x, y).items():
        print(f"  scale {scale:>5g}, level {level}: {a:7.3f} {b:7.3f}  ratio {a / b:.3f}")


if __name__ == "__main__":
    main()
