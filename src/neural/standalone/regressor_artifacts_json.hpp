#pragma once
// The JSON forms of the head's settings and of the five regressor records:
// objects in writing order or arrays in that order, every member required
// but the settings' `backend`, which is "cpu" when absent (null is refused).
// Declared in regressor_artifacts_json.cpp.
#include <optional>
#include <string>
#include <string_view>

#include "neural/error.hpp"
#include "neural/standalone/regressor_artifacts.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

namespace nsa = neural::standalone;

template <>
struct Codec<nsa::StandaloneBoosterConfig> : DeclaredCodec<nsa::StandaloneBoosterConfig> {};
extern template struct DeclaredCodec<nsa::StandaloneBoosterConfig>;
template <>
struct Codec<nsa::NeuralEmbeddingRegressorArtifact> : DeclaredCodec<nsa::NeuralEmbeddingRegressorArtifact> {};
extern template struct DeclaredCodec<nsa::NeuralEmbeddingRegressorArtifact>;
template <>
struct Codec<nsa::Node2VecRegressorArtifact> : DeclaredCodec<nsa::Node2VecRegressorArtifact> {};
extern template struct DeclaredCodec<nsa::Node2VecRegressorArtifact>;
template <>
struct Codec<nsa::GraphSageRegressorArtifact> : DeclaredCodec<nsa::GraphSageRegressorArtifact> {};
extern template struct DeclaredCodec<nsa::GraphSageRegressorArtifact>;
template <>
struct Codec<nsa::HeteroGraphSageRegressorArtifact> : DeclaredCodec<nsa::HeteroGraphSageRegressorArtifact> {};
extern template struct DeclaredCodec<nsa::HeteroGraphSageRegressorArtifact>;
template <>
struct Codec<nsa::HinSageRegressorArtifact> : DeclaredCodec<nsa::HinSageRegressorArtifact> {};
extern template struct DeclaredCodec<nsa::HinSageRegressorArtifact>;

}  // namespace venlora::json

namespace venlora::neural::standalone {

// The whole text of a record, surrounded by whitespace only.
template <class Artifact>
NeuralResult<Artifact> parse_regressor_artifact(std::string_view text);
// Pretty-printed, two spaces per level, every member, no final newline.
template <class Artifact>
std::string write_regressor_artifact(const Artifact& artifact);
// The first member that would be written as null, by its path
// ("encoder.model.layers[0].bias"); such an artifact is never saved.
template <class Artifact>
std::optional<std::string> non_finite_member(const Artifact& artifact);
// Written whole through a sibling temporary file; a non-finite member, or a
// head that would not read back, is refused before the file is touched.
template <class Artifact>
NeuralStatus save_regressor_artifact(const Artifact& artifact, const std::string& path);
// What the save refuses, without writing: a loaded regressor must save again.
template <class Artifact>
NeuralStatus check_regressor_savable(const Artifact& artifact);
template <class Artifact>
NeuralResult<Artifact> load_regressor_artifact(const std::string& path);

}  // namespace venlora::neural::standalone
