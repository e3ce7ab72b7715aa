"""The market lane relationship search against the same pair statistics in
NumPy (masked sums per candidate pair) and in pandas (DataFrame.corr over
each lane's candidate columns), interleaved.

bench_market_bench generates the panel (2,000 lanes, 730 days, about 40
candidates per lane from shared origins, destinations and reverse lanes) and
writes it with the pairs its search kept. The peers compute every candidate
pair's correlation over the jointly observed days and the seven weekday
weights of the kept pairs, which is the arithmetic of the search; the 200
expert priors' extra candidates are left to the C++ side. Our time is the
search alone, measured inside the bench program at 1 and 8 threads. NumPy
and pandas run on one thread (BLAS pinned; both are elementwise here).
Reports min and median of the repeats and the largest differences.

    .venv/bin/python bench/market_relationships.py [--repeats 5] [--build build]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("--repeats", type=int, default=5)
parser.add_argument("--build", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build"))
parser.add_argument("--no-pandas", action="store_true")
args = parser.parse_args()

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = "1"

import numpy as np  # noqa: E402

BENCH = os.path.join(args.build, "bench", "bench_market_bench")
LANES, DAYS = 2000, 730


def run_ours(threads, out_dir=None):
    cmd = [BENCH, str(threads), "1"] + ([out_dir] if out_dir else [])
    res = json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)
    return res["search"][0], res


tmp = tempfile.mkdtemp(prefix="market_bench_")
_, first = run_ours(1, tmp)
R = np.fromfile(os.path.join(tmp, "residuals.f64")).reshape(DAYS, LANES)
O = np.fromfile(os.path.join(tmp, "observed.u8"), dtype=np.uint8).reshape(DAYS, LANES).astype(bool)
origin = np.fromfile(os.path.join(tmp, "origin.i32"), dtype=np.int32)
destination = np.fromfile(os.path.join(tmp, "destination.i32"), dtype=np.int32)
weekday = np.fromfile(os.path.join(tmp, "timestamps.i64"), dtype=np.int64) % 7
kept = np.fromfile(os.path.join(tmp, "pairs.i64"), dtype=np.int64).reshape(-1, 2)
ours_periodic = np.fromfile(os.path.join(tmp, "periodic.f64")).reshape(-1, 7)

# Candidate pairs (a, c): shared origin, shared destination or reverse lane.
by_origin = {o: np.flatnonzero(origin == o) for o in np.unique(origin)}
by_destination = {d: np.flatnonzero(destination == d) for d in np.unique(destination)}
candidates = []
for a in range(LANES):
    c = np.concatenate([by_origin[origin[a]], by_destination[destination[a]],
                        np.flatnonzero((origin == destination[a]) & (destination == origin[a]))])
    c = np.unique(c)
    candidates.append(c[c != a])
pair_a = np.concatenate([np.full(len(c), a) for a, c in enumerate(candidates)])
pair_c = np.concatenate(candidates)
print(f"{len(pair_a)} candidate pairs ({len(pair_a) / LANES:.1f} per lane), {len(kept)} kept", file=sys.stderr)


def numpy_pairs(a_idx, c_idx, chunk=8000):
    """One-pass masked sums per pair, as the search computes r."""
    out = np.empty(len(a_idx))
    for s in range(0, len(a_idx), chunk):
        a, c = a_idx[s:s + chunk], c_idx[s:s + chunk]
        m = O[:, a] & O[:, c]
        x = np.where(m, R[:, a], 0.0)
        y = np.where(m, R[:, c], 0.0)
        n = m.sum(0).astype(float)
        sx, sy = x.sum(0), y.sum(0)
        with np.errstate(divide="ignore", invalid="ignore"):
            vx = (x * x).sum(0) - sx * sx / n
            vy = (y * y).sum(0) - sy * sy / n
            r = ((x * y).sum(0) - sx * sy / n) / np.sqrt(vx * vy)
        out[s:s + chunk] = np.where((n > 2) & (vx > 1e-12) & (vy > 1e-12), r, 0.0)
    return out


def numpy_weekday(a_idx, c_idx, base, chunk=8000):
    """Two-pass correlation per weekday of each pair, then the weights."""
    out = np.empty((len(a_idx), 7))
    for s in range(0, len(a_idx), chunk):
        a, c, b = a_idx[s:s + chunk], c_idx[s:s + chunk], base[s:s + chunk]
        joint = O[:, a] & O[:, c]
        for w in range(7):
            rows = weekday == w
            m = joint[rows]
            x, y = R[rows][:, a], R[rows][:, c]
            n = m.sum(0)
            with np.errstate(divide="ignore", invalid="ignore"):
                mx = np.where(m, x, 0.0).sum(0) / n
                my = np.where(m, y, 0.0).sum(0) / n
                dx, dy = np.where(m, x - mx, 0.0), np.where(m, y - my, 0.0)
                sxx, syy = (dx * dx).sum(0), (dy * dy).sum(0)
                cc = (dx * dy).sum(0) / np.sqrt(sxx * syy)
            cc = np.where((sxx <= 1e-12) | (syy <= 1e-12) | ~(cc > 0), 0.0, cc)
            cc = np.where(n < 3, b, cc)
            out[s:s + chunk, w] = np.minimum(0.5 + 0.5 * (0.3 * cc + 0.7 * b), 1.0)
    return out


def run_numpy():
    start = time.perf_counter()
    r = numpy_pairs(pair_a, pair_c)
    lookup = dict(zip(zip(pair_a.tolist(), pair_c.tolist()), r.tolist()))
    base = np.array([max(lookup.get((a, c), 0.0), 0.0) for a, c in kept.tolist()])
    weights = numpy_weekday(kept[:, 0], kept[:, 1], base)
    return time.perf_counter() - start, r, weights


def run_pandas():
    import pandas as pd
    start = time.perf_counter()
    masked = pd.DataFrame(np.where(O, R, np.nan))
    r = []
    for a, c in enumerate(candidates):
        cols = np.concatenate([[a], c])
        r.append(masked[cols].corr(min_periods=3).to_numpy()[0, 1:])
    per_weekday = [masked[weekday == w] for w in range(7)]
    by_lane = {}
    for k, (a, c) in enumerate(kept.tolist()):
        by_lane.setdefault(a, []).append((k, c))
    weekday_r = np.zeros((len(kept), 7))
    for a, items in by_lane.items():
        cols = [a] + [c for _, c in items]
        for w in range(7):
            corr = per_weekday[w][cols].corr(min_periods=3).to_numpy()[0, 1:]
            for (k, _), v in zip(items, corr):
                weekday_r[k, w] = v
    return time.perf_counter() - start, np.concatenate(r), weekday_r


times = {"ours_1": [], "ours_8": [], "numpy": [], "pandas": []}
for rep in range(args.repeats):
    times["ours_1"].append(run_ours(1)[0])
    t, r_np, w_np = run_numpy()
    times["numpy"].append(t)
    times["ours_8"].append(run_ours(8)[0])
    if not args.no_pandas:
        t, r_pd, wr_pd = run_pandas()
        times["pandas"].append(t)

print(json.dumps({k: {"min": min(v), "median": statistics.median(v)} for k, v in times.items() if v}, indent=1))
# Pairs that only an expert prior brought in have no NumPy correlation.
in_candidates = set(zip(pair_a.tolist(), pair_c.tolist()))
rows = np.array([(a, c) in in_candidates for a, c in kept.tolist()])
print(f"weekday weights of {rows.sum()} candidate pairs, ours vs NumPy: "
      f"max |diff| {np.abs(ours_periodic[rows] - w_np[rows]).max():.3g}")
if not args.no_pandas:
    both = np.isfinite(r_pd)
    print(f"pair correlations, NumPy vs pandas: max |diff| {np.abs(r_np[both] - r_pd[both]).max():.3g}")
for peer in ("numpy", "pandas"):
    if times[peer]:
        for ours in ("ours_1", "ours_8"):
            print(f"{peer} / {ours} (median): {statistics.median(times[peer]) / statistics.median(times[ours]):.1f}x")
