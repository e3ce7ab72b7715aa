#pragma once
// The JSON forms of the GraphSAGE-family artifact and its records. The model
// is tagged by a "kind" member that may stand anywhere in its object (or
// first in its array form), so the reader keeps the model's members as parsed
// values, duplicates and order included, and reads the tagged record from
// them afterwards. Declared in artifact_json.cpp.
#include <optional>
#include <string>
#include <string_view>

#include "neural/error.hpp"
#include "neural/graphsage/records/artifact.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<neural::graphsage::GraphSageEncoderArtifact>
    : DeclaredCodec<neural::graphsage::GraphSageEncoderArtifact> {};
extern template struct DeclaredCodec<neural::graphsage::GraphSageEncoderArtifact>;
template <>
struct Codec<neural::graphsage::GraphSageConfig> : DeclaredCodec<neural::graphsage::GraphSageConfig> {};
extern template struct DeclaredCodec<neural::graphsage::GraphSageConfig>;
template <>
struct Codec<neural::graphsage::HeteroGraphSageConfig> : DeclaredCodec<neural::graphsage::HeteroGraphSageConfig> {};
extern template struct DeclaredCodec<neural::graphsage::HeteroGraphSageConfig>;
template <>
struct Codec<neural::graphsage::HinSageConfig> : DeclaredCodec<neural::graphsage::HinSageConfig> {};
extern template struct DeclaredCodec<neural::graphsage::HinSageConfig>;

}  // namespace venlora::json

namespace venlora::neural::graphsage {

// The value of a model's "kind" member, read from text: the index of
// "homogeneous", "hetero" or "hin_sage" in GraphSageModelKinds.
json::JsonResult<std::size_t> read_graphsage_model_tag(json::Reader& r);

// The whole text of an artifact, surrounded by whitespace only.
NeuralResult<GraphSageEncoderArtifact> parse_graphsage_artifact(std::string_view text);
// Pretty-printed, two spaces per level, members in field order, "kind" first.
std::string write_graphsage_artifact(const GraphSageEncoderArtifact& artifact);
// Written whole through a sibling temporary file. A non-finite number (which
// would be written as null and could not be read back) is refused before
// the file is touched, naming its member.
// The first member that would be written as null, by its path ("model.layers[0].bias").
std::optional<std::string> non_finite_member(const GraphSageEncoderArtifact& artifact);
NeuralStatus save_graphsage_artifact(const GraphSageEncoderArtifact& artifact, const std::string& path);
NeuralResult<GraphSageEncoderArtifact> load_graphsage_artifact(const std::string& path);

}  // namespace venlora::neural::graphsage
