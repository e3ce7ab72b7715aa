#pragma once
// The JSON form of trees: a tree is {"root": node}; nodes and splits are
// externally tagged struct variants ({"Leaf":{...}}, {"Axis":{...}}), a
// branch holding its split and both children, a fuzzy split its base split;
// fuzzy kernels and prediction transforms by name ("triangular" reads as
// Linear). Declared in node_json.cpp. Also the checks around saving and
// loading a tree.
#include <cstddef>
#include <cstdint>

#include "core/error.hpp"
#include "core/tree/node.hpp"
#include "core/tree/prediction_transform.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<core::Tree> : DeclaredCodec<core::Tree> {};
extern template struct DeclaredCodec<core::Tree>;
template <>
struct Codec<core::Node> : DeclaredCodec<core::Node> {};
extern template struct DeclaredCodec<core::Node>;
template <>
struct Codec<core::Split> : DeclaredCodec<core::Split> {};
extern template struct DeclaredCodec<core::Split>;
template <>
struct Codec<core::LinearLeafModel> : DeclaredCodec<core::LinearLeafModel> {};
extern template struct DeclaredCodec<core::LinearLeafModel>;
template <>
struct Codec<core::FuzzyKernel> : DeclaredCodec<core::FuzzyKernel> {};
extern template struct DeclaredCodec<core::FuzzyKernel>;
template <>
struct Codec<core::PredictionTransform> : DeclaredCodec<core::PredictionTransform> {};
extern template struct DeclaredCodec<core::PredictionTransform>;

}  // namespace venlora::json

namespace venlora::core {

// Containers open at the deepest point of a tree's JSON form, counting the
// tree object itself as 1.
std::size_t tree_json_depth(const Tree& tree);
// Refuses a tree that would be written but not read back: a non-finite float
// anywhere in it (named by member and node path, e.g. `gain` at root.left),
// or a nesting that, with `enclosing_levels` containers around the tree
// object, exceeds what the reader accepts.
CoreResult<void> check_tree_writable(const Tree& tree, std::size_t enclosing_levels);
// Whether every number the tree holds is finite (what a fit checks before
// it hands a model over).
bool tree_is_finite(const Tree& tree);
// The invariants prediction relies on, for a tree read from a file: every
// dense feature index of a split or linear leaf below `n_features`, and a
// linear leaf's coefficients and features of equal lengths.
CoreResult<void> validate_tree_for_features(const Tree& tree, std::uint64_t n_features);

}  // namespace venlora::core
