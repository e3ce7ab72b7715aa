"""A quick tour of venlora."""

import json
from collections import Counter

import venlora

# The manifest lists every model family with its task and tier.
manifest = json.loads(venlora.model_manifest_json())
print(f"Model families: {len(manifest)}")
for task in sorted({e["task"] for e in manifest}):
    tiers = Counter(e["tier"] for e in manifest if e["task"] == task)
    print(f"  {task:<15} " + ", ".join(f"{n} {tier}" for tier, n in sorted(tiers.items())))

# Two series scored with the weighted root mean squared scaled error.
series = [
    ("store_1", [12.0, 15.0, 14.0, 18.0, 17.0, 21.0], [22.0, 24.0], [21.0, 23.5], 3.0),
    ("store_2", [3.0, 2.0, 4.0, 3.0, 5.0, 4.0], [6.0, 5.0], [4.5, 5.5], 1.0),
]
report = json.loads(venlora.wrmsse_value(series, seasonal_period=1))
print("\nWRMSSE by series:")
for row in report["series"]:
    print(f"  {row['series_id']}: rmsse={row['rmsse']:.4f} weight={row['normalized_weight']:.2f}")
print(f"WRMSSE: {report['wrmsse']:.4f}")

# A small daily panel: two stores with a weekly pattern.
rows = []
for store, level in (("store_1", 20.0), ("store_2", 8.0)):
    for day in range(28):
        weekly = (3.0, 1.0, 0.0, 0.5, 2.0, 5.0, 6.0)[day % 7]
        rows.append((store, f"2024-03-{day + 1:02d}", level + weekly + 0.1 * day))
frame = venlora.ForecastFrame(rows, "daily")
print(f"\nFrame: {frame.row_count()} rows, series {frame.series_ids()}")

# Rolling-origin folds, each scored with a seasonal-naive baseline made here in Python.
splitter = venlora.RollingOriginSplitter(horizon=7, step=7, min_train_size=14)
all_rows = frame.rows()
for fold in splitter.split(frame):
    train = [all_rows[i] for i in fold.train_indices]
    valid = [all_rows[i] for i in fold.validation_indices]
    history: dict[str, list[float]] = {}
    for series, stamp, target in train:
        history.setdefault(series, []).append(target)
    predictions, actuals = [], []
    step: dict[str, int] = {}
    for series, stamp, target in valid:
        h = step[series] = step.get(series, 0) + 1
        season = history[series][-7:]
        predictions.append((series, stamp, h, "seasonal_naive", season[(h - 1) % 7]))
        actuals.append((series, stamp, h, target))
    metrics = venlora.ForecastMetricSet.evaluate(venlora.ForecastResult(predictions), actuals)
    print(f"  {fold.fold_id}: mae={metrics.mae:.3f} rmse={metrics.rmse:.3f} wape={metrics.wape:.3f}")

# A boosted regressor on a synthetic tabular problem.
import numpy as np  # noqa: E402

rng = np.random.default_rng(0)
x = rng.standard_normal((5000, 6))
y = np.sin(x[:, 0]) + 0.5 * x[:, 1] * x[:, 2] + 0.1 * rng.standard_normal(5000)
fit_rows, test = slice(0, 4000), slice(4000, None)
regressor = venlora.VenloraRegressor(n_estimators=200, learning_rate=0.1, max_depth=4, min_samples_leaf=20)
regressor.fit_arrays(x[fit_rows], y[fit_rows])
rmse = float(np.sqrt(np.mean((regressor.predict_arrays(x[test]) - y[test]) ** 2)))
print(f"\nVenloraRegressor: {regressor.feature_count} features, test rmse {rmse:.4f} (target std {y[test].std():.4f})")

# A boosted classifier on three synthetic clusters.
labels = rng.integers(0, 3, 3000)
centers = np.array([[0.0, 0.0], [2.5, 0.5], [0.5, 2.5]])
points = centers[labels] + 0.7 * rng.standard_normal((3000, 2))
classifier = venlora.VenloraClassifier(n_estimators=60, learning_rate=0.2, class_count=3)
classifier.fit_arrays(points[:2400], labels[:2400].astype(float))
predicted = np.array(classifier.predict_arrays(points[2400:]))
probabilities = np.array(classifier.predict_proba_arrays(points[2400:]))
log_loss = -np.mean(np.log(probabilities[np.arange(600), labels[2400:]]))
print(f"VenloraClassifier: accuracy {np.mean(predicted == labels[2400:]):.3f}, log loss {log_loss:.4f}")

# Models are saved as JSON files and load back into fitted instances.
import os  # noqa: E402
import tempfile  # noqa: E402

with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "regressor.json")
    regressor.save(path)
    restored = venlora.VenloraRegressor.load(path)
    same = np.array_equal(restored.predict_arrays(x[test]), regressor.predict_arrays(x[test]))
    print(f"Saved {os.path.getsize(path) / 1e6:.2f} MB; the loaded model predicts identically: {same}")
