import json
import math
import threading
import time
from pathlib import Path

import numpy as np
import pytest

from venlora import _native

GP = _native.NearestNeighborGPRegressor


def field(n, seed, scale=20.0):
    rng = np.random.default_rng(seed)
    x = rng.uniform(0.0, scale, size=(n, 2))
    return x, np.sin(x[:, 0] / 3.0) + np.cos(x[:, 1] / 4.0)


def test_configuration_text_and_defaults():
    model = GP()
    assert model.config_json() == (
        '{"anisotropy_angle_degrees":0.0,"anisotropy_scaling":1.0,"brute_force_threshold":2048,'
        '"duplicate_tolerance":0.0,"kernel":"exponential","n_neighbors":16,"nugget":1e-6,"range":1.0,"sill":1.0}'
    )
    assert model.backend() == "cpu"
    assert model.uses_precomputed_distances() is False
    assert json.loads(GP(kernel="RBF").config_json())["kernel"] == "squared_exponential"
    assert json.loads(GP("Matern-5/2", 2.5, n_neighbors=3).config_json())["kernel"] == "matern_5_2"
    cfg = json.loads(GP(brute_force_threshold=0, nugget=0.0, duplicate_tolerance=0.0, anisotropy_angle_degrees=-30).config_json())
    assert (cfg["brute_force_threshold"], cfg["nugget"], cfg["anisotropy_angle_degrees"]) == (0, 0.0, -30.0)


@pytest.mark.parametrize(
    "kwargs, exc, message",
    [
        (dict(n_neighbors=0), ValueError, "invalid input: n_neighbors must be positive"),
        (dict(range=0.0), ValueError, "invalid input: range must be finite and positive"),
        (dict(range=0.0, sill=0.0), ValueError, "invalid input: range must be finite and positive"),
        (dict(nugget=-1.0), ValueError, "invalid input: nugget must be finite and nonnegative"),
        (dict(anisotropy_angle_degrees=math.inf), ValueError, "invalid input: anisotropy angle must be finite"),
        (dict(duplicate_tolerance=-0.5), ValueError, "invalid input: duplicate_tolerance must be finite and nonnegative"),
        (dict(kernel="spline", backend="nonesuch"), ValueError, "invalid input: unknown covariance kernel spline"),
        (dict(backend="nonesuch", range=-1.0), ValueError,
         "invalid input: unknown compute backend nonesuch; expected auto, cpu, cuda, directml, rocm (or hip), metal, "
         "or webgpu"),
    ],
)
def test_construction_refusals(kwargs, exc, message):
    with pytest.raises(exc) as info:
        GP(**kwargs)
    assert str(info.value) == message


def test_construction_argument_types():
    with pytest.raises(OverflowError):
        GP(n_neighbors=-1)
    with pytest.raises(OverflowError):
        GP(brute_force_threshold=2**64)
    for kwargs, name in [(dict(range=None), "range"), (dict(kernel=None), "kernel"), (dict(backend=None), "backend"),
                         (dict(n_neighbors=1.5), "n_neighbors")]:
        with pytest.raises(TypeError, match=f"^argument '{name}': "):
            GP(**kwargs)


def test_predictions_follow_the_local_model():
    x, y = field(300, 1)
    q = np.array([[5.0, 5.0], [12.5, 3.0], x[7]])
    model = GP(range=3.0, sill=1.2, nugget=1e-6, n_neighbors=300)
    model.fit(x, y)
    means, variances, nbrs = model.predict(q)
    # With every point as neighbour this is simple kriging around the mean.
    d = np.hypot(x[:, None, 0] - x[None, :, 0], x[:, None, 1] - x[None, :, 1])
    k = 1.2 * np.exp(-d / 3.0) + 1e-6 * np.eye(len(x))
    kq = 1.2 * np.exp(-np.hypot(q[:, None, 0] - x[None, :, 0], q[:, None, 1] - x[None, :, 1]) / 3.0)
    w = np.linalg.solve(k, kq.T)
    assert np.allclose(means, y.mean() + w.T @ (y - y.mean()), atol=1e-6)
    assert np.allclose(variances, 1.2 + 1e-6 - np.sum(w * kq.T, axis=0), atol=1e-6)
    assert means[2] == pytest.approx(y[7], abs=1e-4)
    assert 0.0 < variances[2] < 1e-4
    assert isinstance(means, list) and isinstance(nbrs[0][0], int)
    assert sorted(nbrs[0]) == list(range(300))


def test_tree_and_scan_and_memory_layout_agree():
    x, y = field(600, 2)
    x[:49] = np.array([[i, j] for i in range(7) for j in range(7)], dtype=float) * 2.0  # equal distances
    q = np.round(field(200, 3)[0] * 2) / 2
    results = []
    for threshold in (599, 600):
        m = GP(kernel="matern32", range=4.0, n_neighbors=10, brute_force_threshold=threshold,
               anisotropy_angle_degrees=25.0, anisotropy_scaling=1.7)
        m.fit(np.asfortranarray(x) if threshold == 599 else x, y)
        results.append(m.predict(q))
        results.append(m.predict(np.asfortranarray(q)))
    assert all(r == results[0] for r in results)
    huge = GP(n_neighbors=10**12)
    huge.fit(x[:20], y[:20])
    exact = GP(n_neighbors=20)
    exact.fit(x[:20], y[:20])
    assert huge.predict(q) == exact.predict(q)


@pytest.mark.parametrize(
    "coords, tolerance, message",
    [
        ([[1.0, 0.0], [1.0, -0.0]], 0.0, "rows 0 and 1"),
        ([[0.0, 0.0], [5.0, 5.0], [0.0, 0.0]], 0.0, "rows 0 and 2"),
        ([[0.0, 0.0], [1.0, 1.0], [1.0, 1.0], [0.0, 0.0]], 0.0, "rows 1 and 2"),
        ([[0.0, 0.0], [1.0, 1.0], [1.0, 1.0], [0.0, 0.0]], 0.1, "rows 0 and 3"),
        ([[0.0, 0.0], [3.0, 4.0]], 5.0, "rows 0 and 1"),
        ([[0.0, 0.0], [1e-300, 0.0]], 0.0, None),
    ],
)
def test_duplicate_rules(coords, tolerance, message):
    model = GP(duplicate_tolerance=tolerance)
    x = np.array(coords)
    if message is None:
        model.fit(x, np.ones(len(x)))
        return
    with pytest.raises(ValueError) as info:
        model.fit(x, np.ones(len(x)))
    assert str(info.value) == f"invalid input: duplicate coordinates at {message}; jitter or aggregate duplicates before fitting"


def test_fit_refusals_keep_the_previous_model():
    x, y = field(50, 4)
    model = GP(n_neighbors=5)
    with pytest.raises(ValueError, match="^model is not fitted$"):
        model.predict(x[:3])
    model.fit(x, y)
    before = model.predict(x[:5] + 0.1)
    bad_y = y.copy()
    bad_y[3] = math.nan
    bad_x = x.copy()
    bad_x[5, 0] = math.inf
    for args, message in [
        ((bad_x, bad_y), "invalid input: non-finite coordinate or target at row 3"),
        ((x, y[:-1]), "invalid input: coords and y must have the same row count"),
        ((np.zeros((0, 2)), np.zeros(0)), "invalid input: at least one observation is required"),
    ]:
        with pytest.raises(ValueError) as info:
            model.fit(*args)
        assert str(info.value) == message
    assert model.predict(x[:5] + 0.1) == before
    for call, exc, message in [
        (lambda: model.fit(np.ones((3, 3)), np.ones(3)), ValueError, "coords must be a two-column array with shape (n, 2)"),
        (lambda: model.fit(x, np.ones(100)[::2]), TypeError, "The given array is not contiguous"),
        (lambda: model.predict(np.ones((4, 4))[:, ::2]), TypeError, "The given array is not contiguous"),
    ]:
        with pytest.raises(exc) as info:
            call()
        assert str(info.value) == message
    for call, name in [(lambda: model.fit(x.tolist(), y), "coords"), (lambda: model.fit(x.astype(np.float32), y), "coords"),
                       (lambda: model.fit(x, y[:, None]), "y"), (lambda: model.predict([[0.0, 0.0]]), "coords"),
                       (lambda: model.fit_from_distance_matrix(np.ones(3), np.ones(3)), "distances")]:
        with pytest.raises(TypeError, match=f"^argument '{name}': "):
            call()
    assert model.predict(x[:5] + 0.1) == before


def test_distance_mode():
    x, y = field(40, 5)
    d = np.hypot(x[:, None, 0] - x[None, :, 0], x[:, None, 1] - x[None, :, 1])
    q = x[:6] + 0.3
    dq = np.hypot(q[:, None, 0] - x[None, :, 0], q[:, None, 1] - x[None, :, 1])
    model = GP(range=2.0, n_neighbors=8)
    model.fit(x, y)
    by_coords = model.predict(q)
    with pytest.raises(ValueError) as info:
        model.predict_from_distance_matrix(dq)
    assert str(info.value) == "invalid input: model was fit with coordinates; use predict for coordinate queries"
    model.fit_from_distance_matrix(d, y)
    assert model.uses_precomputed_distances() is True
    means, variances, nbrs = model.predict_from_distance_matrix(np.asfortranarray(dq))
    assert nbrs == by_coords[2]
    assert np.allclose(means, by_coords[0], atol=1e-12) and np.allclose(variances, by_coords[1], atol=1e-12)
    with pytest.raises(ValueError) as info:
        model.predict(q)
    assert str(info.value) == "invalid input: model was fit with a distance matrix; use predict_from_distance_matrix"
    for rows in (np.ascontiguousarray(dq[:, :-1]), -dq):
        with pytest.raises(ValueError) as info:
            model.predict_from_distance_matrix(rows)
        assert str(info.value) == "invalid input: prediction distance matrix must be finite query-by-training distances"
    # A failing coordinate fit keeps the distance model.
    with pytest.raises(ValueError):
        model.fit(np.zeros((2, 2)), np.ones(2))
    assert model.uses_precomputed_distances() is True
    model.fit(x, y)
    assert model.uses_precomputed_distances() is False


@pytest.mark.parametrize(
    "matrix, message",
    [
        (np.array([[0.0, 1.0], [1.0, 0.0], [1.0, 1.0]]), " must be square with one row per target"),
        (np.array([[0.0, -1.0], [-1.0, 0.0]]), " must contain finite non-negative distances"),
        (np.array([[0.0, 1.0], [1.0 + 2e-10, 0.0]]), " must be symmetric"),
        (np.array([[0.0, 1.0], [math.inf, 0.0]]), " must be symmetric"),
        (np.array([[2e-10, 1.0], [1.0, 0.0]]), " diagonal must be zero"),
    ],
)
def test_distance_matrix_labels(matrix, message):
    with pytest.raises(ValueError) as info:
        GP().fit_from_distance_matrix(matrix, np.ones(2))
    assert str(info.value) == "invalid input: training distance matrix" + message
    GP().fit_from_distance_matrix(np.array([[1e-11, 1.0], [1.0 + 1e-11, 0.0]]), np.ones(2))


def test_indefinite_covariance_reports_the_last_jitter():
    model = GP(nugget=0.0, n_neighbors=3)
    model.fit_from_distance_matrix(np.array([[0.0, 0.0, 0.0], [0.0, 0.0, 100.0], [0.0, 100.0, 0.0]]), np.arange(3.0))
    with pytest.raises(ValueError) as info:
        model.predict_from_distance_matrix(np.ones((1, 3)))
    assert str(info.value) == "linear solve failed: covariance matrix is not positive definite after jitter 0.00000001"


def test_fits_borrow_exclusively_and_predictions_share():
    x, y = field(60000, 6, scale=1000.0)
    model = GP(n_neighbors=8, duplicate_tolerance=1e-9)
    model.fit(x[:1000], y[:1000])
    q = x[:2000] + 0.5
    expected = model.predict(q)
    stop = threading.Event()
    errors = []

    def refit():
        while not stop.is_set():
            try:
                model.fit(x, y)
            except RuntimeError:
                pass  # the main thread held a borrow

    t = threading.Thread(target=refit)
    t.start()
    seen = set()
    end = time.monotonic() + 20.0
    while time.monotonic() < end and len(seen) < 2:
        for call in (lambda: model.predict(q[:5]), lambda: model.fit(x[:10], y[:10])):
            try:
                call()
            except RuntimeError as exc:
                seen.add(str(exc))
    stop.set()
    t.join()
    assert seen == {"Already mutably borrowed", "Already borrowed"}
    model.fit(x[:1000], y[:1000])

    results = [None] * 6

    def predict(i):
        try:
            results[i] = model.predict(q)
        except Exception as exc:  # pragma: no cover - reported below
            errors.append(exc)

    threads = [threading.Thread(target=predict, args=(i,)) for i in range(6)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert not errors
    assert all(r == expected for r in results)


def _twin_site_model(unit):
    # Two sites at distance 0 with nugget 0: K is singular and only the jitter lets it solve.
    pts = np.array([[0.0, 0.0], [0.0, 0.0], [1.0, 0.0], [0.0, 2.0], [2.0, 2.0]])
    queries = np.array([[0.2, 0.1], [1.5, 1.0], [0.0, 0.0]])
    model = GP(range=2.0, sill=1.5 * unit ** 2, nugget=0.0)
    model.fit_from_distance_matrix(np.linalg.norm(pts[:, None] - pts[None], axis=2),
                                   np.array([1.0, 3.0, -1.0, 0.5, 2.0]) * unit)
    means, variances, _ = model.predict_from_distance_matrix(np.linalg.norm(queries[:, None] - pts[None], axis=2))
    return np.asarray(means) / unit, np.asarray(variances) / unit ** 2


@pytest.mark.parametrize("unit", [1e-9, 1e-6, 1e6])
def test_the_jitter_is_a_share_of_the_sill(unit):
    base_means, base_variances = _twin_site_model(1.0)
    means, variances = _twin_site_model(unit)
    # At the twin site the mean is the pair's average, as at unit 1, not the training mean 1.1.
    assert abs(means[2] - 2.0) < 1e-4 and abs(base_means[2] - 2.0) < 1e-4
    np.testing.assert_allclose(means, base_means, rtol=0, atol=1e-4)
    np.testing.assert_allclose(variances, base_variances, rtol=0, atol=1e-6)
    model = GP(nugget=0.0, sill=4.0, n_neighbors=3)
    model.fit_from_distance_matrix(np.array([[0.0, 0.0, 0.0], [0.0, 0.0, 100.0], [0.0, 100.0, 0.0]]), np.arange(3.0))
    with pytest.raises(ValueError) as info:
        model.predict_from_distance_matrix(np.ones((1, 3)))
    assert str(info.value) == "linear solve failed: covariance matrix is not positive definite after jitter 0.00000004"


TWIN_SITES = np.array([[0.0, 0.0], [0.0, 0.0], [1.0, 0.0], [0.0, 2.0], [2.0, 2.0]])
TWIN_VALUES = np.array([1.0, 3.0, -1.0, 0.5, 2.0])
TWIN_QUERIES = np.array([[0.0, 0.0], [1.0, 1.0]])


def _twin_site_limit():
    """Simple kriging with the twins merged into one site holding their mean: the limit of
    any vanishing jitter (the twins' rows of K are equal, so they share the weight evenly);
    the prior mean stays that of all five values. For a unit sill."""
    merged = np.vstack([TWIN_SITES[:1], TWIN_SITES[2:]])
    values = np.concatenate([[TWIN_VALUES[:2].mean()], TWIN_VALUES[2:]])
    K = np.exp(-np.linalg.norm(merged[:, None] - merged[None], axis=2) / 2.0)
    k = np.exp(-np.linalg.norm(TWIN_QUERIES[:, None] - merged[None], axis=2) / 2.0)
    w = np.linalg.solve(K, k.T)
    return TWIN_VALUES.mean() + w.T @ (values - TWIN_VALUES.mean()), 1.0 - np.sum(k.T * w, axis=0)


@pytest.mark.parametrize("mode", ["distances", "coordinates"])
@pytest.mark.parametrize(
    "sill, unit",
    [(s, 1.0) for s in (0.5, 1.0, 1.5, 2.0, 2.5, 10.0)]
    + [(1.5 * k * k, k) for k in (1e-12, 1e-6, 1e-3, 0.1, 3.0, 100.0, 1e3, 1e6, 1e9, 1e12)],
)
def test_twin_sites_predict_the_jitter_limit_at_any_sill(sill, unit, mode):
    # The singular K leaves a last pivot of rounding size whose sign is set by the sill's
    # last bits; it must take the jitter path every time, never solve as if sound.
    # Coordinates refuse exact duplicates, so there the twin sits 1e-300 away: the same K.
    model = GP(range=2.0, sill=sill, nugget=0.0, n_neighbors=5)
    if mode == "distances":
        model.fit_from_distance_matrix(np.linalg.norm(TWIN_SITES[:, None] - TWIN_SITES[None], axis=2), TWIN_VALUES * unit)
        means, variances, _ = model.predict_from_distance_matrix(
            np.linalg.norm(TWIN_QUERIES[:, None] - TWIN_SITES[None], axis=2))
    else:
        model.fit(TWIN_SITES + [[0.0, 0.0], [1e-300, 0.0], [0, 0], [0, 0], [0, 0]], TWIN_VALUES * unit)
        means, variances, _ = model.predict(TWIN_QUERIES)
    limit_means, limit_variances = _twin_site_limit()
    np.testing.assert_allclose(np.asarray(means) / unit, limit_means, rtol=0, atol=1e-4)
    assert abs(means[0] / unit - 2.0) < 1e-4
    np.testing.assert_allclose(np.asarray(variances) / sill, limit_variances, rtol=0, atol=1e-6)
    assert variances[0] > 0.0  # the jitter's own small variance, not an exact fit to one twin


def _cholesky_solve_with_absolute_jitter(K, k):
    """The row-by-row Cholesky solve retried with 1e-11 ... 1e-8 added whatever the sill; None if it fails."""
    a, m = [list(map(float, row)) for row in K], len(k)
    for attempt in range(5):
        if attempt:
            for i in range(m):
                a[i][i] += 10.0 ** (attempt - 12)
        L, ok = [[0.0] * m for _ in range(m)], True
        for i in range(m):
            for j in range(i + 1):
                s = sum(L[i][t] * L[j][t] for t in range(j))
                if i == j:
                    d = a[i][i] - s
                    if not (math.isfinite(d) and d > 0.0):
                        ok = False
                        break
                    L[i][i] = math.sqrt(d)
                else:
                    L[i][j] = (a[i][j] - s) / L[j][j]
            if not ok:
                break
        if ok:
            return np.linalg.solve(np.array(L) @ np.array(L).T, np.asarray(k))
    return None


def test_the_page_quotes_the_twin_sites():
    page = " ".join((Path(__file__).resolve().parents[2] / "docs" / "geostats.md").read_text().split())
    assert ("predict 2.0 at (0, 0), the twin sites' mean, at the values × 1e-9 or × 1e6 as at unit 1 (with the sill "
            "× 1e-18 or × 1e12), where a jitter of 1e-11 whatever the sill would predict the training mean 1.1 at "
            "× 1e-9 and refuse the model at × 1e6") in page
    for unit in (1.0, 1e-9, 1e6):
        assert round(float(_twin_site_model(unit)[0][2]), 4) == 2.0
    pts = np.array([[0.0, 0.0], [0.0, 0.0], [1.0, 0.0], [0.0, 2.0], [2.0, 2.0]])
    y = np.array([1.0, 3.0, -1.0, 0.5, 2.0])
    d = np.linalg.norm(pts[:, None] - pts[None], axis=2)
    for unit, expected in ((1e-9, 1.1), (1e6, None)):
        sill = 1.5 * unit ** 2
        w = _cholesky_solve_with_absolute_jitter(sill * np.exp(-d / 2.0), sill * np.exp(-d[0] / 2.0))
        if expected is None:
            assert w is None
        else:
            assert round(float(y.mean() + w @ (y - y.mean())), 4) == expected


@pytest.mark.parametrize("unit", [1.0, 1e3, 1e6, 1e9])
def test_distance_matrix_symmetry_is_judged_in_the_distances_unit(unit):
    # Mirror entries that differ by 1e-11 of a distance are accepted in any unit, by 2e-10 refused.
    GP().fit_from_distance_matrix(np.array([[0.0, unit], [unit * (1 + 1e-11), 0.0]]), np.ones(2))
    with pytest.raises(ValueError) as info:
        GP().fit_from_distance_matrix(np.array([[0.0, unit], [unit * (1 + 2e-10), 0.0]]), np.ones(2))
    assert str(info.value) == "invalid input: training distance matrix must be symmetric"
    page = " ".join((Path(__file__).resolve().parents[2] / "docs" / "geostats.md").read_text().split())
    assert ("mirror entries differing by at most 1e-10 × the entry, 1e-10 below a distance of 1, so that distances "
            "of 1e3 or 1e9 asymmetric by 1e-11 of their size pass as those of 1 do") in page
