"""Save and load time of a 1,000-tree regressor (and its file size).

Run from the repository root after ./scripts/build:
    .venv/bin/python bench/model_files.py [--trees 1000] [--depth 4]
"""

import argparse
import os
import tempfile
import time

import numpy as np


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--trees", type=int, default=1000)
    parser.add_argument("--depth", type=int, default=4)
    parser.add_argument("--rows", type=int, default=20000)
    args = parser.parse_args()

    import venlora

    rng = np.random.default_rng(11)
    x = rng.standard_normal((args.rows, 10))
    y = np.sin(x[:, 0]) + x[:, 1] * x[:, 2] + 0.1 * rng.standard_normal(args.rows)
    model = venlora.VenloraRegressor(n_estimators=args.trees, learning_rate=0.05, max_depth=args.depth,
                                     min_samples_leaf=20, splitters=["axis_histogram:256"])
    start = time.perf_counter()
    model.fit_arrays(x, y)
    print(f"fit of {args.trees} trees: {time.perf_counter() - start:.2f} s")
    with tempfile.TemporaryDirectory() as tmp:
        for kind, save, load in (("model", model.save, venlora.VenloraRegressor.load),
                                 ("weights", model.save_weights, venlora.VenloraRegressor.load_weights)):
            path = os.path.join(tmp, f"{kind}.json")
            best_save = best_load = float("inf")
            for _ in range(3):
                start = time.perf_counter()
                save(path)
                best_save = min(best_save, time.perf_counter() - start)
                start = time.perf_counter()
                loaded = load(path)
                best_load = min(best_load, time.perf_counter() - start)
            size = os.path.getsize(path) / 1e6
            same = np.array_equal(loaded.predict_arrays(x[:100]), model.predict_arrays(x[:100]))
            print(f"{kind:8s}: {size:6.1f} MB  save {best_save * 1e3:7.1f} ms ({size / best_save:6.1f} MB/s)  "
                  f"load {best_load * 1e3:7.1f} ms ({size / best_load:6.1f} MB/s)  identical predictions: {same}")


if __name__ == "__main__":
    main()
