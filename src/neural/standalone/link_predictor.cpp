/*
 * Creates, trains, scores, saves and loads the link predictors: shared templates carry the common
 * steps, and overloads on the predictor type supply what differs. Creation resolves a backend and
 * an initial encoder; a fit trains a separate encoder and then swaps it in. GraphSAGE-family
 * scoring rebuilds a graph from the stored training data, encodes the given rows over it and hands
 * the embeddings to `score_link_pairs`, while Node2Vec passes its encoder straight to the scoring
 * head. Saving and loading go through an artifact record. `VL_TRY` returns early on an error, so
 * the order of steps also decides which error a caller sees.
 */
#include "neural/standalone/link_predictor.hpp"

#include <string_view>
#include <utility>

#include "neural/standalone/link_artifacts_json.hpp"
#include "neural/standalone/stored_graph.hpp"

namespace venlora::neural::standalone {

namespace ng = graphsage;
namespace nv = node2vec;

namespace {

// ---------------------------------------------------------------- per member

using LinkOperation = accelerator::AcceleratorOperation;
// Passed as one list to the backend selection at creation, so a single choice has to serve both
// the encoder and the pair scoring.
constexpr LinkOperation kSageOperations[] = {LinkOperation::Dense, LinkOperation::CsrDiffusion,
                                             LinkOperation::CsrDiffusionBackward, LinkOperation::PairScoring};
constexpr LinkOperation kNode2VecOperations[] = {LinkOperation::PairScoring, LinkOperation::ScalarGraphTraining};

// Steers the `if constexpr` branches of `create_link_predictor`; a new predictor type falls into
// the GraphSAGE branch unless this is extended.
template <class P>
constexpr bool kIsNode2VecLinkPredictor = std::is_same_v<P, Node2VecLinkPredictor>;

// These overloads serve both creation and `fit_sage`, so a refit starts from freshly initialized
// weights instead of continuing from `p.encoder`. The config must already hold its resolved
// backend, because it is handed over whole.
NeuralResult<ng::GraphSageEncoder> initialize_link_encoder(const GraphSageLinkPredictor& p) {
  return ng::GraphSageEncoder::initialize(p.config, p.input_dim);
}
NeuralResult<ng::HeteroGraphSageEncoder> initialize_link_encoder(const HeteroGraphSageLinkPredictor& p) {
  return ng::HeteroGraphSageEncoder::initialize(p.config, p.input_dim, p.relation_count);
}
NeuralResult<ng::HinSageEncoder> initialize_link_encoder(const HinSageLinkPredictor& p) {
  return ng::HinSageEncoder::initialize(p.config, p.input_dim, p.node_type_count, p.edge_type_triples);
}

// The graph of a fit: as many nodes as feature rows (HinSAGE: node types).
NeuralResult<ng::HomogeneousGraph> fit_graph(const GraphSageLinkPredictor&, const GraphSageLinkFit& in) {
  return ng::build_homogeneous_graph(in.rows.size(), in.edges);
}
// The relation count comes from the predictor, not from the fit input, so it stays as set at
// construction whatever relations the edges use.
NeuralResult<ng::HeteroGraph> fit_graph(const HeteroGraphSageLinkPredictor& p, const HeteroGraphSageLinkFit& in) {
  return ng::build_heterogeneous_graph(in.rows.size(), p.relation_count, in.edges);
}
// Takes the node types and edges by value because the builder consumes them. Both callers pass
// copies: a fit still has to store its inputs afterwards, and scoring reads a const predictor.
NeuralResult<ng::HinSageGraph> hinsage_graph(const HinSageLinkPredictor& p, std::vector<std::uint64_t> node_types,
                                             std::vector<HeteroTypedEdge> edges) {
  return ng::build_hinsage_graph(std::move(node_types), p.node_type_count, p.edge_type_triples.size(),
                                 p.edge_type_triples, std::move(edges));
}
NeuralResult<ng::HinSageGraph> fit_graph(const HinSageLinkPredictor& p, const HinSageLinkFit& in) {
  return hinsage_graph(p, in.node_types, in.edges);
}

// The stored training graph over the rows given now.
NeuralResult<ng::HomogeneousGraph> scoring_graph(const GraphSageLinkPredictor& p, std::uint64_t rows) {
  // The node count follows the rows of this call, not those of the fit: fitted on 5 rows and
  // scored with 7, the predictor gets a 7-node graph with the same stored edges.
  return ng::build_homogeneous_graph(rows, p.edges);
}
NeuralResult<ng::HeteroGraph> scoring_graph(const HeteroGraphSageLinkPredictor& p, std::uint64_t rows) {
  return ng::build_heterogeneous_graph(rows, p.relation_count, p.edges);
}
// The row count is ignored here: the node count is that of the stored node types, which were fixed
// by the fit.
NeuralResult<ng::HinSageGraph> scoring_graph(const HinSageLinkPredictor& p, std::uint64_t) {
  return hinsage_graph(p, p.node_types, p.edges);
}

// Keeps just what `scoring_graph` needs later; the training rows are dropped, since scoring brings
// its own. The moves empty the fit input, so this must come after its last use.
void keep_fit_inputs(GraphSageLinkPredictor& p, GraphSageLinkFit&& in) { p.edges = std::move(in.edges); }
void keep_fit_inputs(HeteroGraphSageLinkPredictor& p, HeteroGraphSageLinkFit&& in) { p.edges = std::move(in.edges); }
// The node types are kept along with the edges because the scoring graph cannot be rebuilt from
// edges and a row count alone.
void keep_fit_inputs(HinSageLinkPredictor& p, HinSageLinkFit&& in) {
  p.node_types = std::move(in.node_types);
  p.edges = std::move(in.edges);
}


// ---------------------------------------------------------------- shared

template <class P, class Fit>
NeuralStatus fit_sage(P& p, Fit in) {
  // The graph is built before the encoder, so bad edges are reported without paying for
  // initialization or training.
  auto graph = VL_TRY(fit_graph(p, in));
  auto fresh = VL_TRY(initialize_link_encoder(p));
  VL_TRY(fresh.train(graph, in.rows));
  // From here on no step returns an error. Assigning the encoder or the edges any earlier could
  // leave new weights beside an old graph when training fails.
  p.encoder = std::move(fresh);
  keep_fit_inputs(p, std::move(in));
  return {};
}

// The stored form of a GraphSAGE-family predictor: the encoder's artifact,
// the sizes it keeps and its training graph.
template <class A, class P>
A link_predictor_artifact(const P& p) {
  // `A` cannot be deduced from the argument, so callers name it. The header fields are not
  // assigned in this function.
  A a;
  a.encoder = p.encoder.to_artifact();
  store_graph(a, p);
  return a;
}

// The header checked, then the encoder, then the rest taken over.
template <class P, class A>
NeuralResult<P> graph_predictor_of(A a, std::string_view type) {
  VL_TRY(check_artifact_header(a.artifact_type, a.artifact_version, type));
  P p;
  // `decltype` picks the encoder class of `P`, whose `from_artifact` consumes only the encoder
  // part; the other members of `a` are still needed by `restore_graph`.
  p.encoder = VL_TRY(decltype(p.encoder)::from_artifact(std::move(a.encoder)));
  // The settings are not stored a second time: they are copied from the restored encoder,
  // including the backend that scoring reads from `config.backend`.
  p.config = p.encoder.config;
  restore_graph(p, a);
  // Both checks read the predictor, so they have to follow the encoder, config and graph being
  // filled in.
  VL_TRY(check_restored_graph(p));
  VL_TRY(check_encoder_sizes(p));
  return p;
}

}  // namespace

// Works on its own copy of `blank` and returns it only after the encoder is initialized, so a
// failure yields an error and no half-built predictor.
template <class P>
NeuralResult<P> create_link_predictor(P blank, std::optional<std::string_view> backend) {
  // The span can point at either array although their lengths differ (4 and 2); both have static
  // storage, so it stays valid.
  std::span<const LinkOperation> operations = kSageOperations;
  if constexpr (kIsNode2VecLinkPredictor<P>) operations = kNode2VecOperations;
  auto selection = accelerator::select_backend_for_operations(backend, operations);
  // Only the message of the accelerator error is carried over.
  if (!selection) return neural_error(selection.error().message);
  // The branch must be resolved at compile time: the GraphSAGE-family records have no `backend`
  // member of their own, so a plain `if` would not compile for them.
  if constexpr (kIsNode2VecLinkPredictor<P>) {
    blank.backend = std::move(*selection);
    // Reads the name from `blank.backend`, since `selection` has just been moved from.
    blank.encoder = VL_TRY(nv::Node2VecEncoder::initialize(blank.config, blank.backend.selected));
  } else {
    // The backend goes into the config first because `initialize_link_encoder` passes that config
    // to the encoder.
    blank.config.backend = std::move(*selection);
    VL_TRY(ensure_pair_scoring_backend(blank.config.backend));
    blank.encoder = VL_TRY(initialize_link_encoder(blank));
  }
  return blank;
}

NeuralStatus fit_link_predictor(GraphSageLinkPredictor& p, GraphSageLinkFit in) { return fit_sage(p, std::move(in)); }
NeuralStatus fit_link_predictor(HeteroGraphSageLinkPredictor& p, HeteroGraphSageLinkFit in) {
  return fit_sage(p, std::move(in));
}
NeuralStatus fit_link_predictor(HinSageLinkPredictor& p, HinSageLinkFit in) { return fit_sage(p, std::move(in)); }

// The backend is resolved again from the name the encoder selected before.
NeuralStatus fit_link_predictor(Node2VecLinkPredictor& p, Node2VecLinkFit in) {
  auto fresh = VL_TRY(nv::Node2VecEncoder::initialize(p.config, p.encoder.backend.selected));
  // Training runs on the local encoder, so an error here returns with `p` untouched. `p.backend`,
  // which scoring uses, is not changed by a fit at all.
  VL_TRY(fresh.train(in.node_count, in.edges, in.edge_weights));
  p.encoder = std::move(fresh);
  return {};
}

// The graph and embeddings are rebuilt on each call and nothing is cached, which keeps `p` const.
// An empty pair list still pays for the encoding and can still return its errors.
template <class P>
NeuralResult<std::vector<double>> predict_link_scores(const P& p, const graphsage::Rows& rows,
                                                      std::span<const NodePair> pairs) {
  auto graph = VL_TRY(scoring_graph(p, rows.size()));
  auto embeddings = VL_TRY(p.encoder.encode_graph(graph, rows));
  return score_link_pairs(embeddings, pairs, p.config.backend);
}

NeuralResult<std::vector<double>> predict_link_scores(const Node2VecLinkPredictor& p,
                                                      std::span<const NodePair> pairs) {
  return score_node2vec_link_pairs(p.encoder, pairs, p.backend);
}

// Returns a reference into the predictor, so it must not outlive `p`. The GraphSAGE family holds
// its selection in the config, Node2Vec beside it.
const accelerator::BackendSelection& link_backend(const GraphSageLinkPredictor& p) { return p.config.backend; }
const accelerator::BackendSelection& link_backend(const HeteroGraphSageLinkPredictor& p) { return p.config.backend; }
const accelerator::BackendSelection& link_backend(const HinSageLinkPredictor& p) { return p.config.backend; }
const accelerator::BackendSelection& link_backend(const Node2VecLinkPredictor& p) { return p.backend; }

GraphSageLinkPredictorArtifact to_link_artifact(const GraphSageLinkPredictor& p) {
  return link_predictor_artifact<GraphSageLinkPredictorArtifact>(p);
}
HeteroGraphSageLinkPredictorArtifact to_link_artifact(const HeteroGraphSageLinkPredictor& p) {
  return link_predictor_artifact<HeteroGraphSageLinkPredictorArtifact>(p);
}
HinSageLinkPredictorArtifact to_link_artifact(const HinSageLinkPredictor& p) {
  return link_predictor_artifact<HinSageLinkPredictorArtifact>(p);
}
// Has no training graph to store. The selection is written separately because scoring uses
// `p.backend`, not the encoder's own.
Node2VecLinkPredictorArtifact to_link_artifact(const Node2VecLinkPredictor& p) {
  Node2VecLinkPredictorArtifact a;
  a.encoder = p.encoder.to_artifact();
  a.backend = p.backend;
  return a;
}

// The primary template is only declared, so a predictor type without a specialization like these
// fails at link time.
template <>
NeuralResult<GraphSageLinkPredictor> from_link_artifact<GraphSageLinkPredictor>(GraphSageLinkPredictorArtifact a) {
  return graph_predictor_of<GraphSageLinkPredictor>(std::move(a), kGraphSageLinkType);
}
template <>
NeuralResult<HeteroGraphSageLinkPredictor> from_link_artifact<HeteroGraphSageLinkPredictor>(
    HeteroGraphSageLinkPredictorArtifact a) {
  return graph_predictor_of<HeteroGraphSageLinkPredictor>(std::move(a), kHeteroGraphSageLinkType);
}
template <>
NeuralResult<HinSageLinkPredictor> from_link_artifact<HinSageLinkPredictor>(HinSageLinkPredictorArtifact a) {
  return graph_predictor_of<HinSageLinkPredictor>(std::move(a), kHinSageLinkType);
}
template <>
NeuralResult<Node2VecLinkPredictor> from_link_artifact<Node2VecLinkPredictor>(Node2VecLinkPredictorArtifact a) {
  VL_TRY(check_artifact_header(a.artifact_type, a.artifact_version, kNode2VecLinkType));
  auto encoder = VL_TRY(nv::Node2VecEncoder::from_artifact(std::move(a.encoder)));
  VL_TRY(ensure_pair_scoring_backend(a.backend));
  // Copied out before the encoder is moved into the result.
  auto config = encoder.config;
  return Node2VecLinkPredictor{std::move(config), std::move(a.backend), std::move(encoder)};
}

template <class P>
NeuralStatus save_link_predictor(const P& p, const std::string& path) {
  return save_link_artifact(to_link_artifact(p), path);
}

template <class P>
NeuralResult<P> load_link_predictor(const std::string& path) {
  auto artifact = VL_TRY(load_link_artifact<LinkArtifact<P>>(path));
  // What scoring meets is reported first, then what saving again would refuse.
  const NeuralStatus savable = check_link_savable(artifact);
  // Consumes the artifact, which is why the savable check ran beforehand and its result was held
  // back until now.
  auto predictor = VL_TRY(from_link_artifact<P>(std::move(artifact)));
  VL_TRY(savable);
  return predictor;
}

// The template bodies live in this file, so other sources can link only to the types instantiated
// here; a new predictor type needs its own entries.
template NeuralResult<GraphSageLinkPredictor> create_link_predictor(GraphSageLinkPredictor,
                                                                   std::optional<std::string_view>);
template NeuralResult<HeteroGraphSageLinkPredictor> create_link_predictor(HeteroGraphSageLinkPredictor,
                                                                         std::optional<std::string_view>);
template NeuralResult<HinSageLinkPredictor> create_link_predictor(HinSageLinkPredictor,
                                                                 std::optional<std::string_view>);
template NeuralResult<Node2VecLinkPredictor> create_link_predictor(Node2VecLinkPredictor,
                                                                  std::optional<std::string_view>);
// Node2Vec is absent because its scoring is an ordinary overload that takes no rows.
template NeuralResult<std::vector<double>> predict_link_scores(const GraphSageLinkPredictor&, const graphsage::Rows&,
                                                               std::span<const NodePair>);
template NeuralResult<std::vector<double>> predict_link_scores(const HeteroGraphSageLinkPredictor&,
                                                               const graphsage::Rows&, std::span<const NodePair>);
template NeuralResult<std::vector<double>> predict_link_scores(const HinSageLinkPredictor&, const graphsage::Rows&,
                                                               std::span<const NodePair>);
template NeuralStatus save_link_predictor(const GraphSageLinkPredictor&, const std::string&);
template NeuralStatus save_link_predictor(const HeteroGraphSageLinkPredictor&, const std::string&);
template NeuralStatus save_link_predictor(const HinSageLinkPredictor&, const std::string&);
template NeuralStatus save_link_predictor(const Node2VecLinkPredictor&, const std::string&);
// The type is spelled out because a path alone gives nothing to deduce it from.
template NeuralResult<GraphSageLinkPredictor> load_link_predictor<GraphSageLinkPredictor>(const std::string&);
template NeuralResult<HeteroGraphSageLinkPredictor> load_link_predictor<HeteroGraphSageLinkPredictor>(const std::string&);
template NeuralResult<HinSageLinkPredictor> load_link_predictor<HinSageLinkPredictor>(const std::string&);
template NeuralResult<Node2VecLinkPredictor> load_link_predictor<Node2VecLinkPredictor>(const std::string&);

}  // namespace venlora::neural::standalone
