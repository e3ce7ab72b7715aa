"""What docs/geo_causal.md says of the inputs that no estimate reads: a row's
covariates and label, and the spatial weights and coordinates outside the
adjacency warning, the designer's order and the spillover distances."""

import json
from pathlib import Path

import pytest

import venlora

PAGE = " ".join((Path(__file__).resolve().parents[2] / "docs" / "geo_causal.md").read_text().split())
LEVELS = {"t": 10.0, "c1": 9.0, "c2": 12.0, "c3": 7.0}
WEIGHTS = [("t", "c1", 1.0), ("c1", "t", 1.0), ("c2", "c3", 5.0)]


def panel(promo_effect, carried, coordinates=(None, None)):
    rows = []
    for unit, level in LEVELS.items():
        for week in range(8):
            promo = 1.0 if unit == "t" and week >= 5 else 0.0
            outcome = level + 0.3 * week + 2.0 * promo + promo_effect * promo   # a planted effect of 2
            rows.append((unit, f"w{week:02d}", outcome, unit == "t", {"promo": promo} if carried else {},
                         *coordinates, "store" if carried else None))
    return rows


def summary(rows, weights=()):
    return json.loads(venlora.geo_causal_synthetic_did_summary(rows, list(weights), "w05", 0, 3))


def test_a_covariate_is_carried_and_not_adjusted_for():
    with_covariate = summary(panel(3.0, carried=True))
    assert with_covariate["effect"] == pytest.approx(5.0, abs=1e-12)          # 2 planted + 3 from the covariate
    assert with_covariate == summary(panel(3.0, carried=False))
    # Its part taken out of the outcome first, the planted effect is back.
    adjusted = [row[:2] + (row[2] - 3.0 * row[4]["promo"],) + row[3:] for row in panel(3.0, carried=True)]
    assert summary(adjusted)["effect"] == pytest.approx(2.0, abs=1e-12)
    assert ("leaves the effect at 5.0 for a planted 2, the summary the same as with every row's covariates "
            "empty") in PAGE


def test_weights_reach_the_summary_only_through_the_warning_and_coordinates_not_at_all():
    plain = summary(panel(0.0, carried=False))
    weighted = summary(panel(0.0, carried=False), WEIGHTS)
    placed = summary(panel(0.0, carried=False, coordinates=(48.1, 11.6)), WEIGHTS)
    assert plain["warnings"] == []
    assert weighted["warnings"] == ["treated and control units are adjacent under spatial weights; spillover may "
                                    "bias causal estimates"]
    assert {key: value for key, value in weighted.items() if key != "warnings"} == \
        {key: value for key, value in plain.items() if key != "warnings"}
    assert placed == weighted
    rows = panel(0.0, carried=False)
    assert venlora.geo_causal_spatial_placebos(rows, WEIGHTS, "w05", 0, 5) == \
        venlora.geo_causal_spatial_placebos(rows, [], "w05", 0, 5)
    assert ("`geo_causal_synthetic_did_summary` only through the adjacency warning (its effect, weights and "
            "placebos are those of an empty list), `geo_causal_spatial_placebos` not at all") in PAGE


def test_the_designer_reads_weights_only_to_order_candidates_of_equal_gap():
    # r1 and r2 lie the same distance above and below the pre-period mean of all rows: an equal gap.
    levels = {"r1": 11.0, "r2": 9.0, "r3": 12.5, "r4": 7.5, "r5": 10.0, "r6": 10.0}

    def design(weights, coordinates=(None, None)):
        rows = [(region, f"w{week:02d}", level + 0.2 * week, False, {}, *coordinates, None)
                for region, level in levels.items() for week in range(10)]
        return json.loads(venlora.geo_causal_design_summary(rows, weights, "w06", 3, 3, 6))

    unweighted = design([])
    assert unweighted["candidate_test_geos"] == ["r5", "r6", "r1"]            # ties by id
    exposed = design([("r1", "r3", 1.0)])
    assert exposed["candidate_test_geos"] == ["r5", "r6", "r2"]               # the less exposed of equal gap
    far = design([("r3", "r4", 1.0)])
    assert far == unweighted == design([], coordinates=(48.1, 11.6))
    assert "only through the weight exposure that orders candidates of equal gap" in PAGE
