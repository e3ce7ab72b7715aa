"""The nearest-neighbour GP's duplicate check on WebGPU (200 sites: 40,000 squared
distances on the device) against the CPU's, at tolerances small against the sites'
spread, at a level and in other units."""
import numpy as np
import pytest

from machine_backends import available_backends
import venlora

pytestmark = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")


def sites_with_a_pair(tolerance, gap, seed=3):
    """200 sites on a jittered grid 2 apart over 0 to 28, site 150 moved to `gap`
    tolerances from site 40 (a duplicate below 1, two sites apart above it)."""
    rng = np.random.default_rng(seed)
    grid = np.stack(np.meshgrid(np.arange(15), np.arange(15)), -1).reshape(-1, 2)[:200] * 2.0
    sites = grid + rng.uniform(-0.3, 0.3, grid.shape)
    sites[150] = sites[40] + gap * tolerance * np.array([0.6, 0.8])
    return sites


def outcome(sites, tolerance, backend):
    gp = venlora.NearestNeighborGPRegressor(range=3.0, n_neighbors=4, duplicate_tolerance=tolerance, backend=backend)
    try:
        gp.fit(np.ascontiguousarray(sites), np.sin(np.arange(len(sites)) * 0.1))
    except ValueError as error:
        return str(error)
    return "fits"


# Each case: tolerance, the pair's distance in tolerances, scale, shift. The device's
# expanded squared distances round to 2^-24 of the sites' squared distance from their
# centre: before, it passed the duplicate at x 1e-9, refused sites 3 tolerances apart
# at tolerance 1e-5 (at unit 1, + 1e6 and x 1e9), refused every pair at x 1e-30 (the
# squares underflowed) and refused x 1e20 ("dense layer inputs must be finite").
CASES = [(1e-2, 0.4, 1.0, 0.0), (1e-2, 2.0, 1.0, 0.0), (1e-3, 0.4, 1e-9, 0.0), (1e-3, 2.0, 1e9, 0.0),
         (1e-5, 3.0, 1.0, 0.0), (1e-5, 3.0, 1.0, 1e6), (1e-5, 0.5, 1.0, -1e9), (1e-2, 0.4, 1e-30, 0.0),
         (1e-2, 2.0, 1e-30, 0.0), (1e-2, 0.4, 1e20, 0.0), (1e-2, 2.0, 1e300, 0.0), (1e-2, 0.4, 1e-300, 0.0)]


@pytest.mark.parametrize("tolerance, gap, scale, shift", CASES)
def test_the_device_refuses_the_duplicates_the_cpu_refuses(tolerance, gap, scale, shift):
    sites = sites_with_a_pair(tolerance, gap) * scale + shift
    cpu = outcome(sites, tolerance * scale, "cpu")
    assert cpu == ("fits" if gap > 1.0 else "invalid input: duplicate coordinates at rows 40 and 150; jitter or "
                   "aggregate duplicates before fitting")
    assert outcome(sites, tolerance * scale, "webgpu") == cpu


def test_the_page_says_the_device_refuses_what_the_cpu_refuses():
    from pathlib import Path
    text = " ".join((Path(__file__).resolve().parents[2] / "docs" / "geostats.md").read_text().split())
    assert ("a pair is refused only after the CPU's own test in double, and coordinates beyond single precision's "
            "range go scaled by a power of two. So on 200 sites 2 apart with one pair 0.4 or 2 to 3 tolerances apart, "
            "at tolerances 1e-2 to 1e-5, coordinates × 1e-300 to × 1e300, + 1e6 or − 1e9, the device refuses the rows "
            "the CPU refuses.") in text
    scales = {c[2] for c in CASES}
    assert min(scales) == 1e-300 and max(scales) == 1e300 and {c[3] for c in CASES} == {0.0, 1e6, -1e9}
    assert {c[0] for c in CASES} == {1e-2, 1e-3, 1e-5} and {c[1] for c in CASES} == {0.4, 0.5, 2.0, 3.0}
    assert len(sites_with_a_pair(1e-2, 0.4)) == 200
