"""docs/geo_causal.md: placebos under a real effect, the chance-only reference, the
designer's detectable lift and what the spillover diagnostics read."""

import json
import re
import statistics
from itertools import combinations
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_causal.md").read_text(encoding="utf-8"))
WEEKS, FIRST_POST, START = 10, 6, "w06"
# The page's noise-free panel: seven controls, two treated regions, one shared trend.
PAGE_LEVELS = {"a": 10.0, "b": 11.37, "c": 8.81, "d": 12.46, "e": 7.93, "f": 10.62, "g": 13.18,
               "t1": 10.24, "t2": 9.71}


def rows_of(y, flagged=(), lift=0.0, lifted=None):
    """y: unit -> outcomes by week; `lift` is added to the post-period rows of `lifted` (default: flagged)."""
    lifted = flagged if lifted is None else lifted
    return [(u, f"w{w:02d}", float(v[w]) + (lift if u in lifted and w >= FIRST_POST else 0.0), u in flagged,
             {}, None, None, None) for u, v in y.items() for w in range(WEEKS)]


def noise_free(levels):
    return {u: [lv + 0.4 * w for w in range(WEEKS)] for u, lv in levels.items()}


def noisy(units, seed):
    rng = np.random.default_rng(seed)
    walk = np.cumsum(rng.normal(0.0, 1.0, WEEKS))
    return {u: 100.0 + 15.0 * rng.normal() + walk + rng.normal(0.0, 2.0, WEEKS) for u in units}


def hand_fit(y, treated):
    """Inverse-gap synthetic difference in differences over a balanced panel: (effect, control weights)."""
    pre = {u: float(np.mean(v[:FIRST_POST])) for u, v in y.items()}
    post = {u: float(np.mean(v[FIRST_POST:])) for u, v in y.items()}
    m = np.mean([pre[u] for u in treated])
    outcomes = np.concatenate([v[:FIRST_POST] for v in y.values()])
    spread = float(np.mean(np.abs(outcomes - outcomes.mean()))) or 1.0
    raw = {u: 1.0 / (abs(pre[u] - m) / spread + 1e-6) for u in y if u not in treated}
    total = sum(raw.values())
    weights = {u: w / total for u, w in raw.items()}
    synthetic_change = sum(weights[u] * (post[u] - pre[u]) for u in weights)
    return np.mean([post[u] - pre[u] for u in treated]) - synthetic_change, weights


def drawn_set(value, candidates):
    """The one candidate set whose hand value matches `value`."""
    hits = [key for key, v in candidates.items() if abs(v - value) < 1e-9]
    assert len(hits) == 1, (value, hits)
    return hits[0]


@pytest.mark.parametrize("lift, seed", [(5.0, 1), (5.0, 40), (-3.0, 7)])
def test_noise_free_placebos_move_by_minus_the_treated_share_times_the_lift(lift, seed):
    y, treated = noise_free(PAGE_LEVELS), ("t1", "t2")
    controls = [u for u in PAGE_LEVELS if u not in treated]
    chance = venlora.geo_causal_spatial_placebos(rows_of(y, treated), [], START, seed, 6)
    placebos = venlora.geo_causal_spatial_placebos(rows_of(y, treated, lift), [], START, seed, 6)
    assert max(abs(p) for p in chance) < 1e-9
    shifts = {d: -lift * sum(hand_fit(y, d)[1][t] for t in treated) for d in combinations(controls, 2)}
    drawn = [drawn_set(p, shifts) for p in placebos]
    assert len(set(drawn)) > 1
    # The placebos follow the lift's sign, where chance alone gives 0.
    assert all(-p / lift >= 0 for p in placebos) and max(abs(p) for p in placebos) > 0.1 * abs(lift)


def test_the_page_figures_of_the_noise_free_panel():
    y, treated = noise_free(PAGE_LEVELS), ("t1", "t2")
    placebos = venlora.geo_causal_spatial_placebos(rows_of(y, treated, 5.0), [], START, 1, 5)
    assert [round(p, 2) for p in placebos] == [-1.11, -0.91, -0.71, -1.05, -1.98]


@pytest.mark.parametrize("seed, lift", [(3, 4.0), (11, -2.5), (29, 10.0)])
def test_a_constant_lift_moves_the_effect_by_itself_and_each_placebo_by_its_share(seed, lift):
    units = [f"r{i}" for i in range(8)] + ["t1", "t2"]
    y, treated = noisy(units, seed), ("t1", "t2")
    controls = units[:8]
    base = json.loads(venlora.geo_causal_synthetic_did_summary(rows_of(y, treated), [], START, seed, 8))
    moved = json.loads(venlora.geo_causal_synthetic_did_summary(rows_of(y, treated, lift), [], START, seed, 8))
    assert moved["effect"] - base["effect"] == pytest.approx(lift, abs=1e-9)
    chance = {d: hand_fit(y, d)[0] for d in combinations(controls, 2)}
    for before, after in zip(base["placebo_estimates"], moved["placebo_estimates"]):
        share = sum(hand_fit(y, drawn_set(before, chance))[1][t] for t in treated)
        assert after - before == pytest.approx(-lift * share, abs=1e-9)


def test_the_chance_only_reference_draws_among_controls_with_no_effect_in_the_panel():
    units = [f"r{i}" for i in range(9)] + ["t1", "t2"]
    y, treated = noisy(units, 5), ("t1", "t2")
    controls = {u: v for u, v in y.items() if u not in treated}
    with pytest.raises(ValueError, match="^at least one treated unit is required$"):
        venlora.geo_causal_spatial_placebos(rows_of(controls), [], START, 2, 5)
    stand_ins = ("r0", "r1")
    reference = venlora.geo_causal_spatial_placebos(rows_of(controls, stand_ins), [], START, 2, 30)
    # Each value is the chance effect of two of the other controls, with every remaining control
    # (the stand-ins too) as the synthetic control; the treated regions' rows take no part.
    pool = [u for u in controls if u not in stand_ins]
    chance = {d: hand_fit(controls, d)[0] for d in combinations(pool, 2)}
    assert len({drawn_set(p, chance) for p in reference}) > 5
    summary = json.loads(venlora.geo_causal_synthetic_did_summary(rows_of(y, treated, 6.0), [], START, 2, 30))
    assert statistics.fmean(summary["placebo_estimates"]) < statistics.fmean(reference) - 1.0


def design_rows(seed, levels=None):
    rng = np.random.default_rng(seed)
    levels = levels if levels is not None else {f"r{i}": 50.0 + 5.0 * rng.normal() for i in range(9)}
    walk = np.cumsum(rng.normal(0.0, 1.0, WEEKS))
    return [(u, f"w{w:02d}", float(lv + walk[w] + rng.normal(0.0, 1.0)), False, {}, None, None, None)
            for u, lv in levels.items() for w in range(WEEKS)]


@pytest.mark.parametrize("seed, candidates, placebo_n", [(1, 1, 12), (2, 2, 20), (3, 3, 7), (4, 2, 2)])
def test_the_detectable_lift_is_196_placebo_sds_over_the_candidates_pre_mean(seed, candidates, placebo_n):
    rows = design_rows(seed)
    design = json.loads(venlora.geo_causal_design_summary(rows, [], START, seed, candidates, placebo_n))
    chosen = design["candidate_test_geos"]
    level = statistics.fmean(r[2] for r in rows if r[0] in chosen and r[1] < START)
    assert len(design["placebo_estimates"]) == placebo_n
    expected = 1.96 * float(np.std(design["placebo_estimates"])) / abs(level)
    assert design["estimated_detectable_lift"] == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize("unit", [1e-11, 1e-12, 1e-13, 1e-16])
def test_the_detectable_lift_is_the_same_figure_in_small_units(unit):
    # Candidates' pre-period mean about 51 units: below 1e-9 in these units, yet no zero.
    rows = design_rows(2)
    small = [r[:2] + (r[2] * unit,) + r[3:] for r in rows]
    base = json.loads(venlora.geo_causal_design_summary(rows, [], START, 2, 2, 20))
    design = json.loads(venlora.geo_causal_design_summary(small, [], START, 2, 2, 20))
    assert design["candidate_test_geos"] == base["candidate_test_geos"]
    assert design["estimated_detectable_lift"] == pytest.approx(base["estimated_detectable_lift"], rel=1e-9)
    if unit == 1e-12:
        level = statistics.fmean(r[2] for r in rows if r[0] in base["candidate_test_geos"] and r[1] < START)
        bare_floor = 1.96 * float(np.std(design["placebo_estimates"])) / 1e-9
        assert round(level) == 51 and round(base["estimated_detectable_lift"], 4) == 0.0100
        assert round(bare_floor, 4) == 0.0005
        assert ("on nine regions of level about 51 it is 0.0100 at unit 1 and with the outcomes × 1e-12 alike (a bare "
                "floor of 1e-9 gave 0.0005 there)") in PAGE


def test_a_zero_candidate_level_divides_the_spread_by_1e_9():
    # Levels symmetric about 0, pre-period swings that cancel and post-period moves of their own:
    # the two regions at 0 are the candidates, and their pre-period mean is exactly 0.
    levels = {"m1": -3.0, "m2": -2.0, "m3": -1.0, "z1": 0.0, "z2": 0.0, "p1": 1.0, "p2": 2.0, "p3": 3.0}
    moves = dict(zip(levels, [0.3, -0.2, 0.7, 0.1, -0.4, 0.9, -0.6, 0.2]))
    rows = [(u, f"w{w:02d}", lv + ((0.5 if w % 2 else -0.5) if w < FIRST_POST else moves[u] * w), False, {}, None,
             None, None) for u, lv in levels.items() for w in range(WEEKS)]
    design = json.loads(venlora.geo_causal_design_summary(rows, [], START, 0, 2, 10))
    assert sorted(design["candidate_test_geos"]) == ["z1", "z2"]
    spread = 1.96 * float(np.std(design["placebo_estimates"]))
    assert spread > 0
    assert design["estimated_detectable_lift"] == pytest.approx(spread / 1e-9, rel=1e-12)
    # Zero beside the outcomes in any unit: the lift follows the unit.
    small = json.loads(venlora.geo_causal_design_summary([r[:2] + (r[2] * 1e-6,) + r[3:] for r in rows], [], START,
                                                         0, 2, 10))
    assert small["estimated_detectable_lift"] == pytest.approx(1e-6 * design["estimated_detectable_lift"], rel=1e-9)
    assert ("counts as 1e-9, so the lift then follows the outcomes' unit (with them × 1e-6 it is a millionth of the "
            "unit-1 figure)") in PAGE


SPILL_ROWS = [("A", "t0", 1.0, True, {}, 0.0, 0.0, None), ("A", "t1", 2.0, True, {}, None, None, None),
              ("B", "t0", 1.0, False, {}, 0.0, 1.0, None), ("B", "t1", 1.0, False, {}, None, None, None),
              ("C", "t0", 5.0, False, {}, 1.0, 0.5, None), ("C", "t1", 3.0, False, {}, None, None, None)]
SPILL_WEIGHTS = [("A", "B", 1.0), ("B", "C", 0.5), ("C", "A", 2.0)]


@pytest.mark.parametrize("change, same", [
    (lambda r: r[:2] + (r[2] * -7.0 + 1e6,) + r[3:], True),  # outcomes
    (lambda r: (r[0], "z" + r[1]) + r[2:], True),  # times
    (lambda r: r[:3] + (r[0] == "C",) + r[4:], False),  # treated flags
    (lambda r: r[:5] + ((r[5] + 2.0, r[6]) if r[5] is not None else (None, None)) + r[7:], False),  # coordinates
])
def test_the_spillover_diagnostics_read_no_outcome_and_no_time(change, same):
    before = venlora.geo_causal_spillover_diagnostics(SPILL_ROWS, SPILL_WEIGHTS)
    after = venlora.geo_causal_spillover_diagnostics([change(r) for r in SPILL_ROWS], SPILL_WEIGHTS)
    assert (after == before) is same


def test_the_spillover_diagnostics_still_refuse_a_non_finite_outcome():
    rows = [r[:2] + (float("nan"),) + r[3:] if i == 3 else r for i, r in enumerate(SPILL_ROWS)]
    with pytest.raises(ValueError, match="^row 3 outcome must be finite$"):
        venlora.geo_causal_spillover_diagnostics(rows, SPILL_WEIGHTS)


def rank_detects(effect, placebos):
    return (1 + sum(abs(p) >= abs(effect) for p in placebos)) / (len(placebos) + 1) <= 0.05


def test_placebos_that_count_the_treated_regions_detect_twice_the_lift_less_often():
    """Coarse: 80 designed experiments in 20-region panels with 3 candidates, twice the designer's lift."""
    rng = np.random.default_rng(2024)
    ids = [f"r{i:02d}" for i in range(20)]
    levels = rng.normal(100.0, 15.0, 20)

    def draw():
        walk = np.cumsum(rng.normal(0.0, 1.0, 16))
        return {u: levels[i] + walk + rng.normal(0.0, 2.0, 16) for i, u in enumerate(ids)}

    def panel(y, flagged=(), lift=0.0):
        return [(u, f"w{w:02d}", float(v[w]) + (lift if u in flagged and w >= 10 else 0.0), u in flagged,
                 {}, None, None, None) for u, v in y.items() for w in range(16)]

    at_lift, own, reference = [], [], []
    for k in range(80):
        design = json.loads(venlora.geo_causal_design_summary(panel(draw()), [], "w10", k, 3, 99))
        chosen, lift = design["candidate_test_geos"], design["estimated_detectable_lift"]
        y = draw()
        level = statistics.fmean(float(np.mean(y[u][:10])) for u in chosen)
        others = {u: v for u, v in y.items() if u not in chosen}
        summary = json.loads(venlora.geo_causal_synthetic_did_summary(panel(y, chosen, 2 * lift * level), [],
                                                                      "w10", k, 99))
        chance = venlora.geo_causal_spatial_placebos(panel(others, list(others)[:3]), [], "w10", k, 99)
        effect = summary["effect"]
        at_lift.append(effect - lift * level >= lift * level)  # the lift rule at the designer's lift itself
        own.append(rank_detects(effect, summary["placebo_estimates"]))
        reference.append(rank_detects(effect, chance))
    assert 0.25 < np.mean(at_lift) < 0.75
    assert np.mean(own) + 0.1 < np.mean(reference)
