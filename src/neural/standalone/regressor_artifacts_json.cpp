/*
 * Maps the regressor records and their booster settings to JSON, and reads, checks and writes them
 * as text or files. The traits in the first half drive the codecs; the function templates in the
 * second half use those codecs for parsing and writing. Saving runs in a fixed order: a scan for
 * non-finite numbers, then the core's check of the tree model, and only then the file write.
 * Loading yields a plain record, which from_regressor_artifact turns into a regressor with checks
 * of its own.
 */
#include "neural/standalone/regressor_artifacts_json.hpp"

#include <cmath>
#include <utility>
#include <variant>

#include "core/booster/model_json.hpp"
#include "neural/artifact/artifact_json.hpp"
#include "neural/artifact_file.hpp"
#include "neural/graphsage/records/artifact_json.hpp"
#include "neural/node2vec/artifact_json.hpp"
#include "support/json/artifact.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct UnitEnumTraits<nsa::LinkTarget> {
  // These strings are what a stored `mode` holds, so changing one makes files already written with
  // it unreadable.
  static constexpr std::array<std::pair<std::string_view, nsa::LinkTarget>, 2> variants{
      {{"node", nsa::LinkTarget::Node}, {"pair", nsa::LinkTarget::Pair}}};
};

template <>
struct RecordTraits<nsa::StandaloneBoosterConfig> {
  using C = nsa::StandaloneBoosterConfig;
  static constexpr std::string_view name = "StandaloneBoosterConfig";
  // Order matters: it is the writing order and the position in the array form. [100, 0.1, 6, 1,
  // 0.0] reads as 100 estimators, rate 0.1, depth 6, one sample per leaf, gain 0.0 and backend
  // "cpu". `backend` can be left out of an array only because it comes last.
  static constexpr auto fields = std::tuple{
      required<U64Codec>("n_estimators", &C::n_estimators), required("learning_rate", &C::learning_rate),
      required<U64Codec>("max_depth", &C::max_depth), required<U64Codec>("min_samples_leaf", &C::min_samples_leaf),
      required("min_gain", &C::min_gain),
      // Absent (or past the end of a five-element array): "cpu"; null is not a name.
      defaulted("backend", &C::backend, [] { return accelerator::default_backend_name(); })};
};

// The one record built on an embedding table: it has `table` where the others have `encoder`, and
// no `mode` or training graph. non_finite_member tells the two shapes apart by that member.
template <>
struct RecordTraits<nsa::NeuralEmbeddingRegressorArtifact> {
  using C = nsa::NeuralEmbeddingRegressorArtifact;
  static constexpr std::string_view name = "NeuralEmbeddingRegressorArtifact";
  static constexpr auto fields = std::tuple{
      required("artifact_type", &C::artifact_type), required("artifact_version", &C::artifact_version),
      required<U64Codec>("dim", &C::dim),           required("booster_config", &C::booster_config),
      required<U64Codec>("dense_width", &C::dense_width), required("table", &C::table),
      required("model", &C::model)};
};

// No edges are stored, since a Node2Vec prediction takes only its rows and needs no graph.
template <>
struct RecordTraits<nsa::Node2VecRegressorArtifact> {
  using C = nsa::Node2VecRegressorArtifact;
  static constexpr std::string_view name = "Node2VecRegressorArtifact";
  static constexpr auto fields = std::tuple{
      required("artifact_type", &C::artifact_type), required("artifact_version", &C::artifact_version),
      required("mode", &C::mode),                   required<U64Codec>("dense_width", &C::dense_width),
      required("booster_config", &C::booster_config), required("encoder", &C::encoder),
      required("model", &C::model)};
};

// `edges` is the training graph. It has to travel with the model because a prediction encodes the
// caller's node features over it.
template <>
struct RecordTraits<nsa::GraphSageRegressorArtifact> {
  using C = nsa::GraphSageRegressorArtifact;
  static constexpr std::string_view name = "GraphSageRegressorArtifact";
  static constexpr auto fields = std::tuple{
      required("artifact_type", &C::artifact_type),     required("artifact_version", &C::artifact_version),
      required("mode", &C::mode),                       required<U64Codec>("dense_width", &C::dense_width),
      required<U64Codec>("input_dim", &C::input_dim),   required("booster_config", &C::booster_config),
      required("encoder", &C::encoder),                 required("model", &C::model),
      required("edges", &C::edges)};
};

// Edges are stored here as (source, target, relation) triples, so 4 to 7 under relation 1 is [4,
// 7, 1]. `relation_count` must agree with the encoder's own count when the regressor is restored.
template <>
struct RecordTraits<nsa::HeteroGraphSageRegressorArtifact> {
  using C = nsa::HeteroGraphSageRegressorArtifact;
  static constexpr std::string_view name = "HeteroGraphSageRegressorArtifact";
  static constexpr auto fields = std::tuple{
      required("artifact_type", &C::artifact_type),     required("artifact_version", &C::artifact_version),
      required("mode", &C::mode),                       required<U64Codec>("dense_width", &C::dense_width),
      required<U64Codec>("input_dim", &C::input_dim),   required<U64Codec>("relation_count", &C::relation_count),
      required("booster_config", &C::booster_config),   required("encoder", &C::encoder),
      required("model", &C::model),                     required("edges", &C::edges)};
};

// Node types and edge type triples are stored beside the edges because each prediction rebuilds
// the typed graph from all three.
template <>
struct RecordTraits<nsa::HinSageRegressorArtifact> {
  using C = nsa::HinSageRegressorArtifact;
  static constexpr std::string_view name = "HinSageRegressorArtifact";
  static constexpr auto fields = std::tuple{
      required("artifact_type", &C::artifact_type),
      required("artifact_version", &C::artifact_version),
      required("mode", &C::mode),
      required<U64Codec>("dense_width", &C::dense_width),
      required<U64Codec>("input_dim", &C::input_dim),
      required<U64Codec>("node_type_count", &C::node_type_count),
      required("edge_type_triples", &C::edge_type_triples),
      required("booster_config", &C::booster_config),
      required("encoder", &C::encoder),
      required("model", &C::model),
      required("node_types", &C::node_types),
      required("edges", &C::edges)};
};

// The header declares these instantiations extern, so other translation units link to the ones
// made here. They must stay below the RecordTraits specialisations they use.
template struct DeclaredCodec<nsa::StandaloneBoosterConfig>;
template struct DeclaredCodec<nsa::NeuralEmbeddingRegressorArtifact>;
template struct DeclaredCodec<nsa::Node2VecRegressorArtifact>;
template struct DeclaredCodec<nsa::GraphSageRegressorArtifact>;
template struct DeclaredCodec<nsa::HeteroGraphSageRegressorArtifact>;
template struct DeclaredCodec<nsa::HinSageRegressorArtifact>;

}  // namespace venlora::json

namespace venlora::neural::standalone {

namespace {

// Only the floating-point settings are tested; the integer and text members cannot be NaN or
// infinite.
std::optional<std::string> non_finite_settings(const StandaloneBoosterConfig& c) {
  if (!std::isfinite(c.learning_rate)) return std::string("booster_config.learning_rate");
  if (!std::isfinite(c.min_gain)) return std::string("booster_config.min_gain");
  return std::nullopt;
}

// Puts the outer member in front of an inner path: "encoder" and "model.layers[0].bias" give
// "encoder.model.layers[0].bias". An empty inner result stays empty, so finding nothing is passed
// on unchanged.
std::optional<std::string> nested(const std::string& prefix, std::optional<std::string> inner) {
  if (!inner) return std::nullopt;
  return prefix + "." + *inner;
}

// The call is qualified because this namespace has a non_finite_member template of its own, which
// an unqualified call would also consider.
std::optional<std::string> non_finite_encoder(const graphsage::GraphSageEncoderArtifact& e) {
  return nested("encoder", graphsage::non_finite_member(e));
}
std::optional<std::string> non_finite_encoder(const node2vec::Node2VecEncoderArtifact& e) {
  return nested("encoder", node2vec::non_finite_member(e));
}

std::optional<std::string> non_finite_table(const EmbeddingTableArtifact& t) {
  // The index is the row's position in the table, not its entity id: a NaN in the third row gives
  // "table.rows[2].values".
  for (std::size_t i = 0; i < t.rows.size(); ++i)
    for (float v : t.rows[i].values)
      if (!std::isfinite(v)) return "table.rows[" + std::to_string(i) + "].values";
  return std::nullopt;
}

// The model object lies inside the artifact object; the core's own text.
std::optional<std::string> unwritable_model(const core::Model& model) {
  auto writable = core::check_model_writable(model, 1);
  if (writable) return std::nullopt;
  // For invalid input the bare message is taken, because check_regressor_savable puts its own
  // lead-in before it; other error kinds go through message().
  const auto* input = std::get_if<core::InvalidInput>(&writable.error().value);
  return input ? input->message : writable.error().message();
}

}  // namespace

template <class Artifact>
NeuralResult<Artifact> parse_regressor_artifact(std::string_view text) {
  auto parsed = json::parse_json_text<Artifact>(text, kArtifactReadOptions);
  if (!parsed) return std::unexpected(NeuralError::json(std::move(parsed.error())));
  // Moved out, so a large table or edge list is not copied.
  return std::move(*parsed);
}

template <class Artifact>
std::string write_regressor_artifact(const Artifact& artifact) {
  // Nothing is checked here, and a non-finite number would come out as null. Call
  // check_regressor_savable first if the text has to read back.
  return json::to_json(artifact, json::Layout::pretty);
}

// Goes through settings, encoder or table, then the model's two scalars, and stops at the first
// hit, so one path is reported even when several members are bad.
template <class Artifact>
std::optional<std::string> non_finite_member(const Artifact& a) {
  if (auto bad = non_finite_settings(a.booster_config)) return bad;
  // Chosen at compile time by whether the record has an `encoder` member; one with neither
  // `encoder` nor `table` does not compile.
  if constexpr (requires { a.encoder; }) {
    if (auto bad = non_finite_encoder(a.encoder)) return bad;
  } else {
    if (auto bad = non_finite_table(a.table)) return bad;
  }
  if (!std::isfinite(a.model.init_prediction)) return std::string("model.init_prediction");
  if (!std::isfinite(a.model.learning_rate)) return std::string("model.learning_rate");
  return std::nullopt;
}

template <class Artifact>
NeuralStatus check_regressor_savable(const Artifact& artifact) {
  auto non_finite = non_finite_member(artifact);
  // The model is checked only after a clean scan, so a NaN learning rate is reported by its path
  // and not by the core's text.
  if (!non_finite)
    if (auto model = unwritable_model(artifact.model))
      return std::unexpected(NeuralError::json(json::JsonError{"artifact member model cannot be saved: " + *model, 0, 0}));
  return check_finite_for_saving(non_finite);
}

template <class Artifact>
NeuralStatus save_regressor_artifact(const Artifact& artifact, const std::string& path) {
  // Returns on refusal, before the path is used.
  VL_TRY(check_regressor_savable(artifact));
  // The scan has already passed, so nullopt is handed on instead of repeating it.
  return save_finite_artifact(artifact, path, std::nullopt);
}

template <class Artifact>
NeuralResult<Artifact> load_regressor_artifact(const std::string& path) {
  return load_artifact_file<Artifact>(path);
}

// The templates are defined in this source file, so each record type needs its instantiations here
// or callers fail to link. A new record also needs its traits and DeclaredCodec instantiation
// above, and a Codec in the header.
#define VL_REGRESSOR_ARTIFACT(A)                                                  \
  template NeuralResult<A> parse_regressor_artifact<A>(std::string_view);         \
  template std::string write_regressor_artifact<A>(const A&);                     \
  template std::optional<std::string> non_finite_member<A>(const A&);             \
  template NeuralStatus check_regressor_savable<A>(const A&);                     \
  template NeuralStatus save_regressor_artifact<A>(const A&, const std::string&); \
  template NeuralResult<A> load_regressor_artifact<A>(const std::string&);
VL_REGRESSOR_ARTIFACT(NeuralEmbeddingRegressorArtifact)
VL_REGRESSOR_ARTIFACT(Node2VecRegressorArtifact)
VL_REGRESSOR_ARTIFACT(GraphSageRegressorArtifact)
VL_REGRESSOR_ARTIFACT(HeteroGraphSageRegressorArtifact)
VL_REGRESSOR_ARTIFACT(HinSageRegressorArtifact)
#undef VL_REGRESSOR_ARTIFACT

}  // namespace venlora::neural::standalone
