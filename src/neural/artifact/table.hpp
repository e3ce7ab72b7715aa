#pragma once
// Embedding tables: one vector of `dim` 32-bit floats per entity id, sealed
// in their stored form by a SHA-256 checksum of their content, and the answer
// for ids a table does not hold (its fallback).
//
// A table is built only by build_entity_embedding_table, which checks the
// artifact, sorts the rows by id and indexes them; afterwards it is only
// read, so lookups may run on any number of threads at once.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "neural/artifact/fallback_kind.hpp"
#include "neural/error.hpp"

namespace venlora::neural {

inline constexpr std::string_view kEmbeddingTableArtifactType = "venlora.neural.embedding_table";
inline constexpr std::uint32_t kEmbeddingTableArtifactVersion = 1;
inline constexpr std::string_view kEmbeddingBlockName = "neural_embedding";
// The widest table built or trained: the trainer's normal equations hold
// dim x dim 64-bit values, and a stored dim sizes vectors before any row backs it.
inline constexpr std::uint64_t kMaxEmbeddingDim = 4096;

// The kind of the row ids; unsigned 64-bit is the only one (checksum code 0).
enum class EmbeddingIdType : std::uint8_t { u64 = 0 };

struct EmbeddingRow {
  std::uint64_t id = 0;
  std::vector<float> values;
  bool operator==(const EmbeddingRow&) const = default;
};

struct EmbeddingTableMetadata {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  std::uint64_t dim = 0;
  EmbeddingIdType id_type = EmbeddingIdType::u64;
  std::uint64_t row_count = 0;
  std::string checksum;
  ArtifactFallbackKind fallback = ArtifactFallbackKind::global_mean_vector();
  bool operator==(const EmbeddingTableMetadata&) const = default;
};

struct EmbeddingTableArtifact {
  EmbeddingTableMetadata metadata;
  std::vector<EmbeddingRow> rows;
  bool operator==(const EmbeddingTableArtifact&) const = default;
};

// A parent-cell resolver: the parent of an id, if it has one. No table that
// the library builds installs one; a caller that knows its ids' hierarchy may.
using ParentResolver = std::function<std::optional<std::uint64_t>(std::uint64_t)>;

struct EmbeddingTable {
  EmbeddingTableMetadata metadata;
  std::vector<EmbeddingRow> rows;  // ascending id
  std::unordered_map<std::uint64_t, std::size_t> index;
  std::vector<float> global_mean;
  std::vector<float> zero;
  ArtifactFallbackKind fallback;
  ParentResolver parent_resolver;

  std::uint64_t dim() const { return metadata.dim; }
};

// The dense block handed back by transforms: dim values per row, row-major.
struct EmbeddingBlock {
  std::string name;
  std::vector<float> values;
  std::uint64_t dim = 0;
};

// The 64 lower-case hexadecimal digits of the SHA-256 digest of the table's
// content: the metadata (the checksum member aside) and the rows in ascending
// id order, whatever order they are given in. The rows are not reordered.
std::string embedding_table_checksum(const EmbeddingTableMetadata& metadata, std::span<const EmbeddingRow> rows);

// The sealed artifact of the rows in the order given.
EmbeddingTableArtifact make_embedding_table_artifact(std::uint64_t dim, std::vector<EmbeddingRow> rows,
                                                     ArtifactFallbackKind fallback);

// Checks the artifact (type, version, dim, row count, row widths and
// duplicate ids in stored order, then the checksum) and builds the table.
NeuralResult<EmbeddingTable> build_entity_embedding_table(EmbeddingTableArtifact artifact);

// The row of an id the table holds.
std::optional<std::span<const float>> lookup_embedding(const EmbeddingTable& table, std::uint64_t id);
// What the table gives an id it does not hold.
std::span<const float> fallback_embedding(const EmbeddingTable& table, std::uint64_t id);
// The row of the id, else its fallback.
std::span<const float> lookup_row(const EmbeddingTable& table, std::uint64_t id);
// lookup_row of every id, appended in id order; parallel over the ids on the
// current pool.
std::vector<float> embed_ids(const EmbeddingTable& table, std::span<const std::uint64_t> ids);

NeuralResult<EmbeddingBlock> build_embedding_table(std::string name, std::uint64_t dim, std::vector<float> values);

}  // namespace venlora::neural
