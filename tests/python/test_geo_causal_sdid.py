"""The synthetic difference-in-differences summary and the spatial placebos."""

import json
import os
import sys
import threading

import numpy as np
import pytest

from venlora import _native

SUMMARY_KEYS = ["assumptions", "backend_requested", "backend_selected", "effect", "placebo_estimates",
                "pre_synthetic_mean", "pre_treated_mean", "synthetic_post_mean", "time_weights",
                "treated_post_mean", "unit_weights", "warnings"]
PRECONDITION = "placebo tests require treated units and more control units than treated units"


def row(unit, time, outcome, treated=False):
    return (unit, time, float(outcome), treated, {}, None, None, None)


def linear_panel(levels, treated, periods=6, first_post=3, lift=3.0):
    return [row(unit, f"p{t:02d}", level + 0.5 * t + 0.3 * ((t * len(unit)) % 3)
                + (lift if unit in treated and t >= first_post else 0.0), unit in treated)
            for unit, level in levels.items() for t in range(periods)]


PANEL = linear_panel({"alpha": 1, "bravo": 4, "charlie": 2, "delta": 8, "echo": 5, "foxtrot": 7, "treated": 3},
                     {"treated"})


def summary(rows, intervention="p03", seed=0, placebo_n=0, backend=None, weights=()):
    return _native.geo_causal_synthetic_did_summary(rows, list(weights), intervention, seed, placebo_n, backend)


def test_hand_computed_fit():
    rows = [row("T", "1", 10, True), row("T", "2", 12, True), row("T", "3", 20, True), row("C1", "1", 10),
            row("C1", "2", 12), row("C1", "3", 13), row("C2", "1", 11), row("C2", "2", 13), row("C2", "3", 15)]
    text = summary(rows, "3")
    out = json.loads(text)
    assert list(out) == SUMMARY_KEYS
    # The pre-period outcomes deviate from their mean by 1 on average: the gaps 0 and 1 are read as they are.
    w1, w2 = 1e6, 1 / (1 + 1e-6)
    n1, n2 = w1 / (w1 + w2), w2 / (w1 + w2)
    assert out["unit_weights"] == pytest.approx({"C1": n1, "C2": n2}, rel=1e-12)
    assert out["unit_weights"]["C1"] == pytest.approx(0.999999, abs=1e-9)
    assert out["time_weights"] == {"1": 0.5, "2": 0.5}
    assert out["pre_treated_mean"] == 11.0 and out["treated_post_mean"] == 20.0
    pre_syn = n1 * 11 + n2 * 12
    post_syn = n1 * 13 + n2 * 15
    assert out["effect"] == pytest.approx((20 - 11) - (post_syn - pre_syn), rel=1e-12)
    assert out["placebo_estimates"] == [] and out["warnings"] == []
    assert out["backend_requested"] == "cpu" and out["backend_selected"] == "cpu"
    assert len(out["assumptions"]) == 4
    assert text.startswith('{\n  "assumptions": [\n    "causal interpretation requires')
    assert '  "backend_selected": "cpu",\n  "effect": ' in text and text.endswith('\n  "warnings": []\n}')


@pytest.mark.parametrize("rows,intervention,placebo_n,backend,message", [
    (PANEL, "", 0, None, "intervention_time must be provided"),
    ([row("a", "1", 1), row("b", "2", 1)], "2", 0, None, "at least one treated unit is required"),
    ([row("a", "1", 1, True), row("b", "2", 1, True)], "2", 0, None, "at least one control unit is required"),
    (PANEL, "a", 0, None, "synthetic DID requires non-empty pre and post periods"),
    (PANEL, "p", 0, None, "synthetic DID requires non-empty pre and post periods"),
    (PANEL, "q", 0, None, "synthetic DID requires non-empty pre and post periods"),
    (PANEL + [row("late", "p05", 1.0)], "p03", 0, None, "panel is missing required unit/time observations"),
    ([row("T", "1", 1, True), row("T", "2", 1, True), row("C", "1", 1)], "2", 0, None,
     "weighted synthetic control has no observations"),
    (PANEL, "p03", 0, "quantum", "unknown compute backend quantum; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"),
    ([row("A", "1", 1, True), row("A", "2", 2, True), row("B", "1", 2, True), row("B", "2", 3, True),
      row("C", "1", 1), row("C", "2", 1), row("D", "1", 2), row("D", "2", 2)], "2", 1, None, PRECONDITION),
])
def test_summary_failures(rows, intervention, placebo_n, backend, message):
    with pytest.raises(ValueError) as info:
        summary(rows, intervention, placebo_n=placebo_n, backend=backend)
    assert str(info.value) == message


def test_two_treated_one_control_summarises_without_placebos():
    rows = [row("A", "1", 1, True), row("A", "2", 2, True), row("B", "1", 2, True), row("B", "2", 4, True),
            row("C", "1", 1), row("C", "2", 1)]
    assert json.loads(summary(rows, "2"))["unit_weights"] == {"C": 1.0}


def test_placebos_in_the_summary_and_alone():
    placebos = _native.geo_causal_spatial_placebos(PANEL, [], "p03", 10, 5)
    assert isinstance(placebos, list) and len(placebos) == 5 and all(isinstance(p, float) for p in placebos)
    assert len(set(placebos)) > 1
    assert _native.geo_causal_spatial_placebos(PANEL, [], "p03", 10, 5) == placebos
    assert _native.geo_causal_spatial_placebos(PANEL, [], "p03", 10, 3) == placebos[:3]
    assert _native.geo_causal_spatial_placebos(PANEL, [], "p03", 11, 4) == placebos[1:]
    assert _native.geo_causal_spatial_placebos(PANEL, [], "p03", 10, 0) == []
    assert _native.geo_causal_spatial_placebos(PANEL, [], "p03", 10, 5, "cpu") == placebos
    assert _native.geo_causal_spatial_placebos(PANEL, [], "p03", 2**64 - 1, 2)[1] == \
        _native.geo_causal_spatial_placebos(PANEL, [], "p03", 0, 1)[0]
    with_placebos = json.loads(summary(PANEL, seed=10, placebo_n=5))
    without = json.loads(summary(PANEL, seed=99, placebo_n=0))
    assert with_placebos["placebo_estimates"] == placebos
    assert {k: v for k, v in with_placebos.items() if k != "placebo_estimates"} == \
        {k: v for k, v in without.items() if k != "placebo_estimates"}


MASK = 2**64 - 1


def splitmix64(state):
    z = (state + 0x9E3779B97F4A7C15) & MASK
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    return z ^ (z >> 31)


def unit_key(unit, seed):
    """The draw's key: the id's bytes through the 64-bit LCG, then a SplitMix64
    step of that hash XOR the seed's own SplitMix64 output."""
    h = 0x9E3779B97F4A7C15
    for b in unit.encode():
        h = (h * 0x5851F42D4C957F2D + b + 0x14057B7EF767814F) & MASK
    return splitmix64(h ^ splitmix64(seed))


def drawn_units(controls, k, seed):
    return [u for _, _, u in sorted((unit_key(u, seed), i, u) for i, u in enumerate(sorted(controls)))][:k]


# 25 controls and 3 treated units with distinct levels and unit-specific noise,
# so that different placebo sets give different effects.
WIDE_CONTROLS = [f"geo-{i:02d}" for i in range(25)]
WIDE_PANEL = [row(unit, f"t{t:02d}", 10 + 1.7 * u + 0.4 * t + ((u * 7 + t * 3) % 11) / 10
                  + (2.0 if unit.startswith("test") and t >= 6 else 0.0), unit.startswith("test"))
              for u, unit in enumerate(WIDE_CONTROLS + ["test-a", "test-b", "test-c"]) for t in range(10)]


@pytest.mark.parametrize("seed", [0, 1, 977, 2**64 - 8])
def test_each_seed_draws_a_fresh_placebo_set(seed):
    placebos = _native.geo_causal_spatial_placebos(WIDE_PANEL, [], "t06", seed, 20)
    assert len(set(placebos)) >= 15
    assert _native.geo_causal_spatial_placebos(WIDE_PANEL, [], "t06", seed, 20) == placebos
    sets = {tuple(sorted(drawn_units(WIDE_CONTROLS, 3, (seed + i) & MASK))) for i in range(20)}
    assert len(sets) >= 15
    # Placebo i is the fit that treats the i-th drawn set, the real test units as controls.
    for i in (0, 7, 19):
        drawn = set(drawn_units(WIDE_CONTROLS, 3, (seed + i) & MASK))
        relabelled = [(r[0], r[1], r[2], r[0] in drawn, *r[4:]) for r in WIDE_PANEL]
        assert placebos[i] == json.loads(summary(relabelled, "t06"))["effect"]


@pytest.mark.parametrize("seed", [0, 977])
def test_consecutive_placebos_are_uncorrelated(seed):
    # Placebo i + 1 draws with seed + 1; a draw that took the raw seed into
    # the hash made it placebo i with neighbouring ids swapped, and the two
    # effects correlated at about -0.2. Independent draws: 0 within about
    # 2.7 standard errors.
    effects = np.array(_native.geo_causal_spatial_placebos(WIDE_PANEL, [], "t06", seed, 3000))
    assert len(set(effects.tolist())) > 500
    assert abs(np.corrcoef(effects[:-1], effects[1:])[0, 1]) < 0.05


def test_the_designer_draws_its_placebos_the_same_way():
    # The designer takes the units nearest the overall pre-period mean as its
    # candidates and draws its placebo sets among the rest.
    out = json.loads(_native.geo_causal_design_summary(WIDE_PANEL, [], "t06", 5, 3, 20))
    candidates = out["candidate_test_geos"]
    controls = [u for u in WIDE_CONTROLS + ["test-a", "test-b", "test-c"] if u not in candidates]
    assert len(set(out["placebo_estimates"])) >= 15
    for i in (0, 11):
        drawn = set(drawn_units(controls, 3, 5 + i))
        relabelled = [(r[0], r[1], r[2], r[0] in drawn, *r[4:]) for r in WIDE_PANEL]
        assert out["placebo_estimates"][i] == json.loads(summary(relabelled, "t06"))["effect"]


MISSING = "panel is missing required unit/time observations"


@pytest.mark.parametrize("extra", [
    [row("zulu", "p04", 50.0, True)],  # a large treated unit seen only after the start
    [row("zulu", "p00", 50.0, True), row("zulu", "p01", 50.0, True)],  # ... only before it
])
def test_every_treated_unit_needs_a_row_in_both_periods(extra):
    # Pooled with "treated", zulu's level alone would pass for an effect.
    for call in (lambda rows: summary(rows), lambda rows: _native.geo_causal_spatial_placebos(rows, [], "p03", 0, 4)):
        with pytest.raises(ValueError) as info:
            call(PANEL + extra)
        assert str(info.value) == MISSING


def test_treated_rows_are_pooled_in_an_unbalanced_panel():
    # T2 lacks the time "2": the treated means pool the rows that exist.
    rows = [row("T1", "1", 10, True), row("T1", "2", 12, True), row("T1", "3", 20, True),
            row("T2", "1", 30, True), row("T2", "3", 36, True), row("C", "1", 5), row("C", "2", 6), row("C", "3", 7)]
    out = json.loads(summary(rows, "3"))
    assert out["pre_treated_mean"] == pytest.approx((10 + 12 + 30) / 3, rel=1e-15)
    assert out["treated_post_mean"] == pytest.approx((20 + 36) / 2, rel=1e-15)
    assert out["effect"] == pytest.approx((28 - 52 / 3) - (7 - 5.5), rel=1e-14)


def test_placebo_failures():
    two_two = [row("A", "1", 1, True), row("A", "2", 2, True), row("B", "1", 2, True), row("B", "2", 3, True),
               row("C", "1", 1), row("C", "2", 1), row("D", "1", 2), row("D", "2", 2)]
    with pytest.raises(ValueError, match=f"^{PRECONDITION}$"):
        _native.geo_causal_spatial_placebos(two_two, [], "2", 0, 0)
    # A control without post-period rows is refused by the real fit, before
    # any placebo draws it.
    early_control = PANEL + [row("yankee", "p00", 4.0), row("yankee", "p01", 4.5)]
    for seed in range(4):
        with pytest.raises(ValueError) as info:
            _native.geo_causal_spatial_placebos(early_control, [], "p03", seed, 1)
        assert str(info.value) == MISSING


def planted_panel(c1_post_rows=True):
    # Parallel trends, a true effect of 2.0 on t from w04 on.
    levels = {"t": 50.0, "c1": 48.0, "c2": 52.0, "c3": 100.0}
    return [row(unit, f"w{week:02d}", level + 0.3 * week + (2.0 if unit == "t" and week >= 4 else 0.0), unit == "t")
            for unit, level in levels.items() for week in range(8) if c1_post_rows or unit != "c1" or week < 4]


def test_every_control_needs_a_post_period_row():
    # Without its post rows c1's weight would enter the pre-period synthetic
    # mean only, and the effect would move by c1's level against the others.
    balanced = planted_panel()
    assert json.loads(summary(balanced, "w04"))["effect"] == pytest.approx(2.0, abs=1e-9)
    assert len(_native.geo_causal_spatial_placebos(balanced, [], "w04", 0, 2)) == 2
    late = planted_panel(c1_post_rows=False)
    for call in (lambda: summary(late, "w04"), lambda: summary(late, "w04", placebo_n=2),
                 lambda: _native.geo_causal_spatial_placebos(late, [], "w04", 0, 2)):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == MISSING


def test_thread_count_does_not_change_the_text(thread_counts_agree):
    script = ("import sys; sys.path.insert(0, sys.argv[1]); import test_geo_causal_sdid as t; "
              "print(t.summary(t.PANEL, seed=3, placebo_n=64))")
    text = thread_counts_agree(script, os.path.dirname(__file__))
    assert json.loads(text)["placebo_estimates"] == _native.geo_causal_spatial_placebos(PANEL, [], "p03", 3, 64)


def test_concurrent_calls_agree():
    expected = summary(PANEL, seed=1, placebo_n=30)
    results, errors = [], []

    def work():
        try:
            for _ in range(5):
                results.append(summary(PANEL, seed=1, placebo_n=30))
        except Exception as exc:  # noqa: BLE001
            errors.append(exc)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors and len(results) == 40 and set(results) == {expected}
