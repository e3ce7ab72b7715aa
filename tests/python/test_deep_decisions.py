"""The decision functions of the deep family from Python: the constrained
selection (hard and soft bounds, objectives, fallback, the total-order ranking
and its tie-break) and the choice-set report (utilities, softmax, nests, best
rows, calibration and the log-loss benchmark) against hand computations."""
import json
import math
import struct

import numpy as np
import pytest

from venlora import _native

AT = r" at line \d+ column \d+$"


def select(cands, objective="max_score", constraints=None, fallback="raise", risk_aversion=None):
    text = json.dumps(cands) if not isinstance(cands, str) else cands
    ctext = json.dumps(constraints or {}) if not isinstance(constraints, str) else constraints
    return json.loads(_native.deep_constrained_decision_select_value(text, objective, ctext, fallback,
                                                                     risk_aversion=risk_aversion))


def report(cands, **kw):
    text = json.dumps(cands) if not isinstance(cands, str) else cands
    return json.loads(_native.deep_choice_set_transformer_report_value(text, backend=kw.pop("backend", "cpu"), **kw))


def cand(d, c, **m):
    return {"decision_id": d, "candidate_id": c, **m}


# ---------------------------------------------------------------- constrained selection

def test_selection_rows_are_in_decision_byte_order_with_their_members():
    cands = [cand("b", "x", candidate_value=2, score=1.0), cand("ab", "y", score=0.5), cand("a", "z", utility=3)]
    rows = select(cands)
    assert [r["decision_id"] for r in rows] == ["a", "ab", "b"]
    assert list(rows[0]) == ["decision_id", "candidate_id", "candidate_value", "score", "reason_code"]
    assert rows[0] == {"decision_id": "a", "candidate_id": "z", "candidate_value": 0.0, "score": 3.0,
                       "reason_code": "constraints_satisfied"}
    assert rows[2]["candidate_value"] == 2.0
    # compact text
    text = _native.deep_constrained_decision_select_value(json.dumps(cands), "max_score", "{}", "raise")
    assert " " not in text and "\n" not in text


def test_empty_candidates_give_an_empty_array_whatever_the_options():
    for obj, cons, fb in [("max_score", "{}", "raise"), ("", '{"max_risk_score": 0}', ""), ("x", "{}", "Raise")]:
        assert _native.deep_constrained_decision_select_value("[]", obj, cons, fb) == "[]"


@pytest.mark.parametrize("ra", [-1e-300, float("nan"), float("inf"), -float("inf"), -1.0])
def test_bad_risk_aversion_is_refused_before_any_candidate_is_read(ra):
    with pytest.raises(ValueError, match="^invalid argument: risk_aversion must be a nonnegative finite value$"):
        select([{"candidate_id": "no decision"}], risk_aversion=ra)


def test_negative_zero_risk_aversion_acts_as_zero():
    rows = select([cand("d", "a", score=0.0, risk_score=2.0)], risk_aversion=-0.0)
    # 0.0 - 0.0 * 2.0 is +0.0; -0.0 as the multiplier would give +0.0 too, but the
    # sign of the reported score must be that of a zero multiplier
    assert rows[0]["score"] == 0.0 and math.copysign(1, rows[0]["score"]) == 1.0


def test_parse_failures_come_candidates_first_then_constraints():
    with pytest.raises(ValueError, match="expected a map" + AT):
        _native.deep_constrained_decision_select_value("[1]", "x", "[", "raise")
    with pytest.raises(ValueError, match=AT):
        _native.deep_constrained_decision_select_value("[", "x", "{", "raise")
    with pytest.raises(ValueError, match="invalid type: string \"a\", expected f64" + AT):
        _native.deep_constrained_decision_select_value("[]", "x", '{"max_risk_score": "a"}', "raise")
    with pytest.raises(ValueError, match="trailing characters" + AT):
        _native.deep_constrained_decision_select_value("[] x", "x", "{}", "raise")


def test_decision_id_errors_and_string_seven():
    with pytest.raises(ValueError, match="^invalid argument: decision_id must be a string$"):
        select([cand("a", "x"), {"decision_id": 7, "candidate_id": "y"}])
    rows = select([cand("7", "x"), {"decision_id": "7", "candidate_id": "y", "score": 2}])
    assert rows == [{"decision_id": "7", "candidate_id": "y", "candidate_value": 0.0, "score": 2.0,
                     "reason_code": "constraints_satisfied"}]


@pytest.mark.parametrize("value,expected", [(3, 3.0), (-3, -3.0), (3.0, 3.0), (1e300, 1e300),
                                            (2**53 + 1, float(2**53)), (True, 0.0), ("3", 0.0), (None, 0.0)])
def test_candidate_number_reads_numbers_only(value, expected):
    rows = select([cand("d", "a", candidate_value=value)], objective="expected_value")
    assert rows[0]["candidate_value"] == expected and rows[0]["score"] == expected


def test_hard_bounds():
    # (constraints, candidate members, feasible?)
    table = [
        ({"max_risk_score": 0.5}, {"risk_score": 0.5}, True),
        ({"max_risk_score": 0.5}, {"risk_score": 0.6}, False),
        ({"max_risk_score": 9}, {"tail_risk": 0.1}, False),
        ({"max_tail_risk": 9}, {"tail_risk": 0.1}, False),
        ({"max_tail_risk": 0.5}, {"risk_score": 0.4, "tail_risk": 9}, True),
        ({"max_candidate_value": 1}, {"candidate_value": 1}, True),
        ({"max_candidate_value": 1}, {}, False),
        ({"min_candidate_value": 1}, {"candidate_value": 0.5}, False),
        ({"min_candidate_value": 1}, {}, False),
        ({"min_response_probability": 0.2}, {"response_probability": 0.2}, True),
        ({"min_response_probability": 0.2}, {"calibrated_probability": 0.9}, False),
        ({"Max_risk_score": 0}, {"risk_score": 5}, True),
        ({"max_risk_scor": 0}, {"risk_score": 5}, True),
        ({"soft_max_risk_score": 0}, {"risk_score": 5}, True),
        ({"max_risk_score": 1, "min_candidate_value": 0}, {"risk_score": 0.5, "candidate_value": -1}, False),
    ]
    for constraints, members, feasible in table:
        rows = select([cand("d", "a", **members)], constraints=constraints, fallback="pool")
        assert rows[0]["reason_code"] == ("constraints_satisfied" if feasible else "fallback:pool"), constraints


def test_infeasible_decisions_raise_or_fall_back():
    cands = [cand("a", "x", risk_score=0.1, score=1), cand("b", "y", risk_score=5, score=2),
             cand("b", "z", risk_score=6, score=3)]
    with pytest.raises(ValueError, match="^invalid argument: no feasible candidates for decision b$"):
        select(cands, constraints={"max_risk_score": 1})
    for fb in ["Raise", "", "keep", "raise "]:
        rows = select(cands, constraints={"max_risk_score": 1}, fallback=fb)
        assert rows[0]["reason_code"] == "constraints_satisfied"
        assert rows[1] == {"decision_id": "b", "candidate_id": "z", "candidate_value": 0.0, "score": 3.0,
                           "reason_code": "fallback:" + fb}


def test_soft_penalties():
    table = [
        ({"soft_min_candidate_value": 10}, {}, -10000.0),
        ({"soft_min_candidate_value": 10}, {"candidate_value": 4}, -6000.0),
        ({"soft_max_risk_score": 0.5}, {"tail_risk": 9}, 0.0),
        ({"soft_max_risk_score": 0.5}, {"risk_score": 0.75}, -250.0),
        ({"soft_max_tail_risk": 0.5, "soft_max_risk_score": 0.25}, {"risk_score": 0.75}, -750.0),
        ({"soft_max_candidate_value": 1}, {"candidate_value": 3}, -2000.0),
        ({"soft_max_candidate_value": 1}, {}, 0.0),
        ({"soft_min_response_probability": 0.5}, {}, -500.0),
        ({"soft_min_response_probability": 0.5}, {"response_probability": 0.75}, 0.0),
        ({"max_candidate_value": 5}, {"candidate_value": 3}, 0.0),
    ]
    for constraints, members, score in table:
        rows = select([cand("d", "a", **members)], objective="max_score", constraints=constraints,
                      fallback="f")
        assert rows[0]["score"] == score, constraints


def test_objective_formulas():
    c = {"risk_score": 0.5, "tail_risk": 7, "expected_utility": 2.0, "utility": 9, "response_probability": 0.25,
         "calibrated_probability": 0.9, "expected_value": 8.0, "candidate_value": 3.0, "score": 1.5}
    ra = 2.0
    table = {
        "max_score": 1.5 - ra * 0.5,
        "expected_value": 8.0 - ra * 0.5,
        "max_expected_value": 8.0 - ra * 0.5,
        "min_expected_value": -8.0 - ra * 0.5,
        "risk_adjusted_utility": 2.0 - (ra + 1) * 0.5,
        "max_response_probability": 0.25 - ra * 0.5,
        "probability_weighted_value": 0.25 * 8.0 - ra * 0.5,
        "Max_Score": 2.0 + 0.25 * 8.0 - ra * 0.5,
        "": 2.0 + 0.25 * 8.0 - ra * 0.5,
    }
    for obj, score in table.items():
        assert select([cand("d", "a", **c)], objective=obj, risk_aversion=ra)[0]["score"] == score, obj
    # second choices of the chains, and zero when neither is there
    c2 = {"tail_risk": 1.0, "utility": 4.0, "calibrated_probability": 0.5, "candidate_value": 6.0, "score": "9"}
    assert select([cand("d", "a", **c2)], objective="max_score", risk_aversion=1.0)[0]["score"] == 3.0
    assert select([cand("d", "a", **c2)], objective="other")[0]["score"] == 4.0 + 0.5 * 6.0
    assert select([cand("d", "a", **c2)], objective="expected_value")[0]["score"] == 6.0
    assert select([cand("d", "a", risk_score=1.0, utility=2.0)], objective="risk_adjusted_utility",
                  risk_aversion=0.0)[0]["score"] == 1.0
    assert select([cand("d", "a")], objective="other")[0]["score"] == 0.0


def test_ranking_ties_and_total_order():
    def winner(*cs):
        return select([cand("d", i, score=s) for i, s in cs])[0]["candidate_id"]
    assert winner(("b", 1.0), ("a", 1.0)) == "a"
    assert winner(("aa", 1.0), ("a", 1.0)) == "a"
    assert winner(("a", -0.0), ("b", 0.0)) == "b"
    assert winner(("b", 0.0), ("a", -0.0)) == "b"
    assert winner(("a", 1.0), ("b", 2.0), ("c", 2.0)) == "b"
    assert winner(("é", 1.0), ("z", 1.0)) == "z"  # bytes: 0xc3 after 'z'
    # a winner without a string candidate_id fails after the tie-break picked it
    with pytest.raises(ValueError, match="^invalid argument: candidate_id must be a string$"):
        select([cand("d", "a", score=1.0), {"decision_id": "d", "score": 1.0}])
    # a loser without one is fine
    assert select([cand("d", "a", score=2.0), {"decision_id": "d", "score": 1.0}])[0]["candidate_id"] == "a"


def test_nan_and_infinite_scores_rank_by_total_order():
    # 1e308 * 10 overflows to +inf; inf - inf is NaN (positive or negative by platform
    # rules), so only the infinities are checked here
    rows = select([cand("d", "b", utility=1e308),
                   cand("d", "a", utility=-1e308, expected_value=1e308, response_probability=10)], objective="other")
    assert rows[0] == {"decision_id": "d", "candidate_id": "a", "candidate_value": 0.0, "score": None,
                       "reason_code": "constraints_satisfied"}
    rows = select([cand("d", "a", score=1e308, risk_score=-1e308)], risk_aversion=10.0)
    assert rows[0]["score"] is None  # +inf written as null


def test_reported_value_is_candidate_value_and_score_has_the_penalty():
    rows = select([cand("d", "a", expected_value=5.0, candidate_value=2.0)], objective="expected_value",
                  constraints={"soft_max_candidate_value": 1.5})
    assert rows[0]["candidate_value"] == 2.0 and rows[0]["score"] == 5.0 - 500.0


def test_selection_matches_a_numpy_reference_on_many_decisions():
    rng = np.random.default_rng(5)
    n = 400
    dec = rng.integers(0, 60, n)
    util = np.round(rng.standard_normal(n), 1)
    risk = np.round(rng.random(n), 2)
    cands = [cand(f"d{d}", f"c{i}", utility=float(u), risk_score=float(r)) for i, (d, u, r) in
             enumerate(zip(dec, util, risk))]
    rows = select(cands, objective="risk_adjusted_utility", constraints={"max_risk_score": 0.8},
                  fallback="all", risk_aversion=0.5)
    expect = {}
    for i in range(n):
        key = f"d{dec[i]}"
        expect.setdefault(key, []).append(i)
    assert [r["decision_id"] for r in rows] == sorted(expect, key=lambda s: s.encode())
    for r in rows:
        idx = expect[r["decision_id"]]
        feas = [i for i in idx if risk[i] <= 0.8]
        pool = feas or idx
        scores = {i: float(util[i]) - 1.5 * float(risk[i]) for i in pool}
        best = sorted(pool, key=lambda i: (-scores[i], f"c{i}".encode()))[0]
        assert r["candidate_id"] == f"c{best}" and r["score"] == scores[best]
        assert r["reason_code"] == ("constraints_satisfied" if feas else "fallback:all")


def test_selection_argument_kinds():
    with pytest.raises(TypeError):
        _native.deep_constrained_decision_select_value(b"[]", "x", "{}", "raise")
    with pytest.raises(TypeError):
        _native.deep_constrained_decision_select_value("[]", "x", "{}", "raise", risk_aversion="1")
    assert _native.deep_constrained_decision_select_value("[]", "x", "{}", "raise", 1) == "[]"


# ---------------------------------------------------------------- choice-set report

def f32_softmax(logits):
    x = np.asarray(logits, dtype=np.float32)
    e = np.exp(x - x.max())
    return (e / e.sum(dtype=np.float32)).astype(np.float32)


def test_two_candidates_one_and_three():
    r = report([cand("d", "a", candidate_value=0, utility=1), cand("d", "b", candidate_value=0, utility=3)])
    p = [x["choice_probability"] for x in r["predictions"]]
    assert [x["utility"] for x in r["predictions"]] == [(1 - 2) * 0.15 + 1, (3 - 2) * 0.15 + 3]
    assert round(p[0], 4) == 0.0911 and round(p[1], 4) == 0.9089
    ref = f32_softmax([np.float32(0.85), np.float32(3.15)])
    # single precision: the exponentials of two libraries may differ in the last bit
    assert p == pytest.approx([float(ref[0]), float(ref[1])], rel=3e-7)
    assert p[0] == float(np.float32(p[0]))
    assert r["counterfactual_best"] == [{"decision_id": "d", "candidate_id": "b", "candidate_value": 0.0,
                                         "utility": 3.15, "choice_probability": p[1]}]
    assert r["calibration"] == {} and r["benchmark"] == {}
    assert list(r) == ["predictions", "counterfactual_best", "calibration", "benchmark", "metadata"]
    assert list(r["predictions"][0]) == ["decision_id", "candidate_id", "candidate_value", "utility",
                                         "choice_probability", "nested_probability"]


def test_one_candidate_and_metadata():
    r = report([cand("d", "a", candidate_value=4, utility=2.5)])
    assert r["predictions"][0]["choice_probability"] == 1.0 and r["predictions"][0]["utility"] == 2.5
    assert r["metadata"] == {"architecture": "choice_set_utility_softmax", "backend_requested": "cpu",
                             "backend_selected": "cpu", "candidate_candidate_attention": "false",
                             "counterfactual_scorer": "CounterfactualCandidateScorer",
                             "model_class": "ChoiceSetTransformer", "nested_head": "NestedChoiceHead",
                             "temperature": "1", "utility_head": "UtilityNet"}
    auto = json.loads(_native.deep_choice_set_transformer_report_value(json.dumps([cand("d", "a", candidate_value=1)])))
    assert auto["metadata"]["backend_requested"] == "auto"


@pytest.mark.parametrize("t,text", [(0.25, "0.25"), (2.0, "2"), (1e-300, "0." + "0" * 299 + "1"),
                                    (5e-324, None)])
def test_temperature_text_and_subnormal(t, text):
    r = report([cand("d", "a", candidate_value=0, utility=0)], temperature=t)
    if text is not None:
        assert r["metadata"]["temperature"] == text
    else:
        assert r["metadata"]["temperature"].startswith("0.000") and r["metadata"]["temperature"].endswith("5")


def test_report_failures_in_order():
    good = cand("d", "a", candidate_value=1)
    table = [
        ("[]", {"temperature": float("nan")}, "choice-set candidates cannot be empty"),
        ([good], {"temperature": 0.0}, "temperature must be finite and positive"),
        ([good], {"temperature": -1.0}, "temperature must be finite and positive"),
        ([good], {"temperature": float("nan")}, "temperature must be finite and positive"),
        ([good], {"temperature": float("inf")}, "temperature must be finite and positive"),
        ([{"candidate_id": 1}], {}, "decision_id must be a string"),
        ([{"decision_id": "d", "candidate_id": 1}], {}, "candidate_id must be a string"),
        ([{"decision_id": "d", "candidate_id": "a", "candidate_value": "5"}], {}, "candidate_value is required"),
        ([{"decision_id": "d", "candidate_id": "a"}], {}, "candidate_value is required"),
        ([good, {"decision_id": "e", "candidate_id": "b"}], {"backend": "nope"}, "candidate_value is required"),
        ([cand("d", "a", candidate_value=1, candidate_features=1)], {}, "candidate_features must be an array"),
        ([cand("d", "a", candidate_value=1, candidate_features=[1, None])], {},
         "candidate_features must contain finite numbers"),
        ([cand("d", "a", candidate_value=1, context_features=[True])], {}, "context_features must contain finite numbers"),
        ([cand("d", "a", candidate_value=1, entity_or_pair_embeddings={})], {},
         "entity_or_pair_embeddings must be an array"),
        ([good], {"monotone_candidate_value": "Increasing"}, "unsupported monotone mode Increasing"),
        # the arrays are read before the mode is looked at
        ([cand("d", "a", candidate_value=1, context_features=1)], {"monotone_candidate_value": "x"},
         "context_features must be an array"),
        # groups in decision order
        ([cand("z", "a", candidate_value=1, context_features=1), cand("a", "a", candidate_value=1, candidate_features=1)],
         {}, "candidate_features must be an array"),
    ]
    for cands, kw, msg in table:
        text = cands if isinstance(cands, str) else json.dumps(cands)
        with pytest.raises(ValueError) as e:
            _native.deep_choice_set_transformer_report_value(text, **kw)
        assert str(e.value) == "invalid argument: " + msg, msg
    with pytest.raises(ValueError, match="^invalid argument: .*nope"):
        report([good], backend="nope")
    with pytest.raises(TypeError):
        _native.deep_choice_set_transformer_report_value("[]", temperature=None)


def test_overflowing_logits_are_refused_by_the_softmax():
    with pytest.raises(ValueError, match="^invalid argument: "):
        report([cand("d", "a", candidate_value=0, utility=1e300), cand("d", "b", candidate_value=0, utility=0)],
               temperature=1e-300)


def test_utility_terms():
    base = report([cand("d", "a", candidate_value=2, expected_utility=1.0, utility=9, score=7,
                        response_probability=0.5, calibrated_probability=0.9)])
    assert base["predictions"][0]["utility"] == 1.0 + 0.5 * 2
    assert report([cand("d", "a", candidate_value=2, score=7)])["predictions"][0]["utility"] == 7.0
    assert report([cand("d", "a", candidate_value=2, utility=3, score=7)])["predictions"][0]["utility"] == 3.0
    r = report([cand("d", "a", candidate_value=0, candidate_features=[1, 2])])
    assert r["predictions"][0]["utility"] == 0.07 * 1 + 0.035 * 2
    r = report([cand("d", "a", candidate_value=10)], monotone_candidate_value="increasing")
    assert r["predictions"][0]["utility"] == 0.5
    r = report([cand("d", "a", candidate_value=10)], monotone_candidate_value="decreasing")
    assert r["predictions"][0]["utility"] == -0.5
    feats = dict(candidate_features=[1, 2, 3], context_features=[0.5, -1], entity_or_pair_embeddings=[4])
    r = report([cand("d", "a", candidate_value=1, utility=0.25, **feats)], monotone_candidate_value="increasing")
    ct = 0.0
    for i, x in enumerate([1, 2, 3]):
        ct += x * (0.07 / (i + 1))
    xt = 0.0
    for i, x in enumerate([0.5, -1]):
        xt += x * (0.03 / (i + 1))
    et = 4 * 0.02
    assert r["predictions"][0]["utility"] == (((0.25 + ct) + xt) + et) + 0.05


def test_nests():
    cands = [cand("d", "a", candidate_value=10, utility=1.0, nest_id="n"),
             cand("d", "b", candidate_value=0, utility=2.0, nest_id="n"),
             cand("d", "c", candidate_value=0, utility=0.5, nest_id="m"),
             cand("d", "e", candidate_value=0, utility=0.0, nest_id=3)]
    r = report(cands, monotone_candidate_value="increasing")
    raw_mono = [1.5, 2.0, 0.5, 0.0]
    mean = sum(raw_mono) / 4
    adj = [(u - mean) * 0.15 + u for u in raw_mono]
    assert [p["utility"] for p in r["predictions"]] == adj
    # The softmax of the reported utilities over the nest, monotone term included.
    nest_n = math.exp(adj[0]) + math.exp(adj[1])
    got = [p["nested_probability"] for p in r["predictions"]]
    assert got[0] == pytest.approx(math.exp(adj[0]) / nest_n, rel=1e-14)
    assert got[1] == pytest.approx(math.exp(adj[1]) / nest_n, rel=1e-14)
    assert got[2] == 1.0      # alone in its nest
    assert got[3] is None     # a nest_id that is not a string is no nest
    # different decisions never share a nest
    r = report([cand("d", "a", candidate_value=0, utility=1.0, nest_id="n"),
                cand("e", "b", candidate_value=0, utility=1.0, nest_id="n")])
    assert [p["nested_probability"] for p in r["predictions"]] == [1.0, 1.0]


def planted_decisions(seed, count=300):
    """Decisions of 1 to 6 candidates in up to three nests, values and
    utilities over a wide range, some candidates without a nest."""
    rng = np.random.default_rng(seed)
    out = []
    for d in range(count):
        for c in range(int(rng.integers(1, 7))):
            row = cand(f"d{d:03d}", f"c{c}", candidate_value=float(rng.uniform(-50, 150)),
                       utility=float(rng.normal(0, 3)), candidate_features=rng.normal(0, 1, 2).tolist())
            if rng.random() < 0.85:
                row["nest_id"] = f"n{int(rng.integers(0, 3))}"
            out.append(row)
    return out


@pytest.mark.parametrize("monotone", [None, "increasing", "decreasing"])
@pytest.mark.parametrize("temperature", [1.0, 0.25, 4.0])
def test_nested_probabilities_are_a_softmax_over_each_nest(monotone, temperature):
    cands = planted_decisions(seed=11)
    r = report(cands, monotone_candidate_value=monotone, temperature=temperature)
    rows = r["predictions"]
    by_key = {(c["decision_id"], c["candidate_id"]): c for c in cands}
    nests = {}
    for row in rows:
        nest = by_key[(row["decision_id"], row["candidate_id"])].get("nest_id")
        assert (row["nested_probability"] is None) == (nest is None)
        if nest is not None:
            nests.setdefault((row["decision_id"], nest), []).append(row)
    for members in nests.values():
        u = np.array([m["utility"] for m in members])
        want = np.exp(u - u.max()) / np.exp(u - u.max()).sum()
        got = np.array([m["nested_probability"] for m in members])
        np.testing.assert_allclose(got, want, rtol=1e-12, atol=0)
        assert np.all((got > 0) & (got <= 1)) and got.sum() == pytest.approx(1.0, abs=1e-12)
    # A nest that is the whole decision: at temperature 1 its nested
    # probabilities are the choice probabilities (single precision there).
    whole = [c["decision_id"] for c in cands]
    for d in set(whole):
        members = [row for row in rows if row["decision_id"] == d]
        keys = {by_key[(m["decision_id"], m["candidate_id"])].get("nest_id") for m in members}
        if len(keys) == 1 and None not in keys and temperature == 1.0:
            np.testing.assert_allclose([m["nested_probability"] for m in members],
                                       [m["choice_probability"] for m in members], rtol=2e-6, atol=1e-7)
    # Everything else in the report is as without nests.
    bare = report([{k: v for k, v in c.items() if k != "nest_id"} for c in cands],
                  monotone_candidate_value=monotone, temperature=temperature)
    assert [{k: v for k, v in row.items() if k != "nested_probability"} for row in rows] == \
        [{k: v for k, v in row.items() if k != "nested_probability"} for row in bare["predictions"]]
    assert {k: v for k, v in r.items() if k != "predictions"} == {k: v for k, v in bare.items() if k != "predictions"}


@pytest.mark.parametrize("monotone", [None, "increasing", "decreasing"])
@pytest.mark.parametrize("level", [0.0, 1e3, -1e3, 1e9])
def test_one_nest_per_decision_gives_the_choice_probabilities(monotone, level):
    # Utilities far from zero would overflow exp without the nest's shift.
    cands = [cand("d", "a", candidate_value=0.0, utility=level + 1.0, nest_id="n"),
             cand("d", "b", candidate_value=0.0, utility=level + 3.0, nest_id="n"),
             cand("e", "a", candidate_value=100.0, utility=level, nest_id="n"),
             cand("e", "b", candidate_value=100.0, utility=level, nest_id="n")]
    r = report(cands, monotone_candidate_value=monotone)
    got = [row["nested_probability"] for row in r["predictions"]]
    # By hand, decision d: utilities 1 and 3 around their mean 2 become 0.85
    # and 3.15 (the level cancels from their softmax); decision e: two
    # equal candidates, whatever their monotone term.
    first = 1.0 / (1.0 + math.exp(2.3))
    assert got[:2] == pytest.approx([first, 1.0 - first], rel=1e-6 if level else 1e-12)
    assert got[2:] == [0.5, 0.5]
    if level == 0.0:  # far from zero the single-precision logits lose the gap
        assert got == pytest.approx([row["choice_probability"] for row in r["predictions"]], rel=2e-6)


def test_best_ties_by_identity_and_order_of_lists():
    r = report([cand("z", "b", candidate_value=0, utility=1), cand("z", "a", candidate_value=0, utility=1),
                cand("y", "q", candidate_value=0, utility=1), cand("z", "aa", candidate_value=0, utility=1)])
    assert [b["candidate_id"] for b in r["counterfactual_best"]] == ["q", "a"]
    assert [(p["decision_id"], p["candidate_id"]) for p in r["predictions"]] == [
        ("y", "q"), ("z", "b"), ("z", "a"), ("z", "aa")]


def test_chosen_calibration_and_benchmark_against_hand_computation():
    cands = [cand("a", "x", candidate_value=1, utility=0.2, chosen=True),
             cand("a", "y", candidate_value=1, utility=1.4, chosen=True),
             cand("a", "z", candidate_value=1, utility=-0.3),
             cand("b", "x", candidate_value=1, utility=0.9, chosen=1),
             cand("b", "y", candidate_value=1, utility=0.1, chosen="true"),
             cand("c", "x", candidate_value=1, utility=0.7),
             cand("c", "y", candidate_value=1, utility=0.3, chosen=True)]
    r = report(cands, temperature=0.5)
    preds = r["predictions"]
    probs = {(p["decision_id"], p["candidate_id"]): p["choice_probability"] for p in preds}
    # softmax reference in single precision
    for d, ids, us in [("a", "xyz", [0.2, 1.4, -0.3]), ("c", "xy", [0.7, 0.3])]:
        m = sum(us) / len(us)
        logits = [np.float32(((u - m) * 0.15 + u) / 0.5) for u in us]
        ref = f32_softmax(logits)
        for i, c in enumerate(ids):
            assert probs[(d, c)] == pytest.approx(float(ref[i]), rel=3e-7)
    pairs = [(probs[("a", c)], 1.0 if c == "x" else 0.0) for c in "xyz"] + \
            [(probs[("c", c)], 1.0 if c == "y" else 0.0) for c in "xy"]
    brier = 0.0
    for p, o in pairs:
        brier += (p - o) ** 2
    brier /= len(pairs)
    bins = [[] for _ in range(5)]
    for p, o in pairs:
        bins[min(int(p / 0.2), 4) if p < 1.0 else 4].append((p, o))
    ece = 0.0
    for b in bins:
        if b:
            mp = sum(p for p, _ in b) / len(b)
            mo = sum(o for _, o in b) / len(b)
            ece += abs(mp - mo) * (len(b) / len(pairs))
    assert r["calibration"]["brier"] == pytest.approx(brier, rel=1e-15)
    assert r["calibration"]["ece"] == pytest.approx(ece, rel=1e-15)
    cs = -math.log(max(probs[("a", "x")], 1e-12)) - math.log(max(probs[("c", "y")], 1e-12))
    ind = math.log(3) + math.log(2)
    assert r["benchmark"]["choice_set_log_loss"] == pytest.approx(cs, rel=1e-15)
    assert r["benchmark"]["independent_response_log_loss"] == pytest.approx(ind, rel=1e-15)
    assert r["benchmark"]["log_loss_improvement"] == pytest.approx(ind - cs, rel=1e-14)


def test_log_loss_cap_and_single_candidate_decisions():
    r = report([cand("d", "a", candidate_value=0, utility=0, chosen=True),
                cand("d", "b", candidate_value=0, utility=200)])
    assert r["benchmark"]["choice_set_log_loss"] == pytest.approx(-math.log(1e-12), rel=1e-15)
    assert round(r["benchmark"]["choice_set_log_loss"], 3) == 27.631
    # every observed choice in a single-candidate decision: calibration but no benchmark
    r = report([cand("d", "a", candidate_value=0, chosen=True), cand("e", "a", candidate_value=0)])
    assert r["benchmark"] == {} and r["calibration"] == {"brier": 0.0, "ece": 0.0}


def test_ece_bin_edges():
    # probabilities 0.2 and 0.8 exactly are not reachable through a softmax, so
    # check the bins through two candidates whose probabilities straddle them
    r = report([cand("d", "a", candidate_value=0, utility=0.0, chosen=True),
                cand("d", "b", candidate_value=0, utility=0.0)])
    p = [x["choice_probability"] for x in r["predictions"]]
    assert p == [0.5, 0.5]
    assert r["calibration"]["ece"] == 0.0 and r["calibration"]["brier"] == 0.25


@pytest.mark.skipif("webgpu" not in __import__("machine_backends").available_backends(), reason="no WebGPU adapter")
def test_report_softmax_on_webgpu():
    cands = [cand(f"d{i % 7}", f"c{i}", candidate_value=float(i % 3), utility=0.1 * (i % 11), chosen=(i % 5 == 0))
             for i in range(60)]
    cpu = report(cands, backend="cpu")
    gpu = report(cands, backend="webgpu")
    assert gpu["metadata"]["backend_selected"] == "webgpu" and gpu["metadata"]["backend_requested"] == "webgpu"
    for a, b in zip(gpu["predictions"], cpu["predictions"]):
        assert a["utility"] == b["utility"]
        assert a["choice_probability"] == pytest.approx(b["choice_probability"], rel=1e-5)
