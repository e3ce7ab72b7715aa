"""The deep page's rules hold when the calls are run: the directional pairs'
timestamps and buckets, the effects model's slopes beside sparse pairs, the
nests of the choice-set report, and the stored members that no prediction
reads."""

import json
from pathlib import Path

import numpy as np
import pytest

import venlora
from directional_pair_reference import bucket, init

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


PAGE = " ".join((Path(__file__).resolve().parents[2] / "docs" / "deep.md").read_text().split())


@pytest.mark.parametrize("count", [0, 1])
def test_a_pair_network_needs_two_buckets(count):
    rows = json.dumps(ROWS)
    options = {"architecture": "pair_embedding_mlp", "epochs": 3, "embedding_dim": 2, "seed": 5}
    with pytest.raises(ValueError) as e:
        venlora.deep_directional_pair_fit_value(rows, json.dumps(dict(options, pair_bucket_count=count)))
    assert str(e.value) == "invalid argument: embedding_dim, hidden_dim, and pair_bucket_count must be positive"
    assert 'so 1 (as 0) is refused with "embedding_dim, hidden_dim, and pair_bucket_count must be positive"' in PAGE
    # With 2 every pair lies in bucket 1: bucket 0 keeps its initial draw.
    artifact = json.loads(venlora.deep_directional_pair_fit_value(rows, json.dumps(dict(options, pair_bucket_count=2))))
    drawn = init(2, 2, 5 ^ 0x91)
    assert artifact["pair_bucket_embeddings"][0] == drawn[0] and artifact["pair_bucket_embeddings"][1] != drawn[1]
    assert all(bucket(row["source_id"], row["target_id"], 2) == 1 for row in ROWS)


def shrinkage_slope(ids, n):
    """The effects model's slope of a feature whose true slope is 1.0, beside
    a source and a target effect."""
    rng = np.random.default_rng(0)
    s, t = rng.integers(0, ids, n), rng.integers(0, ids, n)
    x = rng.standard_normal(n)
    y = rng.standard_normal(ids)[s] + rng.standard_normal(ids)[t] + 1.0 * x + rng.normal(0, 0.1, n)
    rows = [{"source_id": f"s{a}", "target_id": f"t{b}", "features": [float(v)], "target": float(w)}
            for a, b, v, w in zip(s, t, x, y)]
    return json.loads(venlora.deep_directional_pair_fit_value(json.dumps(rows)))["feature_weights"][0]


def test_sparse_pairs_take_part_of_a_features_effect():
    few = [round(shrinkage_slope(ids, 400), 3) for ids in (8, 20, 40)]
    many = [round(shrinkage_slope(ids, 4000), 3) for ids in (8, 20, 40)]
    assert few == [0.886, 0.709, 0.571] and many == [0.979, 0.916, 0.787]
    assert "the slope is 0.886, 0.709 and 0.571 with 8, 20 and 40 ids a side" in PAGE
    assert "and 0.979, 0.916 and 0.787 on 4,000 rows" in PAGE


def test_a_whole_decision_nest_repeats_its_choice_probabilities():
    candidates = [{"decision_id": "d", "candidate_id": c, "candidate_value": 0.0, "utility": u, "nest_id": "n"}
                  for c, u in (("a", 1.0), ("b", 3.0))]
    rows = json.loads(venlora.deep_choice_set_transformer_report_value(json.dumps(candidates)))["predictions"]
    figures = [(round(row["nested_probability"], 4), round(row["choice_probability"], 4)) for row in rows]
    assert figures == [(0.0911, 0.0911), (0.9089, 0.9089)]
    assert "utilities 1 and 3 in one nest: 0.0911 and 0.9089 both ways" in PAGE


def test_a_year_of_days_spreads_about_a_hundred():
    rng = np.random.default_rng(0)
    rows = [{"source_id": f"s{i % 6}", "target_id": f"t{i % 5}", "features": [float(x)], "target": float(x),
             "timestamp": int(19675 + day) * 86400}
            for i, (x, day) in enumerate(zip(rng.standard_normal(500), rng.integers(0, 365, 500)))]
    artifact = json.loads(venlora.deep_directional_pair_fit_value(
        json.dumps(rows), json.dumps({"architecture": "pair_temporal_ssm", "epochs": 1})))
    assert 95 < artifact["day_scale"] < 115
    assert "over a year of dates d spreads about 100 around its mean" in PAGE
