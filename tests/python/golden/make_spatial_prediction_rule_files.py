"""Writes accelerated spatial regressions fitted and saved by the build this
script is run with, beside the predictions that build gave them on a large
weights matrix (the accelerator's fixed-point solve):

    PYTHONPATH=<that build>/python XDG_RUNTIME_DIR=$(mktemp -d) .venv/bin/python \\
        tests/python/golden/make_spatial_prediction_rule_files.py <out.json>

spatial_prediction_saved_before.json was written by the build of commit
ef7c9591, the last whose saved models name no prediction rule: they narrow
each iterate as it is and stop at 2e-6 x max(1, largest |y|).
"""

import json
import os
import sys
import tempfile

import numpy as np

import venlora


def knn(points, k):
    """Row-standardised weights of each point's k nearest others (rows, cols, dense)."""
    n = len(points)
    distance = ((points[:, None, :] - points[None, :, :]) ** 2).sum(-1)
    np.fill_diagonal(distance, np.inf)
    rows = np.repeat(np.arange(n), k)
    cols = np.argsort(distance, axis=1)[:, :k].ravel()
    w = np.zeros((n, n))
    w[rows, cols] = 1.0 / k
    return rows, cols, w


def problem(n, k, seed):
    """n points on the unit square, their k nearest others, three features and y from the lag model."""
    rng = np.random.default_rng(seed)
    rows, cols, w = knn(rng.uniform(size=(n, 2)), k)
    x = rng.normal(size=(n, 3))
    y = np.linalg.solve(np.eye(n) - 0.5 * w, 1 + x @ np.array([1.0, -0.5, 0.3]) + 0.3 * rng.normal(size=n))
    return x, y, w, venlora.SpatialWeights(n, n, rows.tolist(), cols.tolist(), [1.0] * len(rows))


CASES = [("SpatialLagRegressor", "+", 1e6), ("SpatialDurbinRegressor", "*", 1e-6),
         ("SpatialTwoStageLeastSquares", "+", 1e6), ("SpatialErrorRegressor", "+", 1e6)]


def main(out):
    x, y, _, weights = problem(120, 5, 1)
    new_x, _, _, new_weights = problem(820, 20, 0)  # 16,400 stored weights
    files = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, op, value in CASES:
            model = getattr(venlora, name)(backend="webgpu")
            model.fit(x, y + value if op == "+" else y * value, weights)
            path = os.path.join(tmp, "m.json")
            model.save(path)
            files.append({"class": name, "target": f"y {op} {value:g}", "model": open(path).read(),
                          "predictions": model.predict(new_x, new_weights)})
    with open(out, "w") as handle:
        json.dump({"files": files}, handle, indent=1)
        handle.write("\n")


if __name__ == "__main__":
    main(sys.argv[1])
