import importlib
import inspect
import json
import subprocess
import sys
import textwrap

import pytest

from venlora import _native

from interface_data import ORDER, _families

# The prose after a signature line, where a function has any.
DOCS = {f["name"]: f["doc"].strip() for family in _families() for f in family.get("function", []) if "doc" in f}

REGISTERED_FUNCTIONS = [
    "model_manifest_json",
    "rmsse_scale_value",
    "wrmsse_value",
    "aggregate_equal_level_wrmsse_value",
    "ordered_nonnegative_weights_value",
    "competition_forecast_metrics_value",
    "forecast_evaluate_metrics",
    "forecast_trend_candidate_value",
    "forecast_seasonal_naive_candidate_value",
    "forecast_calendar_profile_candidate_value",
    "forecast_weighted_blend_candidate_value",
    "forecast_magnitude_guard_allows_value",
    "forecast_stable_magnitude_candidate_choice_value",
    "forecast_relative_loss_displacement_allowed_value",
    "forecast_lag_origin_consistency_guard_value",
    "forecast_validation_unavailable_candidate_choice_value",
    "forecast_validation_ensemble_weights_value",
    "forecast_candidate_choice_value",
    "forecast_shared_candidate_names_value",
    "forecast_selectable_candidate_names_value",
    "forecast_candidate_complexity_rank_value",
    "forecast_proportional_total_reconciliation_value",
    "forecast_hierarchy_reconcile_value",
    "forecast_parse_frequency",
    "forecast_candidate_validation_cutoff_indices_value",
    "forecast_requires_lag_spine_value",
    "forecast_include_autostats_candidate_value",
    "forecast_native_auto_raw_candidate_is_confident_value",
    "utility_kalman_filter",
    "utility_local_level_kalman_filter",
    "utility_intermittent_demand_forecast",
    "utility_series_forecast",
    "geo_spatial_block_cv",
    "geo_buffered_spatial_cv",
    "geo_group_spatial_cv",
    "geo_rolling_origin_panel_split",
    "geo_spatial_temporal_blocked_split",
    "h3_normalize_id_text",
    "s2_normalize_id_text",
    "h3_normalize_resolution_value",
    "s2_normalize_level_value",
    "geo_normalize_coordinate_value",
    "geo_clockwise_bearing_unit_vector_value",
    "geo_initial_bearing_unit_vector_latlng_value",
    "geo_route_feature_vector_value",
    "geo_radial_anchor_distances_value",
    "geo_route_feature_rows_value",
    "geo_clockwise_bearing_unit_vector_rows_value",
    "geo_initial_bearing_unit_vector_rows_latlng_value",
    "geo_rbf_anchor_features_value",
    "geo_radial_anchor_distance_rows_value",
    "geo_rbf_anchor_feature_rows_value",
    "geo_local_frame_features_value",
    "geo_local_frame_feature_rows_value",
    "h3_validate_parent_resolutions_value",
    "s2_validate_parent_levels_value",
    "h3_scaffold_parent_id_value",
    "h3_expand_sparse_set_value",
    "geo_assemble_sparse_row_value",
    "geo_assemble_sparse_column_value",
    "geo_assemble_route_sparse_rows_value",
    "geo_validate_equal_row_count_value",
    "weighted_overlay",
    "rank_buckets_value",
    "rank_hit_rates_value",
    "portfolio_summary_value",
    "extreme_portfolio_decisions_value",
    "rank_scored_assets_value",
    "rank_portfolio_summary_value",
    "rank_portfolio_decision_loss_value",
    "rank_probability_calibration_value",
    "calibrated_rank_bucket_probabilities_value",
    "categorical_fit_transform",
    "categorical_transform",
    "validate_feature_schema_json",
    "geostats_empirical_semivariogram_value",
    "geostats_directional_lane_distance_matrix_value",
    "geostats_deterministic_neighbors_value",
    "geostats_fit_variogram_wls_value",
    "utility_ordinary_kriging_predict",
    "utility_ordinary_kriging_predict_detailed",
    "utility_ordinary_kriging_leave_one_out",
    "utility_empirical_variogram",
    "utility_fit_ordinary_kriging_variogram",
    "utility_ordinary_kriging_leave_one_out_diagnostics",
    "geo_causal_synthetic_did_summary",
    "geo_causal_design_summary",
    "geo_causal_spatial_placebos",
    "geo_causal_spillover_diagnostics",
    "geo_causal_representation_report_value",
    "prob_pinball_loss_value",
    "prob_interval_coverage_value",
    "prob_mean_interval_width_value",
    "prob_brier_score_value",
    "prob_crps_approximation_value",
    "prob_weighted_interval_score_value",
    "prob_pit_bins_value",
    "prob_conditional_flow_fit_value",
    "prob_conditional_flow_predict_value",
    "prob_diffusion_scenario_generate_value",
    "prob_split_conformal_residual_quantile_value",
    "prob_weighted_conformal_residual_quantile_value",
    "prob_group_conformal_residual_quantiles_value",
    "prob_rolling_origin_conformal_residual_quantiles_value",
    "prob_nearest_conformal_residual_quantiles_value",
    "prob_benchmark_calibration_report_fields_value",
    "accelerator_capabilities_value",
    "accelerator_dispatch_report_value",
    "accelerator_dense_layer_value",
    "accelerator_affine_scores_value",
    "accelerator_csr_diffusion_value",
    "accelerator_graph_smooth_value",
    "accelerator_csr_diffusion_backward_value",
    "accelerator_csr_row_softmax_value",
    "accelerator_csr_row_softmax_backward_value",
    "accelerator_layer_norm_value",
    "accelerator_pair_sigmoid_scores_value",
    "accelerator_adamw_step_value",
    "accelerator_scalar_graph_value",
    "accelerator_scalar_graph_train_step_value",
    "accelerator_train_tanh_mlp_value",
    "accelerator_pairwise_squared_distances_value",
    "accelerator_workload_decision_value",
    "sequence_validate_value",
    "sequence_state_space_value",
    "sequence_reference_path_viterbi_value",
    "sequence_reference_path_posterior_mean_value",
    "sequence_blend_value",
    "sequence_validate_oof_meta_training_value",
    "sequence_generate_group_oof_candidate_rows_value",
    "sequence_group_error_summary_value",
]

SIGNATURES = {
    "sequence_validate_value": "(frame_json)",
    "sequence_state_space_value": "(series_json, reference_json, config_json=None, method='ekf')",
    "sequence_reference_path_viterbi_value": "(series_json, reference_json, config_json=None)",
    "sequence_reference_path_posterior_mean_value": "(series_json, reference_json, config_json=None)",
    "sequence_blend_value": "(candidates_json, weights_json=None, actuals_json=None, mode='fixed')",
    "sequence_validate_oof_meta_training_value": "(rows_json)",
    "sequence_generate_group_oof_candidate_rows_value": "(fold_json)",
    "sequence_group_error_summary_value": "(rows_json)",
    "h3_normalize_id_text": "(value)",
    "s2_normalize_id_text": "(value)",
    "h3_normalize_resolution_value": "(value, field_name)",
    "s2_normalize_level_value": "(value, field_name)",
    "geo_normalize_coordinate_value": "(value, field_name)",
    "geo_clockwise_bearing_unit_vector_value": "(origin_x, origin_y, destination_x, destination_y)",
    "geo_initial_bearing_unit_vector_latlng_value": "(origin_latitude, origin_longitude, destination_latitude, destination_longitude)",
    "geo_route_feature_vector_value": "(origin_x, origin_y, destination_x, destination_y)",
    "geo_radial_anchor_distances_value": "(point_x, point_y, anchors, backend='cpu')",
    "geo_route_feature_rows_value": "(origins, destinations, backend='cpu')",
    "geo_clockwise_bearing_unit_vector_rows_value": "(origins, destinations, backend='cpu')",
    "geo_initial_bearing_unit_vector_rows_latlng_value": "(origins, destinations, backend='cpu')",
    "geo_rbf_anchor_features_value": "(point_x, point_y, anchors, length_scale, backend='cpu')",
    "geo_radial_anchor_distance_rows_value": "(points, anchors, backend='cpu')",
    "geo_rbf_anchor_feature_rows_value": "(points, anchors, length_scale, backend='cpu')",
    "geo_local_frame_features_value": "(point_x, point_y, origin_x, origin_y, axis_east, axis_north)",
    "geo_local_frame_feature_rows_value": "(points, origin, axis, backend='cpu')",
    "h3_validate_parent_resolutions_value": "(resolution, parent_resolutions)",
    "s2_validate_parent_levels_value": "(level, parent_levels)",
    "h3_scaffold_parent_id_value": "(cell, resolution, parent_resolution)",
    "h3_expand_sparse_set_value": "(values, resolution, parent_resolutions)",
    "geo_assemble_sparse_row_value": "(child, parents)",
    "geo_assemble_sparse_column_value": "(children, parent_columns)",
    "geo_assemble_route_sparse_rows_value": "(route_cells)",
    "geo_validate_equal_row_count_value": "(name, actual, expected)",
    "weighted_overlay": "(points, zones, weights, origin=None, zone_priority_multiplier=True, kernel='none', bandwidth_meters=None, distance_alpha=0.0, precision=6, include_debug=False)",
    "model_manifest_json": "()",
    "rmsse_scale_value": "(train, seasonal_period=1)",
    "utility_kalman_filter": "(values, level_process_variance=0.05, trend_process_variance=0.005, observation_variance=1.0, horizon=0, interval_z=1.959963984540054)",
    "utility_local_level_kalman_filter": "(values, level_process_variance=0.05, observation_variance=1.0, horizon=0, interval_z=1.959963984540054)",
    "utility_intermittent_demand_forecast": "(values, horizon, method='croston', alpha=0.1, beta=0.1)",
    "utility_series_forecast": "(model, values, horizon, params_json=None)",
    "wrmsse_value": "(series, seasonal_period=1)",
    "aggregate_equal_level_wrmsse_value": "(level_scores)",
    "ordered_nonnegative_weights_value": "(ids, raw_weights)",
    "competition_forecast_metrics_value": "(training_series, actuals, forecasts, seasonality, baseline_smape=None, baseline_mase=None)",
    "forecast_evaluate_metrics": "(forecast, actuals, training_actuals=None, mase_seasonality=None)",
    "forecast_hierarchy_reconcile_value": "(hierarchy, base_forecasts, method='bottom_up', variances=None, residuals=None, shrinkage=0.5, level=None, backend=None)",
    "forecast_parse_frequency": "(value)",
    "forecast_trend_candidate_value": "(values, step, season_length, mode)",
    "forecast_seasonal_naive_candidate_value": "(values, season_length)",
    "forecast_calendar_profile_candidate_value": "(values, day_of_months, target_day_of_month, mode, elapsed_phase_period=None)",
    "forecast_weighted_blend_candidate_value": "(primary_forecast, secondary_forecast, primary_weight)",
    "forecast_magnitude_guard_allows_value": "(forecast_max_abs, training_max_abs)",
    "forecast_stable_magnitude_candidate_choice_value": "(selected_candidate, candidate_scores, candidate_forecast_max_abs, training_max_abs, inner_origin_count=None)",
    "forecast_relative_loss_displacement_allowed_value": "(baseline_loss, candidate_loss, min_relative_gain)",
    "forecast_lag_origin_consistency_guard_value": "(candidate, source, lag_scores, candidate_scores)",
    "forecast_validation_unavailable_candidate_choice_value": "(model, validation_profile, available_candidates)",
    "forecast_validation_ensemble_weights_value": "(candidate_scores)",
    "forecast_candidate_choice_value": "(source, candidate_scores, inner_origin_count=None)",
    "forecast_shared_candidate_names_value": "()",
    "forecast_selectable_candidate_names_value": "(model, source)",
    "forecast_candidate_complexity_rank_value": "(candidate)",
    "forecast_proportional_total_reconciliation_value": "(base_values, target_total, gamma)",
    "forecast_candidate_validation_cutoff_indices_value": "(timestamp_count, horizon, validation_profile=None)",
    "forecast_requires_lag_spine_value": "(source, season_length, horizon)",
    "forecast_include_autostats_candidate_value": "(source, season_length, horizon)",
    "forecast_native_auto_raw_candidate_is_confident_value": "(selected_candidate=None, inner_raw_relative_rmse_gain=None)",
    "geo_spatial_block_cv": "(coords, n_folds, dataset_fingerprint, coordinate_crs_note, model_version, dependency_versions, random_seed=None, split_id='spatial_block_cv')",
    "geo_buffered_spatial_cv": "(coords, n_folds, buffer_distance, dataset_fingerprint, coordinate_crs_note, model_version, dependency_versions, random_seed=None, split_id='buffered_spatial_cv', backend='cpu')",
    "geo_group_spatial_cv": "(groups, n_folds, dataset_fingerprint, coordinate_crs_note, model_version, dependency_versions, random_seed=None, split_id='group_spatial_cv')",
    "geo_rolling_origin_panel_split": "(panel, min_train_size, horizon, step, dataset_fingerprint, coordinate_crs_note, model_version, dependency_versions, random_seed=None, split_id='rolling_origin_panel_split')",
    "geo_spatial_temporal_blocked_split": "(coords, time, n_spatial_folds, min_train_time, horizon, dataset_fingerprint, coordinate_crs_note, model_version, dependency_versions, random_seed=None, split_id='spatial_temporal_blocked_split')",
    "rank_buckets_value": "(values, bucket_count=5)",
    "rank_hit_rates_value": "(asset_rows, bucket_count=5)",
    "portfolio_summary_value": "(decisions)",
    "extreme_portfolio_decisions_value": "(asset_rows)",
    "rank_scored_assets_value": "(asset_rows, bucket_count, calibration_probabilities, shrinkage)",
    "rank_portfolio_summary_value": "(asset_rows, bucket_count, calibration_probabilities, shrinkage)",
    "rank_portfolio_decision_loss_value": "(asset_rows, bucket_count, calibration_probabilities, shrinkage, rps_tiebreak_weight)",
    "rank_probability_calibration_value": "(actual_buckets, predicted_buckets, bucket_count, validation_support)",
    "calibrated_rank_bucket_probabilities_value": "(predicted_bucket, bucket_count, calibration_probabilities, shrinkage)",
    "categorical_fit_transform": "(rows, targets, feature_schema_json=None, sample_weight=None, low_cardinality_threshold=16, smoothing=10.0)",
    "categorical_transform": "(rows, encoder_json)",
    "validate_feature_schema_json": "(payload)",
    "geostats_empirical_semivariogram_value": "(coords, values, bin_count=12, max_distance=None, anisotropy_angle_degrees=0.0, anisotropy_scaling=1.0, backend=None)",
    "geostats_directional_lane_distance_matrix_value": "(lanes, mode='forward', origin_weight=1.0, destination_weight=1.0)",
    "geostats_deterministic_neighbors_value": "(coords, targets, k, backend=None)",
    "geostats_fit_variogram_wls_value": "(bins, kernels, range_candidates, sill_candidates, nugget_candidates, backend=None)",
    "utility_ordinary_kriging_predict": "(observations, targets, range=1.0, nugget=1e-06, backend='cpu')",
    "utility_ordinary_kriging_predict_detailed": "(observations, targets, range=1.0, nugget=1e-06, sill=1.0, variogram_model='exponential', drift='ordinary', anisotropy_angle_degrees=0.0, anisotropy_scaling=1.0, max_neighbors=None, min_neighbors=1, max_distance=None, backend='cpu')",
    "utility_ordinary_kriging_leave_one_out": "(observations, range=1.0, nugget=1e-06, sill=1.0, variogram_model='exponential', drift='ordinary', anisotropy_angle_degrees=0.0, anisotropy_scaling=1.0, max_neighbors=None, min_neighbors=1, max_distance=None, backend='cpu')",
    "utility_empirical_variogram": "(observations, bin_count=10, max_distance=None, anisotropy_angle_degrees=0.0, anisotropy_scaling=1.0, backend='cpu')",
    "utility_fit_ordinary_kriging_variogram": "(observations, variogram_models=None, range_candidates=None, nugget_candidates=None, sill_candidates=None, bin_count=10, anisotropy_angle_degrees=0.0, anisotropy_scaling=1.0, backend='cpu')",
    "utility_ordinary_kriging_leave_one_out_diagnostics": "(observations, range=1.0, nugget=1e-06, sill=1.0, variogram_model='exponential', drift='ordinary', anisotropy_angle_degrees=0.0, anisotropy_scaling=1.0, max_neighbors=None, min_neighbors=1, max_distance=None, backend='cpu')",
    "geo_causal_synthetic_did_summary": "(rows, spatial_weights, intervention_time, seed, placebo_n, backend=None)",
    "geo_causal_design_summary": "(rows, spatial_weights, intervention_time, seed, candidate_count, placebo_n, backend=None)",
    "geo_causal_spatial_placebos": "(rows, spatial_weights, intervention_time, seed, n, backend=None)",
    "geo_causal_spillover_diagnostics": "(rows, spatial_weights, backend=None)",
    "geo_causal_representation_report_value": "(features, outcomes, regions, heldout_region, backend=None)",
    "prob_pinball_loss_value": "(actual, prediction, quantile, backend=None, sample_weight=None)",
    "prob_interval_coverage_value": "(actual, lower, upper, backend=None, sample_weight=None)",
    "prob_mean_interval_width_value": "(lower, upper, backend=None, sample_weight=None)",
    "prob_brier_score_value": "(targets, probabilities, backend=None, sample_weight=None)",
    "prob_crps_approximation_value": "(actual, quantiles, predictions, backend=None)",
    "prob_weighted_interval_score_value": "(actual, median, intervals, backend=None)",
    "prob_pit_bins_value": "(actual, quantiles, predictions, bins, backend=None)",
    "prob_conditional_flow_fit_value": "(hidden, residuals, quantiles, sample_count, backend=None)",
    "prob_conditional_flow_predict_value": "(artifact_json, hidden, actual=None)",
    "prob_diffusion_scenario_generate_value": "(point_forecast, edges, scenario_count, diffusion_steps, shock_scale, backend=None)",
    "prob_split_conformal_residual_quantile_value": "(actual, prediction, alpha, train_end_exclusive, calibration_start, calibration_end_exclusive, test_start)",
    "prob_weighted_conformal_residual_quantile_value": "(actual, prediction, weights, alpha, train_end_exclusive, calibration_start, calibration_end_exclusive, test_start)",
    "prob_group_conformal_residual_quantiles_value": "(actual, prediction, groups, alpha, train_end_exclusive, calibration_start, calibration_end_exclusive, test_start)",
    "prob_rolling_origin_conformal_residual_quantiles_value": "(actual, prediction, cutoffs, alpha)",
    "prob_nearest_conformal_residual_quantiles_value": "(actual, prediction, calibration_x, calibration_y, query_x, query_y, neighbor_count, alpha, train_end_exclusive, calibration_start, calibration_end_exclusive, test_start, backend=None)",
    "prob_benchmark_calibration_report_fields_value": "(actual, lower, upper, horizons, spatial_blocks, residual_morans_i_after_calibration=None)",
    "accelerator_capabilities_value": "()",
    "accelerator_dispatch_report_value": "(backend=None, len=4096)",
    "accelerator_dense_layer_value": "(features, weights, biases, backend=None)",
    "accelerator_affine_scores_value": "(features, means, weights, intercepts, backend=None)",
    "accelerator_csr_diffusion_value": "(indptr, indices, weights, values, channels, backend=None)",
    "accelerator_graph_smooth_value": "(indptr, indices, weights, values, smoothing, iterations, backend=None)",
    "accelerator_csr_diffusion_backward_value": "(indptr, indices, weights, values, output_grad, channels, backend=None)",
    "accelerator_csr_row_softmax_value": "(indptr, logits, backend=None)",
    "accelerator_csr_row_softmax_backward_value": "(indptr, weights, output_grad, backend=None)",
    "accelerator_layer_norm_value": "(values, gamma, beta, rows, width, backend=None)",
    "accelerator_pair_sigmoid_scores_value": "(embeddings, pairs, backend=None)",
    "accelerator_adamw_step_value": "(parameters, first_moment, second_moment, gradients, step, learning_rate, weight_decay, backend=None)",
    "accelerator_scalar_graph_value": "(initial_values, opcodes, left, right, backend=None)",
    "accelerator_scalar_graph_train_step_value": "(initial_values, opcodes, left, right, parameter_ids, loss, parameters, first_moment, second_moment, step, learning_rate, weight_decay, backend=None)",
    "accelerator_train_tanh_mlp_value": "(inputs, targets, hidden_size, epochs, learning_rate, parameters, backend=None)",
    "accelerator_pairwise_squared_distances_value": "(left, right, backend=None)",
    "accelerator_workload_decision_value": "(backend, operation, workload_size, minimum_accelerated_size)",
}


REGISTERED_CLASSES = ["VenloraRegressor", "QuantileRegressorSet", "NearestNeighborGPRegressor",
                      "VenloraClassifier", "VenloraRanker", "CoordinateMatrix", "TimeIndex", "PanelIndex",
                      "GeoSpatialWeights", "SplitManifest", "SpatialWeights", "SpatialLagRegressor",
                      "SpatialErrorRegressor", "SpatialDurbinRegressor", "SpatialTwoStageLeastSquares",
                      "ForecastFrame", "ForecastResult", "ForecastFold", "RollingOriginSplitter",
                      "ForecastMetricSet", "BacktestFoldResult", "BacktestResult", "RollingOriginBacktester",
                      "NaiveForecaster", "SeasonalNaiveForecaster", "ThetaForecaster",
                      "OptimizedThetaForecaster", "PiecewiseLinearSeasonalForecaster", "ETSForecaster", "ArimaForecaster", "AutoARIMAForecaster",
                      "AutoStatsBank", "CrostonForecaster", "SbaForecaster", "TsbForecaster",
                      "KalmanForecaster", "LocalLevelKalmanForecaster", "AutoKalmanForecaster",
                      "AutoLocalLevelKalmanForecaster", "KrigingForecaster", "SpatialPiecewiseKrigingForecaster",
                      "VenloraLagForecaster", "VenloraDirectForecaster", "RectifiedRecursiveForecaster",
                      "WeightedEnsembleForecaster"]


def test_all_lists_registered_names_in_registration_order():
    assert len(ORDER) == 224 and ORDER[0] == "model_manifest_json" and ORDER[-1] == "deep_neural_operator_synthetic_benchmark_value"
    built = set(REGISTERED_FUNCTIONS) | set(REGISTERED_CLASSES)
    assert _native.__all__ == [n for n in ORDER if n in built]
    assert all(isinstance(n, str) and hasattr(_native, n) for n in _native.__all__)
    assert _native.__doc__ == ""


@pytest.mark.parametrize("name", REGISTERED_FUNCTIONS)
def test_signatures_and_docs(name):
    fn = getattr(_native, name)
    assert str(inspect.signature(fn)) == SIGNATURES[name]
    assert fn.__doc__ == DOCS.get(name)
    assert fn.__module__ == "venlora._native"
    assert fn.__name__ == name


def test_reimport_returns_the_cached_module():
    first = sys.modules["venlora._native"]
    del sys.modules["venlora._native"]
    again = importlib.import_module("venlora._native")
    assert again is first
    assert importlib.import_module("venlora._native") is first


def test_no_argument_function_refuses_arguments():
    with pytest.raises(TypeError):
        _native.model_manifest_json(1)


def test_manifest_text():
    text = _native.model_manifest_json()
    assert text is not _native.model_manifest_json()
    assert len(text.encode()) == 2803 and text.count("\n") == 17
    assert text.startswith("[\n  {") and text.endswith("}\n]")
    assert text.replace("\n  ", "").count(" ") == 0
    entries = json.loads(text)
    assert len(entries) == 16
    for e in entries:
        assert list(e) == ["key", "tier", "backend", "task", "artifact_version", "dependencies", "evidence_level"]
        assert e["artifact_version"] == 2
    native = [e for e in entries if e["backend"] == "native_core"]
    assert len(native) == 5
    assert all(e["tier"] == "stable" and e["evidence_level"] == "real_data" for e in native)
    assert entries[8]["dependencies"] == ["libpysal", "spreg"]
    assert entries[5] == {
        "key": "graph.dcrnn", "tier": "experimental", "backend": "python_orchestration",
        "task": "forecasting", "artifact_version": 2, "dependencies": ["torch"],
        "evidence_level": "experimental_only",
    }


def run_python(code):
    return subprocess.run([sys.executable, "-W", "error", "-c", textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=120)


def test_free_threaded_import_keeps_the_gil_disabled():
    if not hasattr(sys, "_is_gil_enabled") or sys._is_gil_enabled():
        pytest.skip("regular interpreter")
    r = run_python("""
        import sys, venlora
        assert not sys._is_gil_enabled()
        print("ok")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok" and "GIL" not in r.stderr


def test_sub_interpreter_import_is_refused():
    r = run_python("""
        import venlora
        import _interpreters as interpreters
        try:
            interp = interpreters.create("legacy")  # shares the GIL: our own check answers
        except Exception:
            interp = interpreters.create()
        try:
            err = interpreters.exec(interp, "import venlora._native")
        finally:
            interpreters.destroy(interp)
        print(err.type.__name__, err.msg)
    """)
    if "No module named '_interpreters'" in r.stderr:
        pytest.skip("no sub-interpreter support module")
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("ImportError ")
