"""categorical_fit_transform and categorical_transform against scikit-learn and category_encoders.

Run from the repository root after ./scripts/build:
    .venv/bin/python bench/categorical_encoding.py [--rows 1000000] [--repeats 3]

scikit-learn and category_encoders are peers here, never dependencies of the
package: the first run creates bench/.venv-peers from the interpreter of .venv
(so the built extension loads in it), installs them there and re-runs itself
in it.

The table: n rows of 8 text columns, two each of 3, 12, 500 and 50,000
categories, with a schema marking six Categorical and two Ordinal:

    c3a c3b      Categorical, 3 values    -> partitioned (no peer defines it)
    c12a c12b    Categorical, 12 values   -> one-hot      vs OneHotEncoder
    c500a c50ka  Categorical, 500 / 50k   -> target mean  vs TargetEncoder (both libraries)
    c500b c50kb  Ordinal, 500 / 50k       -> ordinal      vs OrdinalEncoder

Every contender takes the same Python input, a list of rows of str, and its
own conversion is timed with it (ours returns lists of floats, the peers NumPy
arrays or DataFrames). Each strategy is timed on its own columns, ours called
with a schema of just those columns, and the whole table once. One process,
contenders interleaved in every repeat, min and median reported; everything
runs on one thread (ours runs attached on the calling thread by design, the
BLAS pools are pinned to 1).

Checked before timing, where the definitions coincide: one-hot and ordinal
values exactly; the target-mean values of categorical_transform (the mapping
over all rows) against scikit-learn's TargetEncoder transform with smooth=10
after a fit, to 1e-9 relative. The fitted target-mean values differ by
definition (leave-one-out here, cross-fitting there) and are not compared.
"""

import argparse
import gc
import json
import os
import pathlib
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
PEERS = ROOT / "bench" / ".venv-peers"


def in_peers_venv():
    try:
        import category_encoders  # noqa: F401
        import sklearn  # noqa: F401
    except ImportError:
        return False
    return True


def reexec_in_peers():
    python = PEERS / "bin" / "python"
    if not python.exists():
        subprocess.run([getattr(sys, "_base_executable", sys.executable), "-m", "venv", str(PEERS)], check=True)
        subprocess.run([str(python), "-m", "pip", "install", "-q", "numpy", "scikit-learn", "category_encoders"],
                       check=True)
    os.execv(str(python), [str(python)] + sys.argv)


def pin_threads():
    for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "NUMEXPR_NUM_THREADS"):
        os.environ[var] = "1"
    os.environ["VENLORA_NUM_THREADS"] = "1"


COLUMNS = [("c3a", 3, "Categorical"), ("c3b", 3, "Categorical"), ("c12a", 12, "Categorical"),
           ("c12b", 12, "Categorical"), ("c500a", 500, "Categorical"), ("c500b", 500, "Ordinal"),
           ("c50ka", 50_000, "Categorical"), ("c50kb", 50_000, "Ordinal")]


def make_table(np, n, seed=17):
    rng = np.random.default_rng(seed)
    cols = []
    for name, v, _ in COLUMNS:
        pool = [f"{name}_{i}" for i in range(v)]  # shared str objects, as a real column would have
        codes = rng.integers(0, v, n)
        codes[:v] = np.arange(v)  # every category occurs
        cols.append([pool[c] for c in codes.tolist()])
    targets = (rng.standard_normal(n) + np.asarray([len(c) for c in cols[6]]) * 0.1).tolist()
    return cols, targets


def rows_of(cols, indices):
    return [list(r) for r in zip(*(cols[i] for i in indices))]


def schema_of(indices):
    return json.dumps({"names": [COLUMNS[i][0] for i in indices], "kinds": [COLUMNS[i][2] for i in indices]})


def timed(fn):
    gc.collect()
    t0 = time.perf_counter()
    out = fn()
    dt = time.perf_counter() - t0
    del out
    return dt


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    pin_threads()
    if not in_peers_venv():
        reexec_in_peers()
    sys.path.insert(0, str(ROOT / "python"))
    import category_encoders as ce
    import numpy as np
    import sklearn
    from sklearn.preprocessing import OneHotEncoder, OrdinalEncoder, TargetEncoder

    from venlora import _native

    n = args.rows
    print(f"rows={n} repeats={args.repeats} sklearn={sklearn.__version__} category_encoders={ce.__version__}")
    t0 = time.perf_counter()
    cols, targets = make_table(np, n)
    print(f"table built in {time.perf_counter() - t0:.1f}s")
    everything = list(range(8))
    onehot_cols, ordinal_cols, target_cols, partition_cols = [2, 3], [5, 7], [4, 6], [0, 1]
    rows_all = rows_of(cols, everything)
    rows_onehot = rows_of(cols, onehot_cols)
    rows_ordinal = rows_of(cols, ordinal_cols)
    rows_target = rows_of(cols, target_cols)
    rows_partition = rows_of(cols, partition_cols)
    s_all, s_onehot, s_ordinal, s_target, s_partition = (schema_of(i) for i in (
        everything, onehot_cols, ordinal_cols, target_cols, partition_cols))
    y = np.asarray(targets)

    # ---------------------------------------------------------------- agreement
    enc_all = _native.categorical_fit_transform(rows_all, targets, s_all)
    encoded_all, text_all = enc_all
    names = json.loads(text_all)["encoded_feature_names"]
    got = np.asarray(encoded_all)
    del enc_all, encoded_all
    ref_onehot = OneHotEncoder(sparse_output=False).fit_transform(rows_onehot)
    onehot_idx = [i for i, nm in enumerate(names) if nm.startswith(("c12a=", "c12b="))]
    assert np.array_equal(got[:, onehot_idx], ref_onehot), "one-hot values differ"
    ref_ordinal = OrdinalEncoder().fit_transform(rows_ordinal)
    assert np.array_equal(got[:, [names.index("c500b"), names.index("c50kb")]], ref_ordinal), "ordinal values differ"
    del got
    te = TargetEncoder(smooth=10.0, target_type="continuous").fit(rows_target, y)
    ref_target = te.transform(rows_target)
    transformed = np.asarray(_native.categorical_transform(rows_all, text_all))
    mean_idx = [names.index("c500a_target_mean"), names.index("c50ka_target_mean")]
    np.testing.assert_allclose(transformed[:, mean_idx], ref_target, rtol=1e-9, atol=1e-12)
    del transformed
    print(f"agreement: one-hot {len(onehot_idx)} columns and ordinal 2 columns equal; "
          f"target-mean transform equals TargetEncoder(smooth=10).transform")

    _, text_onehot = _native.categorical_fit_transform(rows_onehot, targets, s_onehot)
    _, text_ordinal = _native.categorical_fit_transform(rows_ordinal, targets, s_ordinal)
    _, text_target = _native.categorical_fit_transform(rows_target, targets, s_target)
    ohe = OneHotEncoder(sparse_output=False).fit(rows_onehot)
    ord_enc = OrdinalEncoder().fit(rows_ordinal)
    ce_te = ce.TargetEncoder(smoothing=10.0).fit(rows_target, y)

    contenders = {
        # whole table
        "ours fit_transform, 8 columns": lambda: _native.categorical_fit_transform(rows_all, targets, s_all),
        "ours transform, 8 columns": lambda: _native.categorical_transform(rows_all, text_all),
        "sklearn sum of encoders fit_transform, 8 columns": lambda: (
            OneHotEncoder(sparse_output=False).fit_transform(rows_partition),  # the 3-value columns as one-hot
            OneHotEncoder(sparse_output=False).fit_transform(rows_onehot),
            OrdinalEncoder().fit_transform(rows_ordinal),
            TargetEncoder(smooth=10.0, target_type="continuous").fit_transform(rows_target, y)),
        # one-hot
        "ours fit_transform, one-hot 2 columns": lambda: _native.categorical_fit_transform(rows_onehot, targets, s_onehot),
        "sklearn OneHotEncoder fit_transform": lambda: OneHotEncoder(sparse_output=False).fit_transform(rows_onehot),
        "ours transform, one-hot": lambda: _native.categorical_transform(rows_onehot, text_onehot),
        "sklearn OneHotEncoder transform": lambda: ohe.transform(rows_onehot),
        # ordinal
        "ours fit_transform, ordinal 2 columns": lambda: _native.categorical_fit_transform(rows_ordinal, targets, s_ordinal),
        "sklearn OrdinalEncoder fit_transform": lambda: OrdinalEncoder().fit_transform(rows_ordinal),
        "ours transform, ordinal": lambda: _native.categorical_transform(rows_ordinal, text_ordinal),
        "sklearn OrdinalEncoder transform": lambda: ord_enc.transform(rows_ordinal),
        # target mean
        "ours fit_transform, target-mean 2 columns": lambda: _native.categorical_fit_transform(rows_target, targets, s_target),
        "sklearn TargetEncoder fit_transform": lambda: TargetEncoder(smooth=10.0, target_type="continuous").fit_transform(rows_target, y),
        "category_encoders TargetEncoder fit_transform": lambda: ce.TargetEncoder(smoothing=10.0).fit_transform(rows_target, y),
        "ours transform, target-mean": lambda: _native.categorical_transform(rows_target, text_target),
        "sklearn TargetEncoder transform": lambda: te.transform(rows_target),
        "category_encoders TargetEncoder transform": lambda: ce_te.transform(rows_target),
    }
    times = {k: [] for k in contenders}
    for r in range(args.repeats):
        for name, fn in contenders.items():
            times[name].append(timed(fn))
        print(f"repeat {r + 1} done", flush=True)

    print(f"\n{'contender':52s} {'min s':>8s} {'median s':>9s}")
    for name, ts in times.items():
        print(f"{name:52s} {min(ts):8.3f} {statistics.median(ts):9.3f}")

    def ratio(a, b):
        return f"{min(times[a]) / min(times[b]):.2f} (median {statistics.median(times[a]) / statistics.median(times[b]):.2f})"

    print("\nratios ours / peer (min, median); below 1 means ours is faster")
    pairs = [
        ("ours fit_transform, 8 columns", "sklearn sum of encoders fit_transform, 8 columns"),
        ("ours fit_transform, one-hot 2 columns", "sklearn OneHotEncoder fit_transform"),
        ("ours transform, one-hot", "sklearn OneHotEncoder transform"),
        ("ours fit_transform, ordinal 2 columns", "sklearn OrdinalEncoder fit_transform"),
        ("ours transform, ordinal", "sklearn OrdinalEncoder transform"),
        ("ours fit_transform, target-mean 2 columns", "sklearn TargetEncoder fit_transform"),
        ("ours fit_transform, target-mean 2 columns", "category_encoders TargetEncoder fit_transform"),
        ("ours transform, target-mean", "sklearn TargetEncoder transform"),
        ("ours transform, target-mean", "category_encoders TargetEncoder transform"),
        ("ours transform, 8 columns", "ours fit_transform, 8 columns"),
    ]
    for a, b in pairs:
        print(f"  {a:44s} / {b:48s} {ratio(a, b)}")


if __name__ == "__main__":
    main()
