"""What the directional pair effects, the binary response slope and the
temporal-entity and directional-pair artifacts hold: effects counted once,
a slope on the logit scale, and artifacts or rows of widths that disagree
refused while every fitted artifact still scores."""
import json
import math

import numpy as np
import pytest

from venlora import _native

pair_fit = _native.deep_directional_pair_fit_value
pair_predict = _native.deep_directional_pair_predict_artifact_value
pair_fit_predict = _native.deep_directional_pair_predict_value
LOGIT_SPAN = 2 * math.log(0.999999 / 0.000001)


def invalid(excinfo):
    text = str(excinfo.value)
    assert text.startswith("invalid argument: ")
    return text[len("invalid argument: "):]


# ---------------------------------------------------------------- directional pair effects

def test_two_pairs_score_their_own_targets():
    rows = ([{"source_id": "a", "target_id": "b", "features": [], "target": 10.0}] * 20
            + [{"source_id": "c", "target_id": "d", "features": [], "target": 0.0}] * 20)
    scored = pair_fit_predict(json.dumps(rows))
    assert scored[0] == pytest.approx(10.0, abs=0.3) and scored[-1] == pytest.approx(0.0, abs=0.3)
    art = pair_fit(json.dumps(rows))
    assert pair_predict(art, json.dumps(rows[19:21])) == [scored[0], scored[-1]]


def planted_panel(seed, n):
    rng = np.random.default_rng(seed)
    source_effect, target_effect = rng.standard_normal(8), rng.standard_normal(8)

    def draw(count):
        s, t, x = rng.integers(0, 8, count), rng.integers(0, 8, count), rng.standard_normal(count)
        y = 3.0 + source_effect[s] + target_effect[t] + 0.5 * x + 0.2 * rng.standard_normal(count)
        return [{"source_id": f"s{a}", "target_id": f"t{b}", "features": [float(f)], "target": float(v)}
                for a, b, f, v in zip(s, t, x, y)]

    return draw(n), draw(400)


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_a_planted_additive_panel_is_recovered_on_held_out_rows(seed):
    train, held_out = planted_panel(seed, 1200)
    scored = np.array(pair_predict(pair_fit(json.dumps(train)), json.dumps(held_out)))
    actual = np.array([r["target"] for r in held_out])
    rmse = math.sqrt(np.mean((scored - actual) ** 2))
    # Noise 0.2: least squares on one-hot ids and the feature reaches about 0.2.
    assert rmse < 0.35
    baseline = math.sqrt(np.mean((actual - np.mean([r["target"] for r in train])) ** 2))
    assert rmse < 0.4 * baseline


# ---------------------------------------------------------------- binary response slope

def logistic(z):
    return 1.0 / (1.0 + np.exp(-z))


def binary_rows(n=4000, seed=5):
    rng = np.random.default_rng(seed)
    c = rng.uniform(1.0, 3.0, n)
    x = rng.standard_normal(n)  # a feature with no effect
    y = (rng.random(n) < logistic(4.5 - 2.0 * c)).astype(float)
    return [{"features": [float(a)], "candidate_value": float(b), "response": float(r)} for a, b, r in zip(x, c, y)]


@pytest.mark.parametrize("monotone", [None, "decreasing"])
def test_a_planted_logit_slope_and_its_probabilities_are_recovered(monotone):
    rows = binary_rows()
    art = _native.deep_response_curve_fit_value(json.dumps(rows), "binary", monotone, "cpu")
    slope = json.loads(art)["candidate_slope"]
    assert -2.4 <= slope <= -1.6
    probe = [{"features": [0.0], "candidate_value": c} for c in (1.0, 2.0, 3.0)]
    got = [r["response_probability"] for r in json.loads(_native.deep_response_curve_predict_value(art, json.dumps(probe)))]
    np.testing.assert_allclose(got, logistic(4.5 - 2.0 * np.array([1.0, 2.0, 3.0])), atol=0.06)
    rising = json.loads(_native.deep_response_curve_fit_value(json.dumps(rows), "binary", "increasing", "cpu"))
    assert rising["candidate_slope"] == -slope


def test_only_binary_takes_the_logistic_slope():
    rows = binary_rows(400, seed=2)
    c = np.array([r["candidate_value"] for r in rows])
    y = np.array([r["response"] for r in rows])
    cc, yc = c - c.mean(), y - y.mean()
    least_squares = sum(a * b for a, b in zip(yc, cc)) / (sum(a * a for a in cc) + 1e-9)
    for kind in ("Binary", "units", ""):
        art = json.loads(_native.deep_response_curve_fit_value(json.dumps(rows), kind, None, "cpu"))
        assert art["candidate_slope"] == pytest.approx(least_squares, rel=1e-12)
    binary = json.loads(_native.deep_response_curve_fit_value(json.dumps(rows), "binary", None, "cpu"))
    assert binary["candidate_slope"] < 2 * least_squares < 0


@pytest.mark.parametrize("responses,sign", [
    ([0.0, 0.0, 0.0, 1.0, 1.0, 1.0], 1),      # separated at 2: the likelihood grows without end
    ([1.0, 1.0, 1.0, 0.0, 0.0, 0.0], -1),
    ([1.5, 1.5, 0.0, 1.5, 0.0, 0.0], -1),     # responses are not range-checked
    ([1.0] * 6, 0),                           # one class: no slope to find
])
def test_binary_slopes_on_separable_data_stay_bounded(responses, sign):
    candidates = [0.5, 1.0, 1.5, 2.5, 3.0, 3.5]
    rows = [{"features": [float(i % 2)], "candidate_value": c, "response": y}
            for i, (c, y) in enumerate(zip(candidates, responses))]
    slope = json.loads(_native.deep_response_curve_fit_value(json.dumps(rows), "binary", None, "cpu"))["candidate_slope"]
    assert math.isfinite(slope) and abs(slope) * 3.0 <= LOGIT_SPAN * (1 + 1e-12)
    assert (slope > 0) - (slope < 0) == sign or (sign == 0 and abs(slope) < 1e-6)
    flat = [dict(r, candidate_value=2.0) for r in rows]
    assert json.loads(_native.deep_response_curve_fit_value(json.dumps(flat), "binary"))["candidate_slope"] == 0.0


# ---------------------------------------------------------------- temporal entity widths

def temporal_panel(t=30, e=3, seed=1):
    rng = np.random.default_rng(seed)
    return (np.cumsum(rng.standard_normal((t, e)), axis=0) + 20).round(3).tolist()


def temporal_fit(lookback=4, horizon=2, entities=3):
    return json.loads(_native.deep_temporal_entity_fit_value(json.dumps(temporal_panel(e=entities)), lookback,
                                                             horizon, "cpu"))


def temporal_predict(art, steps=3):
    return json.loads(_native.deep_temporal_entity_predict_value(json.dumps(art), steps))


def drop_query(a):
    a["attention_queries"].pop()
    a["attention_heads"] -= 1


def drop_query_and_key(a):
    drop_query(a)
    a["attention_keys"].pop()


TEMPORAL_EDITS = {
    "entity_count": (lambda a: a.update(entity_count=1), "decoder_weights steps must have one row per entity"),
    "query removed": (drop_query, "attention_keys must have one row per attention_queries row"),
    "query and key removed": (drop_query_and_key, "decoder_weights rows must have one weight per feature"),
    "key row shortened": (lambda a: a["attention_keys"][1].pop(),
                          "attention_keys rows must be as long as their attention_queries rows"),
    "last window wider": (lambda a: a["last_window"][-1].append(100.0),
                          "last_window rows must have one value per entity"),
    "last window narrower": (lambda a: a["last_window"][0].pop(), "last_window rows must have one value per entity"),
    "decoder step wider": (lambda a: a["decoder_weights"][0].append(a["decoder_weights"][0][0]),
                           "decoder_weights steps must have one row per entity"),
    "decoder row shorter": (lambda a: a["decoder_weights"][1][2].pop(),
                            "decoder_weights rows must have one weight per feature"),
    "last window short": (lambda a: a["last_window"].pop(), "last window does not match lookback"),
}


@pytest.mark.parametrize("name", TEMPORAL_EDITS)
def test_temporal_entity_artifacts_of_disagreeing_widths_are_refused(name):
    art = temporal_fit()
    edit, text = TEMPORAL_EDITS[name]
    edit(art)
    with pytest.raises(ValueError) as e:
        temporal_predict(art)
    assert invalid(e) == "temporal entity artifact " + text


@pytest.mark.parametrize("lookback,horizon,entities", [(1, 1, 1), (2, 3, 3), (4, 2, 2), (7, 1, 4)])
def test_every_fitted_temporal_entity_artifact_scores(lookback, horizon, entities):
    forecast = temporal_predict(temporal_fit(lookback, horizon, entities), horizon + 2)
    assert len(forecast) == horizon + 2 and all(len(row) == entities for row in forecast)


# ---------------------------------------------------------------- directional pair widths

def pair_rows(n=16, width=2):
    return [{"source_id": "abc"[i % 3], "target_id": "pq"[i % 2], "timestamp": 1700000000 + 86400 * i,
             "features": [round(math.sin(i + k), 4) for k in range(width)], "target": 1.0 + 0.1 * i}
            for i in range(n)]


SMALL = {"embedding_dim": 2, "pair_bucket_count": 5, "hidden_dim": 3, "epochs": 4}
NETWORKS = ["pair_embedding_mlp", "pair_temporal_ssm", "pair_regime_moe"]


def network_fit(architecture, width=2):
    return json.loads(pair_fit(json.dumps(pair_rows(width=width)), json.dumps(dict(SMALL, architecture=architecture)),
                               "cpu"))


PAIR_EDITS = {
    "feature_means shortened": (lambda a: dict(a, feature_means=a["feature_means"][:-1]),
                                "feature_means must have one value per dense_projection row"),
    "pair_bucket_count smaller": (lambda a: dict(a, pair_bucket_count=a["pair_bucket_count"] - 1),
                                  "pair_bucket_count must equal the rows of pair_bucket_embeddings"),
    "pair_bucket_count larger": (lambda a: dict(a, pair_bucket_count=a["pair_bucket_count"] + 1),
                                 "pair_bucket_count must equal the rows of pair_bucket_embeddings"),
}


@pytest.mark.parametrize("architecture", NETWORKS)
@pytest.mark.parametrize("name", PAIR_EDITS)
def test_directional_pair_networks_of_disagreeing_widths_are_refused_as_read(architecture, name):
    edit, text = PAIR_EDITS[name]
    bad = json.dumps(edit(network_fit(architecture)))
    # Refused as the artifact is read: the rows text after it is not reached.
    for rows in (json.dumps(pair_rows()), "not json"):
        with pytest.raises(ValueError) as e:
            pair_predict(bad, rows)
        assert invalid(e) == "directional pair artifact " + text


def test_a_shrinkage_artifact_of_disagreeing_widths_is_refused():
    art = json.loads(pair_fit(json.dumps(pair_rows())))
    with pytest.raises(ValueError) as e:
        pair_predict(json.dumps(dict(art, feature_weights=art["feature_weights"][:1])), "not json")
    assert invalid(e) == "directional pair artifact feature_weights must have one value per feature mean"


@pytest.mark.parametrize("architecture", ["shrinkage_effects"] + NETWORKS)
def test_rows_of_another_width_than_the_fit_are_refused(architecture):
    art = json.dumps(network_fit(architecture)) if architecture in NETWORKS else pair_fit(json.dumps(pair_rows()))
    for width in (0, 1, 3):
        rows = pair_rows(3) + [dict(pair_rows(1)[0], features=[0.5] * width)]
        with pytest.raises(ValueError) as e:
            pair_predict(art, json.dumps(rows))
        assert invalid(e) == f"feature rows have {width} features, but the artifact expects 2"


@pytest.mark.parametrize("architecture", ["shrinkage_effects"] + NETWORKS)
@pytest.mark.parametrize("width", [0, 1, 3])
def test_every_fitted_directional_pair_artifact_scores(architecture, width):
    rows = pair_rows(width=width)
    art = pair_fit(json.dumps(rows), json.dumps(dict(SMALL, architecture=architecture)), "cpu")
    unseen = [dict(r, source_id="zz", target=None) for r in rows[:3]]
    scored = pair_predict(art, json.dumps(rows + unseen))
    assert len(scored) == len(rows) + 3 and all(math.isfinite(v) for v in scored)
