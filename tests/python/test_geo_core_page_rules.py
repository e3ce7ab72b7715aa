"""The rules that docs/geo_core.md states about the overlay's distance term,
scaffold ids, the parent checks, group folds, block cuts between sites and
manifests read back."""

import json
import math

import numpy as np
import pytest

import venlora

ZONE = {"features": [{"id": "z", "geometry": {"type": "Polygon",
                                              "coordinates": [[[0, 0], [10, 0], [10, 10], [0, 10], [0, 0]]]}}]}
POINTS = {"features": [{"id": "a", "geometry": {"type": "Point", "coordinates": [1.0, 2.0]},
                        "properties": {"v": 2.0}}]}


@pytest.mark.parametrize("options,enabled,source", [
    ({}, None, None),
    ({"kernel": "gaussian", "distance_alpha": 1.0}, False, None),                     # no origin
    ({"origin": (1.0, 2.0), "kernel": "gaussian", "distance_alpha": 0.0}, False, "origin"),
    ({"origin": (1.0, 2.0), "kernel": "none", "distance_alpha": 1.0}, False, "origin"),
    ({"origin": (1.0, 2.0), "kernel": "gaussian", "distance_alpha": 1.0}, True, "origin"),
])
def test_the_distance_term_is_on_only_with_an_origin_an_alpha_and_a_kernel(options, enabled, source):
    out = venlora.weighted_overlay(POINTS, ZONE, {"v": 1.0}, include_debug=True, **options)
    term = out["config"].get("distance_term")
    if enabled is None:
        assert term is None
    else:
        assert (term["enabled"], term["source"]) == (enabled, source)
    spatial = out["features"][0]["debug"]["spatial_term"]
    assert spatial == (1.0 if enabled else 0.0)          # the origin sits on the point: u = 0
    assert out["features"][0]["boost_score"] == 2.0 * (1.0 + spatial)


@pytest.mark.parametrize("where", ["points", "zones", "weights"])
def test_a_nan_inside_a_payload_is_refused(where):
    points, zones, weights = json.loads(json.dumps(POINTS)), json.loads(json.dumps(ZONE)), {"v": 1.0}
    if where == "points":
        points["features"][0]["properties"]["v"] = float("nan")
    elif where == "zones":
        zones["features"][0]["properties"] = {"priority": float("inf")}
    else:
        weights["v"] = float("nan")
    with pytest.raises(ValueError, match=f"^invalid {where} payload: "):
        venlora.weighted_overlay(points, zones, weights)


def test_numeric_or_missing_ids_are_refused_until_made_texts():
    numbered = {"features": [{"id": 7, "geometry": {"type": "Point", "coordinates": [1, 1]}},
                             {"geometry": {"type": "Point", "coordinates": [2, 2]}}]}
    with pytest.raises(ValueError, match="^point features must provide an id$"):
        venlora.weighted_overlay(numbered, ZONE, {})
    fixed = {**numbered, "features": [{**f, "id": str(f.get("id", i))} for i, f in enumerate(numbered["features"])]}
    assert sorted(r["id"] for r in venlora.weighted_overlay(fixed, ZONE, {})["features"]) == ["1", "7"]


CELL = 0x8928308280FFFFF  # an H3 cell: mode 1 in bits 59 to 62


@pytest.mark.parametrize("parent,field", [(5, 5), (9, 9), (13, 13), (14, 15)])
def test_scaffold_bits_56_to_62_carry_the_shifted_cell_too(parent, field):
    scaffold = venlora.h3_scaffold_parent_id_value(CELL, 15, parent)
    assert scaffold == (CELL >> 3 * (15 - parent)) | (parent << 56) | (1 << 63)
    assert (scaffold >> 56) & 0x7F == field


@pytest.mark.parametrize("check", [venlora.h3_validate_parent_resolutions_value,
                                   venlora.s2_validate_parent_levels_value])
def test_parent_checks_compare_only(check):
    assert check(200, [20, 100]) is None and check(255, []) is None
    with pytest.raises(ValueError, match="must be less than"):
        check(9, [9])


@pytest.mark.parametrize("normalize,value,limit", [(venlora.h3_normalize_resolution_value, 16, 15),
                                                   (venlora.s2_normalize_level_value, 31, 30)])
def test_the_normalizers_hold_the_ranges(normalize, value, limit):
    assert normalize(limit, "resolution") == limit
    with pytest.raises(ValueError) as caught:
        normalize(value, "resolution")
    assert str(caught.value) == f"invalid input: resolution must be between 0 and {limit}"


def test_group_fold_ids_and_the_fold_count_limit():
    manifest = venlora.geo_group_spatial_cv(["a", "b", "a", "c"], 2, "sha256:x", "note", "1", {})
    assert [(f, list(train), list(test)) for f, train, test in manifest.folds()] == [
        ("group_0", [1], [0, 2, 3]), ("group_1", [0, 2, 3], [1])]    # a and c in fold 0, b in fold 1
    for k in (1, 4):
        with pytest.raises(ValueError, match="^n_folds must fit the number of groups$"):
            venlora.geo_group_spatial_cv(["a", "b", "a", "c"], k, "sha256:x", "note", "1", {})


def test_from_json_drops_unknown_members():
    manifest = venlora.geo_group_spatial_cv(["a", "b", "c"], 3, "sha256:x", "note", "1", {})
    record = json.loads(manifest.to_json())
    record["extra"] = {"buffer_distance": 50.0}
    read = venlora.SplitManifest.from_json(json.dumps(record))
    assert read.to_json() == manifest.to_json() and read.hash() == manifest.hash()


def test_a_lone_point_takes_a_bandwidth_of_one_metre():
    origin = (1.0, 2.0000001)                          # about 1.1 cm north of the point
    out = venlora.weighted_overlay(POINTS, ZONE, {"v": 1.0}, origin=origin, kernel="exponential", distance_alpha=1.0,
                                   precision=12, include_debug=True)
    metres = math.radians(1e-7) * 12742.0 * 1000.0 / 2
    assert out["features"][0]["debug"]["spatial_term"] == pytest.approx(math.exp(-metres), abs=1e-9)


@pytest.mark.parametrize("seed", range(6))
def test_block_cuts_go_to_the_nearest_boundary_between_sites(seed):
    # Sites of 1 to 5 rows, none larger than a block, rows shuffled.
    rng = np.random.default_rng(seed)
    counts = rng.integers(1, 6, rng.integers(30, 60))
    site = rng.permutation(np.repeat(np.arange(len(counts)), counts))
    n, k = len(site), int(rng.integers(2, 9))
    assert counts.max() <= n // k
    location = rng.permutation(len(counts)).astype(float)     # site s sits at x = location[s]
    folds = venlora.geo_spatial_block_cv(venlora.CoordinateMatrix(location[site], np.zeros(n)), k,
                                         "sha256:x", "note", "1", {}).folds()
    sorted_sites = location[site][np.lexsort((np.arange(n), location[site]))]
    boundaries = [0] + [i for i in range(1, n) if sorted_sites[i] != sorted_sites[i - 1]] + [n]
    start = 0
    for j, (_, train, test) in enumerate(folds):
        assert set(site[test].tolist()).isdisjoint(site[train].tolist())
        if j:
            at = n * j // k
            # The nearest boundary to the equal-count cut, the earlier one on a tie.
            assert start == min(boundaries, key=lambda b: (abs(b - at), b))
        start += len(test)
        equal = n * (j + 1) // k - n * j // k
        assert abs(len(test) - equal) <= counts.max()
