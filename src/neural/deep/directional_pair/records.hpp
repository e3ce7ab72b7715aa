#pragma once
// The directional pair forecaster's records: the input row, the fit options
// and the fitted artifact. Members in declaration order are the JSON order
// (records_json.hpp).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "neural/deep/records.hpp"

namespace venlora::neural::deep {

inline constexpr const char* kDefaultPairArchitecture = "shrinkage_effects";
inline constexpr const char* kDefaultPairLoss = "squared_error";

struct DeepDirectionalPairRow {
  std::string source_id;
  std::string target_id;
  std::optional<std::int64_t> timestamp;
  std::vector<double> features;
  std::optional<double> target;

  bool operator==(const DeepDirectionalPairRow&) const = default;
};

using DirectionalPairRows = std::vector<DeepDirectionalPairRow>;

// Every member has a default; the reader checks no range (the fit does).
struct DeepDirectionalPairConfig {
  std::string architecture = kDefaultPairArchitecture;
  std::uint64_t embedding_dim = 4;
  std::uint64_t pair_bucket_count = 64;
  std::uint64_t hidden_dim = 12;
  std::uint64_t epochs = 700;
  double learning_rate = 0.018;
  double weight_decay = 0.0001;
  double gradient_clip = 1.0;
  std::uint64_t early_stopping_rounds = 80;
  std::uint64_t seed = 0;
  std::string loss = kDefaultPairLoss;

  bool operator==(const DeepDirectionalPairConfig&) const = default;
};

using DirectionalPairFitOptions = DeepDirectionalPairConfig;

inline DeepDirectionalPairConfig default_directional_pair_config() { return {}; }

using IndexMap = std::map<std::string, std::uint64_t>;

struct DeepDirectionalPairArtifact {
  std::string model_class;
  std::string model_version;
  std::string architecture = kDefaultPairArchitecture;
  NumberMap pair_weights;
  NumberMap source_weights;
  NumberMap target_weights;
  std::vector<double> feature_means;
  std::vector<double> feature_weights;
  double intercept = 0.0;
  double global_mean = 0.0;
  std::string schema_hash;
  std::string loss;
  std::uint64_t seed = 0;
  IndexMap source_id_map;
  IndexMap target_id_map;
  std::uint64_t pair_bucket_count = 0;
  std::uint64_t pair_global_bucket = 0;
  std::uint64_t embedding_dim = 0;
  Matrix64 source_embeddings;
  Matrix64 target_embeddings;
  Matrix64 pair_bucket_embeddings;
  Matrix64 dense_projection;
  Matrix64 hidden_weights;
  std::vector<double> hidden_biases;
  std::vector<double> output_weights;
  NumberMap train_metrics;
  accelerator::BackendSelection backend;
  // "pair_temporal_ssm": the day value reaches the network divided by this,
  // the training rows' population deviation of it. Absent in artifacts
  // written before it was kept, which score with 1.
  std::optional<double> day_scale;

  bool operator==(const DeepDirectionalPairArtifact&) const = default;
};

}  // namespace venlora::neural::deep
