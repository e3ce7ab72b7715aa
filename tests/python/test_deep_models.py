"""The deep decision models from Python: the event-outcome, response-curve and
service-residual fits against a plain-Python run of their trainer, their
predictions through the single-precision path, the artifact and row readers,
the messages in order, and the common course of the deep_ functions."""
import json
import math
import re
import threading

import numpy as np
import pytest

from deep_reference import column_means, effective_weights, logistic_slope, logit, plain_sum, predict_f32, train
from machine_backends import available_backends
from venlora import _native

AT = r" at line \d+ column \d+$"


def feature_rows(n, width, seed=3):
    rng = np.random.default_rng(seed)
    return np.round(rng.standard_normal((n, width)), 3).tolist()


ROWS = feature_rows(16, 3)
LABELS = [1.0 if r[0] + 0.5 * r[1] > 0 else 0.0 for r in ROWS]


def event_fit(rows=ROWS, labels=LABELS, backend="cpu"):
    return json.loads(_native.deep_event_outcome_fit_value(json.dumps(rows), labels, backend=backend))


def service_rows(rows=ROWS):
    return [{"baseline_value": 10.0 + i, "actual_value": 10.0 + i + r[0] - 0.3 * r[2], "features": r}
            for i, r in enumerate(rows)]


def response_rows(rows=ROWS, binary=False):
    out = []
    for i, r in enumerate(rows):
        c = 1.0 + (i % 4) * 0.5
        y = (1.0 if r[1] - 0.4 * c > -0.5 else 0.0) if binary else 3.0 - 1.5 * c + r[0]
        out.append({"features": r, "candidate_value": c, "response": y, "group_id": f"g{i % 3}",
                    "candidate_id": f"c{i}"})
    return out


def message(excinfo):
    return str(excinfo.value)


# ---------------------------------------------------------------- fits against the reference

def test_event_fit_equals_a_plain_python_run_of_the_trainer():
    art = event_fit()
    means = column_means(ROWS)
    m = plain_sum(LABELS) / len(LABELS)
    hw, hb, ow, b = train(ROWS, LABELS, means, logit(m), logistic=True)
    assert list(art) == ["model_class", "model_version", "feature_means", "feature_weights", "intercept",
                         "hidden_weights", "hidden_biases", "output_weights", "temperature", "calibration",
                         "schema_hash", "backend"]
    assert art["model_class"] == "EventOutcomeModel" and art["model_version"] == "1"
    assert art["feature_means"] == means
    assert art["hidden_weights"] == hw and art["hidden_biases"] == hb and art["output_weights"] == ow
    assert art["intercept"] == b
    assert art["feature_weights"] == effective_weights(hw, ow, 3)
    assert art["temperature"] == 1.0 and art["calibration"] == {"positive_rate": m}
    assert art["schema_hash"] == "event:3:11052181705626751701"
    assert art["backend"]["requested"] == "cpu" and art["backend"]["selected"] == "cpu"


def test_event_predictions_follow_the_single_precision_network():
    text = _native.deep_event_outcome_fit_value(json.dumps(ROWS), LABELS, backend="cpu")
    art = json.loads(text)
    queries = feature_rows(9, 3, seed=8)
    out = json.loads(_native.deep_event_outcome_predict_value(text, json.dumps(queries)))
    assert [list(p) for p in out] == [["logit", "probability", "calibrated_probability"]] * 9
    want = predict_f32(queries, art["feature_means"], art["hidden_weights"], art["hidden_biases"],
                       art["output_weights"], [art["intercept"]] * 9)
    got = np.array([p["logit"] for p in out])
    np.testing.assert_allclose(got, want, rtol=1e-5, atol=1e-6)
    for p in out:
        assert p["probability"] == pytest.approx(1.0 / (1.0 + math.exp(-p["logit"])), rel=1e-15)
        assert p["calibrated_probability"] == p["probability"]
    # Nothing carries over from one call to the next.
    assert _native.deep_event_outcome_predict_value(text, json.dumps(queries)) == \
        _native.deep_event_outcome_predict_value(text, json.dumps(queries))


def test_service_residual_fit_equals_the_reference_and_predicts_the_band():
    rows = service_rows()
    art = json.loads(_native.deep_service_residual_fit_value(json.dumps(rows), backend="cpu"))
    feats = [r["features"] for r in rows]
    residuals = [r["actual_value"] - r["baseline_value"] for r in rows]
    means = column_means(feats)
    m = plain_sum(residuals) / len(residuals)
    hw, hb, ow, b = train(feats, residuals, means, m, logistic=False)
    assert list(art) == ["model_class", "model_version", "feature_means", "feature_weights", "intercept",
                         "baseline_weight", "hidden_weights", "hidden_biases", "output_weights", "residual_scale",
                         "schema_hash", "backend"]
    assert art["model_class"] == "ServiceTimeResidualModel"
    assert (art["hidden_weights"], art["hidden_biases"], art["output_weights"], art["intercept"]) == (hw, hb, ow, b)
    assert art["feature_weights"] == effective_weights(hw, ow, 3)
    assert art["baseline_weight"] == 1.0
    assert art["residual_scale"] == math.sqrt(plain_sum((r - m) * (r - m) for r in residuals) / len(residuals))
    assert art["schema_hash"] == "service_residual:3:15904962734898866119"
    text = json.dumps(art)
    out = json.loads(_native.deep_service_residual_predict_value(text, json.dumps(rows[:5])))
    want = predict_f32(feats[:5], means, hw, hb, ow, [b] * 5)
    for p, w, r in zip(out, want, rows):
        assert list(p) == ["prediction", "residual_mean", "lower_quantile", "upper_quantile"]
        assert p["residual_mean"] == pytest.approx(w, rel=1e-5, abs=1e-6)
        assert p["prediction"] == r["baseline_value"] + p["residual_mean"]
        half = 1.2815515655446004 * art["residual_scale"]
        assert (p["lower_quantile"], p["upper_quantile"]) == (p["prediction"] - half, p["prediction"] + half)


@pytest.mark.parametrize("binary", [False, True])
def test_response_fit_equals_the_reference(binary):
    rows = response_rows(binary=binary)
    kind = "binary" if binary else "units"
    art = json.loads(_native.deep_response_curve_fit_value(json.dumps(rows), kind, backend="cpu"))
    feats = [r["features"] for r in rows]
    ys = [r["response"] for r in rows]
    cs = [r["candidate_value"] for r in rows]
    n = len(rows)
    means = column_means(feats)
    my, mc = plain_sum(ys) / n, plain_sum(cs) / n
    scc = plain_sum((c - mc) * (c - mc) for c in cs)
    scy = plain_sum((y - my) * (c - mc) for y, c in zip(ys, cs))
    # A binary model's slope is on the logit scale: the logistic fit's.
    slope = logistic_slope(cs, ys) if binary else scy / (scc + 0.000000001)
    inputs = [f + [c] for f, c in zip(feats, cs)]
    hw, hb, ow, b = train(inputs, ys, means + [mc], logit(my) if binary else my, logistic=binary)
    hw = [row[:3] for row in hw]
    assert len(hw) == 4  # H + 1 = 4 inputs while training
    assert art["response_type"] == kind and art["monotone"] is None
    if binary:
        assert art["candidate_slope"] == pytest.approx(slope, rel=1e-9)
        slope = art["candidate_slope"]
    assert art["candidate_slope"] == slope
    assert art["intercept"] == b - mc * slope
    assert (art["hidden_weights"], art["hidden_biases"], art["output_weights"]) == (hw, hb, ow)
    assert art["feature_weights"] == effective_weights(hw, ow, 3)
    assert art["calibration"] == ({"positive_rate": min(max(my, 0.0), 1.0)} if binary else {})
    out = json.loads(_native.deep_response_curve_predict_value(json.dumps(art), json.dumps(rows[:4])))
    base = [r["candidate_value"] * slope + art["intercept"] for r in rows[:4]]
    want = predict_f32(feats[:4], means, hw, hb, ow, base)
    for p, w, r in zip(out, want, rows):
        assert list(p) == ["group_id", "candidate_id", "candidate_value", "response_score", "response_probability",
                           "calibrated_probability"]
        assert (p["group_id"], p["candidate_id"], p["candidate_value"]) == (r["group_id"], r["candidate_id"],
                                                                            r["candidate_value"])
        assert p["response_score"] == pytest.approx(w, rel=1e-5, abs=1e-6)
        if binary:
            assert p["response_probability"] == p["calibrated_probability"] == \
                pytest.approx(1 / (1 + math.exp(-p["response_score"])), rel=1e-15)
        else:
            assert p["response_probability"] is None and p["calibrated_probability"] is None


# ---------------------------------------------------------------- worked values

def test_worked_values():
    wide = event_fit(feature_rows(6, 12), [0.0, 1.0] * 3)
    assert wide["schema_hash"] == "event:12:11052181705626751701" and len(wide["hidden_weights"]) == 8
    assert len(event_fit(feature_rows(6, 1), [0.0, 1.0] * 3)["hidden_weights"]) == 2
    zeros, ones = event_fit(labels=[0.0] * 16), event_fit(labels=[1.0] * 16)
    assert zeros["intercept"] == pytest.approx(-13.8155, abs=1e-3) and zeros["calibration"] == {"positive_rate": 0.0}
    assert ones["intercept"] == pytest.approx(13.8155, abs=1e-3) and ones["calibration"] == {"positive_rate": 1.0}
    linear = {"model_class": "x", "model_version": "2", "feature_means": [0.0], "feature_weights": [0.0],
              "intercept": 2, "temperature": 2.0, "calibration": {}, "schema_hash": ""}
    [p] = json.loads(_native.deep_event_outcome_predict_value(json.dumps(linear), "[[5.0]]"))
    assert p["logit"] == 2.0 and p["calibrated_probability"] == pytest.approx(0.7311, abs=1e-4)
    linear["temperature"] = 0.0
    [p] = json.loads(_native.deep_event_outcome_predict_value(json.dumps(linear), "[[5.0]]"))
    assert p["calibrated_probability"] == 1 / (1 + math.exp(-2.0 / 0.000001))
    rows = [{"features": [float(i)], "candidate_value": 2.0, "response": float(i)} for i in range(4)]
    for mode, slope in [(None, 0.0), ("increasing", 1e-9), ("decreasing", -1e-9)]:
        art = json.loads(_native.deep_response_curve_fit_value(json.dumps(rows), "units", mode, "cpu"))
        assert art["candidate_slope"] == slope and art["monotone"] == mode
    falling = [{"features": [1.0], "candidate_value": float(c), "response": -2.0 * c} for c in range(4)]
    art = json.loads(_native.deep_response_curve_fit_value(json.dumps(falling), "units", "increasing", "cpu"))
    assert art["candidate_slope"] == pytest.approx(2.0)
    two = [{"baseline_value": 0.0, "actual_value": 1.0, "features": [1.0]},
           {"baseline_value": 5.0, "actual_value": 8.0, "features": [2.0]}]
    art = json.loads(_native.deep_service_residual_fit_value(json.dumps(two), "cpu"))
    assert art["residual_scale"] == 1.0
    none = [{"baseline_value": 3.0, "features": [1.0]}, {"baseline_value": 4.0, "features": [2.0]}]
    art = json.loads(_native.deep_service_residual_fit_value(json.dumps(none), "cpu"))
    assert art["residual_scale"] == 0.0
    [p] = json.loads(_native.deep_service_residual_predict_value(json.dumps(art), json.dumps(none[:1])))
    assert p["lower_quantile"] == p["upper_quantile"] == p["prediction"]


# ---------------------------------------------------------------- messages in order

BAD_BACKEND = "unknown compute backend nope"

EVENT_FIT_ERRORS = [
    ("[]", [], "nope", BAD_BACKEND),
    ("[]", [], "cpu", "feature matrix must be non-empty"),
    ("[[]]", [1.0], "cpu", "feature matrix must be non-empty"),
    ("[[1.0, 2.0], [1.0]]", [1.0], "cpu", "feature matrix rows must be finite and have the same width"),
    ("[[1.0], [2.0], [3.0], [4.0]]", [0.0, 1.0, 1.0], "cpu", "labels must have the same nonzero row count as features"),
    ("[[1.0], [2.0]]", [0.0, 1.0000001], "cpu", "event labels must be finite values in [0, 1]"),
    ("[[1.0], [2.0]]", [-0.0001, 1.0], "cpu", "event labels must be finite values in [0, 1]"),
    ("[[1.0], [2.0]]", [float("nan"), 1.0], "cpu", "event labels must be finite values in [0, 1]"),
    ("[[1.0], [2.0]]", [float("inf"), 1.0], "cpu", "event labels must be finite values in [0, 1]"),
]


@pytest.mark.parametrize("rows, labels, backend, text", EVENT_FIT_ERRORS)
def test_event_fit_messages(rows, labels, backend, text):
    with pytest.raises(ValueError) as e:
        _native.deep_event_outcome_fit_value(rows, labels, backend)
    assert message(e).startswith("invalid argument: " + text)
    # Negative zero is a zero label.
    event_fit([[1.0], [2.0]], [-0.0, 1.0])


def rows_text(rows):
    return json.dumps(rows)


RESPONSE_FIT_ERRORS = [
    ([], "Increasing", "nope", BAD_BACKEND),
    ([], "Increasing", "cpu", "response rows cannot be empty"),
    ([{"features": [], "candidate_value": 1.0, "response": 1.0}], None, "cpu",
     "response rows must contain at least one feature"),
    ([{"features": [1.0], "candidate_value": 1.0, "response": 1.0},
      {"features": [1.0, 2.0], "candidate_value": 1.0, "response": 1.0}], "Increasing", "cpu",
     "all response feature rows must be finite and have the same width"),
    ([{"features": [1.0], "candidate_value": 1.0}], "Increasing", "cpu", "fit rows must include response values"),
    ([{"features": [1.0], "candidate_value": 1.0, "response": None}], None, "cpu",
     "fit rows must include response values"),
    ([{"features": [1.0], "candidate_value": 1.0, "response": 1.0}], "Increasing", "cpu",
     "unknown monotone mode Increasing"),
]


@pytest.mark.parametrize("rows, monotone, backend, text", RESPONSE_FIT_ERRORS)
def test_response_fit_messages(rows, monotone, backend, text):
    with pytest.raises(ValueError) as e:
        _native.deep_response_curve_fit_value(rows_text(rows), "units", monotone, backend)
    assert message(e).startswith("invalid argument: " + text)


SERVICE_FIT_ERRORS = [
    ([], "nope", BAD_BACKEND),
    ([], "cpu", "service residual rows cannot be empty"),
    ([{"baseline_value": 1.0, "features": [1.0, 2.0, 3.0]}, {"baseline_value": 1.0, "features": [1.0, 2.0, 3.0, 4.0]}],
     "cpu", "all service residual feature rows must have the same width"),
    ([{"baseline_value": 1.0, "features": []}, {"baseline_value": 2.0, "features": []}], "cpu",
     "feature matrix must be non-empty"),
]


@pytest.mark.parametrize("rows, backend, text", SERVICE_FIT_ERRORS)
def test_service_fit_messages(rows, backend, text):
    with pytest.raises(ValueError) as e:
        _native.deep_service_residual_fit_value(rows_text(rows), backend)
    assert message(e).startswith("invalid argument: " + text)


def test_prediction_messages_and_empty_rows():
    art = event_fit()
    text = json.dumps(art)
    with pytest.raises(ValueError, match="^invalid argument: feature matrix must be non-empty$"):
        _native.deep_event_outcome_predict_value(text, "[]")
    with pytest.raises(ValueError, match="^invalid argument: response rows cannot be empty$"):
        _native.deep_response_curve_predict_value(
            _native.deep_response_curve_fit_value(json.dumps(response_rows()), "units", None, "cpu"), "[]")
    fitted = _native.deep_service_residual_fit_value(json.dumps(service_rows()), "cpu")
    assert _native.deep_service_residual_predict_value(fitted, "[]") == "[]"


# ---------------------------------------------------------------- widths

PREDICTS = {"event": _native.deep_event_outcome_predict_value, "response": _native.deep_response_curve_predict_value,
            "service residual": _native.deep_service_residual_predict_value}


def fitted_artifacts(width):
    """The three fitted artifacts of one feature width, each with a scorer of rows of features."""
    rows = feature_rows(12, width, seed=width)
    labels = [1.0 if r[0] > 0 else 0.0 for r in rows]
    service = [{"baseline_value": 10.0 + i, "actual_value": 10.0 + i + r[0] - 0.3 * r[-1], "features": r}
               for i, r in enumerate(rows)]
    fitted = {"event": _native.deep_event_outcome_fit_value(json.dumps(rows), labels, "cpu"),
              "response": _native.deep_response_curve_fit_value(json.dumps(response_rows(rows)), "units", None, "cpu"),
              "service residual": _native.deep_service_residual_fit_value(json.dumps(service), "cpu")}
    rows_text = {"event": lambda xs: xs,
                 "response": lambda xs: [{"features": x, "candidate_value": 1.5} for x in xs],
                 "service residual": lambda xs: [{"baseline_value": 2.0, "features": x} for x in xs]}
    return [(kind, fitted[kind], lambda a, xs, kind=kind: PREDICTS[kind](a, json.dumps(rows_text[kind](xs))))
            for kind in PREDICTS]


def linear(artifact):
    return json.dumps(dict(json.loads(artifact), hidden_weights=[], hidden_biases=[], output_weights=[]))


@pytest.mark.parametrize("width", [1, 3, 9])
def test_rows_of_another_width_than_the_fit_are_refused(width):
    for _, artifact, score in fitted_artifacts(width):
        # A fit's own artifact scores rows of its width, by the network and by the linear summary.
        for stored in (artifact, linear(artifact)):
            assert len(json.loads(score(stored, feature_rows(2, width)))) == 2
            for other in (width - 1, width + 1):
                if other == 0:
                    continue
                with pytest.raises(ValueError) as e:
                    score(stored, feature_rows(2, other))
                assert message(e) == f"invalid argument: feature rows have {other} features, " \
                                     f"but the artifact expects {width}"


def test_ragged_service_rows_name_the_first_row_of_another_width():
    _, service, score = fitted_artifacts(2)[2]
    with pytest.raises(ValueError, match="^invalid argument: feature rows have 3 features, but the artifact "
                                         "expects 2$"):
        score(service, [[1.0, 2.0], [1.0, 2.0, 3.0], [1.0]])


def damaged(artifact, **members):
    doc = json.loads(artifact)
    for key, change in members.items():
        doc[key] = change(doc[key])
    return json.dumps(doc)


DAMAGE = [
    # The network reads three inputs; two means would score on them as if the third were 0.
    (dict(feature_means=lambda v: v[:2]), "feature_weights must have one value per feature mean"),
    (dict(feature_weights=lambda v: v + [0.0]), "feature_weights must have one value per feature mean"),
    (dict(hidden_weights=lambda v: [v[0][:2]] + v[1:]), "hidden_weights rows must have one weight per feature mean"),
    (dict(hidden_weights=lambda v: v[:1] + [v[1] + [0.5]] + v[2:]),
     "hidden_weights rows must have one weight per feature mean"),
    (dict(hidden_biases=lambda v: v[:1]), "hidden_biases must have one value per hidden_weights row"),
    (dict(hidden_weights=lambda v: [], hidden_biases=lambda v: v[:1], output_weights=lambda v: []),
     "hidden_biases must have one value per hidden_weights row"),
    (dict(output_weights=lambda v: v + [1.0]), "output_weights must have one value per hidden_weights row"),
    (dict(output_weights=lambda v: v[:2]), "output_weights must have one value per hidden_weights row"),
]


@pytest.mark.parametrize("members, text", DAMAGE)
def test_artifacts_whose_widths_disagree_are_refused_before_the_rows_are_read(members, text):
    for kind, artifact, _ in fitted_artifacts(3):
        # The rows are not read, and no row list is scored, not even an empty one.
        for rows in ("not json", "[]"):
            with pytest.raises(ValueError) as e:
                PREDICTS[kind](damaged(artifact, **members), rows)
            assert message(e) == f"invalid argument: {kind} artifact {text}"


# ---------------------------------------------------------------- readers

EVENT_REQUIRED = {"model_class": "EventOutcomeModel", "model_version": "1", "feature_means": [0.5],
                  "feature_weights": [2.0], "intercept": 0.25, "temperature": 1.0,
                  "calibration": {"positive_rate": 0.5}, "schema_hash": "event:1:1"}
EVENT_ARRAY = [EVENT_REQUIRED[k] if k in EVENT_REQUIRED else [] for k in
               ["model_class", "model_version", "feature_means", "feature_weights", "intercept", "hidden_weights",
                "hidden_biases", "output_weights", "temperature", "calibration", "schema_hash"]]
RESPONSE_ARRAY = ["ResponseCurveModel", "1", "units", None, [0.0], [1.0], 0.5, 2.0, [], [], [], {}, "units:1:1"]
SERVICE_ARRAY = ["ServiceTimeResidualModel", "1", [0.0], [1.0], 0.5, 1.0, [], [], [], 0.5, "service_residual:1:1"]


def event_predict(text, rows="[[1.5]]"):
    return json.loads(_native.deep_event_outcome_predict_value(text, rows))


def response_predict(text):
    return json.loads(_native.deep_response_curve_predict_value(text, '[{"features": [1.0], "candidate_value": 3.0}]'))


def service_predict(text):
    return json.loads(_native.deep_service_residual_predict_value(text, '[[2.0, null, [1.0]]]'))


def test_readers_take_defaults_and_both_forms():
    # Only the required members: a linear model, scored by the affine path.
    [p] = event_predict(json.dumps(EVENT_REQUIRED))
    assert p["logit"] == 0.25 + (1.5 - 0.5) * 2.0
    assert event_predict(json.dumps(EVENT_ARRAY)) == [p]
    assert event_predict(json.dumps(dict(EVENT_REQUIRED, intercept=2))) == event_predict(
        json.dumps(dict(EVENT_REQUIRED, intercept=2.0)))
    deep = "[" * 1000 + "]" * 1000
    assert event_predict(json.dumps(EVENT_REQUIRED)[:-1] + ', "Intercept": 9, "notes": ' + deep + "}") == [p]
    assert event_predict(json.dumps(EVENT_REQUIRED) + " \n\t") == [p]
    # The response artifact: 13 elements read with the automatic backend, null monotone is none.
    [r] = response_predict(json.dumps(RESPONSE_ARRAY))
    assert r["response_score"] == 0.5 + 3.0 * 2.0 + 1.0 and r["response_probability"] is None
    [s] = service_predict(json.dumps(SERVICE_ARRAY))
    assert s["prediction"] == 2.0 * 1.0 + 0.5 + 1.0
    half = 1.2815515655446004 * 0.5
    assert (s["lower_quantile"], s["upper_quantile"]) == (s["prediction"] - half, s["prediction"] + half)
    baseline = dict(zip(["model_class", "model_version", "feature_means", "feature_weights", "intercept",
                         "baseline_weight"], SERVICE_ARRAY), residual_scale=0.5, schema_hash="x")
    baseline["baseline_weight"] = 3
    [s] = service_predict(json.dumps(baseline))
    assert s["prediction"] == 2.0 * 3.0 + 0.5 + 1.0


def read_error(predict, text):
    with pytest.raises(ValueError) as e:
        predict(text)
    assert re.search(AT, message(e)), message(e)
    return re.sub(AT, "", message(e))


READER_CASES = [
    (event_predict, json.dumps(dict(EVENT_REQUIRED, backend=None)), "invalid type: null, expected struct BackendSelection"),
    (event_predict, json.dumps(dict(EVENT_REQUIRED, feature_means=[None])), "invalid type: null, expected f64"),
    (event_predict, json.dumps(dict(EVENT_REQUIRED, intercept=None)), "invalid type: null, expected f64"),
    (event_predict, json.dumps(dict(EVENT_REQUIRED, calibration=None)), "invalid type: null, expected a map"),
    (event_predict, json.dumps(dict(EVENT_REQUIRED, intercept="2")), 'invalid type: string "2", expected f64'),
    (event_predict, '{"feature_means": [1], "feature_means": [1]}', "duplicate field `feature_means`"),
    (event_predict, json.dumps({k: v for k, v in EVENT_REQUIRED.items() if k != "intercept"})[:-1] + ', "Intercept": 1}',
     "missing field `intercept`"),
    (event_predict, json.dumps({k: v for k, v in EVENT_REQUIRED.items() if k != "model_class"}), "missing field `model_class`"),
    (event_predict, json.dumps(EVENT_ARRAY[:5]), "invalid length 8, expected struct DeepEventArtifact with 12 elements"),
    (event_predict, json.dumps(EVENT_ARRAY + [{"requested": "cpu", "selected": "cpu", "available": ["cpu"]}, 1]),
     "trailing characters"),
    (event_predict, "3", "invalid type: integer `3`, expected struct DeepEventArtifact"),
    (event_predict, "", "EOF while parsing a value"),
    (event_predict, json.dumps(EVENT_REQUIRED) + " x", "trailing characters"),
    (event_predict, '{"notes": [1, }', None),
    (response_predict, json.dumps(RESPONSE_ARRAY[:3]), "invalid length 4, expected struct DeepResponseArtifact with 14 elements"),
    (response_predict, json.dumps(RESPONSE_ARRAY[:9]), "invalid length 11, expected struct DeepResponseArtifact with 14 elements"),
    (response_predict, json.dumps(RESPONSE_ARRAY[:12]), "invalid length 12, expected struct DeepResponseArtifact with 14 elements"),
    (response_predict, json.dumps(RESPONSE_ARRAY + [{"requested": "cpu", "selected": "cpu", "available": ["cpu"]}, 0]),
     "trailing characters"),
    (response_predict, '"x"', 'invalid type: string "x", expected struct DeepResponseArtifact'),
    (response_predict, json.dumps(dict(zip(["model_class", "response_type"], ["a", "b"]))), "missing field `model_version`"),
    (service_predict, json.dumps(SERVICE_ARRAY[:6]), "invalid length 9, expected struct DeepServiceResidualArtifact with 12 elements"),
    (service_predict, "[]", "invalid length 0, expected struct DeepServiceResidualArtifact with 12 elements"),
    (service_predict, json.dumps(SERVICE_ARRAY + [{"requested": "cpu", "selected": "cpu", "available": ["cpu"]}, 0]),
     "trailing characters"),
    (service_predict, json.dumps(dict(zip(["model_class", "model_version", "feature_means", "feature_weights",
                                           "intercept"], SERVICE_ARRAY))), "missing field `baseline_weight`"),
    (service_predict, '{"residual_scale": 1, "residual_scale": 1}', "duplicate field `residual_scale`"),
]


@pytest.mark.parametrize("predict, text, want", READER_CASES)
def test_reader_messages(predict, text, want):
    got = read_error(predict, text)
    if want is not None:
        assert got == want


def test_a_repeated_member_is_refused_at_its_key():
    with pytest.raises(ValueError, match="^duplicate field `intercept` at line 1 column 28$"):
        event_predict('{"intercept": 1, "intercept" : 1}')


def test_a_key_repeated_inside_a_number_map_is_no_duplicate_member():
    art = event_fit()
    dup = json.dumps(dict(art, calibration={})).replace('"calibration": {}', '"calibration": {"b": 1, "a": 1, "b": 2}')
    assert event_predict(dup, "[[1.0, 2.0, 3.0]]") == event_predict(json.dumps(art), "[[1.0, 2.0, 3.0]]")


ROW_CASES = [
    (lambda t: _native.deep_response_curve_predict_value(json.dumps(dict(zip(
        ["model_class", "model_version", "response_type", "monotone", "feature_means", "feature_weights",
         "intercept", "candidate_slope", "hidden_weights", "hidden_biases", "output_weights", "calibration",
         "schema_hash"], RESPONSE_ARRAY))), t),
     [
         ('[[[1.0], 2.0]]', "invalid length 2, expected struct DeepResponseRow with 5 elements"),
         ('[{"candidate_value": 1.0}]', "missing field `features`"),
         ('[{"features": null, "candidate_value": 1.0}]', "invalid type: null, expected a sequence"),
         ('[{"features": [1.0], "candidate_value": null}]', "invalid type: null, expected f64"),
         ('{"features": [1.0]}', "invalid type: map, expected a sequence"),
     ]),
    (lambda t: _native.deep_service_residual_predict_value(json.dumps(SERVICE_ARRAY), t),
     [
         ('[[1.0, 2.0]]', "invalid length 2, expected struct DeepServiceResidualRow with 3 elements"),
         ('[{"features": [1.0]}]', "missing field `baseline_value`"),
         ('[{"baseline_value": 1, "baseline_value": 1, "features": []}]', "duplicate field `baseline_value`"),
     ]),
]


def test_row_readers():
    for predict, cases in ROW_CASES:
        for text, want in cases:
            assert read_error(predict, text) == want
    # Optional members absent or null read as none; the array form needs them all.
    out = json.loads(_native.deep_response_curve_predict_value(
        json.dumps(RESPONSE_ARRAY), '[[[1.0], 2.0, null, null, "c"], {"features": [1.0], "candidate_value": 2.0}]'))
    assert [(p["group_id"], p["candidate_id"]) for p in out] == [(None, "c"), (None, None)]
    assert out[0]["response_score"] == out[1]["response_score"]


# ---------------------------------------------------------------- the common course

def test_common_course():
    with pytest.raises(TypeError):
        _native.deep_backend_dispatch_report_value(len=None)
    with pytest.raises(OverflowError):
        _native.deep_backend_dispatch_report_value(len=-1)
    with pytest.raises(TypeError):
        _native.deep_event_outcome_fit_value(b"[[1.0]]", [1.0])
    with pytest.raises(TypeError):
        _native.deep_event_outcome_predict_value(json.dumps(EVENT_REQUIRED), b"[[1.0]]")
    with pytest.raises(TypeError, match="labels"):
        _native.deep_event_outcome_fit_value("not json", "ab")
    with pytest.raises(ValueError, match="^trailing characters" + AT):
        _native.deep_event_outcome_fit_value("[[1.0]] x", [1.0], "cpu")
    # The first text fails; the second is never read.
    with pytest.raises(ValueError, match="^missing field `model_class`" + AT):
        _native.deep_event_outcome_predict_value("{}", "not json")
    with pytest.raises(ValueError, match="^expected value" + AT):
        _native.deep_event_outcome_predict_value(json.dumps(EVENT_REQUIRED), "x")
    names = _native.deep_available_backends_value()
    assert names[0] == "cpu" and names == available_backends()


def test_dispatch_report():
    report = json.loads(_native.deep_backend_dispatch_report_value("cpu"))
    assert list(report) == ["requested", "selected", "operation", "len", "checksum", "expected_checksum", "elapsed_ms",
                            "accelerated"]
    assert report["len"] == 4096 and report["checksum"] == 16773120 == report["expected_checksum"]
    assert report["selected"] == "cpu" and report["accelerated"] is False
    with pytest.raises(ValueError, match="^invalid argument: unknown compute backend nope"):
        _native.deep_backend_dispatch_report_value("nope")
    # Up to 2^26 elements, refused beyond.
    assert json.loads(_native.deep_backend_dispatch_report_value("cpu", 2**26))["len"] == 2**26
    for length in (2**26 + 1, 2**40):
        with pytest.raises(ValueError) as info:
            _native.deep_backend_dispatch_report_value("cpu", length)
        assert str(info.value) == f"invalid argument: dispatch probe len must be at most {2**26}, got {length}"


def test_predictions_agree_across_threads_and_fits_let_others_run():
    text = _native.deep_event_outcome_fit_value(json.dumps(ROWS), LABELS, backend="cpu")
    queries = json.dumps(feature_rows(3000, 3, seed=5))
    results = [None] * 8

    def work(i):
        results[i] = _native.deep_event_outcome_predict_value(text, queries)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(set(results)) == 1 and results[0] is not None
    # While a released fit runs, this thread keeps going.
    done = threading.Event()
    big = json.dumps(feature_rows(3000, 8))
    fit = threading.Thread(target=lambda: (_native.deep_event_outcome_fit_value(big, [0.5] * 3000, "cpu"), done.set()))
    ticks = 0
    fit.start()
    while not done.is_set() and fit.is_alive():
        ticks += 1
        sum(range(100))
    fit.join()
    assert ticks > 100


@pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU adapter")
def test_webgpu_fit_trains_on_smoothed_logits():
    cpu, gpu = event_fit(), event_fit(backend="webgpu")
    assert gpu["backend"]["selected"] == "webgpu"
    assert gpu["hidden_weights"] != cpu["hidden_weights"]
    # Every trained value came back from single precision.
    assert all(v == float(np.float32(v)) for row in gpu["hidden_weights"] for v in row)
    out = event_predict(json.dumps(gpu), json.dumps(ROWS))
    assert all(math.isfinite(p["logit"]) for p in out)
