#pragma once
// The stored forms of the five standalone regressors: the head's settings and
// fitted model beside the encoder's (or the embedding table's) own artifact,
// and for the GraphSAGE family the training graph that prediction re-encodes
// over. The readers check JSON shapes and integer ranges only; loading checks
// meaning.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/booster/fit.hpp"
#include "neural/artifact/table.hpp"
#include "neural/graphsage/records/artifact.hpp"
#include "neural/node2vec/artifact.hpp"
#include "neural/standalone/booster_head.hpp"

namespace venlora::neural::standalone {

inline constexpr std::uint32_t kRegressorArtifactVersion = 1;
inline constexpr std::string_view kEmbeddingRegressorType = "venlora.neural.standalone_embedding_regressor";
inline constexpr std::string_view kNode2VecRegressorType = "venlora.neural.standalone_node2vec_regressor";
inline constexpr std::string_view kGraphSageRegressorType = "venlora.neural.standalone_graphsage_regressor";
inline constexpr std::string_view kHeteroGraphSageRegressorType =
    "venlora.neural.standalone_hetero_graphsage_regressor";
inline constexpr std::string_view kHinSageRegressorType = "venlora.neural.standalone_hinsage_regressor";

// What a row describes: one node, or an ordered pair (fitted with row targets).
enum class LinkTarget : std::uint8_t { Node, Pair };

// (source, target, relation)
using StoredRegressorEdge = std::array<std::uint64_t, 3>;

struct NeuralEmbeddingRegressorArtifact {
  std::string artifact_type{kEmbeddingRegressorType};
  std::uint32_t artifact_version = kRegressorArtifactVersion;
  std::uint64_t dim = 0;
  StandaloneBoosterConfig booster_config;
  std::uint64_t dense_width = 0;
  EmbeddingTableArtifact table;
  core::Model model;
};

struct Node2VecRegressorArtifact {
  std::string artifact_type{kNode2VecRegressorType};
  std::uint32_t artifact_version = kRegressorArtifactVersion;
  LinkTarget mode = LinkTarget::Node;
  std::uint64_t dense_width = 0;
  StandaloneBoosterConfig booster_config;
  node2vec::Node2VecEncoderArtifact encoder;
  core::Model model;
};

struct GraphSageRegressorArtifact {
  std::string artifact_type{kGraphSageRegressorType};
  std::uint32_t artifact_version = kRegressorArtifactVersion;
  LinkTarget mode = LinkTarget::Node;
  std::uint64_t dense_width = 0;
  std::uint64_t input_dim = 0;
  StandaloneBoosterConfig booster_config;
  graphsage::GraphSageEncoderArtifact encoder;
  core::Model model;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> edges;
};

struct HeteroGraphSageRegressorArtifact {
  std::string artifact_type{kHeteroGraphSageRegressorType};
  std::uint32_t artifact_version = kRegressorArtifactVersion;
  LinkTarget mode = LinkTarget::Node;
  std::uint64_t dense_width = 0;
  std::uint64_t input_dim = 0;
  std::uint64_t relation_count = 0;
  StandaloneBoosterConfig booster_config;
  graphsage::GraphSageEncoderArtifact encoder;
  core::Model model;
  std::vector<StoredRegressorEdge> edges;
};

struct HinSageRegressorArtifact {
  std::string artifact_type{kHinSageRegressorType};
  std::uint32_t artifact_version = kRegressorArtifactVersion;
  LinkTarget mode = LinkTarget::Node;
  std::uint64_t dense_width = 0;
  std::uint64_t input_dim = 0;
  std::uint64_t node_type_count = 0;
  std::vector<graphsage::EdgeTypeTriple> edge_type_triples;
  StandaloneBoosterConfig booster_config;
  graphsage::GraphSageEncoderArtifact encoder;
  core::Model model;
  std::vector<std::uint64_t> node_types;
  std::vector<StoredRegressorEdge> edges;
};

}  // namespace venlora::neural::standalone
