/*
 * Describes the four link predictor records to the JSON layer and gives them functions to parse,
 * write, save, load and test for savability. Each RecordTraits lists a record's keys with the
 * member each one fills; the codecs built on these lists do the reading and writing, and the
 * function templates at the end turn parse failures into the neural error type. Parsing settles
 * shape only: a record whose artifact_type names another kind is not refused by it.
 */
#include "neural/standalone/link_artifacts_json.hpp"

#include <utility>

#include "accelerator/routing/backend_json.hpp"
#include "neural/artifact_file.hpp"
#include "neural/graphsage/records/artifact_json.hpp"
#include "neural/node2vec/artifact_json.hpp"
#include "support/json/artifact.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<nsa::GraphSageLinkPredictorArtifact> {
  using C = nsa::GraphSageLinkPredictorArtifact;
  static constexpr std::string_view name = "GraphSageLinkPredictorArtifact";
  // The order of entries matters beyond layout: a record may also be given as an array, whose
  // elements are matched by position, so moving an entry changes how such text is read.
  static constexpr auto fields = std::tuple{
      required("artifact_type", &C::artifact_type), required("artifact_version", &C::artifact_version),
      required<U64Codec>("input_dim", &C::input_dim), required("encoder", &C::encoder),
      required("edges", &C::edges)};
};

template <>
struct RecordTraits<nsa::HeteroGraphSageLinkPredictorArtifact> {
  using C = nsa::HeteroGraphSageLinkPredictorArtifact;
  static constexpr std::string_view name = "HeteroGraphSageLinkPredictorArtifact";
  static constexpr auto fields = std::tuple{
      required("artifact_type", &C::artifact_type), required("artifact_version", &C::artifact_version),
      required<U64Codec>("input_dim", &C::input_dim), required<U64Codec>("relation_count", &C::relation_count),
      required("encoder", &C::encoder), required("edges", &C::edges)};
};

// Its keys are those of match_field_name, in the same order.
template <>
struct RecordTraits<nsa::HinSageLinkPredictorArtifact> {
  using C = nsa::HinSageLinkPredictorArtifact;
  static constexpr std::string_view name = "HinSageLinkPredictorArtifact";
  static constexpr auto fields = std::tuple{
      required("artifact_type", &C::artifact_type), required("artifact_version", &C::artifact_version),
      required<U64Codec>("input_dim", &C::input_dim), required<U64Codec>("node_type_count", &C::node_type_count),
      required("edge_type_triples", &C::edge_type_triples), required("node_types", &C::node_types),
      required("encoder", &C::encoder), required("edges", &C::edges)};
};

template <>
struct RecordTraits<nsa::Node2VecLinkPredictorArtifact> {
  using C = nsa::Node2VecLinkPredictorArtifact;
  static constexpr std::string_view name = "Node2VecLinkPredictorArtifact";
  // The backend stands last so that an array of only the first three members can still be read.
  // Its default is a function, so the selection is made when a record lacking it is read, not when
  // the program starts.
  static constexpr auto fields = std::tuple{
      required("artifact_type", &C::artifact_type), required("artifact_version", &C::artifact_version),
      required("encoder", &C::encoder),
      // Absent (or past the end of a three-element array): the loading
      // machine's automatic selection; null is not a selection.
      defaulted("backend", &C::backend, [] { return accelerator::default_backend_selection(); })};
};

// These must follow the RecordTraits specializations above, because a specialization has to be
// declared before anything instantiates it.
template struct DeclaredCodec<nsa::GraphSageLinkPredictorArtifact>;
template struct DeclaredCodec<nsa::HeteroGraphSageLinkPredictorArtifact>;
template struct DeclaredCodec<nsa::HinSageLinkPredictorArtifact>;
template struct DeclaredCodec<nsa::Node2VecLinkPredictorArtifact>;

}  // namespace venlora::json

namespace venlora::neural::standalone {

std::size_t HinSageLinkPredictorArtifact::match_field_name(std::string_view key) {
  static constexpr std::string_view kKeys[] = {"artifact_type", "artifact_version", "input_dim",
                                               "node_type_count", "edge_type_triples", "node_types",
                                               "encoder", "edges"};
  // match_key gives the key's index, or the array's size when nothing matches. So "input_dim" at
  // index 2 returns 3 and "edges" at index 7 returns 8, while an unknown key gets index 8 and
  // returns 0.
  const std::size_t i = json::match_key(kKeys, key);
  return i == std::size(kKeys) ? 0 : i + 1;
}

// A failed parse keeps its JSON error inside the NeuralError, so the caller still sees what the
// JSON layer reported.
template <class Artifact>
NeuralResult<Artifact> parse_link_artifact(std::string_view text) {
  auto parsed = json::parse_json_text<Artifact>(text, kArtifactReadOptions);
  if (!parsed) return std::unexpected(NeuralError::json(std::move(parsed.error())));
  return std::move(*parsed);
}

template <class Artifact>
std::string write_link_artifact(const Artifact& artifact) {
  return json::to_json(artifact, json::Layout::pretty);
}

template <class Artifact>
NeuralStatus save_link_artifact(const Artifact& artifact, const std::string& path) {
  return save_finite_artifact(artifact, path, std::nullopt);
}

template <class Artifact>
NeuralResult<Artifact> load_link_artifact(const std::string& path) {
  return load_artifact_file<Artifact>(path);
}

// The encoder holds every number these records write.
template <class Artifact>
NeuralStatus check_link_savable(const Artifact& artifact) {
  // Lets a caller learn, without writing a file, that a NaN or an infinity stands in the way of
  // saving. The error carries the JSON layer's own text for that refusal.
  if (non_finite_member(artifact.encoder))
    return std::unexpected(NeuralError::json(json::JsonError{std::string(json::kNonFiniteRefused), 0, 0}));
  return {};
}

// The templates are defined in this source file, so a further record type needs a DeclaredCodec
// line above and a line here before other sources can link to its functions.
#define VL_LINK_ARTIFACT(A)                                                  \
  template NeuralResult<A> parse_link_artifact<A>(std::string_view);         \
  template std::string write_link_artifact<A>(const A&);                     \
  template NeuralStatus save_link_artifact<A>(const A&, const std::string&); \
  template NeuralResult<A> load_link_artifact<A>(const std::string&);          \
  template NeuralStatus check_link_savable<A>(const A&);
VL_LINK_ARTIFACT(GraphSageLinkPredictorArtifact)
VL_LINK_ARTIFACT(HeteroGraphSageLinkPredictorArtifact)
VL_LINK_ARTIFACT(HinSageLinkPredictorArtifact)
VL_LINK_ARTIFACT(Node2VecLinkPredictorArtifact)
#undef VL_LINK_ARTIFACT

}  // namespace venlora::neural::standalone
