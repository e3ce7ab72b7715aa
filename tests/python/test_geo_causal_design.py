"""The experiment design summary from Python."""

import json
import math

import pytest

from venlora import _native

ASSUMPTION_0 = "causal interpretation requires no unmeasured shocks that differentially affect treated geos after intervention"
ADJACENT = "treated and control units are adjacent under spatial weights; spillover may bias causal estimates"


def row(unit, time, outcome):
    return (unit, time, float(outcome), False, {}, None, None, None)


def design(rows, weights=(), intervention="p1", seed=0, candidates=2, placebo_n=0, backend=None):
    return _native.geo_causal_design_summary(rows, list(weights), intervention, seed, candidates, placebo_n, backend)


# A, B and C one pre-period row each: overall mean 10, gaps 0.5, 0.5 and 0;
# exposures 2 (A) and 1 (B) break the tie between A and B.
THREE = [row("A", "p0", 9.5), row("B", "p0", 10.5), row("C", "p0", 10.0), row("A", "p1", 9.0), row("B", "p1", 12.0),
         row("C", "p1", 11.0)]
THREE_WEIGHTS = [("A", "A", 2.0), ("B", "B", 1.0), ("C", "C", 9.0)]

# Eight units with distinct first letters, so that placebo draws differ by seed.
LEVELS = {"amber": 1, "birch": 9, "cedar": 4, "dune": 6, "elm": 5, "fern": 3, "glen": 8, "heath": 2}
EIGHT = [row(u, f"p{t}", level + 0.5 * t + (0.1 * ((i * 7 + t) % 5) if t >= 3 else 0.0))
         for i, (u, level) in enumerate(LEVELS.items()) for t in range(6)]


def test_candidates_order_and_the_fit():
    text = design(THREE, THREE_WEIGHTS)
    out = json.loads(text)
    assert list(out) == ["candidate_test_geos", "balance_score", "estimated_detectable_lift", "placebo_estimates",
                         "assumptions", "warnings", "metadata"]
    assert out["candidate_test_geos"] == ["C", "B"]
    # One control (A) for two candidates: no placebo, the lift is not computable.
    assert out["placebo_estimates"] == [] and out["estimated_detectable_lift"] is None
    assert '"estimated_detectable_lift": null,\n  "placebo_estimates": [],' in text
    # Treated mean 10.25 before the intervention; A alone is the synthetic control.
    assert out["balance_score"] == pytest.approx(0.75)
    assert out["assumptions"][0] == ASSUMPTION_0 and len(out["assumptions"]) == 4
    assert out["metadata"] == {"accelerated_operation": "affine", "backend_requested": "cpu", "backend_selected": "cpu"}
    assert list(out["metadata"]) == sorted(out["metadata"])
    assert out["warnings"] == []


def test_placebos_spread_and_lift():
    out = json.loads(design(EIGHT, intervention="p3", seed=7, placebo_n=6))
    assert out["candidate_test_geos"] == ["elm", "cedar"]
    estimates = out["placebo_estimates"]
    assert len(estimates) == 6 and len(set(estimates)) > 1
    mean = sum(estimates) / 6
    spread = 1.96 * math.sqrt(sum((e - mean) ** 2 for e in estimates) / 6)
    pre_treated = (5.0 + 4.0) / 2 + 0.5
    assert out["estimated_detectable_lift"] == pytest.approx(spread / pre_treated, rel=1e-12)
    one = json.loads(design(EIGHT, intervention="p3", seed=7, placebo_n=1))
    assert one["placebo_estimates"] == estimates[:1] and one["estimated_detectable_lift"] is None
    shifted = json.loads(design(EIGHT, intervention="p3", seed=8, placebo_n=5))
    assert shifted["placebo_estimates"] == estimates[1:]
    assert design(EIGHT, intervention="p3", seed=7, placebo_n=6) == design(EIGHT, intervention="p3", seed=7, placebo_n=6)
    last = json.loads(design(EIGHT, intervention="p3", seed=2**64 - 1, placebo_n=2))["placebo_estimates"]
    assert last[1] == json.loads(design(EIGHT, intervention="p3", seed=0, placebo_n=1))["placebo_estimates"][0]


def test_adjacent_candidate_warns_once():
    out = json.loads(design(EIGHT, [("elm", "amber", 1.0), ("amber", "cedar", 0.5)], intervention="p3"))
    assert out["warnings"] == [ADJACENT]


@pytest.mark.parametrize("kwargs,message", [
    (dict(candidates=0, backend="nonesuch"),
     "unknown compute backend nonesuch; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"),
    (dict(candidates=0), "candidate_count must be positive"),
    (dict(intervention="p0"), "design requires pre-period rows before intervention_time"),
    (dict(intervention="P9"), "design requires pre-period rows before intervention_time"),
    (dict(candidates=3), "at least one control unit is required"),
    (dict(intervention="p9"), "synthetic DID requires non-empty pre and post periods"),
])
def test_design_failures(kwargs, message):
    with pytest.raises(ValueError) as info:
        design(THREE, THREE_WEIGHTS, **kwargs)
    assert str(info.value) == message


def test_a_candidate_without_pre_period_rows_is_refused():
    # Overall pre-period mean 1/6: D, seen only after the start, has the
    # smallest gap (its mean counts as 0) and is the first candidate.
    rows = [row("A", "p0", -1.0), row("A", "p1", 0.0), row("B", "p0", 1.0), row("B", "p1", 2.0),
            row("C", "p0", 0.5), row("C", "p1", 1.0), row("D", "p1", 5.0)]
    with pytest.raises(ValueError) as info:
        design(rows)
    assert str(info.value) == "panel is missing required unit/time observations"
    assert json.loads(design(rows[:-1]))["candidate_test_geos"] == ["C", "B"]


def test_a_control_without_post_period_rows_is_refused():
    # Candidate c2 (closest to the overall pre-period level); c1, a control,
    # stops at the intervention.
    rows = [(unit, f"w{week:02d}", level + 0.3 * week, False, {}, None, None, None)
            for unit, level in {"t": 50.0, "c1": 48.0, "c2": 52.0, "c3": 100.0}.items() for week in range(8)]
    assert json.loads(design(rows, intervention="w04", candidates=1))["candidate_test_geos"] == ["c2"]
    late = [r for r in rows if r[0] != "c1" or r[1] < "w04"]
    for placebo_n in (0, 2):
        with pytest.raises(ValueError) as info:
            design(late, intervention="w04", candidates=1, placebo_n=placebo_n)
        assert str(info.value) == "panel is missing required unit/time observations"


def test_argument_types():
    with pytest.raises(OverflowError):
        design(THREE, candidates=-1)
    with pytest.raises(TypeError, match="^argument 'intervention_time': "):
        _native.geo_causal_design_summary(THREE, [], 1, 0, 1, 0)
