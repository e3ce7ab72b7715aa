#pragma once
// The stored forms of the four link predictors: the encoder's own artifact
// and what scoring needs beside it (the training graph and the sizes given
// at construction; for Node2Vec the predictor's backend selection). The
// readers check JSON shapes and integer ranges only; loading checks meaning.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "neural/graphsage/records/artifact.hpp"
#include "neural/node2vec/artifact.hpp"

namespace venlora::neural::standalone {

inline constexpr std::uint32_t kLinkArtifactVersion = 1;
inline constexpr std::string_view kGraphSageLinkType = "venlora.neural.standalone_graphsage_link_predictor";
inline constexpr std::string_view kHeteroGraphSageLinkType =
    "venlora.neural.standalone_hetero_graphsage_link_predictor";
inline constexpr std::string_view kHinSageLinkType = "venlora.neural.standalone_hinsage_link_predictor";
inline constexpr std::string_view kNode2VecLinkType = "venlora.neural.standalone_node2vec_link_predictor";

// (source, target, relation)
using StoredTypedEdge = std::array<std::uint64_t, 3>;

struct GraphSageLinkPredictorArtifact {
  std::string artifact_type{kGraphSageLinkType};
  std::uint32_t artifact_version = kLinkArtifactVersion;
  std::uint64_t input_dim = 0;
  graphsage::GraphSageEncoderArtifact encoder;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> edges;
  bool operator==(const GraphSageLinkPredictorArtifact&) const = default;
};

struct HeteroGraphSageLinkPredictorArtifact {
  std::string artifact_type{kHeteroGraphSageLinkType};
  std::uint32_t artifact_version = kLinkArtifactVersion;
  std::uint64_t input_dim = 0;
  std::uint64_t relation_count = 0;
  graphsage::GraphSageEncoderArtifact encoder;
  std::vector<StoredTypedEdge> edges;
  bool operator==(const HeteroGraphSageLinkPredictorArtifact&) const = default;
};

struct HinSageLinkPredictorArtifact {
  std::string artifact_type{kHinSageLinkType};
  std::uint32_t artifact_version = kLinkArtifactVersion;
  std::uint64_t input_dim = 0;
  std::uint64_t node_type_count = 0;
  std::vector<graphsage::EdgeTypeTriple> edge_type_triples;
  std::vector<std::uint64_t> node_types;
  graphsage::GraphSageEncoderArtifact encoder;
  std::vector<StoredTypedEdge> edges;
  bool operator==(const HinSageLinkPredictorArtifact&) const = default;
  // The member a key names, 1 to 8 in writing order, or 0 for a key the
  // record does not define (skipped with its value).
  static std::size_t match_field_name(std::string_view key);
};

struct Node2VecLinkPredictorArtifact {
  std::string artifact_type{kNode2VecLinkType};
  std::uint32_t artifact_version = kLinkArtifactVersion;
  node2vec::Node2VecEncoderArtifact encoder;
  accelerator::BackendSelection backend;
  bool operator==(const Node2VecLinkPredictorArtifact&) const = default;
};

}  // namespace venlora::neural::standalone
