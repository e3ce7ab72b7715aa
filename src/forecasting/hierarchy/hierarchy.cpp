/*
 * Turns a flat list of nodes into index-based tables once, so that later queries are lookups or
 * linear scans. Creation runs in a fixed order: ids are indexed, parents resolved, cycles refused,
 * and only then are bottom positions, summing rows and depths derived, since those steps rely on
 * an acyclic order. Nodes are addressed by their input index throughout, while bottom values and
 * summing entries use the separate bottom position.
 */
#include "forecasting/hierarchy/hierarchy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "support/text.hpp"

namespace venlora::forecasting::hierarchy {

namespace {

// Children before parents, found by a depth-first walk from every node in
// node order; nothing when a walk comes back to a node it is still inside.
// Iterative, so that a long chain of nodes needs no deep call stack.
std::optional<std::vector<std::size_t>> post_order(const std::vector<std::vector<std::size_t>>& children) {
  const std::size_t n = children.size();
  enum : std::uint8_t { kClear, kVisiting, kDone };
  std::vector<std::uint8_t> state(n, kClear);
  std::vector<std::size_t> order;
  order.reserve(n);
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // (node, next child)
  for (std::size_t k = 0; k < n; ++k) {
    if (state[k] == kDone) continue;
    state[k] = kVisiting;
    stack.push_back({k, 0});
    while (!stack.empty()) {
      // These references point into the stack and dangle once push_back reallocates it. So next is
      // advanced before the push, and the loop starts over afterwards to fetch the new top.
      auto& [node, next] = stack.back();
      if (next < children[node].size()) {
        const std::size_t child = children[node][next++];
        // A child still being visited lies on the current path, so this link closes a cycle. A
        // finished child is simply skipped.
        if (state[child] == kVisiting) return std::nullopt;
        if (state[child] == kClear) {
          state[child] = kVisiting;
          stack.push_back({child, 0});
        }
        continue;
      }
      state[node] = kDone;
      order.push_back(node);
      stack.pop_back();
    }
  }
  return order;
}

}  // namespace

CoreResult<ForecastHierarchy> ForecastHierarchy::create(std::vector<HierarchyNode> nodes) {
  if (nodes.empty()) return invalid_input("hierarchy must contain at least one node");
  ForecastHierarchy h;
  const std::size_t n = nodes.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (text::is_blank(nodes[i].id)) return invalid_input("hierarchy node ids must be non-empty");
    // All ids are indexed before any parent is looked up, so a child may precede its parent in the
    // input.
    if (!h.index_by_id_.emplace(nodes[i].id, i).second)
      return invalid_input(fmt::format("duplicate hierarchy node id '{}'", nodes[i].id));
  }
  h.children_.assign(n, {});
  h.parent_index_.assign(n, std::nullopt);
  std::size_t roots = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!nodes[i].parent) {
      ++roots;
      continue;
    }
    auto it = h.index_by_id_.find(*nodes[i].parent);
    if (it == h.index_by_id_.end())
      return invalid_input(fmt::format("hierarchy parent '{}' for node '{}' is missing", *nodes[i].parent, nodes[i].id));
    if (it->second == i) return invalid_input(fmt::format("hierarchy node '{}' cannot be its own parent", nodes[i].id));
    h.children_[it->second].push_back(i);
    h.parent_index_[i] = it->second;
  }
  if (roots == 0) return invalid_input("hierarchy must contain at least one root");
  auto order = post_order(h.children_);
  // Having a root does not rule out a cycle: a lone root beside two nodes that name each other as
  // parent passes the check above and is refused here.
  if (!order) return invalid_input("hierarchy must be acyclic");

  h.bottom_position_.assign(n, std::nullopt);
  for (std::size_t i = 0; i < n; ++i) {
    if (!h.children_[i].empty()) continue;
    // The size before the push is the new position, so bottom_nodes_[*bottom_position_[i]] == i.
    // For a total followed by its children A and B, the positions are none, 0 and 1.
    h.bottom_position_[i] = h.bottom_nodes_.size();
    h.bottom_nodes_.push_back(i);
  }
  // A node's row is the union of its children's rows: children come first in
  // the post order, so every row is built from finished ones.
  h.summing_rows_.resize(n);
  for (std::size_t node : *order) {
    SummingRow& row = h.summing_rows_[node];
    row.node = node;
    if (h.bottom_position_[node]) {
      row.entries.push_back({*h.bottom_position_[node], 1.0});
      continue;
    }
    std::size_t size = 0;
    for (std::size_t c : h.children_[node]) size += h.summing_rows_[c].entries.size();
    row.entries.reserve(size);
    for (std::size_t c : h.children_[node]) {
      const auto& e = h.summing_rows_[c].entries;
      row.entries.insert(row.entries.end(), e.begin(), e.end());
    }
    // Joined child rows can interleave: {0, 2} and {1} give 0, 2, 1 before sorting. No position
    // appears twice, because a node has at most one parent.
    std::sort(row.entries.begin(), row.entries.end(),
              [](const SummingEntry& a, const SummingEntry& b) { return a.position < b.position; });
  }
  // Depths from the roots down: parents precede children in reverse post order.
  h.depth_.assign(n, 0);
  // Roots keep depth 0, and a parent's depth is final by the time its children read it.
  for (auto it = order->rbegin(); it != order->rend(); ++it)
    if (h.parent_index_[*it]) h.depth_[*it] = h.depth_[*h.parent_index_[*it]] + 1;
  h.nodes_ = std::move(nodes);
  return h;
}

// An index out of range and a node with children both give nullopt.
std::optional<std::size_t> ForecastHierarchy::bottom_position(std::size_t node) const {
  return node < bottom_position_.size() ? bottom_position_[node] : std::nullopt;
}

std::optional<std::size_t> ForecastHierarchy::index_of(const std::string& id) const {
  auto it = index_by_id_.find(id);
  if (it == index_by_id_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::size_t> ForecastHierarchy::roots() const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < nodes_.size(); ++i)
    if (!parent_index_[i]) out.push_back(i);
  return out;
}

std::vector<std::size_t> ForecastHierarchy::nodes_at_level(std::uint64_t level) const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < nodes_.size(); ++i)
    if (depth_[i] == level) out.push_back(i);
  return out;
}

// Values are expected by bottom position, not node index; the result has one value per node index.
CoreResult<std::vector<double>> ForecastHierarchy::aggregate_bottom(std::span<const double> bottom_values) const {
  if (bottom_values.size() != bottom_nodes_.size())
    return invalid_input(fmt::format("expected {} bottom values, got {}", bottom_nodes_.size(), bottom_values.size()));
  for (double v : bottom_values)
    if (!std::isfinite(v)) return invalid_input("bottom values must be finite");
  std::vector<double> out(summing_rows_.size());
  for (std::size_t i = 0; i < summing_rows_.size(); ++i) {
    // Negative zero is the neutral start for a sum: a node whose bottom values are all -0.0 stays
    // -0.0, where a start of 0.0 would turn it into +0.0.
    double s = -0.0;
    for (const auto& e : summing_rows_[i].entries) s += e.weight * bottom_values[e.position];
    out[i] = s;
  }
  return out;
}

}  // namespace venlora::forecasting::hierarchy
