#pragma once
// Square non-negative spatial weights over n_nodes nodes in compressed sparse
// row form. Every value passes from_csr; none changes after it is built.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geo_core/error.hpp"

namespace venlora::geo_core {

struct WeightedEdge {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  double weight = 0.0;
};

struct SpatialWeights {
  std::uint64_t n_nodes = 0;
  std::vector<std::uint64_t> indptr;   // n_nodes + 1 row offsets, from 0 to the entry count
  std::vector<std::uint64_t> indices;  // column of each entry, below n_nodes
  std::vector<double> data;            // weight of each entry, finite and not negative
  std::optional<std::vector<std::string>> node_ids;
  bool row_normalized = false;  // a label; not compared with the weights

  friend bool operator==(const SpatialWeights&, const SpatialWeights&) = default;

  // Keeps the entries exactly as supplied (order and repeated columns).
  static GeoResult<SpatialWeights> from_csr(std::uint64_t n_nodes, std::vector<std::uint64_t> indptr,
                                            std::vector<std::uint64_t> indices, std::vector<double> data,
                                            std::optional<std::vector<std::string>> node_ids, bool row_normalized);
  // Repeated edges accumulate, in the order given, into one entry; with
  // `symmetric` each edge between two distinct nodes also adds its weight to
  // the reverse entry. Rows hold their columns in ascending order.
  static GeoResult<SpatialWeights> from_edges(std::uint64_t n_nodes, std::span<const WeightedEdge> edges,
                                              bool symmetric);
  static GeoResult<SpatialWeights> from_json(std::string_view text);
  GeoResult<std::string> to_json() const;

  // Whether every stored (i, j) is within `tolerance` of (j, i), an absent
  // entry counting as 0 and the last of repeated entries as the stored one.
  // A NaN, infinite or negative tolerance answers false.
  bool is_symmetric(double tolerance) const;
  // A copy whose rows with a positive sum are divided by it, marked normalised.
  SpatialWeights row_normalize() const;
  // Nodes without stored entries in their row, ascending.
  std::vector<std::uint64_t> isolated_nodes() const;
};

}  // namespace venlora::geo_core
