import json
import math
import textwrap

import numpy as np
import pytest

from venlora import _native

semivariogram = _native.geostats_empirical_semivariogram_value
fit_wls = _native.geostats_fit_variogram_wls_value
neighbors = _native.geostats_deterministic_neighbors_value
lanes_matrix = _native.geostats_directional_lane_distance_matrix_value


def points(n, seed, scale=10.0):
    rng = np.random.default_rng(seed)
    return rng.uniform(0.0, scale, size=(n, 2)), rng.standard_normal(n)


# ------------------------------------------------------------------ variogram fit

WORKED_BIN = {"lag_start": 0.0, "lag_end": 2.0, "lag_center": 1.0, "semivariance": 0.5, "pair_count": 2.0}


def test_wls_worked_example_and_ties():
    assert (
        fit_wls([WORKED_BIN], [], [1.0], [1.0], [0.0, 0.1], "cpu")
        == '{"kernel":"exponential","nugget":0.0,"range":1.0,"sill":1.0,"weighted_sse":0.03491168413034074}'
    )
    tie = {"lag_start": 0.0, "lag_end": 1.0, "lag_center": 0.0, "semivariance": 0.25, "pair_count": 3}
    got = json.loads(fit_wls([tie], ["matern52", "exponential"], [2.0, 1.0], [1.0], [0.25]))
    assert got == {"kernel": "matern_5_2", "nugget": 0.25, "range": 2.0, "sill": 1.0, "weighted_sse": 0.0}
    assert json.loads(fit_wls([WORKED_BIN], ["RBF"], (1.0,), np.array([1.0]), [0.0]))["kernel"] == "squared_exponential"


def test_wls_pair_count_truncates_toward_zero():
    # 12.9 pairs weigh as 12: the sum is 12 * (0.5 - (1 - exp(-1)))^2.
    b = dict(WORKED_BIN, pair_count=12.9)
    e = 0.5 - (1.0 - math.exp(-1.0))
    assert json.loads(fit_wls([b], [], [1.0], [1.0], [0.0]))["weighted_sse"] == pytest.approx(12 * e * e, rel=1e-15)


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: fit_wls([{k: v for k, v in WORKED_BIN.items() if k != "semivariance"}], [], [1], [1], [0]),
         ValueError, "variogram bin missing semivariance"),
        (lambda: fit_wls([{"pair_count": 1}], [], [1], [1], [0]), ValueError, "variogram bin missing lag_start"),
        (lambda: fit_wls([dict(WORKED_BIN, pair_count=0.5)], [], [1], [1], [0]), ValueError,
         "invalid input: variogram bin 0 pair_count must be positive"),
        (lambda: fit_wls([WORKED_BIN], ["exp", "cubic-spline"], [1], [1], [0]), ValueError,
         "invalid input: unknown covariance kernel cubicspline"),
        (lambda: fit_wls([], [], [], [], []), ValueError,
         "invalid input: variogram fitting requires bins and nonempty candidate grids"),
        (lambda: fit_wls([WORKED_BIN], [], [0.0], [1], [0]), ValueError,
         "invalid input: range candidates must contain only finite positive values"),
        (lambda: fit_wls([WORKED_BIN], [], [1], [1], [0], "nonesuch"), ValueError,
         "invalid input: unknown compute backend nonesuch; expected auto, cpu, cuda, directml, rocm (or hip), metal, "
         "or webgpu"),
    ],
)
def test_wls_refusals(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda: fit_wls([WORKED_BIN], "exponential", [1], [1], [0]), "kernels"),
        (lambda: fit_wls([dict(WORKED_BIN, note="x")], [], [1], [1], [0]), "bins"),
        (lambda: fit_wls([WORKED_BIN], [], "1", [1], [0]), "range_candidates"),
        (lambda: fit_wls([WORKED_BIN], [], [1], [1], [None]), "nugget_candidates"),
    ],
)
def test_wls_argument_types(call, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        call()


# ------------------------------------------------------------------ semivariogram

def reference_bins(coords, values, bins, max_distance=None):
    """The pairs and their bins straight from the definition, with NumPy."""
    i, j = np.triu_indices(len(values), 1)
    d = np.sqrt((coords[i, 0] - coords[j, 0]) ** 2 + (coords[i, 1] - coords[j, 1]) ** 2)
    s = 0.5 * (values[i] - values[j]) ** 2
    if max_distance is not None:
        keep = d <= max_distance
        d, s = d[keep], s[keep]
    top = max_distance if max_distance is not None else d.max()
    w = top / bins
    k = np.minimum(np.floor(d / w).astype(np.int64), bins - 1)
    out = []
    for b in range(bins):
        sel = k == b
        if sel.any():
            out.append((b * w, w + b * w, int(sel.sum()), float(s[sel].mean())))
    return out


@pytest.mark.parametrize("bins, max_distance", [(12, None), (7, 4.0), (1, None)])
def test_semivariogram_matches_the_definition(bins, max_distance):
    coords, values = points(400, bins)
    got = json.loads(semivariogram(coords, values, bins, max_distance))
    want = reference_bins(coords, values, bins, max_distance)
    assert [(b["lag_start"], b["lag_end"], b["pair_count"]) for b in got] == [w[:3] for w in want]
    for b, w in zip(got, want):
        assert b["semivariance"] == pytest.approx(w[3], rel=1e-12)
        assert b["lag_center"] == (b["lag_start"] + b["lag_end"]) * 0.5
        assert list(b) == ["lag_start", "lag_end", "lag_center", "semivariance", "pair_count"]


def test_semivariogram_text_and_argument_forms():
    coords, values = points(50, 1)
    text = semivariogram(coords, values)
    assert text.startswith('[{"lag_start":0.0,"lag_end":')
    assert '"pair_count":' in text and '"pair_count":1.0' not in text
    assert semivariogram(np.asfortranarray(coords), values) == text
    assert semivariogram(coords, values, max_distance=None, backend=None) == text
    # Read back, the bins are accepted by the fit.
    fitted = json.loads(fit_wls(json.loads(text), ["exp", "rbf"], [1.0, 3.0], [0.5, 1.0], [0.0, 0.2]))
    assert set(fitted) == {"kernel", "nugget", "range", "sill", "weighted_sse"}


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda c, v: semivariogram(np.ones((5, 3)), np.ones(5)), ValueError,
         "coords must be a two-column array with shape (n, 2)"),
        (lambda c, v: semivariogram(c, np.ones(100)[::2]), TypeError, "The given array is not contiguous"),
        (lambda c, v: semivariogram(np.ones((4, 6))[:, ::3], np.ones(4)), TypeError, "The given array is not contiguous"),
        (lambda c, v: semivariogram(c, v, 0), ValueError,
         "invalid input: at least two observations and one bin are required"),
        (lambda c, v: semivariogram(c, v, 3, 0.0), ValueError,
         "invalid input: max variogram distance must be finite and positive"),
        (lambda c, v: semivariogram(c, v[:10]), ValueError, "invalid input: coords and values must have the same row count"),
        (lambda c, v: semivariogram(np.ones((3, 2)), np.ones(3)), ValueError,
         "invalid input: max variogram distance must be positive"),
        (lambda c, v: semivariogram(c[:10], v[:10], 12, None, 0.0, 1.0, "nonesuch"), ValueError,
         "invalid input: unknown compute backend nonesuch; expected auto, cpu, cuda, directml, rocm (or hip), metal, "
         "or webgpu"),
    ],
)
def test_semivariogram_refusals(call, exc, message):
    coords, values = points(20, 2)
    with pytest.raises(exc) as info:
        call(coords, values)
    assert str(info.value) == message


def test_semivariogram_argument_types():
    coords, values = points(20, 2)
    with pytest.raises(OverflowError):
        semivariogram(coords, values, -1)
    for call, name in [
        (lambda: semivariogram(coords.tolist(), values), "coords"),
        (lambda: semivariogram(coords.astype(np.float32), values), "coords"),
        (lambda: semivariogram(coords, values[:, None]), "values"),
        (lambda: semivariogram(coords, values, None), "bin_count"),
        (lambda: semivariogram(coords, values, 12, None, None), "anisotropy_angle_degrees"),
    ]:
        with pytest.raises(TypeError, match=f"^argument '{name}': "):
            call()


# ------------------------------------------------------------------ neighbours

def test_neighbors_edge_cases():
    three = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]])
    assert neighbors(three, np.array([[0.4, 0.4]]), 2) == [[0, 1]]
    assert neighbors(three, np.array([[0.4, 0.4]]), 10) == [[0, 1, 2]]
    assert neighbors(three, np.array([[9.0, 9.0], [0.0, 0.0]]), 0) == [[], []]
    assert neighbors(three, np.zeros((0, 2)), 3) == []
    assert neighbors(np.zeros((0, 2)), np.array([[1.0, 1.0]]), 3) == [[]]
    with pytest.raises(ValueError) as info:
        neighbors(three, np.ones((2, 3)), 1)
    assert str(info.value) == "coords must be a two-column array with shape (n, 2)"
    with pytest.raises(ValueError) as info:
        neighbors(three, np.array([[math.nan, 0.0]]), 0)
    assert str(info.value) == "invalid input: neighbor coordinates and targets must be finite"
    with pytest.raises(OverflowError):
        neighbors(three, three, -1)


def test_neighbors_match_a_stable_sort():
    rng = np.random.default_rng(5)
    coords = np.round(rng.uniform(0, 20, size=(3000, 2)))  # many ties
    targets = np.round(rng.uniform(0, 20, size=(200, 2)))
    got = neighbors(coords, targets, 9)
    d = ((coords[None, :, :] - targets[:, None, :]) ** 2).sum(axis=2)
    want = np.argsort(d, axis=1, kind="stable")[:, :9]
    assert got == want.tolist()
    assert neighbors(np.asfortranarray(coords), targets, 9) == got


# ------------------------------------------------------------------ lanes

def test_lane_matrix_modes_and_refusals():
    lanes = np.array([[0.0, 0.0, 0.0, 1.0], [0.0, 1.0, 0.0, 0.0]])
    assert lanes_matrix(lanes) == [[0.0, 2.0], [2.0, 0.0]]
    assert lanes_matrix(lanes, "REVERSE") == [[2.0, 0.0], [0.0, 2.0]]
    assert lanes_matrix(lanes, "min", 2.0, 1.0) == [[0.0, 0.0], [0.0, 0.0]]
    assert lanes_matrix(lanes, "forward", 2.0, 1.0)[0][1] == 3.0
    assert lanes_matrix(np.zeros((0, 4)), "crossed", -1.0, math.nan) == []
    assert lanes_matrix(np.asfortranarray(np.arange(12.0).reshape(3, 4)), "crossed") == lanes_matrix(
        np.arange(12.0).reshape(3, 4), "crossed")
    with pytest.raises(ValueError) as info:
        lanes_matrix(np.ones((2, 5)))
    assert str(info.value) == "directed lanes must have shape (n, 4): [O_LAT, O_LNG, D_LAT, D_LNG]"
    with pytest.raises(ValueError) as info:
        lanes_matrix(lanes, "backward")
    assert str(info.value) == "invalid input: directional lane distance mode must be forward, crossed, or minimum"
    with pytest.raises(ValueError) as info:
        lanes_matrix(lanes, "forward", 1.0, -1.0)
    assert str(info.value) == (
        "invalid input: lane coordinates and endpoint weights must be finite, with non-negative weights")
    with pytest.raises(TypeError, match="^argument 'mode': "):
        lanes_matrix(lanes, None)


# ------------------------------------------------------------------ threads

THREAD_SCRIPT = textwrap.dedent(
    """
    import json, sys
    import numpy as np
    from venlora import _native as v
    rng = np.random.default_rng(11)
    c = rng.uniform(0, 50, size=(1500, 2)); z = rng.standard_normal(1500)
    out = [v.geostats_empirical_semivariogram_value(c, z, 15)]
    out.append(v.geostats_fit_variogram_wls_value(json.loads(out[0]), ["exp", "rbf", "matern52"],
               list(np.linspace(1, 20, 40)), [0.5, 1.0, 1.5], [0.0, 0.1], "cpu"))
    out.append(v.geostats_deterministic_neighbors_value(c, c[:300] + 0.5, 12))
    out.append(v.geostats_directional_lane_distance_matrix_value(np.hstack([c[:40], c[40:80]]), "minimum"))
    m = v.NearestNeighborGPRegressor(range=5.0, brute_force_threshold=100)
    m.fit(c, z)
    out.append([list(x) for x in m.predict(c[:400] + 0.25)])
    print(json.dumps(out))
    """
)


def test_results_do_not_depend_on_the_thread_count(thread_counts_agree):
    thread_counts_agree(THREAD_SCRIPT)
