/*
 * Checks, normalises, transposes and multiplies a sparse graph held as row offsets, target indices
 * and weights. The checks in check are what let the other methods index the lists without bounds
 * tests, so a graph filled in by hand has to pass them first. Both normalised forms are new graphs
 * made by the same row scaling, and the source stays unchanged.
 */
#include "geo_st/graph/csr_adjacency.hpp"

#include <cmath>

namespace venlora::geo_st {

GeoStStatus CsrAdjacency::check(std::span<const std::uint64_t> indptr, std::span<const std::uint64_t> indices,
                                std::span<const double> data, std::uint64_t node_count) {
  // The largest node_count is refused first because adding 1 would wrap to 0 and match an empty
  // indptr, on which front() and back() below are undefined.
  if (node_count == UINT64_MAX || indptr.size() != node_count + 1)
    return invalid_frame("CSR indptr length must equal node_count + 1");
  if (indices.size() != data.size()) return invalid_frame("CSR indices and weights must have the same length");
  if (indptr.front() != 0 || indptr.back() != indices.size())
    return invalid_frame("CSR indptr must start at 0 and end at the edge count");
  // With the ends fixed at 0 and the edge count, nondecreasing offsets keep every row's range
  // inside indices and data.
  for (std::size_t k = 1; k < indptr.size(); ++k)
    if (indptr[k] < indptr[k - 1]) return invalid_frame("CSR indptr must be nondecreasing");
  for (std::uint64_t j : indices)
    if (j >= node_count) return invalid_frame("CSR edge index exceeds node count");
  for (double w : data)
    if (!std::isfinite(w)) return invalid_frame("CSR weights must be finite");
  return {};
}

GeoStResult<CsrAdjacency> CsrAdjacency::validate(std::vector<std::uint64_t> indptr,
                                                 std::vector<std::uint64_t> indices, std::vector<double> data,
                                                 std::uint64_t node_count) {
  // The checks only view the lists, so they are moved after passing and never copied.
  VL_TRY(check(indptr, indices, data, node_count));
  return CsrAdjacency{std::move(indptr), std::move(indices), std::move(data)};
}

namespace {

// Weights 1 and -3 have the absolute sum 4 and become 0.25 and -0.75; signs survive.
void normalize_rows(const std::vector<std::uint64_t>& indptr, std::vector<double>& data) {
  for (std::size_t i = 0; i + 1 < indptr.size(); ++i) {
    const std::uint64_t begin = indptr[i], end = indptr[i + 1];
    if (begin >= end) continue;
    double s = 0.0;
    for (std::uint64_t j = begin; j < end; ++j) s += std::fabs(data[j]);
    if (!(s > 0.0)) continue;  // zero or NaN
    for (std::uint64_t j = begin; j < end; ++j) data[j] /= s;
  }
}

}  // namespace

CsrAdjacency CsrAdjacency::row_normalized() const {
  CsrAdjacency out = *this;
  normalize_rows(out.indptr, out.data);
  return out;
}

CsrAdjacency CsrAdjacency::reverse_row_normalized(std::uint64_t node_count) const {
  CsrAdjacency out;
  out.indptr.assign(node_count + 1, 0);
  // Counting one slot to the right lets the running sum turn counts into row starts. Edges 0->1,
  // 0->2 and 1->2 over 3 nodes count as 0, 0, 1, 2 and sum to 0, 0, 1, 3. Every index must be
  // below node_count.
  for (std::uint64_t j : indices) ++out.indptr[j + 1];
  for (std::uint64_t k = 1; k <= node_count; ++k) out.indptr[k] += out.indptr[k - 1];
  out.indices.resize(indices.size());
  out.data.resize(data.size());
  // A separate write cursor per row, so that out.indptr keeps the row starts while the slots fill
  // up.
  std::vector<std::uint64_t> next(out.indptr.begin(), out.indptr.end() - 1);
  const std::uint64_t rows = node_count < this->node_count() ? node_count : this->node_count();
  for (std::uint64_t i = 0; i < rows; ++i) {
    for (std::uint64_t j = indptr[i]; j < indptr[i + 1]; ++j) {
      const std::uint64_t slot = next[indices[j]]++;
      out.indices[slot] = i;
      out.data[slot] = data[j];
    }
  }
  normalize_rows(out.indptr, out.data);
  return out;
}

// The vectors must not overlap, as out[i] is written before later rows read x; x must reach every
// index used.
void CsrAdjacency::multiply_vector(std::span<const double> x, std::span<double> out) const {
  if (out.empty()) return;
  for (std::size_t i = 0; i < out.size(); ++i) {
    double acc = 0.0;
    for (std::uint64_t j = indptr[i]; j < indptr[i + 1]; ++j) acc = data[j] * x[indices[j]] + acc;
    out[i] = acc;
  }
}

}  // namespace venlora::geo_st
