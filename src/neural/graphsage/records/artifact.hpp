#pragma once
// The versioned artifact of the GraphSAGE-family encoders: one envelope
// ("venlora.neural.graphsage_encoder", version 1) around a model of one of
// three kinds, told apart by its "kind" member.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "neural/graphsage/config.hpp"
#include "neural/graphsage/layer.hpp"

namespace venlora::neural::graphsage {

inline constexpr std::string_view kArtifactType = "venlora.neural.graphsage_encoder";
inline constexpr std::uint32_t kArtifactVersion = 1;

struct HomogeneousGraphSageEncoderArtifact {
  static constexpr std::string_view kJsonTag = "homogeneous";
  std::uint64_t input_dim = 0;
  std::uint64_t output_dim = 0;
  GraphSageConfig config;
  std::vector<GraphSageLayer> layers;
  std::vector<float> loss_curve;

  bool operator==(const HomogeneousGraphSageEncoderArtifact&) const = default;
};

struct HeteroGraphSageEncoderArtifact {
  static constexpr std::string_view kJsonTag = "hetero";
  std::uint64_t input_dim = 0;
  std::uint64_t output_dim = 0;
  std::uint64_t relation_count = 0;
  HeteroGraphSageConfig config;
  std::vector<HeteroGraphSageLayer> layers;
  std::vector<float> loss_curve;

  bool operator==(const HeteroGraphSageEncoderArtifact&) const = default;
};

// (source node type, relation id, target node type)
using EdgeTypeTriple = std::array<std::uint64_t, 3>;

struct HinSageEncoderArtifact {
  static constexpr std::string_view kJsonTag = "hin_sage";
  std::uint64_t input_dim = 0;
  std::uint64_t output_dim = 0;
  std::uint64_t node_type_count = 0;
  std::uint64_t relation_count = 0;
  std::vector<EdgeTypeTriple> edge_type_triples;
  std::vector<std::uint64_t> neighbor_samples;
  HinSageConfig config;
  HeteroGraphSageEncoderArtifact inner;

  bool operator==(const HinSageEncoderArtifact&) const = default;
};

// The kinds in their tag order; code over them visits kJsonTag.
using GraphSageModelKinds =
    std::variant<HomogeneousGraphSageEncoderArtifact, HeteroGraphSageEncoderArtifact, HinSageEncoderArtifact>;

struct GraphSageModelArtifact {
  GraphSageModelKinds value;
  bool operator==(const GraphSageModelArtifact&) const = default;
};

struct GraphSageEncoderArtifact {
  std::string artifact_type{kArtifactType};
  std::uint32_t artifact_version = kArtifactVersion;
  GraphSageModelArtifact model;

  bool operator==(const GraphSageEncoderArtifact&) const = default;
};

}  // namespace venlora::neural::graphsage
