#pragma once
// The JSON forms of the four link-predictor records: objects in writing order
// or arrays in that order; every member required but the Node2Vec `backend`,
// which takes this process's automatic selection when absent (null is
// refused). Declared in link_artifacts_json.cpp.
#include <string>
#include <string_view>

#include "neural/error.hpp"
#include "neural/standalone/link_artifacts.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

namespace nsa = neural::standalone;

template <>
struct Codec<nsa::GraphSageLinkPredictorArtifact> : DeclaredCodec<nsa::GraphSageLinkPredictorArtifact> {};
extern template struct DeclaredCodec<nsa::GraphSageLinkPredictorArtifact>;
template <>
struct Codec<nsa::HeteroGraphSageLinkPredictorArtifact> : DeclaredCodec<nsa::HeteroGraphSageLinkPredictorArtifact> {};
extern template struct DeclaredCodec<nsa::HeteroGraphSageLinkPredictorArtifact>;
template <>
struct Codec<nsa::HinSageLinkPredictorArtifact> : DeclaredCodec<nsa::HinSageLinkPredictorArtifact> {};
extern template struct DeclaredCodec<nsa::HinSageLinkPredictorArtifact>;
template <>
struct Codec<nsa::Node2VecLinkPredictorArtifact> : DeclaredCodec<nsa::Node2VecLinkPredictorArtifact> {};
extern template struct DeclaredCodec<nsa::Node2VecLinkPredictorArtifact>;

}  // namespace venlora::json

namespace venlora::neural::standalone {

// The whole text of a record, surrounded by whitespace only.
template <class Artifact>
NeuralResult<Artifact> parse_link_artifact(std::string_view text);
// Pretty-printed, two spaces per level, every member, no final newline.
template <class Artifact>
std::string write_link_artifact(const Artifact& artifact);
// Written whole through a sibling temporary file; a record holding a number
// that would be written as null is refused before the file is touched.
template <class Artifact>
NeuralStatus save_link_artifact(const Artifact& artifact, const std::string& path);
template <class Artifact>
NeuralResult<Artifact> load_link_artifact(const std::string& path);
// The save's refusal of a record holding such a number, without writing: a
// loaded predictor must save again.
template <class Artifact>
NeuralStatus check_link_savable(const Artifact& artifact);

}  // namespace venlora::neural::standalone
