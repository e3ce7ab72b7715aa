#pragma once
// Read-only reports of a fitted graph transformer: the inventory of its
// parameter blocks (shared between shards or shard-local, each with a
// hash), the memory it accounts for, per-edge diagnostics of its graph and
// conformal bands around its forecast.
#include <cstdint>
#include <string>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/transformer/forecaster.hpp"
#include "geo_st/transformer/reports/conformal.hpp"

namespace venlora::geo_st {

struct ParameterInventoryEntry {
  std::string name;
  std::vector<std::uint64_t> shape;
  std::uint64_t byte_size = 0;
  std::string ownership;
  std::string optimizer_ownership;
  std::string hash;
  bool node_count_dependent = false;
};

struct GraphTransformerMemoryTelemetry {
  std::uint64_t frame_storage_bytes = 0;
  std::uint64_t parameter_bytes = 0;
  std::uint64_t optimizer_moment_bytes = 0;
  std::uint64_t activation_tape_bytes = 0;
  std::uint64_t frozen_patch_cache_bytes = 0;
  std::uint64_t graph_diffusion_workspace_bytes = 0;
  std::uint64_t prediction_buffer_bytes = 0;
  std::uint64_t total_accounted_bytes = 0;
};

struct EdgeDiagnosticRow {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  double structural_prior = 0.0;
  double forward_diffusion = 0.0;
  double backward_diffusion = 0.0;
  double learned_adaptive_contribution = 0.0;
  double normalized_attention = 0.0;
  std::vector<double> horizon_sensitivity;
};

// The five shared segments, then the shard-local ranges as "local_<i>".
GeoStResult<std::vector<ParameterInventoryEntry>> parameter_inventory(const PaperGraphTransformerForecaster& model);

GeoStResult<GraphTransformerMemoryTelemetry> memory_telemetry(const PaperGraphTransformerForecaster& model);

// One row per stored edge of an owned adjacency row, rows ascending, edges
// in stored order.
GeoStResult<std::vector<EdgeDiagnosticRow>> edge_diagnostics(const PaperGraphTransformerForecaster& model);

// The forecast of `horizon` rows with split-conformal bands.
GeoStResult<ConformalForecastBands> predict_conformal(const PaperGraphTransformerForecaster& model,
                                                      std::uint64_t horizon, const std::vector<Rows>& actual,
                                                      const std::vector<Rows>& median, double alpha);

}  // namespace venlora::geo_st
