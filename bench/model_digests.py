"""Digests of saved model files and predictions over many configurations.

A change to tree growth or prediction must leave every line identical:
    .venv/bin/python bench/model_digests.py > before.txt   (on the old build)
    .venv/bin/python bench/model_digests.py > after.txt    (on the new build)
    diff before.txt after.txt
Every case is fitted at 1, 3 and 8 threads, which must give one digest: the
cases whose digests differ by thread count are listed on stderr at the end.
"""

import hashlib
import json
import os
import re
import sys
import tempfile

import numpy as np

import venlora


def data(rows, cols, seed):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((rows, cols))
    x[:, 2] = np.round(x[:, 2] * 3)
    y = np.sin(x[:, 0]) + 0.5 * x[:, 1] * x[:, 2] + 0.1 * rng.standard_normal(rows)
    return np.ascontiguousarray(x), y, 0.5 + rng.random(rows)


def digest(*parts):
    h = hashlib.sha256()
    for p in parts:
        h.update(p if isinstance(p, bytes) else np.ascontiguousarray(p, dtype=np.float64).tobytes())
    return h.hexdigest()[:16]


DIGESTS = {}


def report(rows, threads, case, value):
    DIGESTS.setdefault((rows, case), {})[threads] = value
    print(f"rows={rows} threads={threads} {case} {value}")
    sys.stdout.flush()


def saved(model):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "m.json")
        model.save(path)
        with open(path, "rb") as f:
            # The backends a machine offers are recorded too; they say nothing
            # about the model.
            return re.sub(rb'"available": \[[^\]]*\]', b'"available": []', f.read())


def main():
    threads = [1, 3, 8]
    sizes = [(3000, 6), (70000, 12)] if len(sys.argv) < 2 else [(int(sys.argv[1]), 12)]
    reg_cases = [
        dict(),
        dict(splitters=["axis_histogram:512"], min_gain=0.0),
        dict(splitters=["axis_histogram:64"], max_depth=6, min_samples_leaf=3, constant_l2_regularization=0.5),
        dict(splitters=["axis"], max_depth=3),
        dict(loss="huber", splitters=["axis_histogram:32"], n_estimators=3, max_depth=3),
        dict(loss="l1", splitters=["axis_histogram:32"], n_estimators=3, max_depth=3),
        dict(loss="quantile", quantile_alpha=0.3, splitters=["axis_histogram:32"], n_estimators=3, max_depth=3),
        dict(monotonic_constraints=[1, 0, 0, 0, 0, 0], splitters=["axis_histogram:32"], n_estimators=3, max_depth=3),
    ]
    for rows, cols in sizes:
        if True:
            x, y, w = data(rows, cols, 11)
            labels = (y > 0).astype(np.float64)
            for t in threads:
                for i, extra in enumerate(reg_cases):
                    if rows > 10000 and extra.get("loss") in ("huber", "l1", "quantile"):
                        continue
                    if rows > 10000 and "monotonic_constraints" in extra:
                        continue
                    kw = dict(n_estimators=20, n_threads=t)
                    kw.update(extra)
                    if "monotonic_constraints" in kw:
                        kw["monotonic_constraints"] = kw["monotonic_constraints"] + [0] * (cols - 6)
                    for weighted in (False, True):
                        m = venlora.VenloraRegressor(**kw)
                        m.fit_arrays(x, y, sample_weight=w if weighted else None)
                        p = m.predict_arrays(x)
                        report(rows, t, f"reg{i} w={weighted}", digest(saved(m), p))
                for i, extra in enumerate([dict(), dict(splitters=["axis_histogram:256"], max_depth=5)]):
                    m = venlora.VenloraClassifier(n_estimators=15, n_threads=t, **extra)
                    m.fit_arrays(x, labels, sample_weight=w)
                    report(rows, t, f"cls{i}", digest(saved(m), m.predict_proba_arrays(x)))
                classes = np.digitize(y, np.quantile(y, [0.3, 0.7])).astype(np.float64)
                for i, extra in enumerate([dict(), dict(splitters=["axis_histogram:256"], max_depth=5)]):
                    m = venlora.VenloraClassifier(n_estimators=5, n_threads=t, class_count=3, **extra)
                    m.fit_arrays(x, classes, sample_weight=w)
                    report(rows, t, f"multi{i}", digest(saved(m), m.predict_proba_arrays(x)))
                groups = np.full(rows // 50, 50, dtype=np.int64)
                n = int(groups.sum())
                r = venlora.VenloraRanker(n_estimators=10, n_threads=t)
                r.fit_arrays(x[:n], np.floor(np.clip(y[:n] + 2, 0, 4)), groups)
                report(rows, t, "rank", digest(saved(r), r.predict_arrays(x)))
    spatial(threads)


def spatial(threads):
    """Oblique, disc, cyclic and identifier splits, with and without weights,
    including rows far out and one exactly at the origin."""
    schema = json.dumps({
        "names": ["x", "y", "hour", "n0", "n1", "store"],
        "kinds": ["Spatial", "Spatial", {"Periodic": {"period": 24}}, "Numeric", "Numeric", "SparseSet"],
    })
    lists = [["auto", "diagonal_2d", "gaussian_2d", "periodic_time", "sparse_set"], ["diagonal_2d"], ["gaussian_2d"]]
    for rows in (3000, 70000):
        rng = np.random.default_rng(rows)
        x = np.column_stack([rng.uniform(0, 10, rows), rng.uniform(0, 10, rows), rng.integers(0, 24, rows),
                             rng.standard_normal((rows, 2))])
        store = rng.integers(0, 300, rows).astype(np.uint64)
        y = (1.5 * (np.hypot(x[:, 0] - 6, x[:, 1] - 4) < 2) + (0.8 * x[:, 0] - 0.6 * x[:, 1] > 2)
             + 1.2 * np.isin(x[:, 2], [22, 23, 0, 1]) + (store % 37 == 0) + 0.3 * rng.standard_normal(rows))
        x[7, 0], x[8, 1], x[9, :2] = 1e200, -3e150, 0.0
        offsets = np.arange(rows + 1, dtype=np.uint64)
        w = 0.5 + rng.random(rows)
        for t in threads:
            for k, splitters in enumerate(lists):
                for weighted in (False, True):
                    m = venlora.VenloraRegressor(n_estimators=6, max_depth=4, learning_rate=0.3,
                                                 min_samples_leaf=20, splitters=splitters, n_threads=t)
                    m.fit_arrays(x, y, sample_weight=w if weighted else None, sparse_offsets=[offsets],
                                 sparse_ids=[store], feature_schema_json=schema)
                    p = m.predict_arrays(x, sparse_offsets=[offsets], sparse_ids=[store])
                    report(rows, t, f"spatial{k} w={weighted}", digest(saved(m), p))


def thread_differences():
    differing = [f"rows={rows} {case}" for (rows, case), by_threads in DIGESTS.items()
                 if len(set(by_threads.values())) > 1]
    print("digests differ by thread count: " + (", ".join(differing) if differing else "none"), file=sys.stderr)


if __name__ == "__main__":
    main()
    thread_differences()
