/*
 * Writes a model's trees as JSON arrays in which entry i of every array describes node i.
 * export_tree_node recurses through one tree and appends to a shared TreeArrays, which
 * tree_shap_tree_object then moves into an object. tree_shap_ensemble gathers these and adds the
 * starting prediction as the offset. The first node that cannot be expressed ends the whole export
 * with an error.
 */
#include "core/explain/ensemble_export.hpp"

#include <cstdint>
#include <string>
#include <utility>

namespace venlora::core {

namespace {

// Parallel arrays: each visited node must add exactly one entry to each, or the numbers in the
// child arrays point at the wrong nodes.
struct TreeArrays {
  json::Value children_left = json::Value::array();
  json::Value children_right = json::Value::array();
  json::Value children_default = json::Value::array();
  json::Value features = json::Value::array();
  json::Value thresholds = json::Value::array();
  json::Value values = json::Value::array();
  json::Value node_sample_weight = json::Value::array();
};

json::Value one_value(double v) {
  json::Value a = json::Value::array();
  a.push(v);
  return a;
}

// Appends the subtree and returns the number of its top node. A root with a left leaf and a right
// branch over two leaves is numbered 0, 1, 2, 3, 4, with children_left = [1, -1, 3, -1, -1] and
// children_right = [2, -1, 4, -1, -1].
CoreResult<std::int64_t> export_tree_node(const Node& node, double learning_rate, TreeArrays& t) {
  const auto n = static_cast<std::int64_t>(t.children_left.size());
  // Placeholders go in before the recursion so that this node keeps number n. A leaf keeps its -1
  // entries, and a branch keeps the value 0.
  t.children_left.push(std::int64_t{-1});
  t.children_right.push(std::int64_t{-1});
  t.children_default.push(std::int64_t{-1});
  t.features.push(std::int64_t{-1});
  t.thresholds.push(0.0);
  t.values.push(one_value(0.0));
  const auto at = static_cast<std::size_t>(n);
  if (const auto* leaf = std::get_if<Leaf>(&node.value)) {
    // The learning rate is applied here, so the exported leaf values are already scaled.
    t.values.as_array()[at] = one_value(leaf->value * learning_rate);
    t.node_sample_weight.push(leaf->sample_weight_sum);
    return n;
  }
  const auto* branch = std::get_if<Branch>(&node.value);
  const auto* axis = branch ? std::get_if<AxisSplit>(&branch->split.value) : nullptr;
  // One test covers both refusals: axis is null for a leaf that is not constant as well as for a
  // split that is not on an axis.
  if (!axis) return invalid_input("TreeSHAP feature export requires axis-aligned splits and constant leaves");
  t.features.as_array()[at] = json::Value(axis->feature);
  t.thresholds.as_array()[at] = json::Value(axis->threshold);
  // Has no placeholder, so it must be pushed before the children add theirs.
  t.node_sample_weight.push(branch->sample_weight_sum);
  const std::int64_t l = VL_TRY(export_tree_node(*branch->left, learning_rate, t));
  const std::int64_t r = VL_TRY(export_tree_node(*branch->right, learning_rate, t));
  // The child numbers are known only now, since the right one depends on the size of the left
  // subtree. The arrays are indexed afresh because they grew during the recursion.
  t.children_left.as_array()[at] = json::Value(l);
  t.children_right.as_array()[at] = json::Value(r);
  t.children_default.as_array()[at] = json::Value(axis->missing_goes_left ? l : r);
  return n;
}

CoreResult<json::Value> tree_shap_tree_object(const Tree& tree, double learning_rate) {
  TreeArrays t;
  VL_TRY(export_tree_node(tree.root, learning_rate, t));
  // Members are listed in ascending key order.
  return json::Value::from_members({{"children_default", std::move(t.children_default)},
                                    {"children_left", std::move(t.children_left)},
                                    {"children_right", std::move(t.children_right)},
                                    {"features", std::move(t.features)},
                                    {"node_sample_weight", std::move(t.node_sample_weight)},
                                    {"thresholds", std::move(t.thresholds)},
                                    {"values", std::move(t.values)}});
}

}  // namespace

CoreResult<json::Value> tree_shap_ensemble(const Model& model) {
  if (model.prediction_transform != PredictionTransform::Identity)
    return invalid_input("TreeSHAP export requires an identity prediction transform");
  json::Value trees = json::Value::array();
  for (const Tree& tree : model.trees) trees.push(VL_TRY(tree_shap_tree_object(tree, model.learning_rate)));
  return json::Value::from_members(
      {{"base_offset", json::Value(model.init_prediction)}, {"tree_output", json::Value("raw_value")}, {"trees", std::move(trees)}});
}

}  // namespace venlora::core
