#pragma once
// The five standalone regressors: a boosted-tree head (booster_head.hpp) on
// embeddings learned by a graph encoder or by the entity-embedding trainer.
// The four graph regressors are one family: one set of templates, and what
// differs (graph, encoder, stored training graph, record) is the records
// below and a few overloads in graph_regressor.cpp. Every fit builds its new
// state aside and installs encoder (or table), head, mode, dense width and
// training graph together only when all of it succeeded.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/booster/fit.hpp"
#include "neural/artifact/table.hpp"
#include "neural/error.hpp"
#include "neural/graphsage/encoder.hpp"
#include "neural/graphsage/hetero/hetero_encoder.hpp"
#include "neural/graphsage/hetero/hin_sage.hpp"
#include "neural/node2vec/encoder.hpp"
#include "neural/standalone/booster_head.hpp"
#include "neural/standalone/regressor_artifacts.hpp"

namespace venlora::neural::standalone {

// The head's settings and what a fit of it leaves; shared by the four graph
// regressors.
struct GraphHead {
  StandaloneBoosterConfig booster_config;
  std::optional<core::Model> model;  // absent until the first successful fit
  LinkTarget mode = LinkTarget::Node;
  std::uint64_t dense_width = 0;
};

struct GraphSageRegressor {
  graphsage::GraphSageConfig config;
  graphsage::GraphSageEncoder encoder;
  GraphHead head;
  std::vector<graphsage::Edge> edges;  // of the last successful fit
  std::uint64_t input_dim = 0;
};

struct HeteroGraphSageRegressor {
  graphsage::HeteroGraphSageConfig config;
  graphsage::HeteroGraphSageEncoder encoder;
  GraphHead head;
  std::vector<graphsage::HeteroTypedEdge> edges;
  std::uint64_t input_dim = 0;
  std::uint64_t relation_count = 0;
};

struct HinSageRegressor {
  graphsage::HinSageConfig config;
  std::vector<graphsage::EdgeTypeTriple> edge_type_triples;
  graphsage::HinSageEncoder encoder;
  GraphHead head;
  std::vector<std::uint64_t> node_types;  // of the last successful fit
  std::vector<graphsage::HeteroTypedEdge> edges;
  std::uint64_t input_dim = 0;
  std::uint64_t node_type_count = 0;
};

struct Node2VecRegressor {
  node2vec::Node2VecConfig config;
  node2vec::Node2VecEncoder encoder;
  GraphHead head;
};

// The rows of a fit or a prediction: one node each, or a pair with row targets.
struct RegressionRows {
  std::vector<std::uint64_t> row_nodes;
  std::optional<std::vector<std::uint64_t>> row_targets;
  DenseRows dense;
};

struct GraphSageRegressorFit {
  graphsage::Rows node_features;
  std::vector<graphsage::Edge> edges;
  RegressionRows rows;
  std::vector<double> y;
};
struct HeteroGraphSageRegressorFit {
  graphsage::Rows node_features;
  std::vector<graphsage::HeteroTypedEdge> edges;
  RegressionRows rows;
  std::vector<double> y;
};
struct HinSageRegressorFit {
  graphsage::Rows node_features;
  std::vector<std::uint64_t> node_types;
  std::vector<graphsage::HeteroTypedEdge> edges;
  RegressionRows rows;
  std::vector<double> y;
};
struct Node2VecRegressorFit {
  std::uint64_t node_count = 0;
  std::vector<graphsage::Edge> edges;
  RegressionRows rows;
  std::vector<double> y;
  std::optional<std::vector<double>> edge_weights;
};

// `blank` holds the encoder settings (GraphSAGE family: with the backend
// selection already resolved), the sizes and the head's settings. The head's
// settings are checked first, then the encoder is initialised from the seed
// (Node2Vec: with the head's backend text).
template <class P>
NeuralResult<P> create_graph_regressor(P blank);

// Target, lengths, graph, fresh encoder and its training, rows, head; the
// previous fitted state stays in place until every step has succeeded.
// Stops with the cancellation text when the run is asked to stop.
NeuralStatus fit_graph_regressor(GraphSageRegressor& regressor, GraphSageRegressorFit input);
NeuralStatus fit_graph_regressor(HeteroGraphSageRegressor& regressor, HeteroGraphSageRegressorFit input);
NeuralStatus fit_graph_regressor(HinSageRegressor& regressor, HinSageRegressorFit input);
NeuralStatus fit_graph_regressor(Node2VecRegressor& regressor, Node2VecRegressorFit input);

// GraphSAGE family: `node_features` encoded over the stored training graph
// (as many nodes as rows; HinSAGE: the stored node types).
template <class P>
NeuralResult<std::vector<double>> predict_graph_regressor(const P& regressor, const graphsage::Rows& node_features,
                                                          const RegressionRows& rows);
NeuralResult<std::vector<double>> predict_graph_regressor(const Node2VecRegressor& regressor,
                                                          const RegressionRows& rows);

// "model is not fitted" without a head.
NeuralResult<GraphSageRegressorArtifact> to_regressor_artifact(const GraphSageRegressor& r);
NeuralResult<HeteroGraphSageRegressorArtifact> to_regressor_artifact(const HeteroGraphSageRegressor& r);
NeuralResult<HinSageRegressorArtifact> to_regressor_artifact(const HinSageRegressor& r);
NeuralResult<Node2VecRegressorArtifact> to_regressor_artifact(const Node2VecRegressor& r);

template <class P>
using RegressorArtifact = typename decltype(to_regressor_artifact(std::declval<const P&>()))::value_type;

// The header checked, then the encoder rebuilt with its own checks and the
// head checked for what prediction relies on.
template <class P>
NeuralResult<P> from_regressor_artifact(RegressorArtifact<P> artifact);

template <class P>
NeuralStatus save_regressor(const P& regressor, const std::string& path);
template <class P>
NeuralResult<P> load_regressor(const std::string& path);

// ---------------------------------------------------------------- entity ids

struct NeuralEmbeddingRegressor {
  std::uint64_t dim = 0;
  ArtifactFallbackKind fallback = ArtifactFallbackKind::global_mean_vector();
  std::optional<std::uint64_t> random_state;
  double support_prior_strength = 1.0;
  StandaloneBoosterConfig booster_config;
  std::optional<EmbeddingTable> table;
  std::optional<core::Model> model;
  std::uint64_t dense_width = 0;
};

// "dim must be positive", then the head's settings.
NeuralResult<NeuralEmbeddingRegressor> create_embedding_regressor(NeuralEmbeddingRegressor blank);
// Target, lengths, the trained table, rows, head; table, head and dense
// width replaced together only when everything succeeded.
NeuralStatus fit_embedding_regressor(NeuralEmbeddingRegressor& regressor, std::span<const std::uint64_t> ids,
                                     std::span<const double> y, const DenseRows& dense);
NeuralResult<std::vector<double>> predict_embedding_regressor(const NeuralEmbeddingRegressor& regressor,
                                                              std::span<const std::uint64_t> ids,
                                                              const DenseRows& dense);
NeuralResult<NeuralEmbeddingRegressorArtifact> to_regressor_artifact(const NeuralEmbeddingRegressor& r);
template <>
NeuralResult<NeuralEmbeddingRegressor> from_regressor_artifact<NeuralEmbeddingRegressor>(
    NeuralEmbeddingRegressorArtifact artifact);

}  // namespace venlora::neural::standalone
