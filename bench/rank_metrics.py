"""Rank buckets and the rank portfolio summary against pandas and NumPy.

Run from the repository root after ./scripts/build:
    .venv/bin/python bench/rank_metrics.py [--repeats 9] [--threads 1]

pandas and NumPy are peers here, never dependencies of the package: the first
run creates bench/.venv-peers from the interpreter of .venv (so the built
extension loads in it), installs them there and re-runs itself in it.

One process, interleaved and repeated (min and median per contender), on the
same inputs with matched settings; every contender runs on the given number
of threads (BLAS pools pinned, VENLORA_NUM_THREADS for ours). Results are
checked to agree before anything is timed:
  - rank_buckets_value on 1,000,000 values with ties, including the conversion
    of the NumPy input and of the list result, against pandas qcut of
    rank(method="first") and a NumPy argsort bucketing: bucket for bucket;
  - rank_portfolio_summary_value on 100,000 assets in 5 buckets, including the
    conversion of the rows and of the JSON text, against a straightforward
    NumPy implementation of the same definitions: values to 1e-12.
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
PEERS = ROOT / "bench" / ".venv-peers"


def in_peers_venv():
    try:
        import numpy  # noqa: F401
        import pandas  # noqa: F401
    except ImportError:
        return False
    return True


def reexec_in_peers(threads):
    python = PEERS / "bin" / "python"
    if not python.exists():
        subprocess.run([getattr(sys, "_base_executable", sys.executable), "-m", "venv", str(PEERS)], check=True)
        subprocess.run([str(python), "-m", "pip", "install", "-q", "numpy", "pandas"], check=True)
    os.execv(str(python), [str(python)] + sys.argv)


def pin_threads(threads):
    for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "NUMEXPR_NUM_THREADS"):
        os.environ[var] = str(threads)
    os.environ["VENLORA_NUM_THREADS"] = str(threads)


def numpy_buckets(np, values, bucket_count):
    n = len(values)
    # Value ascending (-0 below +0), ties by position.
    order = np.lexsort((np.arange(n), ~np.signbit(values), values))
    ranks = np.empty(n, dtype=np.int64)
    ranks[order] = np.arange(n)
    return np.minimum(bucket_count - 1, ranks * bucket_count // n)


def pandas_buckets(pd, values, bucket_count):
    return pd.qcut(pd.Series(values).rank(method="first"), bucket_count, labels=False).to_numpy()


def numpy_summary(np, ids, actual, predicted, bucket_count, calibration, shrinkage):
    n, b = len(ids), bucket_count
    observed = numpy_buckets(np, actual, b)
    predicted_buckets = numpy_buckets(np, predicted, b)
    probabilities = shrinkage * calibration[predicted_buckets] + (1.0 - shrinkage) * (1.0 / b)
    cumulative = np.cumsum(probabilities, axis=1)[:, : b - 1]
    indicator = np.arange(b - 1)[None, :] >= observed[:, None]
    rps = ((cumulative - indicator) ** 2).sum(axis=1) / (b - 1)
    order = np.lexsort((np.arange(n), ids, ~np.signbit(predicted), predicted))
    k = max(n // 5, 1)
    shorts, longs = order[:k], order[::-1][:k]
    weight = 0.5 / k
    decision_ids = np.concatenate([ids[longs], ids[shorts]])
    sides = np.concatenate([np.zeros(k, np.int8), np.ones(k, np.int8)])
    decision_order = np.lexsort((decision_ids, sides))
    rows = np.concatenate([longs, shorts])[decision_order]
    weights = np.concatenate([np.full(k, weight), np.full(k, -weight)])[decision_order]
    contributions = actual[rows] * weights
    is_long = sides[decision_order] == 0
    exact = observed == predicted_buckets
    extreme = (predicted_buckets == 0) | (predicted_buckets == b - 1)
    # The definitions sum left to right, in decision order: a running sum.
    def total(x):
        return np.cumsum(x)[-1] if len(x) else 0.0

    long_return = total(contributions[is_long])
    short_return = total(contributions[~is_long])
    return {
        "observed": observed, "predicted": predicted_buckets, "probabilities": probabilities, "rps": rps,
        "mean_rps": total(rps) / n, "decision_rows": rows, "weights": weights,
        "portfolio": {"long_count": int(is_long.sum()), "short_count": int((~is_long).sum()),
                      "gross_exposure": total(np.abs(weights)), "net_exposure": total(weights),
                      "long_return": long_return, "short_return": short_return,
                      "net_return": short_return + long_return},
        "rank_hit_rates": {"asset_count": n, "exact_bucket_rate": exact.mean(),
                           "within_one_bucket_rate": (np.abs(observed - predicted_buckets) <= 1).mean(),
                           "directional_extreme_count": int(extreme.sum()),
                           "directional_extreme_rate": (exact & extreme).sum() / max(extreme.sum(), 1)},
    }


def check_summary(np, text, ref, ids):
    got = json.loads(text)
    assets = got["assets"]
    assert [a["observed_rank_bucket"] for a in assets] == ref["observed"].tolist()
    assert [a["predicted_rank_bucket"] for a in assets] == ref["predicted"].tolist()
    np.testing.assert_allclose([a["rank_probabilities"] for a in assets], ref["probabilities"], rtol=0, atol=1e-12)
    np.testing.assert_allclose([a["rps"] for a in assets], ref["rps"], rtol=0, atol=1e-12)
    assert abs(got["mean_rps"] - ref["mean_rps"]) <= 1e-12
    assert [d["series_id"] for d in got["decisions"]] == ids[ref["decision_rows"]].tolist()
    np.testing.assert_allclose([d["weight"] for d in got["decisions"]], ref["weights"], rtol=0, atol=1e-12)
    for key, value in ref["portfolio"].items():
        assert abs(got["portfolio"][key] - value) <= 1e-12, key
    for key, value in ref["rank_hit_rates"].items():
        assert abs(got["rank_hit_rates"][key] - value) <= 1e-12, key
    assert got["decision_return"] == got["portfolio"]["net_return"]


def interleaved(contenders, repeats):
    times = {name: [] for name in contenders}
    for _ in range(repeats):
        for name, fn in contenders.items():
            start = time.perf_counter()
            fn()
            times[name].append(time.perf_counter() - start)
    return {name: (min(t), sorted(t)[len(t) // 2]) for name, t in times.items()}


def report(title, results, ours):
    print(title)
    base_min, base_median = results[ours]
    for name, (lo, median) in results.items():
        print(f"  {name:<36} min {lo * 1e3:9.2f} ms  median {median * 1e3:9.2f} ms"
              f"  ours / this: {base_min / lo:5.2f} (min) {base_median / median:5.2f} (median)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=9)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--values", type=int, default=1_000_000)
    parser.add_argument("--assets", type=int, default=100_000)
    args = parser.parse_args()
    pin_threads(args.threads)
    if not in_peers_venv():
        reexec_in_peers(args.threads)
    sys.path.insert(0, str(ROOT / "python"))

    import numpy as np
    import pandas as pd

    from venlora import _native

    rng = np.random.default_rng(20261217)

    # Rank buckets: values with many ties.
    values = np.round(rng.standard_normal(args.values), 2)
    ours = np.asarray(_native.rank_buckets_value(values, 5))
    assert (ours == pandas_buckets(pd, values, 5)).all()
    assert (ours == numpy_buckets(np, values, 5)).all()
    results = interleaved({
        "venlora rank_buckets_value": lambda: _native.rank_buckets_value(values, 5),
        "pandas qcut(rank(method='first'))": lambda: pandas_buckets(pd, values, 5),
        "numpy argsort bucketing": lambda: numpy_buckets(np, values, 5),
    }, args.repeats)
    report(f"rank buckets of {args.values:,} values, 5 buckets, {args.threads} thread(s)", results,
           "venlora rank_buckets_value")

    # Rank portfolio summary.
    n = args.assets
    ids = np.array([f"asset_{i:06d}" for i in rng.permutation(n)])
    actual = np.round(rng.standard_normal(n) * 0.02, 4)
    predicted = np.round(actual * 0.3 + rng.standard_normal(n) * 0.01, 4)
    calibration = rng.dirichlet(np.ones(5), 5)
    calibration /= calibration.sum(axis=1, keepdims=True)
    shrinkage = 0.3
    rows = list(zip(ids.tolist(), actual.tolist(), predicted.tolist()))
    cal_rows = calibration.tolist()
    ref = numpy_summary(np, ids, actual, predicted, 5, calibration, shrinkage)
    check_summary(np, _native.rank_portfolio_summary_value(rows, 5, cal_rows, shrinkage), ref, ids)
    results = interleaved({
        "venlora rank_portfolio_summary_value": lambda: _native.rank_portfolio_summary_value(
            rows, 5, cal_rows, shrinkage),
        "numpy reference": lambda: numpy_summary(np, ids, actual, predicted, 5, calibration, shrinkage),
    }, args.repeats)
    report(f"rank portfolio summary of {n:,} assets, 5 buckets, {args.threads} thread(s)", results,
           "venlora rank_portfolio_summary_value")


if __name__ == "__main__":
    main()
