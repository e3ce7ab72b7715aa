"""The booster page's rules for periodic splits: a node tries every interval
between two of its 2k boundaries (the values and the circular midpoints), the
best squared-error gain wins and among equal gains the shorter arc; the choice
does not depend on the thread count, however many distinct values a node has."""

import json

import numpy as np
import pytest

from venlora import _native

P = 24.0


def stump(**kw):
    return _native.VenloraRegressor(n_estimators=1, max_depth=1, learning_rate=1.0, min_samples_leaf=1,
                                    splitters=["periodic_time"], **kw)


def saved(model, tmp_path, name="m.json"):
    path = tmp_path / name
    model.save(str(path))
    return path.read_bytes()


def inside(start, end, v):
    v = np.mod(v, P)
    return (start <= v) & (v <= end) if start <= end else (v >= start) | (v <= end)


def reference_partitions(h, y):
    """Every interval between two boundaries, scored by squared error in NumPy:
    the best gain, and the partitions (as frozensets of left rows) reaching it."""
    u = np.unique(np.mod(h, P))
    gaps = np.mod(np.roll(u, -1) - u, P)
    bounds = np.concatenate([u, np.mod(u + gaps / 2, P)])
    sse = lambda t: float(((t - t.mean()) ** 2).sum()) if t.size else 0.0
    gains = {}
    for s in bounds:
        for e in bounds:
            if s == e:
                continue
            left = inside(s, e, h)
            if left.all() or not left.any():
                continue
            g = sse(y) - sse(y[left]) - sse(y[~left])
            gains[frozenset(np.flatnonzero(left))] = g
    best = max(gains.values())
    return best, {k for k, g in gains.items() if g >= best - 1e-9 * max(1.0, abs(best))}


def band(lo, hi, offset=0.0, hours=range(24), repeat=2):
    h = np.repeat(np.array(list(hours), dtype=float), repeat)
    y = offset + np.where(inside(lo, hi, h), 1.0, 0.0) + 0.01 * np.tile(np.arange(repeat), len(hours))
    return h, y


CASES = {
    "wrapping band 22 to 2": band(22, 2),
    "band 8 to 16": band(8, 16),
    "wrapping band on targets near 1e6": band(21, 3, offset=1e6),
    "hour 0 apart": (np.repeat([0.0, 6, 12, 18], 2), np.repeat([1.0, 0, 0, 0], 2)),
    "two values across midnight": (np.array([1.0, 23, 1, 23]), np.array([0.0, 1, 0.5, 1.5])),
    "fractional hours": (np.round(np.random.default_rng(3).uniform(0, 24, 90), 2),
                         np.random.default_rng(4).standard_normal(90)),
}


@pytest.mark.parametrize("name", list(CASES))
def test_stump_takes_a_best_interval_and_predicts_the_side_means(name, tmp_path):
    h, y = CASES[name]
    m = stump()
    m.fit(np.ascontiguousarray(h[:, None]), y)
    (kind, s), = json.loads(saved(m, tmp_path))["trees"][0]["root"]["Branch"]["split"].items()
    assert kind == "PeriodicInterval"
    left = inside(s["start"], s["end"], h)
    best, partitions = reference_partitions(h, y)
    chosen = frozenset(np.flatnonzero(left))
    assert chosen in partitions or frozenset(np.flatnonzero(~left)) in partitions
    expected = np.where(left, y[left].mean(), y[~left].mean())
    np.testing.assert_allclose(m.predict(np.ascontiguousarray(h[:, None])), expected, rtol=0,
                               atol=1e-9 * max(1.0, np.abs(y).max()))


def test_equal_gains_keep_the_shorter_arc(tmp_path):
    # Hour 0 alone or hours 6, 12 and 18 together split the rows alike; the
    # interval [0, 3] is the shortest that holds hour 0 alone.
    h, y = CASES["hour 0 apart"]
    m = stump()
    m.fit(np.ascontiguousarray(h[:, None]), y)
    (_, s), = json.loads(saved(m, tmp_path))["trees"][0]["root"]["Branch"]["split"].items()
    assert (s["start"], s["end"]) == (0.0, 3.0)


@pytest.mark.parametrize("loss", ["l2", "l1", "huber", "quantile"])
def test_many_distinct_values_give_one_model_on_1_and_8_threads(loss, tmp_path):
    rng = np.random.default_rng(9)
    h = rng.permutation(np.arange(1500) * 0.016)
    if loss != "l2":
        h = h[:400]
    y = ((h >= 22) | (h < 2)) + 0.5 * np.sin(h) + 0.3 * rng.standard_normal(h.size)
    x = np.ascontiguousarray(np.column_stack([h, rng.permutation(h)]))
    files = []
    for threads in (1, 8):
        m = _native.VenloraRegressor(n_estimators=2, max_depth=3, min_samples_leaf=5, loss=loss,
                                     splitters=["periodic_time"], n_threads=threads)
        m.fit(x, y)
        files.append(saved(m, tmp_path, f"t{threads}.json"))
    assert files[0] == files[1]
    assert b'"PeriodicInterval"' in files[0]


@pytest.mark.parametrize("loss, distinct, depth", [("l2", 1200, 2), ("l1", 60, 1)])
def test_nodes_read_in_parallel_chunks_give_one_model_on_1_and_8_threads(loss, distinct, depth, tmp_path):
    # 40,000 rows: above the node size at which the column's rows are read in
    # parallel chunks.
    rng = np.random.default_rng(4)
    h = rng.integers(0, distinct, 40000) * (24.0 / distinct)
    y = ((h >= 22) | (h < 2)) + 0.5 * np.sin(h) + 0.3 * rng.standard_normal(h.size)
    x = np.ascontiguousarray(np.column_stack([h, rng.permutation(h)]))
    files = []
    for threads in (1, 8):
        m = _native.VenloraRegressor(n_estimators=1, max_depth=depth, min_samples_leaf=5, loss=loss,
                                     splitters=["periodic_time"], n_threads=threads)
        m.fit(x, y)
        files.append(saved(m, tmp_path, f"t{threads}.json"))
    assert files[0] == files[1]
    assert b'"PeriodicInterval"' in files[0]
