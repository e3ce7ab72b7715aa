#pragma once
// Every feature's presorted order of a tree's rows, split node by node: each
// node holds the same range of every feature's list, its rows in that
// feature's order, so the exact axis scan walks the node's rows in order
// without filtering the fit's order or sorting. A split writes the children's
// ranges into the twin buffer, each side in the node's order (a stable
// partition), as row ranges do for the histogram splits.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/data/matrix.hpp"
#include "core/tree/histogram/histogram.hpp"
#include "core/tree/histogram/row_partition.hpp"

namespace venlora::core {

// The orders of one tree. Feature f's list is the stretch [f * n, (f + 1) * n)
// of both buffers: the rows ascending by (value, row). Features without a
// presorted order (sparse sets) have no list.
class TreeOrders {
 public:
  TreeOrders(const Dataset& dataset, const SplitSearchContext& context);
  TreeOrders(const TreeOrders&) = delete;
  TreeOrders& operator=(const TreeOrders&) = delete;

  // True when the fit's presorted orders may be split per tree this way:
  // narrow row ids, and both buffers within a bound of memory.
  static bool applies(const Dataset& dataset, const SplitSearchContext& context);

  std::uint64_t n_rows() const { return n_; }
  bool has_list(std::uint64_t feature) const { return listed_[feature] != 0; }
  // Every row's value of the feature.
  std::span<const double> column(std::uint64_t feature) const { return {columns_.data() + feature * n_, n_}; }

 private:
  friend struct NodeOrder;
  const Dataset& dataset_;
  std::span<const double> columns_;
  std::uint64_t n_;
  std::vector<std::uint8_t> listed_;
  TreeRowBuffer<std::uint32_t> buffer_;
  std::vector<std::uint8_t> side_;  // per row, while its node is split: 1 left, 2 right, 0 neither
};

// A node's range of the tree's lists, in one of the two buffers.
struct NodeOrder {
  TreeOrders* tree = nullptr;
  std::size_t begin = 0, end = 0;
  bool in_twin = false;

  // The node's rows in the feature's order; none once the feature's rows
  // took one value in the node or an ancestor.
  std::span<const std::uint32_t> rows(std::uint64_t feature) const;
  // Writes the children's ranges into the other buffer: the node's rows in
  // `left` first, then those in `right`, each in every feature's order. Rows
  // of the node in neither list are dropped. The lists must be disjoint
  // subsets of the node's rows, `node_rows` all of them; nothing when they
  // are not.
  std::optional<std::pair<NodeOrder, NodeOrder>> split(std::span<const std::uint64_t> node_rows,
                                        std::span<const std::uint64_t> left,
                                        std::span<const std::uint64_t> right) const;
};

}  // namespace venlora::core
