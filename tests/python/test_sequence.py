# The sequence module functions as a caller sees them: the checks and their
# order, the readers' refusals with their prefixes, blending, group error
# summaries, out-of-fold rows, exact result texts and concurrent calls.
import json
import threading

import pytest

from venlora import _native as v

REF = json.dumps({"axis": [0.0, 1.0, 2.0], "signal": [0.0, 1.0, 4.0]})
STATE_CONFIG = dict(initial_axis_variance=1.0, initial_rate_variance=1.0, axis_process_variance=0.001,
                    rate_process_variance=0.001, signal_observation_variance=0.01, rate_observation_variance=None,
                    sigma_point_alpha=0.001, sigma_point_beta=2.0, sigma_point_kappa=0.0)
PATH_CONFIG = dict(emission_scale=1.0, student_t_df=4.0, transition_penalty=0.01, smoothness_penalty=0.0,
                   start_axis=None, start_penalty=0.0)


def row(rid, pos, target=None, **kw):
    r = {"row_id": rid, "position": pos}
    if target is not None:
        r["target"] = target
    r.update(kw)
    return r


GOOD_ROWS = [row("a", 0.0, 0.5), row("b", 1.0, 1.5), row("c", 2.0)]


def series(rows=GOOD_ROWS, sid="s"):
    return {"series_id": sid, "rows": rows}


def invalid(message):
    return "invalid input: " + message


# ------------------------------------------------------------------ checks in order

SERIES_CASES = [
    (series(sid=" \u3000\t"), "sequence series_id must be non-empty"),
    (series(rows=[row("a", 0.0, 1.0)]), "sequence series requires at least two rows"),
    (series(rows=[row("a", 0.0, 1.0), row("\u00a0 ", 1.0)]), "sequence row_id must be non-empty"),
    (series(rows=[row("a", 0.0, 1.0), row("a", 1.0)]), "duplicate sequence row_id 'a'"),
    (series(rows=[row("a", 1.0, 1.0), row("b", 1.0)]), "sequence positions must be finite and strictly ordered"),
    (series(rows=[row("a", 1.0, 1.0), row("b", 0.5)]), "sequence positions must be finite and strictly ordered"),
    (series(rows=[row("a", 0.0), row("b", 1.0)]), "known prefix must be nonempty"),
    # A target after the prefix has ended is leakage, reported before the empty prefix.
    (series(rows=[row("a", 0.0), row("b", 1.0, 2.0)]),
     "target leakage: prediction rows must not contain targets after the known prefix"),
    (series(rows=[row("a", 0.0, 1.0), row("b", 1.0), row("c", 2.0, 3.0)]),
     "target leakage: prediction rows must not contain targets after the known prefix"),
    (series(rows=[row("a", 0.0, 1.0), row("b", 1.0, 2.0)]), "prediction suffix must be nonempty"),
    # The duplicate id is met before the ordering fault of the same row.
    (series(rows=[row("a", 0.0, 1.0), row("a", 0.0)]), "duplicate sequence row_id 'a'"),
]


@pytest.mark.parametrize("bad,message", SERIES_CASES)
def test_series_checks(bad, message):
    for fn in (lambda s: v.sequence_state_space_value(s, REF),
               lambda s: v.sequence_reference_path_viterbi_value(s, REF),
               lambda s: v.sequence_reference_path_posterior_mean_value(s, REF),
               lambda s: v.sequence_validate_value(json.dumps({"series": [json.loads(s)]}))):
        with pytest.raises(ValueError) as err:
            fn(json.dumps(bad))
        assert str(err.value) == invalid(message)


def test_ids_that_differ_by_surrounding_spaces_are_distinct():
    rows = [row("a", 0.0, 1.0), row(" a", 1.0), row("a ", 2.0)]
    out = json.loads(v.sequence_validate_value(json.dumps({"series": [series(rows, "x"), series(rows, " x")]})))
    assert out == {"series": [{"known_prefix_rows": 1, "prediction_row_ids": [" a", "a "], "series_id": "x"},
                              {"known_prefix_rows": 1, "prediction_row_ids": [" a", "a "], "series_id": " x"}]}


REFERENCE_CASES = [
    ({"axis": [0.0], "signal": [0.0]}, "reference signal requires matching axis/signal arrays with at least two points"),
    ({"axis": [0.0, 1.0], "signal": [0.0]}, "reference signal requires matching axis/signal arrays with at least two points"),
    ({"axis": [2.0, 1.0, 0.0], "signal": [0.0, 1.0, 2.0]}, "reference axis must be strictly monotonic and deduplicated"),
    ({"axis": [0.0, 1.0, 1.0], "signal": [0.0, 1.0, 2.0]}, "reference axis must be strictly monotonic and deduplicated"),
]


@pytest.mark.parametrize("bad,message", REFERENCE_CASES)
def test_reference_checks(bad, message):
    text = json.dumps(bad)
    for fn in (v.sequence_state_space_value, v.sequence_reference_path_viterbi_value,
               v.sequence_reference_path_posterior_mean_value):
        with pytest.raises(ValueError) as err:
            fn(json.dumps(series()), text)
        assert str(err.value) == invalid(message)


def test_series_is_checked_before_reference_and_reference_before_configuration():
    bad_series = json.dumps(series(rows=[row("a", 0.0, 1.0)]))
    bad_ref = json.dumps({"axis": [0.0], "signal": [0.0]})
    bad_cfg = json.dumps(dict(STATE_CONFIG, initial_axis_variance=0.0))
    with pytest.raises(ValueError, match="at least two rows"):
        v.sequence_state_space_value(bad_series, bad_ref, bad_cfg)
    with pytest.raises(ValueError, match="reference signal requires"):
        v.sequence_state_space_value(json.dumps(series()), bad_ref, bad_cfg)


STATE_CONFIG_CASES = [
    (dict(initial_axis_variance=0.0), "initial_axis_variance must be finite and positive"),
    (dict(initial_rate_variance=-1.0), "initial_rate_variance must be finite and positive"),
    (dict(axis_process_variance=-1e-9), "axis_process_variance must be finite and non-negative"),
    (dict(rate_process_variance=-2.0), "rate_process_variance must be finite and non-negative"),
    (dict(signal_observation_variance=0.0), "signal_observation_variance must be finite and positive"),
    (dict(rate_observation_variance=0.0), "rate_observation_variance must be finite and positive"),
    (dict(sigma_point_alpha=-0.5), "sigma_point_alpha must be finite and positive"),
    (dict(sigma_point_beta=0.0), "sigma_point_beta must be finite and positive"),
    (dict(sigma_point_alpha=1e-200), "sigma-point scale alpha^2 * (state_dimension + kappa) must be finite and positive"),
    (dict(sigma_point_kappa=-2.0), "sigma-point scale alpha^2 * (state_dimension + kappa) must be finite and positive"),
    (dict(sigma_point_alpha=1e200), "sigma-point scale alpha^2 * (state_dimension + kappa) must be finite and positive"),
    # The first violated rule in member order is the one reported.
    (dict(initial_rate_variance=0.0, axis_process_variance=-1.0), "initial_rate_variance must be finite and positive"),
]


@pytest.mark.parametrize("change,message", STATE_CONFIG_CASES)
@pytest.mark.parametrize("method", ["ekf", "rts", "ukf", "continuation"])
def test_state_space_configuration_checks(change, message, method):
    cfg = json.dumps(dict(STATE_CONFIG, **change))
    with pytest.raises(ValueError) as err:
        v.sequence_state_space_value(json.dumps(series()), REF, cfg, method)
    assert str(err.value) == invalid(message)


def test_zero_process_variances_and_negative_zero_pass():
    cfg = json.dumps(dict(STATE_CONFIG, axis_process_variance=-0.0, rate_process_variance=0.0))
    assert json.loads(v.sequence_state_space_value(json.dumps(series()), REF, cfg))["points"]


PATH_CONFIG_CASES = [
    (dict(emission_scale=0.0), "emission_scale must be finite and positive"),
    (dict(student_t_df=-1.0), "student_t_df must be finite and positive"),
    (dict(transition_penalty=-0.1), "transition_penalty must be finite and non-negative"),
    (dict(smoothness_penalty=-0.1), "smoothness_penalty must be finite and non-negative"),
    (dict(start_penalty=-1.0), "start_penalty must be finite and non-negative"),
    (dict(student_t_df=0.0, start_penalty=-1.0), "student_t_df must be finite and positive"),
]


@pytest.mark.parametrize("change,message", PATH_CONFIG_CASES)
def test_reference_path_configuration_checks(change, message):
    cfg = json.dumps(dict(PATH_CONFIG, **change))
    for fn in (v.sequence_reference_path_viterbi_value, v.sequence_reference_path_posterior_mean_value):
        with pytest.raises(ValueError) as err:
            fn(json.dumps(series()), REF, cfg)
        assert str(err.value) == invalid(message)


# ------------------------------------------------------------------ readers

def test_reader_refusals_carry_the_argument_prefix():
    s, r = json.dumps(series()), REF
    cases = [
        (lambda: v.sequence_state_space_value("{", r), "invalid sequence series: "),
        (lambda: v.sequence_state_space_value(s, '{"axis": [0, 1]}'), "invalid reference signal: missing field `signal`"),
        (lambda: v.sequence_state_space_value(s, r, "{}"), "invalid state-space config: missing field `initial_axis_variance`"),
        (lambda: v.sequence_state_space_value(s, r, ""), "invalid state-space config: EOF while parsing a value"),
        (lambda: v.sequence_reference_path_viterbi_value(s, r, "{}"), "invalid reference path config: missing field `emission_scale`"),
        (lambda: v.sequence_reference_path_posterior_mean_value(
            s, r, '{"emission_scale": 1, "student_t_df": 4}'), "invalid reference path config: missing field `transition_penalty`"),
        (lambda: v.sequence_validate_value('{"series": []} x'), "invalid sequence frame: trailing characters"),
        (lambda: v.sequence_state_space_value(s + " ,", r), "invalid sequence series: trailing characters"),
        (lambda: v.sequence_state_space_value(s, r + "[]"), "invalid reference signal: trailing characters"),
        (lambda: v.sequence_state_space_value(json.dumps([series()]), r), "invalid sequence series: invalid type"),
        (lambda: v.sequence_state_space_value('{"series_id": 7, "rows": []}', r), "invalid sequence series: invalid type"),
        (lambda: v.sequence_state_space_value(
            '{"series_id": "s", "rows": [{"row_id": "a", "position": 0, "target": null, "target": 1}]}', r),
         "invalid sequence series: duplicate field `target`"),
        (lambda: v.sequence_state_space_value(
            '{"series_id": "s", "rows": [{"row_id": "a", "position": null}]}', r), "invalid sequence series: invalid type"),
        (lambda: v.sequence_state_space_value('{"series_id": "s", "rows": [["a", 0]]}', r),
         "invalid sequence series: invalid length 2, expected struct SequenceRow with 6 elements"),
        (lambda: v.sequence_state_space_value('{"series_id": "s", "rows": [{"Row_id": "a", "position": 0}]}', r),
         "invalid sequence series: missing field `row_id`"),
        (lambda: v.sequence_state_space_value(s, '{"axis": [0, 1e999], "signal": [0, 1]}'),
         "invalid reference signal: number out of range"),
        (lambda: v.sequence_reference_path_viterbi_value(s, r, "[1, 4, 0.01, 0, null]"),
         "invalid reference path config: invalid length 5, expected struct ReferencePathConfig with 6 elements"),
    ]
    for call, prefix in cases:
        with pytest.raises(ValueError) as err:
            call()
        assert str(err.value).startswith(prefix), (prefix, str(err.value))
        assert " at line " in str(err.value) or "EOF" in str(err.value)


def test_optional_members_missing_or_null_and_unknown_members_skipped():
    rows = [{"row_id": "a", "position": 0, "target": 1.0, "reference_axis": None, "extra": {"deep": [1, {"x": []}]}},
            ["b", 1, None, None, None, None], {"row_id": "c", "position": 2, "target": None}]
    text = json.dumps({"series_id": "s", "rows": rows, "other": 1})
    plain = json.dumps(series(rows=[row("a", 0.0, 1.0), row("b", 1.0), row("c", 2.0)]))
    assert v.sequence_state_space_value(text, REF) == v.sequence_state_space_value(plain, REF)
    # A configuration in array form, start axis null as its fifth element.
    assert v.sequence_reference_path_viterbi_value(plain, REF, "[1, 4, 0.01, 0, null, 0] \r\n\t") == \
        v.sequence_reference_path_viterbi_value(plain, REF)


def test_configuration_none_and_omitted_give_the_defaults():
    s = json.dumps(series())
    default = v.sequence_state_space_value(s, REF)
    assert v.sequence_state_space_value(s, REF, None) == default
    assert v.sequence_state_space_value(s, REF, config_json=None, method="ekf") == default
    assert v.sequence_state_space_value(s, REF, json.dumps(STATE_CONFIG)) == default
    without_rate = {k: x for k, x in STATE_CONFIG.items() if k != "rate_observation_variance"}
    assert v.sequence_state_space_value(s, REF, json.dumps(without_rate)) == default
    path_default = v.sequence_reference_path_viterbi_value(s, REF)
    assert v.sequence_reference_path_viterbi_value(s, REF, None) == path_default
    assert v.sequence_reference_path_viterbi_value(s, REF, json.dumps(PATH_CONFIG)) == path_default
    pm = v.sequence_reference_path_posterior_mean_value(s, REF)
    assert v.sequence_reference_path_posterior_mean_value(s, REF, json.dumps(PATH_CONFIG)) == pm


@pytest.mark.parametrize("args", [(None, REF), (json.dumps(series()), None), (b"{}", REF)])
def test_non_text_arguments_are_type_errors(args):
    with pytest.raises(TypeError):
        v.sequence_state_space_value(*args)
    with pytest.raises(TypeError):
        v.sequence_state_space_value(json.dumps(series()), REF, None, None)
    with pytest.raises(TypeError):
        v.sequence_reference_path_viterbi_value(json.dumps(series()), REF, 3)


# ------------------------------------------------------------------ method names

@pytest.mark.parametrize("spelling,same_as", [
    (" RTS ", "rts"), ("\u2003Rts_Smoother\n", "rts"), ("FORWARD_EKF", "ekf"), ("ekf", "ekf"),
    ("UKF_Reference", "ukf"), ("Missing_Target_Continuation", "continuation"),
])
def test_method_spellings(spelling, same_as):
    s = json.dumps(series())
    assert v.sequence_state_space_value(s, REF, None, spelling) == v.sequence_state_space_value(s, REF, None, same_as)


@pytest.mark.parametrize("method,shown", [("kalman", "kalman"), (" Kalman ", "kalman"), ("EKF2", "ekf2"),
                                          ("\u00c9KF", "\u00c9kf"), ("", "")])
def test_unknown_methods_fail_before_the_series_is_checked(method, shown):
    bad_series = json.dumps(series(rows=[row("a", 0.0)]))
    with pytest.raises(ValueError) as err:
        v.sequence_state_space_value(bad_series, json.dumps({"axis": [1.0], "signal": [1.0]}), None, method)
    assert str(err.value) == invalid("unknown sequence state-space method " + shown)


def test_frame_checks():
    with pytest.raises(ValueError) as err:
        v.sequence_validate_value('{"series": []}')
    assert str(err.value) == invalid("sequence frame requires at least one series")
    frame = {"series": [series(sid="a"), series(sid="b"), series(sid="a")]}
    with pytest.raises(ValueError) as err:
        v.sequence_validate_value(json.dumps(frame))
    assert str(err.value) == invalid("duplicate sequence series_id 'a'")
    # An invalid second series is reported even when the first id repeats later.
    frame = {"series": [series(sid="a"), series(rows=[row("x", 0.0)], sid="b"), series(sid="a")]}
    with pytest.raises(ValueError) as err:
        v.sequence_validate_value(json.dumps(frame))
    assert str(err.value) == invalid("sequence series requires at least two rows")


# ------------------------------------------------------------------ blending

def cand(name, values, sid="s"):
    return {"name": name, "predictions": [{"series_id": sid, "row_id": r, "value": x} for r, x in values]}


def preds(values, sid="s"):
    return json.dumps([{"series_id": sid, "row_id": r, "value": x} for r, x in values])


def blend(candidates, weights=None, actuals=None, mode="fixed"):
    return v.sequence_blend_value(json.dumps(candidates), None if weights is None else json.dumps(weights),
                                  actuals, mode)


def test_fixed_blend_is_a_plain_weighted_sum_in_row_order():
    assert blend([cand("a", [("r", 1.5)])], {"a": 2}) == \
        '{"predictions":[{"row_id":"r","series_id":"s","value":3.0}],"weights":{"a":2.0}}'
    a = cand("a", [("r2", 1.0), ("r1", 2.0), ("r10", 3.0)])
    b = cand("b", [("r10", 10.0), ("r1", 20.0), ("r2", 30.0)])
    out = json.loads(blend([a, b], {"b": 1, "a": 1}))
    assert [(p["row_id"], p["value"]) for p in out["predictions"]] == [("r1", 22.0), ("r10", 13.0), ("r2", 31.0)]
    # Negative zero beside a positive weight passes; candidates sharing a name share its weight.
    out = json.loads(blend([cand("a", [("r", 1.0)]), cand("a", [("r", 2.0)]), cand("b", [("r", 5.0)])],
                           {"a": 0.5, "b": -0.0}))
    assert out["predictions"][0]["value"] == 1.5 and list(out["weights"]) == ["a", "b"]


@pytest.mark.parametrize("values,weights", [
    ([1.5e308, 1.5e308], {"a": 1, "b": 1}),      # each finite, the sum past the range
    ([1e308, -1e308], {"a": 3, "b": 0}),         # one product overflows
    ([1.5e308, -1.5e308], {"a": 2, "b": 2}),     # inf - inf
])
def test_fixed_blend_past_the_double_range_is_refused(values, weights):
    cands = [cand("a", [("r0", 1.0), ("r1", values[0])], sid="s1"),
             cand("b", [("r0", 1.0), ("r1", values[1])], sid="s1")]
    with pytest.raises(ValueError) as err:
        blend(cands, weights)
    assert str(err.value) == invalid("the blended value of row 'r1' of series 's1' is beyond the double range")
    # A blend near the range's edge that stays finite is kept as it sums.
    out = json.loads(blend([cand("a", [("r", 1.5e308)]), cand("b", [("r", 1.5e308)])], {"a": 0.5, "b": 0.5}))
    assert out["predictions"][0]["value"] == 1.5e308


@pytest.mark.parametrize("mode", [" fixed ", "FIXED", "Fixed\t"])
def test_fixed_mode_spellings(mode):
    assert json.loads(blend([cand("a", [("r", 1.0)])], {"a": 1}, mode=mode))["predictions"][0]["value"] == 1.0


BLEND_REFUSALS = [
    # candidates are read first, whatever the mode or the weights
    (dict(candidates="[", weights=None, mode="nope"), "invalid sequence candidates: "),
    (dict(weights=None), "fixed sequence blending requires weights_json"),
    (dict(weights="[1]"), "invalid blend weights: invalid type"),
    (dict(weights='{"a": null}'), "invalid blend weights: invalid type"),
    (dict(weights="{}"), invalid("sequence blend weights must be nonempty")),
    (dict(weights='{"  ": 1}'), invalid("sequence blend candidate names must be non-empty")),
    (dict(weights='{"a": -1}'), invalid("sequence blend weights must be finite and non-negative")),
    (dict(weights='{"a": 0, "b": 0}'), invalid("sequence blend requires at least one positive weight")),
    (dict(weights='{"b": 1}'), invalid("missing blend weight for candidate 'a'")),
    (dict(weights='{" a": 1, "a": 1}'), invalid("blend weight references unknown candidate ' a'")),
    (dict(weights='{"a": 1, "zz": 1}'), invalid("blend weight references unknown candidate 'zz'")),
    (dict(candidates="[]", weights='{"q": 1, "p": 1}'), invalid("blend weight references unknown candidate 'p'")),
    (dict(mode="constrained_nonnegative"), "unknown sequence blend mode constrained_nonnegative"),
    (dict(mode=" Mixed "), "unknown sequence blend mode mixed"),
    (dict(mode="validation"), "validation-derived sequence blending requires actuals_json"),
    (dict(mode="constrained"), "validation-derived sequence blending requires actuals_json"),
    (dict(mode="validation", actuals="{"), "invalid sequence actuals: "),
    (dict(mode="nonnegative", actuals="[]"), invalid("candidate predictions must be nonempty")),
    (dict(mode="validation", actuals=preds([("r", 1.0), ("r", 2.0)])), invalid("duplicate candidate prediction row")),
    (dict(mode="validation", actuals=preds([(" ", 1.0)])), invalid("candidate prediction ids must be non-empty")),
    (dict(mode="validation", actuals=preds([("x", 1.0)])),
     invalid("candidate 'a' is not aligned to validation actual rows")),
    (dict(candidates="[]", mode="validation", actuals=preds([("r", 1.0)])),
     invalid("sequence blend weights must be nonempty")),
]


@pytest.mark.parametrize("case,message", BLEND_REFUSALS)
def test_blend_refusals_in_order(case, message):
    candidates = case.get("candidates", json.dumps([cand("a", [("r", 1.0)])]))
    with pytest.raises(ValueError) as err:
        v.sequence_blend_value(candidates, case.get("weights", '{"a": 1}'), case.get("actuals"), case.get("mode", "fixed"))
    assert str(err.value).startswith(message), str(err.value)


def test_blend_alignment_texts():
    a, b = cand("a", [("r1", 1.0), ("r2", 2.0)]), cand("b", [("r1", 1.0)])
    with pytest.raises(ValueError) as err:
        blend([a, b], {"a": 1, "b": 1})
    assert str(err.value) == invalid("candidate 'b' is not aligned to ensemble rows")
    with pytest.raises(ValueError) as err:
        blend([a, b], mode="validation", actuals=preds([("r1", 1.0), ("r2", 2.0)]))
    assert str(err.value) == invalid("candidate 'b' is not aligned to validation actual rows")
    with pytest.raises(ValueError) as err:
        blend([cand("a", [("r", float("nan"))])], {"a": 1})
    assert "invalid sequence candidates" in str(err.value)  # NaN is not JSON


def test_the_unused_optional_text_is_not_read():
    c = [cand("a", [("r", 1.0)])]
    assert blend(c, {"a": 1}, actuals="not json") == blend(c, {"a": 1})
    got = v.sequence_blend_value(json.dumps(c), "not json", preds([("r", 1.0)]), "validation")
    assert json.loads(got)["weights"] == {"a": 1.0}


def test_validation_derived_weights_are_normalised_inverse_errors():
    actuals = preds([("r1", 1.0), ("r2", 2.0), ("r3", 4.0)])
    a = cand("a", [("r1", 1.5), ("r2", 2.0), ("r3", 3.0)])   # mse (0.25 + 1) / 3
    b = cand("b", [("r1", 0.0), ("r2", 2.0), ("r3", 4.0)])   # mse 1 / 3
    for mode in ("validation", " Validation_Derived "):
        out = json.loads(blend([a, b], mode=mode, actuals=actuals))
        wa, wb = 3 / 1.25, 3.0
        assert out["weights"]["a"] == pytest.approx(wa / (wa + wb), rel=1e-15)
        assert out["weights"]["b"] == pytest.approx(wb / (wa + wb), rel=1e-15)
        assert out["predictions"][2]["value"] == pytest.approx(3.0 * out["weights"]["a"] + 4.0 * out["weights"]["b"])
    perfect = json.loads(blend([a, cand("p", [("r1", 1.0), ("r2", 2.0), ("r3", 4.0)])], mode="validation",
                               actuals=actuals))
    # The exact fit's error is floored at 1e-12 times a's error (1.25 / 3),
    # which is below the actuals' variance (14 / 9).
    assert perfect["weights"]["p"] == pytest.approx(1 / (1 + 1e-12), rel=1e-15)


def plain_inverse_error_weights(candidates, actual):
    """1 / mse per candidate, in row order and plain floats, normalised."""
    raw = []
    for values in candidates:
        s = 0.0
        for p, a in zip(values, actual):
            s += (p - a) * (p - a)
        raw.append(1.0 / (s / len(actual)))
    total = 0.0
    for w in raw:
        total += w
    return [w / total for w in raw]


UNIT_ACTUALS = {
    "near one": [1.0, 0.8, 1.2, 0.9, 1.1, 1.05],
    "all zero": [0.0] * 6,
}


@pytest.mark.parametrize("level", list(UNIT_ACTUALS))
def test_validation_weights_do_not_depend_on_the_unit(level):
    # b misses by fifty times a's error; in small units both errors are far
    # below 1e-12, yet inverse-error weighting still holds.
    signs = [1.0, -1.0, 1.0, 1.0, -1.0, -1.0]
    found = []
    for unit in (1e-6, 1.0, 1e6):
        y = [x * unit for x in UNIT_ACTUALS[level]]
        a = [x + 1e-3 * unit * d for x, d in zip(y, signs)]
        b = [x + 5e-2 * unit * d for x, d in zip(y, signs)]
        rows = [f"r{i}" for i in range(6)]
        out = json.loads(blend([cand("a", list(zip(rows, a))), cand("b", list(zip(rows, b)))], mode="validation",
                               actuals=preds(list(zip(rows, y)))))
        found.append([out["weights"]["a"], out["weights"]["b"]])
        assert found[-1] == pytest.approx(plain_inverse_error_weights([a, b], y), rel=1e-12), unit
    assert found[1][0] == pytest.approx(2500 / 2501, rel=1e-9) and found[1][0] > 0.99
    assert found[0] == pytest.approx(found[1], rel=1e-9) and found[2] == pytest.approx(found[1], rel=1e-9)


@pytest.mark.parametrize("unit", [1e-3, 1.0, 1e4])
def test_validation_weights_above_the_floor_are_plain_inverse_errors(unit):
    y = [unit * x for x in (3.0, -1.0, 2.5, 0.5, 4.0)]
    a = [unit * x for x in (2.9, -1.2, 2.5, 0.7, 4.1)]
    b = [unit * x for x in (3.5, 0.0, 2.0, 0.5, 3.0)]
    c = [unit * x for x in (3.0, -1.0, 2.5, 0.5, 4.0 + 1e-4)]
    rows = [f"r{i}" for i in range(5)]
    out = json.loads(blend([cand(n, list(zip(rows, x))) for n, x in zip("abc", (a, b, c))], mode="validation",
                           actuals=preds(list(zip(rows, y)))))
    assert [out["weights"][n] for n in "abc"] == plain_inverse_error_weights([a, b, c], y)


def projected_gradient(columns, actual, w):
    """200 steps of 0.05 on the blend's mean squared error, clipped and renormalised."""
    import numpy as np

    x = np.array(columns).T
    y = np.array(actual)
    w = np.array(w)
    for _ in range(200):
        g = 2 * (x @ w - y) @ x / len(y)
        w = np.maximum(0.0, w - 0.05 * g)
        w = w / w.sum()
    return w


@pytest.mark.parametrize("mode", ["constrained", "NonNegative", "constrained_nonnegative_linear_blend"])
def test_constrained_blend_reaches_the_simplex_optimum(mode):
    import numpy as np

    rows = ["r1", "r2", "r3", "r4"]
    actual = [1.0, 2.0, 3.0, 5.0]
    cols = {"a": [1.2, 2.1, 2.7, 4.0], "b": [0.5, 2.5, 3.6, 6.5], "c": [3.0, 3.0, 3.0, 3.0]}
    candidates = [cand(n, list(zip(rows, c))) for n, c in cols.items()]
    out = json.loads(blend(candidates, mode=mode, actuals=preds(list(zip(rows, actual)))))
    w = out["weights"]
    mse = {n: sum((p - q) ** 2 for p, q in zip(c, actual)) / 4 for n, c in cols.items()}
    start = [1 / mse[n] for n in "abc"]
    x, y = np.array([cols[n] for n in "abc"]).T, np.array(actual)
    # The optimum blends a and b: t·a + (1 − t)·b closest to the actuals,
    # where c's gradient exceeds theirs, so c stays at 0.
    d = x[:, 0] - x[:, 1]
    t = float(d @ (y - x[:, 1]) / (d @ d))
    optimum = np.array([t, 1 - t, 0.0])
    g = 2 * (x @ optimum - y) @ x / len(y)
    assert 0 < t < 1 and g[0] == pytest.approx(g[1], abs=1e-12) and g[2] > g[0] + 0.05
    assert [w[n] for n in "abc"] == pytest.approx(optimum.tolist(), rel=1e-9, abs=1e-14)
    # The 200 fixed steps end 0.8 % above it.
    fixed = projected_gradient([cols[n] for n in "abc"], actual, [s / sum(start) for s in start])
    assert np.mean((x @ fixed - y) ** 2) > 1.008 * np.mean((x @ optimum - y) ** 2)
    assert all(x >= 0 for x in w.values()) and sum(w.values()) == pytest.approx(1.0, rel=1e-15)
    assert blend(candidates, mode=mode, actuals=preds(list(zip(rows, actual)))) == json.dumps(out, separators=(",", ":"))


# ------------------------------------------------------------------ group errors

def group_rows(items):
    return json.dumps([{"group_id": g, "row_id": r, "actual": a, "prediction": p} for g, r, a, p in items])


def test_group_error_summary():
    assert v.sequence_group_error_summary_value(group_rows([("g", "r", 3, 1)])) == '{"g":{"count":1,"rmse":2.0,"mae":2.0}}'
    out = v.sequence_group_error_summary_value(group_rows([("b", "1", 0, 1), ("a", "1", 0, 3), ("a ", "1", 0, -4),
                                                           ("a", "1", 4, 0)]))
    assert out == ('{"a":{"count":2,"rmse":3.5355339059327378,"mae":3.5},"a ":{"count":1,"rmse":4.0,"mae":4.0},'
                   '"b":{"count":1,"rmse":1.0,"mae":1.0}}')
    huge = json.loads(v.sequence_group_error_summary_value(group_rows([("g", "r", 1e200, -1e200), ("g", "s", 0, 0)])))
    assert huge == {"g": {"count": 2, "rmse": None, "mae": 1e200}}


@pytest.mark.parametrize("text,message", [
    ("[]", invalid("group predictions must be nonempty")),
    (group_rows([("g", "r", 1, 1), ("  ", "r", 1, 1)]), invalid("group prediction ids must be non-empty")),
    (group_rows([("g", "\t", 1, 1)]), invalid("group prediction ids must be non-empty")),
    ('{"group_id": "g"}', "invalid group prediction rows: invalid type"),
    ('[{"group_id": "g", "row_id": "r", "actual": 1}]', "invalid group prediction rows: missing field `prediction`"),
])
def test_group_error_refusals(text, message):
    with pytest.raises(ValueError) as err:
        v.sequence_group_error_summary_value(text)
    assert str(err.value).startswith(message)


# ------------------------------------------------------------------ out-of-fold rows

def fold(validation="g1", train=("g2", "g3"), actuals=(("r2", 2.0), ("r1", 1.0)), candidates=None):
    if candidates is None:
        candidates = [cand("b", [("r1", 1.5), ("r2", 2.5)], "g1"), cand("a", [("r2", 1.9), ("r1", 0.9)], "g1")]
    return json.dumps({"validation_group_id": validation, "train_group_ids": list(train),
                       "actuals": [{"series_id": validation if s is None else s, "row_id": r, "value": x}
                                   for r, x, *rest in actuals for s in [rest[0] if rest else None]],
                       "candidates": candidates})


def test_oof_rows_are_sorted_with_candidates_by_name_and_pass_the_meta_training_check():
    out = v.sequence_generate_group_oof_candidate_rows_value(fold())
    assert out == ('[{"group_id":"g1","row_id":"r1","actual":1.0,"candidate_predictions":{"a":0.9,"b":1.5},'
                   '"train_group_ids":["g2","g3"]},{"group_id":"g1","row_id":"r2","actual":2.0,'
                   '"candidate_predictions":{"a":1.9,"b":2.5},"train_group_ids":["g2","g3"]}]')
    assert v.sequence_validate_oof_meta_training_value(out) is None
    # A training group differing only by a trailing space is not leakage.
    assert json.loads(v.sequence_generate_group_oof_candidate_rows_value(fold(train=["g1 "])))[0]["train_group_ids"] == ["g1 "]


OOF_REFUSALS = [
    (fold(validation=" "), "OOF validation_group_id must be non-empty"),
    (fold(train=[]), "OOF train_group_ids must be nonempty"),
    (fold(train=["g2", " ", "g1"]), "OOF train_group_ids must be non-empty"),
    # leakage is reported even when actuals and candidates are also faulty
    (fold(train=["g2", "g1"], actuals=[], candidates=[]),
     "leakage check failed: validation group 'g1' appears in its training groups"),
    (fold(actuals=[], candidates=[]), "OOF candidate generation requires at least one candidate"),
    (fold(actuals=[]), "candidate predictions must be nonempty"),
    (fold(actuals=[("r1", 1.0, "g9"), ("r2", 2.0)]), "OOF actual series_id 'g9' does not match validation group 'g1'"),
    (fold(candidates=[cand("\u3000", [("r1", 1.0), ("r2", 1.0)], "g1")]), "OOF candidate names must be non-empty"),
    (fold(candidates=[cand("a", [("r1", 1.0), ("r2", 1.0)], "g1"), cand("a", [("r1", 1.0), ("r2", 1.0)], "g1")]),
     "duplicate OOF candidate name 'a'"),
    (fold(candidates=[cand("a", [("r1", 1.0)], "g1")]), "OOF candidate 'a' is not aligned to validation actual rows"),
]


@pytest.mark.parametrize("text,message", OOF_REFUSALS)
def test_oof_generation_refusals(text, message):
    with pytest.raises(ValueError) as err:
        v.sequence_generate_group_oof_candidate_rows_value(text)
    assert str(err.value) == invalid(message)


def oof_row(group="g", rid="r", actual=1.0, preds=None, train=("t",)):
    return {"group_id": group, "row_id": rid, "actual": actual,
            "candidate_predictions": {} if preds is None else preds, "train_group_ids": list(train)}


@pytest.mark.parametrize("rows,message", [
    ([], "OOF meta-training rows must be nonempty"),
    ([oof_row(), oof_row(group=" ")], "OOF group_id and row_id must be non-empty"),
    ([oof_row(rid="")], "OOF group_id and row_id must be non-empty"),
    ([oof_row(train=["a", "g"])], "leakage check failed: validation group 'g' appears in its training groups"),
])
def test_meta_training_refusals(rows, message):
    with pytest.raises(ValueError) as err:
        v.sequence_validate_oof_meta_training_value(json.dumps(rows))
    assert str(err.value) == invalid(message)


def test_meta_training_accepts_loose_rows_and_reports_reader_errors():
    rows = [oof_row(preds={"": 1.0}, train=["", " "]), oof_row(rid="r"), oof_row(preds={"b": 2.0, "a": 1.0}, train=[])]
    assert v.sequence_validate_oof_meta_training_value(json.dumps(rows)) is None
    with pytest.raises(ValueError) as err:
        v.sequence_validate_oof_meta_training_value('[{"group_id": "g"}]')
    assert str(err.value).startswith("invalid OOF rows: missing field `row_id`")
    with pytest.raises(ValueError) as err:
        v.sequence_generate_group_oof_candidate_rows_value('{"validation_group_id": "g", "train_group_ids": [], "actuals": []}')
    assert str(err.value).startswith("invalid OOF fold: missing field `candidates`")


# ------------------------------------------------------------------ exact texts and threads

GOLDEN_SERIES = json.dumps(series(rows=[row("a", 0.0, 0.5, reference_axis=0.5), row("b", 1.0, 2.0), row("c", 2.5)]))
GOLDEN = {
    "validate": (
        lambda: v.sequence_validate_value(json.dumps({"series": [json.loads(GOLDEN_SERIES)]})),
        (
        '{"series":[{"known_prefix_rows":2,"prediction_row_ids":["c"],"series_id":"s"}]}'
        )),
    "ekf": (
        lambda: v.sequence_state_space_value(GOLDEN_SERIES, REF),
        (
        '{"points":[{"row_id":"a","position":0.0,"observed":0.5,"predicted_axis":0.5,"predicted_rate":0.0,"pr'
        'edicted_signal":0.5,"covariance":[[0.009900990099009901,0.0],[0.0,1.0]],"innovation":0.0,"innovation'
        '_variance":1.01},{"row_id":"b","position":1.0,"observed":2.0,"predicted_axis":1.985307096236095,"pre'
        'dicted_rate":1.4692903763904919,"predicted_signal":3.955921288708285,"covariance":[[0.00990204730824'
        '0633,0.009795269175936611],[0.009795269175936611,0.02147308240633857]],"innovation":1.5,"innovation_'
        'variance":1.0209009900990098},{"row_id":"c","position":2.5,"observed":null,"predicted_axis":2.0,"pre'
        'dicted_rate":1.4692903763904919,"predicted_signal":4.0,"covariance":[[0.08860229025031226,0.04200489'
        '278544446],[0.04200489278544446,0.022473082406338572]],"innovation":null,"innovation_variance":null}'
        '],"log_likelihood":-2.955162794639765}'
        )),
    "rts": (
        lambda: v.sequence_state_space_value(GOLDEN_SERIES, REF, None, "rts"),
        (
        '{"points":[{"row_id":"a","position":0.0,"observed":0.5,"predicted_axis":0.5145474294692125,"predicte'
        'd_rate":1.4692903763905047,"predicted_signal":0.5145474294692125,"covariance":[[0.009804967462249538'
        ',-0.00969828631280854],[-0.00969828631280854,0.020473082406321397]],"innovation":0.0,"innovation_var'
        'iance":1.01},{"row_id":"b","position":1.0,"observed":2.0,"predicted_axis":1.985307096236095,"predict'
        'ed_rate":1.4692903763904919,"predicted_signal":3.955921288708285,"covariance":[[0.009902047308240633'
        ',0.009795269175936611],[0.009795269175936611,0.02147308240633857]],"innovation":1.5,"innovation_vari'
        'ance":1.0209009900990098},{"row_id":"c","position":2.5,"observed":null,"predicted_axis":2.0,"predict'
        'ed_rate":1.4692903763904919,"predicted_signal":4.0,"covariance":[[0.08860229025031226,0.042004892785'
        '44446],[0.04200489278544446,0.022473082406338572]],"innovation":null,"innovation_variance":null}],"l'
        'og_likelihood":-2.955162794639765}'
        )),
    "ukf": (
        lambda: v.sequence_state_space_value(GOLDEN_SERIES, REF, json.dumps(dict(STATE_CONFIG, sigma_point_alpha=1.0)), "ukf"),
        (
        '{"points":[{"row_id":"a","position":0.0,"observed":0.5,"predicted_axis":0.2139095031537281,"predicte'
        'd_rate":0.0,"predicted_signal":0.2139095031537281,"covariance":[[0.4478874109043125,0.0],[0.0,1.0]],'
        '"innovation":-0.6856601717798214,"innovation_variance":3.1713095276054926},{"row_id":"b","position":'
        '1.0,"observed":2.0,"predicted_axis":0.6116354907070009,"predicted_rate":0.27450441253060165,"predict'
        'ed_signal":0.6116354907070009,"covariance":[[0.7851268703994505,0.5418825952179538],[0.5418825952179'
        '538,0.6848143520785264]],"innovation":0.9558992387539968,"innovation_variance":3.8341378619160844},{'
        '"row_id":"c","position":2.5,"observed":null,"predicted_axis":1.0233921095029033,"predicted_rate":0.2'
        '7450441253060165,"predicted_signal":1.0701763285087098,"covariance":[[3.9526069482299966,1.569104123'
        '3357432],[1.5691041233357432,0.6858143520785264]],"innovation":null,"innovation_variance":null}],"lo'
        'g_likelihood":-3.2802029323213073}'
        )),
    "continuation": (
        lambda: v.sequence_state_space_value(GOLDEN_SERIES, REF, None, "continuation"),
        (
        '{"points":[{"row_id":"c","position":2.5,"observed":null,"predicted_axis":2.0,"predicted_rate":1.4692'
        '903763904919,"predicted_signal":4.0,"covariance":[[0.08860229025031226,0.04200489278544446],[0.04200'
        '489278544446,0.022473082406338572]],"innovation":null,"innovation_variance":null}],"log_likelihood":'
        '0.0}'
        )),
    "viterbi": (
        lambda: v.sequence_reference_path_viterbi_value(GOLDEN_SERIES, REF),
        (
        '{"points":[{"row_id":"a","position":0.0,"axis":1.0,"signal":1.0},{"row_id":"b","position":1.0,"axis"'
        ':1.0,"signal":1.0},{"row_id":"c","position":2.5,"axis":1.0,"signal":1.0}],"score":0.7094204328266115'
        '}'
        )),
    "posterior": (
        lambda: v.sequence_reference_path_posterior_mean_value(GOLDEN_SERIES, REF),
        (
        '{"points":[{"row_id":"a","position":0.0,"axis":0.5280980688577678,"signal":0.5280980688577678},{"row'
        '_id":"b","position":1.0,"axis":0.9964406218532553,"signal":0.9964406218532553},{"row_id":"c","positi'
        'on":2.5,"axis":0.9999527032140707,"signal":0.9999527032140707}],"score":0.0}'
        )),
    "blend": (
        lambda: blend([cand("b", [("r2", 1.0), ("r1", 3.0)]), cand("a", [("r1", 1.0), ("r2", 0.5)])],
                  mode="constrained", actuals=preds([("r1", 2.0), ("r2", 1.0)])),
        (
        # The optimum weighs a by 8/17.
        '{"predictions":[{"row_id":"r1","series_id":"s","value":2.0588235294132864},{"row_id":"r2","series_id'
        '":"s","value":0.7647058823533217}],"weights":{"a":0.47058823529335675,"b":0.5294117647066433}}'
        )),
    "groups": (
        lambda: v.sequence_group_error_summary_value(group_rows([("g", "r", 1.5, 1.0), ("f", "r", 0, 2)])),
        (
        '{"f":{"count":1,"rmse":2.0,"mae":2.0},"g":{"count":1,"rmse":0.5,"mae":0.5}}'
        )),
    "oof": (
        lambda: v.sequence_generate_group_oof_candidate_rows_value(fold()),
        (
        '[{"group_id":"g1","row_id":"r1","actual":1.0,"candidate_predictions":{"a":0.9,"b":1.5},"train_group_'
        'ids":["g2","g3"]},{"group_id":"g1","row_id":"r2","actual":2.0,"candidate_predictions":{"a":1.9,"b":2'
        '.5},"train_group_ids":["g2","g3"]}]'
        )),
    "meta": (
        lambda: v.sequence_validate_oof_meta_training_value(v.sequence_generate_group_oof_candidate_rows_value(fold())),
        None),
}


@pytest.mark.parametrize("name", sorted(GOLDEN))
def test_exact_result_texts(name):
    call, want = GOLDEN[name]
    assert call() == want


def test_eight_threads_at_once_give_identical_texts():
    calls = [call for call, _ in GOLDEN.values()]
    want = [call() for call in calls]
    results = [None] * 8
    barrier = threading.Barrier(8)

    def work(i):
        barrier.wait()
        results[i] = [[call() for call in calls] for _ in range(40)]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert all(rounds == [want] * 40 for rounds in results)
