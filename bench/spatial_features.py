"""Cell-id parsing and expansion, RBF anchor features and initial bearings against their usual peers.

Run from the repository root after ./scripts/build:
    .venv/bin/python bench/spatial_features.py [--cells 1000000] [--points 200000] [--repeats 5] [--threads 1]

- (a) h3_normalize_id_text over real resolution-9 cell texts, then h3_expand_sparse_set_value with
  parents 5 and 7, against h3.str_to_int and two h3.cell_to_parent calls per cell (the parents
  differ in kind: ours are scaffold ids, h3's true parents; the comparison is ids per second).
  Every parsed id must equal h3.str_to_int.
- (b) geo_rbf_anchor_feature_rows_value for points x 32 anchors against scikit-learn rbf_kernel with
  gamma = 1 / (2 l^2), both from the same list of tuples (the peer's np.asarray is timed; its result
  stays an array, ours is a list of lists).
- (c) geo_initial_bearing_unit_vector_rows_latlng_value against pyproj Geod(a=b=6371000).inv
  azimuths turned into (sin, cos) unit vectors, both from the same lists of (lat, lon) tuples.

The peers are installed on first use into bench/.venv-peers (a bench-only directory, never a
dependency of the package). VENLORA_NUM_THREADS and the BLAS/OpenMP thread variables are set to
--threads before anything is imported. Runs are interleaved; min and median of the repeats are
reported with the ratio peer / ours of the medians (above 1: ours is faster).
"""

import argparse
import os
import subprocess
import sys
import time
from pathlib import Path

PEERS = Path(__file__).resolve().parent / ".venv-peers" / f"py{sys.version_info.major}{sys.version_info.minor}"


def pin_threads(threads):
    for name in ("VENLORA_NUM_THREADS", "OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        os.environ[name] = str(threads)


def ensure_peers():
    import numpy

    if not (PEERS / "h3").exists() or not (PEERS / "sklearn").exists() or not (PEERS / "pyproj").exists():
        PEERS.mkdir(parents=True, exist_ok=True)
        (PEERS.parent / ".gitignore").write_text("*\n")
        subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--target", str(PEERS), "h3", "scikit-learn",
                        "pyproj", f"numpy=={numpy.__version__}"], check=True)
    # After the environment's own packages, so its NumPy stays the one in use.
    sys.path.append(str(PEERS))


def timed(fn):
    start = time.perf_counter()
    out = fn()
    return time.perf_counter() - start, out


def summary(label, times):
    times = sorted(times)
    median = times[len(times) // 2]
    print(f"  {label:<58} min {times[0] * 1e3:9.1f} ms  median {median * 1e3:9.1f} ms")
    return median


def interleaved(repeats, ours, peer):
    """Runs both `repeats` times, alternating which goes first; returns their times and last outputs."""
    t_ours, t_peer, out_ours, out_peer = [], [], None, None
    for r in range(repeats):
        order = [("ours", ours), ("peer", peer)] if r % 2 == 0 else [("peer", peer), ("ours", ours)]
        for name, fn in order:
            t, out = timed(fn)
            if name == "ours":
                t_ours.append(t)
                out_ours = out
            else:
                t_peer.append(t)
                out_peer = out
    return t_ours, t_peer, out_ours, out_peer


def bench_cells(native, n, repeats):
    import h3
    import h3.api.basic_int as h3int
    import numpy as np

    rng = np.random.default_rng(1)
    lat = np.degrees(np.arcsin(rng.uniform(-1, 1, n)))
    lng = rng.uniform(-180, 180, n)
    cells = [h3.latlng_to_cell(a, b, 9) for a, b in zip(lat.tolist(), lng.tolist())]

    def ours():
        ids = [native.h3_normalize_id_text(c) for c in cells]
        return ids, native.h3_expand_sparse_set_value(ids, 9, [5, 7])

    def peer():
        ids = [h3.str_to_int(c) for c in cells]
        parents = [(h3int.cell_to_parent(i, 5), h3int.cell_to_parent(i, 7)) for i in ids]
        return ids, parents

    t_ours, t_peer, (ids, expanded), (peer_ids, _) = interleaved(repeats, ours, peer)
    assert ids == peer_ids, "a parsed id differs from h3.str_to_int"
    print(f"(a) {n:,} resolution-9 cells, parents 5 and 7: every id equals h3.str_to_int; "
          f"{len(expanded):,} ids in the expanded set")
    mo = summary("venlora h3_normalize_id_text + h3_expand_sparse_set_value", t_ours)
    mp = summary("h3.str_to_int + 2 x h3.cell_to_parent", t_peer)
    print(f"  cells per second: venlora {n / mo:,.0f}, h3 {n / mp:,.0f}; ratio {mp / mo:.2f}")
    return mp / mo


def bench_rbf(native, n, repeats):
    import numpy as np
    from sklearn.metrics.pairwise import rbf_kernel

    rng = np.random.default_rng(2)
    points = [tuple(p) for p in rng.uniform(0, 1000, (n, 2)).tolist()]
    anchors = [tuple(p) for p in rng.uniform(0, 1000, (32, 2)).tolist()]
    scale = 150.0
    gamma = 1.0 / (2.0 * scale * scale)

    def ours():
        return native.geo_rbf_anchor_feature_rows_value(points, anchors, scale)

    def peer():
        return rbf_kernel(np.asarray(points, dtype=np.float64), np.asarray(anchors, dtype=np.float64), gamma=gamma)

    t_ours, t_peer, mine, theirs = interleaved(repeats, ours, peer)
    diff = float(np.max(np.abs(np.asarray(mine) - theirs)))
    assert diff <= 1e-12, diff
    _, listed = timed(lambda: theirs.tolist())
    t_list = [timed(lambda: theirs.tolist())[0] for _ in range(repeats)]
    print(f"(b) {n:,} points x 32 anchors, length scale {scale}: max |difference| {diff:.2e}")
    mo = summary("venlora geo_rbf_anchor_feature_rows_value (list of lists)", t_ours)
    mp = summary("scikit-learn rbf_kernel (NumPy array)", t_peer)
    ml = sorted(t_list)[len(t_list) // 2]
    print(f"  ratio {mp / mo:.2f}; with the peer's .tolist() ({ml * 1e3:.1f} ms) added: {(mp + ml) / mo:.2f}")
    return mp / mo


def bench_bearings(native, n, repeats):
    import numpy as np
    from pyproj import Geod

    rng = np.random.default_rng(3)
    origins = [tuple(p) for p in np.column_stack([rng.uniform(-80, 80, n), rng.uniform(-180, 180, n)]).tolist()]
    destinations = [tuple(p) for p in np.column_stack([rng.uniform(-80, 80, n), rng.uniform(-180, 180, n)]).tolist()]
    geod = Geod(a=6371000.0, b=6371000.0)

    def ours():
        return native.geo_initial_bearing_unit_vector_rows_latlng_value(origins, destinations)

    def peer():
        o = np.asarray(origins, dtype=np.float64)
        d = np.asarray(destinations, dtype=np.float64)
        azimuth, _, _ = geod.inv(o[:, 1], o[:, 0], d[:, 1], d[:, 0])
        theta = np.radians(azimuth)
        return np.column_stack([np.sin(theta), np.cos(theta)])

    t_ours, t_peer, mine, theirs = interleaved(repeats, ours, peer)
    diff = float(np.max(np.abs(np.asarray(mine) - theirs)))
    assert diff <= 1e-9, diff
    print(f"(c) {n:,} (origin, destination) pairs: max |difference| of the unit vectors {diff:.2e}")
    mo = summary("venlora geo_initial_bearing_unit_vector_rows_latlng_value", t_ours)
    mp = summary("pyproj Geod.inv azimuths as unit vectors", t_peer)
    print(f"  ratio {mp / mo:.2f}")
    return mp / mo


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cells", type=int, default=1_000_000)
    parser.add_argument("--points", type=int, default=200_000)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()
    pin_threads(args.threads)
    ensure_peers()
    from venlora import _native

    print(f"threads {args.threads}, repeats {args.repeats}, Python {sys.version.split()[0]}"
          f"{' (free-threaded)' if hasattr(sys, '_is_gil_enabled') and not sys._is_gil_enabled() else ''}")
    ratios = [bench_cells(_native, args.cells, args.repeats), bench_rbf(_native, args.points, args.repeats),
              bench_bearings(_native, args.points, args.repeats)]
    print("ratios peer/venlora (medians): " + ", ".join(f"{r:.2f}" for r in ratios))


if __name__ == "__main__":
    main()
