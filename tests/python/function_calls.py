"""Small valid calls of the module functions that have no entry in
count_sweep_data: keyword arguments for one call of each, milliseconds each,
with fixed seeds and the CPU back end wherever there is a choice. A function
that reads an artifact gets one made here, small, by its own fit. The
concurrency tests call each from many threads at once and compare with one
lone call; OUTCOME_OF names the few whose result may honestly differ between
two calls and says what of it must agree."""
import json

import numpy as np

from count_sweep_data import OBS, PANEL
from venlora import _native

H3_CELL = 617700169958293503  # "8928308280fffff", resolution 9
CONFORMAL_WINDOW = dict(train_end_exclusive=1, calibration_start=1, calibration_end_exclusive=2, test_start=2)
SCHEMA = json.dumps({"names": ["c", "size"], "kinds": ["Categorical", "Numeric"]})
CATEGORY_ROWS = [["b", "1"], ["a", "2"], ["b", "3"], ["c", "4"]]
FEATURES = np.round(np.random.default_rng(3).standard_normal((12, 3)), 3).tolist()
LABELS = [1.0 if r[0] + 0.5 * r[1] > 0 else 0.0 for r in FEATURES]
RESPONSE_ROWS = json.dumps([{"features": r, "candidate_value": 1.0 + (i % 4) * 0.5,
                             "response": 3.0 - 1.5 * (1.0 + (i % 4) * 0.5) + r[0], "group_id": f"g{i % 3}",
                             "candidate_id": f"c{i}"} for i, r in enumerate(FEATURES)])
SERVICE_ROWS = json.dumps([{"baseline_value": 10.0 + i, "actual_value": 10.0 + i + r[0] - 0.3 * r[2], "features": r}
                           for i, r in enumerate(FEATURES)])
PAIR_ROWS = json.dumps([{"source_id": "a", "target_id": "b", "features": [1.0], "target": 1.0},
                        {"source_id": "a", "target_id": "b", "features": [2.0], "target": 3.0},
                        {"source_id": "a", "target_id": "c", "features": [4.0], "target": 5.0}])
DECISIONS = json.dumps([{"decision_id": "b", "candidate_id": "x", "candidate_value": 2, "score": 1.0},
                        {"decision_id": "a", "candidate_id": "y", "candidate_value": 1, "score": 0.5, "utility": 3},
                        {"decision_id": "a", "candidate_id": "z", "candidate_value": 0, "utility": 1}])
SEQUENCE = json.dumps({"series_id": "s", "rows": [
    {"row_id": f"r{i}", "position": float(i), "target": t} for i, t in enumerate([0.1, 0.9, 4.2, None, None])]})
REFERENCE = json.dumps({"axis": [0.0, 1.0, 2.0, 3.0], "signal": [0.0, 1.0, 4.0, 9.0]})
PATH_CONFIG = json.dumps(dict(emission_scale=1.0, student_t_df=4.0, transition_penalty=0.01, smoothness_penalty=0.0,
                              start_axis=None, start_penalty=0.0))
BLEND = json.dumps([
    {"name": "b", "predictions": [{"series_id": "s", "row_id": "r", "value": 1.5}, {"series_id": "s", "row_id": "q", "value": 2.0}]},
    {"name": "a", "predictions": [{"series_id": "s", "row_id": "r", "value": 0.5}, {"series_id": "s", "row_id": "q", "value": 4.0}]}])
OOF_FOLD = json.dumps({
    "validation_group_id": "g1", "train_group_ids": ["g2", "g3"],
    "actuals": [{"series_id": "g1", "row_id": "r2", "value": 2.0}, {"series_id": "g1", "row_id": "r1", "value": 1.0}],
    "candidates": [{"name": n, "predictions": [{"series_id": "g1", "row_id": r, "value": x} for r, x in rows]}
                   for n, rows in (("b", [("r1", 1.5), ("r2", 2.5)]), ("a", [("r2", 1.9), ("r1", 0.9)]))]})
ZONES = {"features": [{"id": "z", "venlometry": {"type": "Polygon", "coordinates": [[[0, 0], [2, 0], [2, 2], [0, 2], [0, 0]]]},
                       "properties": {"priority": 2}}]}
POINTS = {"features": [{"id": f"p{i}", "venlometry": {"type": "Point", "coordinates": [0.5 * i, 0.5]},
                        "properties": {"v": float(i)}} for i in range(5)]}
REGIONS = ["north", "south", "h", "east"] * 4
REGION_FEATURES = (np.random.default_rng(2).standard_normal((16, 2))
                   + np.array([{"north": 1.0, "south": -2.0, "h": 3.0, "east": 0.5}[r] for r in REGIONS])[:, None])
LANES = np.array([[0.0, 0.0, 1.0, 1.0], [1.0, 0.0, 0.0, 2.0], [2.0, 2.0, 3.0, 0.5]])
OPERATOR_FIELD = json.dumps([[0.5, -1.25, 2.0, 0.125], [0.75, -1.0, 1.5, 0.0], [1.0, -0.5, 1.75, -0.25]])
OPERATOR_COORDS = json.dumps([[0.0, 0.0], [0.25, 0.1], [0.5, 0.9], [0.8, 0.3]])

# Artifacts the predict functions read, each from its own small fit.
ENCODER = _native.categorical_fit_transform(CATEGORY_ROWS, [1.0, 2.0, 4.0, 3.0], feature_schema_json=SCHEMA)[1]
FLOW = _native.prob_conditional_flow_fit_value(hidden=[[0.5], [1.0], [1.5]], residuals=[2.0, -1.0, 0.5],
                                               quantiles=[0.1, 0.5, 0.9], sample_count=3)
RESPONSE_CURVE = _native.deep_response_curve_fit_value(RESPONSE_ROWS, "units", backend="cpu")
EVENT_OUTCOME = _native.deep_event_outcome_fit_value(json.dumps(FEATURES), LABELS, backend="cpu")
SERVICE_RESIDUAL = _native.deep_service_residual_fit_value(SERVICE_ROWS, backend="cpu")
DIRECTIONAL_PAIR = _native.deep_directional_pair_fit_value(PAIR_ROWS, backend="cpu")
BINS = json.loads(_native.geostats_empirical_semivariogram_value(
    np.array([[float(i % 5), float(i // 5)] for i in range(20)]), np.array([float(i % 3) for i in range(20)]), 4))

THREAD_CALLS = {
    "model_manifest_json": dict(),
    "categorical_fit_transform": dict(rows=CATEGORY_ROWS, targets=[1.0, 2.0, 4.0, 3.0], feature_schema_json=SCHEMA,
                                      sample_weight=[1.0, 0.5, 1.0, 2.0], smoothing=2.0),
    "categorical_transform": dict(rows=[["a", "5"], ["d", "0.5"]], encoder_json=ENCODER),
    "validate_feature_schema_json": dict(payload=SCHEMA),
    "utility_ordinary_kriging_predict": dict(observations=[tuple(o) for o in OBS], targets=[(0.5, 0.5), (2.5, 1.0)],
                                             range=2.0, nugget=0.01, backend="cpu"),
    "graph_materialize_source_target_pair_nodes": dict(edges=[("a", "b", "flies"), ("a", "b", "ships"),
                                                              ("b", "a", "flies")]),
    "rmsse_scale_value": dict(train=[1.0, 3.0, 2.0, 5.0], seasonal_period=1),
    "wrmsse_value": dict(series=[("b", [1.0, 2.0, 4.0, 3.0], [2.0, 5.0], [1.0, 6.5], 2.0),
                                 ("a", [3.0, 1.0, 2.0], [1.0], [0.25], 1e-7)], seasonal_period=1),
    "aggregate_equal_level_wrmsse_value": dict(level_scores=[("L2", 0.5), ("L1", 1.25), ("L10", 1e-6)]),
    "ordered_nonnegative_weights_value": dict(ids=["b", "a", "c"], raw_weights=[("a", 1.0), ("b", 3.0)]),
    "forecast_validation_unavailable_candidate_choice_value": dict(
        model="m", validation_profile="p",
        available_candidates=["x_unknown", "shared_total_reconciled_auto", "shared_drift", "shared_half_drift"]),
    "forecast_magnitude_guard_allows_value": dict(forecast_max_abs=1000.0, training_max_abs=0.5),
    "forecast_calendar_profile_candidate_value": dict(values=[float(i) for i in range(10)], day_of_months=[0] * 10,
                                                      target_day_of_month=0, mode="elapsed_phase",
                                                      elapsed_phase_period=3),
    "forecast_validation_ensemble_weights_value": dict(candidate_scores={f"c{i}": float(i) for i in range(6, 0, -1)}),
    "forecast_shared_candidate_names_value": dict(),
    "forecast_selectable_candidate_names_value": dict(model="venlora_auto_forecast", source="hierarchical_reconciliation"),
    "forecast_candidate_complexity_rank_value": dict(candidate="shared_seasonal_cycle_drift_050"),
    "forecast_native_auto_raw_candidate_is_confident_value": dict(selected_candidate="venlora_raw",
                                                                  inner_raw_relative_rmse_gain=0.5),
    "forecast_lag_origin_consistency_guard_value": dict(candidate="shared_drift", source="weekly",
                                                        lag_scores=[1.0, 1.0, 1.0], candidate_scores=[0.9, 1.2, 0.8]),
    "forecast_relative_loss_displacement_allowed_value": dict(baseline_loss=10.0, candidate_loss=9.0,
                                                              min_relative_gain=0.1),
    "forecast_proportional_total_reconciliation_value": dict(base_values=[-2.0, 4.0], target_total=8.0, gamma=0.5),
    "forecast_hierarchy_reconcile_value": dict(hierarchy=[("R", None), ("X", "R"), ("Y", "R")],
                                               base_forecasts=[[3.0, 1.0], [1.0, 0.5], [1.5, 0.25]], method="ols",
                                               backend="cpu"),
    "forecast_weighted_blend_candidate_value": dict(primary_forecast=[1.0, 2.0], secondary_forecast=[3.0, 4.0],
                                                    primary_weight=0.25),
    "prob_pinball_loss_value": dict(actual=[1.0, 2.0, 3.5], prediction=[1.5, 1.0, 3.0], quantile=0.3, backend="cpu",
                                    sample_weight=[1.0, 2.0, 0.5]),
    "prob_interval_coverage_value": dict(actual=[1.0, 2.0, 3.5], lower=[0.5, 2.5, 3.0], upper=[1.5, 3.0, 4.0],
                                         backend="cpu", sample_weight=[1.0, 2.0, 0.5]),
    "prob_mean_interval_width_value": dict(lower=[0.5, 2.5, 3.0], upper=[1.5, 3.0, 4.0], backend="cpu",
                                           sample_weight=[1.0, 2.0, 0.5]),
    "prob_brier_score_value": dict(targets=[0.0, 1.0, 1.0], probabilities=[0.2, 0.7, 0.4], backend="cpu",
                                   sample_weight=[1.0, 2.0, 0.5]),
    "prob_crps_approximation_value": dict(actual=[0.5, 2.5, 2.0], quantiles=[0.1, 0.5, 0.9],
                                          predictions=[[1.0, 2.0, 3.0]] * 3, backend="cpu"),
    "prob_weighted_interval_score_value": dict(actual=[1.0, 2.0, 3.5], median=[1.5, 1.0, 3.0],
                                               intervals=[(0.2, [0.0, 0.0, 2.0], [2.0, 3.0, 4.0]),
                                                          (0.5, [1.0, 0.5, 2.5], [1.8, 1.5, 3.2])], backend="cpu"),
    "prob_conditional_flow_predict_value": dict(artifact_json=FLOW, hidden=[[0.75], [1.25]], actual=[1.0, 0.0]),
    "prob_split_conformal_residual_quantile_value": dict(actual=[0.5, 3.0, 1.0, 2.0], prediction=[0.0] * 4, alpha=0.5,
                                                         **CONFORMAL_WINDOW),
    "prob_weighted_conformal_residual_quantile_value": dict(actual=[1.0, 2.0, 3.0, 4.0], prediction=[0.0] * 4,
                                                            weights=[1.0, 1.0, 1.0, 5.0], alpha=0.5, **CONFORMAL_WINDOW),
    "prob_group_conformal_residual_quantiles_value": dict(actual=[1.0, 5.0, 3.0], prediction=[0.0] * 3,
                                                          groups=["b", "a", "b"], alpha=0.5, **CONFORMAL_WINDOW),
    "prob_rolling_origin_conformal_residual_quantiles_value": dict(actual=[1.0, 2.0, 3.0, 4.0], prediction=[0.0] * 4,
                                                                   cutoffs=[2, 4, 3], alpha=0.5),
    "prob_nearest_conformal_residual_quantiles_value": dict(actual=[1.0, 2.0, 3.0], prediction=[0.0] * 3,
                                                            calibration_x=[0.0, 1.0, 5.0], calibration_y=[0.0] * 3,
                                                            query_x=[0.9], query_y=[0.0], neighbor_count=2, alpha=0.5,
                                                            backend="cpu", **CONFORMAL_WINDOW),
    "portfolio_summary_value": dict(decisions=[("long", 0.5, 0.02, 0.1), ("short", -0.5, -0.01, -0.2)]),
    "extreme_portfolio_decisions_value": dict(asset_rows=[("A", 0.02, 0.1), ("B", -0.01, -0.2), ("C", 0.0, 0.05)]),
    "sequence_validate_value": dict(frame_json=json.dumps({"series": [json.loads(SEQUENCE)]})),
    "sequence_state_space_value": dict(series_json=SEQUENCE, reference_json=REFERENCE, method="ukf"),
    "sequence_reference_path_viterbi_value": dict(series_json=SEQUENCE, reference_json=REFERENCE,
                                                  config_json=PATH_CONFIG),
    "sequence_reference_path_posterior_mean_value": dict(series_json=SEQUENCE, reference_json=REFERENCE,
                                                         config_json=PATH_CONFIG),
    "sequence_blend_value": dict(candidates_json=BLEND, weights_json=json.dumps({"b": 2, "a": 0.25}), mode="fixed"),
    "sequence_validate_oof_meta_training_value": dict(
        rows_json=_native.sequence_generate_group_oof_candidate_rows_value(OOF_FOLD)),
    "sequence_generate_group_oof_candidate_rows_value": dict(fold_json=OOF_FOLD),
    "sequence_group_error_summary_value": dict(rows_json=json.dumps(
        [{"group_id": g, "row_id": r, "actual": a, "prediction": p}
         for g, r, a, p in [("b", "1", 0, 1), ("a", "1", 0, 3), ("a ", "1", 0, -4), ("a", "2", 4, 0)]])),
    "h3_normalize_id_text": dict(value="0x8928308280FFFFF"),
    "s2_normalize_id_text": dict(value="0X1F"),
    "h3_normalize_resolution_value": dict(value=9, field_name="resolution"),
    "s2_normalize_level_value": dict(value=12, field_name="level"),
    "geo_normalize_coordinate_value": dict(value=1.5, field_name="lat"),
    "geo_clockwise_bearing_unit_vector_value": dict(origin_x=0.0, origin_y=0.0, destination_x=3.0, destination_y=4.0),
    "geo_initial_bearing_unit_vector_latlng_value": dict(origin_latitude=10.0, origin_longitude=5.0,
                                                         destination_latitude=11.0, destination_longitude=6.0),
    "geo_route_feature_vector_value": dict(origin_x=0.0, origin_y=0.0, destination_x=3.0, destination_y=4.0),
    "geo_radial_anchor_distances_value": dict(point_x=0.0, point_y=0.0, anchors=[(3.0, 4.0), (0.0, 0.0)],
                                              backend="cpu"),
    "geo_route_feature_rows_value": dict(origins=[(0.0, 0.0), (1.0, 2.0)], destinations=[(3.0, 4.0), (-1.0, 0.5)],
                                         backend="cpu"),
    "geo_clockwise_bearing_unit_vector_rows_value": dict(origins=[(0.0, 0.0), (1.0, 2.0)],
                                                         destinations=[(3.0, 4.0), (-1.0, 0.5)], backend="cpu"),
    "geo_initial_bearing_unit_vector_rows_latlng_value": dict(origins=[(10.0, 5.0), (-20.0, 30.0)],
                                                              destinations=[(11.0, 6.0), (-19.5, 29.0)], backend="cpu"),
    "geo_rbf_anchor_features_value": dict(point_x=0.0, point_y=0.0, anchors=[(2.0, 0.0), (0.0, 0.0)], length_scale=2.0,
                                          backend="cpu"),
    "geo_radial_anchor_distance_rows_value": dict(points=[(0.0, 0.0), (1.0, 1.0)], anchors=[(3.0, 4.0), (0.0, 0.0)],
                                                  backend="cpu"),
    "geo_rbf_anchor_feature_rows_value": dict(points=[(0.0, 0.0), (1.0, 1.0)], anchors=[(2.0, 0.0), (0.0, 0.0)],
                                              length_scale=2.0, backend="cpu"),
    "geo_local_frame_features_value": dict(point_x=2.0, point_y=3.0, origin_x=0.0, origin_y=0.0, axis_east=0.0,
                                           axis_north=1.0),
    "geo_local_frame_feature_rows_value": dict(points=[(2.0, 3.0), (-1.0, 0.5)], origin=(1.0, 1.0), axis=(0.0, 2.0),
                                               backend="cpu"),
    "h3_validate_parent_resolutions_value": dict(resolution=9, parent_resolutions=[5, 7]),
    "s2_validate_parent_levels_value": dict(level=12, parent_levels=[0, 11]),
    "h3_scaffold_parent_id_value": dict(cell=H3_CELL, resolution=9, parent_resolution=5),
    "h3_expand_sparse_set_value": dict(values=[H3_CELL, H3_CELL ^ 1, H3_CELL], resolution=9, parent_resolutions=[5, 7]),
    "geo_assemble_sparse_row_value": dict(child=5, parents=[9, 5, 1]),
    "geo_assemble_sparse_column_value": dict(children=[3, 4], parent_columns=[[1, 2], [3, 3]]),
    "geo_assemble_route_sparse_rows_value": dict(route_cells=[[7, 7, 2], [5]]),
    "geo_validate_equal_row_count_value": dict(name="weights", actual=4, expected=4),
    "geo_causal_spillover_diagnostics": dict(rows=PANEL, spatial_weights=[("t", "a", 1.0), ("a", "b", 0.5)],
                                             backend="cpu"),
    "geo_causal_representation_report_value": dict(features=REGION_FEATURES.tolist(),
                                                   outcomes=(REGION_FEATURES @ [1.0, 2.0]).tolist(), regions=REGIONS,
                                                   heldout_region="h", backend="cpu"),
    "weighted_overlay": dict(points=POINTS, zones=ZONES, weights={"v": 1.0}),
    "forecast_parse_frequency": dict(value="W"),
    "graph_st_available_backends_value": dict(),
    "geostats_directional_lane_distance_matrix_value": dict(lanes=LANES, mode="minimum"),
    "geostats_fit_variogram_wls_value": dict(bins=BINS, kernels=["exp", "rbf"], range_candidates=[1.0, 2.0, 4.0],
                                             sill_candidates=[0.5, 1.0], nugget_candidates=[0.0, 0.1], backend="cpu"),
    "deep_response_curve_fit_value": dict(rows_json=RESPONSE_ROWS, response_type="units", backend="cpu"),
    "deep_response_curve_predict_value": dict(artifact_json=RESPONSE_CURVE, rows_json=RESPONSE_ROWS),
    "deep_event_outcome_fit_value": dict(features_json=json.dumps(FEATURES), labels=LABELS, backend="cpu"),
    "deep_event_outcome_predict_value": dict(artifact_json=EVENT_OUTCOME, features_json=json.dumps(FEATURES[:4])),
    "deep_directional_pair_predict_value": dict(rows_json=PAIR_ROWS),
    "deep_directional_pair_fit_value": dict(rows_json=PAIR_ROWS, backend="cpu"),
    "deep_directional_pair_predict_artifact_value": dict(artifact_json=DIRECTIONAL_PAIR, rows_json=PAIR_ROWS),
    "deep_service_residual_fit_value": dict(rows_json=SERVICE_ROWS, backend="cpu"),
    "deep_service_residual_predict_value": dict(artifact_json=SERVICE_RESIDUAL, rows_json=SERVICE_ROWS),
    "deep_available_backends_value": dict(),
    "accelerator_capabilities_value": dict(),
    "accelerator_dispatch_report_value": dict(backend="cpu", len=64),
    "accelerator_dense_layer_value": dict(features=[[1.0, 1.0], [0.5, -2.0]], weights=[1.0, 2.0, 3.0, 4.0, 5.0, 6.0],
                                          biases=[0.0, 0.5, -1.0], backend="cpu"),
    "accelerator_affine_scores_value": dict(features=[[3.0, 1.0], [0.0, 2.0]], means=[1.0, 0.5], weights=[2.0, -1.0],
                                            intercepts=[0.5, 0.0], backend="cpu"),
    "accelerator_csr_diffusion_value": dict(indptr=[0, 1, 2], indices=[1, 0], weights=[2.0, 3.0], values=[10.0, 20.0],
                                            channels=1, backend="cpu"),
    "accelerator_csr_diffusion_backward_value": dict(indptr=[0, 1, 2], indices=[1, 0], weights=[2.0, 3.0],
                                                     values=[10.0, 20.0], output_grad=[1.0, 1.0], channels=1,
                                                     backend="cpu"),
    "accelerator_csr_row_softmax_value": dict(indptr=[0, 1, 4], logits=[7.0, 2.0, 1.0, 3.0], backend="cpu"),
    "accelerator_csr_row_softmax_backward_value": dict(indptr=[0, 1, 4], weights=[1.0, 0.25, 0.25, 0.5],
                                                       output_grad=[1.0, -1.0, 0.5, 2.0], backend="cpu"),
    "accelerator_layer_norm_value": dict(values=[4.0, 1.0, 7.0, 0.5, 0.5, 2.0], gamma=[2.0, 3.0, 5.0],
                                         beta=[0.5, -1.0, 7.0], rows=2, width=3, backend="cpu"),
    "accelerator_pair_sigmoid_scores_value": dict(embeddings=[[1.0, 0.0], [0.0, 2.0], [1.0, 1.0]],
                                                  pairs=[(0, 1), (2, 0), (1, 2)], backend="cpu"),
    "accelerator_adamw_step_value": dict(parameters=[1.0, 1.0, 1.0], first_moment=[0.0] * 3, second_moment=[0.0] * 3,
                                         gradients=[3.0, -0.001, 250.0], step=1, learning_rate=0.01, weight_decay=0.1,
                                         backend="cpu"),
    "accelerator_scalar_graph_value": dict(initial_values=[3.0, 4.0, 0.0], opcodes=[0, 0, 3], left=[0, 0, 0],
                                           right=[0, 0, 1], backend="cpu"),
    "accelerator_scalar_graph_train_step_value": dict(initial_values=[5.0, 2.0, 0.0], opcodes=[1, 0, 3], left=[0, 0, 0],
                                                      right=[0, 0, 1], parameter_ids=[0, 0, 0], loss=2, parameters=[5.0],
                                                      first_moment=[0.0], second_moment=[0.0], step=1,
                                                      learning_rate=0.1, weight_decay=0.0, backend="cpu"),
    "accelerator_pairwise_squared_distances_value": dict(left=[[0.0, 0.0], [1.0, 1.0]], right=[[1.0, 0.0]],
                                                         backend="cpu"),
    "deep_backend_dispatch_report_value": dict(backend="cpu", len=64),
    "deep_constrained_decision_select_value": dict(candidates_json=DECISIONS, objective="max_score",
                                                   constraints_json="{}", fallback="raise", risk_aversion=0.5),
    "deep_choice_set_transformer_report_value": dict(candidates_json=DECISIONS, temperature=0.5, backend="cpu"),
    "deep_graph_neural_operator_predict_value": dict(field_values_json=OPERATOR_FIELD, coordinates_json=OPERATOR_COORDS,
                                                     edges=[(0, 1, 1.0), (1, 2, 0.5), (2, 2, 0.25), (3, 2, -2.0)],
                                                     exogenous_fields_json="[]", smoothing=0.35, coordinate_scale=0.08,
                                                     backend="cpu"),
    "deep_neural_operator_synthetic_benchmark_value": dict(),
}


def _dispatch_report_without_its_time(text):
    # A dispatch probe reports the wall time its kernel took: every other
    # member is the same from call to call, the time only a number.
    report = json.loads(text)
    assert isinstance(report.pop("elapsed_ms"), float)
    return json.dumps(report)


# For these the comparison is of what a result of the function must repeat.
OUTCOME_OF = {
    "accelerator_dispatch_report_value": _dispatch_report_without_its_time,
    "deep_backend_dispatch_report_value": _dispatch_report_without_its_time,
}
