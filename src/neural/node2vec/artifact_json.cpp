/*
 * Declares how the encoder's settings and artifact map to JSON, and moves them between text, files
 * and live encoders. Saving goes from encoder to artifact, through a scan for non-finite numbers,
 * to the file writer. Loading runs the other way in two stages: the reader settles shape and
 * types, then Node2VecEncoder::from_artifact judges whether the values belong together.
 */
#include "neural/node2vec/artifact_json.hpp"

#include <cmath>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "accelerator/routing/backend_json.hpp"
#include "neural/artifact_file.hpp"
#include "support/json/artifact.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

namespace nn2v = neural::node2vec;

template <>
struct RecordTraits<nn2v::Node2VecConfig> {
  using C = nn2v::Node2VecConfig;
  static constexpr std::string_view name = "Node2VecConfig";
  // The order is part of the format, since the array form has no names: a member inserted in the
  // middle would shift the meaning of each position after it.
  static constexpr auto fields = std::tuple{
      required<U64Codec>("dim", &C::dim),
      required<U64Codec>("walk_length", &C::walk_length),
      required<U64Codec>("walks_per_node", &C::walks_per_node),
      required<U64Codec>("window_size", &C::window_size),
      required<U64Codec>("epochs", &C::epochs),
      required("learning_rate", &C::learning_rate),
      required("min_learning_rate", &C::min_learning_rate),
      required<U64Codec>("negative_samples", &C::negative_samples),
      required("p", &C::p),
      required("q", &C::q),
      required<U64Codec>("seed", &C::seed),
      required("l2_regularization", &C::l2_regularization),
      required("normalize", &C::normalize)};
};

template <>
struct RecordTraits<nn2v::Node2VecEncoderArtifact> {
  using C = nn2v::Node2VecEncoderArtifact;
  static constexpr std::string_view name = "Node2VecEncoderArtifact";
  static constexpr auto fields = std::tuple{
      required("artifact_type", &C::artifact_type),
      required("artifact_version", &C::artifact_version),
      required<U64Codec>("node_count", &C::node_count),
      required<U64Codec>("output_dim", &C::output_dim),
      required("config", &C::config),
      required("embeddings", &C::embeddings),
      required("loss_curve", &C::loss_curve),
      // Absent, null or past the end of a seven-element array: none.
      defaulted_omitted("backend", &C::backend)};
};

// The header declares these two instantiations extern, so other translation units rely on the ones
// made here, where the field lists are visible.
template struct DeclaredCodec<nn2v::Node2VecConfig>;
template struct DeclaredCodec<nn2v::Node2VecEncoderArtifact>;

}  // namespace venlora::json

namespace venlora::neural::node2vec {

// Looks through the settings first, then the embeddings, then the loss curve, and stops at the
// first hit. For embeddings it names the row and not the column: a NaN anywhere in row 3 gives
// "embeddings[3]".
std::optional<std::string> non_finite_member(const Node2VecEncoderArtifact& a) {
  const Node2VecConfig& c = a.config;
  // Needed although the settings were validated: Node2VecConfig::validate lets infinities pass, so
  // an infinite p is caught only here. A new float setting has to be added to this list as well.
  const std::pair<const char*, float> settings[] = {{"config.learning_rate", c.learning_rate},
                                                    {"config.min_learning_rate", c.min_learning_rate},
                                                    {"config.p", c.p},
                                                    {"config.q", c.q},
                                                    {"config.l2_regularization", c.l2_regularization}};
  for (const auto& [name, value] : settings)
    if (!std::isfinite(value)) return std::string(name);
  for (std::size_t v = 0; v < a.embeddings.size(); ++v)
    for (float x : a.embeddings[v])
      if (!std::isfinite(x)) return "embeddings[" + std::to_string(v) + "]";
  for (float x : a.loss_curve)
    if (!std::isfinite(x)) return std::string("loss_curve");
  return std::nullopt;
}

// A parse failure is wrapped as a NeuralError, so callers deal with one error type for reading and
// for meaning.
NeuralResult<Node2VecEncoderArtifact> parse_node2vec_artifact(std::string_view text) {
  auto parsed = json::parse_json_text<Node2VecEncoderArtifact>(text, kArtifactReadOptions);
  if (!parsed) return std::unexpected(NeuralError::json(std::move(parsed.error())));
  return std::move(*parsed);
}

std::string write_node2vec_artifact(const Node2VecEncoderArtifact& artifact) {
  return json::to_json(artifact, json::Layout::pretty);
}

NeuralStatus save_node2vec_artifact(const Node2VecEncoderArtifact& artifact, const std::string& path) {
  // The scan runs while the arguments are evaluated, so its verdict is ready before
  // save_finite_artifact starts.
  return save_finite_artifact(artifact, path, non_finite_member(artifact));
}

NeuralResult<Node2VecEncoderArtifact> load_node2vec_artifact(const std::string& path) {
  return load_artifact_file<Node2VecEncoderArtifact>(path);
}

// An encoder that was initialized but not fitted can be saved too: it is written with zero rows,
// loads again, and still refuses encode().
NeuralStatus save_encoder(const Node2VecEncoder& encoder, const std::string& path) {
  return save_node2vec_artifact(encoder.to_artifact(), path);
}

// A file that cannot be read or parsed returns at the first step; from_artifact then takes the
// artifact by move, which spares a copy of the embeddings.
NeuralResult<Node2VecEncoder> load_encoder(const std::string& path) {
  auto artifact = VL_TRY(load_node2vec_artifact(path));
  return Node2VecEncoder::from_artifact(std::move(artifact));
}

}  // namespace venlora::neural::node2vec
