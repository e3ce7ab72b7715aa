#pragma once
// The graph transformer forecaster: its configuration, the fitted record and
// the operations over them. A fit trains one optimiser step per forecast
// origin (two at half rate for the graphon mixture), then forecasts chain
// passes and feed each forecast back as history.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/graph/backend.hpp"
#include "geo_st/graph/csr_adjacency.hpp"
#include "geo_st/graph/frame.hpp"
#include "geo_st/transformer/state/state.hpp"

namespace venlora::geo_st {

struct PaperGraphTransformerConfig {
  PaperGraphTransformerProfile profile = PaperGraphTransformerProfile::GatedGraphTemporal;
  std::uint64_t lookback = 12;
  std::uint64_t hidden_size = 16;
  std::uint64_t attention_heads = 4;
  std::uint64_t graph_order = 2;
  std::uint64_t experts = 4;
  std::uint64_t periodicity = 24;
  std::uint64_t recent_window = 12;
  std::uint64_t epochs = 80;
  double learning_rate = 0.01;
  double weight_decay = 0.00001;
  std::uint64_t batch_size = 32;
  ComputeBackendSelection backend;
};

// The components of a profile and whether the model can forecast.
struct GraphTransformerArchitectureReport {
  std::string profile;
  std::vector<std::string> components;
  std::uint64_t graphon_expert_count = 0;
  bool direct_multi_horizon = true;
  bool trainable_forecast_head = false;

  std::string write_json() const;
};

struct ShardRunInputs;

// A fit's progress lines and its checkpoint after every LSTTN step.
struct GraphTransformerFitHooks {
  std::function<void(const std::string&)> progress;
  std::function<GeoStStatus(const TrainableGraphTransformerState&, std::uint64_t pretraining_completed,
                            std::uint64_t supervised_batches_completed)>
      checkpoint;
  // A resumed run's starting state and counters.
  std::optional<TrainableGraphTransformerState> start_state;
  std::uint64_t pretraining_completed = 0;
  std::uint64_t supervised_batches_completed = 0;
};

struct PaperGraphTransformerForecaster {
  PaperGraphTransformerConfig config;
  std::vector<std::string> node_ids;
  std::string frequency;
  std::uint64_t horizon = 0;
  std::optional<CsrAdjacency> adjacency;
  std::optional<TrainableGraphTransformerState> trainable_state;
  Rows history;
  std::optional<Rows> history_time_features;
  std::optional<std::vector<std::string>> covariate_roles;
  std::vector<bool> owner_mask;
  std::uint64_t fit_activation_tape_bytes = 0;
  std::uint64_t fit_frozen_patch_cache_bytes = 0;
  double target_mean = 0.0;
  double target_scale = 1.0;
  // Per node, what the first forecast pass of a per-origin profile adds its
  // changes to when the fitted frame left a cell of its last row unobserved:
  // the node's last observed value (normalised), or 0 (the frame's mean) for
  // a node never observed. Absent, that is the last history row.
  std::optional<std::vector<double>> last_observed;

  static GeoStResult<PaperGraphTransformerForecaster> create(PaperGraphTransformerConfig config);

  bool is_fitted() const { return trainable_state.has_value() && adjacency.has_value(); }

  // Trains from a fresh state, or from the checkpoint at `checkpoint_path`
  // when one of this run exists there, and replaces the fitted record when
  // training succeeded; with a path, the LSTTN schedule writes a checkpoint
  // after every pretraining step and batch and the complete checkpoint is
  // written last. `record_replaced` tells a caller whether the record was
  // replaced, which it is also when only that last write failed. Progress
  // lines go to standard error. A shard round passes its inputs: the state
  // it continues, its shared state, phase, normalisation and identity.
  GeoStStatus fit(const GraphTemporalFrame& frame, const std::optional<std::string>& checkpoint_path = std::nullopt,
                  bool* record_replaced = nullptr, const ShardRunInputs* shard = nullptr);
  // The same with the progress lines, the per-step checkpoints and the
  // starting state in the caller's hands (a checkpoint found at the path
  // still comes first).
  GeoStStatus fit(const GraphTemporalFrame& frame, const std::optional<std::string>& checkpoint_path,
                  bool* record_replaced, const GraphTransformerFitHooks& hooks, const ShardRunInputs* shard = nullptr);
  GeoStStatus fit(const GraphTemporalFrame& frame, const GraphTransformerFitHooks& hooks) {
    return fit(frame, std::nullopt, nullptr, hooks);
  }

  GeoStResult<Rows> predict(std::uint64_t rows) const;
  GeoStResult<Rows> predict_owned(std::uint64_t rows) const;
  GeoStResult<Rows> predict_median(std::uint64_t rows) const { return predict(rows); }
  GeoStResult<double> score(const Rows& actual) const;
  GeoStResult<std::pair<std::uint64_t, Rows>> historical_fits() const;

  GraphTransformerArchitectureReport architecture() const;

  // Whether a stored model fits the parameter layout and can run: lengths
  // against the state's dimensions, then the graph, the configuration and
  // the dimensions the profile reads. A model without state passes.
  GeoStStatus check_artifact_compatibility() const;
  // The compact text, after the check.
  GeoStResult<std::string> to_json() const;
  // A model from its text: read, expanded, checked.
  static GeoStResult<PaperGraphTransformerForecaster> from_json(std::string_view text);
  // The pretty artifact file, replaced atomically; and its reading.
  GeoStStatus run_save(const std::string& path) const;
  static GeoStResult<PaperGraphTransformerForecaster> run_load(const std::string& path);
};

// Whether the configuration passes the constructor's checks.
bool valid_graph_transformer_config(const PaperGraphTransformerConfig& c);

// One pass in inference mode: [step][node] normalised values. The long/short
// fusion profile encodes its frozen patch states first and evaluates on the
// device when one is selected; the other profiles always run on the CPU.
GeoStResult<Rows> rollout_forecast(const TrainableGraphTransformerState& state, PaperGraphTransformerProfile profile,
                                   std::span<const std::vector<double>> window, const CsrAdjacency& graph,
                                   std::uint64_t origin, const ComputeBackendSelection& backend,
                                   std::optional<std::span<const std::vector<double>>> time_features);

// The LSTTN patch geometry of a lookback: the refusal text, or nothing.
std::optional<std::string> lsttn_patch_geometry_error(std::uint64_t lookback, std::uint64_t periodicity,
                                                      std::string_view frequency);


}  // namespace venlora::geo_st
