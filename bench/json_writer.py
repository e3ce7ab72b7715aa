"""Model save rate of venlora against orjson writing the same document.

Run from the repository root after ./scripts/build, with orjson installed
into the bench environment (never a project dependency):
    .venv/bin/python -m venv --system-site-packages bench/.venv-peers
    cp .venv/lib/python3*/site-packages/venlora-dev.pth bench/.venv-peers/lib/python3*/site-packages/
    bench/.venv-peers/bin/pip install orjson
    bench/.venv-peers/bin/python bench/json_writer.py [--rows 200000] [--trees 300] [--depth 8] [--repeats 7]

A regressor is fitted once (or read back from --model), saved, and its text
parsed with Python's json. Then, interleaved and repeated, the table times
venlora's save of the model (pretty layout, temporary file then rename) and
orjson.dumps of the parsed document in the same layout (in memory, and
written to a file the same way), with min and median and MB/s of the text.
orjson's float text differs in form from the model file's ("1e-08" style
exponents, for one), so the numbers and the structure are compared after
parsing both back, and the bytes are compared too.

    bench/.venv-peers/bin/python bench/json_writer.py --digests

prints the SHA-256 of the saved files of a regressor, classifier, ranker,
quantile set and forecaster (and the weights files): the lines must be
identical before and after a change to the writer.
"""

import argparse
import datetime
import hashlib
import json
import os
import re
import statistics
import sys
import tempfile
import time

import numpy as np

import venlora

SHM = "/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir()


def data(rows, cols, seed):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((rows, cols))
    y = np.sin(x[:, 0]) + 0.5 * x[:, 1] * x[:, 2] + 0.25 * x[:, 3] ** 2 + rng.standard_normal(rows)
    return np.ascontiguousarray(x), y


def fitted_regressor(args):
    if args.model and os.path.exists(args.model):
        return venlora.VenloraRegressor.load(args.model)
    x, y = data(args.rows, 50, 3)
    m = venlora.VenloraRegressor(n_estimators=args.trees, max_depth=args.depth, min_samples_leaf=20,
                                 splitters=["axis_histogram:512"], min_gain=0.0)
    start = time.perf_counter()
    m.fit_arrays(x, y)
    print(f"fit: {args.rows} x 50, {args.trees} trees of depth {args.depth}: "
          f"{time.perf_counter() - start:.1f} s", flush=True)
    if args.model:
        m.save(args.model)
    return m


def write_atomically(path, data):
    temp = f"{path}.tmp-{os.getpid()}"
    with open(temp, "wb") as f:
        f.write(data)
    os.replace(temp, path)


def numbers_equal(a, b):
    """Same structure and key order, the same numbers (ints and floats alike)."""
    if isinstance(a, dict):
        return isinstance(b, dict) and list(a) == list(b) and all(numbers_equal(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(numbers_equal(x, y) for x, y in zip(a, b))
    if isinstance(a, bool) or a is None or isinstance(a, str):
        return type(a) is type(b) and a == b
    return isinstance(b, (int, float)) and not isinstance(b, bool) and float(a) == float(b)


def bench(args):
    import orjson

    model = fitted_regressor(args)
    path = os.path.join(SHM, f"venlora-json-writer-{os.getpid()}.json")
    peer_path = path + ".orjson"
    model.save(path)
    with open(path, "rb") as f:
        text = f.read()
    doc = json.loads(text)
    peer = orjson.dumps(doc, option=orjson.OPT_INDENT_2)
    mb, peer_mb = len(text) / 1e6, len(peer) / 1e6
    print(f"document: {mb:.1f} MB as saved, {peer_mb:.1f} MB from orjson; "
          f"bytes identical: {peer == text}; same numbers and structure: {numbers_equal(json.loads(peer), doc)}")
    differ = sum(1 for a, b in zip(text.splitlines(), peer.splitlines()) if a != b)
    print(f"lines that differ in form: {differ} of {text.count(b'\n') + 1}")

    cases = [
        ("venlora save (file)", lambda: model.save(path), mb),
        ("orjson.dumps (memory)", lambda: orjson.dumps(doc, option=orjson.OPT_INDENT_2), peer_mb),
        ("orjson.dumps + file", lambda: write_atomically(peer_path, orjson.dumps(doc, option=orjson.OPT_INDENT_2)),
         peer_mb),
    ]
    times = {name: [] for name, _, _ in cases}
    for r in range(args.repeats):
        for name, run, _ in cases[r % len(cases):] + cases[:r % len(cases)]:
            start = time.perf_counter()
            run()
            times[name].append(time.perf_counter() - start)
    with open(path, "rb") as f:
        assert f.read() == text, "the save changed between runs"
    print(f"{'':24s} {'min ms':>9s} {'median ms':>10s} {'MB/s (min)':>11s}")
    for name, _, size in cases:
        t = times[name]
        print(f"{name:24s} {min(t) * 1e3:9.1f} {statistics.median(t) * 1e3:10.1f} {size / min(t):11.0f}")
    v = times[cases[0][0]]
    for name, _, _ in cases[1:]:
        t = times[name]
        print(f"ratio venlora / {name}: min {min(v) / min(t):.2f}, median {statistics.median(v) / statistics.median(t):.2f}")
    for p in (path, peer_path):
        os.remove(p)


def saved_bytes(save):
    with tempfile.TemporaryDirectory(dir=SHM) as d:
        path = os.path.join(d, "m.json")
        save(path)
        with open(path, "rb") as f:
            # The backends this machine offers are recorded too; they say
            # nothing about the writer.
            return re.sub(rb'"available": \[[^\]]*\]', b'"available": []', f.read())


def digests():
    x, y = data(4000, 8, 5)
    lines = []

    def show(name, blob):
        lines.append(f"{name:28s} {len(blob):9d} {hashlib.sha256(blob).hexdigest()}")

    for i, kw in enumerate([dict(), dict(loss="huber", max_depth=3), dict(splitters=["axis_histogram:64"], max_depth=6),
                            dict(leaf_predictor="linear", max_depth=2), dict(fuzzy=True, fuzzy_bandwidth=0.3)]):
        m = venlora.VenloraRegressor(n_estimators=20, n_threads=1, **kw)
        m.fit_arrays(x * np.array([1e-7, 1, 1e6, 3, 1, 1, 1, 1e20]), y * 1e-3 if i == 2 else y)
        show(f"regressor{i}", saved_bytes(m.save))
        show(f"regressor{i} weights", saved_bytes(m.save_weights))
    labels = (y > 0).astype(np.float64)
    c = venlora.VenloraClassifier(n_estimators=15, n_threads=1)
    c.fit_arrays(x, labels)
    show("classifier", saved_bytes(c.save))
    c3 = venlora.VenloraClassifier(n_estimators=5, n_threads=1, class_count=3)
    c3.fit_arrays(x, np.digitize(y, [-0.5, 0.5]).astype(np.float64))
    show("classifier multiclass", saved_bytes(c3.save))
    groups = np.full(len(y) // 40, 40, dtype=np.int64)
    r = venlora.VenloraRanker(n_estimators=10, n_threads=1)
    r.fit_arrays(x, np.floor(np.clip(y + 2, 0, 4)), groups)
    show("ranker", saved_bytes(r.save))
    q = venlora.QuantileRegressorSet([0.1, 0.5, 0.9], n_estimators=10, n_threads=1)
    q.fit(x, y)
    show("quantile set", q.dumps() if isinstance(q.dumps(), bytes) else q.dumps().encode())
    day = datetime.date(2024, 1, 1)
    rows = [(s, (day + datetime.timedelta(days=k)).isoformat(), float(np.sin(k / 3.0) * 10 + k * 0.1 + j))
            for j, s in enumerate(("a", "b")) for k in range(120)]
    f = venlora.SeasonalNaiveForecaster(7, prediction_interval_levels=[0.8, 0.95])
    f.fit(venlora.ForecastFrame(rows, "D"))
    show("seasonal naive forecaster", saved_bytes(f.save))
    p = venlora.PiecewiseLinearSeasonalForecaster(changepoints=4, weekly_fourier_order=2)
    p.fit(venlora.ForecastFrame(rows, "D"))
    show("piecewise forecaster", p.to_json().encode())
    print("\n".join(lines))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=200000)
    parser.add_argument("--trees", type=int, default=300)
    parser.add_argument("--depth", type=int, default=8)
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--model", help="a model file to reuse (written after the first fit)")
    parser.add_argument("--digests", action="store_true")
    args = parser.parse_args()
    if args.digests:
        digests()
    else:
        bench(args)


if __name__ == "__main__":
    sys.exit(main())
