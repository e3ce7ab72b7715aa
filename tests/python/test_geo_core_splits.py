import json

import numpy as np
import pytest

from venlora import _native

TimeIndex = _native.TimeIndex
PanelIndex = _native.PanelIndex
CoordinateMatrix = _native.CoordinateMatrix
SplitManifest = _native.SplitManifest

PROVENANCE = ("sha256:data", "EPSG:3857", "1.0", {"numpy": "2.0"})
METADATA_MESSAGE = "metadata requires sha256 dataset_fingerprint, CRS note, and model version"


def coords(x, y=None):
    return CoordinateMatrix(x, [0.0] * len(x) if y is None else y)


def manifest_dict(m):
    return json.loads(m.to_json())


def test_signatures():
    assert _native.geo_spatial_block_cv.__text_signature__ == (
        '(coords, n_folds, dataset_fingerprint, coordinate_crs_note, model_version, dependency_versions, '
        'random_seed=None, split_id="spatial_block_cv")')
    assert _native.geo_buffered_spatial_cv.__text_signature__ == (
        '(coords, n_folds, buffer_distance, dataset_fingerprint, coordinate_crs_note, model_version, '
        'dependency_versions, random_seed=None, split_id="buffered_spatial_cv", backend="cpu")')
    assert _native.geo_rolling_origin_panel_split.__text_signature__.startswith("(panel, min_train_size, horizon, step,")
    assert _native.geo_spatial_temporal_blocked_split.__text_signature__.startswith(
        "(coords, time, n_spatial_folds, min_train_time, horizon,")
    assert _native.geo_group_spatial_cv.__text_signature__.startswith("(groups, n_folds,")


def test_spatial_block_cv_examples():
    m = _native.geo_spatial_block_cv(coords([3, 1, 2]), 3, *PROVENANCE)
    assert type(m) is SplitManifest
    assert m.folds() == [("block_0", [2, 0], [1]), ("block_1", [1, 0], [2]), ("block_2", [1, 2], [0])]
    d = manifest_dict(m)
    assert (d["split_id"], d["split_kind"], d["row_count"], d["random_seed"]) == (
        "spatial_block_cv", "spatial_block_cv", 3, None)
    assert d["dependency_versions"] == {"numpy": "2.0"}
    sizes = [len(test) for _, _, test in _native.geo_spatial_block_cv(coords(list(range(7))), 3, *PROVENANCE).folds()]
    assert sizes == [2, 2, 3]
    # Rows 1 and 4 are one point: they share a block. -0.0 and 0.0 are one
    # value, so rows 2 and 3 go by their y.
    ties = _native.geo_spatial_block_cv(coords([1, 1, 0.0, -0.0, 1], [5, 2, -9, 9, 2]), 4, *PROVENANCE)
    assert [test for _, _, test in ties.folds()] == [[2], [3], [1, 4], [0]]
    assert ties.folds()[0][1] == [3, 1, 4, 0]
    seeded = _native.geo_spatial_block_cv(coords([3, 1, 2]), 3, *PROVENANCE, random_seed=2**64 - 1, split_id="x")
    assert seeded.folds() == m.folds()
    assert manifest_dict(seeded)["random_seed"] == 2**64 - 1 and manifest_dict(seeded)["split_id"] == "x"


def test_group_spatial_cv_examples():
    m = _native.geo_group_spatial_cv(["b", "a", "b", "c"], 2, *PROVENANCE)
    assert m.folds() == [("group_0", [0, 2], [1, 3]), ("group_1", [1, 3], [0, 2])]
    assert manifest_dict(m)["split_kind"] == "group_spatial_cv"
    held = _native.geo_group_spatial_cv(("a ", "A", "a", "ab"), 4, *PROVENANCE)
    assert [test for _, _, test in held.folds()] == [[1], [2], [0], [3]]
    for groups, k in [(["a", "b"], 3), (["a", "a"], 2), ([], 2), (["a", "b"], 1)]:
        with pytest.raises(ValueError, match="^n_folds must fit the number of groups$"):
            _native.geo_group_spatial_cv(groups, k, *PROVENANCE)
    with pytest.raises(TypeError, match="^argument 'groups': "):
        _native.geo_group_spatial_cv("ab", 2, *PROVENANCE)


def test_rolling_origin_panel_split_examples():
    panel = PanelIndex(list("aabab" "ba"))
    m = _native.geo_rolling_origin_panel_split(panel, 1, 1, 1, *PROVENANCE)
    assert m.folds() == [("origin_1", [0, 2], [1, 4]), ("origin_2", [0, 1, 2, 4], [3, 5])]
    assert manifest_dict(m)["row_count"] == 7
    assert manifest_dict(m)["split_id"] == "rolling_origin_panel_split"
    one = PanelIndex(["e"] * 5)
    assert _native.geo_rolling_origin_panel_split(one, 3, 2, 1, *PROVENANCE).folds() == [("origin_3", [0, 1, 2], [3, 4])]
    assert len(_native.geo_rolling_origin_panel_split(one, 1, 1, 10, *PROVENANCE).folds()) == 1
    for sizes, message in [
        ((4, 2, 1), "not enough panel rows for requested horizon"),
        ((2**64 - 1, 2, 1), "not enough panel rows for requested horizon"),
        ((0, 1, 1), "invalid rolling panel split sizes"),
        ((1, 1, 0), "invalid rolling panel split sizes"),
    ]:
        with pytest.raises(ValueError) as err:
            _native.geo_rolling_origin_panel_split(one, *sizes, *PROVENANCE)
        assert str(err.value) == message
    with pytest.raises(ValueError, match=f"^{METADATA_MESSAGE}$"):
        _native.geo_rolling_origin_panel_split(one, 0, 1, 1, "SHA256:x", "c", "m", {})
    with pytest.raises(ValueError, match="^split manifests require ids and at least one fold$"):
        _native.geo_rolling_origin_panel_split(one, 1, 1, 1, *PROVENANCE, split_id="  ")
    with pytest.raises(TypeError) as err:
        _native.geo_rolling_origin_panel_split(TimeIndex(["2024-03-01"]), 1, 1, 1, *PROVENANCE)
    assert str(err.value) == "argument 'panel': 'TimeIndex' object cannot be converted to 'PanelIndex'"


def test_spatial_temporal_blocked_split_examples():
    time = TimeIndex(["2024-01-02", "2024-01-04", "2024-01-01", "2024-01-03"])
    m = _native.geo_spatial_temporal_blocked_split(coords([0, 1, 2, 3]), time, 2, 2, 2, *PROVENANCE)
    assert m.folds() == [("block_0", [2], [1]), ("block_1", [0], [3])]
    assert manifest_dict(m)["split_kind"] == "spatial_temporal_blocked_split"
    assert manifest_dict(m)["split_id"] == "spatial_temporal_blocked_split"
    sizes = "coordinate, time, and temporal split sizes are inconsistent"
    for args, message in [
        ((coords([0, 1, 2]), time, 2, 1, 1), sizes),
        ((coords([0, 1, 2, 3]), time, 2, 2, 3), sizes),
        ((coords([0, 1, 2, 3]), time, 2, 2**64 - 1, 2), sizes),
        ((coords([0, 1, 2, 3]), time, 1, 2, 2), "n_folds must be between 2 and row count"),
        ((coords([0, 1, 2, 3]), time, 2, 2, 0), "invalid split fold"),
    ]:
        with pytest.raises(ValueError) as err:
            _native.geo_spatial_temporal_blocked_split(*args, *PROVENANCE)
        assert str(err.value) == message
    with pytest.raises(TypeError) as err:
        _native.geo_spatial_temporal_blocked_split([0, 1], time, 2, 2, 2, *PROVENANCE)
    assert str(err.value) == "argument 'coords': 'list' object cannot be converted to 'CoordinateMatrix'"
    with pytest.raises(TypeError, match="^argument 'time': "):
        _native.geo_spatial_temporal_blocked_split(coords([0, 1]), None, 2, 2, 2, *PROVENANCE)


@pytest.mark.parametrize("split", ["block", "group", "rolling", "temporal", "buffered"])
def test_argument_checks_come_first_then_provenance(split):
    c = coords([0, 1, 2, 3])
    calls = {
        "block": lambda *p, **kw: _native.geo_spatial_block_cv(c, 99, *p, **kw),
        "group": lambda *p, **kw: _native.geo_group_spatial_cv(["a"], 99, *p, **kw),
        "rolling": lambda *p, **kw: _native.geo_rolling_origin_panel_split(PanelIndex(["a"]), 0, 1, 1, *p, **kw),
        "temporal": lambda *p, **kw: _native.geo_spatial_temporal_blocked_split(
            c, TimeIndex(["2024-01-01"]), 2, 1, 1, *p, **kw),
        "buffered": lambda *p, **kw: _native.geo_buffered_spatial_cv(c, 1, float("nan"), *p, **kw),
    }
    call = calls[split]
    # A bad fingerprint with an impossible split reports the metadata message.
    for provenance in [("sha256", "c", "m", {}), ("sha256:x", "   ", "m", {}), ("sha256:x", "c", "\t", {})]:
        with pytest.raises(ValueError, match=f"^{METADATA_MESSAGE}$"):
            call(*provenance)
    with pytest.raises(TypeError, match="^argument 'dependency_versions': "):
        call("bad", "c", "m", {"a": 1})
    with pytest.raises(TypeError, match="^argument 'dependency_versions': "):
        call("bad", "c", "m", [("a", "1")])
    with pytest.raises(TypeError, match="^argument 'split_id': "):
        call("bad", "c", "m", {}, split_id=None)
    with pytest.raises(TypeError, match="^argument 'dataset_fingerprint': "):
        call(b"sha256:", "c", "m", {})
    with pytest.raises(OverflowError):
        call("bad", "c", "m", {}, random_seed=-1)
    with pytest.raises(TypeError):
        call("bad", "c", "m")


def brute_force_trains(x, y, folds, buffer):
    """Every (training row, test row) pair compared with NumPy in float64."""
    out = []
    for _, train, test in folds:
        train = np.array(train, dtype=np.int64)
        test = np.array(test, dtype=np.int64)
        dy = y[train][:, None] - y[test][None, :]
        dx = x[train][:, None] - x[test][None, :]
        d = np.sqrt(dy * dy + dx * dx)
        out.append(train[(d > buffer).all(axis=1)].tolist())
    return out


@pytest.mark.parametrize("seed, n, k, buffer", [(1, 400, 5, 4.0), (2, 1000, 3, 0.5), (3, 300, 7, 0.0), (4, 250, 2, 12.5)])
def test_buffered_folds_equal_a_numpy_brute_force(seed, n, k, buffer):
    rng = np.random.default_rng(seed)
    x = rng.uniform(0, 100, n)
    y = rng.uniform(-20, 20, n)
    if buffer == 0.0:
        x[: n // 3] = x[n // 3: 2 * (n // 3)]  # duplicated points meet at distance 0
    c = CoordinateMatrix(x, y)
    m = _native.geo_buffered_spatial_cv(c, k, buffer, *PROVENANCE)
    block = _native.geo_spatial_block_cv(c, k, *PROVENANCE)
    got = m.folds()
    assert [(f, test) for f, _, test in got] == [(f, test) for f, _, test in block.folds()]
    assert [train for _, train, _ in got] == brute_force_trains(x, y, block.folds(), buffer)
    d = manifest_dict(m)
    assert (d["split_kind"], d["split_id"], d["row_count"]) == ("buffered_spatial_cv", "buffered_spatial_cv", n)


def test_buffered_on_an_integer_grid_removes_rows_at_exactly_the_buffer():
    x = np.repeat(np.arange(12.0), 12)
    y = np.tile(np.arange(12.0), 12)
    c = CoordinateMatrix(x, y)
    block = _native.geo_spatial_block_cv(c, 3, *PROVENANCE)
    for buffer in (1.0, 2.0, np.sqrt(2.0)):
        m = _native.geo_buffered_spatial_cv(c, 3, buffer, *PROVENANCE, backend="CPU")
        assert [train for _, train, _ in m.folds()] == brute_force_trains(x, y, block.folds(), buffer)


def test_buffered_refusals_in_order():
    c = coords(list(range(10)))
    for args, kwargs, message in [
        ((1, float("nan")), {}, "buffer_distance must be finite and non-negative"),
        ((2, -1e-320), {}, "buffer_distance must be finite and non-negative"),
        ((1, 1.0), {"backend": "nope"}, "n_folds must be between 2 and row count"),
        ((2, 100.0), {}, "invalid split fold"),
        ((2, 1.0), {"split_id": ""}, "split manifests require ids and at least one fold"),
    ]:
        with pytest.raises(ValueError) as err:
            _native.geo_buffered_spatial_cv(c, *args, *PROVENANCE, **kwargs)
        assert str(err.value) == message
    with pytest.raises(ValueError) as err:
        _native.geo_buffered_spatial_cv(c, 2, 1.0, *PROVENANCE, backend="nope")
    assert "nope" in str(err.value)
    # An unavailable accelerator is refused even for inputs this small.
    from machine_backends import unavailable_message

    with pytest.raises(ValueError) as err:
        _native.geo_buffered_spatial_cv(c, 2, 1.0, *PROVENANCE, backend="cuda")
    assert str(err.value) == unavailable_message("cuda")
    with pytest.raises(TypeError, match="^argument 'backend': "):
        _native.geo_buffered_spatial_cv(c, 2, 1.0, *PROVENANCE, backend=None)
    assert (_native.geo_buffered_spatial_cv(c, 2, -0.0, *PROVENANCE).folds() ==
            _native.geo_buffered_spatial_cv(c, 2, 0.0, *PROVENANCE).folds())


def test_buffered_folds_do_not_depend_on_the_thread_count(thread_counts_agree):
    script = (
        "import numpy as np; from venlora import _native\n"
        "rng = np.random.default_rng(9); x = rng.uniform(0, 1000, 6000); y = rng.uniform(0, 1000, 6000)\n"
        "m = _native.geo_buffered_spatial_cv(_native.CoordinateMatrix(x, y), 5, 12.0, 'sha256:', 'c', 'm', {})\n"
        "print(m.hash())\n"
    )
    thread_counts_agree(script)


def repeated_sites(sites, days, seed):
    """One row per site and day, stored day by day; the sites scattered over
    a plane, two of them on one x when there are enough."""
    rng = np.random.default_rng(seed)
    x = rng.uniform(0, 1000, sites).round(1)
    y = rng.uniform(0, 1000, sites).round(1)
    if sites >= 4:
        x[1] = x[3]
    site = np.tile(np.arange(sites), days)
    stamps = [f"2024-01-{day + 1:02d}" for day in range(days) for _ in range(sites)]
    return site, np.column_stack([x[site], y[site]]), TimeIndex(stamps)


@pytest.mark.parametrize("sites, days, k", [(10, 20, 3), (7, 5, 2), (13, 4, 5), (6, 10, 4), (25, 3, 7), (9, 28, 9)])
def test_no_site_trains_in_the_fold_that_tests_it(sites, days, k):
    site, points, time = repeated_sites(sites, days, seed=sites * days + k)
    c = CoordinateMatrix(points[:, 0], points[:, 1])
    block = _native.geo_spatial_block_cv(c, k, *PROVENANCE).folds()
    tested = sorted(r for _, _, test in block for r in test)
    assert tested == list(range(sites * days))
    blocked = _native.geo_spatial_temporal_blocked_split(c, time, k, (days - 2) * sites, 2 * sites, *PROVENANCE).folds()
    for folds in (block, blocked):
        assert [fold_id for fold_id, _, _ in folds] == [f"block_{j}" for j in range(k)]
        for fold_id, train, test in folds:
            assert test and train
            assert set(site[train].tolist()).isdisjoint(site[test].tolist()), fold_id
    # The blocked split tests, in fold k, the last two days of the sites of block k.
    for (_, _, sites_of_block), (_, _, test) in zip(block, blocked):
        assert set(site[test].tolist()) == set(site[sites_of_block].tolist())


# Rows per site in coordinate order, the fold count, and the sites of each
# block, worked by hand from the cuts at floor(k n / K).
@pytest.mark.parametrize("counts, k, blocks", [
    ([1, 3, 2], 2, [[0, 1], [2]]),                   # cut 3 is 2 rows into site 1 and 1 row before its end
    ([2, 2, 2], 2, [[0], [1, 2]]),                   # cut 3 halves site 1: a tie moves the cut back
    ([8, 1, 1], 3, [[0], [1], [2]]),                 # cuts 3 and 6 both move back to 0: pushed to the next sites
    ([1, 8, 1], 3, [[0], [1], [2]]),                 # cut 3 moves back to 1, cut 6 on to 9
    ([1, 1, 6, 1, 1], 4, [[0, 1], [2], [3], [4]]),   # cut 5 ties back to 2, where cut 2 already is
    ([5, 1, 1, 1], 4, [[0], [1], [2], [3]]),         # cut 2 would reach the start
    ([1, 1, 1, 1, 1], 2, [[0, 1], [2, 3, 4]]),       # distinct points: the cut stays at 2
])
def test_cuts_move_to_the_nearest_site_boundary(counts, k, blocks):
    rng = np.random.default_rng(len(counts) * 10 + k)
    site = rng.permutation(np.repeat(np.arange(len(counts)), counts))
    folds = _native.geo_spatial_block_cv(coords(site.astype(float).tolist()), k, *PROVENANCE).folds()
    assert [sorted(set(site[test].tolist())) for _, _, test in folds] == blocks
    for (_, train, test), held in zip(folds, blocks):
        assert test == sorted(np.flatnonzero(np.isin(site, held)).tolist())
        # Training rows in coordinate order, equal points in row order.
        assert train == [r for r in np.lexsort((np.arange(len(site)), site)).tolist() if site[r] not in held]


@pytest.mark.parametrize("sites, days, k", [(6, 10, 3), (12, 5, 4), (8, 3, 8), (5, 7, 5)])
def test_cuts_already_between_sites_keep_the_equal_count_folds(sites, days, k):
    _, points, _ = repeated_sites(sites, days, seed=3)
    x, y = points[:, 0], points[:, 1]
    c = CoordinateMatrix(x, y)
    order = np.lexsort((np.arange(len(x)), y, x)).tolist()
    bounds = [len(x) * j // k for j in range(k + 1)]
    expected = [(f"block_{j}", order[:bounds[j]] + order[bounds[j + 1]:], sorted(order[bounds[j]:bounds[j + 1]]))
                for j in range(k)]
    assert _native.geo_spatial_block_cv(c, k, *PROVENANCE).folds() == expected


def test_fewer_distinct_points_than_folds_is_refused():
    three_sites = coords([5.0, 1.0, 5.0, 1.0, 5.0, -0.0, 0.0])     # -0.0 and 0.0 are one point
    assert len(_native.geo_spatial_block_cv(three_sites, 3, *PROVENANCE).folds()) == 3
    time = TimeIndex([f"2024-01-0{d}" for d in range(1, 8)])
    calls = [lambda k: _native.geo_spatial_block_cv(three_sites, k, *PROVENANCE),
             lambda k: _native.geo_spatial_temporal_blocked_split(three_sites, time, k, 4, 3, *PROVENANCE),
             lambda k: _native.geo_buffered_spatial_cv(three_sites, k, 0.5, *PROVENANCE)]
    for call in calls:
        for k in (4, 5):
            with pytest.raises(ValueError, match="^n_folds must fit the number of distinct points$"):
                call(k)
        with pytest.raises(ValueError, match="^n_folds must be between 2 and row count$"):
            call(8)


def test_a_stored_manifest_reads_as_saved():
    # Written by a build whose cut split the site at x = 1 (rows 1, 3 and 4).
    saved = ('{"split_id":"saved","split_kind":"spatial_block_cv","row_count":6,"folds":[{"fold_id":"block_0",'
             '"train_indices":[4,0,5],"test_indices":[1,2,3]},{"fold_id":"block_1","train_indices":[2,1,3],'
             '"test_indices":[0,4,5]}],"dataset_fingerprint":"sha256:data","coordinate_crs_note":"EPSG:3857",'
             '"model_version":"1.0","dependency_versions":{"numpy":"2.0"},"random_seed":null}')
    loaded = SplitManifest.from_json(saved)
    assert loaded.folds() == [("block_0", [4, 0, 5], [1, 2, 3]), ("block_1", [2, 1, 3], [0, 4, 5])]
    assert loaded.to_json() == saved
    assert loaded.hash() == "sha256:c11486bfa514b7f5155934e177bd60b2ae2abef091325567e419b4b7384ac7ac"
    # The same frame split today keeps the site whole.
    fresh = _native.geo_spatial_block_cv(coords([2.0, 1.0, 0.0, 1.0, 1.0, 2.0]), 2, *PROVENANCE, split_id="saved")
    assert fresh.folds() == [("block_0", [0, 5], [1, 2, 3, 4]), ("block_1", [2, 1, 3, 4], [0, 5])]


def test_site_blocks_do_not_depend_on_the_thread_count(thread_counts_agree):
    script = (
        "from test_geo_core_splits import repeated_sites, PROVENANCE; from venlora import _native\n"
        "_, points, time = repeated_sites(40, 25, seed=5)\n"
        "c = _native.CoordinateMatrix(points[:, 0], points[:, 1])\n"
        "for m in (_native.geo_spatial_block_cv(c, 6, *PROVENANCE),\n"
        "          _native.geo_spatial_temporal_blocked_split(c, time, 6, 800, 80, *PROVENANCE),\n"
        "          _native.geo_buffered_spatial_cv(c, 6, 30.0, *PROVENANCE)):\n"
        "    print(m.hash())\n"
    )
    thread_counts_agree(script)


def zero_site_frame(sites, axis, seed):
    """A site at 0 whose coordinate reads -0.0 on five rows and 0.0 on three,
    then sites at 10, 20, ... of four and three rows, in shuffled row order;
    the other coordinate is 3 everywhere. Returns the site of every row and
    the coordinates."""
    values = [-0.0] * 5 + [0.0] * 3
    site = [0] * 8
    for s in range(1, sites):
        rows = 4 if s % 2 else 3
        values += [10.0 * s] * rows
        site += [s] * rows
    perm = np.random.default_rng(seed).permutation(len(values))
    values = [values[p] for p in perm]
    site = np.array(site)[perm]
    other = [3.0] * len(values)
    return site, (CoordinateMatrix(values, other) if axis == "x" else CoordinateMatrix(other, values))


@pytest.mark.parametrize("axis", ["x", "y"])
@pytest.mark.parametrize("k", [2, 3])
def test_a_site_written_with_both_zeros_is_one_point(axis, k):
    site, c = zero_site_frame(k, axis, seed=k)
    n = len(site)
    # Coordinate order: by site, rows of one site in row order. The blocks
    # are the sites, one each (their cuts move to the site boundaries).
    order = np.lexsort((np.arange(n), site)).tolist()
    expected = [(f"block_{j}", [r for r in order if site[r] != j], np.flatnonzero(site == j).tolist())
                for j in range(k)]
    assert _native.geo_spatial_block_cv(c, k, *PROVENANCE).folds() == expected
    # The splits built on the blocks hold each site on one side of every fold.
    time = TimeIndex([f"2024-01-{1 + r % 4:02d}" for r in range(n)])
    for m in (_native.geo_buffered_spatial_cv(c, k, 0.5, *PROVENANCE),
              _native.geo_spatial_temporal_blocked_split(c, time, k, n // 2, n // 4, *PROVENANCE)):
        for _, train, test in m.folds():
            assert not set(site[train].tolist()) & set(site[test].tolist())
        assert [set(site[test].tolist()) for _, _, test in m.folds()] == [{j} for j in range(k)]


@pytest.mark.parametrize("points", [
    [(-0.0, 1.0), (0.0, 1.0), (-0.0, 1.0)],
    [(1.0, 0.0), (1.0, -0.0), (1.0, -0.0)],
    [(-0.0, -0.0), (0.0, 0.0), (0.0, -0.0)],
])
def test_one_point_written_with_signed_zeros_is_refused_for_two_folds(points):
    c = CoordinateMatrix([p[0] for p in points], [p[1] for p in points])
    time = TimeIndex(["2024-01-01", "2024-01-02", "2024-01-03"])
    calls = [lambda: _native.geo_spatial_block_cv(c, 2, *PROVENANCE),
             lambda: _native.geo_buffered_spatial_cv(c, 2, 0.5, *PROVENANCE),
             lambda: _native.geo_spatial_temporal_blocked_split(c, time, 2, 2, 1, *PROVENANCE)]
    for call in calls:
        with pytest.raises(ValueError, match="^n_folds must fit the number of distinct points$"):
            call()


# Frames with one kind of zero in each coordinate, and the hashes that the
# release before one key for both zeros gave their manifests.
ONE_ZERO_X = [-0.0, 1.0, -1.0, -0.0, 2.0, 1.0, -1.0, 2.0]    # -0.0 in x, 0.0 in y
ONE_ZERO_Y = [0.0, 4.0, 0.0, 0.0, 4.0, 4.0, 0.0, 4.0]


@pytest.mark.parametrize("x, y, k, saved", [
    (ONE_ZERO_X, ONE_ZERO_Y, 2, "a2cb488ab175e7006d78bdd4ac9b3dd577b4ef559f9fb146a23409dc5f34dedb"),
    (ONE_ZERO_X, ONE_ZERO_Y, 4, "5bd58f707432af29bec1d0b130cbb96c75009b1d2982757f99c62960b474d832"),
    ([1e-300, -0.0, -1e-300, 5.0, -0.0, 5.0], [-0.0, 7.0, -0.0, -0.0, 7.0, 3.0], 3,
     "2ccb0dc7ae14de7e2bca291504fe43f977aff3d0924e3294e82a7fec315332af"),
    ([0.0, 3.0, 0.0, -2.0, 3.0, -2.0], [-0.0, 1.0, -0.0, -0.0, 1.0, -0.0], 3,
     "15f3304c847b8f2ad0246d5b1b328435368a8657a947e870ad8e7fa14220437b"),
])
def test_frames_with_one_zero_per_coordinate_keep_their_blocks(x, y, k, saved):
    m = _native.geo_spatial_block_cv(CoordinateMatrix(x, y), k, *PROVENANCE)
    assert m.hash() == "sha256:" + saved
    if x is ONE_ZERO_X:
        # Two rows a site, so the equal-count cuts fall between sites.
        order = np.lexsort((np.arange(8), y, x)).tolist()
        bounds = [8 * j // k for j in range(k + 1)]
        assert m.folds() == [(f"block_{j}", order[:bounds[j]] + order[bounds[j + 1]:],
                              sorted(order[bounds[j]:bounds[j + 1]])) for j in range(k)]


def test_splits_on_one_zero_per_coordinate_keep_their_manifests():
    c = CoordinateMatrix(ONE_ZERO_X, ONE_ZERO_Y)
    time = TimeIndex(["2024-01-01" if r in (0, 1, 2, 4) else "2024-01-02" for r in range(8)])
    hashes = [_native.geo_spatial_temporal_blocked_split(c, time, 2, 4, 4, *PROVENANCE).hash(),
              _native.geo_spatial_temporal_blocked_split(c, time, 4, 4, 4, *PROVENANCE).hash(),
              _native.geo_buffered_spatial_cv(c, 4, 1.5, *PROVENANCE).hash()]
    assert hashes == ["sha256:3f9f85c8865f14c29d51017d9e03558f84e06b347a7629105652816a36f3355d",
                      "sha256:74a0ef92876a759bb9cb2210dae52cceadd3501bdcadf6f90a7e3beaf643ec9c",
                      "sha256:44e3c11ecb90eb0f09a5d29b584e58f6d419820e878d78b5c1be2e2e27b1b194"]


def test_a_manifest_stored_with_the_zeros_apart_reads_as_saved():
    # Written by a build that put the -0.0 rows (0, 1) and the 0.0 row (2) of
    # one site in two blocks.
    saved = ('{"split_id":"zeros","split_kind":"spatial_block_cv","row_count":4,"folds":[{"fold_id":"block_0",'
             '"train_indices":[2,3],"test_indices":[0,1]},{"fold_id":"block_1","train_indices":[0,1],'
             '"test_indices":[2,3]}],"dataset_fingerprint":"sha256:data","coordinate_crs_note":"EPSG:3857",'
             '"model_version":"1.0","dependency_versions":{"numpy":"2.0"},"random_seed":null}')
    loaded = SplitManifest.from_json(saved)
    assert loaded.folds() == [("block_0", [2, 3], [0, 1]), ("block_1", [0, 1], [2, 3])]
    assert loaded.to_json() == saved
    assert loaded.hash() == "sha256:2c91a71e70d6166b780ea4add493cafc8ad50a06e2133f49ab7a9a6ec4caa31a"
    fresh = _native.geo_spatial_block_cv(coords([-0.0, -0.0, 0.0, 1.0]), 2, *PROVENANCE, split_id="zeros")
    assert fresh.folds() == [("block_0", [3], [0, 1, 2]), ("block_1", [0, 1, 2], [3])]
