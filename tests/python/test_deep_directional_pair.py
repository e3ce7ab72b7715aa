"""The directional pair forecaster from Python: the shrinkage effects of the
worked example, the pair embedding network against a plain-Python run of its
training, the single-precision network scoring (the intercept in double), the options and artifact
readers, and damaged artifacts refused before scoring."""
import json
import math
import re

import numpy as np
import pytest

from directional_pair_reference import bucket, day_scale, expand, fit_network, shrinkage, unit
from venlora import _native

AT = r" at line \d+ column \d+$"
fit = _native.deep_directional_pair_fit_value
predict = _native.deep_directional_pair_predict_artifact_value
fit_predict = _native.deep_directional_pair_predict_value

EXAMPLE = [{"source_id": "a", "target_id": "b", "features": [1.0], "target": 1.0},
           {"source_id": "a", "target_id": "b", "features": [2.0], "target": 3.0},
           {"source_id": "a", "target_id": "c", "features": [4.0], "target": 5.0}]


def pair_rows(n, width=2, ids="abcdef", timestamps=False):
    out = []
    for i in range(n):
        r = {"source_id": ids[i % len(ids)], "target_id": ids[(i * 3 + 1) % len(ids)],
             "features": [round(math.sin(i + k), 6) for k in range(width)],
             "target": round(1.0 + 0.5 * math.cos(i) + 0.05 * i, 6)}
        if timestamps:
            r["timestamp"] = 1700000000 + 86400 * i
        out.append(r)
    return out


def network(rows, backend="cpu", **options):
    options.setdefault("architecture", "pair_embedding_mlp")
    return json.loads(fit(json.dumps(rows), json.dumps(options), backend))


def invalid(excinfo):
    text = str(excinfo.value)
    assert text.startswith("invalid argument: ")
    return text[len("invalid argument: "):]


# ---------------------------------------------------------------- shrinkage effects

def test_worked_example_effects_slope_and_predictions():
    art = json.loads(fit(json.dumps(EXAMPLE), backend="cpu"))
    assert list(art)[:3] == ["model_class", "model_version", "architecture"] and len(art) == 27
    assert art["architecture"] == "shrinkage_effects"
    # By hand: residuals -2, 0, 2 around 3; source a: 0 / (3 + 4); targets on
    # what it leaves: b -2 / (2 + 4), c 2 / (1 + 4); pairs on what both leave:
    # a->b (-5/3 + 1/3) / (2 + 2), a->c 1.6 / (1 + 2); leftovers -4/3, 2/3,
    # 16/15, whose slope on the feature is 5/7 (less the 1e-9 of its divisor).
    assert art["source_weights"] == {"a": 0.0}
    assert art["target_weights"] == {"b": pytest.approx(-1 / 3, rel=1e-15), "c": 0.4}
    assert art["pair_weights"] == {"a->b": pytest.approx(-1 / 3, rel=1e-15), "a->c": pytest.approx(8 / 15, rel=1e-15)}
    assert art["feature_means"] == [2.3333333333333335]
    assert art["feature_weights"][0] == pytest.approx(5 / 7 * (14 / 3) / (14 / 3 + 1e-9), rel=1e-14)
    assert art["intercept"] == 3.0 and art["global_mean"] == 3.0
    assert art["loss"] == "squared_error" and art["seed"] == 0 and art["train_metrics"] == {}
    assert art["source_id_map"] == {} and art["hidden_weights"] == [] and art["embedding_dim"] == 0
    effects, means, slopes, ybar = shrinkage(EXAMPLE)
    assert [art["pair_weights"], art["source_weights"], art["target_weights"]] == effects
    assert art["feature_weights"] == slopes
    want = [ybar + effects[0][f"{r['source_id']}->{r['target_id']}"] + effects[1][r["source_id"]]
            + effects[2][r["target_id"]] + (r["features"][0] - means[0]) * slopes[0] for r in EXAMPLE]
    got = predict(json.dumps(art), json.dumps(EXAMPLE))
    assert got == pytest.approx(want, rel=1e-15)
    assert fit_predict(json.dumps(EXAMPLE)) == got
    # Targets never change a prediction; unseen keys add nothing.
    unseen = [dict(r, source_id="z", target_id="y", target=None) for r in EXAMPLE]
    assert predict(json.dumps(art), json.dumps(unseen)) == pytest.approx(
        [3.0 + (r["features"][0] - means[0]) * slopes[0] for r in EXAMPLE], rel=1e-15)


def test_shrinkage_on_a_larger_table_equals_the_reference():
    rows = pair_rows(57, width=3)
    rows[4]["features"][1] = rows[0]["features"][1]
    for r in rows:
        r["features"][2] = 0.25          # a constant feature: slope 0
    art = json.loads(fit(json.dumps(rows)))
    effects, means, slopes, ybar = shrinkage(rows)
    assert [art["pair_weights"], art["source_weights"], art["target_weights"]] == effects
    assert art["feature_means"] == means and art["feature_weights"] == slopes and slopes[2] == 0.0
    assert art["schema_hash"] == "directional_pair:3:13103765873214681590"


def test_schema_hash_without_features_and_the_one_row_fit():
    art = json.loads(fit(json.dumps([{"source_id": "s", "target_id": "t", "features": [], "target": 2.5}])))
    assert art["schema_hash"] == "directional_pair:0:13103765873214681590"
    assert art["feature_means"] == [] and art["feature_weights"] == []
    assert art["pair_weights"] == {"s->t": 0.0} and art["intercept"] == 2.5


def test_fit_failures_in_order():
    no_target = [dict(EXAMPLE[0], target=None), dict(EXAMPLE[1], features=[1.0, 2.0])]
    cases = [
        ("[]", None, None, "directional pair rows cannot be empty"),
        (json.dumps(no_target), None, None, "directional pair fit rows must include target values"),
        (json.dumps(EXAMPLE[:1] + [dict(EXAMPLE[1], features=[])]), None, None,
         "all directional pair feature rows must have the same width"),
        (json.dumps(EXAMPLE), '{"architecture": "Shrinkage_effects"}', None,
         "unknown directional pair architecture Shrinkage_effects"),
        # The backend is resolved before the architecture is looked at.
        ("[]", '{"architecture": "nope"}', "no-such-backend", None),
    ]
    for rows, options, backend, text in cases:
        with pytest.raises(ValueError) as e:
            fit(rows, options, backend)
        if text is None:
            assert "no-such-backend" in str(e.value)
        else:
            assert invalid(e) == text
    with pytest.raises(ValueError) as e:
        fit_predict(json.dumps(no_target))
    assert invalid(e) == "directional pair fit rows must include target values"
    with pytest.raises(ValueError) as e:
        predict(fit(json.dumps(EXAMPLE)), "[]")
    assert invalid(e) == "directional pair rows cannot be empty"


def test_non_finite_fits_are_refused_before_writing():
    huge = [dict(r, target=1e308) for r in EXAMPLE]
    with pytest.raises(ValueError) as e:
        fit(json.dumps(huge))
    assert invalid(e) == "fitted pair_weights is not finite"
    nan_feature = [dict(EXAMPLE[0], features=[float("nan")])] + EXAMPLE[1:]
    with pytest.raises(ValueError) as e:
        fit(json.dumps(nan_feature).replace("NaN", "1e999"))
    assert "number out of range" in str(e.value) or "not finite" in str(e.value)


# ---------------------------------------------------------------- the pair embedding network

SMALL = dict(embedding_dim=2, pair_bucket_count=5, hidden_dim=3, epochs=6, seed=7)


@pytest.mark.parametrize("architecture,n,width", [("pair_embedding_mlp", 15, 2), ("pair_embedding_mlp", 11, 0),
                                                   ("pair_temporal_ssm", 13, 1), ("pair_regime_moe", 12, 2)])
def test_network_fit_equals_the_reference(architecture, n, width):
    rows = pair_rows(n, width, timestamps=True)
    rows[3]["source_id"] = "__unknown__"
    art = network(rows, architecture=architecture, **SMALL)
    seen = expand(rows, architecture) if architecture != "pair_embedding_mlp" else rows
    net, smap, tmap, means, ybar, rmse = fit_network(seen, E=2, B=5, H=3, epochs=6, seed=7)
    assert art["architecture"] == architecture
    assert (art["source_embeddings"], art["target_embeddings"], art["pair_bucket_embeddings"]) == \
        (net["src"], net["tgt"], net["bucket"])
    assert (art["dense_projection"], art["hidden_weights"]) == (net["proj"], net["hw"])
    assert (art["hidden_biases"], art["output_weights"], art["intercept"]) == (net["hb"], net["ow"], net["b"])
    assert art["source_id_map"] == smap and art["target_id_map"] == tmap and smap["__unknown__"] == 0
    assert art["feature_means"] == means and art["global_mean"] == ybar
    assert art["feature_weights"] == [0.0] * len(means)
    assert (art["pair_bucket_count"], art["pair_global_bucket"], art["embedding_dim"]) == (5, 0, 2)
    assert art["pair_weights"] == {} and art["source_weights"] == {} and art["target_weights"] == {}
    assert art["train_metrics"]["rmse"] == rmse and art["train_metrics"]["rows"] == n
    wide = len(seen[0]["features"])
    if architecture == "pair_embedding_mlp":
        assert art["schema_hash"] == f"directional_pair:{wide}:13103765873214681590"
        assert list(art["train_metrics"]) == ["rmse", "rows"]
    else:
        assert art["train_metrics"]["expanded_feature_count"] == wide == width + (4 if "ssm" in architecture else 5)
        assert art["schema_hash"].startswith(f"{architecture}:{wide}:")
    # Only the temporal network keeps the scale its day value was divided by.
    assert art.get("day_scale") == (day_scale(rows) if architecture == "pair_temporal_ssm" else None)
    # Same rows, same options: the same text.
    assert json.dumps(art) == json.dumps(network(rows, architecture=architecture, **SMALL))


def planted_pairs(n, seed):
    """Rows of an additive target: a source effect, a target effect and half
    the first feature, with a little noise, in a random order, dated within
    one month."""
    rng = np.random.default_rng(seed)
    src, tgt = rng.integers(0, 8, n), rng.integers(0, 8, n)
    x = rng.standard_normal((n, 2))
    y = rng.standard_normal(8)[src] + rng.standard_normal(8)[tgt] + 0.5 * x[:, 0] + 0.1 * rng.standard_normal(n)
    return [{"source_id": f"s{s}", "target_id": f"t{t}", "features": f.tolist(), "target": float(v),
             "timestamp": 1700000000 + 86400 * int(d)} for s, t, f, v, d in zip(src, tgt, x, y, rng.integers(0, 30, n))]


@pytest.mark.parametrize("arch", ["pair_embedding_mlp", "pair_temporal_ssm", "pair_regime_moe"])
def test_networks_learn_the_same_at_every_target_scale(arch):
    # A rate near 1e-4 or an amount near 1e4 is the same problem as a value
    # near 1: the hold-out error, scaled back, is well below the target's
    # spread and about the same at each scale.
    rows = planted_pairs(400, seed=3)
    train, held = rows[:300], rows[300:]
    actual = np.array([r["target"] for r in held])
    errors = []
    for scale in (1e-4, 1.0, 1e4):
        scaled = [dict(r, target=r["target"] * scale) for r in train]
        art = fit(json.dumps(scaled), json.dumps({"architecture": arch}), "cpu")
        got = np.array(predict(art, json.dumps([dict(r, target=None) for r in held]))) / scale
        errors.append(math.sqrt(np.mean((got - actual) ** 2)))
        assert errors[-1] < 0.5 * actual.std(), (scale, errors[-1] / actual.std())
        assert json.loads(art)["global_mean"] == pytest.approx(np.mean([r["target"] for r in scaled]), rel=1e-12)
    assert max(errors) <= 1.1 * min(errors), errors


@pytest.mark.parametrize("arch", ["pair_embedding_mlp", "pair_temporal_ssm", "pair_regime_moe"])
def test_networks_score_a_panel_far_from_zero_as_near_it(arch):
    # The level lives in the intercept; single precision would round it to
    # steps as wide as the spread at 1e7.
    rows = planted_pairs(400, seed=3)
    actual = np.array([r["target"] for r in rows[300:]])
    results = {}
    for level in (0.0, 1e7, -1e9):
        shifted = [dict(r, target=r["target"] + level) for r in rows]
        art = fit(json.dumps(shifted[:300]), json.dumps({"architecture": arch}), "cpu")
        got = np.array(predict(art, json.dumps([dict(r, target=None) for r in shifted[300:]])))
        results[level] = (len(set(got.tolist())), math.sqrt(np.mean((got - level - actual) ** 2)))
    distinct, error = results[0.0]
    assert distinct == len(actual) and error < 0.5 * actual.std()
    for level in (1e7, -1e9):
        assert results[level][0] == distinct and results[level][1] <= 1.1 * error, (level, results[level])


def dated_pairs(seed, span, first_day=19675, season=False):
    """600 rows of a source effect plus half a feature, with a little noise,
    dated on days drawn from `span` days on (and sin(day / 7) added)."""
    rng = np.random.default_rng(seed)
    src, tgt = rng.integers(0, 6, 600), rng.integers(0, 6, 600)
    x = rng.standard_normal(600)
    day = first_day + rng.integers(0, span, 600)
    y = rng.standard_normal(6)[src] + 0.5 * x + rng.normal(0, 0.1, 600) + (np.sin(day / 7) if season else 0.0)
    return [{"source_id": f"s{s}", "target_id": f"t{t}", "features": [float(v)], "target": float(w),
             "timestamp": int(d) * 86400} for s, t, v, w, d in zip(src, tgt, x, y, day)]


def held_out_error(rows, arch):
    """Hold-out RMSE of the last 100 rows over their deviation (a constant
    scores about 1), fitted on the first 500."""
    art = fit(json.dumps(rows[:500]), json.dumps({"architecture": arch}), "cpu")
    got = np.array(predict(art, json.dumps([dict(r, target=None) for r in rows[500:]])))
    actual = np.array([r["target"] for r in rows[500:]])
    return math.sqrt(np.mean((got - actual) ** 2)) / actual.std(), json.loads(art)


@pytest.mark.parametrize("seed, span, first_day", [(0, 365, 19675), (1, 365, 19675), (0, 3650, 19675),
                                                   (2, 365, -19675), (0, 365, 10 ** 8)])
def test_the_temporal_network_reads_days_over_any_span(seed, span, first_day):
    # A year of day counts spreads about 100 around its mean: divided by
    # that spread the network learns as well as without the days, and finds
    # a planted weekly season that the plain network cannot see.
    rows = dated_pairs(seed, span, first_day)
    plain, _ = held_out_error(rows, "pair_embedding_mlp")
    temporal, art = held_out_error(rows, "pair_temporal_ssm")
    assert temporal < plain + 0.1, (plain, temporal)
    days = np.array([r["timestamp"] for r in rows[:400]]) / 86400.0   # the fit's training rows
    assert art["day_scale"] == pytest.approx(days.std(), rel=1e-9)
    seasonal, _ = held_out_error(dated_pairs(seed, span, first_day, season=True), "pair_temporal_ssm")
    assert seasonal < 0.3


def test_a_stored_temporal_network_scores_by_its_day_scale():
    rows = pair_rows(20, timestamps=True)
    art = network(rows, architecture="pair_temporal_ssm", **dict(SMALL, epochs=20))
    days = np.array([r["timestamp"] for r in rows[:16]]) / 86400.0
    assert art["day_scale"] == pytest.approx(days.std(), rel=1e-12)
    queries = [dict(r, target=None) for r in pair_rows(9, ids="abcxyz", timestamps=True)]
    scored = predict(json.dumps(art), json.dumps(queries))
    # An artifact written before the scale was kept has none: its day value
    # reaches the network undivided, as it was fitted.
    older = {k: v for k, v in art.items() if k != "day_scale"}
    np.testing.assert_allclose(predict(json.dumps(older), json.dumps(queries)),
                               f32_scores(older, queries, "pair_temporal_ssm"), rtol=1e-5, atol=1e-6)
    assert predict(json.dumps(older), json.dumps(queries)) != scored
    assert predict(json.dumps(dict(art, day_scale=1.0)), json.dumps(queries)) == \
        predict(json.dumps(older), json.dumps(queries))
    # The array form reaches it after backend; one element more is refused.
    assert predict(json.dumps(list(art.values())), json.dumps(queries)) == scored
    assert predict(json.dumps(list(older.values())), json.dumps(queries)) == predict(json.dumps(older),
                                                                                    json.dumps(queries))
    for value, want in [(0.0, "day_scale must be finite and positive"), (-2.0, "day_scale must be finite and positive"),
                        (-0.0, "day_scale must be finite and positive")]:
        with pytest.raises(ValueError) as e:
            predict(json.dumps(dict(art, day_scale=value)), json.dumps(queries))
        assert invalid(e) == "directional pair artifact " + want
    for text, want in [(json.dumps(dict(art, day_scale=None)), "invalid type: null, expected f64"),
                       (json.dumps(dict(art, day_scale="2")), 'invalid type: string "2", expected f64'),
                       (json.dumps(list(art.values()) + [1]), "trailing characters"),
                       (json.dumps(art).replace('"day_scale": ', '"day_scale": 1e999, "x": '), "number out of range")]:
        with pytest.raises(ValueError, match=re.escape(want) + AT):
            predict(text, json.dumps(queries))


def test_a_network_adds_its_intercept_in_double():
    art = network(pair_rows(20), **dict(SMALL, epochs=20))
    queries = json.dumps([dict(r, target=None) for r in pair_rows(9, ids="abcxyz")])
    bare = predict(json.dumps(dict(art, intercept=0.0)), queries)
    for intercept in (1e7 + 0.123, -1e9, 5e-7, -0.0):
        assert predict(json.dumps(dict(art, intercept=intercept)), queries) == [v + intercept for v in bare]


def test_a_constant_target_fits_its_level():
    # No spread to standardise by: the fit keeps the level, up to the steps
    # of about learning_rate (0.018) that it keeps taking around it.
    rows = [dict(r, target=7.5) for r in planted_pairs(40, seed=4)]
    art = fit(json.dumps(rows), json.dumps({"architecture": "pair_embedding_mlp", "epochs": 30}), "cpu")
    assert predict(art, json.dumps(rows)) == pytest.approx([7.5] * 40, abs=0.05)


def test_the_vectors_of_the_row_features():
    assert bucket("a", "b", 64) == 25
    ts = [dict(pair_rows(1, 0)[0], timestamp=1700000000)]
    art = network(ts, architecture="pair_temporal_ssm", **SMALL)
    assert art["feature_means"] == [19675.925925925927, 0.7700146522422664, -0.6380262027003448, 0.6658757771216454]
    assert art["schema_hash"] == "pair_temporal_ssm:4:4708883577094403467"
    three = network(pair_rows(3, 3), architecture="pair_temporal_ssm", **SMALL)
    assert three["schema_hash"] == "pair_temporal_ssm:7:4708883577094403467"
    assert len(three["feature_means"]) == 7 and three["train_metrics"]["expanded_feature_count"] == 7
    blank = [{"source_id": "", "target_id": "", "features": [], "target": 1.0}]
    regime = network(blank, architecture="pair_regime_moe", **SMALL)
    assert regime["feature_means"][:2] == [0.07966707284832714] * 2 == [unit("")] * 2
    assert regime["feature_means"][3:] == [0.0, 1.0]


def test_epochs_zero_runs_one_pass_and_the_seed_changes_everything():
    rows = pair_rows(14)
    assert network(rows, **dict(SMALL, epochs=0)) == network(rows, **dict(SMALL, epochs=1))
    other = network(rows, **dict(SMALL, seed=8))
    base = network(rows, **SMALL)
    assert all(a != b for a, b in zip(other["source_embeddings"], base["source_embeddings"]))
    # early_stopping_rounds 0 stops at the first pass without improvement.
    stopped = network(rows, **dict(SMALL, epochs=50, early_stopping_rounds=0, learning_rate=0.5))
    net, *_ = fit_network(rows, E=2, B=5, H=3, epochs=50, lr=0.5, rounds=0, seed=7)
    assert stopped["hidden_weights"] == net["hw"]


def test_network_checks_in_order():
    rows = pair_rows(5)
    cases = [
        ("[]", {}, "directional pair rows cannot be empty"),
        (json.dumps([dict(rows[0], target=None), dict(rows[1], features=[1.0])]), {},
         "directional pair fit rows must include target values"),
        (json.dumps([rows[0], dict(rows[1], features=[1.0]), rows[2]]), {"pair_bucket_count": 1},
         "all directional pair feature rows must be finite and have the same width"),
        (json.dumps(rows), {"pair_bucket_count": 1}, "embedding_dim, hidden_dim, and pair_bucket_count must be positive"),
        (json.dumps(rows), {"embedding_dim": 0}, "embedding_dim, hidden_dim, and pair_bucket_count must be positive"),
        (json.dumps(rows), {"hidden_dim": 0, "gradient_clip": -1.0},
         "embedding_dim, hidden_dim, and pair_bucket_count must be positive"),
        (json.dumps(rows), {"gradient_clip": -1.0}, "gradient_clip must be a non-negative number"),
        (json.dumps(rows).replace("1.0,", "1e999,", 1) if False else json.dumps(rows), {"embedding_dim": 2 ** 40},
         "directional pair network of "),
        (json.dumps(rows), {"pair_bucket_count": 2 ** 63, "hidden_dim": 2 ** 63},
         "directional pair network of 18446744073709551615 parameters exceeds the limit of 134217728"),
    ]
    for text, options, want in cases:
        for arch in ("pair_embedding_mlp", "pair_regime_moe"):
            with pytest.raises(ValueError) as e:
                fit(text, json.dumps(dict(options, architecture=arch)), "cpu")
            assert invalid(e).startswith(want)
    with pytest.raises(ValueError) as e:
        fit(json.dumps([rows[0], dict(rows[1], features=[1.0])]), '{"architecture": "pair_regime_moe"}')
    assert invalid(e) == "all directional pair feature rows must be finite and have the same width"
    # NaN passes no JSON reader, so the clip check is reached through the array form too.
    with pytest.raises(ValueError) as e:
        fit(json.dumps(rows), '["pair_embedding_mlp", 2, 5, 3, 1, 0.1, 0.0, -0.5]')
    assert invalid(e) == "gradient_clip must be a non-negative number"
    # A bucket count of 2 is accepted.
    assert network(rows, **dict(SMALL, pair_bucket_count=2))["pair_bucket_count"] == 2


# ---------------------------------------------------------------- network scoring

def f32_scores(art, rows, arch):
    """The input vectors of the description, then numpy in single precision,
    the intercept added in double."""
    seen = expand(rows, arch, art.get("day_scale", 1.0)) if arch != "pair_embedding_mlp" else rows
    E = len(art["source_embeddings"][0])
    xs = []
    for r, e in zip(rows, seen):
        s = art["source_id_map"].get(r["source_id"])
        t = art["target_id_map"].get(r["target_id"])
        b = bucket(r["source_id"], r["target_id"], art["pair_bucket_count"]) if s is not None and t is not None \
            else art["pair_global_bucket"]
        sv, tv = art["source_embeddings"][s or 0], art["target_embeddings"][t or 0]
        x = sv + tv + art["pair_bucket_embeddings"][b] + [sv[l] - tv[l] for l in range(E)] + \
            [sv[l] * tv[l] for l in range(E)]
        if art["dense_projection"]:
            c = [f - art["feature_means"][k] for k, f in enumerate(e["features"])]
            x += [sum(c[k] * art["dense_projection"][k][m] for k in range(len(c))) for m in range(E)]
        xs.append(x)
    x = np.array(xs, dtype=np.float32)
    h = np.tanh(x @ np.array(art["hidden_weights"], dtype=np.float32).T + np.array(art["hidden_biases"], np.float32))
    return (h @ np.array(art["output_weights"], np.float32)).astype(np.float64) + art["intercept"]


@pytest.mark.parametrize("arch", ["pair_embedding_mlp", "pair_temporal_ssm", "pair_regime_moe"])
def test_network_scoring_follows_the_single_precision_layers(arch):
    rows = pair_rows(20, timestamps=True)
    art = network(rows, architecture=arch, **dict(SMALL, epochs=20))
    queries = [dict(r, target=None) for r in pair_rows(9, ids="abcxyz")]
    queries[0] = dict(queries[0], timestamp=None)
    text = json.dumps(art)
    got = predict(text, json.dumps(queries))
    np.testing.assert_allclose(got, f32_scores(art, queries, arch), rtol=1e-5, atol=1e-6)
    if arch != "pair_embedding_mlp":
        return      # the calendar values saturate the hidden units
    # An unseen identity uses row 0 and the global bucket: changing bucket 0
    # moves those rows only.
    unseen = [i for i, q in enumerate(queries) if q["source_id"] not in art["source_id_map"]
              or q["target_id"] not in art["target_id_map"]]
    assert unseen
    moved = dict(art, pair_bucket_embeddings=[[v + 0.5 for v in art["pair_bucket_embeddings"][0]]]
                 + art["pair_bucket_embeddings"][1:])
    again = predict(json.dumps(moved), json.dumps(queries))
    for i in range(len(queries)):
        assert (again[i] != got[i]) == (i in unseen)


def test_a_relabelled_network_scores_its_intercept():
    art = network(pair_rows(14), **SMALL)
    art["architecture"] = "Pair_embedding_mlp"
    assert predict(json.dumps(art), json.dumps(pair_rows(4))) == [art["intercept"]] * 4


def test_shrinkage_scoring_refuses_rows_of_another_width():
    text = fit(json.dumps(EXAMPLE))
    with pytest.raises(ValueError) as e:
        predict(text, json.dumps([EXAMPLE[0], dict(EXAMPLE[0], features=[1.0, 2.0])]))
    assert invalid(e) == "feature rows have 2 features, but the artifact expects 1"


def damaged_cases(art):
    E = len(art["source_embeddings"][0])
    cases = {
        "source_embeddings": dict(art, source_embeddings=[]),
        "target_embeddings": dict(art, target_embeddings=[r[:1] for r in art["target_embeddings"]]),
        "pair_bucket_embeddings": dict(art, pair_bucket_embeddings=[r * 2 for r in art["pair_bucket_embeddings"]]),
        "pair_bucket_count short table": dict(art, pair_bucket_embeddings=art["pair_bucket_embeddings"][:2]),
        "pair_bucket_count smaller": dict(art, pair_bucket_count=art["pair_bucket_count"] - 1),
        "source_id_map": dict(art, source_id_map=dict(art["source_id_map"], a=99)),
        "target_id_map": dict(art, target_id_map={"b": 2 ** 64 - 1}),
        "pair_bucket_count": dict(art, pair_bucket_count=art["pair_bucket_count"] + 1),
        "pair_global_bucket": dict(art, pair_global_bucket=len(art["pair_bucket_embeddings"])),
        "feature_means projection": dict(art, dense_projection=art["dense_projection"][:1]),
        "feature_means": dict(art, feature_means=art["feature_means"][:1]),
        "hidden_weights": dict(art, hidden_weights=[r[:-1] for r in art["hidden_weights"]]),
    }
    cases["dense_projection width"] = dict(art, dense_projection=[r + [0.0] for r in art["dense_projection"]])
    cases["hidden_weights empty"] = dict(art, hidden_weights=[])
    cases["source rows of width 0"] = dict(art, source_embeddings=[[] for _ in art["source_embeddings"]])
    assert E == 2
    return cases


def test_damaged_network_artifacts_are_refused():
    rows = pair_rows(14)
    art = network(rows, **SMALL)
    for name, bad in damaged_cases(art).items():
        with pytest.raises(ValueError) as e:
            predict(json.dumps(bad), json.dumps(rows))
        assert invalid(e).startswith("directional pair artifact " + name.split()[0]), name
    for bad, member in ((dict(art, hidden_biases=art["hidden_biases"][:-1]), "biases"),
                        (dict(art, output_weights=art["output_weights"] + [1.0]), "output")):
        with pytest.raises(ValueError) as e:
            predict(json.dumps(bad), json.dumps(rows))
        assert invalid(e) == "dense layer weights length must equal input width times output width", member
    # Rows of another width than the fit's, narrower ones included.
    for features in ([1.0], [], [1.0, 2.0, 3.0]):
        with pytest.raises(ValueError) as e:
            predict(json.dumps(art), json.dumps([rows[0], dict(rows[0], features=features)]))
        assert invalid(e) == f"feature rows have {len(features)} features, but the artifact expects 2"
    with pytest.raises(ValueError) as e:
        predict(json.dumps(art), json.dumps([dict(rows[0], features=[float("inf"), 1.0])]).replace("Infinity", "1e308"))
    with pytest.raises(ValueError) as e:
        predict(json.dumps(dict(art, dense_projection=[[1e308, 1e308]] * 2)), json.dumps([dict(rows[0], features=[1e308, 1e308])]))
    assert invalid(e) == "dense layer inputs must be finite and rectangular"


# ---------------------------------------------------------------- readers

def test_options_reader():
    rows = json.dumps(pair_rows(14))
    base = fit(rows, None, "cpu")
    assert fit(rows, "{}", "cpu") == base == fit(rows, "[]", "cpu") == fit(rows, '{"unknown": [1, {"x": 2}]}', "cpu")
    assert fit(rows, '["shrinkage_effects", 4, 64, 12, 700, 0.018, 0.0001, 1.0, 80, 0, "squared_error"]', "cpu") == base
    assert json.loads(fit(rows, '{"loss": "huber", "seed": 9}', "cpu"))["loss"] == "huber"
    small = '["pair_embedding_mlp", 2, 5, 3, 2, 1]'
    assert json.loads(fit(rows, small, "cpu")) == network(pair_rows(14), embedding_dim=2, pair_bucket_count=5,
                                                         hidden_dim=3, epochs=2, learning_rate=1.0)
    cases = [
        ('{"epochs": 7.0}', "invalid type: floating point `7.0`, expected usize"),
        ('{"embedding_dim": 8.0}', "invalid type: floating point `8.0`, expected usize"),
        ('{"seed": -1}', "invalid value: integer `-1`, expected u64"),
        ('{"architecture": null}', "invalid type: null, expected a string"),
        ('{"seed": 1, "seed": 1}', "duplicate field `seed`"),
        ('{"learning_rate": "x"}', 'invalid type: string "x", expected f64'),
        ('["a", 1, 2, 3, 4, 5, 6, 7, 8, 9, "l", 11]', "trailing characters"),
        ('{"epochs": 1', "EOF while parsing an object"),
    ]
    for options, want in cases:
        with pytest.raises(ValueError, match=re.escape(want) + AT):
            fit(rows, options)
    assert json.loads(fit(rows, '{"learning_rate": 1}'))["architecture"] == "shrinkage_effects"


def required_members(art):
    keys = ["model_class", "model_version", "pair_weights", "source_weights", "target_weights", "feature_means",
            "feature_weights", "intercept", "global_mean", "schema_hash"]
    return {k: art[k] for k in keys}


def test_artifact_reader():
    rows = json.dumps(EXAMPLE)
    art = json.loads(fit(rows))
    want = predict(json.dumps(art), rows)
    # Only the required members: the defaults score the same.
    assert predict(json.dumps(required_members(art)), rows) == want
    # The array form may stop after schema_hash; two elements report length 3.
    values = list(art.values())
    assert predict(json.dumps(values[:11]), rows) == want
    assert predict(json.dumps(values), rows) == want
    assert predict(json.dumps(dict(reversed(list(art.items())))), rows) == want
    assert predict(json.dumps(dict(art, intercept=3)), rows) == want
    cases = [
        (json.dumps(values[:2]), "invalid length 3, expected struct DeepDirectionalPairArtifact with 28 elements"),
        (json.dumps(values[:0]), "invalid length 0, expected struct DeepDirectionalPairArtifact with 28 elements"),
        (json.dumps(values + [1, 1]), "trailing characters"),
        (json.dumps(dict(art, embedding_dim=8.0)), "invalid type: floating point `8.0`, expected usize"),
        (json.dumps(dict(art, seed=-1)), "invalid value: integer `-1`, expected u64"),
        (json.dumps(dict(art, architecture=None)), "invalid type: null, expected a string"),
        (json.dumps(dict(art, pair_weights=[])), "invalid type: sequence, expected a map"),
        (json.dumps(dict(art, intercept=None)), "invalid type: null, expected f64"),
        (json.dumps(dict(art, source_id_map={"a": 1.5})), "invalid type: floating point `1.5`, expected usize"),
        (json.dumps(dict(art, backend=7)), "expected struct BackendSelection"),
        ('{"seed": 1, "seed": 1}', "duplicate field `seed`"),
        ("{}", "missing field `model_class`"),
        (json.dumps({k: v for k, v in art.items() if k not in ("intercept", "schema_hash")}),
         "missing field `intercept`"),
        (json.dumps(dict({k: v for k, v in art.items() if k != "model_class"}, intercept="x")),
         'invalid type: string "x", expected f64'),
        ("  ", "EOF while parsing a value"),
        ("7", "invalid type: integer `7`, expected struct DeepDirectionalPairArtifact"),
    ]
    for text, message in cases:
        with pytest.raises(ValueError, match=re.escape(message) + ".*" + AT):
            predict(text, rows)
    # Unknown keys, even nested deep, are skipped; a repeated map key keeps the later value.
    odd = json.dumps(dict(art, MODEL_CLASS=1, notes={"x": [[[[1]]]]})).replace(
        '"source_weights": {"a": 0.0}', '"source_weights": {"a": 5.0, "a": 0.0}')
    assert predict(odd, rows) == want
    # An absent backend takes the automatic selection of this process.
    assert predict(json.dumps({k: v for k, v in art.items() if k != "backend"}), rows) == want


def test_row_reader():
    art = fit(json.dumps(EXAMPLE))
    assert predict(art, json.dumps([["a", "b", None, [1.0], None]])) == predict(art, json.dumps(EXAMPLE[:1]))
    for rows, message in (('[["a", "b", null, [1.0]]]', "invalid length 4, expected struct DeepDirectionalPairRow"),
                          ('[{"source_id": "a", "target_id": "b", "features": [], "timestamp": 1.5}]',
                           "invalid type: floating point `1.5`, expected i64"),
                          ('[{"source_id": "a", "target_id": "b"}]', "missing field `features`")):
        with pytest.raises(ValueError, match=re.escape(message)):
            predict(art, rows)
