#pragma once
// The fitted state of the temporal entity transformer, the text a fit
// returns and a forecast reads back. Members in declaration order are the
// JSON order.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "neural/deep/records.hpp"
#include "support/json/codec.hpp"

namespace venlora::neural::deep {

struct DeepTemporalEntityArtifact {
  std::string model_class;
  std::string model_version;
  std::uint64_t lookback = 0;
  std::uint64_t horizon = 0;
  std::uint64_t entity_count = 0;
  std::uint64_t attention_heads = 0;
  Matrix64 attention_queries;
  Matrix64 attention_keys;
  // Step, entity, feature.
  std::vector<Matrix64> decoder_weights;
  Matrix64 intercepts;
  std::vector<double> residual_scales;
  Matrix64 last_window;
  std::string schema_hash;
  accelerator::BackendSelection backend;

  bool operator==(const DeepTemporalEntityArtifact&) const = default;
};

// Exactly one artifact surrounded by white space only.
json::JsonStatus read_temporal_entity_json(std::string_view text, DeepTemporalEntityArtifact& out);
std::string write_temporal_entity_json(const DeepTemporalEntityArtifact& artifact);
// Forecast rows as one compact matrix.
std::string write_forecast_rows_json(const Matrix64& rows);

}  // namespace venlora::neural::deep
