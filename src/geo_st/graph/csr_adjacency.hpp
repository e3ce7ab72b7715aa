#pragma once
// A directed weighted graph over N nodes in compressed sparse rows: row i
// lists the edges i -> indices[j] with weights data[j] for j in
// indptr[i] .. indptr[i+1]. Entries keep their given order; duplicates and
// self-loops are kept as they are.
#include <cstdint>
#include <span>
#include <vector>

#include "geo_st/error.hpp"

namespace venlora::geo_st {

struct CsrAdjacency {
  std::vector<std::uint64_t> indptr;
  std::vector<std::uint64_t> indices;
  std::vector<double> data;

  bool operator==(const CsrAdjacency&) const = default;

  // The graph over `node_count` nodes, or the first failed check.
  static GeoStResult<CsrAdjacency> validate(std::vector<std::uint64_t> indptr, std::vector<std::uint64_t> indices,
                                            std::vector<double> data, std::uint64_t node_count);
  // The checks of validate alone, on the lists as they are.
  static GeoStStatus check(std::span<const std::uint64_t> indptr, std::span<const std::uint64_t> indices,
                           std::span<const double> data, std::uint64_t node_count);

  std::uint64_t node_count() const { return indptr.empty() ? 0 : indptr.size() - 1; }
  std::uint64_t edge_count() const { return indices.size(); }

  // Each row's weights divided by the sum of the row's absolute weights,
  // added in entry order; a row whose sum is not positive stays as it is.
  // Assume a validated graph.
  CsrAdjacency row_normalized() const;
  // The transpose over `node_count` nodes by a stable counting sort (each
  // row lists its sources in increasing order), row-normalised.
  CsrAdjacency reverse_row_normalized(std::uint64_t node_count) const;
  // out[i] = sum over row i of data[j] * x[indices[j]], for the out.size()
  // first rows, accumulated as data[j] * x + out[i] in entry order.
  void multiply_vector(std::span<const double> x, std::span<double> out) const;
};

}  // namespace venlora::geo_st
