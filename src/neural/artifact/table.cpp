/*
 * Seals rows into an artifact, turns an artifact back into a searchable table, and answers id
 * lookups from that table. Building refuses a bad artifact at the first failed check, then leaves
 * the rows sorted, the index pointing at their positions, and the zero and mean vectors ready.
 * Lookups go through the index first and fall back to one of those vectors or a parent's row, so
 * they return views into the table and compute nothing.
 */
#include "neural/artifact/table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "support/parallel.hpp"

namespace venlora::neural {

namespace {

bool by_id(const EmbeddingRow& a, const EmbeddingRow& b) { return a.id < b.id; }

}  // namespace

EmbeddingTableArtifact make_embedding_table_artifact(std::uint64_t dim, std::vector<EmbeddingRow> rows,
                                                     ArtifactFallbackKind fallback) {
  EmbeddingTableArtifact a;
  a.metadata.artifact_type = std::string(kEmbeddingTableArtifactType);
  a.metadata.artifact_version = kEmbeddingTableArtifactVersion;
  a.metadata.dim = dim;
  a.metadata.id_type = EmbeddingIdType::u64;
  a.metadata.row_count = rows.size();
  a.metadata.fallback = fallback;
  a.rows = std::move(rows);
  // Comes last because the checksum covers the fields set above.
  a.metadata.checksum = embedding_table_checksum(a.metadata, a.rows);
  return a;
}

NeuralResult<EmbeddingTable> build_entity_embedding_table(EmbeddingTableArtifact artifact) {
  const EmbeddingTableMetadata& m = artifact.metadata;
  if (m.artifact_type != kEmbeddingTableArtifactType)
    return neural_error(fmt::format("unsupported artifact type {}", m.artifact_type));
  if (m.artifact_version != kEmbeddingTableArtifactVersion)
    return neural_error(fmt::format("unsupported artifact version {}", m.artifact_version));
  if (m.dim == 0) return neural_error("embedding dimension must be greater than zero");
  // An artifact without rows has no row width to contradict its dim, so this bound alone limits
  // the vectors sized from it below.
  if (m.dim > kMaxEmbeddingDim)
    return neural_error(fmt::format("embedding dimension must be at most {}", kMaxEmbeddingDim));
  if (m.row_count != artifact.rows.size())
    return std::unexpected(NeuralError::invalid_row_count(m.row_count, artifact.rows.size()));

  EmbeddingTable t;
  t.index.reserve(artifact.rows.size());
  for (std::size_t i = 0; i < artifact.rows.size(); ++i) {
    const EmbeddingRow& row = artifact.rows[i];
    if (row.values.size() != m.dim)
      return neural_error(
          fmt::format("row {} has {} values but embedding dimension is {}", row.id, row.values.size(), m.dim));
    // Positions are those of the stored order here, so the first repeat in that order is the one
    // reported.
    if (!t.index.emplace(row.id, i).second) return std::unexpected(NeuralError::duplicate_id(row.id));
  }
  // Ids are unique now, so any sort is the stable one.
  if (!std::is_sorted(artifact.rows.begin(), artifact.rows.end(), by_id)) {
    std::sort(artifact.rows.begin(), artifact.rows.end(), by_id);
    // Sorting moved the rows, so each id's position is written again; every key already exists and
    // none is added.
    for (std::size_t i = 0; i < artifact.rows.size(); ++i) t.index[artifact.rows[i].id] = i;
  }
  std::string actual = embedding_table_checksum(m, artifact.rows);
  if (actual != m.checksum)
    return std::unexpected(NeuralError::checksum_mismatch(m.checksum, std::move(actual)));

  const std::size_t dim = static_cast<std::size_t>(m.dim);
  t.zero.assign(dim, 0.0f);
  t.global_mean.assign(dim, 0.0f);
  if (!artifact.rows.empty()) {
    // Summed in double, since a float total drops small terms: 16777216 + 1 stays 16777216 in
    // single precision. With no rows the mean stays all zeros and nothing is divided by zero.
    std::vector<double> sum(dim, 0.0);
    for (const EmbeddingRow& row : artifact.rows)
      for (std::size_t k = 0; k < dim; ++k) sum[k] += static_cast<double>(row.values[k]);
    const double n = static_cast<double>(artifact.rows.size());
    for (std::size_t k = 0; k < dim; ++k) t.global_mean[k] = static_cast<float>(sum[k] / n);
  }
  // m refers into the artifact, so the fallback is copied before the metadata is moved out.
  t.fallback = m.fallback;
  t.metadata = std::move(artifact.metadata);
  t.rows = std::move(artifact.rows);
  return t;
}

// The span views the table's own storage and must not outlive it.
std::optional<std::span<const float>> lookup_embedding(const EmbeddingTable& table, std::uint64_t id) {
  auto it = table.index.find(id);
  if (it == table.index.end()) return std::nullopt;
  return std::span<const float>(table.rows[it->second].values);
}

std::span<const float> fallback_embedding(const EmbeddingTable& table, std::uint64_t id) {
  struct Visitor {
    const EmbeddingTable& table;
    std::uint64_t id;
    std::span<const float> operator()(const ZeroVectorFallback&) const { return table.zero; }
    std::span<const float> operator()(const GlobalMeanVectorFallback&) const { return table.global_mean; }
    std::span<const float> operator()(const ParentCellFallback&) const {
      if (table.parent_resolver) {
        // Only one step up is tried: a parent that has no row itself gives the mean, not its own
        // parent's row.
        if (auto parent = table.parent_resolver(id))
          if (auto row = lookup_embedding(table, *parent)) return *row;
      }
      return table.global_mean;
    }
  };
  return std::visit(Visitor{table, id}, table.fallback.value);
}

std::span<const float> lookup_row(const EmbeddingTable& table, std::uint64_t id) {
  if (auto row = lookup_embedding(table, id)) return *row;
  return fallback_embedding(table, id);
}

std::vector<float> embed_ids(const EmbeddingTable& table, std::span<const std::uint64_t> ids) {
  const std::size_t dim = static_cast<std::size_t>(table.dim());
  // Sized up front so each id writes only its own slice and the threads share no element: with dim
  // 4, id 2 fills elements 8 to 11.
  std::vector<float> out(ids.size() * dim);
  parallel::parallel_for(
      0, ids.size(),
      [&](std::size_t i) {
        std::span<const float> row = lookup_row(table, ids[i]);
        std::copy(row.begin(), row.end(), out.begin() + static_cast<std::ptrdiff_t>(i * dim));
      },
      1024);
  return out;
}

NeuralResult<EmbeddingBlock> build_embedding_table(std::string name, std::uint64_t dim, std::vector<float> values) {
  if (dim == 0) return neural_error("embedding dimension must be greater than zero");
  if (values.size() % dim != 0)
    return std::unexpected(NeuralError::invalid_row_count(values.size() / dim * dim, values.size()));
  return EmbeddingBlock{std::move(name), std::move(values), dim};
}

}  // namespace venlora::neural
