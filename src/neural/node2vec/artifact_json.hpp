#pragma once
// The JSON forms of Node2VecConfig and Node2VecEncoderArtifact: objects or
// arrays in declaration order, every member required but the artifact's
// `backend`, which an array may leave off after `loss_curve` and a writer
// leaves out when absent. Declared in artifact_json.cpp.
#include <optional>
#include <string>
#include <string_view>

#include "neural/error.hpp"
#include "neural/node2vec/artifact.hpp"
#include "neural/node2vec/encoder.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<neural::node2vec::Node2VecConfig> : DeclaredCodec<neural::node2vec::Node2VecConfig> {};
extern template struct DeclaredCodec<neural::node2vec::Node2VecConfig>;
template <>
struct Codec<neural::node2vec::Node2VecEncoderArtifact>
    : DeclaredCodec<neural::node2vec::Node2VecEncoderArtifact> {};
extern template struct DeclaredCodec<neural::node2vec::Node2VecEncoderArtifact>;

}  // namespace venlora::json

namespace venlora::neural::node2vec {

// The whole text of an artifact, surrounded by whitespace only.
NeuralResult<Node2VecEncoderArtifact> parse_node2vec_artifact(std::string_view text);
// Pretty-printed, two spaces per level.
std::string write_node2vec_artifact(const Node2VecEncoderArtifact& artifact);
// Written whole through a sibling temporary file. A non-finite number (which
// would be written as null and could not be read back) is refused before the
// file is touched, naming its member.
// The first member that would be written as null, by its path ("config.p").
std::optional<std::string> non_finite_member(const Node2VecEncoderArtifact& artifact);
NeuralStatus save_node2vec_artifact(const Node2VecEncoderArtifact& artifact, const std::string& path);
NeuralResult<Node2VecEncoderArtifact> load_node2vec_artifact(const std::string& path);

// The file entry points of the encoder.
NeuralStatus save_encoder(const Node2VecEncoder& encoder, const std::string& path);
NeuralResult<Node2VecEncoder> load_encoder(const std::string& path);

}  // namespace venlora::neural::node2vec
