/*
 * Holds the Python module's function and class names as ordered tables and joins them to their
 * native bodies. The first lookup of a body or class entry builds one set of side tables: the
 * register functions run in turn, and a Registrar resolves each name to a row index and stores a
 * pointer there. Argument specs are built separately, on their own first use, by parsing the
 * parameter text in the rows. The tables are linked by position, so one index selects a function's
 * or class's name, body and spec. Once built, the side tables and specs are read and not changed.
 */
#include "py/registry.hpp"

#include "py/class_tables.hpp"

#include <vector>


namespace venlora::py {

// The position of a row is the function's index in function_body, function_spec and
// registration_order, so moving a row also moves its name in the registration sequence. A new row
// needs a larger kFunctionCount and a longer run in registration_order. Too few rows would compile
// but leave null names at the end, which function_index cannot compare. The parameter text is
// parsed by ArgumentSpec::from_signature, which keeps the names and the number of required ones
// and drops the default values. "train, seasonal_period=1" gives two parameters, one of them
// required.
const std::array<ModuleFunctionRow, kFunctionCount> kModuleFunctions = {{
    {"model_manifest_json", ""},
    {"categorical_fit_transform", "rows, targets, feature_schema_json=None, sample_weight=None, low_cardinality_threshold=16, smoothing=10.0"},
    {"categorical_transform", "rows, encoder_json"},
    {"validate_feature_schema_json", "payload"},
    {"geo_spatial_block_cv", "coords, n_folds, dataset_fingerprint, coordinate_crs_note, model_version, dependency_versions, random_seed=None, split_id=\"spatial_block_cv\""},
    {"geo_buffered_spatial_cv", "coords, n_folds, buffer_distance, dataset_fingerprint, coordinate_crs_note, model_version, dependency_versions, random_seed=None, split_id=\"buffered_spatial_cv\", backend=\"cpu\""},
    {"geo_group_spatial_cv", "groups, n_folds, dataset_fingerprint, coordinate_crs_note, model_version, dependency_versions, random_seed=None, split_id=\"group_spatial_cv\""},
    {"geo_rolling_origin_panel_split", "panel, min_train_size, horizon, step, dataset_fingerprint, coordinate_crs_note, model_version, dependency_versions, random_seed=None, split_id=\"rolling_origin_panel_split\""},
    {"geo_spatial_temporal_blocked_split", "coords, time, n_spatial_folds, min_train_time, horizon, dataset_fingerprint, coordinate_crs_note, model_version, dependency_versions, random_seed=None, split_id=\"spatial_temporal_blocked_split\""},
    {"utility_kalman_filter", "values, level_process_variance=0.05, trend_process_variance=0.005, observation_variance=1.0, horizon=0, interval_z=1.959963984540054"},
    {"utility_local_level_kalman_filter", "values, level_process_variance=0.05, observation_variance=1.0, horizon=0, interval_z=1.959963984540054"},
    {"utility_intermittent_demand_forecast", "values, horizon, method=\"croston\", alpha=0.1, beta=0.1"},
    {"utility_ordinary_kriging_predict", "observations, targets, range=1.0, nugget=1.0e-6, backend=\"cpu\""},
    {"utility_ordinary_kriging_predict_detailed", "observations, targets, range=1.0, nugget=1.0e-6, sill=1.0, variogram_model=\"exponential\", drift=\"ordinary\", anisotropy_angle_degrees=0.0, anisotropy_scaling=1.0, max_neighbors=None, min_neighbors=1, max_distance=None, backend=\"cpu\""},
    {"utility_ordinary_kriging_leave_one_out", "observations, range=1.0, nugget=1.0e-6, sill=1.0, variogram_model=\"exponential\", drift=\"ordinary\", anisotropy_angle_degrees=0.0, anisotropy_scaling=1.0, max_neighbors=None, min_neighbors=1, max_distance=None, backend=\"cpu\""},
    {"utility_empirical_variogram", "observations, bin_count=10, max_distance=None, anisotropy_angle_degrees=0.0, anisotropy_scaling=1.0, backend=\"cpu\""},
    {"utility_fit_ordinary_kriging_variogram", "observations, variogram_models=None, range_candidates=None, nugget_candidates=None, sill_candidates=None, bin_count=10, anisotropy_angle_degrees=0.0, anisotropy_scaling=1.0, backend=\"cpu\""},
    {"utility_ordinary_kriging_leave_one_out_diagnostics", "observations, range=1.0, nugget=1.0e-6, sill=1.0, variogram_model=\"exponential\", drift=\"ordinary\", anisotropy_angle_degrees=0.0, anisotropy_scaling=1.0, max_neighbors=None, min_neighbors=1, max_distance=None, backend=\"cpu\""},
    {"utility_series_forecast", "model, values, horizon, params_json=None"},
    {"graph_compute_directional_features", "node_count, edges, embeddings, edge_weights=None, edge_timestamps=None, feature_prefix=\"graph\", requested_features=None, backend=None"},
    {"graph_validate_directed_metapath", "steps, edge_types"},
    {"graph_materialize_source_target_pair_nodes", "edges, source_to_pair_relation=\"source_to_pair\", pair_to_target_relation=\"pair_to_target\", pair_node_prefix=\"od_pair\", include_original_edges=True"},
    {"rmsse_scale_value", "train, seasonal_period=1"},
    {"wrmsse_value", "series, seasonal_period=1"},
    {"aggregate_equal_level_wrmsse_value", "level_scores"},
    {"ordered_nonnegative_weights_value", "ids, raw_weights"},
    {"competition_forecast_metrics_value", "training_series, actuals, forecasts, seasonality, baseline_smape=None, baseline_mase=None"},
    {"forecast_candidate_choice_value", "source, candidate_scores, inner_origin_count=None"},
    {"forecast_validation_unavailable_candidate_choice_value", "model, validation_profile, available_candidates"},
    {"forecast_candidate_validation_cutoff_indices_value", "timestamp_count, horizon, validation_profile=None"},
    {"forecast_magnitude_guard_allows_value", "forecast_max_abs, training_max_abs"},
    {"forecast_requires_lag_spine_value", "source, season_length, horizon"},
    {"forecast_seasonal_naive_candidate_value", "values, season_length"},
    {"forecast_trend_candidate_value", "values, step, season_length, mode"},
    {"forecast_calendar_profile_candidate_value", "values, day_of_months, target_day_of_month, mode, elapsed_phase_period=None"},
    {"forecast_validation_ensemble_weights_value", "candidate_scores"},
    {"forecast_shared_candidate_names_value", ""},
    {"forecast_selectable_candidate_names_value", "model, source"},
    {"forecast_include_autostats_candidate_value", "source, season_length, horizon"},
    {"forecast_candidate_complexity_rank_value", "candidate"},
    {"forecast_native_auto_raw_candidate_is_confident_value", "selected_candidate=None, inner_raw_relative_rmse_gain=None"},
    {"forecast_lag_origin_consistency_guard_value", "candidate, source, lag_scores, candidate_scores"},
    {"forecast_relative_loss_displacement_allowed_value", "baseline_loss, candidate_loss, min_relative_gain"},
    {"forecast_stable_magnitude_candidate_choice_value", "selected_candidate, candidate_scores, candidate_forecast_max_abs, training_max_abs, inner_origin_count=None"},
    {"forecast_proportional_total_reconciliation_value", "base_values, target_total, gamma"},
    {"forecast_hierarchy_reconcile_value", "hierarchy, base_forecasts, method=\"bottom_up\", variances=None, residuals=None, shrinkage=0.5, level=None, backend=None"},
    {"forecast_weighted_blend_candidate_value", "primary_forecast, secondary_forecast, primary_weight"},
    {"prob_pinball_loss_value", "actual, prediction, quantile, backend=None, sample_weight=None"},
    {"prob_interval_coverage_value", "actual, lower, upper, backend=None, sample_weight=None"},
    {"prob_mean_interval_width_value", "lower, upper, backend=None, sample_weight=None"},
    {"prob_brier_score_value", "targets, probabilities, backend=None, sample_weight=None"},
    {"prob_crps_approximation_value", "actual, quantiles, predictions, backend=None"},
    {"prob_weighted_interval_score_value", "actual, median, intervals, backend=None"},
    {"prob_pit_bins_value", "actual, quantiles, predictions, bins, backend=None"},
    {"prob_conditional_flow_fit_value", "hidden, residuals, quantiles, sample_count, backend=None"},
    {"prob_conditional_flow_predict_value", "artifact_json, hidden, actual=None"},
    {"prob_diffusion_scenario_generate_value", "point_forecast, edges, scenario_count, diffusion_steps, shock_scale, backend=None"},
    {"prob_split_conformal_residual_quantile_value", "actual, prediction, alpha, train_end_exclusive, calibration_start, calibration_end_exclusive, test_start"},
    {"prob_weighted_conformal_residual_quantile_value", "actual, prediction, weights, alpha, train_end_exclusive, calibration_start, calibration_end_exclusive, test_start"},
    {"prob_group_conformal_residual_quantiles_value", "actual, prediction, groups, alpha, train_end_exclusive, calibration_start, calibration_end_exclusive, test_start"},
    {"prob_rolling_origin_conformal_residual_quantiles_value", "actual, prediction, cutoffs, alpha"},
    {"prob_nearest_conformal_residual_quantiles_value", "actual, prediction, calibration_x, calibration_y, query_x, query_y, neighbor_count, alpha, train_end_exclusive, calibration_start, calibration_end_exclusive, test_start, backend=None"},
    {"prob_benchmark_calibration_report_fields_value", "actual, lower, upper, horizons, spatial_blocks, residual_morans_i_after_calibration=None"},
    {"portfolio_summary_value", "decisions"},
    {"extreme_portfolio_decisions_value", "asset_rows"},
    {"rank_hit_rates_value", "asset_rows, bucket_count=5"},
    {"rank_buckets_value", "values, bucket_count=5"},
    {"rank_scored_assets_value", "asset_rows, bucket_count, calibration_probabilities, shrinkage"},
    {"rank_portfolio_summary_value", "asset_rows, bucket_count, calibration_probabilities, shrinkage"},
    {"rank_portfolio_decision_loss_value", "asset_rows, bucket_count, calibration_probabilities, shrinkage, rps_tiebreak_weight"},
    {"rank_probability_calibration_value", "actual_buckets, predicted_buckets, bucket_count, validation_support"},
    {"calibrated_rank_bucket_probabilities_value", "predicted_bucket, bucket_count, calibration_probabilities, shrinkage"},
    {"sequence_validate_value", "frame_json"},
    {"sequence_state_space_value", "series_json, reference_json, config_json=None, method=\"ekf\""},
    {"sequence_reference_path_viterbi_value", "series_json, reference_json, config_json=None"},
    {"sequence_reference_path_posterior_mean_value", "series_json, reference_json, config_json=None"},
    {"sequence_blend_value", "candidates_json, weights_json=None, actuals_json=None, mode=\"fixed\""},
    {"sequence_validate_oof_meta_training_value", "rows_json"},
    {"sequence_generate_group_oof_candidate_rows_value", "fold_json"},
    {"sequence_group_error_summary_value", "rows_json"},
    {"h3_normalize_id_text", "value"},
    {"s2_normalize_id_text", "value"},
    {"h3_normalize_resolution_value", "value, field_name"},
    {"s2_normalize_level_value", "value, field_name"},
    {"geo_normalize_coordinate_value", "value, field_name"},
    {"geo_clockwise_bearing_unit_vector_value", "origin_x, origin_y, destination_x, destination_y"},
    {"geo_initial_bearing_unit_vector_latlng_value", "origin_latitude, origin_longitude, destination_latitude, destination_longitude"},
    {"geo_route_feature_vector_value", "origin_x, origin_y, destination_x, destination_y"},
    {"geo_radial_anchor_distances_value", "point_x, point_y, anchors, backend=\"cpu\""},
    {"geo_route_feature_rows_value", "origins, destinations, backend=\"cpu\""},
    {"geo_clockwise_bearing_unit_vector_rows_value", "origins, destinations, backend=\"cpu\""},
    {"geo_initial_bearing_unit_vector_rows_latlng_value", "origins, destinations, backend=\"cpu\""},
    {"geo_rbf_anchor_features_value", "point_x, point_y, anchors, length_scale, backend=\"cpu\""},
    {"geo_radial_anchor_distance_rows_value", "points, anchors, backend=\"cpu\""},
    {"geo_rbf_anchor_feature_rows_value", "points, anchors, length_scale, backend=\"cpu\""},
    {"geo_local_frame_features_value", "point_x, point_y, origin_x, origin_y, axis_east, axis_north"},
    {"geo_local_frame_feature_rows_value", "points, origin, axis, backend=\"cpu\""},
    {"h3_validate_parent_resolutions_value", "resolution, parent_resolutions"},
    {"s2_validate_parent_levels_value", "level, parent_levels"},
    {"h3_scaffold_parent_id_value", "cell, resolution, parent_resolution"},
    {"h3_expand_sparse_set_value", "values, resolution, parent_resolutions"},
    {"geo_assemble_sparse_row_value", "child, parents"},
    {"geo_assemble_sparse_column_value", "children, parent_columns"},
    {"geo_assemble_route_sparse_rows_value", "route_cells"},
    {"geo_validate_equal_row_count_value", "name, actual, expected"},
    {"geo_causal_synthetic_did_summary", "rows, spatial_weights, intervention_time, seed, placebo_n, backend=None"},
    {"geo_causal_design_summary", "rows, spatial_weights, intervention_time, seed, candidate_count, placebo_n, backend=None"},
    {"geo_causal_spatial_placebos", "rows, spatial_weights, intervention_time, seed, n, backend=None"},
    {"geo_causal_spillover_diagnostics", "rows, spatial_weights, backend=None"},
    {"geo_causal_representation_report_value", "features, outcomes, regions, heldout_region, backend=None"},
    {"weighted_overlay", "points, zones, weights, origin=None, zone_priority_multiplier=True, kernel=\"none\", bandwidth_meters=None, distance_alpha=0.0, precision=6, include_debug=False"},
    {"forecast_parse_frequency", "value"},
    {"forecast_evaluate_metrics", "forecast, actuals, training_actuals=None, mase_seasonality=None"},
    {"graph_st_available_backends_value", ""},
    {"geostats_empirical_semivariogram_value", "coords, values, bin_count=12, max_distance=None, anisotropy_angle_degrees=0.0, anisotropy_scaling=1.0, backend=None"},
    {"geostats_directional_lane_distance_matrix_value", "lanes, mode=\"forward\", origin_weight=1.0, destination_weight=1.0"},
    {"geostats_deterministic_neighbors_value", "coords, targets, k, backend=None"},
    {"geostats_fit_variogram_wls_value", "bins, kernels, range_candidates, sill_candidates, nugget_candidates, backend=None"},
    {"deep_response_curve_fit_value", "rows_json, response_type, monotone=None, backend=None"},
    {"deep_response_curve_predict_value", "artifact_json, rows_json"},
    {"deep_event_outcome_fit_value", "features_json, labels, backend=None"},
    {"deep_event_outcome_predict_value", "artifact_json, features_json"},
    {"deep_directional_pair_predict_value", "rows_json"},
    {"deep_directional_pair_fit_value", "rows_json, options_json=None, backend=None"},
    {"deep_directional_pair_predict_artifact_value", "artifact_json, rows_json"},
    {"deep_service_residual_fit_value", "rows_json, backend=None"},
    {"deep_service_residual_predict_value", "artifact_json, rows_json"},
    {"deep_available_backends_value", ""},
    {"accelerator_capabilities_value", ""},
    {"accelerator_dispatch_report_value", "backend=None, len=4096"},
    {"accelerator_dense_layer_value", "features, weights, biases, backend=None"},
    {"accelerator_affine_scores_value", "features, means, weights, intercepts, backend=None"},
    {"accelerator_csr_diffusion_value", "indptr, indices, weights, values, channels, backend=None"},
    {"accelerator_graph_smooth_value", "indptr, indices, weights, values, smoothing, iterations, backend=None"},
    {"accelerator_csr_diffusion_backward_value", "indptr, indices, weights, values, output_grad, channels, backend=None"},
    {"accelerator_csr_row_softmax_value", "indptr, logits, backend=None"},
    {"accelerator_csr_row_softmax_backward_value", "indptr, weights, output_grad, backend=None"},
    {"accelerator_layer_norm_value", "values, gamma, beta, rows, width, backend=None"},
    {"accelerator_pair_sigmoid_scores_value", "embeddings, pairs, backend=None"},
    {"accelerator_adamw_step_value", "parameters, first_moment, second_moment, gradients, step, learning_rate, weight_decay, backend=None"},
    {"accelerator_scalar_graph_value", "initial_values, opcodes, left, right, backend=None"},
    {"accelerator_scalar_graph_train_step_value", "initial_values, opcodes, left, right, parameter_ids, loss, parameters, first_moment, second_moment, step, learning_rate, weight_decay, backend=None"},
    {"accelerator_train_tanh_mlp_value", "inputs, targets, hidden_size, epochs, learning_rate, parameters, backend=None"},
    {"accelerator_pairwise_squared_distances_value", "left, right, backend=None"},
    {"accelerator_workload_decision_value", "backend, operation, workload_size, minimum_accelerated_size"},
    {"deep_backend_dispatch_report_value", "backend=None, len=4096"},
    {"deep_constrained_decision_select_value", "candidates_json, objective, constraints_json, fallback, risk_aversion=None"},
    {"deep_choice_set_transformer_report_value", "candidates_json, temperature=1.0, monotone_candidate_value=None, backend=None"},
    {"deep_temporal_entity_fit_value", "y_json, lookback, horizon, backend=None"},
    {"deep_temporal_entity_predict_value", "artifact_json, horizon"},
    {"deep_graph_neural_operator_predict_value", "field_values_json, coordinates_json, edges, exogenous_fields_json, smoothing, coordinate_scale, backend=None"},
    {"deep_neural_operator_synthetic_benchmark_value", ""},
}};

// These names must stand in the same order as kClassRows, because class_index searches here and
// its result is then used to index kClassRows. A swap in one table alone would attach constructors
// and callables to the wrong class without any lookup failing. The order also fixes which classes
// fall into the first run of 15 in registration_order: SpatialTwoStageLeastSquares, at index 14,
// closes it and ForecastFrame, at index 15, opens the second run.
const std::array<const char*, kClassCount> kClassNames = {
    "VenloraRegressor",
    "QuantileRegressorSet",
    "NearestNeighborGPRegressor",
    "VenloraClassifier",
    "VenloraRanker",
    "CoordinateMatrix",
    "TimeIndex",
    "PanelIndex",
    "GeoSpatialWeights",
    "SplitManifest",
    "SpatialWeights",
    "SpatialLagRegressor",
    "SpatialErrorRegressor",
    "SpatialDurbinRegressor",
    "SpatialTwoStageLeastSquares",
    "ForecastFrame",
    "ForecastResult",
    "ForecastFold",
    "RollingOriginSplitter",
    "ForecastMetricSet",
    "BacktestFoldResult",
    "BacktestResult",
    "RollingOriginBacktester",
    "NaiveForecaster",
    "SeasonalNaiveForecaster",
    "ThetaForecaster",
    "OptimizedThetaForecaster",
    "PiecewiseLinearSeasonalForecaster",
    "ETSForecaster",
    "ArimaForecaster",
    "AutoARIMAForecaster",
    "AutoStatsBank",
    "CrostonForecaster",
    "SbaForecaster",
    "TsbForecaster",
    "KalmanForecaster",
    "LocalLevelKalmanForecaster",
    "AutoKalmanForecaster",
    "AutoLocalLevelKalmanForecaster",
    "KrigingForecaster",
    "SpatialPiecewiseKrigingForecaster",
    "GraphTemporalFrame",
    "MarketPanelFrame",
    "MarketStructureForecaster",
    "DCRNNForecaster",
    "STAEformerForecaster",
    "GraphWaveNetForecaster",
    "PropagationDelayGraphForecaster",
    "PaperGraphTransformerForecaster",
    "NBeatsForecaster",
    "NHiTSForecaster",
    "NeuralPanelForecaster",
    "LaneNeuralPanelForecaster",
    "AutoForecastModel",
    "VenloraLagForecaster",
    "VenloraDirectForecaster",
    "RectifiedRecursiveForecaster",
    "WeightedEnsembleForecaster",
    "NeuralEmbeddingFeatures",
    "GraphSageEncoder",
    "Node2VecEncoder",
    "StandaloneNeuralEmbeddingRegressor",
    "StandaloneNode2VecRegressor",
    "StandaloneGraphSageRegressor",
    "StandaloneHeteroGraphSageRegressor",
    "StandaloneHinSageRegressor",
    "StandaloneNode2VecLinkPredictor",
    "StandaloneGraphSageLinkPredictor",
    "StandaloneHeteroGraphSageLinkPredictor",
    "StandaloneHinSageLinkPredictor",
    "HeteroGraphSageEncoder",
    "HinSageEncoder",
};

namespace {
// Maps a function name to its row by a linear scan that compares the text, not the pointers. The
// cost is paid while the tables are being built, since the two Registrar::function overloads are
// the callers; later lookups go straight by index. If a name stood in two rows, the first would
// win and the second would never receive a body.
std::size_t function_index(std::string_view name) {
  for (std::size_t i = 0; i < kFunctionCount; ++i)
    if (name == kModuleFunctions[i].name) return i;
  // A misspelt name in a register function stops the build of the tables here. Returning a default
  // index instead would overwrite the body of an unrelated function.
  throw InternalFailure("unknown module function");
}

// Works like function_index for classes. The result serves three tables at once: the class
// entries, the constructors and kClassRows, which is why they must share one order.
std::size_t class_index(std::string_view name) {
  for (std::size_t i = 0; i < kClassCount; ++i)
    if (name == kClassNames[i]) return i;
  throw InternalFailure("unknown class");
}

// Holds what the register functions supply. The vectors get their full size at construction, so a
// Registrar assigns to existing elements and never appends, and an index from the name tables is
// valid from the start. An element nobody fills keeps its null members, which is how a reader
// tells that a body is not built.
struct Tables {
  std::vector<FunctionBody> functions = std::vector<FunctionBody>(kFunctionCount);
  std::vector<ClassEntry> classes = std::vector<ClassEntry>(kClassCount);
  // Callables of all classes share this one vector, laid out like kClassCallables, so its index is
  // a global callable index and not a position within a class.
  std::vector<CallableBody> callables = std::vector<CallableBody>(kClassCallableCount);
  // There is one slot per class, including classes that have no constructor, so that the class
  // index can be used without translation.
  std::vector<ConstructorBody> constructors = std::vector<ConstructorBody>(kClassCount);
};

// Finds a callable within the slice of kClassCallables that belongs to one class. The returned
// index counts from the start of the whole table: with first_callable 10 and callable_count 3, the
// candidates are 10, 11 and 12. Restricting the search to the slice lets different classes use the
// same method name.
std::size_t callable_index(std::string_view class_name, std::string_view name, CallableKind kind) {
  const ClassRow& row = kClassRows[class_index(class_name)];
  for (std::size_t g = row.first_callable; g < std::size_t(row.first_callable) + row.callable_count; ++g) {
    const ClassCallableRow& c = kClassCallables[g];
    // Getters and methods are matched as two separate groups, so a getter registration cannot land
    // on a method of the same name, nor the reverse. Among methods the exact kind is left out of
    // the match, so that a wrong choice between method and noargs reaches the assertion below
    // rather than being reported as an unknown name.
    bool getter = c.kind == CallableKind::Getter;
    if (name == c.name && getter == (kind == CallableKind::Getter)) {
      // The two conventions fill different members of CallableBody. A body stored under the wrong
      // one would leave the member that fits the row's kind null. Kinds other than NoArgsMethod
      // are not told apart here, so Registrar::method also accepts rows for class and static
      // methods.
      VL_ASSERT((kind == CallableKind::NoArgsMethod) == (c.kind == CallableKind::NoArgsMethod),
                "a body registered with the wrong calling convention");
      return g;
    }
  }
  // Reached when the class exists but its slice has no entry with this name in the requested
  // group, for example when a getter is registered under the name of a method.
  throw InternalFailure("unknown class callable");
}

// Built on first use from what each family registers; the table rows above
// stay exactly the public interface.
const Tables& tables() {
  // A function-local static is initialised once, even if several threads arrive together. If a
  // register function throws, the static stays uninitialised and the next call starts again with
  // fresh tables. The register functions must not call function_body, class_entry, callable_body
  // or constructor_body, because those would enter this initialisation again while it is still
  // running.
  static const Tables t = [] {
    Tables t;
    // The Registrar holds references to the vectors of the local Tables, so it may be used during
    // these calls but must not be kept by a register function after it returns.
    Registrar r{t.functions, t.classes, t.callables, t.constructors};
    // The order of the calls matters just where two families register the same name: assignments
    // replace what was there, so the later call would win.
    register_metric_bodies(r);
    register_forecast_bodies(r);
    register_booster_bodies(r);
    register_rank_metric_bodies(r);
    return t;
  }();
  return t;
}
}  // namespace

// The overload is picked by the type of the function pointer, and each writes its own member of
// FunctionBody, leaving the other as it was. The body must match the row: a function with an empty
// parameter list takes the NoArgsBody form, and one with parameters the VectorBody form.
void Registrar::function(std::string_view name, VectorBody body) { functions[function_index(name)].vector = body; }
void Registrar::function(std::string_view name, NoArgsBody body) { functions[function_index(name)].noargs = body; }
// Replaces the whole entry, so the definition function and the type cell have to arrive together,
// as class_entry_of builds them.
void Registrar::klass(std::string_view name, ClassEntry entry) { classes[class_index(name)] = entry; }

// Stores the body that creates instances of a class. The slot is found by class index alone,
// because a class has at most one constructor.
void Registrar::constructor(std::string_view class_name, ConstructorBody body) {
  // A null constructor_params means that the class cannot be constructed from Python arguments,
  // while an empty string means a constructor that takes none. The test is on the pointer, so the
  // second case passes.
  VL_ASSERT(kClassRows[class_index(class_name)].constructor_params, "the class has no constructor");
  constructors[class_index(class_name)] = body;
}
// For callables that receive arguments, and for class and static methods. The body goes into the
// vector member of the row's CallableBody.
void Registrar::method(std::string_view class_name, std::string_view name, MethodBody body) {
  callables[callable_index(class_name, name, CallableKind::Method)].vector = body;
}
// For instance methods without parameters. The row must be marked NoArgsMethod, otherwise the
// assertion in callable_index fails.
void Registrar::noargs(std::string_view class_name, std::string_view name, NoArgsMethodBody body) {
  callables[callable_index(class_name, name, CallableKind::NoArgsMethod)].noargs = body;
}
// For attributes read without a call. The name is searched among the getters of the class, so a
// method with the same name is passed over.
void Registrar::getter(std::string_view class_name, std::string_view name, GetterBody body) {
  callables[callable_index(class_name, name, CallableKind::Getter)].getter = body;
}

// Returns a copy of the small pointer struct, in which at most the member for the callable's kind
// is set. The index is not range-checked here, so it must be below kClassCallableCount. The first
// call to this or a sibling lookup pays for building all the tables.
CallableBody callable_body(std::size_t g) { return tables().callables[g]; }
// Takes a class index, not a callable index. A class without a constructor still has a slot here,
// and the assertion in Registrar::constructor keeps it unfilled.
ConstructorBody constructor_body(std::size_t c) { return tables().constructors[c]; }

// Gives the parsed parameters of a class callable under its global index. All specs are parsed on
// the first call and the vector is not touched afterwards, so the returned reference stays valid
// and may be held. This does not go through tables(), so a spec is available even when the
// callable has no body.
const ArgumentSpec& callable_spec(std::size_t g) {
  static const std::vector<ArgumentSpec> specs = [] {
    std::vector<ArgumentSpec> v;
    v.reserve(kClassCallableCount);
    // The specs must be appended in table order, since the position is the index. Each row leads
    // back to its class through class_index, and that name becomes the prefix in error messages,
    // as in "Class.method()".
    for (const auto& c : kClassCallables)
      v.push_back(ArgumentSpec::from_signature(c.name, c.params, kClassRows[c.class_index].name));
    return v;
  }();
  return specs[g];
}

// Gives the parsed constructor parameters under the class index. Errors name the callable as
// "Class.__new__()", because "__new__" is passed as the function name.
const ArgumentSpec& constructor_spec(std::size_t c) {
  static const std::vector<ArgumentSpec> specs = [] {
    std::vector<ArgumentSpec> v;
    // A class without a constructor still gets a spec, parsed from an empty string. Skipping it
    // would shift the specs of the classes after it, and passing its null pointer on as a
    // string_view would be undefined.
    for (const auto& row : kClassRows)
      v.push_back(ArgumentSpec::from_signature("__new__", row.constructor_params ? row.constructor_params : "", row.name));
    return v;
  }();
  return specs[c];
}

// The index is a row of kModuleFunctions and is not range-checked. Both members are null for a
// function that no family has registered, so a caller tests them before use.
FunctionBody function_body(std::size_t index) { return tables().functions[index]; }
// The index is a position in kClassNames. A null definition or cell marks a class that is not
// ready to be registered.
ClassEntry class_entry(std::size_t index) { return tables().classes[index]; }

// Returns a string literal with static storage, which the caller must not free, or null for a
// function without prose documentation. The signature line is not part of the text.
const char* function_documentation(std::size_t index) {
  // The name is compared instead of a fixed index so that the text stays with its function when
  // rows are inserted. Wrapping it in a string_view compares characters; two bare pointers would
  // compare addresses.
  if (std::string_view(kModuleFunctions[index].name) == "validate_feature_schema_json") {
    return "Validate a serialised feature schema against the contract of the native core.\n"
           "\n"
           "Python wrappers normalize ergonomic schema declarations, but the final\n"
           "payload is always checked here before it crosses into dataset/model code.\n"
           "Keeping this validation at the native boundary prevents custom Python\n"
           "schema providers from bypassing duplicate-name, length, or periodic-field\n"
           "checks implemented by `venlora-core`.";
  }
  return nullptr;
}

// Builds the fixed sequence of module names by taking runs from the two tables in turn. Within
// each table the order is kept; just the interleaving is decided here. The result has slot 0 for
// function 0, slots 1 to 15 for classes 0 to 14, slots 16 to 23 for functions 1 to 8, slots 24 to
// 80 for classes 15 to 71, and slots 81 to 223 for functions 9 to 151.
std::array<Registration, kRegistrationCount> registration_order() {
  std::array<Registration, kRegistrationCount> order{};
  // k is the next free slot of the result, while f and c are the next unused rows of the function
  // and class tables. The lambdas share them by reference, so each run continues where the
  // previous run of its kind stopped.
  std::size_t k = 0, f = 0, c = 0;
  auto functions = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) order[k++] = {false, f++};
  };
  auto classes = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) order[k++] = {true, c++};
  };
  // The run lengths must add up to the table sizes: 1 + 8 + 143 = 152 functions and 15 + 57 = 72
  // classes. A larger total would write past the array, and a smaller one would leave trailing
  // entries that repeat function 0. Nothing checks the sums, so they have to be changed together
  // with the counts in the header.
  functions(1);
  classes(15);
  functions(8);
  classes(57);
  functions(143);
  return order;
}

// Gives the parsed parameters of a module function under its row index, with the same one-time
// build and lasting reference as callable_spec.
const ArgumentSpec& function_spec(std::size_t index) {
  static const std::vector<ArgumentSpec> specs = [] {
    std::vector<ArgumentSpec> s;
    s.reserve(kFunctionCount);
    // No class name is passed, so messages use the bare form: three positional arguments to
    // rmsse_scale_value give "rmsse_scale_value() takes from 1 to 2 positional arguments but 3
    // were given".
    for (const auto& row : kModuleFunctions) s.push_back(ArgumentSpec::from_signature(row.name, row.params));
    return s;
  }();
  return specs[index];
}

}  // namespace venlora::py
