#pragma once
// What the fit methods of the boosted models share: their training inputs
// converted from rows or arrays, and the names of the core's option values.
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/data/matrix.hpp"
#include "core/tree/graph/regularization.hpp"
#include "core/tree/growth.hpp"
#include "py/runtime/args.hpp"
#include "py/booster/constructor_args.hpp"
#include "py/booster/options.hpp"

namespace venlora::py {

struct FitInputs {
  core::Dataset dataset;
  std::vector<double> y;
  std::optional<std::vector<double>> sample_weight;
  std::vector<std::uint64_t> groups;  // the ranker's query group sizes
};

// Row-form inputs: the positions of x, y, sample_weight, sparse_sets and
// feature_schema_json in the signature (they differ between fit and fit_mixed);
// the sparse sets are required when `sets_required`.
struct RowFitPositions {
  std::size_t x, y, weight, sets, schema;
  bool sets_required = false;
  std::optional<std::size_t> groups;
};
PyResult<FitInputs> row_fit_inputs(const Call& call, RowFitPositions at);
// Array-form inputs: x, y, sample_weight, sparse_offsets, sparse_ids, feature_schema_json.
struct ArrayFitArgs {
  RequiredArg x, y;
  NoneDefaultArg weight, offsets, ids, schema;
  std::optional<RequiredArg> groups;
};
template <class A>
constexpr ArrayFitArgs array_fit_args() {
  ArrayFitArgs at{A::x, A::y, A::sample_weight, A::sparse_offsets, A::sparse_ids, A::feature_schema_json, std::nullopt};
  if constexpr (requires { A::groups; }) at.groups = A::groups;
  return at;
}
PyResult<FitInputs> array_fit_inputs(const Call& call, ArrayFitArgs at);
// The row-form positions of a fit method's arguments.
template <class A>
constexpr RowFitPositions row_fit_positions() {
  constexpr bool sets_required = std::is_same_v<std::remove_cv_t<decltype(A::sparse_sets)>, RequiredArg>;
  RowFitPositions at{A::x.index, A::y.index, A::sample_weight.index, A::sparse_sets.index, A::feature_schema_json.index,
                     sets_required, std::nullopt};
  if constexpr (requires { A::groups; }) at.groups = A::groups.index;
  return at;
}

// The graph settings of a model read back from its leaf smoothing.
struct GraphSettings {
  std::optional<std::vector<std::uint64_t>> indptr;
  std::optional<std::vector<std::uint64_t>> indices;
  std::optional<std::vector<double>> weights;
  double smoothing = 0.0;
  std::uint64_t iterations = 4;
};
GraphSettings graph_settings_of(const std::optional<core::GraphLeafSmoothing>& smoothing);

// The shared settings read back from a stored training configuration (the
// regressor's BoosterConfig or the classifier's settings: same member names).
template <class Config>
void restore_common_settings(const Config& c, CommonBoosterArgs& a) {
  a.tree = c.tree;
  a.splitters.clear();
  for (const auto& k : c.tree.splitters) a.splitters.push_back(format_splitter(k));
  a.leaf_predictor = core::traits_of(c.tree.leaf_predictor).python_name;
  a.fuzzy_kernel = core::traits_of(c.tree.fuzzy_kernel).python_name;
  GraphSettings g = graph_settings_of(c.graph_leaf_smoothing);
  a.graph_indptr = std::move(g.indptr);
  a.graph_indices = std::move(g.indices);
  a.graph_weights = std::move(g.weights);
  a.graph_smoothing = g.smoothing;
  a.graph_smoothing_iterations = g.iterations;
}

// Without a stored configuration: the fallbacks of a loaded model.
inline void fallback_common_settings(CommonBoosterArgs& a) {
  a.splitters = {"axis"};
  a.tree.splitters = {core::SplitterKind{core::AxisSplitter{}}};
  a.tree.max_depth = 1;
  a.tree.min_samples_leaf = 1;
  a.tree.min_gain = 0.0;
}

}  // namespace venlora::py
