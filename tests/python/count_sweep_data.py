"""Small valid arguments for the module functions whose counts come with other
data: the huge-count sweep replaces one count at a time."""
import json

import numpy as np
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
}
