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
#include "support/json/reader.hpp"
#include "support/json/value.hpp"
#include "support/json/write.hpp"

namespace venlora::core {

// ---- writing (members in field order; non-finite floats become null) ----
void write_fuzzy_kernel(json::Writer& w, FuzzyKernel kernel);
void write_split(json::Writer& w, const Split& split);
void write_linear_leaf_model(json::Writer& w, const LinearLeafModel& model);
void write_node(json::Writer& w, const Node& node);
void write_tree(json::Writer& w, const Tree& tree);

// ---- variant and member names ----
// Variant index of a split name (0 Axis .. 6 Fuzzy), none for any other name.
std::optional<std::size_t> match_split_variant(std::string_view name);
// 0 Linear (also "triangular"), 1 Gaussian, ... 5 Tricube.
std::optional<std::size_t> match_fuzzy_kernel_variant(std::string_view name);
// 0 Leaf, 1 LinearLeaf, 2 Branch.
std::optional<std::size_t> match_node_variant(std::string_view name);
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

// ---- reading, parsed-value path (no positions) ----
json::JsonStatus read_fuzzy_kernel_value(const json::Value& v, FuzzyKernel& out);
json::JsonStatus read_split_value(const json::Value& v, Split& out);
json::JsonStatus read_linear_leaf_model_value(const json::Value& v, LinearLeafModel& out);
json::JsonStatus read_node_value(const json::Value& v, Node& out);
json::JsonStatus read_tree_value(const json::Value& v, Tree& out);
json::JsonStatus read_trees_value(const json::Value& v, std::vector<Tree>& out);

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
