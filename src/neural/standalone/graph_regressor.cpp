/*
 * Runs four graph regressors through one shared path: an encoder turns a graph into node
 * embeddings, and a boosted-tree head regresses on rows built from them. Overloads on the
 * regressor type supply what differs, such as encoder set-up, graph building and what is kept of
 * the training graph, while templates fix the order of steps. Fitting trains the encoder, then the
 * head, and commits both at the end. Prediction encodes again, for three of the four over the
 * stored training graph with the node features given now. Loading restores the encoder before it
 * checks the head's width, which depends on it.
 */
#include <string>
#include <type_traits>
#include <utility>

#include "core/booster/model_json.hpp"
#include "core/tree/predict.hpp"
#include "neural/standalone/pair_scores.hpp"
#include "neural/standalone/regressor_artifacts_json.hpp"
#include "neural/standalone/regressors.hpp"
#include "neural/standalone/stored_graph.hpp"

namespace venlora::neural::standalone {

namespace ng = graphsage;
namespace nv = node2vec;

namespace {

// ---------------------------------------------------------------- per member

template <class P>
constexpr bool kIsNode2VecRegressor = std::is_same_v<P, Node2VecRegressor>;

NeuralResult<ng::GraphSageEncoder> initialize_regressor_encoder(const GraphSageRegressor& p) {
  return ng::GraphSageEncoder::initialize(p.config, p.input_dim);
}
NeuralResult<ng::HeteroGraphSageEncoder> initialize_regressor_encoder(const HeteroGraphSageRegressor& p) {
  return ng::HeteroGraphSageEncoder::initialize(p.config, p.input_dim, p.relation_count);
}
NeuralResult<ng::HinSageEncoder> initialize_regressor_encoder(const HinSageRegressor& p) {
  return ng::HinSageEncoder::initialize(p.config, p.input_dim, p.node_type_count, p.edge_type_triples);
}
// Node2Vec takes its backend from the head's booster settings, so one setting serves both encoder
// and trees.
NeuralResult<nv::Node2VecEncoder> initialize_regressor_encoder(const Node2VecRegressor& p) {
  return nv::Node2VecEncoder::initialize(p.config, p.head.booster_config.backend);
}

// The graph of a fit: as many nodes as feature rows (HinSAGE: node types).
NeuralResult<ng::HomogeneousGraph> fit_graph(const GraphSageRegressor&, const GraphSageRegressorFit& in) {
  return ng::build_homogeneous_graph(in.node_features.size(), in.edges);
}
NeuralResult<ng::HeteroGraph> fit_graph(const HeteroGraphSageRegressor& p, const HeteroGraphSageRegressorFit& in) {
  return ng::build_heterogeneous_graph(in.node_features.size(), p.relation_count, in.edges);
}
// Takes its lists by value because both callers must keep theirs: a fit still moves them into the
// regressor afterwards, and prediction may run again on the stored ones.
NeuralResult<ng::HinSageGraph> hinsage_graph(const HinSageRegressor& p, std::vector<std::uint64_t> node_types,
                                             std::vector<ng::HeteroTypedEdge> edges) {
  return ng::build_hinsage_graph(std::move(node_types), p.node_type_count, p.edge_type_triples.size(),
                                 p.edge_type_triples, std::move(edges));
}
NeuralResult<ng::HinSageGraph> fit_graph(const HinSageRegressor& p, const HinSageRegressorFit& in) {
  return hinsage_graph(p, in.node_types, in.edges);
}

// The stored training graph over the feature rows given now.
NeuralResult<ng::HomogeneousGraph> prediction_graph(const GraphSageRegressor& p, std::uint64_t rows) {
  return ng::build_homogeneous_graph(rows, p.edges);
}
NeuralResult<ng::HeteroGraph> prediction_graph(const HeteroGraphSageRegressor& p, std::uint64_t rows) {
  return ng::build_heterogeneous_graph(rows, p.relation_count, p.edges);
}
// The row count is unused here, because the node count follows from the stored node_types.
NeuralResult<ng::HinSageGraph> prediction_graph(const HinSageRegressor& p, std::uint64_t) {
  return hinsage_graph(p, p.node_types, p.edges);
}

// Called last in a fit, since it empties the input's edge list. The kept edges let prediction
// rebuild the graph over new features.
void keep_training_graph(GraphSageRegressor& p, GraphSageRegressorFit&& in) { p.edges = std::move(in.edges); }
void keep_training_graph(HeteroGraphSageRegressor& p, HeteroGraphSageRegressorFit&& in) {
  p.edges = std::move(in.edges);
}
void keep_training_graph(HinSageRegressor& p, HinSageRegressorFit&& in) {
  p.node_types = std::move(in.node_types);
  p.edges = std::move(in.edges);
}
// Nothing to keep: prediction asks the trained encoder for its embeddings without a graph.
void keep_training_graph(Node2VecRegressor&, Node2VecRegressorFit&&) {}


std::unexpected<NeuralError> length_mismatch(std::string_view name, std::size_t length, std::size_t target) {
  return neural_error(std::string(name) + " length " + std::to_string(length) + " does not match target length " +
                      std::to_string(target));
}

// The target comes first, so an empty or non-finite one is reported ahead of any length mismatch.
// Absent row_targets are accepted and mean node regression; a list that is present must match the
// target, so 3 entries against 4 targets fail.
NeuralStatus check_fit_lengths(const RegressionRows& rows, std::span<const double> y) {
  VL_TRY(check_regression_target(y));
  if (rows.row_nodes.size() != y.size()) return length_mismatch("row_nodes", rows.row_nodes.size(), y.size());
  if (rows.row_targets && rows.row_targets->size() != y.size())
    return length_mismatch("row_targets", rows.row_targets->size(), y.size());
  return {};
}

// Runs before any encoding is done. A pair row carries three more embedding-sized parts than a
// node row, so rows of the other kind would not line up with the columns the trees were fitted on.
// A missing model is tested first, because mode and dense_width describe a fitted head.
NeuralStatus check_prediction(const GraphHead& head, const RegressionRows& rows) {
  if (!head.model) return neural_error("model is not fitted");
  if (head.mode == LinkTarget::Pair && !rows.row_targets)
    return neural_error("model was fitted for pair regression but row_targets were not provided");
  if (head.mode == LinkTarget::Node && rows.row_targets)
    return neural_error("model was fitted for node regression but pair targets were provided");
  return check_prediction_dense(rows.dense, head.dense_width);
}

NeuralResult<std::vector<double>> predict_rows(const GraphHead& head, const ng::Rows& embeddings,
                                               const RegressionRows& rows) {
  auto features = VL_TRY(build_graph_feature_rows(embeddings, rows.row_nodes, rows.row_targets, rows.dense));
  return predict_booster_head(*head.model, std::move(features));
}

// Works on locals until the last step that can fail, so an error leaves the regressor as it was,
// including a model from an earlier fit. The encoder is initialized anew from the configuration,
// so a refit does not continue from the stored one.
template <class P, class Fit>
NeuralStatus fit_member(P& p, Fit in) {
  VL_TRY(check_fit_lengths(in.rows, in.y));
  std::remove_cvref_t<decltype(p.encoder)> fresh;
  ng::Rows embeddings;
  // Node2Vec trains on edges and weights without node features and is then asked for its
  // embeddings; the others return them straight from training.
  if constexpr (kIsNode2VecRegressor<P>) {
    fresh = VL_TRY(initialize_regressor_encoder(p));
    VL_TRY(fresh.train(in.node_count, in.edges, in.edge_weights));
    embeddings = VL_TRY(fresh.encode());
  } else {
    auto graph = VL_TRY(fit_graph(p, in));
    fresh = VL_TRY(initialize_regressor_encoder(p));
    embeddings = VL_TRY(fresh.train(graph, in.node_features));
  }
  auto features = VL_TRY(build_graph_feature_rows(embeddings, in.rows.row_nodes, in.rows.row_targets, in.rows.dense));
  auto model = VL_TRY(fit_booster_head(p.head.booster_config, std::move(features), in.y));
  const std::uint64_t dense_width = VL_TRY(dense_feature_width(in.rows.dense));
  // Everything succeeded: the new state goes in as one.
  p.encoder = std::move(fresh);
  p.head.model = std::move(model);
  // The presence of row_targets decides the mode that later predictions must follow.
  p.head.mode = in.rows.row_targets ? LinkTarget::Pair : LinkTarget::Node;
  p.head.dense_width = dense_width;
  keep_training_graph(p, std::move(in));
  return {};
}

NeuralStatus require_model(const GraphHead& head) {
  if (!head.model) return neural_error("model is not fitted");
  return {};
}

// A loaded head must be one prediction can run.
NeuralResult<core::Model> checked_model(core::Model model) {
  auto valid = core::validate_model_for_prediction(model);
  if (!valid) return std::unexpected(neural_error_from_core(valid.error()));
  return model;
}

// The stored form of a fitted regressor: the head, the encoder's artifact,
// the sizes the regressor keeps and its training graph.
template <class A, class P>
NeuralResult<A> regressor_artifact(const P& p) {
  // Must come first, because the model is dereferenced below and an unfitted regressor has none.
  VL_TRY(require_model(p.head));
  A a;
  a.mode = p.head.mode;
  a.dense_width = p.head.dense_width;
  a.booster_config = p.head.booster_config;
  a.encoder = p.encoder.to_artifact();
  a.model = *p.head.model;
  store_graph(a, p);
  return a;
}

// Moves the model and booster settings out of the artifact but leaves its other members, which
// restore_graph reads afterwards.
template <class A>
NeuralResult<GraphHead> head_of(A& a) {
  auto model = VL_TRY(checked_model(std::move(a.model)));
  return GraphHead{std::move(a.booster_config), std::move(model), a.mode, a.dense_width};
}

// The width of a GraphSAGE-family encoder's embeddings: its last layer's, or
// the rows' own without layers.
template <class E>
std::uint64_t embedding_width(const E& e) {
  // An encoder that wraps another in a member called inner has the wrapped one's width, a choice
  // made at compile time. Layers with out_dim 64 and then 32 give 32; no layers and input_dim 10
  // give 10.
  if constexpr (requires { e.inner; })
    return embedding_width(e.inner);
  else
    return e.layers.empty() ? e.input_dim : e.layers.back().out_dim;
}

// A Node2Vec encoder's embeddings are its configured width.
std::uint64_t embedding_width(const nv::Node2VecEncoder& e) { return e.config.dim; }

// The head's columns as prediction meets them: no caller can pass dense rows
// wider than a row can be, and the head reads its columns from the dense rows
// and the embeddings (four widths a pair), so it cannot need more than they make.
template <class P>
NeuralStatus check_head_width(const P& p) {
  constexpr std::uint64_t kWidest = std::vector<double>().max_size();
  if (p.head.dense_width > kWidest) return neural_error("dense feature width does not match fitted model");
  // A pair row holds both embeddings, their absolute difference and their product. With dense
  // width 3 and embedding width 16, a pair row has 3 + 4 * 16 = 67 columns and a node row 3 + 16 =
  // 19.
  const std::uint64_t per_row = p.head.mode == LinkTarget::Pair ? 4 : 1;
  const std::uint64_t width = embedding_width(p.encoder);
  // Dividing keeps the test itself from overflowing. Past it, the product and the dense width are
  // each at most kWidest, so their sum cannot wrap in 64 bits. A width beyond the bound skips the
  // column comparison.
  if (width > kWidest / per_row) return {};
  const std::uint64_t columns = p.head.dense_width + per_row * width;
  if (columns < p.head.model->feature_count) {
    // Called for the core's own error text once the columns are known to fall short. A model that
    // needs fewer columns than a row has is let through.
    auto fits = core::check_prediction_input(p.head.model->feature_count, {}, columns, 0);
    if (!fits) return std::unexpected(neural_error_from_core(fits.error()));
  }
  return {};
}

// A regressor from its stored form: the header, the encoder and the head
// checked in that order, then the sizes and the training graph taken over.
template <class P, class A>
NeuralResult<P> graph_regressor_of(A a, std::string_view type) {
  VL_TRY(check_artifact_header(a.artifact_type, a.artifact_version, type));
  P p;
  p.encoder = VL_TRY(decltype(p.encoder)::from_artifact(std::move(a.encoder)));
  p.head = VL_TRY(head_of(a));
  // Taken from the restored encoder so that the two agree; a later refit initializes its encoder
  // from the regressor's copy.
  p.config = p.encoder.config;
  // The sizes and graph must be in the regressor before check_restored_graph and
  // check_encoder_sizes, which are given the regressor and not the artifact. check_head_width
  // dereferences the model, so it has to follow head_of.
  restore_graph(p, a);
  VL_TRY(check_restored_graph(p));
  VL_TRY(check_encoder_sizes(p));
  VL_TRY(check_head_width(p));
  return p;
}

}  // namespace

// Initializing the encoder here lets a configuration it refuses fail at construction, although
// each fit initializes another. The head is put back to unfitted, so check_prediction refuses to
// predict before a fit.
template <class P>
NeuralResult<P> create_graph_regressor(P blank) {
  VL_TRY(blank.head.booster_config.validate());
  blank.encoder = VL_TRY(initialize_regressor_encoder(blank));
  blank.head.model.reset();
  blank.head.mode = LinkTarget::Node;
  blank.head.dense_width = 0;
  return blank;
}

NeuralStatus fit_graph_regressor(GraphSageRegressor& p, GraphSageRegressorFit in) { return fit_member(p, std::move(in)); }
NeuralStatus fit_graph_regressor(HeteroGraphSageRegressor& p, HeteroGraphSageRegressorFit in) {
  return fit_member(p, std::move(in));
}
NeuralStatus fit_graph_regressor(HinSageRegressor& p, HinSageRegressorFit in) { return fit_member(p, std::move(in)); }
NeuralStatus fit_graph_regressor(Node2VecRegressor& p, Node2VecRegressorFit in) { return fit_member(p, std::move(in)); }

// The stored edges are laid over the features passed now, which may differ from those of the fit,
// so graph and embeddings are built again on each call.
template <class P>
NeuralResult<std::vector<double>> predict_graph_regressor(const P& p, const ng::Rows& node_features,
                                                          const RegressionRows& rows) {
  VL_TRY(check_prediction(p.head, rows));
  auto graph = VL_TRY(prediction_graph(p, node_features.size()));
  const ng::Rows embeddings = VL_TRY(p.encoder.encode_graph(graph, node_features));
  return predict_rows(p.head, embeddings, rows);
}

// Takes no node features: the embeddings come from the trained encoder alone, so row_nodes refer
// to nodes of the fit.
NeuralResult<std::vector<double>> predict_graph_regressor(const Node2VecRegressor& p, const RegressionRows& rows) {
  VL_TRY(check_prediction(p.head, rows));
  const ng::Rows embeddings = VL_TRY(p.encoder.encode());
  return predict_rows(p.head, embeddings, rows);
}

NeuralResult<GraphSageRegressorArtifact> to_regressor_artifact(const GraphSageRegressor& p) {
  return regressor_artifact<GraphSageRegressorArtifact>(p);
}
NeuralResult<HeteroGraphSageRegressorArtifact> to_regressor_artifact(const HeteroGraphSageRegressor& p) {
  return regressor_artifact<HeteroGraphSageRegressorArtifact>(p);
}
NeuralResult<HinSageRegressorArtifact> to_regressor_artifact(const HinSageRegressor& p) {
  return regressor_artifact<HinSageRegressorArtifact>(p);
}
NeuralResult<Node2VecRegressorArtifact> to_regressor_artifact(const Node2VecRegressor& p) {
  return regressor_artifact<Node2VecRegressorArtifact>(p);
}

template <>
NeuralResult<GraphSageRegressor> from_regressor_artifact<GraphSageRegressor>(GraphSageRegressorArtifact a) {
  return graph_regressor_of<GraphSageRegressor>(std::move(a), kGraphSageRegressorType);
}
template <>
NeuralResult<HeteroGraphSageRegressor> from_regressor_artifact<HeteroGraphSageRegressor>(
    HeteroGraphSageRegressorArtifact a) {
  return graph_regressor_of<HeteroGraphSageRegressor>(std::move(a), kHeteroGraphSageRegressorType);
}
template <>
NeuralResult<HinSageRegressor> from_regressor_artifact<HinSageRegressor>(HinSageRegressorArtifact a) {
  return graph_regressor_of<HinSageRegressor>(std::move(a), kHinSageRegressorType);
}
template <>
NeuralResult<Node2VecRegressor> from_regressor_artifact<Node2VecRegressor>(Node2VecRegressorArtifact a) {
  return graph_regressor_of<Node2VecRegressor>(std::move(a), kNode2VecRegressorType);
}

// An unfitted regressor is refused by to_regressor_artifact, so the file step is not reached.
template <class P>
NeuralStatus save_regressor(const P& p, const std::string& path) {
  auto artifact = VL_TRY(to_regressor_artifact(p));
  return save_regressor_artifact(artifact, path);
}

template <class P>
NeuralResult<P> load_regressor(const std::string& path) {
  auto artifact = VL_TRY(load_regressor_artifact<RegressorArtifact<P>>(path));
  // What prediction meets is reported first, then what saving again would refuse.
  const NeuralStatus savable = check_regressor_savable(artifact);
  auto regressor = VL_TRY(from_regressor_artifact<P>(std::move(artifact)));
  VL_TRY(savable);
  return regressor;
}

// The templates are defined in this source file, so other sources can link only to the forms
// instantiated here, and another regressor type needs its own lines. Node2Vec's prediction is an
// ordinary overload and needs none.
template NeuralResult<GraphSageRegressor> create_graph_regressor(GraphSageRegressor);
template NeuralResult<HeteroGraphSageRegressor> create_graph_regressor(HeteroGraphSageRegressor);
template NeuralResult<HinSageRegressor> create_graph_regressor(HinSageRegressor);
template NeuralResult<Node2VecRegressor> create_graph_regressor(Node2VecRegressor);
template NeuralResult<std::vector<double>> predict_graph_regressor(const GraphSageRegressor&, const ng::Rows&,
                                                                   const RegressionRows&);
template NeuralResult<std::vector<double>> predict_graph_regressor(const HeteroGraphSageRegressor&, const ng::Rows&,
                                                                   const RegressionRows&);
template NeuralResult<std::vector<double>> predict_graph_regressor(const HinSageRegressor&, const ng::Rows&,
                                                                   const RegressionRows&);
#define VL_REGRESSOR_FILES(P)                                              \
  template NeuralStatus save_regressor(const P&, const std::string&); \
  template NeuralResult<P> load_regressor<P>(const std::string&);
VL_REGRESSOR_FILES(GraphSageRegressor)
VL_REGRESSOR_FILES(HeteroGraphSageRegressor)
VL_REGRESSOR_FILES(HinSageRegressor)
VL_REGRESSOR_FILES(Node2VecRegressor)
VL_REGRESSOR_FILES(NeuralEmbeddingRegressor)
#undef VL_REGRESSOR_FILES

}  // namespace venlora::neural::standalone
