#pragma once
// One shard's training round: what the fit driver takes from a shard run
// (the state it continues, the shared state it starts from, the phase, the
// normalisation and the identity) and the round step that reads the shared
// file, fits and returns the shard's contribution.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "geo_st/error.hpp"
#include "geo_st/transformer/checkpoint.hpp"
#include "geo_st/transformer/fingerprints.hpp"
#include "geo_st/transformer/forecaster.hpp"
#include "geo_st/transformer/shards/shared_state.hpp"

namespace venlora::geo_st {

struct ShardRunInputs {
  std::optional<TrainableGraphTransformerState> warm_start;
  std::optional<LsttnSharedState> shared;
  LsttnShardPhase phase = LsttnShardPhase::Both;
  std::optional<std::pair<double, double>> normalization;  // mean, scale
  std::optional<LsttnShardIdentity> identity;
};

// The run's mean and scale: the shared state's, else the caller's pair,
// else none (computed from the frame).
GeoStResult<std::optional<std::pair<double, double>>> shard_run_normalization(const ShardRunInputs& inputs);

// The four fingerprints and the descriptive text of a shard run: the
// identity's backbone and shard data (the frame itself without one), the
// phase, the shared state's fingerprint.
GeoStResult<PlainRunIdentity> shard_run_identity(const GraphTemporalFrame& frame,
                                                 const PaperGraphTransformerConfig& config, double mean,
                                                 double scale, const ShardRunInputs& inputs);

// The backend a phase trains on: local adaptation runs on the CPU whatever
// was configured; the configuration keeps its own.
ComputeBackendSelection training_backend(const ComputeBackendSelection& configured, LsttnShardPhase phase);

struct ShardRoundRequest {
  std::string shared_state_path;
  std::string checkpoint_path;
  std::string identity_json;
  double objective_weight = 0.0;
  std::string phase = "supervised";
  std::optional<std::pair<double, double>> normalization;
};

// Checks in order (weight, phase, identity, the shared file), fits the model
// in place as its fit driver does and returns the round as compact text.
// `record_replaced` as the fit driver reports it.
GeoStResult<std::string> run_fit_shard_round(PaperGraphTransformerForecaster& model, const GraphTemporalFrame& frame,
                                             const ShardRoundRequest& request, bool* record_replaced = nullptr);

}  // namespace venlora::geo_st
