#pragma once
// What the fit methods of the boosted models share: their training inputs
// converted from rows or arrays, and the names of the core's option values.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/data/matrix.hpp"
#include "core/graph_regularization.hpp"
#include "core/tree/node.hpp"
#include "py/args.hpp"

namespace venlora::py {

struct FitInputs {
  core::Dataset dataset;
  std::vector<double> y;
  std::optional<std::vector<double>> sample_weight;
};

// Row-form inputs: the positions of x, y, sample_weight, sparse_sets and
// feature_schema_json in the signature (they differ between fit and fit_mixed);
// the sparse sets are required when `sets_required`.
struct RowFitPositions {
  std::size_t x, y, weight, sets, schema;
  bool sets_required = false;
};
PyResult<FitInputs> row_fit_inputs(const Call& call, RowFitPositions at);
// Array-form inputs: (x, y, sample_weight, sparse_offsets, sparse_ids, feature_schema_json).
PyResult<FitInputs> array_fit_inputs(const Call& call);

const char* fuzzy_kernel_name(core::FuzzyKernel kernel);

// The graph settings of a model read back from its leaf smoothing.
struct GraphSettings {
  std::optional<std::vector<std::uint64_t>> indptr;
  std::optional<std::vector<std::uint64_t>> indices;
  std::optional<std::vector<double>> weights;
  double smoothing = 0.0;
  std::uint64_t iterations = 4;
};
GraphSettings graph_settings_of(const std::optional<core::GraphLeafSmoothing>& smoothing);

}  // namespace venlora::py
