#!/usr/bin/env python3
"""Writes the seed corpora of the harnesses with the library itself.

Usage: make_corpus.py [build folder] [--out folder | --check [folder]]
(after ./scripts/build; the build folder defaults to build/)

The seeds go into fuzz/corpus/, or the folder --out names. --check writes them
into a temporary folder instead and compares them with fuzz/corpus/ (or the
folder it names), byte for byte: it lists each seed that differs, is missing
or is not one this script writes, and exits 1 if there is any
(tests/python/test_fuzz_corpus.py runs it). Where the device probe still
finds a graphics device that it cannot hide, it writes nothing and exits 3.

Small models of each kind the readers take (fitted, saved and saved as
weights), forecast results in both of their JSON forms, frames through the
C++ writer (fuzz_frame_seeds), and for the generic JSON reader a copy of every
seed plus the module's own JSON texts. Seeds stay small: a few trees on a few
rows, so the fuzzer spends its time mutating rather than reading.
"""
import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

# A saved model lists the back ends of the process that wrote it. With the
# graphics drivers hidden from the device probe, every machine writes the
# same seeds.
os.environ.update(VK_ICD_FILENAMES=os.devnull, VK_DRIVER_FILES=os.devnull, __EGL_VENDOR_LIBRARY_FILENAMES=os.devnull)

import numpy as np

from venlora import _native as v

here = pathlib.Path(__file__).resolve().parent
checked_in = here / "corpus"
corpus = checked_in

# Seeds this script does not write, copied as they are from the checked-in
# corpus: inputs a fuzzing run found (kept once their fault is mended, so
# that the replays hold it) and records written by hand.
KEPT = {
    "graph_transformer_records": ["damaged_weight_runaway.json"],
    "market_records": ["damaged_log_level_past_double_range.json",
                       # Written by hand: expert inputs and an unfitted model.
                       "filled.json", "labels.json", "priors.json", "unfitted.json",
                       # Fits with a calibration factor per lane and calendar means, saved by the
                       # build that brought them in, and damaged copies of their members.
                       "fitted_calendar_means.json", "fitted_lane_multipliers.json", "damaged_long_calendar_means.json",
                       "damaged_null_interval_calibration_multiplier.json",
                       "damaged_short_interval_calibration_multipliers.json", "damaged_text_calendar_means.json"],
}


def folder(name):
    kept = {f: (checked_in / name / f).read_bytes() for f in KEPT.get(name, ())}
    d = corpus / name
    shutil.rmtree(d, ignore_errors=True)
    d.mkdir(parents=True)
    for f, data in kept.items():
        (d / f).write_bytes(data)
    return d


def main(build):
    rng = np.random.default_rng(7)
    x = np.round(rng.standard_normal((40, 3)), 3)
    y = x[:, 0] - 2 * x[:, 1]

    regressors = folder("regressor_model")
    weights = folder("weights")
    settings = {
        "plain": dict(n_estimators=3, max_depth=2),
        "histogram_quantile": dict(n_estimators=2, splitters=["histogram"], loss="quantile", quantile_alpha=0.8),
        "huber_one_tree": dict(n_estimators=1, loss="huber", max_depth=1),
    }
    for name, kwargs in settings.items():
        m = v.VenloraRegressor(**kwargs)
        m.fit_arrays(x, y)
        m.save(regressors / f"{name}.json")
        m.save_weights(weights / f"{name}.json")
    shutil.copy(regressors / "plain.json", weights / "plain_model_file.json")

    classifiers = folder("classifier_model")
    for name, kwargs, labels in (
        ("binary", dict(n_estimators=3, max_depth=2), (x[:, 0] > 0).astype(float)),
        ("three_classes", dict(n_estimators=2, class_count=3), (x[:, 0] > 0).astype(float) + (x[:, 1] > 0.5)),
    ):
        c = v.VenloraClassifier(**kwargs)
        c.fit_arrays(x, labels)
        c.save(classifiers / f"{name}.json")

    rankers = folder("ranker_model")
    grades = np.digitize(y, np.quantile(y, [0.3, 0.7])).astype(float)
    for name, kwargs in (("lambdarank", dict(n_estimators=3, max_depth=2, min_samples_leaf=2)),
                         ("pairwise", dict(n_estimators=2, objective="pairwise", min_samples_leaf=2))):
        k = v.VenloraRanker(**kwargs)
        k.fit_arrays(x, grades, np.full(4, 10, dtype=np.uint64))
        k.save(rankers / f"{name}.json")

    results = folder("forecast_result")
    r = v.ForecastResult([("a", "2024-01-01", 1, "m", 1.5), ("a", "2024-01-02T06:00:00.250", 2, "m", -2.0),
                          ("b", "2024-01-01", 1, "naive", 3.0)])
    (results / "tabular.json").write_text(r.to_json())
    key = {"series_id": "a", "timestamp": "2024-01-01T00:00:00", "horizon": 1, "model": "m"}
    record_form = {"predictions": [dict(key, mean=2.5)], "intervals": [dict(key, level=0.9, lower=1.0, upper=4.0)],
                   "details": [dict(key, base_mean=2.0, selected_neighbors=["b"], metadata={"k": [1, None]})]}
    (results / "record_form.json").write_text(json.dumps(record_form))
    v.ForecastResult.from_json((results / "record_form.json").read_text())  # the library accepts it
    # A tabular record naming a member twice, which the reader refuses by its key.
    key_text = ", ".join(f"{json.dumps(k)}: {json.dumps(value)}" for k, value in key.items())
    (results / "repeated_record_member.json").write_text(
        '{"columns": ["series_id", "timestamp", "horizon", "model", "prediction", "prediction_lower_p80", '
        '"prediction_upper_p80"], "records": [{' + key_text + ', "prediction": 2.5, "prediction_lower_p80": 1.0, '
        '"prediction_upper_p80": 4.0, "prediction_upper_p80": 1e6}]}')
    # A tabular text naming "records" twice, two results' records one after the
    # other, which the reader refuses by that key.
    first, second = (json.loads(v.ForecastResult([(series, "2024-01-01", 1, "m", mean)]).to_json())
                     for series, mean in (("a", 1.5), ("b", 3.0)))
    (results / "repeated_records.json").write_text(
        '{"columns": ' + json.dumps(first["columns"]) + ', "records": ' + json.dumps(first["records"]) +
        ', "records": ' + json.dumps(second["records"]) + '}')

    frames = folder("forecast_frame")
    subprocess.run([str(pathlib.Path(build) / "fuzz" / "fuzz_frame_seeds"), str(frames)], check=True)

    encoders = folder("categorical_encoder")
    cells = [["red", "s", "1.5"], ["blue", "m", "2"], ["red", "l", "-0.5"], ["green", "s", "0"], ["blue", "xl", "3e2"]]
    schema = json.dumps({"names": ["color", "size", "amount"], "kinds": ["Categorical", "Ordinal", "Numeric"]})
    out = v.categorical_fit_transform(cells, [1.0, 2.0, 3.0, 4.0, 5.0], feature_schema_json=schema,
                                      low_cardinality_threshold=3)
    (encoders / "mixed.json").write_text(next(t for t in out if isinstance(t, str)))

    flows = folder("conditional_flow")
    hidden = [[0.5, -1.0], [1.0, 0.25], [-0.75, 2.0], [1.5, 1.0]]
    (flows / "two_features.json").write_text(
        v.prob_conditional_flow_fit_value(hidden, [0.1, -0.2, 0.3, 0.05], [0.1, 0.5, 0.9], 4))

    manifests = folder("split_manifest")
    coords = v.CoordinateMatrix([0.0, 1.0, 0.0, 1.0, 2.0, 3.0], [0.0, 0.0, 1.0, 1.0, 2.0, 1.0])
    manifest = v.geo_spatial_block_cv(coords, 2, "sha256:" + "ab" * 32, "EPSG:3857 planar metres", "1.0.0", {"numpy": "2.0"}, random_seed=3)
    (manifests / "block_cv.json").write_text(manifest.to_json())

    overlays = folder("weighted_overlay")
    square = {"type": "Polygon", "coordinates": [[[0, 0], [2, 0], [2, 2], [0, 2], [0, 0]]]}
    points = {"name": "stores", "features": [
        {"id": "a", "venlometry": {"type": "Point", "coordinates": [1, 1]}, "properties": {"v": 2.5, "w": "x"}},
        {"id": "b", "venlometry": {"type": "Point", "coordinates": [2, 0.5, 9]}, "properties": {"v": -1}}]}
    zones = {"type": "Zones", "features": [{"id": "z", "venlometry": square, "properties": {"priority": 2}},
                                           {"id": "y", "venlometry": square}]}
    texts = [json.dumps(points), json.dumps(zones), json.dumps({"v": 1.5, "w": 2})]
    v.weighted_overlay(points, zones, {"v": 1.5, "w": 2})  # the seed is a valid call
    (overlays / "two_points.txt").write_text("\n".join(texts))
    (overlays / "bad_ring.txt").write_text("\n".join([texts[0], texts[1].replace("[2, 2]", '"2,2"'), texts[2]]))
    # Standard GeoJSON: the shapes under "geometry".
    geojson = [json.dumps(points).replace('"venlometry"', '"geometry"'),
               json.dumps(zones).replace('"venlometry"', '"geometry"'), texts[2]]
    (overlays / "geojson.txt").write_text("\n".join(geojson))

    spatial = folder("spatial_regression")
    n = 6
    rows_, cols_ = [i for i in range(n) for j in (i - 1, i + 1) if 0 <= j < n], \
        [j for i in range(n) for j in (i - 1, i + 1) if 0 <= j < n]
    w = v.SpatialWeights(n, n, rows_, cols_, [1.0] * len(rows_))
    xs = [[float(i), float(i % 3)] for i in range(n)]
    ys = [0.5 + 1.5 * i - (i % 3) for i in range(n)]
    for cls in (v.SpatialLagRegressor, v.SpatialErrorRegressor):
        model = cls()
        model.fit(xs, ys, w)
        model.save(str(spatial / f"{cls.__name__}.json"))
    # An accelerated fit names its prediction rule; any other name is refused.
    lag = json.loads((spatial / "SpatialLagRegressor.json").read_text())
    for name, rule in (("SpatialLagRegressor_prediction_rule", "about_level"),
                       ("SpatialLagRegressor_unknown_prediction_rule", "exact")):
        (spatial / f"{name}.json").write_text(json.dumps({**lag, "prediction_rule": rule}, indent=2) + "\n")

    sets = folder("quantile_set")
    q = v.QuantileRegressorSet([0.1, 0.9], n_estimators=2, max_depth=2, min_samples_leaf=5)
    q.fit(x, y)
    (sets / "two_levels.json").write_text(q.dumps())
    quantile_set_damages(sets)

    sequences = folder("sequence_records")
    rows = [{"row_id": "a", "position": 0.0, "target": 0.5, "reference_axis": 0.2},
            {"row_id": "b", "position": 1.0, "target": 2.0, "auxiliary_rate": 0.5},
            ["c", 2.5, None, None, 1.0, None], {"row_id": "d", "position": 3.0}]
    series = {"series_id": "s", "rows": rows}
    prediction = [{"series_id": "s", "row_id": "r1", "value": 1.5}, {"series_id": "s", "row_id": "r2", "value": -2.0}]
    candidates = [{"name": "a", "predictions": prediction}, {"name": "b", "predictions": prediction[::-1]}]
    fold = {"validation_group_id": "s", "train_group_ids": ["t1", "t2"], "actuals": prediction,
            "candidates": candidates}
    seeds = {
        "series": series,
        "frame": {"series": [series, dict(series, series_id="t")]},
        "reference": {"axis": [0.0, 1.0, 3.0], "signal": [1.0, 0.0, 2.0]},
        "state_config": {"initial_axis_variance": 1.0, "initial_rate_variance": 1.0, "axis_process_variance": 0.001,
                         "rate_process_variance": 0.001, "signal_observation_variance": 0.01,
                         "rate_observation_variance": 0.5, "sigma_point_alpha": 0.5, "sigma_point_beta": 2.0,
                         "sigma_point_kappa": 0.0},
        "path_config": [1.0, 4.0, 0.01, 0.5, 1.0, 0.25],
        "candidates": candidates,
        "predictions": prediction,
        "groups": [{"group_id": "g", "row_id": "r", "actual": 3.0, "prediction": 1.0}],
        "weights": {"a": 0.25, "b": 2},
        "fold": fold,
    }
    for name, value in seeds.items():
        (sequences / f"{name}.json").write_text(json.dumps(value))
    (sequences / "oof_rows.json").write_text(v.sequence_generate_group_oof_candidate_rows_value(json.dumps(fold)))

    seasonal_trend_artifacts(folder("seasonal_trend_artifact"))
    naive_artifacts(folder("naive_forecaster"))
    delays = folder("propagation_delay")
    propagation_delay_artifacts(delays)
    market_artifacts(folder("market_records"))
    graph_forecaster_artifacts(corpus)
    sage = folder("graphsage_encoder")
    graphsage_artifacts(sage)
    typed_graphsage_artifacts(sage)
    node2vec_artifacts(folder("node2vec_encoder"))
    link_predictor_artifacts(folder("link_predictor"))
    standalone_regressor_artifacts(folder("standalone_regressor"))
    deep_records(folder("deep_records"))
    deep_decisions(folder("deep_decisions"))
    temporal_entity_artifacts(folder("temporal_entity_artifact"))
    directional_pair_records(folder("directional_pair_records"))
    graph_operator_texts(folder("graph_operator"))
    neural_panel_states(folder("neural_panel_state"))
    embedding_tables(folder("embedding_table"))
    shard_exchange(folder("shard_exchange"))
    graph_transformer_artifacts(folder("graph_transformer_records"), folder("graph_transformer_checkpoint"))

    values = folder("json_value")
    for d in (regressors, classifiers, results, frames, encoders, flows, manifests, overlays, spatial, sets, sequences,
              delays):
        for f in sorted(d.iterdir()):
            shutil.copy(f, values / f"{d.name}-{f.name}")
    m = v.VenloraRegressor(n_estimators=2)
    m.fit_arrays(x, y)
    (values / "manifest.json").write_text(v.model_manifest_json())
    (values / "metadata.json").write_text(m.metadata_json)
    (values / "training_config.json").write_text(m.training_config_json)
    (values / "numbers.json").write_text('[0,-0,1.5e300,-2.25E-7,18446744073709551615,-9223372036854775808,"\\u00e9\\ud83d\\ude00"]')


def shard_exchange(out):
    """Two shard rounds of one architecture, the state they reduce to, an
    identity, a round in array form and the manifest of a saved pair."""
    names = ["input_time", "attention", "routing_temporal", "periodic_fusion", "decoder"]

    def state(x):
        return {"version": 2, "architecture_fingerprint": 5, "backbone_fingerprint": 6, "hidden": 4,
                "attention_heads": 2, "periodicity": 24, "recent_window": 4, "context_window": 8, "horizons": 2,
                "experts": 2, "graph_order": 2, "steps": 3, "target_mean": 0.5, "target_scale": 2.0,
                "segments": [{"name": n, "parameters": [x, -x], "first_moment": [x], "second_moment": [x * x]}
                             for n in names]}

    rounds = [json.dumps({"version": 1, "shard_id": s, "objective_weight": w, "base_shared_hash": 0,
                          "shared": state(x)}) for s, w, x in (("a", 1.0, 0.5), ("b", 3.0, -1.25))]
    for i, r in enumerate(rounds):
        (out / f"round_{i}.json").write_text(r)
    (out / "merged.json").write_text(v.PaperGraphTransformerForecaster.reduce_shard_rounds(rounds, 0))
    (out / "round_array.json").write_text(json.dumps(list(json.loads(rounds[0]).values())))
    (out / "identity.json").write_text(json.dumps({"backbone_id": "b", "equipment_category": "pump",
                                                   "target_unit": "kW", "node_registry_fingerprint": "reg",
                                                   "graph_cutoff": "2024-01-01", "shard_policy_fingerprint": "p",
                                                   "epoch": 1}))
    rng = np.random.default_rng(5)
    y = np.round(10 + np.cumsum(rng.standard_normal((10, 3)), axis=0), 2)
    frame = v.GraphTemporalFrame.from_numpy(["a", "b", "c"], list(range(10)), y, [0, 1, 3, 3], [1, 0, 2],
                                            [1.0, 0.5, 2.0], 2, "hourly")
    m = v.PaperGraphTransformerForecaster("gated_graph_temporal", lookback=3, hidden_size=1, attention_heads=1,
                                          graph_order=1, experts=2, periodicity=3, epochs=1)
    m.fit(frame)
    m.save_shard_pair(str(out / "pair_local.json"), str(out / "pair_shared.json"), str(out / "pair_manifest.json"))
    (out / "pair_local.json").unlink()


def rounded(value, digits=4):
    """A JSON document with its floats cut to a few significant digits: the
    same structure in a third of the bytes."""
    if isinstance(value, float):
        return float(f"{value:.{digits}g}")
    if isinstance(value, list):
        return [rounded(x, digits) for x in value]
    if isinstance(value, dict):
        return {k: rounded(x, digits) for k, x in value.items()}
    return value


def graph_transformer_artifacts(models, checkpoints):
    """Unfitted graph transformers of every profile, small fitted ones of
    every profile (their numbers rounded, the array form of one), two
    checkpoints (and one whose bytes are not UTF-8), and records the check
    refuses."""
    rng = np.random.default_rng(13)
    y = np.round(10 + np.cumsum(rng.standard_normal((10, 3)), axis=0), 2)
    frame = v.GraphTemporalFrame.from_numpy(["a", "b", "c"], list(range(10)), y, [0, 1, 3, 3], [1, 0, 2],
                                            [1.0, 0.5, 2.0], 2, "hourly")
    small = dict(lookback=3, hidden_size=1, attention_heads=1, graph_order=1, experts=2, periodicity=3,
                 recent_window=2, epochs=1)
    profiles = ("gated_graph_temporal", "efficient_high_order", "heterogeneous_moe", "spatial_shift_graphon_moe",
                "long_short_fusion")
    for profile in profiles:
        v.PaperGraphTransformerForecaster(profile).save(str(models / f"unfitted_{profile}.json"))
    for profile in profiles:
        m = v.PaperGraphTransformerForecaster(profile, **small)
        if profile in ("gated_graph_temporal", "heterogeneous_moe"):
            ckpt = checkpoints / f"{profile}.ckpt"
            m.fit(frame, str(ckpt))
            ckpt.write_text(json.dumps(rounded(json.loads(ckpt.read_text())), separators=(",", ":")))
            if profile == "gated_graph_temporal":
                # An unknown member whose bytes are not UTF-8: the file is no checkpoint.
                (checkpoints / "not_utf8_member.ckpt").write_bytes(ckpt.read_bytes()[:-1] + b',"note":"\xea\xff"}')
        elif profile == "long_short_fusion":
            # Its patches must outreach the seasonal lag, a week of patches
            # but in a weekly frame.
            weekly = v.GraphTemporalFrame.from_numpy(["a", "b", "c"], list(range(10)), y, [0, 1, 3, 3], [1, 0, 2],
                                                     [1.0, 0.5, 2.0], 2, "weekly")
            m = v.PaperGraphTransformerForecaster(profile, **dict(small, lookback=4, periodicity=1))
            m.fit(weekly)
        else:
            m.fit(frame)
        (models / f"fitted_{profile}.json").write_text(json.dumps(rounded(json.loads(m.to_json())),
                                                                  separators=(",", ":")))
    m = v.PaperGraphTransformerForecaster("gated_graph_temporal", **small)
    m.fit(frame)
    doc = rounded(json.loads(m.to_json()))
    (models / "array.json").write_text(json.dumps(list(doc.values()), separators=(",", ":")))
    # A frame whose last row leaves a cell unobserved: the record keeps each
    # node's last observed value, and one damaged copy holds too few.
    mask = np.ones(y.shape, dtype=bool)
    mask[-1, 1] = False
    masked = v.GraphTemporalFrame.from_numpy(["a", "b", "c"], list(range(10)), y, [0, 1, 3, 3], [1, 0, 2],
                                             [1.0, 0.5, 2.0], 2, "hourly", target_mask=mask)
    m = v.PaperGraphTransformerForecaster("gated_graph_temporal", **small)
    m.fit(masked)
    last = rounded(json.loads(m.to_json()))
    (models / "fitted_last_observed.json").write_text(json.dumps(last, separators=(",", ":")))
    last["last_observed"] = last["last_observed"][:2]
    (models / "damaged_last_observed_short.json").write_text(json.dumps(last, separators=(",", ":")))
    for damage, change in (("index_past_nodes", lambda r: r["adjacency"]["indices"].__setitem__(0, 7)),
                           ("edited_lookback", lambda r: r["config"].__setitem__("lookback", 9)),
                           ("compact_ranges", lambda r: r["trainable_state"].__setitem__(
                               "local_parameter_ranges", [[0, len(r["trainable_state"]["parameters"])]]))):
        record = json.loads(json.dumps(doc))
        change(record)
        (models / f"damaged_{damage}.json").write_text(json.dumps(record, separators=(",", ":")))
    # A gap inside the history: the state lists its unobserved cells, which
    # the windows read as their bases; one damaged copy lists a cell past it.
    gap = np.ones(y.shape, dtype=bool)
    gap[4:6, 2] = False
    m = v.PaperGraphTransformerForecaster("efficient_high_order", **small)
    m.fit(v.GraphTemporalFrame.from_numpy(["a", "b", "c"], list(range(10)), y, [0, 1, 3, 3], [1, 0, 2],
                                          [1.0, 0.5, 2.0], 2, "hourly", target_mask=gap))
    cells = rounded(json.loads(m.to_json()))
    (models / "fitted_unobserved_cells.json").write_text(json.dumps(cells, separators=(",", ":")))
    cells["trainable_state"]["unobserved_history_cells"] = [30]
    (models / "damaged_unobserved_cell_past_history.json").write_text(json.dumps(cells, separators=(",", ":")))


def deep_records(out):
    """The three deep artifacts as fitted, one also as an array without its
    backend, and the row lists and feature matrix they read."""
    x = [[0.5, -1.0, 2.0], [1.5, 0.0, -0.25], [-0.75, 1.0, 0.5], [0.0, 0.25, -1.5]]
    (out / "features.json").write_text(json.dumps(x))
    (out / "event.json").write_text(v.deep_event_outcome_fit_value(json.dumps(x), [1.0, 0.0, 1.0, 0.0], "cpu"))
    response = [{"features": r, "candidate_value": float(i), "response": r[0] - i, "group_id": "g",
                 "candidate_id": str(i)} for i, r in enumerate(x)]
    (out / "response_rows.json").write_text(json.dumps(response))
    fitted = v.deep_response_curve_fit_value(json.dumps(response), "units", "decreasing", "cpu")
    (out / "response.json").write_text(fitted)
    doc = json.loads(fitted)
    (out / "response_array.json").write_text(json.dumps([doc[k] for k in list(doc)[:13]]))
    service = [[10.0 + i, 11.0 + r[1], r] for i, r in enumerate(x)]
    (out / "service_rows.json").write_text(json.dumps(service))
    (out / "service.json").write_text(v.deep_service_residual_fit_value(json.dumps(service), "cpu"))
    # Widths that disagree, which reading refuses before any row is scored.
    event = json.loads((out / "event.json").read_text())
    event["feature_means"] = event["feature_means"][:2]
    (out / "event_short_means.json").write_text(json.dumps(event))
    residual = json.loads((out / "service.json").read_text())
    residual["hidden_weights"][0] = residual["hidden_weights"][0][:-1]
    (out / "service_short_hidden_row.json").write_text(json.dumps(residual))


def deep_decisions(out):
    """Candidate lists of the selection and the choice-set report, and a
    constraint set."""
    candidates = [
        {"decision_id": "b", "candidate_id": "x", "candidate_value": 2, "risk_score": 0.25, "utility": 1.5,
         "nest_id": "n", "chosen": True, "candidate_features": [1, 2.5]},
        {"decision_id": "b", "candidate_id": "y", "candidate_value": -3, "score": 0.5, "response_probability": 0.75,
         "nest_id": "n", "context_features": [0.5], "entity_or_pair_embeddings": [1, -1]},
        {"decision_id": "a", "candidate_id": "z", "candidate_value": 1e300, "expected_value": 4.0, "tail_risk": 1},
    ]
    (out / "candidates.json").write_text(json.dumps(candidates))
    (out / "empty.json").write_text("[]")
    (out / "constraints.json").write_text(json.dumps({"max_risk_score": 0.5, "min_candidate_value": -1,
                                                      "soft_max_candidate_value": 1.5, "other": 3}))


def temporal_entity_artifacts(out):
    """A fitted temporal entity artifact, its array form without the backend,
    the same with a horizon of millions, and the panel it was fitted on."""
    panel = [[float(t % 4) + 0.5 * e for e in range(2)] for t in range(9)]
    (out / "panel.json").write_text(json.dumps(panel))
    fitted = v.deep_temporal_entity_fit_value(json.dumps(panel), 3, 2, "cpu")
    (out / "artifact.json").write_text(fitted)
    doc = json.loads(fitted)
    (out / "artifact_array.json").write_text(json.dumps([doc[k] for k in list(doc)[:13]]))
    # A stored horizon of millions of steps: reads, and forecasts them when asked.
    (out / "stored_horizon_of_millions.json").write_text(json.dumps(dict(doc, horizon=2111111)))
    # Widths that disagree, which a forecast refuses before any step.
    (out / "entity_count_one.json").write_text(json.dumps(dict(doc, entity_count=1)))
    (out / "query_removed.json").write_text(json.dumps(dict(doc, attention_queries=doc["attention_queries"][:-1])))
    wider = [list(r) for r in doc["last_window"]]
    wider[-1].append(1.0)
    (out / "last_window_wider.json").write_text(json.dumps(dict(doc, last_window=wider)))


def directional_pair_records(out):
    """A shrinkage and two network artifacts of the directional pair
    forecaster, one as an array, with the rows and options they read."""
    rows = [{"source_id": "ab"[i % 2], "target_id": "bcd"[i % 3], "timestamp": 1700000000 + 3600 * i,
             "features": [0.25 * i, 1.0 - 0.5 * i], "target": 1.0 + 0.1 * i} for i in range(13)]
    (out / "rows.json").write_text(json.dumps(rows))
    small = {"embedding_dim": 2, "pair_bucket_count": 5, "hidden_dim": 3, "epochs": 3}
    (out / "options.json").write_text(json.dumps(dict(small, architecture="pair_embedding_mlp")))
    (out / "options_array.json").write_text('["pair_regime_moe", 2, 5, 3, 3]')
    (out / "shrinkage.json").write_text(v.deep_directional_pair_fit_value(json.dumps(rows), None, "cpu"))
    for arch in ("pair_embedding_mlp", "pair_temporal_ssm"):
        fitted = v.deep_directional_pair_fit_value(json.dumps(rows), json.dumps(dict(small, architecture=arch)), "cpu")
        (out / f"{arch}.json").write_text(fitted)
    doc = json.loads(fitted)
    (out / "temporal_array.json").write_text(json.dumps(list(doc.values())))
    # As written before the day value's scale was kept, and with a scale no fit writes.
    older = {k: value for k, value in doc.items() if k != "day_scale"}
    (out / "temporal_without_day_scale.json").write_text(json.dumps(older))
    (out / "zero_day_scale.json").write_text(json.dumps(dict(doc, day_scale=0.0)))
    # Widths that disagree, which scoring refuses whatever the rows.
    (out / "short_feature_means.json").write_text(json.dumps(dict(doc, feature_means=doc["feature_means"][:-1])))
    (out / "fewer_buckets.json").write_text(json.dumps(dict(doc, pair_bucket_count=doc["pair_bucket_count"] - 1)))


def neural_panel_states(out):
    """Unfitted neural panel states (one without its backend), fitted ones
    with both networks and features, one in the array form, one of a frame
    with a gap."""
    keys = [(s, d) for s in ("a", "b") for d in range(1, 15)]
    rows = [(s, f"2024-01-{d:02d}", 1.0 + 0.5 * d + (s == "b")) for s, d in keys]
    frame = v.ForecastFrame(rows, "D", row_covariates=[{"x": float(d % 3), "promo": float(d % 2)} for _, d in keys])
    unfitted = v.NeuralPanelForecaster(backend="cpu").to_json()
    (out / "unfitted.json").write_text(unfitted)
    # Without its backend the reader takes the default one, probing the device.
    doc = json.loads(unfitted)
    del doc["config"]["backend"]
    (out / "unfitted_no_backend.json").write_text(json.dumps(doc))
    m = v.NeuralPanelForecaster(n_lags=3, n_forecasts=2, quantiles=[0.1, 0.9], ar_layers=[3], lagged_regressors={"x": 2},
                                weekly_fourier_order=1, events={"promo": [0]}, trend_mode="glocal",
                                seasonality_global_local="glocal", epochs=2, backend="cpu")
    m.fit(frame)
    (out / "fitted.json").write_text(m.to_json())
    # The array form lists every member in declaration order, the omitted
    # trailing maps (spans, feature offsets, lagged scalers) as empty ones.
    doc = json.loads(m.to_json())
    tail = ["series_spans", "feature_offsets", "lagged_regressor_scalers"]
    members = [k for k in doc if k not in tail] + tail
    (out / "array.json").write_text(json.dumps([doc.get(k, {}) for k in members]))
    # A series with a gap records its span and places its rows at their steps.
    gap = [r for r in rows if not (r[0] == "a" and "2024-01-05" <= r[1] <= "2024-01-08")]
    m = v.NeuralPanelForecaster(n_lags=2, ar_layers=[3], epochs=2, backend="cpu")
    m.fit(v.ForecastFrame(gap, "D", allow_irregular=True))
    (out / "gaps.json").write_text(m.to_json())
    # Multiplicative events record the rule they are read by; a state whose
    # rule member is not a boolean is refused.
    m = v.NeuralPanelForecaster(n_lags=2, ar_layers=[3], events={"promo": [0]}, event_mode="multiplicative",
                                epochs=2, backend="cpu")
    m.fit(frame)
    (out / "multiplicative.json").write_text(m.to_json())
    doc = json.loads(m.to_json())
    doc["multiplicative_at_level"] = 1
    (out / "damaged_multiplicative_rule.json").write_text(json.dumps(doc))


def embedding_tables(out):
    """Trained tables with each fallback, an empty one, and the same content
    without its fallback member, with the fallback's params first and in the
    array forms."""
    ids = np.array([3, 1, 2**64 - 1, 3, 7, 1], dtype=np.uint64)
    target = np.array([0.5, -1.0, 2.0, 0.25, 3.0, -0.5])
    for name, kwargs in (("zero", dict(fallback="zero_vector")), ("mean", {}),
                         ("parent", dict(fallback="parent_cell", parent_resolution=7))):
        m = v.NeuralEmbeddingFeatures(3, random_state=-5, **kwargs)
        m.fit(ids, target)
        m.export(str(out / f"{name}.json"))
    empty = v.NeuralEmbeddingFeatures(2)
    empty.fit(np.array([], dtype=np.uint64), np.array([]))
    empty.export(str(out / "empty.json"))
    mean = json.loads((out / "mean.json").read_text())
    del mean["metadata"]["fallback"]
    (out / "no_fallback.json").write_text(json.dumps(mean))
    parent = json.loads((out / "parent.json").read_text())
    fallback = parent["metadata"]["fallback"]
    parent["metadata"]["fallback"] = {"params": fallback["params"], "strategy": fallback["strategy"]}
    (out / "params_first.json").write_text(json.dumps(parent))
    parent["metadata"]["fallback"] = [fallback["strategy"], fallback["params"]]
    (out / "array_fallback.json").write_text(json.dumps(parent))
    meta = parent["metadata"]
    (out / "array.json").write_text(json.dumps([[meta[k] for k in meta], [[r["id"], r["values"]] for r in parent["rows"]]]))


def node2vec_artifacts(out):
    """An unfitted and a fitted Node2Vec encoder, the fitted one also without
    its backend and in the seven-element array form."""
    v.Node2VecEncoder(dim=3).save_artifact_json(str(out / "unfitted.json"))
    m = v.Node2VecEncoder(dim=3, walks_per_node=2, epochs=2, seed=2**64 - 59)
    m.fit(4, [(0, 1), (1, 2), (2, 3), (3, 0), (0, 2)])
    m.save_artifact_json(str(out / "fitted.json"))
    doc = json.loads(m.to_artifact_json())
    (out / "no_backend.json").write_text(json.dumps({k: x for k, x in doc.items() if k != "backend"}))
    (out / "array.json").write_text(json.dumps([doc[k] for k in list(doc)[:7]]))


def link_predictor_artifacts(out):
    """A never-fitted and a fitted predictor of each kind, the Node2Vec one
    also without its backend and as a three-element array."""
    rows = [[0.5, -1.0], [1.0, 0.25], [-0.5, 0.75], [0.0, 1.0]]
    edges = [(0, 1), (1, 2), (2, 3), (3, 0), (0, 2)]
    typed = [(s, t, i % 2) for i, (s, t) in enumerate(edges)]
    kinds = [
        ("graphsage", lambda: v.StandaloneGraphSageLinkPredictor(2, hidden_dims=[3], epochs=2, backend="cpu"),
         lambda m: m.fit(rows, edges)),
        ("hetero", lambda: v.StandaloneHeteroGraphSageLinkPredictor(2, 2, hidden_dims=[3], epochs=2, backend="cpu"),
         lambda m: m.fit(rows, typed)),
        ("hinsage", lambda: v.StandaloneHinSageLinkPredictor(2, 2, [(0, 0, 1), (1, 1, 0)], hidden_dims=[3],
                                                             epochs=2, neighbor_samples=[1, 2], backend="cpu"),
         lambda m: m.fit(rows, [0, 1, 0, 1], [(0, 1, 0), (1, 2, 1), (2, 3, 0)])),
        ("node2vec", lambda: v.StandaloneNode2VecLinkPredictor(dim=3, walks_per_node=2, epochs=2, backend="cpu"),
         lambda m: m.fit(4, edges)),
    ]
    for name, make, fit in kinds:
        make().save_artifact_json(str(out / f"{name}_unfitted.json"))
        m = make()
        fit(m)
        m.save_artifact_json(str(out / f"{name}_fitted.json"))
    doc = json.loads((out / "node2vec_fitted.json").read_text())
    (out / "node2vec_no_backend.json").write_text(json.dumps({k: x for k, x in doc.items() if k != "backend"}))
    (out / "node2vec_array.json").write_text(json.dumps([doc[k] for k in list(doc)[:3]]))
    # A stored edge whose endpoint no graph can hold.
    doc = json.loads((out / "graphsage_fitted.json").read_text())
    doc["edges"][0][1] = 2**63
    (out / "graphsage_edge_past_any_graph.json").write_text(json.dumps(doc))
    # Sizes other than the encoder's, and a number the save would refuse: refused when read.
    for name, source, edit in (
            ("hetero_relation_count_past_encoder", "hetero_fitted", lambda d: d.__setitem__("relation_count", 3)),
            ("hinsage_node_type_count_past_encoder", "hinsage_fitted", lambda d: d.__setitem__("node_type_count", 3)),
            ("graphsage_loss_beyond_f32", "graphsage_fitted",
             lambda d: d["encoder"]["model"]["loss_curve"].__setitem__(0, 1e39))):
        doc = json.loads((out / f"{source}.json").read_text())
        edit(doc)
        (out / f"{name}.json").write_text(json.dumps(doc))


def standalone_regressor_artifacts(out):
    """A small fitted regressor of each kind, node and pair mode, with dense
    columns; the GraphSAGE one also as an array and without a head backend."""
    rows = [[0.5, -1.0], [1.0, 0.25], [-0.5, 0.75], [0.0, 1.0]]
    edges = [(0, 1), (1, 2), (2, 3), (3, 0), (0, 2)]
    typed = [(s, t, i % 2) for i, (s, t) in enumerate(edges)]
    nodes, y, dense = [0, 1, 2, 3], [0.5, -1.0, 2.0, 0.25], [[1.0], [0.0], [2.5], [1.0]]
    head = dict(n_estimators=3, min_samples_leaf=1, backend="cpu")
    kinds = [
        ("graphsage", lambda: v.StandaloneGraphSageRegressor(2, hidden_dims=[3], epochs=2, **head),
         lambda m, **r: m.fit(rows, edges, nodes, y, **r)),
        ("hetero", lambda: v.StandaloneHeteroGraphSageRegressor(2, 2, hidden_dims=[3], epochs=2, **head),
         lambda m, **r: m.fit(rows, typed, nodes, y, **r)),
        ("hinsage", lambda: v.StandaloneHinSageRegressor(2, 2, [(0, 0, 1), (1, 1, 0)], hidden_dims=[3], epochs=2,
                                                         neighbor_samples=[1, 2], **head),
         lambda m, **r: m.fit(rows, [0, 1, 0, 1], [(0, 1, 0), (1, 2, 1), (2, 3, 0)], nodes, y, **r)),
        ("node2vec", lambda: v.StandaloneNode2VecRegressor(dim=3, walks_per_node=2, epochs=2, **head),
         lambda m, **r: m.fit(4, edges, nodes, y, **r)),
    ]
    for name, make, fit in kinds:
        m = make()
        fit(m)
        m.save_artifact_json(str(out / f"{name}_node.json"))
        m = make()
        fit(m, row_targets=[1, 2, 3, 0], dense=dense)
        m.save_artifact_json(str(out / f"{name}_pair.json"))
    m = v.StandaloneNeuralEmbeddingRegressor(2, random_state=3, **head)
    m.fit([1, 2, 2, 5], y, dense=dense)
    m.save_artifact_json(str(out / "embedding.json"))
    doc = json.loads((out / "graphsage_node.json").read_text())
    (out / "graphsage_array.json").write_text(json.dumps(list(doc.values())))
    del doc["booster_config"]["backend"]
    (out / "graphsage_no_backend.json").write_text(json.dumps(doc))
    # A head wider than its columns, sizes other than the encoder's, a number
    # the save would refuse: refused when read.
    for name, source, edit in (
            ("graphsage_head_past_its_columns", "graphsage_node",
             lambda d: d["model"].__setitem__("feature_count", d["model"]["feature_count"] + 1)),
            ("graphsage_dense_width_past_any_row", "graphsage_pair", lambda d: d.__setitem__("dense_width", 2**63)),
            ("hetero_relation_count_past_encoder", "hetero_node", lambda d: d.__setitem__("relation_count", 3)),
            ("hinsage_node_type_count_past_encoder", "hinsage_pair", lambda d: d.__setitem__("node_type_count", 3)),
            ("graphsage_learning_rate_beyond_f32", "graphsage_node",
             lambda d: d["encoder"]["model"]["config"].__setitem__("learning_rate", 1e39)),
            ("node2vec_head_past_its_columns", "node2vec_node",
             lambda d: d["model"].__setitem__("feature_count", d["model"]["feature_count"] + 1)),
            ("embedding_head_past_its_columns", "embedding",
             lambda d: d["model"].__setitem__("feature_count", d["model"]["feature_count"] + 1))):
        doc = json.loads((out / f"{source}.json").read_text())
        edit(doc)
        (out / f"{name}.json").write_text(json.dumps(doc))


def graph_operator_texts(out):
    """Field, coordinates and exogenous texts, one per line: a small field, its
    one-step future fed back in, an empty forcing and a failing width."""
    field = [[0.5, -1.0, 2.0], [0.25, 0.0, 1.5]]
    coords = [[0.0, 0.0], [0.5, 0.25], [1.0, 0.75, 3.0]]
    (out / "small.txt").write_text("\n".join(json.dumps(m) for m in (field, coords, field[:1])))
    doc = json.loads(v.deep_graph_neural_operator_predict_value(json.dumps(field), json.dumps(coords),
                                                                [(0, 1, 1.0), (2, 1, -0.5)], "[]", 0.35, 0.08))
    (out / "fed_back.txt").write_text("\n".join(json.dumps(m) for m in (doc["future_field"], coords, [])))
    (out / "narrow_forcing.txt").write_text("\n".join(json.dumps(m) for m in (field, coords, [[1.0]])))


def propagation_delay_artifacts(out):
    """Unfitted and small fitted propagation-delay models, one with a delay prior."""
    rng = np.random.default_rng(5)
    y = np.round(np.cumsum(rng.standard_normal((12, 4)), axis=0), 2)
    frame = v.GraphTemporalFrame.from_numpy(["a", "b", "c", "d"], list(range(12)), y, [0, 2, 3, 4, 5],
                                            [1, 3, 2, 3, 0], [1.0, -0.5, 2.0, 0.25, 1.5], 1, "daily")
    v.PropagationDelayGraphForecaster().save(str(out / "unfitted.json"))
    for name, kwargs in (("fitted", {}), ("prior", dict(edge_delay_prior=[1, 3, 2, 1, 2], horizon=2))):
        m = v.PropagationDelayGraphForecaster(**kwargs)
        m.fit(frame)
        m.save(str(out / f"{name}.json"))
    # Damaged records the model refuses when it reads them.
    damages = [("zero_horizon", lambda r: r["config"].__setitem__("horizon", 0)),
               ("negative_ridge", lambda r: r["config"].__setitem__("ridge", -1.0)),
               ("zero_delay", lambda r: r["config"].__setitem__("edge_delay_prior", [1, 0, 2, 1, 2])),
               ("short_delay_prior", lambda r: r["config"].__setitem__("edge_delay_prior", [1, 3])),
               ("two_coefficients", lambda r: r["coefficients"].pop()),
               ("short_edge_weights", lambda r: r["edge_weights"].pop()),
               ("edge_past_nodes", lambda r: r["edges"][1].__setitem__(1, 4)),
               ("short_history_row", lambda r: r["history"][3].pop()),
               ("zero_target_scale", lambda r: r.__setitem__("target_scale", 0.0))]
    for damage, change in damages:
        record = json.loads(m.to_json())
        change(record)
        (out / f"damaged_{damage}.json").write_text(json.dumps(record))


def market_artifacts(out):
    """Small fitted market models beside the hand-written records: one with
    the neural kernel, a calendar and heads, one with mix features and labels."""
    rng = np.random.default_rng(9)
    t = 16
    primary = np.round(np.exp(1.0 + rng.normal(0, 0.1, (t, 3))), 3)
    primary[4, 1] = np.nan
    frame = dict(lane_ids=["ab", "ba", "ac"], timestamps=list(range(t)), target_names=["rate", "volume"],
                 primary=primary, secondary=np.round(rng.uniform(0, 3, (t, 3)), 2), origin_ids=["a", "b", "a"],
                 destination_ids=["b", "a", "c"], coordinates=[[0.0, 0.0, 1.0, 0.0], [1.0, 0.0, 0.0, 0.0],
                                                               [0.0, 0.0, 0.0, 1.0]],
                 calendar=[[float(i % 7 == 5)] for i in range(t)], horizon=2)
    m = v.MarketStructureForecaster(neural_hidden_dim=3, neural_epochs=2, head_epochs=2)
    m.fit(v.MarketPanelFrame(**frame))
    m.save(out / "fitted_kernel.json")
    # Damaged records the model refuses when it reads them: one member each
    # that does not match the lanes, time stamps or levels, and a last
    # calendar row that does not match the fitted calendar.
    fitted = json.loads(m.to_json())
    damages = [(f"short_{member}", lambda r, member=member: r[member].pop())
               for member in ("relationships", "primary_means", "secondary_means", "primary_scales",
                              "primary_interval_radii", "secondary_scales", "mix_coefficients",
                              "cross_target_couplings", "weekly_primary", "weekly_secondary", "primary_history",
                              "primary_observed", "secondary_history", "neural_embeddings")]
    damages += [("short_weekly_primary_row", lambda r: r["weekly_primary"][2].pop()),
                ("short_joint_heads", lambda r: r["joint_heads"]["primary_huber"].pop()),
                ("calendar_width_past_the_last_row", lambda r: r.__setitem__("calendar_width", 2)),
                ("no_last_calendar", lambda r: r.__setitem__("last_calendar", [])),
                # Values no fit writes: a factor below 1, a radius below the fit's floor.
                ("pooled_multiplier_below_one", lambda r: r.__setitem__("interval_calibration_multiplier", -2.0)),
                ("radius_below_floor", lambda r: r["primary_interval_radii"].__setitem__(0, 1e-7))]
    for damage, change in damages:
        record = json.loads(json.dumps(fitted))
        change(record)
        (out / f"damaged_{damage}.json").write_text(json.dumps(record, separators=(",", ":")))
    labels = [dict(lane_id="ab", timestamp=i, shift=s, version="v1")
              for i, s in ((3, "market"), (5, "market"), (7, "no_shift"), (9, "no_shift"))]
    frame.update(calendar=[[]] * t, mix=np.round(rng.uniform(0, 1, (t, 3, 1)), 2).tolist(),
                 expert_labels_json=json.dumps(labels))
    m = v.MarketStructureForecaster(neural_epochs=0, head_epochs=2, calibrate_intervals=False)
    m.fit(v.MarketPanelFrame(**frame))
    m.save(out / "fitted_mix.json")
    # A model saved by a build whose heads read the mix and calendar as given,
    # whose mix slopes ran through the origin and whose carried deviations kept
    # the previous step's weekday term; then one of this build with a calendar
    # column that is not 0/1, whose heads hold feature means and scales, and
    # damaged copies of the members that build adds.
    raw = here.parent / "tests" / "python" / "golden" / "market_mix_weekday_raw_features.json"
    (out / "fitted_mix_raw_features.json").write_text(json.loads(raw.read_text())["files"][0]["model"])
    frame.update(calendar=[[float(i % 7 == 5), 10.0 + i] for i in range(t)])
    m = v.MarketStructureForecaster(neural_epochs=0, head_epochs=2, calibrate_intervals=False)
    m.fit(v.MarketPanelFrame(**frame))
    m.save(out / "fitted_standardised.json")
    standardised = json.loads(m.to_json())
    for damage, change in (("short_mix_means", lambda r: r["mix_means"].pop()),
                           ("short_feature_scales", lambda r: r["joint_heads"]["feature_scales"].pop()),
                           ("zero_feature_scale", lambda r: r["joint_heads"]["feature_scales"].__setitem__(6, 0.0)),
                           ("no_feature_scales", lambda r: r["joint_heads"].pop("feature_scales"))):
        record = json.loads(json.dumps(standardised))
        change(record)
        (out / f"damaged_{damage}.json").write_text(json.dumps(record, separators=(",", ":")))
    # A grouped model saved by a build whose pooled lanes deviated about their
    # shrunk level, and the same record with a weekday profile entry one step
    # off, which matches neither centring.
    golden = here.parent / "tests" / "python" / "golden" / "market_grouped_about_level.json"
    grouped = json.loads(golden.read_text())["files"][0]["model"]
    (out / "fitted_grouped_about_level.json").write_text(grouped)
    record = json.loads(grouped)
    record["weekly_primary"][3][0] = float(np.nextafter(record["weekly_primary"][3][0], np.inf))
    (out / "damaged_grouped_neither_centring.json").write_text(json.dumps(record, separators=(",", ":")))
    # A grouped model of this build, whose couplings are slopes on the
    # secondary's own spread, and the same record with one coupling a step off.
    sys.path.insert(0, str(here.parent / "tests" / "python" / "golden"))
    from make_market_grouped_files import panel
    m = v.MarketStructureForecaster(neural_epochs=0, head_epochs=2, calibrate_intervals=False)
    m.fit(panel()[0])
    m.save(out / "fitted_grouped_own_mean.json")
    record = json.loads(m.to_json())
    record["cross_target_couplings"][0] = float(np.nextafter(record["cross_target_couplings"][0], np.inf))
    (out / "damaged_grouped_couplings_off.json").write_text(json.dumps(record, separators=(",", ":")))
    # One lane's calibration factor below 1, on the seed that holds a factor per lane.
    record = json.loads((out / "fitted_lane_multipliers.json").read_text())
    record["interval_calibration_multipliers"][1] = 0.5
    (out / "damaged_lane_multiplier_below_one.json").write_text(json.dumps(record, separators=(",", ":")))


def graph_forecaster_artifacts(corpus):
    """Unfitted and small fitted DCRNN, Graph WaveNet and STAEformer models, one
    with a target mask and one in the array form of its members."""
    rng = np.random.default_rng(11)
    y = np.round(np.cumsum(rng.standard_normal((14, 4)), axis=0), 2)
    mask = np.ones(y.shape, dtype=bool)
    mask[5, 2] = False

    def frame(**optional):
        return v.GraphTemporalFrame.from_numpy(["a", "b", "c", "d"], list(range(14)), y, [0, 2, 3, 4, 5],
                                               [1, 3, 2, 3, 0], [1.0, -0.5, 2.0, 0.25, 1.5], 2, "daily", **optional)

    for name, cls, small in (("dcrnn_records", v.DCRNNForecaster, dict(diffusion_steps=1, hidden_size=2)),
                             ("graph_wavenet_records", v.GraphWaveNetForecaster, dict(lookback=3, dilation_depth=2)),
                             ("staeformer_records", v.STAEformerForecaster, dict(lookback=3, attention_heads=2))):
        out = folder(name)
        cls().save(str(out / "unfitted.json"))
        m = cls(**small)
        m.fit(frame())
        m.save(str(out / "fitted.json"))
        (out / "array.json").write_text(json.dumps(list(json.loads(m.to_json()).values())))
        masked = cls(**small)
        masked.fit(frame(target_mask=mask))
        masked.save(str(out / "masked.json"))
        # Damaged records the model refuses when it reads or uses them.
        for damage, change in damages(name):
            record = json.loads(m.to_json())
            change(record)
            (out / f"damaged_{damage}.json").write_text(json.dumps(record))


def damages(name):
    common = [("short_history_row", lambda r: r["history"][4].pop()),
              ("adjacency_index_past_nodes", lambda r: r["adjacency"]["indices"].__setitem__(0, 9)),
              ("short_weight_row", lambda r: r["weights"][0].pop()),
              ("short_intercepts", lambda r: r["intercepts"].pop()),
              ("horizon_past_the_weights", lambda r: r.__setitem__("horizon", r["horizon"] + 1)),
              ("zero_target_scale", lambda r: r.__setitem__("target_scale", 0.0)),
              ("zero_learning_rate", lambda r: r["config"].__setitem__("learning_rate", 0.0))]
    own = {
        "dcrnn_records": [("zero_hidden_size", lambda r: r["config"].__setitem__("hidden_size", 0)),
                          ("short_recurrent_weights", lambda r: r["recurrent_weights"].pop()),
                          ("huge_diffusion_steps", lambda r: r["config"].__setitem__("diffusion_steps", 2**63))],
        "graph_wavenet_records": [("zero_lookback", lambda r: r["config"].__setitem__("lookback", 0)),
                                  ("zero_hidden_size", lambda r: r["config"].__setitem__("hidden_size", 0)),
                                  ("huge_dilation_depth", lambda r: r["config"].__setitem__("dilation_depth", 2**62)),
                                  ("short_history", lambda r: r.__setitem__("history", r["history"][:2]))],
        "staeformer_records": [("zero_lookback", lambda r: r["config"].__setitem__("lookback", 0)),
                               ("huge_attention_heads", lambda r: r["config"].__setitem__("attention_heads", 2**62)),
                               ("short_history", lambda r: r.__setitem__("history", r["history"][:2])),
                               ("short_query_row", lambda r: r["temporal_queries"][0].pop()),
                               ("too_few_queries", lambda r: r["temporal_queries"].pop()),
                               ("short_key_row", lambda r: r["temporal_keys"][1].pop()),
                               ("too_few_keys", lambda r: r["temporal_keys"].pop()),
                               ("short_spatial_weights", lambda r: r["spatial_weights"].pop())],
    }
    return common + own[name]


def typed_graphsage_artifacts(out):
    """A trained heterogeneous encoder (two relations, two layers) and a trained
    HinSAGE encoder with its caps, beside the homogeneous seeds."""
    rows = [[0.5, -1.0], [1.0, 0.25], [-0.5, 0.75], [0.0, 1.0]]
    h = v.HeteroGraphSageEncoder(2, 2, hidden_dims=[3, 2], epochs=2)
    h.fit(4, [(0, 1, 0), (1, 2, 1), (2, 3, 0), (3, 0, 1), (0, 2, 1)], rows)
    h.save_artifact_json(str(out / "hetero_trained.json"))
    v.HeteroGraphSageEncoder(2, 3, hidden_dims=[2]).save_artifact_json(str(out / "hetero_untrained.json"))
    s = v.HinSageEncoder(2, 2, [(0, 0, 1), (1, 1, 0)], hidden_dims=[2], neighbor_samples=[1, 2], epochs=2)
    s.fit([0, 1, 0, 1], [(0, 1, 0), (2, 1, 0), (1, 0, 1), (3, 2, 1), (1, 2, 1)], rows)
    s.save_artifact_json(str(out / "hinsage_trained.json"))
    # Layers whose relation blocks do not match the relation count.
    for name, layer, change in (("short_later_layer", 1, lambda w: w.pop()),
                                ("long_later_layer", 1, lambda w: w.append(w[0])),
                                ("short_first_layer", 0, lambda w: w.pop())):
        doc = json.loads(h.to_artifact_json())
        change(doc["model"]["layers"][layer]["relation_weights"])
        (out / f"hetero_{name}.json").write_text(json.dumps(doc))
    # A relation count that is not the number of triples.
    doc = json.loads(s.to_artifact_json())
    doc["model"]["relation_count"] = 3
    (out / "hinsage_relation_count_past_triples.json").write_text(json.dumps(doc))
    # Records refused when read, as encoding or saving them would be.
    for name, source, edit in (
            ("hetero_zero_relation_count", h, lambda m: m.__setitem__("relation_count", 0)),
            ("hetero_weight_beyond_f32", h, lambda m: m["layers"][1]["relation_weights"][0].__setitem__(0, 1e39)),
            ("hinsage_triple_type_past_count", s, lambda m: m["edge_type_triples"][0].__setitem__(2, 2)),
            ("hinsage_triple_relation_out_of_order", s, lambda m: m["edge_type_triples"][1].__setitem__(1, 0)),
            ("hinsage_caps_of_another_length", s, lambda m: m["config"].__setitem__("neighbor_samples", [1])),
            ("hinsage_inner_relation_count_past_triples", s, lambda m: m["inner"].__setitem__("relation_count", 3)),
            ("hinsage_loss_beyond_f32", s, lambda m: m["inner"]["loss_curve"].__setitem__(0, 1e39))):
        doc = json.loads(source.to_artifact_json())
        edit(doc["model"])
        (out / f"{name}.json").write_text(json.dumps(doc))


def graphsage_artifacts(out):
    """An untrained, a trained and a layerless GraphSAGE encoder, and a trained
    one written in the array forms with "kind" last elsewhere."""
    rows = [[0.5, -1.0], [1.0, 0.25], [-0.5, 0.75], [0.0, 1.0]]
    edges = [(0, 1), (1, 2), (2, 3), (3, 0), (0, 2)]
    v.GraphSageEncoder(2, hidden_dims=[3]).save_artifact_json(str(out / "untrained.json"))
    m = v.GraphSageEncoder(2, hidden_dims=[3, 2], epochs=2)
    m.fit(4, edges, rows)
    m.save_artifact_json(str(out / "trained.json"))
    v.GraphSageEncoder(2, hidden_dims=[], epochs=1).save_artifact_json(str(out / "layerless.json"))
    doc = json.loads(m.to_artifact_json())
    model = doc["model"]
    arrays = [doc["artifact_type"], doc["artifact_version"],
              ["homogeneous"] + [model[k] for k in ("input_dim", "output_dim", "config", "layers", "loss_curve")]]
    (out / "arrays.json").write_text(json.dumps(arrays))
    (out / "kind_last.json").write_text(json.dumps(dict(doc, model=dict(
        {k: x for k, x in model.items() if k != "kind"}, kind="homogeneous"))))
    # An unknown member nested past the 128-level budget, and a sample count past its bound.
    deep = 0
    for _ in range(130):
        deep = [deep]
    (out / "unknown_member_too_deep.json").write_text(json.dumps(dict(doc, extra=deep)))
    (out / "negative_samples_past_bound.json").write_text(json.dumps(dict(doc, model=dict(
        model, config=dict(model["config"], negative_samples=2**20 + 1)))))
    # Records refused when read, as encoding or saving them would be.
    for name, edit in (("input_dim_past_first_layer", lambda m: m.__setitem__("input_dim", 3)),
                       ("empty_bias", lambda m: m["layers"][0].__setitem__("bias", [])),
                       ("bias_beyond_f32", lambda m: m["layers"][1]["bias"].__setitem__(0, 1e39)),
                       ("learning_rate_beyond_f32", lambda m: m["config"].__setitem__("learning_rate", 1e39))):
        edited = json.loads(json.dumps(doc))
        edit(edited["model"])
        (out / f"{name}.json").write_text(json.dumps(edited))


def quantile_set_damages(out):
    """Sets every prediction would refuse, refused when read: a level outside
    (0, 1) and a model short of the levels."""
    record = json.loads((out / "two_levels.json").read_text())
    (out / "level_past_one.json").write_text(json.dumps(dict(record, quantiles=[0.1, 1.5])))
    (out / "models_short_of_levels.json").write_text(json.dumps(dict(record, models=record["models"][:1])))


def naive_artifacts(out):
    """Unfitted and fitted naive and seasonal naive forecasters; the naive one keeps a missing target."""
    def frame(missing):
        rows = [(s, f"2024-01-{d:02d}", float("nan") if (s, d) == missing else 1.0 + 0.5 * d + (s == "b"))
                for s in ("a", "b") for d in range(1, 9)]
        return v.ForecastFrame(rows, "D", allow_missing_targets=missing is not None)

    v.NaiveForecaster().save(out / "naive_unfitted.json")
    v.SeasonalNaiveForecaster(7).save(out / "seasonal_unfitted.json")
    for name, m, missing in (("naive", v.NaiveForecaster(), ("b", 3)), ("seasonal", v.SeasonalNaiveForecaster(3), None)):
        m.fit(frame(missing))
        m.save(out / f"{name}_fitted.json")
    # Seasons its forecast would refuse, refused when read.
    text = (out / "seasonal_fitted.json").read_text()
    for name, season in (("zero_season", 0), ("season_past_history", 2**63)):
        (out / f"seasonal_{name}.json").write_text(text.replace('"season_length":3', f'"season_length":{season}', 1))
    # A last target missing from a naive history, which its forecast would repeat.
    record = json.loads((out / "naive_fitted.json").read_text())
    record["fitted"]["history_by_series"]["a"][-1]["target"] = None
    (out / "naive_last_target_missing.json").write_text(json.dumps(record))


def seasonal_trend_artifacts(out):
    """Unfitted and small fitted piecewise forecasters, one per trend form."""
    rows = [(s, f"2024-01-{d:02d}", 10.0 + 0.3 * d + (d % 7) * 0.2 + (s == "b")) for s in ("a", "b") for d in range(1, 29)]
    covs = [{"price": float(d % 3), "cap": 40.0} for s in ("a", "b") for d in range(1, 29)]
    frame = v.ForecastFrame(rows, "D", row_covariates=covs, known_future_covariates=["price", "cap"])
    settings = {
        "unfitted": None,
        "linear_events": dict(changepoints=3, events=[("promo", "2024-01-10", -1, 1)], extra_regressors=["price"],
                              future_regressors={"price": [1.0, 2.0]}, trend_adjustments={2: 1.1},
                              prediction_interval_levels=[0.8], uncertainty_samples=4, quantile_levels=[0.5]),
        "logistic": dict(growth="logistic", cap_regressor="cap", changepoints=2,
                         custom_seasonalities=[("m", 10.0, 1, None, None, None)],
                         future_regressors={"cap": [40.0, 40.0, 40.0]}),
        "flat_robust_loss": dict(growth="flat", fit_loss="huber", changepoint_timestamps=["2024-01-15"]),
    }
    for name, kwargs in settings.items():
        m = v.PiecewiseLinearSeasonalForecaster(**(kwargs or {}))
        if kwargs is not None:
            m.fit(frame)
        (out / f"{name}.json").write_text(m.to_json())
        if name == "linear_events":
            # An edited order whose column count once wrapped to nothing.
            edited = json.loads(m.to_json())
            edited["model"]["config"]["yearly_fourier_order"] = 2**63
            (out / "edited_huge_fourier_order.json").write_text(json.dumps(edited))
            # A fitted state that lost one of its frame's series.
            lost = json.loads(m.to_json())
            series = lost["model"]["fitted"]["series"]
            if isinstance(series, dict):
                series.pop(sorted(series)[-1])
            else:
                series.pop()
            (out / "lost_series.json").write_text(json.dumps(lost))


def differences(written, against):
    """Lines naming each seed of one folder that is not the same in the other."""
    def files(root):
        return {p.relative_to(root) for p in root.rglob("*") if p.is_file()}

    ours, theirs = files(written), files(against)
    lines = [f"missing from {against}: {f}" for f in sorted(ours - theirs)]
    lines += [f"not written by make_corpus.py (a found input belongs in KEPT): {f}" for f in sorted(theirs - ours)]
    lines += [f"differs from what make_corpus.py writes: {f}" for f in sorted(ours & theirs)
              if (written / f).read_bytes() != (against / f).read_bytes()]
    return lines


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="Writes the harnesses' seed corpora with the library itself.")
    parser.add_argument("build", nargs="?", default=str(here.parent / "build"),
                        help="the build folder, which holds fuzz/fuzz_frame_seeds (default: build/)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--out", type=pathlib.Path, help="write the seeds here instead of fuzz/corpus/")
    where.add_argument("--check", type=pathlib.Path, nargs="?", const=checked_in, metavar="FOLDER",
                       help="compare what this script writes with FOLDER (default fuzz/corpus/) and exit 1 if they differ")
    args = parser.parse_args()
    backends = [e["backend"] for e in json.loads(v.accelerator_capabilities_value())["backends"] if e["available"]]
    if backends != ["cpu"]:
        print(f"make_corpus.py: the device probe still finds {backends}; the seeds would list them", file=sys.stderr)
        sys.exit(3)
    if args.check is None:
        corpus = (args.out or checked_in).resolve()
        main(args.build)
    else:
        with tempfile.TemporaryDirectory() as tmp:
            corpus = pathlib.Path(tmp)
            main(args.build)
            found = differences(corpus, args.check.resolve())
        if found:
            print("\n".join(found + ["the seeds drifted from fuzz/make_corpus.py: run it (fuzz/corpus/ is written in place)"]))
            sys.exit(1)
        print(f"the seeds in {args.check} are what make_corpus.py writes")
