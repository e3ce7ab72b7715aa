#pragma once
// A forecast hierarchy: series named by text ids, each with at most one
// parent; every node's value is the sum of the bottom nodes (nodes without
// children) below it. Built once from the caller's node list, checked, and
// immutable after: the node order, the bottom nodes in input order and the
// summing matrix as sparse rows.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "forecasting/error.hpp"

namespace venlora::forecasting::hierarchy {

struct HierarchyNode {
  std::string id;
  std::optional<std::string> parent;
};

struct SummingEntry {
  std::size_t position = 0;  // the bottom position
  double weight = 1.0;
};

// The row of the summing matrix of one node: one entry per bottom node of
// its subtree, ascending by bottom position.
struct SummingRow {
  std::size_t node = 0;
  std::vector<SummingEntry> entries;
};

class ForecastHierarchy {
 public:
  static CoreResult<ForecastHierarchy> create(std::vector<HierarchyNode> nodes);

  std::size_t node_count() const { return nodes_.size(); }
  std::size_t bottom_count() const { return bottom_nodes_.size(); }
  const std::vector<HierarchyNode>& nodes() const { return nodes_; }
  const std::vector<std::vector<std::size_t>>& children() const { return children_; }
  // Node indices of the nodes without children, in input order.
  const std::vector<std::size_t>& bottom_nodes() const { return bottom_nodes_; }
  std::optional<std::size_t> bottom_position(std::size_t node) const;
  const std::vector<SummingRow>& summing_rows() const { return summing_rows_; }
  std::optional<std::size_t> index_of(const std::string& id) const;

  // Nodes without parent, in node order.
  std::vector<std::size_t> roots() const;
  // Nodes whose number of parent links up to their root equals level.
  std::vector<std::size_t> nodes_at_level(std::uint64_t level) const;
  // One value per node: the sum of its bottom values, in entry order from -0.
  CoreResult<std::vector<double>> aggregate_bottom(std::span<const double> bottom_values) const;

 private:
  ForecastHierarchy() = default;

  std::vector<HierarchyNode> nodes_;
  std::map<std::string, std::size_t> index_by_id_;
  std::vector<std::optional<std::size_t>> parent_index_;
  std::vector<std::vector<std::size_t>> children_;
  std::vector<std::size_t> bottom_nodes_;
  std::vector<std::optional<std::size_t>> bottom_position_;
  std::vector<SummingRow> summing_rows_;
  std::vector<std::uint64_t> depth_;
};

}  // namespace venlora::forecasting::hierarchy
