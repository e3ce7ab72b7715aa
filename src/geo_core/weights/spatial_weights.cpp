/*
 * Builds, checks and queries sparse weights held as row offsets, columns and values. Edge lists
 * and JSON text both end in from_csr, which holds the checks on shape and values, so a rule
 * changed there applies to both. from_edges first sorts the edges into rows and merges repeated
 * columns. The queries walk the rows through indptr and cannot assume sorted or distinct columns,
 * since from_csr accepts either. row_normalize works on a copy and leaves the original untouched.
 */
#include "geo_core/weights/spatial_weights.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <tuple>

#include "geo_core/records/json_text.hpp"
#include "geo_core/weights/spatial_weights_json.hpp"

namespace venlora::geo_core {

namespace {

// Finite and not below zero; -0.0 counts as zero.
bool valid_weight(double w) { return std::isfinite(w) && w >= 0.0; }

// One edge's share of a row. The row itself is not stored; it follows from the position in the
// array that from_edges fills.
struct Contribution {
  std::uint64_t column;
  double weight;
};

// Orders one row's contributions by column, keeping the order given among
// equal columns so that their sum is taken in edge order.
void sort_row(Contribution* begin, Contribution* end) {
  auto by_column = [](const Contribution& a, const Contribution& b) { return a.column < b.column; };
  // Short rows use an insertion sort in place, as std::stable_sort may allocate a buffer on each
  // call. The strict comparison stops at an equal column, which keeps this branch stable too.
  if (end - begin <= 16) {
    for (Contribution* i = begin + 1; i < end; ++i) {
      Contribution c = *i;
      Contribution* j = i;
      for (; j > begin && by_column(c, *(j - 1)); --j) *j = *(j - 1);
      *j = c;
    }
  } else {
    std::stable_sort(begin, end, by_column);
  }
}

}  // namespace

GeoResult<SpatialWeights> SpatialWeights::from_csr(std::uint64_t n_nodes, std::vector<std::uint64_t> indptr,
                                                   std::vector<std::uint64_t> indices, std::vector<double> data,
                                                   std::optional<std::vector<std::string>> node_ids,
                                                   bool row_normalized) {
  // The emptiness test must come first: size() - 1 would wrap and front() would be undefined on an
  // empty vector.
  if (indptr.empty() || n_nodes == 0 || indptr.size() - 1 != n_nodes || indptr.front() != 0 ||
      indptr.back() != indices.size())
    return invalid_input("invalid CSR indptr for n_nodes/nnz");
  bool shape_ok = data.size() == indices.size();
  // With the first offset 0 and the last equal to the entry count, offsets that never decrease
  // also keep every row's range inside indices and data.
  for (std::size_t i = 1; shape_ok && i < indptr.size(); ++i) shape_ok = indptr[i] >= indptr[i - 1];
  if (!shape_ok) return invalid_input("invalid CSR shape");
  for (std::uint64_t c : indices)
    if (c >= n_nodes) return invalid_input("CSR indices and data must be valid");
  for (double w : data)
    if (!valid_weight(w)) return invalid_input("CSR indices and data must be valid");
  if (node_ids && node_ids->size() != n_nodes) return invalid_input("node_ids length must match n_nodes");
  return SpatialWeights{n_nodes, std::move(indptr), std::move(indices), std::move(data), std::move(node_ids),
                        row_normalized};
}

GeoResult<SpatialWeights> SpatialWeights::from_edges(std::uint64_t n_nodes, std::span<const WeightedEdge> edges,
                                                     bool symmetric) {
  if (n_nodes == 0) return invalid_input("n_nodes must be positive");
  std::size_t contributions = 0;
  for (const auto& e : edges) {
    if (e.source >= n_nodes || e.target >= n_nodes || !valid_weight(e.weight))
      return invalid_input("edges must reference valid nodes with non-negative finite weights");
    // A self-loop counts once even when symmetric, matching the two passes below that count and
    // place the entries.
    contributions += (symmetric && e.source != e.target) ? 2 : 1;
  }
  // The row pointers are as many as the nodes: a count the caller chose,
  // which may exceed what can be allocated.
  std::vector<std::uint64_t> indptr;
  std::vector<Contribution> entries;
  try {
    // Also keeps the + 1 below from wrapping to zero at the largest n_nodes. The throw joins the
    // allocation failures handled below.
    if (n_nodes >= indptr.max_size()) throw std::length_error("n_nodes");
    indptr.assign(static_cast<std::size_t>(n_nodes) + 1, 0);
    entries.resize(contributions);
  } catch (const std::bad_alloc&) {
    return invalid_input("n_nodes is too large to allocate the weights");
  } catch (const std::length_error&) {
    return invalid_input("n_nodes is too large to allocate the weights");
  }

  // Counting sort by row, in edge order, inside the row pointers themselves:
  // row sizes, then row starts used as cursors (each ends at the next row's
  // start), then shifted back to starts.
  for (const auto& e : edges) {
    // Sizes go one slot up so that the running sum turns them into starts. For three nodes and
    // edges 0-1, 0-2, 2-0 without symmetric, the sizes are 0, 2, 0, 1 and the starts 0, 2, 2, 3.
    // Placing the entries moves them to 2, 2, 3, 3, and the shift restores 0, 2, 2, 3.
    ++indptr[e.source + 1];
    if (symmetric && e.source != e.target) ++indptr[e.target + 1];
  }
  for (std::size_t r = 0; r < n_nodes; ++r) indptr[r + 1] += indptr[r];
  for (const auto& e : edges) {
    entries[indptr[e.source]++] = {e.target, e.weight};
    if (symmetric && e.source != e.target) entries[indptr[e.target]++] = {e.source, e.weight};
  }
  // Runs downwards so that each value is read before it is overwritten.
  for (std::size_t r = n_nodes; r > 0; --r) indptr[r] = indptr[r - 1];
  indptr[0] = 0;

  // Per row: columns ascending, repeated columns summed from 0.0 in order.
  std::vector<std::uint64_t> indices;
  std::vector<double> data;
  indices.reserve(contributions);
  data.reserve(contributions);
  std::uint64_t row_begin = 0;
  for (std::size_t r = 0; r < n_nodes; ++r) {
    // Read before this slot is overwritten with the merged offset; row_begin likewise carries the
    // unmerged start to the next row.
    std::uint64_t row_end = indptr[r + 1];
    sort_row(entries.data() + row_begin, entries.data() + row_end);
    for (std::uint64_t i = row_begin; i < row_end;) {
      std::uint64_t column = entries[i].column;
      double sum = 0.0;
      // Finite weights can still add up to infinity, as two of 1e308 do; from_csr then refuses the
      // result.
      for (; i < row_end && entries[i].column == column; ++i) sum += entries[i].weight;
      indices.push_back(column);
      data.push_back(sum);
    }
    indptr[r + 1] = indices.size();
    row_begin = row_end;
  }
  return from_csr(n_nodes, std::move(indptr), std::move(indices), std::move(data), std::nullopt, false);
}

GeoResult<SpatialWeights> SpatialWeights::from_json(std::string_view text) {
  // The parsed record is only a carrier for its members; from_csr applies the checks before a
  // value is returned.
  auto w = VL_TRY(read_record_text<SpatialWeights>(text));
  return from_csr(w.n_nodes, std::move(w.indptr), std::move(w.indices), std::move(w.data), std::move(w.node_ids),
                  w.row_normalized);
}

GeoResult<std::string> SpatialWeights::to_json() const { return write_record_text(*this); }

bool SpatialWeights::is_symmetric(double tolerance) const {
  if (!std::isfinite(tolerance) || !(tolerance >= 0.0)) return false;
  struct Entry {
    std::uint64_t row, column;
    double weight;
  };
  // A sorted copy without repeats, because the stored rows may be unordered and the reverse lookup
  // is a binary search.
  std::vector<Entry> entries;
  entries.reserve(indices.size());
  for (std::size_t r = 0; r + 1 < indptr.size(); ++r)
    for (std::uint64_t k = indptr[r]; k < indptr[r + 1]; ++k) entries.push_back({r, indices[k], data[k]});
  auto key_less = [](const Entry& a, const Entry& b) { return std::tie(a.row, a.column) < std::tie(b.row, b.column); };
  // Stable, so that the last stored of a repeated pair ends its group.
  std::stable_sort(entries.begin(), entries.end(), key_less);
  std::size_t unique = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].row == entries[i].row && entries[i + 1].column == entries[i].column)
      continue;
    entries[unique++] = entries[i];
  }
  entries.resize(unique);
  // Visiting stored entries is enough, since a pair absent both ways is 0 on each side. A weight
  // of 0.3 without a reverse entry passes only from a tolerance of 0.3 upwards.
  for (const auto& e : entries) {
    Entry reverse{e.column, e.row, 0.0};
    auto it = std::lower_bound(entries.begin(), entries.end(), reverse, key_less);
    double w_reverse = (it != entries.end() && it->row == e.column && it->column == e.row) ? it->weight : 0.0;
    if (!(tolerance >= std::fabs(e.weight - w_reverse))) return false;
  }
  return true;
}

SpatialWeights SpatialWeights::row_normalize() const {
  SpatialWeights out = *this;
  for (std::size_t r = 0; r + 1 < out.indptr.size(); ++r) {
    std::uint64_t lo = out.indptr[r], hi = out.indptr[r + 1];
    if (lo == hi) continue;
    double sum = 0.0;
    for (std::uint64_t k = lo; k < hi; ++k) sum += out.data[k];
    if (std::isinf(sum)) {
      // Finite weights whose sum overflows: scaled by the row's largest
      // first, which brings the sum to at most the row's length.
      double largest = 0.0;
      // Two weights of 1e308 overflow when added; divided by the largest they become 1 and 1, sum
      // to 2 and end as 0.5 each.
      for (std::uint64_t k = lo; k < hi; ++k) largest = std::max(largest, out.data[k]);
      sum = 0.0;
      for (std::uint64_t k = lo; k < hi; ++k) sum += out.data[k] / largest;
      for (std::uint64_t k = lo; k < hi; ++k) out.data[k] = out.data[k] / largest / sum;
    } else if (sum > 0.0) {
      // A row whose stored weights are all zero is left as it is, since dividing by its sum would
      // give NaN.
      for (std::uint64_t k = lo; k < hi; ++k) out.data[k] /= sum;
    }
  }
  out.row_normalized = true;
  return out;
}

// Goes by entry count, not weight: a node whose only stored entry is 0.0 is not listed.
std::vector<std::uint64_t> SpatialWeights::isolated_nodes() const {
  std::vector<std::uint64_t> out;
  for (std::size_t r = 0; r + 1 < indptr.size(); ++r)
    if (indptr[r] == indptr[r + 1]) out.push_back(r);
  return out;
}

}  // namespace venlora::geo_core
