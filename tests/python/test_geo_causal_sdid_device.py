"""The synthetic DID summary's means on WebGPU at a level and in other units against
the CPU's, and a mean of more values than one device invocation loops over
(docs/geo_causal.md, the estimator)."""

import json
from functools import lru_cache

import numpy as np
import pytest

from machine_backends import available_backends
import venlora

pytestmark = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")


@lru_cache(maxsize=None)
def panel(units, pre, scale=1.0, level=0.0):
    """`units` regions (the first 8 treated, lift 2) over 100 weeks with `pre` before
    the intervention: region levels of sd 3, a trend of 0.05 a week, noise of sd 0.5."""
    rng = np.random.default_rng(0)
    base = rng.normal(size=units) * 3
    rows = []
    for u in range(units):
        for t in range(100):
            lift = 2.0 if u < 8 and t >= pre else 0.0
            outcome = (base[u] + 0.05 * t + rng.normal() * 0.5 + lift) * scale + level
            rows.append((f"u{u:04d}", f"w{t:04d}", float(outcome), u < 8, {}, None, None, None))
    return tuple(rows), f"w{pre:04d}"


def summary(rows, intervention, backend):
    return json.loads(venlora.geo_causal_synthetic_did_summary(list(rows), [], intervention, 0, 5, backend=backend))


MEANS = ("pre_treated_mean", "pre_synthetic_mean", "treated_post_mean", "synthetic_post_mean")


# 264 regions with 64 weeks before: 256 x 64 = 16,384 pre-period control outcomes in
# one device mean; 300 with 80 before: 23,360, beyond one invocation's 16,384 rounds.
@pytest.mark.parametrize("units, pre", [(264, 64), (300, 80)])
@pytest.mark.parametrize("scale, level", [(1.0, 1e4), (1.0, 1e5), (1.0, 1e6), (1.0, -1e9), (1e-9, 0.0),
                                          (1e9, 0.0), (1e-3, 1e3), (1.0, 0.0), (1e300, 0.0), (1e-300, 0.0)])
def test_device_summary_is_the_cpu_summary(units, pre, scale, level):
    rows, intervention = panel(units, pre, scale, level)
    device, cpu = summary(rows, intervention, "webgpu"), summary(rows, intervention, "cpu")
    bound = 1e-3 * abs(cpu["effect"])
    assert abs(device["effect"] - cpu["effect"]) < bound
    assert np.abs(np.array(device["placebo_estimates"]) - np.array(cpu["placebo_estimates"])).max() < bound
    assert max(abs(device[k] - cpu[k]) for k in MEANS) < bound + 2.0 ** -40 * abs(level)


def test_near_zero_the_device_summary_keeps_its_bits():
    # The effect the device gave before levels came off (256 x 64 values, no level to take).
    rows, intervention = panel(264, 64)
    assert repr(summary(rows, intervention, "webgpu")["effect"]) == "2.053335222820639"


def test_the_page_states_the_device_means():
    from pathlib import Path
    text = " ".join((Path(__file__).resolve().parents[2] / "docs" / "geo_causal.md").read_text().split())
    assert ("On 300 regions, 8 treated with a lift of 2, over 100 weeks (80 before the intervention: 23,360 pre-period "
            "control outcomes in one mean), and on 264 regions with 64 weeks before (16,384), the effect, the placebos "
            "and the four means on WebGPU are the CPU's to within 1e-3 of the effect at outcomes + 1e4, + 1e5, + 1e6 "
            "and − 1e9, and × 1e-300, × 1e-9, × 1e9 and × 1e300") in text
    rows, _ = panel(300, 80)
    assert sum(1 for r in rows if int(r[0][1:]) >= 8 and int(r[1][1:]) < 80) == 23360


@lru_cache(maxsize=None)
def unit_level_panel(levels, seed=0):
    """264 regions (the first 8 treated, lift 2) over 72 weeks, 64 before the
    intervention (256 x 64 = 16,384 pre-period control outcomes: one device mean),
    each region at its own level `levels[u]`, noise of sd 0.5 about it."""
    rng = np.random.default_rng(seed)
    rows = []
    for u, level in enumerate(levels):
        for t in range(72):
            lift = 2.0 if u < 8 and t >= 64 else 0.0
            rows.append((f"u{u:04d}", f"w{t:04d}", float(level + rng.normal() * 0.5 + lift), u < 8, {}, None, None,
                         None))
    return tuple(rows), "w0064"


def _levels(kind, seed=1):
    rng = np.random.default_rng(seed)
    if kind == "log-uniform 1e3 to 1e6":
        return tuple(10.0 ** rng.uniform(3.0, 6.0, 264))
    return tuple(float(kind) * rng.uniform(1.0, 2.0, 264))


# Regions at their own levels L x U(1, 2): the values' common spread is the distance
# between regions, so one level for all of them leaves each region's own in place
# (at L = 1e5 the effect was -0.10 for the CPU's 2.06, placebos up to 5.5 off).
@pytest.mark.parametrize("kind", ["1e3", "1e4", "1e5", "1e6", "-1e6", "log-uniform 1e3 to 1e6"])
def test_regions_at_their_own_levels_give_the_cpu_effect(kind):
    rows, intervention = unit_level_panel(_levels(kind))
    device, cpu = summary(rows, intervention, "webgpu"), summary(rows, intervention, "cpu")
    assert abs(device["effect"] - cpu["effect"]) < 1e-3
    assert np.abs(np.array(device["placebo_estimates"]) - np.array(cpu["placebo_estimates"])).max() < 1e-3
    assert abs(device["pre_synthetic_mean"] - cpu["pre_synthetic_mean"]) < 1e-3


def test_the_page_states_the_regions_own_levels():
    from pathlib import Path
    text = " ".join((Path(__file__).resolve().parents[2] / "docs" / "geo_causal.md").read_text().split())
    assert ("on 264 regions (8 treated, lift 2) at levels L × U(1, 2) with noise of sd 0.5 over 72 weeks, 64 before the "
            "intervention, the effect, the placebos and the pre-period synthetic mean on WebGPU are the CPU's within 1e-3 "
            "at L = 1e3, 1e4, 1e5, 1e6 and − 1e6, and at levels spread from 1e3 to 1e6.") in text
    rows, intervention = unit_level_panel(_levels("1e3"))
    assert len({r[0] for r in rows}) == 264 and sum(r[3] for r in rows) == 8 * 72
    assert sum(1 for r in rows if not r[3] and r[1] < intervention) == 256 * 64
