#pragma once
// The JSON forms of the embedding-table records: EmbeddingTableArtifact
// {metadata, rows}, EmbeddingTableMetadata (fallback optional, absent meaning
// global_mean_vector), EmbeddingRow {id, values}, the id type "u64" and the
// fallback {"strategy": name, "params": ...}. Objects or arrays in
// declaration order; declared in artifact_json.cpp.
#include <string>
#include <string_view>

#include "neural/artifact/table.hpp"
#include "neural/error.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

// The fallback, tagged by "strategy" with its data in "params": the members
// in either order (params read later when they come first), or the array
// [strategy, params]. A unit strategy's params are absent or null.
template <>
struct Codec<neural::ArtifactFallbackKind> {
  static JsonStatus read(Reader& r, neural::ArtifactFallbackKind& out);
  static JsonStatus from_value(const Value& v, neural::ArtifactFallbackKind& out);
  static void write(Writer& w, const neural::ArtifactFallbackKind& v);
};

template <>
struct Codec<neural::EmbeddingRow> : DeclaredCodec<neural::EmbeddingRow> {};
extern template struct DeclaredCodec<neural::EmbeddingRow>;
template <>
struct Codec<neural::EmbeddingTableMetadata> : DeclaredCodec<neural::EmbeddingTableMetadata> {};
extern template struct DeclaredCodec<neural::EmbeddingTableMetadata>;
template <>
struct Codec<neural::EmbeddingTableArtifact> : DeclaredCodec<neural::EmbeddingTableArtifact> {};
extern template struct DeclaredCodec<neural::EmbeddingTableArtifact>;

}  // namespace venlora::json

namespace venlora::neural {

// The whole text of an artifact, surrounded by whitespace only.
NeuralResult<EmbeddingTableArtifact> parse_embedding_table_artifact(std::string_view text);
// Pretty-printed, two spaces per level, members in declaration order.
std::string write_embedding_table_artifact_text(const EmbeddingTableArtifact& artifact);

// The file steps: the table read, parsed and built (file failures Io, text
// failures Json, then the build checks); the artifact written whole through
// a sibling temporary file, so a failed export never destroys the previous
// file, and refused before the file is touched when a value is not finite
// (it would be written as null and could not be read back).
NeuralResult<EmbeddingTable> read_embedding_table_artifact(const std::string& path);
NeuralStatus write_embedding_table_artifact(const EmbeddingTableArtifact& artifact, const std::string& path);

}  // namespace venlora::neural
