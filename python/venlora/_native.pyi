# Generated from interface/*.toml by interface/generate.py --stub: edit the data, not this file.
import os
from typing import Any, Self, final

import numpy as np
from numpy.typing import NDArray

# The annotations the interface files use.
_FloatArray = NDArray[np.float64]
_IntArray = NDArray[np.int64]
_UIntArray = NDArray[np.uint64]
_FilePath = str | os.PathLike[str]

__all__ = [
    "model_manifest_json",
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
    "categorical_fit_transform",
    "categorical_transform",
    "validate_feature_schema_json",
    "geo_spatial_block_cv",
    "geo_buffered_spatial_cv",
    "geo_group_spatial_cv",
    "geo_rolling_origin_panel_split",
    "geo_spatial_temporal_blocked_split",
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
    "utility_kalman_filter",
    "utility_local_level_kalman_filter",
    "utility_intermittent_demand_forecast",
    "utility_ordinary_kriging_predict",
    "utility_ordinary_kriging_predict_detailed",
    "utility_ordinary_kriging_leave_one_out",
    "utility_empirical_variogram",
    "utility_fit_ordinary_kriging_variogram",
    "utility_ordinary_kriging_leave_one_out_diagnostics",
    "utility_series_forecast",
    "graph_compute_directional_features",
    "graph_validate_directed_metapath",
    "graph_materialize_source_target_pair_nodes",
    "rmsse_scale_value",
    "wrmsse_value",
    "aggregate_equal_level_wrmsse_value",
    "ordered_nonnegative_weights_value",
    "competition_forecast_metrics_value",
    "forecast_candidate_choice_value",
    "forecast_validation_unavailable_candidate_choice_value",
    "forecast_candidate_validation_cutoff_indices_value",
    "forecast_magnitude_guard_allows_value",
    "forecast_requires_lag_spine_value",
    "forecast_seasonal_naive_candidate_value",
    "forecast_trend_candidate_value",
    "forecast_calendar_profile_candidate_value",
    "forecast_validation_ensemble_weights_value",
    "forecast_shared_candidate_names_value",
    "forecast_selectable_candidate_names_value",
    "forecast_include_autostats_candidate_value",
    "forecast_candidate_complexity_rank_value",
    "forecast_native_auto_raw_candidate_is_confident_value",
    "forecast_lag_origin_consistency_guard_value",
    "forecast_relative_loss_displacement_allowed_value",
    "forecast_stable_magnitude_candidate_choice_value",
    "forecast_proportional_total_reconciliation_value",
    "forecast_hierarchy_reconcile_value",
    "forecast_weighted_blend_candidate_value",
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
    "portfolio_summary_value",
    "extreme_portfolio_decisions_value",
    "rank_hit_rates_value",
    "rank_buckets_value",
    "rank_scored_assets_value",
    "rank_portfolio_summary_value",
    "rank_portfolio_decision_loss_value",
    "rank_probability_calibration_value",
    "calibrated_rank_bucket_probabilities_value",
    "sequence_validate_value",
    "sequence_state_space_value",
    "sequence_reference_path_viterbi_value",
    "sequence_reference_path_posterior_mean_value",
    "sequence_blend_value",
    "sequence_validate_oof_meta_training_value",
    "sequence_generate_group_oof_candidate_rows_value",
    "sequence_group_error_summary_value",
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
    "geo_causal_synthetic_did_summary",
    "geo_causal_design_summary",
    "geo_causal_spatial_placebos",
    "geo_causal_spillover_diagnostics",
    "geo_causal_representation_report_value",
    "weighted_overlay",
    "forecast_parse_frequency",
    "forecast_evaluate_metrics",
    "graph_st_available_backends_value",
    "geostats_empirical_semivariogram_value",
    "geostats_directional_lane_distance_matrix_value",
    "geostats_deterministic_neighbors_value",
    "geostats_fit_variogram_wls_value",
    "deep_response_curve_fit_value",
    "deep_response_curve_predict_value",
    "deep_event_outcome_fit_value",
    "deep_event_outcome_predict_value",
    "deep_directional_pair_predict_value",
    "deep_directional_pair_fit_value",
    "deep_directional_pair_predict_artifact_value",
    "deep_service_residual_fit_value",
    "deep_service_residual_predict_value",
    "deep_available_backends_value",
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
    "deep_backend_dispatch_report_value",
    "deep_constrained_decision_select_value",
    "deep_choice_set_transformer_report_value",
    "deep_temporal_entity_fit_value",
    "deep_temporal_entity_predict_value",
    "deep_graph_neural_operator_predict_value",
    "deep_neural_operator_synthetic_benchmark_value",
]


def model_manifest_json() -> str:
    """A fixed JSON list of the 16 model families: key, tier, backend, task, artifact_version (2 in every entry), dependencies and evidence_level, labels that give no file version and no package this build needs."""

@final
class VenloraRegressor:
    """Gradient-boosted regression trees: histogram splits, spatial, periodic and sparse-set candidates, linear leaves, graph smoothing and TreeSHAP; splitters auto, axis, axis_histogram:N, diagonal_2d, gaussian_2d, periodic_time, periodic:P, sparse_set; monotonic_constraints of -1, 0 or 1 (checked at fit) need constant leaves."""
    def __new__(cls, n_estimators: int = 100, learning_rate: float = 0.05, max_depth: int = 4, min_samples_leaf: int = 20, min_gain: float = 1e-8, loss: str = "l2", quantile_alpha: float = 0.5, huber_delta: float = 1.0, log_offset: float = 1.0, splitters=None, leaf_predictor: str = "constant", linear_leaf_features=None, l2_regularization: float = 1.0, constant_l2_regularization: float = 0.0, fuzzy: bool = False, fuzzy_bandwidth: float = 0.0, fuzzy_kernel: str = "linear", n_threads=None, monotonic_constraints=None, graph_indptr=None, graph_indices=None, graph_weights=None, graph_smoothing: float = 0.0, graph_smoothing_iterations: int = 4, backend: str = "cpu") -> Self: ...
    def fit(self, x, y, sample_weight=None, sparse_sets=None, feature_schema_json: str | None = None) -> None: ...
    def fit_arrays(self, x: _FloatArray, y: _FloatArray, sample_weight=None, sparse_offsets=None, sparse_ids=None, feature_schema_json: str | None = None) -> None:
        """Fit on a float64 matrix x (2-D) and vector y, each one contiguous block (np.ascontiguousarray), with sparse-set columns as lists holding one CSR offsets array and one ids array per column."""
    def fit_mixed(self, x, y, sparse_sets, feature_schema_json=None, sample_weight=None) -> None:
        """Fit on a dense matrix together with sparse-set columns of per-row id lists."""
    def predict(self, x, sparse_sets=None) -> list[float]:
        """Predict for rows of numbers; rows with fewer columns than fitted are refused, wider ones are read up to feature_count without an error."""
    def predict_arrays(self, x: _FloatArray, sparse_offsets=None, sparse_ids=None) -> _FloatArray:
        """Predict for a contiguous float64 matrix as a NumPy array, with sparse-set columns as lists of CSR offsets and ids arrays, one per column."""
    def predict_mixed(self, x, sparse_sets) -> list[float]:
        """Predict for a dense matrix together with sparse-set columns of per-row id lists; wider rows are read up to feature_count without an error."""
    def predict_additive(self, x, sparse_sets=None) -> list[list[float]]:
        """Per row, the initial prediction and each tree's contribution: their sum is the raw prediction, untransformed; wider rows are read up to feature_count."""
    def predict_additive_arrays(self, x: _FloatArray, sparse_offsets=None, sparse_ids=None) -> list[list[float]]:
        """predict_additive for a dense matrix with CSR sparse-set inputs."""
    def predict_feature_contributions_arrays(self, x: _FloatArray) -> list[list[float]]:
        """Exact path-dependent TreeSHAP values per row of a C-ordered float64 matrix, the base value last; refuses log_l2, linear leaves, fuzzy routing and trees holding a non-axis split."""
    def feature_contribution_base_value(self) -> float:
        """The base value that the TreeSHAP contributions of every row start from; refused for the models that the contributions refuse."""
    def tree_shap_ensemble_json(self) -> str:
        """The ensemble as JSON in the form of SHAP's TreeExplainer dict models (make each tree's lists NumPy arrays first); refuses log_l2, linear leaves, fuzzy routing and trees holding a non-axis split."""
    def save(self, path: _FilePath) -> None: ...
    def save_weights(self, path: _FilePath) -> None:
        """Save the fitted model inside a weights artifact (type, versions, back end); load refuses that form, load_weights reads it."""
    @staticmethod
    def load(path: _FilePath) -> VenloraRegressor: ...
    @staticmethod
    def load_weights(path: _FilePath) -> VenloraRegressor:
        """Load a model saved by save_weights or by save."""
    @property
    def backend(self) -> str: ...
    @property
    def selected_backend(self) -> str: ...
    @property
    def n_estimators(self) -> int: ...
    @property
    def learning_rate(self) -> float: ...
    @property
    def max_depth(self) -> int: ...
    @property
    def min_samples_leaf(self) -> int: ...
    @property
    def min_gain(self) -> float:
        """The smallest gain a split needs: the drop in squared error summed over the node's rows, in the target's unit squared (under loss l1 the drop in absolute error, in the target's unit) and the weights' unit, so give small targets near unit 1 or lower it, and keep sample weights near 1 (weights scaled down by a small constant remove splits)."""
    @property
    def splitters(self) -> list[str] | None:
        """The split searches, the whole search: a list without auto, axis or axis_histogram:N makes no axis splits, and where no family named can use a column the trees have no split (name axis beside the extras); without a schema gaussian_2d and diagonal_2d pair columns 0 and 1 only, with one every pair of Spatial columns (else of Numeric ones), the diagonal normals being (1, 1), (1, -1) and (-1, 1); a periodic interval ends at the first and last training values inside it; with a schema sparse_set's dense column == id splits need Numeric columns and no sparse-set column; axis_histogram:N spaces the edges of a whole-number column evenly and of any other at quantiles, so a column's unit can change its bins; gaussian_2d's disc centres and periodic values within 1e-12 of each other are merged, in the columns' own unit."""
    @property
    def loss(self) -> str: ...
    @property
    def quantile_alpha(self) -> float: ...
    @property
    def huber_delta(self) -> float:
        """Where the huber loss turns from squared to absolute, in the target's unit: scale it with the target."""
    @property
    def log_offset(self) -> float:
        """The offset of log_l2's ln(y + offset), which must be 1.0 and is in the target's unit, so the target's unit changes the loss."""
    @property
    def leaf_predictor(self) -> str: ...
    @property
    def linear_leaf_features(self):
        """Column indices of the linear leaves' models, empty meaning every column; splits are chosen as for constant leaves and the ridge is fitted in each finished leaf; without the ridge its slopes are the same in any unit and level while a column spreads over more than 2^-40 of its mean on the leaf's rows, else the column gets 0."""
    @property
    def l2_regularization(self) -> float:
        """The ridge of the linear leaves' models; it does nothing to constant leaves (constant_l2_regularization is theirs)."""
    @property
    def constant_l2_regularization(self) -> float: ...
    @property
    def fuzzy(self) -> bool:
        """Whether splits are soft; with fuzzy_bandwidth above 0 they are on every splitter, axis_histogram:N scoring its bin edges by soft routing of the rows."""
    @property
    def fuzzy_bandwidth(self) -> float: ...
    @property
    def fuzzy_kernel(self) -> str: ...
    @property
    def n_threads(self): ...
    @property
    def monotonic_constraints(self): ...
    @property
    def graph_indptr(self): ...
    @property
    def graph_indices(self): ...
    @property
    def graph_weights(self): ...
    @property
    def graph_smoothing(self) -> float:
        """How strongly each tree's leaf values are pulled toward those of the leaves the row graph connects: the graph_smoothing_iterations passes near the solution of (D + graph_smoothing*L) x = D leaves, D the leaves' row weights (hessian sums for Newton-step leaves, plus constant_l2_regularization where it shrinks them) over their mean, so joined leaves meet at their rows' level; on a graph stored both ways as conjugate-gradient steps preconditioned by D per group of joined leaves that keep the group's weighted total (of D x) and never move away from the solution."""
    @property
    def graph_smoothing_iterations(self) -> int:
        """The passes of the graph leaf smoothing after each tree, at least 1 with a graph; on a graph stored both ways two joined leaves reach the smoothed solution in the first pass, and a group of joined leaves in one pass fewer than D^-1 L has distinct eigenvalues (D the leaves' relative row weights, L the leaf graph's Laplacian)."""
    @property
    def is_fitted(self) -> bool: ...
    @property
    def feature_count(self) -> int: ...
    @property
    def requires_sparse_sets(self) -> bool: ...
    @property
    def feature_schema_json(self) -> str | None:
        """The schema read at fit; without one the generated names feature_0, ... and sparse_set_0, ... (Ordinal codes follow the texts' byte order)."""
    @property
    def metadata_json(self) -> str | None:
        """The core library that fitted the model, as JSON: library_name venlora-core and its library_version (0.3.11), not the package's __version__."""
    @property
    def training_config_json(self) -> str | None: ...
    @property
    def training_history_json(self) -> str: ...

@final
class QuantileRegressorSet:
    """One boosted quantile regressor per requested quantile level, each fitted on its own on C-contiguous float64 arrays and predicted as a matrix whose rows are raised to their running maximum (a higher level may take a lower one's value); constant leaves only. The levels (at least one, finite in (0, 1), strictly increasing) are checked at fit."""
    def __new__(cls, quantiles, n_estimators: int = 100, learning_rate: float = 0.05, max_depth: int = 4, min_samples_leaf: int = 20, min_gain: float = 1e-8, splitters=None, leaf_predictor: str = "constant", linear_leaf_features=None, l2_regularization: float = 1.0, constant_l2_regularization: float = 0.0, fuzzy: bool = False, fuzzy_bandwidth: float = 0.0, fuzzy_kernel: str = "linear", n_threads=None, monotonic_constraints=None, backend: str = "cpu") -> Self: ...
    def fit(self, x, y, sample_weight=None) -> None:
        """Fit one model per level on C-contiguous float64 arrays: x (2-D), y and sample_weight (1-D); lists, float32, strided and Fortran-order arrays are refused; candidate splits often tie in gain (within 1e-12) and are then chosen by rounding, so two fits that differ only by rounding can differ by a tie."""
    def predict_quantiles(self, x) -> _FloatArray:
        """Predictions at every quantile level, one column per level, for a C-contiguous float64 matrix x; columns beyond feature_count are not read."""
    def dumps(self) -> str: ...
    @staticmethod
    def loads(payload: str) -> QuantileRegressorSet: ...
    @property
    def backend(self) -> str: ...
    @property
    def selected_backend(self) -> str: ...
    @property
    def is_fitted(self) -> bool: ...

@final
class NearestNeighborGPRegressor:
    """A nearest-neighbour Gaussian-process regressor: the training mean plus simple kriging of the residuals over the nearest sites; range, sill and nugget are used as given (take them from a fitted variogram)."""
    def __new__(cls, kernel: str = "exponential", range: float = 1.0, sill: float = 1.0, nugget: float = 1.0e-6, n_neighbors: int = 16, anisotropy_angle_degrees: float = 0.0, anisotropy_scaling: float = 1.0, brute_force_threshold: int = 2048, duplicate_tolerance: float = 0.0, backend: str = "cpu") -> Self: ...
    def fit(self, coords, y) -> None:
        """Store the sites and values, estimating nothing; duplicate sites are refused whatever the nugget."""
    def fit_from_distance_matrix(self, distances, y) -> None:
        """Fit on a precomputed distance matrix instead of coordinates; zero distances between sites are accepted (no duplicate check)."""
    def predict(self, coords) -> tuple[list[float], list[float], list[list[int]]]:
        """Means, variances (of a new noisy observation: the nugget included) and neighbour indices, nearest first."""
    def predict_from_distance_matrix(self, distances) -> tuple[list[float], list[float], list[list[int]]]:
        """Predict from precomputed distances to the training points."""
    def config_json(self) -> str: ...
    def backend(self) -> str: ...
    def uses_precomputed_distances(self) -> bool: ...

@final
class VenloraClassifier:
    """Gradient-boosted trees for binary and multiclass classification by log-loss (objective auto is binary at class_count 2); labels are class ids 0, 1, ..., so binary labels are 0 and 1 (labels 1 and 2 make three classes, which binary_logloss refuses)."""
    def __new__(cls, n_estimators: int = 100, learning_rate: float = 0.05, max_depth: int = 4, min_samples_leaf: int = 20, min_gain: float = 1e-8, objective: str = "auto", class_count: int = 2, class_weights=None, splitters=None, leaf_predictor: str = "constant", linear_leaf_features=None, l2_regularization: float = 1.0, constant_l2_regularization: float = 0.0, fuzzy: bool = False, fuzzy_bandwidth: float = 0.0, fuzzy_kernel: str = "linear", n_threads=None, graph_indptr=None, graph_indices=None, graph_weights=None, graph_smoothing: float = 0.0, graph_smoothing_iterations: int = 4, backend: str = "cpu") -> Self: ...
    def fit(self, x, y, sample_weight=None, sparse_sets=None, feature_schema_json=None) -> None: ...
    def fit_arrays(self, x: _FloatArray, y: _FloatArray, sample_weight=None, sparse_offsets=None, sparse_ids=None, feature_schema_json=None) -> None:
        """Fit on a float64 matrix x (2-D) and vector y, each one contiguous block (np.ascontiguousarray), with sparse-set columns as lists holding one CSR offsets array and one ids array per column."""
    def predict(self, x, sparse_sets=None) -> list[float]: ...
    def predict_arrays(self, x: _FloatArray, sparse_offsets=None, sparse_ids=None) -> list[float]:
        """Predict for a contiguous float64 matrix as a list, with sparse-set columns as lists of CSR offsets and ids arrays, one per column."""
    def predict_proba(self, x, sparse_sets=None) -> list[list[float]]:
        """The probability of every class, one row per sample."""
    def predict_proba_arrays(self, x: _FloatArray, sparse_offsets=None, sparse_ids=None) -> list[list[float]]:
        """Class probabilities for CSR sparse-set inputs."""
    def decision_function(self, x, sparse_sets=None) -> list[list[float]]:
        """The raw scores before the logistic or softmax link."""
    def save(self, path: _FilePath) -> None: ...
    def save_weights(self, path: _FilePath) -> None:
        """Save the fitted model: the same file as save, with no weights wrapper."""
    @staticmethod
    def load(path: _FilePath) -> VenloraClassifier: ...
    @staticmethod
    def load_weights(path: _FilePath) -> VenloraClassifier:
        """Load a model saved by save_weights or save (the same file)."""
    @property
    def backend(self) -> str: ...
    @property
    def selected_backend(self) -> str: ...
    @property
    def n_estimators(self) -> int: ...
    @property
    def learning_rate(self) -> float: ...
    @property
    def max_depth(self) -> int: ...
    @property
    def min_samples_leaf(self) -> int: ...
    @property
    def min_gain(self) -> float:
        """The smallest gain a split needs, absolute, while gains and hessians grow with the sample weights: keep weights near 1, since weights scaled down by a small constant remove splits."""
    @property
    def objective(self) -> str: ...
    @property
    def class_count(self) -> int: ...
    @property
    def class_weights(self):
        """One finite non-negative weight per class (as many as class_count), multiplying each row's weight."""
    @property
    def graph_indptr(self): ...
    @property
    def graph_indices(self): ...
    @property
    def graph_weights(self): ...
    @property
    def graph_smoothing(self) -> float:
        """How strongly each tree's leaf values are pulled toward those of the leaves the row graph connects: the graph_smoothing_iterations passes near the solution of (D + graph_smoothing*L) x = D leaves, D the leaves' row weights (hessian sums for Newton-step leaves, plus constant_l2_regularization where it shrinks them) over their mean, so joined leaves meet at their rows' level; on a graph stored both ways as conjugate-gradient steps preconditioned by D per group of joined leaves that keep the group's weighted total (of D x) and never move away from the solution."""
    @property
    def graph_smoothing_iterations(self) -> int:
        """The passes of the graph leaf smoothing after each tree, at least 1 with a graph; on a graph stored both ways two joined leaves reach the smoothed solution in the first pass, and a group of joined leaves in one pass fewer than D^-1 L has distinct eigenvalues (D the leaves' relative row weights, L the leaf graph's Laplacian)."""
    @property
    def splitters(self) -> list[str] | None: ...
    @property
    def feature_count(self) -> int: ...
    @property
    def requires_sparse_sets(self) -> bool: ...
    @property
    def class_values(self) -> list[float]: ...
    @property
    def feature_schema_json(self) -> str | None: ...
    @property
    def metadata_json(self) -> str | None:
        """The core library that fitted the model, as JSON: library_name venlora-core and its library_version (0.3.11), not the package's __version__."""
    @property
    def training_config_json(self) -> str | None: ...
    @property
    def training_history_json(self) -> str: ...

@final
class VenloraRanker:
    """Gradient-boosted trees for ranking within query groups (objective lambdarank or lambda_rank, pairwise_logit or pairwise); grades are any finite numbers up to 960, negative and fractional included, with gain 2^max(y, 0) - 1; under lambdarank a group without a positive grade weighs each pair fully, and a pair weighs the mean of its two rows' sample weights."""
    def __new__(cls, n_estimators: int = 100, learning_rate: float = 0.05, max_depth: int = 4, min_samples_leaf: int = 20, min_gain: float = 1e-8, objective: str = "lambdarank", splitters=None, leaf_predictor: str = "constant", linear_leaf_features=None, l2_regularization: float = 1.0, constant_l2_regularization: float = 0.0, fuzzy: bool = False, fuzzy_bandwidth: float = 0.0, fuzzy_kernel: str = "linear", n_threads=None, graph_indptr=None, graph_indices=None, graph_weights=None, graph_smoothing: float = 0.0, graph_smoothing_iterations: int = 4, backend: str = "cpu") -> Self: ...
    def fit(self, x, y, groups, sample_weight=None, sparse_sets=None, feature_schema_json=None) -> None: ...
    def fit_arrays(self, x: _FloatArray, y: _FloatArray, groups, sample_weight=None, sparse_offsets=None, sparse_ids=None, feature_schema_json=None) -> None:
        """Fit on a float64 matrix x (2-D) and vector y, each one contiguous block (np.ascontiguousarray), with sparse-set columns as lists holding one CSR offsets array and one ids array per column."""
    def predict(self, x, sparse_sets=None) -> list[float]: ...
    def predict_arrays(self, x: _FloatArray, sparse_offsets=None, sparse_ids=None) -> list[float]:
        """Predict for a contiguous float64 matrix as a list, with sparse-set columns as lists of CSR offsets and ids arrays, one per column."""
    def metrics(self, x, y, groups, sparse_sets=None) -> dict[str, float]:
        """NDCG, MAP and MRR averaged over the groups; NDCG over each whole group (no cut-off), gain 2^max(y, 0) - 1."""
    def metrics_arrays(self, x: _FloatArray, y: _FloatArray, groups, sparse_offsets=None, sparse_ids=None) -> dict[str, float]:
        """The metrics of a contiguous float64 matrix and label vector: NDCG (over each whole group, no cut-off), MAP and MRR."""
    def save(self, path: _FilePath) -> None: ...
    def save_weights(self, path: _FilePath) -> None:
        """Save the fitted model: the same file as save, with no weights wrapper."""
    @staticmethod
    def load(path: _FilePath) -> VenloraRanker: ...
    @staticmethod
    def load_weights(path: _FilePath) -> VenloraRanker:
        """Load a model saved by save_weights or save (the same file)."""
    @property
    def backend(self) -> str: ...
    @property
    def selected_backend(self) -> str: ...
    @property
    def n_estimators(self) -> int: ...
    @property
    def learning_rate(self) -> float: ...
    @property
    def max_depth(self) -> int: ...
    @property
    def min_samples_leaf(self) -> int: ...
    @property
    def min_gain(self) -> float:
        """The smallest gain a split needs, absolute, while gains and hessians grow with the sample weights: keep weights near 1, since weights scaled down by a small constant remove splits."""
    @property
    def objective(self) -> str: ...
    @property
    def graph_indptr(self): ...
    @property
    def graph_indices(self): ...
    @property
    def graph_weights(self): ...
    @property
    def graph_smoothing(self) -> float:
        """How strongly each tree's leaf values are pulled toward those of the leaves the row graph connects: the graph_smoothing_iterations passes near the solution of (D + graph_smoothing*L) x = D leaves, D the leaves' row weights (hessian sums for Newton-step leaves, plus constant_l2_regularization where it shrinks them) over their mean, so joined leaves meet at their rows' level; on a graph stored both ways as conjugate-gradient steps preconditioned by D per group of joined leaves that keep the group's weighted total (of D x) and never move away from the solution."""
    @property
    def graph_smoothing_iterations(self) -> int:
        """The passes of the graph leaf smoothing after each tree, at least 1 with a graph; on a graph stored both ways two joined leaves reach the smoothed solution in the first pass, and a group of joined leaves in one pass fewer than D^-1 L has distinct eigenvalues (D the leaves' relative row weights, L the leaf graph's Laplacian)."""
    @property
    def splitters(self) -> list[str] | None: ...
    @property
    def feature_count(self) -> int: ...
    @property
    def requires_sparse_sets(self) -> bool: ...
    @property
    def feature_schema_json(self) -> str | None: ...
    @property
    def metadata_json(self) -> str | None:
        """The core library that fitted the model, as JSON: library_name venlora-core and its library_version (0.3.11), not the package's __version__."""
    @property
    def training_config_json(self) -> str | None: ...
    @property
    def training_history_json(self) -> str: ...

@final
class CoordinateMatrix:
    """Point coordinates with an optional CRS note and ids."""
    def __new__(cls, x, y, crs=None, id_col=None) -> Self: ...
    def len(self) -> int: ...
    def to_json(self) -> str: ...
    @staticmethod
    def from_json(value: str) -> CoordinateMatrix: ...

@final
class TimeIndex:
    """Timestamps read as UTC (an offset converted, none meaning UTC); frequency and timezone are labels stored as given and applied nowhere."""
    def __new__(cls, timestamps, frequency=None, timezone=None) -> Self: ...
    def len(self) -> int: ...
    def timestamps(self) -> list[str]: ...
    def to_json(self) -> str: ...
    @staticmethod
    def from_json(value: str) -> TimeIndex: ...

@final
class PanelIndex:
    """Entity ids with optional times: the rows of a panel."""
    def __new__(cls, entity_ids, time=None) -> Self: ...
    def len(self) -> int: ...
    def to_json(self) -> str: ...
    @staticmethod
    def from_json(value: str) -> PanelIndex: ...

@final
class GeoSpatialWeights:
    """Spatial weights between nodes as a CSR matrix kept exactly as given, with node ids; row_normalized is a label, not checked."""
    def __new__(cls, n_nodes, indptr, indices, data, node_ids=None, row_normalized: bool = False) -> Self: ...
    @staticmethod
    def from_edges(n_nodes: int, edges, symmetric: bool = False) -> GeoSpatialWeights:
        """Build the weights from (source, target, weight) edges, repeated edges added into one entry."""
    def row_normalize(self) -> GeoSpatialWeights:
        """A copy whose rows sum to 1 (empty and all-zero rows unchanged), labelled row_normalized."""
    def is_symmetric(self, tolerance: float) -> bool:
        """Whether every stored entry is within tolerance of its reverse (absent counts as 0); False for a NaN or negative tolerance."""
    def isolated_nodes(self) -> list[int]:
        """The nodes whose rows hold no stored entry (incoming entries do not count, a stored 0 does)."""
    def to_json(self) -> str: ...
    @staticmethod
    def from_json(value: str) -> GeoSpatialWeights: ...

@final
class SplitManifest:
    """The folds of a spatial or temporal split with the provenance that makes it reproducible."""
    def hash(self) -> str:
        """The content hash of the compact JSON: "sha256:" then four 64-bit FNV-1a passes, not a SHA-256 digest."""
    def to_json(self) -> str: ...
    def folds(self) -> list[tuple[str, list[int], list[int]]]: ...
    @staticmethod
    def from_json(value: str) -> SplitManifest:
        """A manifest from its JSON text; unknown members are dropped and do not enter the hash."""

@final
class SpatialWeights:
    """A sparse spatial weights matrix from (row, column, value) triplets, row-standardised by default; a non-zero diagonal triplet is refused."""
    def __new__(cls, n_rows, n_cols, rows, cols, values, row_standardize: bool = True) -> Self: ...
    def isolated_rows(self) -> list[int]:
        """The rows that have no neighbours."""
    @property
    def n_rows(self): ...

@final
class SpatialLagRegressor:
    """The spatial lag (SAR) regression, fitted by maximum likelihood: point estimates, no standard errors; its AIC counts sigma² and rho."""
    def __new__(cls, backend=None) -> Self: ...
    def fit(self, x, y, spatial_weights: SpatialWeights) -> None: ...
    def predict(self, x, spatial_weights: SpatialWeights) -> list[float]: ...
    def diagnostics_json(self) -> str: ...
    def coefficients(self) -> list[float]: ...
    def durbin_coefficients(self) -> list[float]: ...
    def intercept(self) -> float: ...
    def backend(self) -> str | None:
        """The constructor's backend name as given (checked only by fit), or the backend that ran once fitted or loaded."""
    def save(self, path: _FilePath) -> None: ...
    @classmethod
    def load(cls, path: _FilePath) -> SpatialLagRegressor: ...

@final
class SpatialErrorRegressor:
    """The spatial error (SEM) regression, fitted by maximum likelihood: point estimates, no standard errors; its AIC counts sigma² and lambda."""
    def __new__(cls, backend=None) -> Self: ...
    def fit(self, x, y, spatial_weights: SpatialWeights) -> None: ...
    def predict(self, x, spatial_weights: SpatialWeights) -> list[float]: ...
    def diagnostics_json(self) -> str: ...
    def coefficients(self) -> list[float]: ...
    def durbin_coefficients(self) -> list[float]: ...
    def intercept(self) -> float: ...
    def backend(self) -> str | None:
        """The constructor's backend name as given (checked only by fit), or the backend that ran once fitted or loaded."""
    def save(self, path: _FilePath) -> None: ...
    @classmethod
    def load(cls, path: _FilePath) -> SpatialErrorRegressor: ...

@final
class SpatialDurbinRegressor:
    """The spatial Durbin regression, with spatially lagged regressors, fitted by maximum likelihood: point estimates, no standard errors; its AIC counts sigma² and rho."""
    def __new__(cls, backend=None) -> Self: ...
    def fit(self, x, y, spatial_weights: SpatialWeights) -> None: ...
    def predict(self, x, spatial_weights: SpatialWeights) -> list[float]: ...
    def diagnostics_json(self) -> str: ...
    def coefficients(self) -> list[float]: ...
    def durbin_coefficients(self) -> list[float]: ...
    def intercept(self) -> float: ...
    def backend(self) -> str | None:
        """The constructor's backend name as given (checked only by fit), or the backend that ran once fitted or loaded."""
    def save(self, path: _FilePath) -> None: ...
    @classmethod
    def load(cls, path: _FilePath) -> SpatialDurbinRegressor: ...

@final
class SpatialTwoStageLeastSquares:
    """The spatial lag regression estimated by two-stage least squares with the instruments [1, X, WX]."""
    def __new__(cls, backend=None) -> Self: ...
    def fit(self, x, y, spatial_weights: SpatialWeights) -> None: ...
    def predict(self, x, spatial_weights: SpatialWeights) -> list[float]: ...
    def diagnostics_json(self) -> str: ...
    def coefficients(self) -> list[float]: ...
    def durbin_coefficients(self) -> list[float]: ...
    def intercept(self) -> float: ...
    def backend(self) -> str | None:
        """The constructor's backend name as given (checked only by fit), or the backend that ran once fitted or loaded."""
    def save(self, path: _FilePath) -> None: ...
    @classmethod
    def load(cls, path: _FilePath) -> SpatialTwoStageLeastSquares: ...

def categorical_fit_transform(rows, targets, feature_schema_json: str | None = None, sample_weight=None, low_cardinality_threshold: int = 16, smoothing: float = 10.0) -> tuple[list[list[float]], str]:
    """Encode rows of text cells, text columns marked Categorical or Ordinal in the schema (else they must be plain decimal numbers); target means are smoothed by smoothing pseudo-weights, in the sample weights' unit, and leave-one-out on the fitted rows; returns the encoded rows and the encoder's JSON."""

def categorical_transform(rows, encoder_json: str) -> list[list[float]]:
    """Encode rows with a fitted encoder's JSON; an unseen category gives 0.0 (one-hot, partition), -1.0 (ordinal) or the stored unknown_value (target mean)."""

def validate_feature_schema_json(payload: str) -> None:
    """Check a feature schema's JSON text (lengths, blank or repeated names, zero periods); unknown keys are skipped and a missing member is an empty list, so misspelt keys can read as an empty schema."""

def geo_spatial_block_cv(coords: CoordinateMatrix, n_folds: int, dataset_fingerprint: str, coordinate_crs_note: str, model_version: str, dependency_versions, random_seed: int | None = None, split_id: str = "spatial_block_cv") -> SplitManifest:
    """Spatial block folds: the points ordered by x, then y, cut into n_folds strips of about equal count, the rows of one point always in one strip; random_seed is only recorded."""

def geo_buffered_spatial_cv(coords: CoordinateMatrix, n_folds: int, buffer_distance: float, dataset_fingerprint: str, coordinate_crs_note: str, model_version: str, dependency_versions, random_seed=None, split_id: str = "buffered_spatial_cv", backend: str = "cpu") -> SplitManifest:
    """The spatial block folds with every training point within buffer_distance of a test point removed; the manifest does not record the buffer, and random_seed is only recorded."""

def geo_group_spatial_cv(groups, n_folds: int, dataset_fingerprint: str, coordinate_crs_note: str, model_version: str, dependency_versions, random_seed=None, split_id: str = "group_spatial_cv") -> SplitManifest:
    """Folds group_0, group_1, ... that keep each group's rows together, the sorted labels dealt to the folds in turn (2 to the number of labels); random_seed is only recorded."""

def geo_rolling_origin_panel_split(panel: PanelIndex, min_train_size: int, horizon: int, step: int, dataset_fingerprint: str, coordinate_crs_note: str, model_version: str, dependency_versions, random_seed=None, split_id: str = "rolling_origin_panel_split") -> SplitManifest:
    """Rolling-origin folds over a panel: row order within each entity is its time order (the panel time is not read) and the shortest entity sets the length; random_seed is only recorded."""

def geo_spatial_temporal_blocked_split(coords: CoordinateMatrix, time: TimeIndex, n_spatial_folds: int, min_train_time: int, horizon: int, dataset_fingerprint: str, coordinate_crs_note: str, model_version: str, dependency_versions, random_seed=None, split_id: str = "spatial_temporal_blocked_split") -> SplitManifest:
    """The spatial block folds crossed with one time cut: min_train_time and horizon count rows over all sites in time order; random_seed is only recorded."""

@final
class ForecastFrame:
    """Long-format series (series id, timestamp, target, covariates) checked against a frequency ("H", "h", "hour" or "hourly"; "D", "d", "day" or "daily"; "W", "w", "week" or "weekly"): what every forecaster fits on. Rows are sorted, an empty series id is "__single__", a repeated series and timestamp is refused and regular means one step apart, not aligned. A timestamp with an offset is converted to UTC; sample_weights, which need row_covariates, only merge the rows of one series and timestamp into their weighted average and weight no fit."""
    def __new__(cls, rows, frequency, timestamp_col=None, target_col=None, series_id_col=None, static_covariates=None, known_future_covariates=None, historical_covariates=None, row_covariates=None, sample_weights=None, sample_weight_col=None, allow_irregular: bool = False, allow_missing_targets: bool = False, allow_missing_covariates: bool = False) -> Self: ...
    def row_count(self) -> int: ...
    def frequency(self) -> str: ...
    def series_ids(self) -> list[str]: ...
    def metadata_json(self) -> str: ...
    def rows(self) -> list[tuple[str, str, float]]: ...
    def row_covariates(self) -> list[dict[str, Any]]: ...

@final
class ForecastResult:
    """Forecast rows (series id, timestamp, horizon step, model, mean) as every forecaster returns them; interval bounds, where a model makes them, are in columns() and to_json(), not in predictions(), whose timestamps drop a fraction of a second that to_json() keeps."""
    def __new__(cls, predictions) -> Self: ...
    @staticmethod
    def from_json(value: str) -> ForecastResult:
        """A result from the tabular text that to_json writes (columns and records) or from the record form (predictions, intervals, details)."""
    def to_json(self) -> str: ...
    def columns(self) -> list[str]: ...
    def predictions(self) -> list[tuple[str, str, int, str, float]]: ...

@final
class ForecastFold:
    """One rolling-origin fold: the row indices of its training and validation parts."""
    def metadata_json(self) -> str: ...
    def to_json(self) -> str: ...
    @property
    def fold_id(self): ...
    @property
    def train_indices(self): ...
    @property
    def validation_indices(self): ...
    @property
    def train_start(self): ...
    @property
    def train_end(self): ...
    @property
    def validation_start(self): ...
    @property
    def validation_end(self): ...
    @property
    def horizon(self): ...
    @property
    def step(self): ...

@final
class RollingOriginSplitter:
    """Splits a forecast frame into rolling-origin folds over its distinct timestamps G: floor((G - horizon - min_train_size) / step) + 1 of them, of which n_splits keeps the last; max_train_size caps every training window, expanding or sliding."""
    def __new__(cls, horizon, step: int = 1, min_train_size: int = 1, max_train_size=None, n_splits=None, window: str = "expanding") -> Self: ...
    @staticmethod
    def expanding(horizon: int, min_train_size: int) -> RollingOriginSplitter:
        """A splitter whose training window grows from min_train_size."""
    @staticmethod
    def sliding(horizon: int, min_train_size: int, max_train_size: int) -> RollingOriginSplitter:
        """A splitter whose training window slides, at most max_train_size long."""
    def split(self, frame: ForecastFrame) -> list[ForecastFold]: ...
    def n_splits_for_frame(self, frame: ForecastFrame) -> int:
        """How many folds the splitter makes of a frame."""
    @property
    def horizon(self): ...
    @property
    def step(self): ...
    @property
    def min_train_size(self): ...
    @property
    def max_train_size(self): ...
    @property
    def n_splits(self): ...
    @property
    def window(self): ...

@final
class ForecastMetricSet:
    """Forecast accuracy metrics: MAE, RMSE, normalised RMSE, WAPE, sMAPE (a fraction in [0, 2]), bias (prediction minus actual) and MASE (one scale pooled over all series; None without mase_seasonality)."""
    def __new__(cls, mae: float = 0.0, rmse: float = 0.0, normalized_rmse: float = 0.0, wape: float = 0.0, smape: float = 0.0, bias: float = 0.0, mase=None) -> Self: ...
    @staticmethod
    def evaluate(forecast: ForecastResult, actuals, training_actuals=None, mase_seasonality: int | None = None) -> ForecastMetricSet: ...
    def to_json(self) -> str: ...
    @property
    def mae(self): ...
    @property
    def rmse(self): ...
    @property
    def normalized_rmse(self): ...
    @property
    def wape(self): ...
    @property
    def smape(self): ...
    @property
    def bias(self): ...
    @property
    def mase(self): ...

@final
class BacktestFoldResult:
    """The forecasts and metrics of one backtest fold."""
    def to_json(self): ...
    @property
    def fold(self): ...
    @property
    def metrics(self): ...
    @property
    def predictions(self): ...

@final
class BacktestResult:
    """The folds of a rolling-origin backtest and its metrics, each the mean of the folds' values."""
    def to_json(self) -> str: ...
    @property
    def folds(self): ...
    @property
    def metrics(self): ...

@final
class RollingOriginBacktester:
    """Backtests a forecaster over the folds of a rolling-origin splitter, fitting each fold in parallel; each series with training rows in a fold needs a row at its origin and a finite target at every validation timestamp, else the run stops."""
    def __new__(cls, splitter, mase_seasonality=None) -> Self: ...
    def run_naive(self, model: NaiveForecaster, frame: ForecastFrame) -> BacktestResult: ...
    def run_seasonal_naive(self, model: SeasonalNaiveForecaster, frame: ForecastFrame) -> BacktestResult: ...
    def run_theta(self, model: ThetaForecaster, frame: ForecastFrame) -> BacktestResult: ...
    def run_optimized_theta(self, model: OptimizedThetaForecaster, frame: ForecastFrame) -> BacktestResult: ...
    def run_ets(self, model: ETSForecaster, frame: ForecastFrame) -> BacktestResult: ...
    def run_arima(self, model: ArimaForecaster, frame: ForecastFrame) -> BacktestResult: ...
    def run_auto_arima(self, model: AutoARIMAForecaster, frame: ForecastFrame) -> BacktestResult: ...
    def run_auto_forecast(self, model: AutoForecastModel, frame: ForecastFrame) -> BacktestResult: ...
    def run_venlora_lag(self, model: VenloraLagForecaster, frame: ForecastFrame) -> BacktestResult: ...
    @property
    def splitter(self): ...
    @property
    def mase_seasonality(self): ...

@final
class NaiveForecaster:
    """Forecasts every step with the series' last value, as points only (prediction_interval_levels are checked and dropped); its file carries no type or version, so load it with the class that saved it."""
    def __new__(cls, prediction_interval_levels=None) -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...
    def save(self, path: _FilePath) -> None: ...
    @classmethod
    def load(cls, path: _FilePath) -> NaiveForecaster: ...

@final
class SeasonalNaiveForecaster:
    """Forecasts each step with the value one season earlier, as points only (prediction_interval_levels are checked and dropped)."""
    def __new__(cls, season_length, prediction_interval_levels=None) -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...
    def save(self, path: _FilePath) -> None: ...
    @classmethod
    def load(cls, path: _FilePath) -> SeasonalNaiveForecaster: ...

@final
class ThetaForecaster:
    """The theta method: a linear drift (not damped: the forecast moves by the same amount every step, however far the horizon) blended with exponential smoothing, deseasonalised only when seasonality is given with season_length; points only (prediction_interval_levels are checked and dropped)."""
    def __new__(cls, theta: float = 2.0, alpha: float = 0.2, season_length=None, seasonality=None, prediction_interval_levels=None) -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...

@final
class OptimizedThetaForecaster:
    """The theta method with theta and alpha chosen from grids by mean squared error on a common holdout at the end of every series (one-step in-sample error where the shortest series has just the minimum length); its drift is linear, not damped, growing with the horizon; seasonal only when seasonality is given with season_length; points only (prediction_interval_levels are checked and dropped)."""
    def __new__(cls, theta_grid=None, alpha_grid=None, season_length=None, seasonality=None, prediction_interval_levels=None) -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...

@final
class PiecewiseLinearSeasonalForecaster:
    """A piecewise-linear trend with changepoints, Fourier seasonalities, holidays and events, with sampled intervals; custom_seasonalities are (name, period in days whatever the frequency, fourier_order, mode, condition, l2_regularization), the mode read only under component_mode="multiplicative"; growth="logistic" fits the logit of (y - floor) / (cap - floor), refuses targets on a bound and takes its intervals on the logit scale, narrow near the cap. The automatic changepoints form an even grid over the first changepoint_range of the history (1.0: the whole of it, the last a few rows before the end; 0.8 or fewer changepoints suit noisy data); without uncertainty_samples an interval is the mean ± z √(coefficient variance + in-sample mean square residual), with no trend uncertainty, and uncertainty_samples > 0 moves its ends by seeded trend draws that spread with the step. Under fit_loss="huber", huber_delta is a multiple of 1.4826 × the median absolute residual and has no unit while that scale is above its floor of 1e-12 in the target's unit (unlike the booster's huber_delta, in the target's units; scaled with the data it gives the squared-loss fit), and the reweighting stops once a round moves no coefficient by 1e-8 × min(1, the targets' standard deviation), or after irls_iterations rounds."""
    def __new__(cls, growth: str = "linear", component_mode: str = "additive", changepoints: int = 25, changepoint_range: float = 1.0, changepoint_timestamps=None, yearly_fourier_order: int = 0, weekly_fourier_order: int = 3, daily_fourier_order: int = 0, auto_yearly_seasonality: bool = True, auto_weekly_seasonality: bool = True, auto_daily_seasonality: bool = True, custom_seasonalities=None, changepoint_l2_regularization: float = 0.05, changepoint_l1_regularization: float = 0.0, seasonality_l2_regularization: float = 0.01, yearly_l2_regularization=None, weekly_l2_regularization=None, daily_l2_regularization=None, event_l2_regularization: float = 0.01, regressor_l2_regularization: float = 0.01, event_l2_regularization_by_name=None, regressor_l2_regularization_by_name=None, events=None, event_mode=None, extra_regressors=None, regressor_modes=None, extra_regressor_monotonic_constraints=None, regressor_standardization: str = "auto", future_regressors=None, future_regressors_by_series=None, trend_adjustments=None, trend_adjustments_by_series=None, residual_shock_window: int = 0, residual_shock_scale: float = 0.0, residual_shock_decay: float = 1.0, prediction_interval_levels=None, quantile_levels=None, uncertainty_samples: int = 0, trend_uncertainty_policy: str = "laplace", trend_uncertainty_scale: float = 1.0, coefficient_uncertainty_scale: float = 1.0, uncertainty_seed: int = 14172296343723622691, cap=None, floor: float = 0.0, cap_regressor=None, floor_regressor=None, fit_loss: str = "squared", huber_delta: float = 1.345, irls_iterations: int = 5) -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int, future_regressors=None, future_regressors_by_series=None, prediction_interval_levels=None, uncertainty_samples: int | None = None, trend_adjustments=None, trend_adjustments_by_series=None, future_timestamps=None, future_timestamps_by_series=None) -> ForecastResult: ...
    def metadata_json(self) -> str: ...
    def to_json(self) -> str: ...
    def components_json(self, horizon: int, future_regressors=None, future_regressors_by_series=None, trend_adjustments=None, trend_adjustments_by_series=None) -> str:
        """The forecast split into its trend, seasonal and regressor components, as JSON."""
    def history_components_json(self) -> str:
        """The components over the training history, as JSON."""
    def samples_json(self, horizon: int, future_regressors=None, future_regressors_by_series=None, uncertainty_samples: int | None = None, trend_adjustments=None, trend_adjustments_by_series=None) -> str:
        """Per-step forecast samples, as JSON: each step drawn on its own, so a sample index is not a path (multi-step sums are too narrow)."""
    def quantiles_json(self, horizon: int, quantile_levels=None, future_regressors=None, future_regressors_by_series=None, uncertainty_samples=None, trend_adjustments=None, trend_adjustments_by_series=None) -> str:
        """Forecast quantiles, as JSON; a level outside (0, 1) is refused as the interval levels are."""
    @classmethod
    def from_json(cls, value: str) -> PiecewiseLinearSeasonalForecaster:
        """A forecaster from a to_json text: its kind, version, configuration and the shapes of its fitted state are checked, not its values."""

@final
class ETSForecaster:
    """Exponential smoothing of level, trend and seasonality (Holt-Winters) with the smoothing values given; the additive trend is always there (beta=0.0 keeps the first difference), so there is no level-only form."""
    def __new__(cls, alpha: float = 0.5, beta: float = 0.1, gamma=None, season_length=None) -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...
    def fitted_values(self, series_id: str) -> list[float]: ...
    def residuals(self, series_id: str) -> list[float]: ...
    def level_values(self, series_id: str) -> list[float]: ...
    def trend_values(self, series_id: str) -> list[float]: ...
    def seasonal_values(self, series_id: str) -> list[float]: ...

@final
class ArimaForecaster:
    """An ARIMA(p, d, q) model of each series by conditional least squares, its constant (a drift when d = 1) always estimated; point forecasts only. A series too short for the orders, and a fit found non-stationary or non-invertible, are refused."""
    def __new__(cls, p: int = 1, d: int = 0, q: int = 0) -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...

@final
class AutoARIMAForecaster:
    """ARIMA with its orders searched up to the given maxima: the stable order of lowest holdout mse is refitted; metadata_json gives selected_order and validation_scores (p, d, q, mse, ar_stable, ma_invertible, stable) per order."""
    def __new__(cls, max_p: int = 3, max_d: int = 1, max_q: int = 2) -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...

@final
class AutoStatsBank:
    """A bank of 13 classical experts (20 with a season_length above 1) validated on a holdout over the whole panel; experts without enough history drop out, and the one that validates best forecasts every series."""
    def __new__(cls, season_length, validation_window=None, validation_objective: str = "mean_squared_error") -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...

@final
class CrostonForecaster:
    """Croston's method for intermittent demand: alpha in (0, 1] smooths the demand sizes and the intervals between demands, both started from the first demand, and the forecast is size / interval; a negative target is refused."""
    def __new__(cls, alpha: float = 0.2) -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...

@final
class SbaForecaster:
    """The Syntetos-Boylan approximation of Croston's method for intermittent demand: Croston's forecast times (1 - alpha / 2), alpha in (0, 1]; a negative target is refused."""
    def __new__(cls, alpha: float = 0.2) -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...

@final
class TsbForecaster:
    """The Teunter-Syntetos-Babai method for intermittent demand: alpha in (0, 1] smooths the demand size at each demand, beta in (0, 1] the demand probability at every period from 0, so n periods all of demand z forecast z (1 - (1 - beta)^n); a negative target is refused."""
    def __new__(cls, alpha: float = 0.2, beta: float = 0.2) -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...

@final
class KalmanForecaster:
    """A local linear trend Kalman filter per series."""
    def __new__(cls, level_process_variance: float = 0.05, trend_process_variance: float = 0.005, observation_variance: float = 1.0) -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...

@final
class LocalLevelKalmanForecaster:
    """A local level Kalman filter per series."""
    def __new__(cls, level_process_variance: float = 0.05, observation_variance: float = 1.0) -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...

@final
class AutoKalmanForecaster:
    """The local linear trend Kalman filter with its variances chosen from grids (absolute variances near 1 by default: scale them to the data) on a holdout of min(n // 5, 12) rows per series."""
    def __new__(cls, level_process_variance_grid=None, trend_process_variance_grid=None, observation_variance_grid=None, validation_window=None) -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...

@final
class AutoLocalLevelKalmanForecaster:
    """The local level Kalman filter with its variances chosen from grids (absolute variances near 1 by default: scale them to the data) on a holdout of min(n // 5, 12) rows per series; a one-row series fails the search."""
    def __new__(cls, level_process_variance_grid=None, observation_variance_grid=None, validation_window=None) -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...

@final
class KrigingForecaster:
    """Forecasts each series flat, by ordinary kriging at its point from the other series' last values."""
    def __new__(cls, coordinates, range: float = 1.0, nugget: float = 1.0e-9, sill: float = 1.0, variogram_model: str = "exponential", drift: str = "ordinary", anisotropy_angle_degrees: float = 0.0, anisotropy_scaling: float = 1.0, max_neighbors=None, min_neighbors: int = 1, max_distance=None, backend: str = "cpu") -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...

@final
class SpatialPiecewiseKrigingForecaster:
    """The piecewise-linear seasonal forecaster per series, with ordinary kriging across series of covariates ("kriged_regressors"), residuals ("residual_kriging") or both ("hybrid"); coordinates are (series_id, x, y) tuples, and step h gets the residual correction times residual_shrinkage^(h - 1); interval ends add residual_shrinkage^(h - 1) x z x sqrt(kriging variance) in quadrature, that variance in the units of sill (default 1: pass one near the residuals' variance)."""
    def __new__(cls, coordinates, mode: str = "residual_kriging", spatial_regressors=None, range: float = 1.0, nugget: float = 1.0e-6, sill: float = 1.0, variogram_model: str = "exponential", drift: str = "ordinary", anisotropy_angle_degrees: float = 0.0, anisotropy_scaling: float = 1.0, max_neighbors=None, min_neighbors: int = 1, max_distance=None, residual_shrinkage: float = 1.0, allow_neighbor_fallback: bool = False, piecewise_config_json=None, backend: str = "cpu") -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...

@final
class GraphTemporalFrame:
    """Node series over time on a weighted directed graph (CSR), with a horizon, covariates and masks; it has no constructor: build it with from_numpy. DCRNN, Graph WaveNet, STAEformer and the propagation-delay model read none of its covariates, roles, weights, owner or imputed masks."""
    @staticmethod
    def from_numpy(node_ids, timestamps, target, indptr, indices, data, horizon: int, frequency: str, covariates=None, owner_mask=None, target_mask=None, imputed_mask=None, target_weights=None, covariate_roles=None) -> GraphTemporalFrame:
        """The one way to build a frame: target a float64 (time, node) array, the graph as CSR lists; targets must be finite except where target_mask is False (an imputed cell too); time-stamp order, repeated ids and negative weights are not checked, and only "weekly" in any letter case counts as weekly."""
    @property
    def node_ids(self) -> list[str]: ...
    @property
    def horizon(self) -> int: ...
    @property
    def frequency(self) -> str: ...

@final
class MarketPanelFrame:
    """Lane series (origin to destination): primary values positive or NaN, secondary finite and not below zero, time stamps as day numbers (the seasonal class is the time stamp modulo 7; frequency is a label nothing reads), calendar features taken linearly, so a category goes one-hot. hierarchy_groups holds one list of group texts per lane. Rule refusals start "invalid graph temporal frame: "; those made while converting (coordinate rows, expert JSON) do not."""
    def __new__(cls, lane_ids, timestamps, target_names, primary, secondary, origin_ids, destination_ids, coordinates, calendar, hierarchy_groups=None, mix=None, expert_priors_json: str = "[]", expert_labels_json: str = "[]", horizon: int = 1, frequency: str = "daily") -> Self: ...
    @property
    def lane_ids(self) -> list[str]: ...
    @property
    def target_names(self) -> list[str]: ...

@final
class MarketStructureForecaster:
    """Forecasts market lanes from the relationships it selects between them, with joint heads and shift calibration; forecasts return toward each lane's mean log level. A lane is related only to lanes that share its origin or destination, its reverse lane and those expert priors name; geography, correlation (above correlation_floor) and the kernel add labels and score, never a relation. Each step carries local_strength times the previous step's deviation from the lane's mean net of that step's weekday and calendar terms, plus graph_strength times the related deviations (alike) weighted by weight and the weekday's periodic_weights entry; the heads read the mix and each calendar column that is not 0/1 standardised over their training samples, and a fit whose heads, calibration or forecasts are not finite is refused. Files saved before carry the weekday and calendar terms and read raw features, as saved. Lane ids may repeat: a relation reads the first lane of its target id."""
    def __new__(cls, top_k: int = 8, neural_hidden_dim: int = 16, neural_epochs: int = 20, head_epochs: int = 80, head_learning_rate: float = 0.02, huber_delta: float = 1.0, quantile_levels=None, graph_strength: float = 0.55, local_strength: float = 0.35, correlation_floor: float = 0.10, shift_zscore: float = 2.0, calibrate_intervals: bool = True, backend: str = "cpu") -> Self: ...
    def fit(self, frame: MarketPanelFrame) -> None:
        """Fit on a market panel; a never-observed lane takes the level of its first listed hierarchy group with an observed lane, and is refused when none has one."""
    def backend(self) -> str: ...
    def predict_json(self, horizon: int, future_calendar) -> str:
        """Per step and lane, the primary with its band and the secondary: each lane's mean log level plus weekday, calendar, own-deviation and related-lane terms and the heads' correction, so it reverts to the mean; the band is primary x exp(-r) to exp(r), r the radius times the multiplier, widened by the quantile heads at levels up to 0.1 and from 0.9 (the same log width at every step: the radius is the 80 % rank of the history's residuals about the lane mean, weekday and calendar spread included, so an uncalibrated band aims at 80 % of the history's spread; the multiplier, at least 1, is the 90 % rank of |log error| / radius over refits on earlier cuts, pooled over the lanes but for a flat lane or one whose errors lie far past the others', which takes the rank of its own, so a calibrated band aims at about 90 % of forecast errors, and more on seasonal lanes); a calendar column that is not 0/1 is read about its training mean; future_calendar has a row per step when a calendar was fitted."""
    def weekly_rollups_json(self, horizon: int, future_calendar) -> str:
        """The forecast per lane and week of 7 time-stamp units (weeks start at multiples of 7): mean primary and band, summed secondary."""
    def nowcast_json(self) -> str:
        """Each lane at its last observation: smoothed_primary and market_component are levels; local_or_mix_component, seasonal_component, residual_component and uncertainty are in natural-log units, not to be added to the levels; also support, top_relationships, expert_label and shift: no_shift for a lane never observed or not seen in the last row; otherwise the nearest kind of an expert shift calibration when the model holds one, else not no_shift only when the jump between the lane's last two observations is at least one scale and a z-score reaches shift_zscore."""
    def relationships_json(self) -> str:
        """Every lane's relations (source_lane_id, target_lane_id, weight, periodic_weights, kinds) as one JSON list; the weights of a lane's relations sum to 1, so a lone relation weighs 1.0 however its lanes move."""
    def explorer_json(self, horizon: int) -> str:
        """Lanes, a forecast, the nowcast, the relationships and the target names in one object (members lanes, forecast, explanations, kernels, target_names); its forecast repeats the last observed calendar row for every step, unlike predict_json with the true future calendar."""
    def save(self, path: _FilePath) -> None:
        """Writes the compact to_json text to the file."""
    @classmethod
    def load(cls, path: _FilePath) -> MarketStructureForecaster:
        """A model from a saved file, as from_json reads its text."""
    def to_json(self) -> str: ...
    @classmethod
    def from_json(cls, value: str) -> MarketStructureForecaster:
        """A model from its to_json text, forecasting as the release that wrote it did (a grouped file by the centring its stored profiles and couplings match bit for bit, so a rounded one is refused); the nowcast's shift follows this release's rule. Files are for their release and later ones."""

@final
class DCRNNForecaster:
    """DCRNN-style: diffusion convolution along the graph and its transpose with a fixed random recurrent state per node; only a ridge read-out per step is fitted, in closed form, later steps on inputs blended from the truth by the teacher-forcing mean (clamped to [0, 1]); ridge is used as max(ridge, 1e-8). Forecasts roll one pooled read-out forward, clamped to the training range of all nodes, so nodes at different levels drift to its bounds."""
    def __new__(cls, diffusion_steps: int = 2, hidden_size: int = 8, epochs: int = 160, learning_rate: float = 0.03, teacher_forcing_start: float = 1.0, teacher_forcing_end: float = 0.2, ridge: float = 0.0001, backend=None) -> Self: ...
    def fit(self, frame: GraphTemporalFrame) -> None:
        """Fit the closed-form ridge read-outs; learning_rate is unused and epochs only set the teacher-forcing mean."""
    def predict(self, horizon: int) -> list[list[float]]:
        """Forecast any horizon from 1, each step clamped to the training target's range over all nodes; steps beyond the fitted horizon reuse the last step's read-out."""
    def backtest(self, frame: GraphTemporalFrame, train_size: int) -> str:
        """Fit a fresh model once on the first train_size rows and score the next horizon rows (one origin): MAE, RMSE and WAPE by horizon and by node, and the mean absolute residual by hop distance, as JSON."""
    def save(self, path: _FilePath) -> None: ...
    @classmethod
    def load(cls, path: _FilePath) -> DCRNNForecaster: ...
    def to_json(self) -> str: ...
    def backend(self) -> str | None: ...
    @classmethod
    def from_json(cls, value: str) -> DCRNNForecaster: ...

@final
class STAEformerForecaster:
    """STAEformer-style: fixed random attention heads over each node's window and its neighbours' (CSR row i lists the nodes node i reads from); only a ridge read-out per step is fitted, in closed form, with max(ridge, 1e-8)."""
    def __new__(cls, lookback: int = 8, attention_heads: int = 4, hidden_size: int = 8, epochs: int = 120, learning_rate: float = 0.02, ridge: float = 0.0001, backend=None) -> Self: ...
    def fit(self, frame: GraphTemporalFrame) -> None:
        """Fit the closed-form ridge read-outs; epochs, learning_rate and hidden_size are stored but unused."""
    def predict(self, horizon: int) -> list[list[float]]: ...
    def score(self, actual) -> float:
        """The root mean squared error of predict(len(actual)) against actual."""
    def save(self, path: _FilePath) -> None: ...
    @classmethod
    def load(cls, path: _FilePath) -> STAEformerForecaster: ...
    def to_json(self) -> str: ...
    @classmethod
    def from_json(cls, value: str) -> STAEformerForecaster: ...
    def backend(self) -> str | None: ...

@final
class GraphWaveNetForecaster:
    """Graph WaveNet-style: fixed gated, dilated and graph-diffused window features (CSR row i lists the nodes node i reads from) with one ridge read-out per horizon step, fitted in closed form with max(ridge, 1e-8)."""
    def __new__(cls, lookback: int = 8, dilation_depth: int = 3, hidden_size: int = 8, epochs: int = 120, learning_rate: float = 0.02, ridge: float = 0.0001, backend=None) -> Self: ...
    def fit(self, frame: GraphTemporalFrame) -> None:
        """Fit the closed-form ridge read-outs; epochs, learning_rate and hidden_size are stored but unused."""
    def predict(self, horizon: int) -> list[list[float]]: ...
    def score(self, actual) -> float:
        """The root mean squared error of predict(len(actual)) against actual."""
    def save(self, path: _FilePath) -> None: ...
    @classmethod
    def load(cls, path: _FilePath) -> GraphWaveNetForecaster: ...
    def to_json(self) -> str: ...
    @classmethod
    def from_json(cls, value: str) -> GraphWaveNetForecaster: ...
    def backend(self) -> str | None: ...

@final
class PropagationDelayGraphForecaster:
    """One linear equation shared by every node, in which a change at a node reaches its neighbours after a fixed delay per edge; CSR row i lists the nodes that node i's changes reach (the opposite of Graph WaveNet and STAEformer), and a node with no incoming edge has signal 0."""
    def __new__(cls, horizon: int = 1, edge_delay_prior=None, ridge: float = 0.000001, backend=None) -> Self: ...
    def fit(self, frame: GraphTemporalFrame) -> None: ...
    def predict(self, horizon: int) -> list[list[float]]: ...
    def score(self, actual) -> float:
        """The root mean squared error of predict(len(actual)) against actual."""
    def edge_delay_sensitivity(self) -> str:
        """The fitted graph-signal coefficient and the (delay, edge count) pairs, as JSON {"graph_signal_coefficient", "delay_counts"}; 0.0 and [] before a fit."""
    def save(self, path: _FilePath) -> None: ...
    @classmethod
    def load(cls, path: _FilePath) -> PropagationDelayGraphForecaster: ...
    def to_json(self) -> str: ...
    @classmethod
    def from_json(cls, value: str) -> PropagationDelayGraphForecaster: ...
    def backend(self) -> str | None: ...

@final
class PaperGraphTransformerForecaster:
    """A graph transformer forecaster with graph-division attention, masked-subseries pretraining, checkpoints and sharded training; a fit refuses shapes whose pass would exceed its activation tape's size limit (docs/geo_st.md tabulates the sizes and seconds per epoch). At the default learning rate a per-origin profile's fit can move by percents for a last-place change of the data or a unit other than a power of two."""
    def __new__(cls, profile, lookback: int = 12, hidden_size: int = 16, attention_heads: int = 4, graph_order: int = 2, experts: int = 4, periodicity: int = 24, recent_window: int = 12, epochs: int = 80, learning_rate: float = 0.01, weight_decay: float = 0.00001, batch_size: int = 32, backend=None) -> Self: ...
    def fit(self, frame: GraphTemporalFrame, checkpoint_path=None) -> None:
        """Train for the configured epochs, one optimiser step per forecast origin on one core, two at half the rate for spatial_shift_graphon_moe (long_short_fusion: batches of origins in parallel, with progress lines on stderr)."""
    def fit_checkpointed(self, frame: GraphTemporalFrame, checkpoint_path) -> None:
        """Fit with checkpoints written to checkpoint_path (its missing directories created), starting from the one found there; the per-origin profiles write it only when the fit ends and rerun all epochs from it, long_short_fusion after every step and batch, skipping the completed ones."""
    def fit_shard_round(self, frame: GraphTemporalFrame, shared_state_path: str, checkpoint_path: str, identity_json: str, objective_weight: float, phase: str = "supervised", normalization_mean: float | None = None, normalization_scale: float | None = None) -> str:
        """Train one round on this shard's frame from the shared state at shared_state_path (none on the first round) and return the round as JSON; objective_weight only weights the reduction."""
    def prepare_shard_warm_start(self, identity_json: str) -> None:
        """Clear the optimiser state of a shard fitted by fit_shard_round, keeping its parameters, so that it can train on new data of the same policy."""
    @staticmethod
    def reduce_shard_rounds(rounds, expected_base_hash: int) -> str:
        """Merge the rounds trained from one base (expected_base_hash, 0 for none) into the next shared state: the objective-weighted mean of the shared segments, with the normalisation of the round whose shard_id sorts first."""
    def predict(self, horizon: int) -> list[list[float]]: ...
    def predict_owned(self, horizon: int) -> list[list[float]]:
        """Forecast the nodes whose owner_mask entry is true: every node after a fit without an owner mask."""
    def predict_median(self, horizon: int) -> list[list[float]]:
        """The same forecast as predict."""
    def predict_conformal_json(self, horizon: int, calibration_actual, calibration_median, alpha: float = 0.1) -> str:
        """Forecasts with conformal bands from calibration actuals and medians of shape (origins, horizon, nodes); below ceil(1/alpha) - 1 residuals a step the largest is used, so coverage is not guaranteed."""
    def historical_fits(self) -> tuple[int, list[list[float]]]:
        """(lookback, the one-step fits of every history row after it)."""
    def score(self, actual) -> float: ...
    def save(self, path: _FilePath) -> None:
        """Write the model as pretty JSON; the parent directory must exist."""
    def save_local(self, path: _FilePath) -> None:
        """Save this shard's local state alone (no shared state, no manifest)."""
    def save_shard_pair(self, local_path: str, shared_path: str, manifest_path: str) -> None:
        """Save the local and shared states of a shard with the manifest that pairs them, written last."""
    @classmethod
    def load(cls, path: _FilePath) -> PaperGraphTransformerForecaster: ...
    @classmethod
    def load_shard(cls, local_path: str, shared_state_path: str) -> PaperGraphTransformerForecaster:
        """Load a local state and apply a shared-state file of the same architecture, with no manifest to check them against."""
    @classmethod
    def load_shard_pair(cls, local_path: str, shared_path: str, manifest_path: str) -> PaperGraphTransformerForecaster:
        """Load a saved shard pair after checking both files against its manifest."""
    def to_json(self) -> str: ...
    @classmethod
    def from_json(cls, value: str) -> PaperGraphTransformerForecaster:
        """A model from its to_json text; a long_short_fusion state without linear_fusion_output keeps the rectified fusion it was stored with. Files are for their release and later ones."""
    def backend(self) -> str | None: ...
    def architecture_json(self) -> str:
        """The profile (heterogeneous_moe and spatial_shift_graphon_moe written heterogeneous_mo_e and spatial_shift_graphon_mo_e) and its components, as JSON."""
    def parameter_inventory_json(self) -> str: ...
    def memory_telemetry_json(self) -> str: ...
    def edge_diagnostics_json(self) -> str: ...

@final
class NBeatsForecaster:
    """Named after N-BEATS: one tanh hidden layer shared by all series maps the last input_size values to the next, forecast recursively; no stacks or basis expansions."""
    def __new__(cls, input_size: int = 8, hidden_size: int = 16, epochs: int = 80, learning_rate: float = 0.01, backend=None) -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...

@final
class NHiTSForecaster:
    """Named after N-HiTS: the N-BEATS forecaster's one-hidden-layer network fed the window's means over chunks of pooling_size values from the oldest (a shorter last chunk when it does not divide input_size), forecast recursively."""
    def __new__(cls, input_size: int = 12, hidden_size: int = 16, epochs: int = 80, learning_rate: float = 0.01, pooling_size: int = 2, backend=None) -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...

@final
class NeuralPanelForecaster:
    """A neural panel forecaster: trend, seasonality, autoregression and covariates, with quantiles; with many n_lags, lower learning_rate (n_lags x learning_rate near 0.05). custom_seasonalities are (name, period in hours whatever the frequency, fourier_order, condition covariate or None): an 11-day cycle on a daily frame is 264. seed sets the nets' starting weights, which training all but erases at the default epochs unless ar_layers (or lagged_reg_layers) gives a net a hidden layer. An event {name: [k, ...]} reads the row covariate named event:<name>:<k> (0.0 where absent), not a covariate named after the event. The trend's time runs from 0 to 1 over each series' own history, so a global trend is shared per fraction of a history, not per day: for series that start late or end early use trend_mode="local" or "glocal". Future regressors and events are fitted and used about their means over the fitted rows, in any unit; lagged regressors reach their net standardised. local_l2 is added to each per-series feature column's sum of squares (a regressor's in its own units squared) and is a ridge on each series' trend correction, fitted about the middle of the series' rows, so a series is drawn toward the shared trend and never past it."""
    def __new__(cls, n_lags: int = 8, n_forecasts: int = 1, quantiles=None, trend: str = "piecewise_linear", n_changepoints: int = 10, changepoints_range: float = 0.8, daily_fourier_order: int = 0, weekly_fourier_order: int = 0, yearly_fourier_order: int = 0, custom_seasonalities=None, seasonality_mode: str = "additive", events=None, event_mode: str = "additive", future_regressors=None, lagged_regressors=None, ar_layers=None, lagged_reg_layers=None, trend_mode: str = "global", seasonality_global_local: str = "global", event_global_local: str = "global", regressor_global_local: str = "global", local_l2: float = 0.0, seed: int = 0, loss: str = "smooth_l1", epochs: int = 80, learning_rate: float = 0.01, weight_decay: float = 0.0, newer_sample_weight: bool = False, backend=None) -> Self: ...
    def fit(self, frame: ForecastFrame) -> None:
        """Fit the trend first, on the targets alone, its changepoints at (i + 1) x changepoints_range / (n_changepoints + 1) of each series' history (none in its last 1 - changepoints_range), then the feature weights on what the trend leaves, so the trend takes what it can follow of a slow season or regressor (n_changepoints=0 or a few there), then the nets; newer_sample_weight weights each series' rows and windows by 0.5 - 0.5 cos(pi j / (n - 1)), 0 at its oldest and 1 at its newest."""
    def predict(self, horizon: int) -> ForecastResult:
        """Point forecasts of every series for horizon steps; each step past n_forecasts repeats the nets' last step (flat at the default 1 without a trend or seasonal terms), so set n_forecasts to the longest horizon asked for."""
    def components_json(self, horizon: int, frame: ForecastFrame | None = None) -> str:
        """Per series and step: trend, additive_total, multiplicative_total, ar_component and lagged_regressor_component, which sum to prediction, with feature_contributions and quantiles, as JSON."""
    def history_components_json(self) -> str:
        """The same parts for every fitted row, with actual, fitted and residual, as JSON."""
    def predict_with_known_future(self, horizon: int, frame: ForecastFrame) -> ForecastResult:
        """Forecast with the covariates of the frame's rows over the horizon (its targets are ignored); future_regressors need them unless constant over a series' history."""
    def quantiles_json(self, horizon: int) -> str:
        """Forecast quantiles per series and step, as JSON: the point plus one offset per level from the in-sample residuals pooled over every series, window and step, so one band width at every step whatever the loss; without quantiles the only level is 0.5."""
    def metadata_json(self) -> str: ...
    def to_json(self) -> str:
        """The model as JSON; before a fit, an unfitted record."""
    @classmethod
    def from_json(cls, value: str) -> NeuralPanelForecaster:
        """A fitted panel from its to_json text. States are for their release and later ones: an earlier release skips, without a word, the members it does not know and forecasts otherwise, namely series_spans (a frame with gaps), feature_offsets (future regressors or events), lagged_regressor_scalers (lagged regressors) and multiplicative_at_level (a multiplicative regressor, event or seasonality); a state holding none of them is forecast alike."""

@final
class LaneNeuralPanelForecaster:
    """The neural panel forecaster over origin-destination lanes, sharing strength across lanes; custom seasonality periods are in hours, as NeuralPanelForecaster's, and seed also sets the lane embeddings, so it moves forecasts without a hidden layer too. The trend's time axis, the quantiles, the steps past n_forecasts, regressors about their means and local_l2 are as NeuralPanelForecaster's; local_l2 also divides the lane bias by 1 + local_l2."""
    def __new__(cls, n_lags: int = 8, n_forecasts: int = 1, quantiles=None, trend: str = "piecewise_linear", n_changepoints: int = 10, changepoints_range: float = 0.8, daily_fourier_order: int = 0, weekly_fourier_order: int = 0, yearly_fourier_order: int = 0, custom_seasonalities=None, seasonality_mode: str = "additive", events=None, event_mode: str = "additive", future_regressors=None, lagged_regressors=None, ar_layers=None, lagged_reg_layers=None, trend_mode: str = "global", seasonality_global_local: str = "global", event_global_local: str = "global", regressor_global_local: str = "global", local_l2: float = 0.0, seed: int = 0, loss: str = "smooth_l1", epochs: int = 80, learning_rate: float = 0.01, weight_decay: float = 0.0, newer_sample_weight: bool = False, backend=None, embedding_dim: int = 8) -> Self: ...
    def fit(self, frame: ForecastFrame) -> None:
        """Fit as NeuralPanelForecaster.fit, over origin and destination embeddings that are fixed functions of the lane ids and seed, not learned: a lane the fit never saw takes the mean forecast of the fitted lanes of its origin, else of its destination, else of all."""
    def predict(self, horizon: int) -> ForecastResult:
        """Forecast the fitted lanes, each with its lane bias added."""
    def components_json(self, horizon: int, frame: ForecastFrame | None = None) -> str:
        """The forecast split into its trend, seasonal and regressor components, as JSON; the panel's values, without the lane bias that predict adds."""
    def history_components_json(self) -> str:
        """The components over the training history, as JSON."""
    def predict_with_known_future(self, horizon: int, frame: ForecastFrame) -> ForecastResult:
        """Forecast with covariate values known over the horizon; the panel's values, without the lane bias that predict adds."""
    def predict_for_lanes(self, horizon: int, series_ids) -> ForecastResult:
        """Forecast any lane ids (split at the first colon): a fitted lane as itself, another as the mean of the lanes of the same ends, else origin, else destination, else all, plus a mean lane bias."""
    def quantiles_json(self, horizon: int) -> str:
        """Forecast quantiles of the fitted lanes, as JSON; the panel's values, without the lane bias, one offset per level from the pooled in-sample residuals, so one band width at every step."""
    def quantiles_json_for_lanes(self, horizon: int, series_ids) -> str:
        """Forecast quantiles of the named lanes, as JSON, found as predict_for_lanes finds them and with the lane bias added."""
    def metadata_json(self) -> str: ...

@final
class AutoForecastModel:
    """Automatic forecasting: validates the candidates (boosted lags, direct, rectified, intermittent demand) that suit the data and forecasts with their gated blend (each series by its own weights where it has them; covariates carried at their last training value; forecasts floored at 0 when every target is >= 0); set max_direct_horizon to the longest horizon to be asked; bound to its creating thread (elsewhere NativeInternalError, first line ending is unsendable, but sent to another thread)."""
    def __new__(cls, lags=None, rolling_windows=None, partial_rolling_mean_windows=None, rolling_std_windows=None, rolling_min_windows=None, rolling_max_windows=None, ewm_alpha_percents=None, difference_lags=None, rolling_trend_windows=None, covariate_features=None, covariate_indicator_values=None, covariate_calendar_interactions: bool = False, calendar_features: bool = True, rich_calendar_features: bool = False, elapsed_calendar_features: bool = False, elapsed_calendar_periods=None, season_length: int = 7, validation_window=None, validation_origin_count: int = 2, objective: str = "rmse_wape", baseline_displacement_gain: float = 0.03, hard_winner_relative_gain: float = 0.05, min_blend_weight: float = 0.15, max_blend_weight: float = 0.85, max_direct_horizon: int = 28, max_candidate_count=None, recursive: bool = True, n_estimators=None, learning_rate=None, max_depth=None, min_samples_leaf=None, min_gain=None, splitters=None, trend_features: bool = True, target_mode: str = "level", backend: str = "cpu") -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...

@final
class VenloraLagForecaster:
    """A global boosted-tree forecaster on lag, rolling and calendar features, forecasting recursively; target_mode "level" (default) fits the target and, like any tree, forecasts a trend to flatten within the training range, "delta_from_last" fits the change from the previous row and "seasonal_delta_<n>" the change from n rows back; the defaults lags [1, 7, 14] and rolling mean, std, min and max windows [7, 28] need 29 rows per series (set the rolling lists to [] for short series); points only (prediction_interval_levels are checked and dropped); min_gain is a gain in the target's unit squared, so give small targets near unit 1 or min_gain=0.0, which reaches only as far as the split search's absolute margins of 1e-12 allow (values near 3e-5, not 3e-7); those margins also settle near-ties, so a panel × 2 can give other forecasts. It reads only the row_covariates named in covariate_features, never the frame's static, known-future and historical lists (metadata whose names alone are checked)."""
    def __new__(cls, lags=None, rolling_windows=None, partial_rolling_mean_windows=None, rolling_std_windows=None, rolling_min_windows=None, rolling_max_windows=None, ewm_alpha_percents=None, difference_lags=None, rolling_trend_windows=None, covariate_features=None, covariate_indicator_values=None, covariate_calendar_interactions: bool = False, calendar_features: bool = True, rich_calendar_features: bool = False, elapsed_calendar_features: bool = False, elapsed_calendar_periods=None, recursive: bool = True, prediction_interval_levels=None, n_estimators=None, learning_rate=None, max_depth=None, min_samples_leaf=None, min_gain=None, splitters=None, trend_features: bool = True, target_mode: str = "level", backend: str = "cpu") -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def predict_with_known_future(self, horizon: int, frame: ForecastFrame) -> ForecastResult:
        """Forecast with the covariate values of frame's rows over the horizon; steps and series that frame does not cover carry the last known values forward."""
    def metadata_json(self) -> str: ...

@final
class VenloraDirectForecaster:
    """Global boosted-tree forecasters on target lags and rolling means only (no calendar or covariate features), one model per horizon step; they split at the booster's min_gain of 1e-8 in the target's unit squared, so give small targets near unit 1."""
    def __new__(cls, fit_horizon: int = 1, lags=None, rolling_windows=None, n_estimators=None, learning_rate=None, max_depth=None, min_samples_leaf=None, backend: str = "cpu") -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def refit_horizon(self, frame: ForecastFrame, horizon: int) -> None:
        """Fit again on a frame for a new horizon."""
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...

@final
class RectifiedRecursiveForecaster:
    """A recursive boosted forecaster on target lags and rolling means only, with direct models of the same settings that correct its errors per horizon step: correction h is fitted on the V - h + 1 residuals per series of a prefix model over the last V rows (metadata_json: validation_window, training_rows_by_horizon) and always added, so where those residuals are noise it adds noise; it splits at the booster's min_gain of 1e-8 in the target's unit squared, so give small targets near unit 1."""
    def __new__(cls, fit_horizon: int = 1, lags=None, rolling_windows=None, n_estimators=None, learning_rate=None, max_depth=None, min_samples_leaf=None, backend: str = "cpu") -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def refit_horizon(self, frame: ForecastFrame, horizon: int) -> None:
        """Fit again on a frame for a new horizon."""
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...

@final
class WeightedEnsembleForecaster:
    """A weighted ensemble of forecasters, fitted and predicted together (direct and rectified members fitted for one step only); members must be native forecasting models (else ValueError) and are deep copies (an AutoStatsBank cannot be copied); bound to its creating thread (elsewhere NativeInternalError, first line ending is unsendable, but sent to another thread)."""
    def __new__(cls, members, backend: str = "cpu") -> Self: ...
    def fit(self, frame: ForecastFrame) -> None: ...
    def predict(self, horizon: int) -> ForecastResult: ...
    def metadata_json(self) -> str: ...

@final
class NeuralEmbeddingFeatures:
    """Embedding rows of entity ids, given as a one-dimensional uint64 array (a list or int64 is a TypeError): each row is fitted for a linear readout b + w.x of the target and pulled toward the id's seeded prior in [-0.1, 0.1] with the strength support_prior_strength (finite and above 0, else ValueError at construction; the larger, the nearer the rows stay to their priors, rare ids sooner), which weighs against an id's sample count as the fit runs on the target over its standard deviation, so the table is the same at any target unit; then the table is scaled into [-1, 1]; a fallback for unseen ids: zeros, or the mean of the rows for both global_mean_vector and parent_cell (no parent lookup; parent_resolution, 0-255, is only recorded and sealed in the checksum)."""
    def __new__(cls, dim, fallback: str = "global_mean_vector", random_state=None, parent_resolution=None, support_prior_strength: float = 1.0, backend: str = "cpu") -> Self: ...
    def fit(self, ids, target) -> None:
        """Train the table on ids (a 1-D uint64 array) and target (a float64 array of the same length); an empty fit gives an empty table."""
    def fit_transform(self, ids, target) -> list[list[float]]: ...
    def transform(self, ids) -> list[list[float]]:
        """One row of dim values per id (a 1-D uint64 array), the fallback for an id the table lacks; RuntimeError before fit or load."""
    def export(self, path: str) -> None:
        """Write the embedding table as an artifact file; RuntimeError before fit or load."""
    @classmethod
    def from_artifact(cls, path: str) -> NeuralEmbeddingFeatures:
        """Load an embedding table written by export."""
    def artifact_rows(self) -> list[tuple[int, list[float]]]:
        """The rows of the embedding table: each id with its vector; RuntimeError before fit or load."""
    @property
    def dim(self) -> int: ...
    @property
    def fallback(self) -> str: ...
    @property
    def random_state(self): ...
    @property
    def parent_resolution(self): ...
    @property
    def support_prior_strength(self) -> float:
        """The prior's weight, counted against an id's samples with the target in units of its standard deviation (its magnitude when constant, 1 when all zero): the same weight at any target unit; the readout's refit adds a fixed ridge of 0.01, not counted in samples."""
    @property
    def is_fitted(self) -> bool: ...

@final
class GraphSageEncoder:
    """A GraphSAGE encoder trained unsupervised by negative sampling on a graph with node features; edges are directed (s, t) tuples, so give an undirected graph both ways; learning_rate, l2_regularization, negative_samples and epochs are used as given, as are the node features' units (standardise each column: far from unit scale every score is 0.5 or the fit is refused); encodes before a fit from the seed's weights."""
    def __new__(cls, input_dim, hidden_dims=None, epochs: int = 20, learning_rate: float = 0.05, negative_samples: int = 4, seed: int = 6491827049810084062, add_self_loop: bool = True, l2_regularization: float = 1e-5, backend=None) -> Self: ...
    def fit(self, node_count: int, edges, node_features) -> list[list[float]]:
        """Train a fresh encoder by the link loss and return its embeddings; refused, the instance kept, with hidden_dims=[] or a graph without edges (nothing to train) and when the final embeddings are not finite."""
    def encode(self, node_features) -> list[list[float]]:
        """Embed rows over the last fit's graph when the row count matches it; otherwise (before a fit, after a load, another count) as isolated nodes without self loops, unlike encode_graph(n, [], rows)."""
    def encode_graph(self, node_count: int, edges, node_features) -> list[list[float]]:
        """Embed the nodes of another graph with the fitted weights."""
    def loss_curve(self) -> list[float]:
        """The training loss of every epoch: summed over edges and negatives, edges x (1 + negative_samples) x ln 2 at chance."""
    def save_artifact_json(self, path: str) -> None: ...
    def to_artifact_json(self) -> str: ...
    @classmethod
    def load_artifact_json(cls, path: str) -> GraphSageEncoder:
        """Read an artifact: checks its type, version and kind and the layers' shapes from input_dim on; output_dim and hidden_dims are taken as stored, and no layers encodes each row as itself."""
    @property
    def input_dim(self) -> int: ...
    @property
    def output_dim(self) -> int: ...
    @property
    def is_fitted(self) -> bool: ...
    @property
    def config_seed(self) -> int: ...
    @property
    def config_epochs(self) -> int: ...
    @property
    def config_learning_rate(self) -> float: ...
    @property
    def config_negative_samples(self) -> int: ...
    @property
    def config_add_self_loop(self) -> bool: ...
    @property
    def config_l2_regularization(self) -> float: ...
    @property
    def hidden_dims(self) -> list[int] | None: ...

@final
class Node2VecEncoder:
    """Node2Vec: node embeddings from biased random walks trained by skip-gram; edges are directed (s, t) tuples, so give an undirected graph both ways. edge_weights steer the walks relative to each other, but the negatives are drawn by each node's out-weight sum floored at 1 (to the power 0.75): give weights whose sums are at least 1."""
    def __new__(cls, dim: int = 16, walk_length: int = 16, walks_per_node: int = 8, window_size: int = 5, epochs: int = 3, learning_rate: float = 0.025, min_learning_rate: float = 0.0001, negative_samples: int = 5, p: float = 1.0, q: float = 1.0, seed: int = 11723646991005258292, l2_regularization: float = 0.0, normalize: bool = True, backend: str = "cpu") -> Self: ...
    def fit(self, node_count: int, edges, edge_weights=None) -> list[list[float]]:
        """Train a fresh encoder on walks of the graph and return its embeddings; refused, the instance kept, with walk_length=1 or a graph without an edge of non-zero weight (no skip-gram pair to train on) and for a positive weight single precision holds as 0 or infinity (outside about 1e-45 to 3.4e38)."""
    def encode(self) -> list[list[float]]: ...
    def loss_curve(self) -> list[float]:
        """The training loss of every epoch."""
    def save_artifact_json(self, path: str) -> None: ...
    def to_artifact_json(self) -> str: ...
    @classmethod
    def load_artifact_json(cls, path: str) -> Node2VecEncoder: ...
    @property
    def output_dim(self) -> int: ...
    @property
    def node_count(self) -> int: ...
    @property
    def is_fitted(self) -> bool: ...
    @property
    def config_seed(self) -> int: ...
    @property
    def config_epochs(self) -> int: ...
    @property
    def config_learning_rate(self) -> float: ...
    @property
    def backend(self) -> str: ...
    @property
    def config_negative_samples(self) -> int: ...
    @property
    def config_p(self) -> float: ...
    @property
    def config_q(self) -> float: ...

@final
class StandaloneNeuralEmbeddingRegressor:
    """A boosted regressor on entity embeddings fitted as NeuralEmbeddingFeatures fits them (support_prior_strength weighing against an id's sample count at any target unit), with the head fitted to y as given, so predictions come in y's unit (its gains are in y's unit squared against absolute split margins of 1e-12: predictions agree within 1 % down to y x 1e-4, and below y x 1e-5 the head loses the signal, so give y in a unit near 1); a support_prior_strength not finite and above 0 is refused only at fit (invalid argument: prior_strength must be positive and finite)."""
    def __new__(cls, dim, fallback: str = "global_mean_vector", random_state=None, support_prior_strength: float = 1.0, n_estimators: int = 80, learning_rate: float = 0.07, max_depth: int = 4, min_samples_leaf: int = 2, min_gain: float = 0.0, backend=None) -> Self: ...
    def fit(self, ids, y, dense=None) -> None:
        """Train the embeddings and the boosted head on ids (any sequence of non-negative ints: a list, a tuple or an integer array), targets y and optional dense feature rows; the head's row is the dense row followed by the id's embedding."""
    def predict(self, ids, dense=None) -> list[float]:
        """One prediction per id (the same forms as fit), dense rows of the fit's width; an unseen id takes the fallback embedding."""
    def save_artifact_json(self, path: str) -> None: ...
    @classmethod
    def load_artifact_json(cls, path: str) -> StandaloneNeuralEmbeddingRegressor: ...
    @property
    def backend(self) -> str | None: ...

@final
class StandaloneNode2VecRegressor:
    """A boosted regressor on Node2Vec embeddings; predict reads the embeddings it learned. The head's split gains are in the target's unit squared: give the target near unit 1."""
    def __new__(cls, dim: int = 16, walk_length: int = 16, walks_per_node: int = 8, window_size: int = 5, epochs: int = 3, learning_rate: float = 0.025, min_learning_rate: float = 0.0001, negative_samples: int = 5, p: float = 1.0, q: float = 1.0, seed: int = 11723646991005258292, l2_regularization: float = 0.0, normalize: bool = True, n_estimators: int = 80, booster_learning_rate: float = 0.07, max_depth: int = 4, min_samples_leaf: int = 2, min_gain: float = 0.0, backend=None) -> Self: ...
    def fit(self, node_count: int, edges, row_nodes, y, row_targets=None, dense=None, edge_weights=None) -> None:
        """Train a fresh encoder on the graph without labels, then the boosted head on one row per row_nodes entry: the dense row, then the node's embedding, or with row_targets the ordered pair (u, v): emb(u), emb(v), |u - v| and u * v; edge_weights, one finite non-negative weight per edge, weight the walks as in Node2VecEncoder.fit, which also says what it refuses."""
    def predict(self, row_nodes, row_targets=None, dense=None) -> list[float]:
        """Predictions for rows of the fit's kind: row_targets exactly when the fit had them (else ValueError naming the mode), dense rows of the fit's width."""
    def save_artifact_json(self, path: str) -> None: ...
    @classmethod
    def load_artifact_json(cls, path: str) -> StandaloneNode2VecRegressor: ...
    @property
    def backend(self) -> str | None: ...

@final
class StandaloneGraphSageRegressor:
    """A boosted regressor on GraphSAGE embeddings; predict re-encodes the stored training graph with the node features it is given. Standardise each feature column, and give the target near unit 1 (the head's split gains are in its unit squared)."""
    def __new__(cls, input_dim, hidden_dims=None, epochs: int = 20, learning_rate: float = 0.05, negative_samples: int = 4, seed: int = 6491827049810084062, add_self_loop: bool = True, l2_regularization: float = 1e-5, n_estimators: int = 80, booster_learning_rate: float = 0.07, max_depth: int = 4, min_samples_leaf: int = 2, min_gain: float = 0.0, backend=None) -> Self: ...
    def fit(self, node_features, edges, row_nodes, y, row_targets=None, dense=None) -> None:
        """Train a fresh encoder on the graph without labels, then the boosted head on one row per row_nodes entry: the dense row, then the node's embedding, or with row_targets the ordered pair (u, v): emb(u), emb(v), |u - v| and u * v; what the encoder's fit refuses (no layer, no edge, final embeddings not finite) is refused."""
    def predict(self, node_features, row_nodes, row_targets=None, dense=None) -> list[float]:
        """Predictions for rows of the fit's kind: row_targets exactly when the fit had them (else ValueError naming the mode), dense rows of the fit's width."""
    def save_artifact_json(self, path: str) -> None: ...
    @classmethod
    def load_artifact_json(cls, path: str) -> StandaloneGraphSageRegressor: ...
    @property
    def backend(self) -> str | None: ...

@final
class StandaloneHeteroGraphSageRegressor:
    """A boosted regressor on heterogeneous GraphSAGE embeddings; predict re-encodes the stored training graph with the node features it is given. Standardise each feature column, and give the target near unit 1 (the head's split gains are in its unit squared)."""
    def __new__(cls, input_dim, relation_count, hidden_dims=None, epochs: int = 20, learning_rate: float = 0.05, negative_samples: int = 4, seed: int = 944113506060168831, l2_regularization: float = 1e-5, n_estimators: int = 80, booster_learning_rate: float = 0.07, max_depth: int = 4, min_samples_leaf: int = 2, min_gain: float = 0.0, backend=None) -> Self: ...
    def fit(self, node_features, edges, row_nodes, y, row_targets=None, dense=None) -> None:
        """Train a fresh encoder on the graph without labels, then the boosted head on one row per row_nodes entry: the dense row, then the node's embedding, or with row_targets the ordered pair (u, v): emb(u), emb(v), |u - v| and u * v; what the encoder's fit refuses (no layer, no edge, final embeddings not finite) is refused."""
    def predict(self, node_features, row_nodes, row_targets=None, dense=None) -> list[float]:
        """Predictions for rows of the fit's kind: row_targets exactly when the fit had them (else ValueError naming the mode), dense rows of the fit's width."""
    def save_artifact_json(self, path: str) -> None: ...
    @classmethod
    def load_artifact_json(cls, path: str) -> StandaloneHeteroGraphSageRegressor: ...
    @property
    def backend(self) -> str | None: ...

@final
class StandaloneHinSageRegressor:
    """A boosted regressor on HinSAGE embeddings; predict re-encodes the stored training graph with the node features it is given. Standardise each feature column, and give the target near unit 1 (the head's split gains are in its unit squared)."""
    def __new__(cls, input_dim, node_type_count, edge_type_triples, hidden_dims=None, epochs: int = 20, learning_rate: float = 0.05, negative_samples: int = 4, seed: int = 11609406442174222900, l2_regularization: float = 1e-5, neighbor_samples=None, n_estimators: int = 80, booster_learning_rate: float = 0.07, max_depth: int = 4, min_samples_leaf: int = 2, min_gain: float = 0.0, backend=None) -> Self: ...
    def fit(self, node_features, node_types, edges, row_nodes, y, row_targets=None, dense=None) -> None:
        """Train a fresh encoder on the graph without labels, then the boosted head on one row per row_nodes entry: the dense row, then the node's embedding, or with row_targets the ordered pair (u, v): emb(u), emb(v), |u - v| and u * v; what the encoder's fit refuses (no layer, no edge, final embeddings not finite) is refused."""
    def predict(self, node_features, row_nodes, row_targets=None, dense=None) -> list[float]:
        """Predictions for rows of the fit's kind: row_targets exactly when the fit had them (else ValueError naming the mode), dense rows of the fit's width."""
    def save_artifact_json(self, path: str) -> None: ...
    @classmethod
    def load_artifact_json(cls, path: str) -> StandaloneHinSageRegressor: ...
    @property
    def backend(self) -> str | None: ...

@final
class StandaloneNode2VecLinkPredictor:
    """A link predictor scoring node pairs from Node2Vec embeddings."""
    def __new__(cls, dim: int = 16, walk_length: int = 16, walks_per_node: int = 8, window_size: int = 5, epochs: int = 3, learning_rate: float = 0.025, min_learning_rate: float = 0.0001, negative_samples: int = 5, p: float = 1.0, q: float = 1.0, seed: int = 11723646991005258292, l2_regularization: float = 0.0, normalize: bool = True, backend=None) -> Self: ...
    def fit(self, node_count: int, edges, edge_weights=None) -> None:
        """Train a fresh encoder on the graph; refused as Node2VecEncoder.fit refuses, the fitted predictor kept."""
    def predict_scores(self, pairs) -> list[float]:
        """Link scores sigma(u.v) of (source, target) node pairs from the learned unit-norm embeddings, so within [1/(1+e), e/(1+e)]; before a fit, ValueError (Node2VecEncoder must be fitted before encode)."""
    def save_artifact_json(self, path: str) -> None: ...
    @classmethod
    def load_artifact_json(cls, path: str) -> StandaloneNode2VecLinkPredictor: ...
    @property
    def backend(self) -> str | None: ...

@final
class StandaloneGraphSageLinkPredictor:
    """A link predictor scoring node pairs from GraphSAGE embeddings; standardise each feature column (far from unit scale every score is 0.5 or the fit is refused)."""
    def __new__(cls, input_dim, hidden_dims=None, epochs: int = 20, learning_rate: float = 0.05, negative_samples: int = 4, seed: int = 6491827049810084062, add_self_loop: bool = True, l2_regularization: float = 1e-5, backend=None) -> Self: ...
    def fit(self, node_features, edges) -> None:
        """Train a fresh encoder on the graph; refused as the encoder's fit refuses (no layer, no edge, final embeddings not finite), the fitted predictor kept."""
    def predict_scores(self, node_features, pairs) -> list[float]:
        """Link scores sigma(u.v) of (source, target) node pairs, symmetric and at least 0.5, from embeddings of these rows over the stored training edges, whose endpoints the rows must cover; before a fit, from the seed's initial weights."""
    def save_artifact_json(self, path: str) -> None: ...
    @classmethod
    def load_artifact_json(cls, path: str) -> StandaloneGraphSageLinkPredictor: ...
    @property
    def backend(self) -> str | None: ...

@final
class StandaloneHeteroGraphSageLinkPredictor:
    """A link predictor scoring node pairs from heterogeneous GraphSAGE embeddings; standardise each feature column (far from unit scale every score is 0.5 or the fit is refused)."""
    def __new__(cls, input_dim, relation_count, hidden_dims=None, epochs: int = 20, learning_rate: float = 0.05, negative_samples: int = 4, seed: int = 944113506060168831, l2_regularization: float = 1e-5, backend=None) -> Self: ...
    def fit(self, node_features, edges) -> None:
        """Train a fresh encoder on the graph; refused as the encoder's fit refuses (no layer, no edge, final embeddings not finite), the fitted predictor kept."""
    def predict_scores(self, node_features, pairs) -> list[float]:
        """Link scores sigma(u.v) of untyped (source, target) node pairs (the embeddings combine every relation), symmetric and at least 0.5, from embeddings of these rows over the stored training edges, whose endpoints the rows must cover; before a fit, from the seed's initial weights."""
    def save_artifact_json(self, path: str) -> None: ...
    @classmethod
    def load_artifact_json(cls, path: str) -> StandaloneHeteroGraphSageLinkPredictor: ...
    @property
    def backend(self) -> str | None: ...

@final
class StandaloneHinSageLinkPredictor:
    """A link predictor scoring node pairs from HinSAGE embeddings; standardise each feature column (far from unit scale every score is 0.5 or the fit is refused)."""
    def __new__(cls, input_dim, node_type_count, edge_type_triples, hidden_dims=None, epochs: int = 20, learning_rate: float = 0.05, negative_samples: int = 4, seed: int = 11609406442174222900, l2_regularization: float = 1e-5, neighbor_samples=None, backend=None) -> Self: ...
    def fit(self, node_features, node_types, edges) -> None:
        """Train a fresh encoder on the graph; refused as the encoder's fit refuses (no layer, no edge, final embeddings not finite), the fitted predictor kept."""
    def predict_scores(self, node_features, pairs) -> list[float]:
        """Link scores sigma(u.v) of untyped (source, target) node pairs, symmetric and at least 0.5, from embeddings of these rows (one per stored node type) over the stored training edges; before a fit, ValueError (node_types must be non-empty for a HinSAGE graph)."""
    def save_artifact_json(self, path: str) -> None: ...
    @classmethod
    def load_artifact_json(cls, path: str) -> StandaloneHinSageLinkPredictor: ...
    @property
    def backend(self) -> str | None: ...

@final
class HeteroGraphSageEncoder:
    """GraphSAGE over a graph with several relations, one aggregator per relation; edges are (source, target, relation) tuples, relation ids below relation_count; learning_rate, l2_regularization, negative_samples and epochs are used as given, as are the node features' units (standardise each column: far from unit scale every score is 0.5 or the fit is refused); encodes before a fit from the seed's weights."""
    def __new__(cls, input_dim, relation_count, hidden_dims=None, epochs: int = 20, learning_rate: float = 0.05, negative_samples: int = 4, seed: int = 944113506060168831, l2_regularization: float = 1e-5, backend=None) -> Self: ...
    def fit(self, node_count: int, edges, node_features) -> list[list[float]]:
        """Train a fresh encoder by the link loss and return its embeddings; refused, the instance kept, with hidden_dims=[] or a graph without edges (nothing to train) and when the final embeddings are not finite."""
    def encode(self, node_features) -> list[list[float]]:
        """Embed rows over the last fit's graph when the row count matches it; otherwise (before a fit, after a load, another count) as isolated nodes."""
    def encode_graph(self, node_count: int, edges, node_features) -> list[list[float]]:
        """Embed the nodes of another graph with the fitted weights."""
    def loss_curve(self) -> list[float]:
        """The training loss of every epoch."""
    def save_artifact_json(self, path: str) -> None: ...
    def to_artifact_json(self) -> str: ...
    @classmethod
    def load_artifact_json(cls, path: str) -> HeteroGraphSageEncoder: ...
    @property
    def relation_count(self) -> int: ...
    @property
    def input_dim(self) -> int: ...
    @property
    def output_dim(self) -> int: ...
    @property
    def is_fitted(self) -> bool: ...

@final
class HinSageEncoder:
    """HinSAGE over typed nodes and typed edges: edges are (source, target, relation), edge_type_triples one (source type, relation id, target type) per relation with ids 0, 1, ... in order, neighbor_samples None or one cap per relation; learning_rate, l2_regularization, negative_samples and epochs are used as given, as are the node features' units (standardise each column); the types only check the edges: without caps it trains and encodes exactly as the heterogeneous encoder with the same settings and seed."""
    def __new__(cls, input_dim, node_type_count, edge_type_triples, hidden_dims=None, epochs: int = 20, learning_rate: float = 0.05, negative_samples: int = 4, seed: int = 11609406442174222900, l2_regularization: float = 1e-5, neighbor_samples=None, backend=None) -> Self: ...
    def fit(self, node_types, edges, node_features) -> list[list[float]]:
        """Train a fresh encoder by the link loss and return its embeddings; refused, the instance kept, with hidden_dims=[] or a graph without edges (nothing to train) and when the final embeddings are not finite."""
    def encode(self, node_features) -> list[list[float]]:
        """Embed rows over the last fit's graph when the row count matches it; otherwise (before a fit, after a load, another count) as isolated nodes."""
    def encode_graph(self, node_types, edges, node_features) -> list[list[float]]:
        """Embed the nodes of another graph with the fitted weights."""
    def link_embeddings(self, embeddings, pairs) -> list[list[float]]:
        """For each pair (u, v): the rows of u and v, |u - v| and u * v, four times the embedding width."""
    def loss_curve(self) -> list[float]:
        """The training loss of every epoch."""
    def save_artifact_json(self, path: str) -> None: ...
    def to_artifact_json(self) -> str: ...
    @classmethod
    def load_artifact_json(cls, path: str) -> HinSageEncoder: ...
    @property
    def node_type_count(self) -> int: ...
    @property
    def relation_count(self) -> int: ...
    @property
    def input_dim(self) -> int: ...
    @property
    def output_dim(self) -> int: ...
    @property
    def edge_type_triples(self) -> list[tuple[int, int, int]]: ...
    @property
    def neighbor_samples(self) -> list[int] | None: ...
    @property
    def is_fitted(self) -> bool: ...

def utility_kalman_filter(values, level_process_variance: float = 0.05, trend_process_variance: float = 0.005, observation_variance: float = 1.0, horizon: int = 0, interval_z: float = 1.959963984540054) -> str:
    """Filter a series with a local linear trend Kalman filter (the first value starts it: level y[0], trend 0, each with variance observation_variance) and forecast a horizon with intervals of half-width interval_z standard deviations (not a level)."""

def utility_local_level_kalman_filter(values, level_process_variance: float = 0.05, observation_variance: float = 1.0, horizon: int = 0, interval_z: float = 1.959963984540054) -> str:
    """Filter a series with a local level Kalman filter (the first value starts it, with variance observation_variance) and forecast a horizon with intervals of half-width interval_z standard deviations (not a level)."""

def utility_intermittent_demand_forecast(values, horizon: int, method: str = "croston", alpha: float = 0.1, beta: float = 0.1) -> list[float]:
    """Forecast intermittent demand by Croston, SBA or TSB (method matched exactly: "croston", "sba", "tsb"), with defaults of its own (alpha 0.1, beta 0.1, both checked for every method); an all-zero history is refused."""

def utility_ordinary_kriging_predict(observations, targets, range: float = 1.0, nugget: float = 1.0e-6, backend: str = "cpu") -> list[tuple[float, float, float, list[float]]]:
    """Predict at target points by ordinary kriging of observations with an exponential variogram of scale range (3 x range is PyKrige's range), sill 1 and the given nugget, a share of that unit sill (pass nugget / sill)."""

def utility_ordinary_kriging_predict_detailed(observations, targets, range: float = 1.0, nugget: float = 1.0e-6, sill: float = 1.0, variogram_model: str = "exponential", drift: str = "ordinary", anisotropy_angle_degrees: float = 0.0, anisotropy_scaling: float = 1.0, max_neighbors: int | None = None, min_neighbors: int = 1, max_distance: float | None = None, backend: str = "cpu") -> list[tuple[float, float, float, float, list[float], list[int]]]:
    """Kriging predictions with variances, under a chosen variogram (range its distance scale, sill the partial sill), drift, anisotropy (PyKrige's scaling is 1/s) and neighbourhood; with a nugget, not exact at observed sites."""

def utility_ordinary_kriging_leave_one_out(observations, range: float = 1.0, nugget: float = 1.0e-6, sill: float = 1.0, variogram_model: str = "exponential", drift: str = "ordinary", anisotropy_angle_degrees: float = 0.0, anisotropy_scaling: float = 1.0, max_neighbors: int | None = None, min_neighbors: int = 1, max_distance=None, backend: str = "cpu") -> list[tuple[float, float, float, float, list[float], list[int]]]:
    """Leave-one-out kriging predictions at every observation (range the variogram's distance scale, sill its partial sill)."""

def utility_empirical_variogram(observations, bin_count: int = 10, max_distance: float | None = None, anisotropy_angle_degrees: float = 0.0, anisotropy_scaling: float = 1.0, backend: str = "cpu") -> str:
    """The empirical semivariogram of observations in distance bins; anisotropy_scaling divides the separation across the main axis."""

def utility_fit_ordinary_kriging_variogram(observations, variogram_models=None, range_candidates=None, nugget_candidates=None, sill_candidates=None, bin_count: int = 10, anisotropy_angle_degrees: float = 0.0, anisotropy_scaling: float = 1.0, backend: str = "cpu") -> str:
    """Fit a variogram model, its range (a scale), nugget and partial sill over candidate grids on bins of every pair; the default ranges start at 0.25 x the largest bin distance, too long for short correlation lengths, and the default nuggets stop at 0.5 x the first bin's semivariance, too small for a noisy field."""

def utility_ordinary_kriging_leave_one_out_diagnostics(observations, range: float = 1.0, nugget: float = 1.0e-6, sill: float = 1.0, variogram_model: str = "exponential", drift: str = "ordinary", anisotropy_angle_degrees: float = 0.0, anisotropy_scaling: float = 1.0, max_neighbors: int | None = None, min_neighbors: int = 1, max_distance: float | None = None, backend: str = "cpu") -> str:
    """Leave-one-out kriging errors (observation minus prediction) summarised as diagnostics (range the variogram's distance scale, sill its partial sill)."""

def utility_series_forecast(model: str, values, horizon: int, params_json: str | None = None) -> list[float]:
    """Forecast one series with a named local model and its JSON parameters, with this function's own defaults; keys the model does not read are ignored, so a misspelt key passes silently."""

def graph_compute_directional_features(node_count: int, edges, embeddings, edge_weights=None, edge_timestamps=None, feature_prefix: str = "graph", requested_features=None, backend: str | None = None) -> tuple[list[list[float]], list[str]]:
    """23 directional node features (weighted strengths, flow ratios, time drift, neighbour cosines; several share a value) from edges whose weights may be negative but must be finite in 32 bits, as must the time stamps; requested_features names full prefixed columns, an unknown one is skipped. Every edge counts on its own: a repeated edge counts twice in the strengths and the neighbour means, a self-loop makes a node its own out- and in-neighbour."""

def graph_validate_directed_metapath(steps, edge_types) -> None:
    """Check a metapath, a flat list node type, relation, node type, ..., against (source type, relation, target type) tuples: None, or ValueError naming the first step not among them."""

def graph_materialize_source_target_pair_nodes(edges, source_to_pair_relation: str = "source_to_pair", pair_to_target_relation: str = "pair_to_target", pair_node_prefix: str = "od_pair", include_original_edges: bool = True) -> tuple[list[tuple[str, str, str]], list[str]]:
    """Turn source-target edges into pair nodes joined to both ends by two relations."""

def rmsse_scale_value(train, seasonal_period: int = 1) -> float:
    """The RMSSE scale of a training series: the mean squared seasonal difference (for seasonal_period 1 the mean squared step), not its root."""

def wrmsse_value(series, seasonal_period: int = 1) -> str:
    """The weighted RMSSE over (series id, train, actual, forecast, weight) tuples: rmsse = sqrt((SSE / h) / scale), the weights normalised by their sum, as JSON; one series with a zero scale or too short a history refuses the whole panel."""

def aggregate_equal_level_wrmsse_value(level_scores) -> str:
    """The mean of per-level WRMSSE scores, each level weighted equally."""

def ordered_nonnegative_weights_value(ids, raw_weights) -> dict[str, float]:
    """Weights for the ids from (id, weight) pairs (the last pair of an id wins): negatives and missing ids count 0, the rest divided by their sum over ids (a repeated id counts twice, so the result then sums below one; 1.0 each where none is positive), keys sorted."""

def competition_forecast_metrics_value(training_series, actuals, forecasts, seasonality: int, baseline_smape: float | None = None, baseline_mase: float | None = None) -> str:
    """sMAPE (a fraction, not a percentage, skipping pairs whose forecast and actual are both 0), MASE and, with both baselines, their ratios and OWA, the MASE over one scale pooled from every training series' seasonal differences."""

def forecast_candidate_choice_value(source: str, candidate_scores, inner_origin_count: int | None = None) -> str:
    """The automatic forecaster's choice among scored candidates for a data source: the plain best for the competition sources, otherwise the simplest within 5% of the best; a non-finite score never beats a finite one."""

def forecast_validation_unavailable_candidate_choice_value(model: str, validation_profile: str, available_candidates) -> str:
    """The candidate the automatic forecaster falls back to when validation is not possible: the model when it is available, else the available candidate of lowest complexity rank."""

def forecast_candidate_validation_cutoff_indices_value(timestamp_count: int, horizon: int, validation_profile: str | None = None) -> list[int]:
    """The origins at which candidates are validated for a series length and horizon."""

def forecast_magnitude_guard_allows_value(forecast_max_abs: float, training_max_abs: float) -> bool:
    """Whether a forecast's largest magnitude is at most max(100 × max(training_max_abs, 1), 1000), a bound in the values' unit: 1000 for any training magnitude up to 10, so give values where the training magnitude is at least 10."""

def forecast_requires_lag_spine_value(source: str, season_length: int, horizon: int) -> bool:
    """Whether the automatic forecaster needs its lag spine for a source, season length and horizon."""

def forecast_seasonal_naive_candidate_value(values, season_length: int) -> float:
    """The seasonal-naive candidate forecast of a series."""

def forecast_trend_candidate_value(values, step: int, season_length: int, mode: str) -> float:
    """A trend candidate forecast of a series: mode "drift", "half_drift", "seasonal_drift" or "seasonal_cycle_drift_P" (P percent of the last season's slope)."""

def forecast_calendar_profile_candidate_value(values, day_of_months, target_day_of_month: int, mode: str, elapsed_phase_period: int | None = None) -> float:
    """A calendar-profile candidate forecast of a series: the mean of its values on the target day of month ("day_of_month") or in the next step's phase ("elapsed_phase")."""

def forecast_validation_ensemble_weights_value(candidate_scores) -> dict[str, float]:
    """Ensemble weights of the four best candidates from their validation scores, which must be finite and non-negative."""

def forecast_shared_candidate_names_value() -> list[str]:
    """The candidate names every automatic forecaster source shares."""

def forecast_selectable_candidate_names_value(model: str, source: str) -> list[str]:
    """The candidate names a model may select from for a data source."""

def forecast_include_autostats_candidate_value(source: str, season_length: int, horizon: int) -> bool:
    """Whether the classical statistics bank is a candidate for a source, season length and horizon."""

def forecast_candidate_complexity_rank_value(candidate: str) -> int:
    """The complexity rank of a candidate, which breaks ties between equal scores; 20 for a name it does not know."""

def forecast_native_auto_raw_candidate_is_confident_value(selected_candidate: str | None = None, inner_raw_relative_rmse_gain: float | None = None) -> bool:
    """Whether the raw boosted candidate was selected with a non-negative inner relative RMSE gain."""

def forecast_lag_origin_consistency_guard_value(candidate: str, source: str, lag_scores, candidate_scores) -> str | None:
    """The lag-origin consistency guard's report for a candidate, or None when it has nothing to report."""

def forecast_relative_loss_displacement_allowed_value(baseline_loss: float, candidate_loss: float, min_relative_gain: float) -> bool:
    """Whether (baseline_loss - candidate_loss) / max(|baseline_loss|, 1e-12) reaches min_relative_gain; the 1e-12 is in the losses' unit, so a baseline loss below it reads as 1e-12."""

def forecast_stable_magnitude_candidate_choice_value(selected_candidate: str, candidate_scores, candidate_forecast_max_abs, training_max_abs: float, inner_origin_count: int | None = None) -> str:
    """The candidate choice restricted to forecasts whose magnitude stays stable against training."""

def forecast_proportional_total_reconciliation_value(base_values, target_total: float, gamma: float) -> list[float]:
    """Scale base values proportionally towards a target total, by the fraction gamma."""

def forecast_hierarchy_reconcile_value(hierarchy, base_forecasts, method: str = "bottom_up", variances=None, residuals=None, shrinkage: float = 0.5, level: int | None = None, backend: str | None = None) -> str:
    """Reconcile base forecasts over a hierarchy, as JSON; method is "bottom_up", "top_down", "middle_out" (level), "ols", "wls" (variances) or "mint"/"min_trace" (residuals, a fixed shrinkage towards the diagonal); a pivot is zero at 1e-12 of its column's largest entry, so the units of variances and residuals do not decide what is singular."""

def forecast_weighted_blend_candidate_value(primary_forecast, secondary_forecast, primary_weight: float) -> list[float]:
    """The weighted blend of a primary and a secondary candidate forecast."""

def prob_pinball_loss_value(actual, prediction, quantile: float, backend=None, sample_weight=None) -> float:
    """The mean pinball loss of predictions at a quantile."""

def prob_interval_coverage_value(actual, lower, upper, backend=None, sample_weight=None) -> float:
    """The fraction of actuals inside their intervals."""

def prob_mean_interval_width_value(lower, upper, backend=None, sample_weight=None) -> float:
    """The mean width of prediction intervals."""

def prob_brier_score_value(targets, probabilities, backend=None, sample_weight=None) -> float:
    """The Brier score of probabilities against binary targets."""

def prob_crps_approximation_value(actual, quantiles, predictions, backend=None) -> float:
    """The CRPS approximated as twice the mean pinball loss over the levels as given (unsorted, repeated or crossing levels accepted)."""

def prob_weighted_interval_score_value(actual, median, intervals, backend=None) -> float:
    """The weighted interval score of a median and central intervals, divided by the total weight 1/2 + sum(alpha)/2; times (1/2 + sum(alpha)/2) / (K + 1/2) it is the published score."""

def prob_pit_bins_value(actual, quantiles, predictions, bins: int, backend=None) -> str:
    """The PIT histogram of quantile predictions: each value is the level reached (0 below the first), no interpolation, so it is flat for a calibrated forecast only with levels at k/bins."""

def prob_conditional_flow_fit_value(hidden, residuals, quantiles, sample_count: int, backend: str | None = None) -> str:
    """Fit a conditional flow head mapping hidden states to residual quantiles, returning its artifact JSON; location and log-scale are ridge fits with 1e-6 on the diagonal over the hidden features as given, so standardise them; residual_scale is the root mean square of the residuals less their location."""

def prob_conditional_flow_predict_value(artifact_json: str, hidden, actual=None) -> str:
    """Quantiles and samples from a conditional flow artifact, with scores when actuals are given."""

def prob_diffusion_scenario_generate_value(point_forecast, edges, scenario_count: int, diffusion_steps: int, shock_scale: float, backend: str | None = None) -> str:
    """Scenarios around a point forecast (one row per horizon, one column per location) by diffusing hashed shocks along (source, target, weight) edges; weights may be negative or zero."""

def prob_split_conformal_residual_quantile_value(actual, prediction, alpha: float, train_end_exclusive: int, calibration_start: int, calibration_end_exclusive: int, test_start: int) -> float:
    """The split-conformal residual quantile of every row given, at rank ceil((1 - alpha)(n + 1)) in double precision, the largest residual when alpha < 1 / (n + 1) (no guarantee then): pass only the calibration rows (the window indices are checked for order and select no rows)."""

def prob_weighted_conformal_residual_quantile_value(actual, prediction, weights, alpha: float, train_end_exclusive: int, calibration_start: int, calibration_end_exclusive: int, test_start: int) -> float:
    """The weighted split-conformal residual quantile of every row given, with no n + 1 correction (equal weights cover ceil(n(1 - alpha)) / (n + 1), below 1 - alpha): pass only the calibration rows (the window indices are checked for order and select no rows)."""

def prob_group_conformal_residual_quantiles_value(actual, prediction, groups, alpha: float, train_end_exclusive: int, calibration_start: int, calibration_end_exclusive: int, test_start: int) -> str:
    """Split-conformal residual quantiles per group, of every row given, n counted per group: pass only the calibration rows (the window indices are checked for order and select no rows)."""

def prob_rolling_origin_conformal_residual_quantiles_value(actual, prediction, cutoffs, alpha: float) -> list[float]:
    """Conformal residual quantiles at each rolling-origin cutoff c, each from rows 0 to c - 1; cutoffs run from 2 to the number of rows (0, 1 and beyond it are refused)."""

def prob_nearest_conformal_residual_quantiles_value(actual, prediction, calibration_x, calibration_y, query_x, query_y, neighbor_count: int, alpha: float, train_end_exclusive: int, calibration_start: int, calibration_end_exclusive: int, test_start: int, backend: str | None = None) -> list[float]:
    """Conformal residual quantiles from each query's nearest calibration points among the rows given, by squared planar distance on the coordinates as given (ties to the lower row): pass only the calibration rows (the window indices are checked for order and select no rows)."""

def prob_benchmark_calibration_report_fields_value(actual, lower, upper, horizons, spatial_blocks, residual_morans_i_after_calibration: float | None = None) -> str:
    """The calibration report of intervals by horizon and spatial block."""

def portfolio_summary_value(decisions) -> dict[str, float]:
    """A summary of (side, weight, actual return, predicted return) decisions, side exactly long or short; the side picks the count and return sum, every sum takes the weight as given."""

def extreme_portfolio_decisions_value(asset_rows) -> list[tuple[str, str, float, float, float]]:
    """The extreme long/short portfolio of (series id, actual return, predicted return) rows, as (series id, side, weight, actual, predicted) tuples; one row is on both sides."""

def rank_hit_rates_value(asset_rows, bucket_count: int = 5) -> dict[str, float]:
    """Hit rates of (observed bucket, predicted bucket) pairs of ints."""

def rank_buckets_value(values, bucket_count: int = 5) -> list[int]:
    """The rank bucket floor(rank * bucket_count / n) of each value by its rank among all n values (with fewer values than buckets the highest is not in the last)."""

def rank_scored_assets_value(asset_rows, bucket_count: int, calibration_probabilities, shrinkage: float) -> str:
    """Score (series id, actual return, predicted return) rows by calibrated rank-bucket probabilities; shrinkage is the calibration row's weight (0 uniform, 1 the row)."""

def rank_portfolio_summary_value(asset_rows, bucket_count: int, calibration_probabilities, shrinkage: float) -> str:
    """Scored assets, extreme portfolio and hit rates of (series id, actual return, predicted return) rows, as JSON."""

def rank_portfolio_decision_loss_value(asset_rows, bucket_count: int, calibration_probabilities, shrinkage: float, rps_tiebreak_weight: float) -> float:
    """rps_tiebreak_weight times the mean ranked probability score minus the extreme portfolio's return, for (series id, actual, predicted) rows."""

def rank_probability_calibration_value(actual_buckets, predicted_buckets, bucket_count: int, validation_support: int) -> str:
    """Row p: the distribution of the actual bucket over the pairs predicted into p, one pseudo-count in every cell; with shrinkage support / (20 x bucket_count + support), as JSON."""

def calibrated_rank_bucket_probabilities_value(predicted_bucket, bucket_count, calibration_probabilities, shrinkage: float) -> list[float]:
    """(1 - shrinkage) / bucket_count + shrinkage x the predicted bucket's calibration row: shrinkage 0 gives uniform, 1 the row itself; only that row is checked."""

def sequence_validate_value(frame_json: str) -> str:
    """Check a sequence frame {"series": [...]} given as JSON: each series a known prefix of rows with targets, then a non-empty suffix of rows to predict."""

def sequence_state_space_value(series_json: str, reference_json: str, config_json: str | None = None, method: str = "ekf") -> str:
    """Run a state-space filter ("ekf" by default, "rts", "ukf" or "continuation") over a series against a reference curve: it updates through the known prefix and predicts the rows without target; without the first row's reference_axis it starts at the reference point nearest the first target, row 0 is no update and is not scored in the log likelihood, and the process variances are added once per row; the log likelihood is in the signal's unit and, where the state variances sit at their floors, depends on the axis' unit."""

def sequence_reference_path_viterbi_value(series_json: str, reference_json: str, config_json: str | None = None) -> str:
    """The cheapest path of a series' rows over the points of a reference curve (Viterbi); rows without target are placed by the move costs alone."""

def sequence_reference_path_posterior_mean_value(series_json: str, reference_json: str, config_json: str | None = None) -> str:
    """The posterior-mean axis position of each row of a series on a reference curve; rows without target are placed by the move costs alone."""

def sequence_blend_value(candidates_json: str, weights_json: str | None = None, actuals_json: str | None = None, mode: str = "fixed") -> str:
    """Blend candidate sequences: "fixed" weights as given and not normalised, or weights derived from actuals ("validation": inverse mean squared errors, an exact fit's floored at 1e-12 times the smaller of the largest error and the actuals' variance, the same in any unit and at any level; "constrained"); "constrained" ends at the least-squares optimum over non-negative weights summing to one, the same for values in any unit, solved again on scaled values when the 200 fixed steps end short of it, unless that descent's iteration cap (at most 20,000) stops it first on an ill-conditioned blend."""

def sequence_validate_oof_meta_training_value(rows_json: str) -> None:
    """Check out-of-fold meta-training rows given as JSON: non-empty, non-blank ids, finite values, and no row whose own group is among its training groups; nothing else."""

def sequence_generate_group_oof_candidate_rows_value(fold_json: str) -> str:
    """The out-of-fold candidate rows of one group fold, as JSON, refusing a fold whose validation group is among its training groups."""

def sequence_group_error_summary_value(rows_json: str) -> str:
    """Count, RMSE and MAE per group of prediction rows, as JSON; rows with the same row_id both count, and a squared error that overflows gives "rmse": null."""

def h3_normalize_id_text(value: str) -> int:
    """Parse an H3 cell id text as a plain unsigned 64-bit integer: decimal when all digits, else hexadecimal. It reads without a stop point or letting go of the interpreter (about 4 s per GB of text)."""

def s2_normalize_id_text(value: str) -> int:
    """Parse an S2 cell id text, decimal or 0x-prefixed, as a plain unsigned 64-bit integer. It reads without a stop point or letting go of the interpreter (about 4 s per GB of text)."""

def h3_normalize_resolution_value(value: int, field_name: str) -> int:
    """Check an H3 resolution and return it; field_name names it in the error."""

def s2_normalize_level_value(value: int, field_name: str) -> int:
    """Check an S2 level and return it; field_name names it in the error."""

def geo_normalize_coordinate_value(value: float, field_name: str) -> float:
    """Check that a coordinate is finite and return it; field_name names it in the error."""

def geo_clockwise_bearing_unit_vector_value(origin_x: float, origin_y: float, destination_x: float, destination_y: float) -> tuple[float, float] | None:
    """The (east, north) unit vector from an origin to a destination in the plane, or None where they are given equal or a coordinate is not finite."""

def geo_initial_bearing_unit_vector_latlng_value(origin_latitude: float, origin_longitude: float, destination_latitude: float, destination_longitude: float) -> tuple[float, float] | None:
    """The (east, north) unit vector of the initial great-circle bearing between two latitude-longitude points, or None only where they are given equal or a coordinate is not finite; latitudes are not range-checked and longitudes not wrapped, so points written 360 degrees apart give a direction of rounding noise."""

def geo_route_feature_vector_value(origin_x: float, origin_y: float, destination_x: float, destination_y: float) -> tuple[float, float, float, float, float] | None:
    """A route's planar midpoint, length and unit direction from origin to destination, in the units of the coordinates (project longitude and latitude first), or None for a zero-length route or a non-finite coordinate."""

def geo_radial_anchor_distances_value(point_x: float, point_y: float, anchors, backend: str = "cpu") -> list[float]:
    """The distances from a point to each anchor; a non-finite coordinate gives NaN, not an error."""

def geo_route_feature_rows_value(origins, destinations, backend: str = "cpu") -> list[tuple[float, float, float, float, float] | None]:
    """Planar route midpoint, length and direction, in the units of the coordinates, for rows of origins and destinations; a non-finite coordinate is a ValueError."""

def geo_clockwise_bearing_unit_vector_rows_value(origins, destinations, backend: str = "cpu") -> list[tuple[float, float] | None]:
    """Clockwise bearing unit vectors for rows of origins and destinations, None for a row whose two points are equal; a non-finite coordinate is a ValueError."""

def geo_initial_bearing_unit_vector_rows_latlng_value(origins, destinations, backend: str = "cpu") -> list[tuple[float, float] | None]:
    """Initial great-circle bearing unit vectors for rows of latitude-longitude origins and destinations, None for a row whose two points are given equal; a non-finite coordinate is a ValueError, latitudes are not range-checked and longitudes not wrapped."""

def geo_rbf_anchor_features_value(point_x: float, point_y: float, anchors, length_scale: float, backend: str = "cpu") -> list[float]:
    """Gaussian radial-basis features exp(-d^2 / (2 length_scale^2)) of a point's planar distance d to each anchor; a non-finite coordinate gives NaN, not an error."""

def geo_radial_anchor_distance_rows_value(points, anchors, backend: str = "cpu") -> list[list[float]]:
    """Distances from each point to each anchor, one row per point; a non-finite coordinate is a ValueError."""

def geo_rbf_anchor_feature_rows_value(points, anchors, length_scale: float, backend: str = "cpu") -> list[list[float]]:
    """Gaussian radial-basis anchor features exp(-d^2 / (2 length_scale^2)), one row per point; a non-finite coordinate is a ValueError."""

def geo_local_frame_features_value(point_x: float, point_y: float, origin_x: float, origin_y: float, axis_east: float, axis_north: float) -> tuple[float, float] | None:
    """A point's (along, across) coordinates in the frame of an origin and axis, across positive to the left; None for a zero axis, NaN values for a non-finite point or origin."""

def geo_local_frame_feature_rows_value(points, origin, axis, backend: str = "cpu") -> list[tuple[float, float]]:
    """The (along, across) local-frame coordinates of each point, across positive to the left; a zero axis or a non-finite coordinate is refused."""

def h3_validate_parent_resolutions_value(resolution: int, parent_resolutions) -> None:
    """Check only that parent resolutions are below the resolution, on 8-bit values (h3_normalize_resolution_value checks 0 to 15)."""

def s2_validate_parent_levels_value(level: int, parent_levels) -> None:
    """Check only that parent levels are below the level, on 8-bit values (s2_normalize_level_value checks 0 to 30)."""

def h3_scaffold_parent_id_value(cell: int, resolution: int, parent_resolution: int) -> int:
    """A synthetic scaffold parent id, not an H3 index and an opaque key: the finer digits dropped, the parent resolution OR-ed into bits 56 to 63 and bit 63 set."""

def h3_expand_sparse_set_value(values, resolution: int, parent_resolutions) -> list[int]:
    """A set of H3 cells with their scaffold parents at the given resolutions, sorted (the scaffold ids after the cells)."""

def geo_assemble_sparse_row_value(child: int, parents) -> list[int]:
    """One sparse-set row from a child id and its parent ids: all of them sorted, without repeats."""

def geo_assemble_sparse_column_value(children, parent_columns) -> list[list[int]]:
    """A sparse-set column from child ids and their parent columns (column j the j-th parent of every child): [3, 4], [[1, 2], [3, 3]] gives [[1, 3], [2, 3, 4]]; a column of another length than the children is refused."""

def geo_assemble_route_sparse_rows_value(route_cells) -> list[list[int]]:
    """Sparse-set rows of the cells along each route, each sorted without repeats; a route without cells is refused."""

def geo_validate_equal_row_count_value(name: str, actual: int, expected: int) -> None:
    """Check that a named input has the expected row count."""

def geo_causal_synthetic_did_summary(rows, spatial_weights, intervention_time: str, seed: int, placebo_n: int, backend=None) -> str:
    """The difference-in-differences effect against controls weighted by their inverse pre-period gaps (uniform time weights, no optimiser), with placebo effects, as JSON text."""

def geo_causal_design_summary(rows, spatial_weights, intervention_time: str, seed: int, candidate_count: int, placebo_n: int, backend=None) -> str:
    """Candidate test regions by pre-period mean gap, then weight exposure, then id, with their balance score, placebos (only with more other regions than candidates) and detectable lift (1.96 placebo standard deviations over the candidates' pre-period mean, a threshold with no power attached; null below two placebos; a mean zero beside the outcomes counts as 1e-9), as JSON."""

def geo_causal_spatial_placebos(rows, spatial_weights, intervention_time: str, seed: int, n: int, backend: str | None = None) -> list[float]:
    """Effects of n placebo fits, each treating a fresh seeded draw of control regions (the draws use no distances or weights); the really treated regions serve as controls, so a real effect moves every placebo by minus their weight share times the effect."""

def geo_causal_spillover_diagnostics(rows, spatial_weights, backend: str | None = None) -> str:
    """Treated-control weight entries, great-circle distances in kilometres and the weight exposures of treated and control regions, from the weights, coordinates and treated flags alone (never an outcome), as JSON."""

def geo_causal_representation_report_value(features, outcomes, regions, heldout_region: str, backend: str | None = None) -> str:
    """How region-centred features transfer to a held-out region against the raw ones, by closed-form least squares (the component names are fixed labels), as JSON."""

def weighted_overlay(points, zones, weights, origin=None, zone_priority_multiplier: bool = True, kernel: str = "none", bandwidth_meters: float | None = None, distance_alpha: float = 0.0, precision: int = 6, include_debug: bool = False) -> dict[str, Any]:
    """Score points by the weighted zones that contain them, sorted by boost score, with an optional distance kernel around a (longitude, latitude) origin in great-circle metres; scores are rounded to precision places of their own unit."""

def forecast_parse_frequency(value: str) -> str:
    """Parse a frequency text into its canonical name: "hourly", "daily" or "weekly"."""

def forecast_evaluate_metrics(forecast: ForecastResult, actuals, training_actuals=None, mase_seasonality: int | None = None) -> ForecastMetricSet:
    """The ForecastMetricSet of forecasts against actuals, as ForecastMetricSet.evaluate computes it; MASE only with mase_seasonality and training actuals."""

def graph_st_available_backends_value() -> list[str]:
    """The back ends the spatio-temporal graph models can run on here, as JSON."""

def geostats_empirical_semivariogram_value(coords, values, bin_count: int = 12, max_distance: float | None = None, anisotropy_angle_degrees: float = 0.0, anisotropy_scaling: float = 1.0, backend=None) -> str:
    """The empirical semivariogram of values at coordinates, as JSON bins; max_distance keeps the short lags that a fit of a short correlation length needs."""

def geostats_directional_lane_distance_matrix_value(lanes, mode: str = "forward", origin_weight: float = 1.0, destination_weight: float = 1.0) -> list[list[float]]:
    """Planar distances between lanes, an (n, 4) float64 array [o_lat, o_lng, d_lat, d_lng]; mode forward (endpoint), crossed (reverse) or minimum (min)."""

def geostats_deterministic_neighbors_value(coords, targets, k: int, backend=None) -> list[list[int]]:
    """The k nearest coordinates of each target (float64 arrays) by planar distance in the coordinates' units (project longitude and latitude first), ties broken by index; k 0 gives empty lists, k above n all n."""

def geostats_fit_variogram_wls_value(bins, kernels, range_candidates, sill_candidates, nugget_candidates, backend: str | None = None) -> str:
    """Fit variogram kernels to semivariogram bins by weighted least squares over candidate grids (an empty kernel list is the exponential alone, the others must not be empty); range and sill as in kriging."""

def deep_response_curve_fit_value(rows_json: str, response_type: str, monotone: str | None = None, backend: str | None = None) -> str:
    """Fit a response curve to JSON rows and return its artifact JSON: one linear candidate_slope, the response's marginal least-squares slope on the candidate (residualise candidates chosen from the features), plus a tanh net of the features; response_type "binary" (responses not range-checked) gives probabilities, any other text scores only. With an accelerator backend a binary curve fits smoothed logits by squared error in single precision, and the others lose the weight decay."""

def deep_response_curve_predict_value(artifact_json: str, rows_json: str) -> str:
    """Score JSON rows with a response-curve artifact; calibrated_probability equals response_probability, and both are null unless the model is "binary". Each row's line runs through the network's value at the mean training candidate value, so a response curved in the candidate is shifted (up if concave, down if convex); the fit trains in row order, so shuffle rows sorted by response."""

def deep_event_outcome_fit_value(features_json: str, labels, backend: str | None = None) -> str:
    """Fit an event-outcome classifier to JSON features and labels in [0, 1] and return its artifact JSON; features are centred, not scaled, so standardise them first; feature_weights is a linear summary of the tanh layer. Training runs 240 passes over the rows in the order given, the last rows weighing most: shuffle rows sorted or grouped by label. With an accelerator backend it fits smoothed logits by squared error at rate 0.02 in single precision."""

def deep_event_outcome_predict_value(artifact_json: str, features_json: str) -> str:
    """Score JSON feature rows with an event-outcome artifact: logit, probability and calibrated_probability, which equals probability (the stored temperature is 1.0); the temperature is taken as at least 1e-6, so 0 or below gives a hard 0 or 1."""

def deep_directional_pair_predict_value(rows_json: str) -> list[float]:
    """Fit the default directional-pair model on JSON rows and score those same rows, in one call."""

def deep_directional_pair_fit_value(rows_json: str, options_json: str | None = None, backend: str | None = None) -> str:
    """Fit a directional-pair model to JSON rows and return its artifact JSON; options_json keys that match none of the eleven are skipped, so a misspelt key keeps its default; learning_rate is not checked; a row's source_id and target_id are JSON strings (a number is refused) and its timestamp whole seconds as a JSON integer (a float is refused), read as days by pair_temporal_ssm."""

def deep_directional_pair_predict_artifact_value(artifact_json: str, rows_json: str) -> list[float]:
    """Score directional pairs with a fitted directional-pair artifact."""

def deep_service_residual_fit_value(rows_json: str, backend: str | None = None) -> str:
    """Fit a service-residual model to JSON rows and return its artifact JSON: fixed-rate gradient descent in row order (shuffle rows sorted by residual), its output bias never refitted, so the mean residual_mean over the training rows can miss their mean residual; add the training mean of actual - prediction where the level matters. With an accelerator backend it trains in single precision without the weight decay."""

def deep_service_residual_predict_value(artifact_json: str, rows_json: str) -> str:
    """Correct JSON rows' baselines with a service-residual artifact; the band is the prediction ± 1.2816 × the spread of the training residuals before correction (nominal 80 %)."""

def deep_available_backends_value() -> list[str]:
    """The back ends the deep decision models can run on here, as JSON."""

def accelerator_capabilities_value() -> str:
    """The JSON report of all six compute back ends, each with all fourteen operations and whether it is available here; probes the WebGPU adapters once per process."""

def accelerator_dispatch_report_value(backend: str | None = None, len: int = 4096) -> str:
    """Run a probe kernel of `len` elements on a back end (None probes the adapters once per process) and report, as JSON, where it ran and its checksum; len 0 is run and reported as 1."""

def accelerator_dense_layer_value(features, weights, biases, backend: str | None = None) -> list[list[float]]:
    """A dense layer (features times input-major weights, input k to output j at k * width + j, plus biases) in single precision on every back end, the CPU reference included."""

def accelerator_affine_scores_value(features, means, weights, intercepts, backend: str | None = None) -> list[float]:
    """Affine scores sum((features - means) * weights) plus one intercept per row, on the chosen back end; the CPU reference computes in 64-bit floats. WebGPU computes in 32 bits: a row whose largest feature or mean, and the largest weight, lie within 2^-49 to 2^48 in magnitude (or are 0), and whose intercept single precision holds, is rounded to 32 bits first as before (centre large features before the call: [[2^47 + 1]] about 2^47 - 1 scores 0); any other row (every row, for weights outside that range) takes its differences from the means in double, scaled by a power of two into the range, and its score scaled back ([[2^48 + 1]] about 2^48 - 1 scores 2), while the rows beside it keep their scores to the bit."""

def accelerator_csr_diffusion_value(indptr, indices, weights, values, channels: int, backend: str | None = None) -> list[float]:
    """One diffusion step W V of multi-channel node values over a weighted CSR graph (each node the weighted sum of its row's neighbours), in single precision on every back end."""

def accelerator_graph_smooth_value(indptr, indices, weights, values, smoothing: float, iterations: int, backend: str | None = None) -> list[float]:
    """Smooths node values y over a weighted CSR graph by iterations passes from x = y toward the solution of (I + smoothing*L) x = y: on a graph stored in both directions with equal weights, conjugate-gradient steps per connected part that keep its total, never move away from the solution and meet it for two joined nodes in one pass; otherwise x = (y + smoothing*(d*x + W x)) / (1 + 2*smoothing*d), d the weighted degrees; 64-bit floats, with single-precision neighbour sums on an accelerator from 16,384 edges x passes (below that the 64-bit CPU path runs whatever the back end); iterations 0 or smoothing 0 returns the values unchanged."""

def accelerator_csr_diffusion_backward_value(indptr, indices, weights, values, output_grad, channels: int, backend: str | None = None) -> tuple[list[float], list[float]]:
    """The gradients of a CSR diffusion step with respect to its values (batch, node, channel layout) and its edge weights (summed over batches and channels), in single precision on every back end."""

def accelerator_csr_row_softmax_value(indptr, logits, backend: str | None = None) -> list[float]:
    """A softmax of the logits within each CSR row, in single precision on every back end."""

def accelerator_csr_row_softmax_backward_value(indptr, weights, output_grad, backend: str | None = None) -> list[float]:
    """The gradient of a CSR row softmax with respect to its logits, in single precision on every back end; weights are the softmax's output, not the logits."""

def accelerator_layer_norm_value(values, gamma, beta, rows: int, width: int, backend: str | None = None) -> list[float]:
    """Layer normalisation of a row-major matrix (population variance, eps 1e-5 in the variance's unit, so rows of small spread are shrunk) with gain and bias, in single precision on every back end."""

def accelerator_pair_sigmoid_scores_value(embeddings, pairs, backend: str | None = None) -> list[float]:
    """Sigmoid link scores of node pairs from the dot products of their embeddings, rounded to 32 bits on entry and scored in 64-bit floats by the CPU reference, in 32-bit floats on WebGPU (a score near 1 rounds to 1.0 there)."""

def accelerator_adamw_step_value(parameters, first_moment, second_moment, gradients, step: int, learning_rate: float, weight_decay: float, backend: str | None = None) -> tuple[list[float], list[float], list[float]]:
    """One Adam step in single precision (beta1 0.9, beta2 0.999, eps 1e-8 in the gradient's unit, bias correction by step), the weight decay added to the gradient before the moments: coupled L2, not decoupled."""

def accelerator_scalar_graph_value(initial_values, opcodes, left, right, backend: str | None = None) -> list[float]:
    """Evaluate a scalar expression graph (opcodes 0-11, operands earlier nodes; divide by max(b, 1e-12)) in single precision and return its node values, unchecked for overflow."""

def accelerator_scalar_graph_train_step_value(initial_values, opcodes, left, right, parameter_ids, loss: int, parameters, first_moment, second_moment, step: int, learning_rate: float, weight_decay: float, backend: str | None = None) -> tuple[float, list[float], list[float], list[float]]:
    """One training step of a scalar expression graph's parameters (parameter_ids one per node, loss a node index) with Adam moments: the loss and the updated vectors; the CPU reference decays every slot decoupled, the WebGPU kernel adds it to the gradient; nodes whose gradient is 0 are skipped, and a negative second moment is refused."""

def accelerator_train_tanh_mlp_value(inputs, targets, hidden_size: int, epochs: int, learning_rate: float, parameters, backend: str | None = None) -> list[float]:
    """Train a tanh network with one hidden layer (parameters W1 hidden-major, b1, W2, b2) by per-row descent on squared error in the rows' order, in single precision, in the data's units (standardise inputs and target first); returns the updated parameters, NaN if it diverged."""

def accelerator_pairwise_squared_distances_value(left, right, backend: str | None = None) -> list[list[float]]:
    """Squared Euclidean distances between two sets of points as |a|^2 - 2a.b + |b|^2 in single precision: centre coordinates that share a large offset first."""

def accelerator_workload_decision_value(backend: str | None, operation: str, workload_size: int, minimum_accelerated_size: int) -> str:
    """Whether an operation of a given size runs accelerated on a back end, against the minimum accelerated size."""

def deep_backend_dispatch_report_value(backend: str | None = None, len: int = 4096) -> str:
    """Run the deep models' probe kernel on a back end and report where it ran, as JSON."""

def deep_constrained_decision_select_value(candidates_json: str, objective: str, constraints_json: str, fallback: str, risk_aversion: float | None = None) -> str:
    """Choose one JSON candidate per decision by an objective under hard and soft constraints; an unknown objective takes the default score, an unknown constraint is ignored, any fallback but "raise" ranks all; candidate_value is 0.0 for a winner without one."""

def deep_choice_set_transformer_report_value(candidates_json: str, temperature: float = 1.0, monotone_candidate_value: str | None = None, backend: str | None = None) -> str:
    """Report utilities (a fixed formula of the candidates' scores, probabilities, values and features, not a fitted model), softmax choice probabilities, nests and best rows as JSON; benchmark's choice_set_log_loss and independent_response_log_loss are sums (not means) over the decisions with a chosen candidate, log_loss_improvement their difference. The formula's coefficients and temperature meet the candidates' numbers as given: give temperature in the utilities' unit."""

def deep_temporal_entity_fit_value(y_json: str, lookback: int, horizon: int, backend: str | None = None) -> str:
    """Fit a temporal-entity forecaster to a JSON panel (one row per time step, one value per entity) with a lookback and horizon: fixed attention features and closed-form ridge decoders, returned as artifact JSON."""

def deep_temporal_entity_predict_value(artifact_json: str, horizon: int) -> str:
    """Forecast rows of entity values with a temporal-entity artifact; horizon 0 means the artifact's, a longer one continues with its last decoder. An artifact whose floats were rounded is read without a word and forecast as it stands, off by its rounding times the panel's level where decoder weights cancel (keep artifacts as written; Python's json keeps them whole)."""

def deep_graph_neural_operator_predict_value(field_values_json: str, coordinates_json: str, edges, exogenous_fields_json: str, smoothing: float, coordinate_scale: float, backend: str | None = None) -> str:
    """A fixed, untrained update of a field over a graph: momentum, the in-neighbour average over (source, target, weight) edges of either sign, a coordinate term and exogenous forcing, as JSON; exogenous row t forces step t, later steps get none and rows beyond the steps are ignored but still checked. The rule is in the field's units: coordinate_scale and the forcing add as given, and the uncertainty |future - d| + 1e-9 floors at 1e-9 in the field's unit."""

def deep_neural_operator_synthetic_benchmark_value() -> str:
    """A deterministic self-check of the graph neural operator on a fixed chain: the target follows the operator's own rule, so operator_rmse is 0 by construction; not evidence of skill."""
