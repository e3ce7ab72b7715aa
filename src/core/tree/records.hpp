#pragma once
// The JSON form of fitted trees: trees, nodes, linear leaves, splits and fuzzy
// kernels, written into any json::Writer and read on the text and file paths
// (json::Reader) and the parsed-value path (json::Value).
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/tree/node.hpp"
#include "core/tree/prediction_transform.hpp"
#include "support/json/reader.hpp"
#include "support/json/record.hpp"
#include "support/json/value.hpp"
#include "support/json/write.hpp"

namespace venlora::core {

// ---- writing (members in field order; non-finite floats become null) ----
void write_fuzzy_kernel(json::Writer& w, FuzzyKernel kernel);
void write_split(json::Writer& w, const Split& split);
void write_linear_leaf_model(json::Writer& w, const LinearLeafModel& model);
void write_node(json::Writer& w, const Node& node);
void write_tree(json::Writer& w, const Tree& tree);
// "Identity" or "Expm1".
void write_prediction_transform(json::Writer& w, PredictionTransform transform);

// ---- variant and member names ----
// Variant index of a split name (0 Axis .. 6 Fuzzy), none for any other name.
std::optional<std::size_t> match_split_variant(std::string_view name);
// 0 Linear (also "triangular"), 1 Gaussian, ... 5 Tricube.
std::optional<std::size_t> match_fuzzy_kernel_variant(std::string_view name);
// 0 Leaf, 1 LinearLeaf, 2 Branch.
std::optional<std::size_t> match_node_variant(std::string_view name);
// 0 Identity, 1 Expm1.
std::optional<std::size_t> match_prediction_transform_variant(std::string_view name);
// Member position of a Branch body key, 5 for a key to skip.
std::size_t match_branch_field_name(std::string_view key);
// Member position of a Diagonal2D / Gaussian2D split body key, 6 for a key to skip.
std::size_t match_diagonal2d_field_name(std::string_view key);
std::size_t match_gaussian2d_field_name(std::string_view key);

// ---- reading, text and file paths (position in every message) ----
json::JsonStatus read_fuzzy_kernel(json::Reader& r, FuzzyKernel& out);
json::JsonStatus read_split(json::Reader& r, Split& out);
json::JsonStatus read_linear_leaf_model(json::Reader& r, LinearLeafModel& out);
json::JsonStatus read_node(json::Reader& r, Node& out);
json::JsonStatus read_tree(json::Reader& r, Tree& out);
// A JSON array of trees, in array order.
json::JsonStatus read_trees(json::Reader& r, std::vector<Tree>& out);
// The name string, or a one-key object holding null.
json::JsonStatus read_prediction_transform(json::Reader& r, PredictionTransform& out);

// ---- reading, parsed-value path (no positions) ----
json::JsonStatus read_fuzzy_kernel_value(const json::Value& v, FuzzyKernel& out);
json::JsonStatus read_split_value(const json::Value& v, Split& out);
json::JsonStatus read_linear_leaf_model_value(const json::Value& v, LinearLeafModel& out);
json::JsonStatus read_node_value(const json::Value& v, Node& out);
json::JsonStatus read_tree_value(const json::Value& v, Tree& out);
json::JsonStatus read_trees_value(const json::Value& v, std::vector<Tree>& out);
json::JsonStatus read_prediction_transform_value(const json::Value& v, PredictionTransform& out);

// ---- whole documents holding one tree ----
json::JsonResult<Tree> parse_tree_text(std::string_view text);
json::JsonResult<Tree> read_tree_file(std::FILE* file);

// ---- checks around saving and loading ----
// Containers open at the deepest point of a tree's JSON form, counting the
// tree object itself as 1.
std::size_t tree_json_depth(const Tree& tree);
// Refuses a tree that would be written but not read back: a non-finite float
// anywhere in it (named by member and node path, e.g. `gain` at root.left),
// or a nesting that, with `enclosing_levels` containers around the tree
// object, exceeds what the reader accepts.
CoreResult<void> check_tree_writable(const Tree& tree, std::size_t enclosing_levels);
// The invariants prediction relies on, for a tree read from a file: every
// dense feature index of a split or linear leaf below `n_features`, and a
// linear leaf's coefficients and features of equal lengths.
CoreResult<void> validate_tree_for_features(const Tree& tree, std::uint64_t n_features);

}  // namespace venlora::core

// Members of records declared through the record-mapping layer
// (std::vector<Tree>, std::optional<...>, ...) use these readers and writers.
namespace venlora::json {

template <>
struct Codec<core::Tree> {
  static constexpr std::string_view word = "struct Tree";
  static JsonStatus read(Reader& r, core::Tree& out) { return core::read_tree(r, out); }
  static JsonStatus from_value(const Value& v, core::Tree& out) { return core::read_tree_value(v, out); }
  static void write(Writer& w, const core::Tree& t) { core::write_tree(w, t); }
};
template <>
struct Codec<core::Node> {
  static constexpr std::string_view word = "enum Node";
  static JsonStatus read(Reader& r, core::Node& out) { return core::read_node(r, out); }
  static JsonStatus from_value(const Value& v, core::Node& out) { return core::read_node_value(v, out); }
  static void write(Writer& w, const core::Node& n) { core::write_node(w, n); }
};
template <>
struct Codec<core::Split> {
  static constexpr std::string_view word = "enum Split";
  static JsonStatus read(Reader& r, core::Split& out) { return core::read_split(r, out); }
  static JsonStatus from_value(const Value& v, core::Split& out) { return core::read_split_value(v, out); }
  static void write(Writer& w, const core::Split& s) { core::write_split(w, s); }
};
template <>
struct Codec<core::LinearLeafModel> {
  static constexpr std::string_view word = "struct LinearLeafModel";
  static JsonStatus read(Reader& r, core::LinearLeafModel& out) { return core::read_linear_leaf_model(r, out); }
  static JsonStatus from_value(const Value& v, core::LinearLeafModel& out) {
    return core::read_linear_leaf_model_value(v, out);
  }
  static void write(Writer& w, const core::LinearLeafModel& m) { core::write_linear_leaf_model(w, m); }
};
template <>
struct Codec<core::FuzzyKernel> {
  static constexpr std::string_view word = "enum FuzzyKernel";
  static JsonStatus read(Reader& r, core::FuzzyKernel& out) { return core::read_fuzzy_kernel(r, out); }
  static JsonStatus from_value(const Value& v, core::FuzzyKernel& out) { return core::read_fuzzy_kernel_value(v, out); }
  static void write(Writer& w, core::FuzzyKernel k) { core::write_fuzzy_kernel(w, k); }
};
template <>
struct Codec<core::PredictionTransform> {
  static constexpr std::string_view word = "enum PredictionTransform";
  static JsonStatus read(Reader& r, core::PredictionTransform& out) { return core::read_prediction_transform(r, out); }
  static JsonStatus from_value(const Value& v, core::PredictionTransform& out) {
    return core::read_prediction_transform_value(v, out);
  }
  static void write(Writer& w, core::PredictionTransform t) { core::write_prediction_transform(w, t); }
};

}  // namespace venlora::json
