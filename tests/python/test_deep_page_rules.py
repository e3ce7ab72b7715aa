"""The deep page's rules hold when the calls are run: the directional pairs'
timestamps, and the stored members that no prediction reads."""

import json

import numpy as np
import pytest

import venlora

ROWS = [{"source_id": s, "target_id": t, "features": [f], "target": y, "timestamp": stamp}
        for s, t, f, y, stamp in [("a", "b", 1.0, 1.0, 1700000000), ("a", "b", 2.0, 3.0, 1700090000),
                                  ("a", "c", 4.0, 5.0, 1700500000), ("b", "c", 1.0, 2.0, 1701000000),
                                  ("c", "a", 3.0, 0.5, 1702000000), ("b", "a", 0.5, 1.5, 1703000000)]]
ARCHITECTURES = ["shrinkage_effects", "pair_embedding_mlp", "pair_temporal_ssm", "pair_regime_moe"]


def fit(rows, architecture):
    return venlora.deep_directional_pair_fit_value(json.dumps(rows), json.dumps({"architecture": architecture,
                                                                                  "epochs": 20}))


@pytest.mark.parametrize("architecture", ARCHITECTURES)
@pytest.mark.parametrize("stamp, found", [(1700000000.0, "floating point `1700000000.0`"),
                                          (1700000000.5, "floating point `1700000000.5`"),
                                          ("1700000000", 'string "1700000000"')])
def test_a_timestamp_is_a_json_integer(architecture, stamp, found):
    rows = [dict(ROWS[0], timestamp=stamp)] + ROWS[1:]
    with pytest.raises(ValueError, match=f"^invalid type: {found}, expected i64 at line 1 column \\d+$"):
        fit(rows, architecture)


@pytest.mark.parametrize("architecture", ["shrinkage_effects", "pair_embedding_mlp", "pair_regime_moe"])
def test_only_the_temporal_architecture_reads_the_timestamp(architecture):
    without = [{key: value for key, value in row.items() if key != "timestamp"} for row in ROWS]
    assert fit(ROWS, architecture) == fit(without, architecture)
    assert fit(ROWS, "pair_temporal_ssm") != fit(without, "pair_temporal_ssm")


def test_the_temporal_architecture_reads_days():
    artifact = json.loads(fit(ROWS, "pair_temporal_ssm"))
    means = artifact["feature_means"]
    days = np.array([row["timestamp"] for row in ROWS]) / 86400.0
    # The day value in units of its deviation over the (here all six) training rows.
    assert artifact["day_scale"] == pytest.approx(days.std(), rel=1e-12)
    expected = [(days / days.std()).mean(), np.sin(days / 7).mean(), np.cos(days / 7).mean(),
                np.sin(days / 30).mean()]
    assert means[1:] == pytest.approx(expected, rel=1e-12)
    # No timestamp reads as day 0: 0, sin 0, cos 0 = 1, sin 0.
    without = [{key: value for key, value in row.items() if key != "timestamp"} for row in ROWS]
    assert json.loads(fit(without, "pair_temporal_ssm"))["feature_means"][1:] == [0.0, 0.0, 1.0, 0.0]


@pytest.mark.parametrize("architecture", ["shrinkage_effects", "pair_embedding_mlp"])
@pytest.mark.parametrize("member, value", [("embedding_dim", 99), ("embedding_dim", 0), ("global_mean", 1e6),
                                           ("loss", "huber"), ("seed", 7), ("train_metrics", {})])
def test_directional_pair_members_no_prediction_reads(architecture, member, value):
    artifact = json.loads(fit(ROWS, architecture))
    rows = json.dumps(ROWS)
    scored = venlora.deep_directional_pair_predict_artifact_value(json.dumps(artifact), rows)
    edited = venlora.deep_directional_pair_predict_artifact_value(json.dumps(dict(artifact, **{member: value})), rows)
    assert edited == scored
    # A member that is read moves the scores.
    moved = venlora.deep_directional_pair_predict_artifact_value(json.dumps(dict(artifact, intercept=1e6)), rows)
    assert moved != scored


@pytest.mark.parametrize("member, value", [("attention_heads", 9), ("attention_heads", 0),
                                           ("intercepts", [[5.0] * 3] * 2), ("residual_scales", [0.0] * 3)])
def test_temporal_entity_members_no_prediction_reads(member, value):
    rng = np.random.default_rng(0)
    panel = 10 + np.cumsum(rng.standard_normal((40, 3)), axis=0)
    artifact = json.loads(venlora.deep_temporal_entity_fit_value(json.dumps(panel.tolist()), 4, 2))
    forecast = venlora.deep_temporal_entity_predict_value(json.dumps(artifact), 3)
    assert venlora.deep_temporal_entity_predict_value(json.dumps(dict(artifact, **{member: value})), 3) == forecast


@pytest.mark.parametrize("ids", [("a", "b"), ("b", "a")])
def test_a_negative_zero_score_ranks_below_a_positive_zero(ids):
    candidates = [{"decision_id": "d", "candidate_id": ids[0], "candidate_value": -1.0, "response_probability": 0.0},
                  {"decision_id": "d", "candidate_id": ids[1], "candidate_value": 1.0, "response_probability": 0.0}]
    chosen = json.loads(venlora.deep_constrained_decision_select_value(json.dumps(candidates),
                                                                      "probability_weighted_value", "{}", "raise"))
    assert chosen[0]["candidate_id"] == ids[1] and chosen[0]["candidate_value"] == 1.0


def test_an_accelerated_event_fit_trains_on_smoothed_logits():
    from machine_backends import available_backends

    rng = np.random.default_rng(0)
    x = rng.standard_normal((4000, 3))
    truth = 1 / (1 + np.exp(-(1.2 * x[:, 0] - 0.8 * x[:, 1] + 0.3)))
    y = (rng.random(4000) < truth).astype(float)

    def log_loss(q):
        q = np.clip(q, 1e-12, 1 - 1e-12)
        return float(-np.mean(y[2000:] * np.log(q) + (1 - y[2000:]) * np.log(1 - q)))

    def held_out(backend):
        artifact = venlora.deep_event_outcome_fit_value(json.dumps(x[:2000].tolist()), y[:2000].tolist(), backend)
        rows = json.loads(venlora.deep_event_outcome_predict_value(artifact, json.dumps(x[2000:].tolist())))
        return log_loss(np.array([r["probability"] for r in rows]))

    assert (round(held_out(None), 3), round(log_loss(truth[2000:]), 3)) == (0.572, 0.529)
    if "webgpu" not in available_backends():
        pytest.skip("no WebGPU adapter")
    # Single precision on a device: the figure, not its last bit.
    assert held_out("webgpu") == pytest.approx(0.725, abs=0.002)
