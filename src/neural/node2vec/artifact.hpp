#pragma once
// The stored form of a Node2Vec encoder: its rows, loss curve, settings and
// backend selection (absent in older texts). The reader checks shapes and
// types only; the encoder checks meaning when it is rebuilt.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "neural/node2vec/config.hpp"

namespace venlora::neural::node2vec {

inline constexpr std::string_view kArtifactType = "venlora.neural.node2vec_encoder";
inline constexpr std::uint32_t kArtifactVersion = 1;

using Rows = std::vector<std::vector<float>>;

struct Node2VecEncoderArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  std::uint64_t node_count = 0;
  std::uint64_t output_dim = 0;
  Node2VecConfig config;
  Rows embeddings;
  std::vector<float> loss_curve;
  std::optional<accelerator::BackendSelection> backend;

  bool operator==(const Node2VecEncoderArtifact&) const = default;
};

}  // namespace venlora::neural::node2vec
