#pragma once
// The four link predictors: a graph encoder trained without labels on the
// graph's own edges, and pairs scored by the sigmoid of the dot product of
// their embeddings. The GraphSAGE-family predictors keep the training graph
// and re-encode the features given at scoring time over it; the Node2Vec
// predictor scores its learned rows. One set of templates serves all four;
// what differs is the record below and a few overloads in link_predictor.cpp.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "neural/error.hpp"
#include "neural/graphsage/encoder.hpp"
#include "neural/graphsage/hetero/hetero_encoder.hpp"
#include "neural/graphsage/hetero/hin_sage.hpp"
#include "neural/node2vec/encoder.hpp"
#include "neural/standalone/link_artifacts.hpp"
#include "neural/standalone/pair_scores.hpp"

namespace venlora::neural::standalone {

using graphsage::Edge;
using graphsage::EdgeTypeTriple;
using graphsage::HeteroTypedEdge;

struct GraphSageLinkPredictor {
  graphsage::GraphSageConfig config;
  graphsage::GraphSageEncoder encoder;
  std::vector<Edge> edges;  // of the last successful fit
  std::uint64_t input_dim = 0;
};

struct HeteroGraphSageLinkPredictor {
  graphsage::HeteroGraphSageConfig config;
  graphsage::HeteroGraphSageEncoder encoder;
  std::vector<HeteroTypedEdge> edges;
  std::uint64_t input_dim = 0;
  std::uint64_t relation_count = 0;
};

struct HinSageLinkPredictor {
  graphsage::HinSageConfig config;
  std::vector<EdgeTypeTriple> edge_type_triples;
  graphsage::HinSageEncoder encoder;
  std::vector<std::uint64_t> node_types;  // of the last successful fit
  std::vector<HeteroTypedEdge> edges;
  std::uint64_t input_dim = 0;
  std::uint64_t node_type_count = 0;
};

struct Node2VecLinkPredictor {
  node2vec::Node2VecConfig config;
  accelerator::BackendSelection backend;  // pairs are scored on it
  node2vec::Node2VecEncoder encoder;
};

// What a fit is given.
struct GraphSageLinkFit {
  graphsage::Rows rows;
  std::vector<Edge> edges;
};
struct HeteroGraphSageLinkFit {
  graphsage::Rows rows;
  std::vector<HeteroTypedEdge> edges;
};
struct HinSageLinkFit {
  graphsage::Rows rows;
  std::vector<std::uint64_t> node_types;
  std::vector<HeteroTypedEdge> edges;
};
struct Node2VecLinkFit {
  std::uint64_t node_count = 0;
  std::vector<Edge> edges;
  std::optional<std::vector<double>> edge_weights;
};

// `blank` holds the settings (without a backend) and the sizes given at
// construction; the backend name (automatic when absent) is resolved for
// the predictor's operations, the GraphSAGE-family predictors check that it
// scores pairs, and the encoder takes its initial weights from the seed.
template <class P>
NeuralResult<P> create_link_predictor(P blank, std::optional<std::string_view> backend);

// Builds the graph, then a fresh encoder from the stored settings, and
// trains it; the encoder and the training graph are replaced together only
// when the whole fit succeeded, so a failed fit leaves the predictor as it
// was. Stops with the cancellation text when the run is asked to stop.
NeuralStatus fit_link_predictor(GraphSageLinkPredictor& predictor, GraphSageLinkFit input);
NeuralStatus fit_link_predictor(HeteroGraphSageLinkPredictor& predictor, HeteroGraphSageLinkFit input);
NeuralStatus fit_link_predictor(HinSageLinkPredictor& predictor, HinSageLinkFit input);
NeuralStatus fit_link_predictor(Node2VecLinkPredictor& predictor, Node2VecLinkFit input);

// GraphSAGE family: `rows` encoded over the stored training graph (as many
// nodes as rows; HinSAGE: the stored node types), then the pairs scored.
template <class P>
NeuralResult<std::vector<double>> predict_link_scores(const P& predictor, const graphsage::Rows& rows,
                                                      std::span<const NodePair> pairs);
NeuralResult<std::vector<double>> predict_link_scores(const Node2VecLinkPredictor& predictor,
                                                      std::span<const NodePair> pairs);

// The selection the `backend` property names.
const accelerator::BackendSelection& link_backend(const GraphSageLinkPredictor& p);
const accelerator::BackendSelection& link_backend(const HeteroGraphSageLinkPredictor& p);
const accelerator::BackendSelection& link_backend(const HinSageLinkPredictor& p);
const accelerator::BackendSelection& link_backend(const Node2VecLinkPredictor& p);

GraphSageLinkPredictorArtifact to_link_artifact(const GraphSageLinkPredictor& p);
HeteroGraphSageLinkPredictorArtifact to_link_artifact(const HeteroGraphSageLinkPredictor& p);
HinSageLinkPredictorArtifact to_link_artifact(const HinSageLinkPredictor& p);
Node2VecLinkPredictorArtifact to_link_artifact(const Node2VecLinkPredictor& p);

template <class P>
using LinkArtifact = decltype(to_link_artifact(std::declval<const P&>()));

// The header checked, then the encoder rebuilt with its own checks, then
// (Node2Vec) the stored selection held to the pair-scoring test.
template <class P>
NeuralResult<P> from_link_artifact(LinkArtifact<P> artifact);

template <class P>
NeuralStatus save_link_predictor(const P& predictor, const std::string& path);
template <class P>
NeuralResult<P> load_link_predictor(const std::string& path);

}  // namespace venlora::neural::standalone
