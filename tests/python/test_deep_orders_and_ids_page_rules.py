"""What docs/deep.md says of repeated candidate ids in the constrained selection and of
the order in which the choice-set report returns its predictions."""

import json
import re
from pathlib import Path

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "deep.md").read_text())


def test_a_repeated_candidate_id_at_the_same_score_goes_to_the_first_in_input_order():
    first = {"decision_id": "d", "candidate_id": "x", "candidate_value": 1.0, "score": 2.0}
    second = dict(first, candidate_value=5.0)
    select = venlora.deep_constrained_decision_select_value
    won = [json.loads(select(json.dumps(order), "max_score", "{}", "raise"))[0]["candidate_value"]
           for order in ([first, second], [second, first])]
    assert won == [1.0, 5.0]
    assert "the first in input order wins (values 1 and 5 at score 2" in PAGE


def test_the_report_groups_its_predictions_by_decision_id_in_byte_order():
    given = [("d2", "a", 0.0), ("d2", "b", 1.0), ("d10", "a", 2.0), ("d10", "b", 3.0), ("d2", "a", 4.0)]
    candidates = [{"decision_id": d, "candidate_id": c, "candidate_value": 1.0, "utility": u} for d, c, u in given]
    report = json.loads(venlora.deep_choice_set_transformer_report_value(json.dumps(candidates)))
    back = [(p["decision_id"], p["candidate_id"]) for p in report["predictions"]]
    assert back == [("d10", "a"), ("d10", "b"), ("d2", "a"), ("d2", "b"), ("d2", "a")]
    # Input order within a decision: the repeated d2:a keeps its own row, after d2:b.
    d2 = [p["utility"] for p in report["predictions"] if p["decision_id"] == "d2"]
    assert d2[0] < d2[1] < d2[2]
    best = {row["decision_id"]: row["candidate_id"] for row in report["counterfactual_best"]}
    assert best == {"d10": "b", "d2": "a"}
    for text in ("candidates given as d2:a, d2:b, d10:a, d10:b come back d10:a, d10:b, d2:a, d2:b",
                 "Join the predictions back to your rows on (`decision_id`, `candidate_id`)"):
        assert text in PAGE, text
