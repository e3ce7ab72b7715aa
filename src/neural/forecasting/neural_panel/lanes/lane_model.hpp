#pragma once
// The lane panel forecaster: an ordinary neural panel forecaster fitted on a
// frame whose rows carry generated lane columns (embeddings of the origin,
// the destination and the lane, four directional features), plus a lane
// bias from what the fitted panel leaves on each lane's rows. Lanes never
// fitted are forecast from the fitted lanes that share their pair, origin or
// destination, else all, each member read at the dates forecast.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "forecasting/result.hpp"
#include "neural/forecasting/neural_panel/model.hpp"
#include "support/json/value.hpp"

namespace venlora::neural::panel {

// Everything a fit derives from the series identifiers and their means, and
// the lane biases, which it derives from the fitted panel.
struct LaneTables {
  std::vector<std::string> generated_lane_feature_names;
  std::map<std::string, std::vector<std::string>> fallback_index;
  std::map<std::string, std::vector<double>> origin_embeddings;
  std::map<std::string, std::vector<double>> destination_embeddings;
  std::map<std::string, std::vector<double>> lane_embeddings;
  std::map<std::string, double> lane_biases;
  std::map<std::string, std::map<std::string, double>> graph_directional_features;
};

struct LaneNeuralPanelForecaster {
  NeuralPanelForecaster panel;
  NeuralPanelConfig lane_config;  // as constructed; never changed
  std::uint64_t embedding_dim = 8;
  LaneTables tables;

  // embedding_dim is checked before the configuration.
  static NeuralResult<LaneNeuralPanelForecaster> create(NeuralPanelConfig config, std::uint64_t embedding_dim);
};

// The lane tables of a frame (the fallback index of every identifier, lane
// or not), all but the biases, which need the fitted panel.
core::CoreResult<LaneTables> build_lane_tables(const forecasting::ForecastFrame& frame,
                                               const NeuralPanelConfig& config, std::uint64_t embedding_dim);
// The frame with the generated columns written into every row.
core::CoreResult<forecasting::ForecastFrame> augment_lane_frame(const forecasting::ForecastFrame& frame,
                                                                const LaneTables& tables, std::uint64_t embedding_dim);
// The panel's configuration: every generated name a future regressor
// (Additive unless the user configured it), then validated.
core::CoreResult<NeuralPanelConfig> lane_panel_config(const NeuralPanelConfig& lane_config,
                                                      const std::vector<std::string>& generated);

// Each fitted series' bias: lane_bias of the mean of actual less fitted
// over its rows, as the panel's history table gives them.
core::CoreResult<std::map<std::string, double>> residual_lane_biases(const NeuralPanelForecaster& panel,
                                                                    double local_l2);

// Builds the new tables and panel aside; the caller commits both together,
// so a failed fit leaves the model as it was.
core::CoreResult<LaneNeuralPanelForecaster> fit_lane_neural_panel_model(const LaneNeuralPanelForecaster& model,
                                                                        const forecasting::ForecastFrame& frame);

// The panel's forecast plus each lane's bias, as "lane_neural_panel".
core::CoreResult<forecasting::ForecastResult> predict_lanes_panel(const LaneNeuralPanelForecaster& model,
                                                                  std::uint64_t horizon);
// Forecasts of the named lanes, unseen ones through their fallback group.
core::CoreResult<forecasting::ForecastResult> predict_for_lanes(const LaneNeuralPanelForecaster& model,
                                                                std::uint64_t horizon,
                                                                const std::vector<std::string>& series_ids);
// The panel's values under known covariates, without fallback or bias.
core::CoreResult<forecasting::ForecastResult> predict_lanes_with_known_future(const LaneNeuralPanelForecaster& model,
                                                                              std::uint64_t horizon,
                                                                              const KnownFutureCovariates& known);
// {"quantile_levels", "series"} of the distinct named lanes, pretty-printed.
core::CoreResult<std::string> quantiles_json_for_lanes(const LaneNeuralPanelForecaster& model, std::uint64_t horizon,
                                                       const std::vector<std::string>& series_ids);
// The fitted lanes a lane borrows from; never empty.
core::CoreResult<std::vector<std::string>> resolve_fallback_lanes(const LaneNeuralPanelForecaster& model,
                                                                  const std::string& id);
// The panel's document with its "lane_config" member.
json::Value lane_metadata_json(const LaneNeuralPanelForecaster& model);

inline constexpr char kLaneNotFitted[] = "LaneNeuralPanelForecaster must be fit before predict";

// The panel refuses a call before a fit in its own name; through a lane
// forecaster the refusal names the lane forecaster. Every other error passes
// unchanged.
core::CoreError in_lane_terms(core::CoreError error);

// The panel's documents, through the lane forecaster.
core::CoreResult<std::string> lane_quantiles_json(const LaneNeuralPanelForecaster& model, std::uint64_t horizon);
core::CoreResult<std::string> lane_components_to_json(const LaneNeuralPanelForecaster& model, std::uint64_t horizon,
                                                      const KnownFutureCovariates* known);
core::CoreResult<std::string> lane_history_components_to_json(const LaneNeuralPanelForecaster& model);

}  // namespace venlora::neural::panel
