"""NeuralEmbeddingFeatures against category_encoders' TargetEncoder, and the
embedding-table checksum against hashlib.

Entity features: SAMPLES samples over IDS entity ids (fixed seed; each id has
a hidden effect, the target is the effect plus noise). Both encoders fit on
80% of the samples and transform the held-out 20%; fit + transform is timed
three times, the two interleaved in a rotating order (min and median). The
accuracy column is the R^2 of a least-squares readout fitted on the training
samples' features and scored on the held-out ones. venlora's pool has
--threads threads (VENLORA_NUM_THREADS, set before the import); the peer is
single-threaded pandas, BLAS pinned to one thread.

Checksum: a table of --table-rows rows of dim 8, written as raw rows; the
bench program bench_embedding_checksum (built by ./scripts/build) computes
the table checksum from them (streamed) and one SHA-256 over the stream built
whole, and Python's hashlib hashes the same bytes; the runs alternate.

Run from the repository root after ./scripts/build (the peer lives only in a
bench environment, never in the package's):
    .venv/bin/python -m venv --system-site-packages bench/.venv-peers
    bench/.venv-peers/bin/pip install category-encoders
    bench/.venv-peers/bin/python bench/compare_entity_embeddings.py [--threads 8] [--samples 1000000]
"""

import argparse
import hashlib
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("--threads", type=int, default=8)
    p.add_argument("--samples", type=int, default=1_000_000)
    p.add_argument("--ids", type=int, default=100_000)
    p.add_argument("--dim", type=int, default=8)
    p.add_argument("--repeats", type=int, default=3)
    p.add_argument("--table-rows", type=int, default=100_000)
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    return p.parse_args()


ARGS = parse()
os.environ["VENLORA_NUM_THREADS"] = str(ARGS.threads)
for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = "1"

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "python"))
from venlora import _native  # noqa: E402
from category_encoders import TargetEncoder  # noqa: E402


def make_samples(seed=20261219):
    rng = np.random.default_rng(seed)
    effect = rng.standard_normal(ARGS.ids)
    ids = rng.integers(0, ARGS.ids, size=ARGS.samples)
    target = effect[ids] + 0.5 * rng.standard_normal(ARGS.samples)
    keys = (ids.astype(np.uint64) * np.uint64(0x9E3779B97F4A7C15)) ^ np.uint64(12345)
    cut = int(0.8 * ARGS.samples)
    return keys[:cut], target[:cut], keys[cut:], target[cut:]


def readout_r2(train_x, train_y, test_x, test_y):
    a = np.column_stack([train_x, np.ones(len(train_x))])
    coef, *_ = np.linalg.lstsq(a, train_y, rcond=None)
    pred = np.column_stack([test_x, np.ones(len(test_x))]) @ coef
    return 1.0 - np.sum((test_y - pred) ** 2) / np.sum((test_y - test_y.mean()) ** 2)


def run_venlora(data):
    ids, y, test_ids, test_y = data
    t0 = time.perf_counter()
    m = _native.NeuralEmbeddingFeatures(ARGS.dim, random_state=7)
    m.fit(ids, y)
    test_x = m.transform(test_ids)
    seconds = time.perf_counter() - t0
    return seconds, m, test_x


def run_target_encoder(data):
    ids, y, test_ids, test_y = data
    train = pd.DataFrame({"id": ids.astype(np.int64)})
    test = pd.DataFrame({"id": test_ids.astype(np.int64)})
    t0 = time.perf_counter()
    enc = TargetEncoder(cols=["id"])
    enc.fit(train, pd.Series(y))
    test_x = enc.transform(test)
    seconds = time.perf_counter() - t0
    return seconds, enc, test_x


def features_bench():
    data = make_samples()
    ids, y, test_ids, test_y = data
    times = {"venlora": [], "TargetEncoder": []}
    last = {}
    runners = [("venlora", run_venlora), ("TargetEncoder", run_target_encoder)]
    for rep in range(ARGS.repeats):
        order = runners[rep % 2:] + runners[:rep % 2]
        for name, run in order:
            seconds, model, test_x = run(data)
            times[name].append(seconds)
            last[name] = (model, test_x)
    v_model, v_test = last["venlora"]
    # The readout sees each training sample's own row.
    v_train = np.array(v_model.transform(ids), dtype=np.float64)
    v_r2 = readout_r2(v_train, y, np.array(v_test, dtype=np.float64), test_y)
    te, te_test = last["TargetEncoder"]
    te_train = te.transform(pd.DataFrame({"id": ids.astype(np.int64)})).to_numpy(dtype=np.float64)
    te_r2 = readout_r2(te_train, y, te_test.to_numpy(dtype=np.float64), test_y)
    print(f"entity features: {ARGS.samples} samples over {ARGS.ids} ids, dim {ARGS.dim}, "
          f"{ARGS.threads} threads, {ARGS.repeats} interleaved runs (fit on 80%, transform 20%)")
    print(f"{'model':<16}{'min s':>9}{'median s':>10}{'held-out R2':>13}")
    for name, r2 in (("venlora", v_r2), ("TargetEncoder", te_r2)):
        print(f"{name:<16}{min(times[name]):>9.3f}{statistics.median(times[name]):>10.3f}{r2:>13.4f}")
    print(f"ratio venlora / TargetEncoder: min {min(times['venlora']) / min(times['TargetEncoder']):.2f}, "
          f"median {statistics.median(times['venlora']) / statistics.median(times['TargetEncoder']):.2f}")


def checksum_bench():
    rng = np.random.default_rng(3)
    ids = np.sort(rng.choice(2**62, size=ARGS.table_rows, replace=False).astype(np.uint64))
    values = rng.uniform(-1, 1, size=(ARGS.table_rows, 8)).astype("<f4")
    rows = np.empty(ARGS.table_rows, dtype=[("id", "<u8"), ("v", "<f4", (8,))])
    rows["id"], rows["v"] = ids, values
    raw = rows.tobytes()
    header = (b"venlora.neural.embedding_table" + struct.pack("<I", 1) + b"\0"
              + struct.pack("<QQ", 8, ARGS.table_rows) + b"\1")
    stream = header + raw
    program = os.path.join(ARGS.build, "bench", "bench_embedding_checksum")
    with tempfile.NamedTemporaryFile(suffix=".rows") as f:
        f.write(raw)
        f.flush()
        ours, whole, py = [], [], []
        for _ in range(ARGS.repeats):
            out = subprocess.run([program, f.name, "8", "1"], check=True, capture_output=True, text=True).stdout
            lines = out.split("\n")
            digest = lines[0].split()[1]
            t_ours, t_whole = map(float, lines[1].split()[1:])
            ours.append(t_ours)
            whole.append(t_whole)
            t0 = time.perf_counter()
            expected = hashlib.sha256(stream).hexdigest()
            py.append(time.perf_counter() - t0)
            assert digest == expected, (digest, expected)
    print(f"\nchecksum of a {ARGS.table_rows}-row table of dim 8 ({len(stream)} bytes), {ARGS.repeats} alternating runs; "
          "digests agree")
    print(f"{'':<28}{'min s':>9}{'median s':>10}")
    for name, t in (("table checksum (streamed)", ours), ("one SHA-256 call, whole", whole), ("hashlib", py)):
        print(f"{name:<28}{min(t):>9.4f}{statistics.median(t):>10.4f}")
    print(f"ratio table checksum / hashlib: min {min(ours) / min(py):.2f}, "
          f"median {statistics.median(ours) / statistics.median(py):.2f}")


if __name__ == "__main__":
    features_bench()
    checksum_bench()
