"""Small valid arguments for the module functions whose counts come with other
data: the huge-count sweep replaces one count at a time."""
import json

import numpy as np

from venlora import _native

SERIES = [float(10 + (i % 7) + 0.1 * i) for i in range(40)]
COORDS = [[float(i % 5), float(i // 5)] for i in range(20)]
PROV = ("sha256:data", "EPSG:3857", "1.0", {"numpy": "2.0"})
OBS = [[float(i % 5), float(i // 5), float(i % 3)] for i in range(20)]
TEMPORAL = json.dumps({
    "model_class": "TemporalEntityTransformer", "model_version": "1", "lookback": 1, "horizon": 1, "entity_count": 1,
    "attention_heads": 2, "attention_queries": [[0.5], [-0.25]], "attention_keys": [[0.1], [0.2]],
    "decoder_weights": [[[0.5, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0]]], "intercepts": [[0.0]], "residual_scales": [0.0],
    "last_window": [[1.0]], "schema_hash": "temporal_entity:1:5564534102605005053",
    "backend": {"requested": "cpu", "selected": "cpu", "available": ["cpu"]}})


def _panel_row(unit, time, outcome, treated=False):
    return (unit, time, float(outcome), treated, {}, None, None, None)


# Four units over two periods, one of them treated from "p2".
PANEL = [_panel_row(u, p, level + (1.0 if p == "p2" else 0.0) + (2.0 if u == "t" and p == "p2" else 0.0), u == "t")
         for u, level in (("t", 3.0), ("a", 1.0), ("b", 2.0), ("c", 4.0)) for p in ("p1", "p2")]
ASSETS = [("A", 0.02, 0.1), ("B", -0.01, -0.2)]
HALVES = [[0.5, 0.5], [0.5, 0.5]]
GRID = _native.CoordinateMatrix(np.arange(9.0), np.arange(9.0) % 3)
SCORES = {"sel": 1.0, "shared_drift": 2.0}

WITH_DATA = {
    "accelerator_graph_smooth_value": dict(indptr=[0, 1, 2], indices=[1, 0], weights=[1.0, 1.0], values=[1.0, 2.0],
                                           smoothing=0.5, iterations=3),
    "accelerator_train_tanh_mlp_value": dict(inputs=[[1.0]], targets=[1.0], hidden_size=1, epochs=1, learning_rate=0.1,
                                             parameters=[0.0] * 4),
    "rank_hit_rates_value": dict(asset_rows=[(0, 0), (4, 4)]),
    "rank_buckets_value": dict(values=[0.1, 0.5, 0.3, 0.9, 0.2]),
    "utility_kalman_filter": dict(values=SERIES, horizon=3),
    "utility_local_level_kalman_filter": dict(values=SERIES, horizon=3),
    "utility_intermittent_demand_forecast": dict(values=[0.0, 2.0, 0.0, 0.0, 3.0, 0.0, 1.0], horizon=3),
    "utility_series_forecast": dict(model="auto_local_level_kalman", values=SERIES, horizon=3),
    "forecast_seasonal_naive_candidate_value": dict(values=SERIES, season_length=7),
    "geo_group_spatial_cv": dict(groups=["b", "a", "b", "c"], n_folds=2, dataset_fingerprint=PROV[0],
                                 coordinate_crs_note=PROV[1], model_version=PROV[2], dependency_versions=PROV[3]),
    "utility_empirical_variogram": dict(observations=[tuple(o) for o in OBS], bin_count=4),
    "utility_ordinary_kriging_leave_one_out": dict(observations=[tuple(o) for o in OBS], max_neighbors=5, min_neighbors=1),
    "geostats_empirical_semivariogram_value": dict(coords=np.array(COORDS), values=np.array([float(i % 3) for i in range(20)]), bin_count=4),
    "geostats_deterministic_neighbors_value": dict(coords=np.array(COORDS), targets=np.array([[0.5, 0.5]]), k=3),
    "prob_pit_bins_value": dict(actual=[0.5, 2.5, 2.0], quantiles=[0.1, 0.5, 0.9], predictions=[[1, 2, 3]] * 3, bins=4),
    "deep_temporal_entity_fit_value": dict(y_json=json.dumps([[float(i % 3), float(i % 5)] for i in range(8)]),
                                           lookback=2, horizon=1, backend="cpu"),
    "deep_temporal_entity_predict_value": dict(artifact_json=TEMPORAL, horizon=2),
    "prob_diffusion_scenario_generate_value": dict(point_forecast=[[1.0, 2.0]], edges=[], scenario_count=2,
                                                   diffusion_steps=1, shock_scale=1.0),
    "accelerator_workload_decision_value": dict(backend="cpu", operation="dense", workload_size=20, minimum_accelerated_size=16),
    "rank_scored_assets_value": dict(asset_rows=ASSETS, bucket_count=2, calibration_probabilities=HALVES, shrinkage=0.0),
    "rank_portfolio_summary_value": dict(asset_rows=ASSETS, bucket_count=2, calibration_probabilities=HALVES, shrinkage=0.0),
    "rank_portfolio_decision_loss_value": dict(asset_rows=ASSETS, bucket_count=2, calibration_probabilities=HALVES,
                                               shrinkage=0.0, rps_tiebreak_weight=2.0),
    "rank_probability_calibration_value": dict(actual_buckets=[0, 1], predicted_buckets=[0, 1], bucket_count=2,
                                               validation_support=0),
    "calibrated_rank_bucket_probabilities_value": dict(predicted_bucket=0, bucket_count=2,
                                                       calibration_probabilities=[[0.75, 0.25], [0.5, 0.5]], shrinkage=0.2),
    "competition_forecast_metrics_value": dict(training_series=[[1, 2, 3, 4]], actuals=[1, 2], forecasts=[1, 4], seasonality=1),
    "forecast_candidate_choice_value": dict(source="m5", candidate_scores={"a": 1.0, "b": 2.0}, inner_origin_count=2),
    "forecast_candidate_validation_cutoff_indices_value": dict(timestamp_count=60, horizon=7),
    "forecast_requires_lag_spine_value": dict(source="low_frequency_competition", season_length=1, horizon=7),
    "forecast_trend_candidate_value": dict(values=[1.0, 2.0, 3.0, 4.0, 5.0], step=1, season_length=1, mode="drift"),
    "forecast_include_autostats_candidate_value": dict(source="classical_competition", season_length=4, horizon=24),
    "forecast_stable_magnitude_candidate_choice_value": dict(selected_candidate="sel", candidate_scores=SCORES,
                                                             candidate_forecast_max_abs={"sel": 10.0, "shared_drift": 5.0},
                                                             training_max_abs=1.0, inner_origin_count=2),
    "geo_causal_synthetic_did_summary": dict(rows=PANEL, spatial_weights=[], intervention_time="p2", seed=1, placebo_n=2),
    "geo_causal_design_summary": dict(rows=PANEL, spatial_weights=[], intervention_time="p2", seed=1, candidate_count=1,
                                      placebo_n=2),
    "geo_causal_spatial_placebos": dict(rows=PANEL, spatial_weights=[], intervention_time="p2", seed=1, n=2),
    "geo_spatial_block_cv": dict(coords=GRID, n_folds=3,
                                 dataset_fingerprint=PROV[0], coordinate_crs_note=PROV[1], model_version=PROV[2],
                                 dependency_versions=PROV[3]),
    "geo_buffered_spatial_cv": dict(coords=GRID, n_folds=3, buffer_distance=0.1,
                                    dataset_fingerprint=PROV[0], coordinate_crs_note=PROV[1], model_version=PROV[2],
                                    dependency_versions=PROV[3]),
    "graph_validate_directed_metapath": dict(steps=["user", "buys", "item"],
                                             edge_types=[("user", "buys", "item")]),
    "graph_compute_directional_features": dict(node_count=3, edges=[(0, 1), (1, 2)], embeddings=[[0.5, 1.0]] * 3,
                                               backend="cpu"),
    "prob_conditional_flow_fit_value": dict(hidden=[[0.5]], residuals=[2.0], quantiles=[0.5], sample_count=2),
    "utility_ordinary_kriging_predict_detailed": dict(observations=[tuple(o) for o in OBS], targets=[(0.5, 0.5)],
                                                      range=2.0, nugget=0.01, max_neighbors=5),
    "utility_ordinary_kriging_leave_one_out_diagnostics": dict(observations=[tuple(o) for o in OBS], range=2.0,
                                                              nugget=0.01, max_neighbors=5),
    "utility_fit_ordinary_kriging_variogram": dict(observations=[tuple(o) for o in OBS], bin_count=4),
    "geo_rolling_origin_panel_split": dict(panel=_native.PanelIndex(list("aababba")), min_train_size=1, horizon=1, step=1,
                                           dataset_fingerprint=PROV[0], coordinate_crs_note=PROV[1],
                                           model_version=PROV[2], dependency_versions=PROV[3]),
    "geo_spatial_temporal_blocked_split": dict(coords=_native.CoordinateMatrix([0.0, 1.0, 2.0, 3.0], [0.0] * 4),
                                               time=_native.TimeIndex(["2024-01-02", "2024-01-04", "2024-01-01",
                                                                       "2024-01-03"]),
                                               n_spatial_folds=2, min_train_time=2, horizon=2,
                                               dataset_fingerprint=PROV[0], coordinate_crs_note=PROV[1],
                                               model_version=PROV[2], dependency_versions=PROV[3]),
    "forecast_evaluate_metrics": dict(forecast=_native.ForecastResult([("a", "2024-01-01", 1, "m", 3.0),
                                                                       ("a", "2024-01-02", 2, "m", 5.0)]),
                                      actuals=[("a", "2024-01-01", 1, 2.0), ("a", "2024-01-02", 2, 6.0)],
                                      training_actuals=[("a", "2023-12-30", 1, 2.0), ("a", "2023-12-29", 1, 1.0),
                                                        ("a", "2023-12-31", 1, 4.0)], mase_seasonality=2),
    "prob_benchmark_calibration_report_fields_value": dict(actual=[1.0, 2.0], lower=[0.5, 1.5], upper=[1.5, 2.5],
                                                           horizons=[1, 2], spatial_blocks=["a", "b"]),
}
