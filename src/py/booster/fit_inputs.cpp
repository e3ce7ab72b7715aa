/*
 * Gathers the training inputs of a fit call, either from Python rows or from arrays, and reads
 * graph settings back from a model's leaf smoothing. Both input paths convert the arguments first,
 * then build the dataset, and return it with the targets and optional weights. The first failed
 * conversion ends the call.
 */
#include "py/booster/fit_inputs.hpp"

#include <algorithm>

#include "py/booster/dataset_args.hpp"

namespace venlora::py {

PyResult<FitInputs> row_fit_inputs(const Call& call, RowFitPositions at) {
  // Converted in signature order, so the first bad argument is the one reported.
  std::vector<std::size_t> order = {at.x, at.y, at.weight, at.sets, at.schema};
  // The positions must all differ: the chain below takes the first that matches, so a shared one
  // would leave another value unset when it is dereferenced at the end.
  std::sort(order.begin(), order.end());
  std::optional<RowsArg> x;
  std::optional<std::vector<double>> y, weight;
  std::optional<SparseSetsArg> sets;
  std::optional<std::string> schema;
  for (std::size_t i : order) {
    if (i == at.x) {
      VL_PY(v, call.required(RequiredArg{i}, to_rows));
      x = std::move(*v);
    } else if (i == at.y) {
      VL_PY(v, call.required(RequiredArg{i}, to_f64_list));
      y = std::move(*v);
    } else if (i == at.weight) {
      VL_PY(v, call.optional(NoneDefaultArg{i}, to_f64_list));
      weight = std::move(*v);
    } else if (i == at.sets) {
      if (at.sets_required) {
        VL_PY(v, call.required(RequiredArg{i}, to_sparse_sets));
        sets = std::move(*v);
      } else {
        VL_PY(v, call.optional(NoneDefaultArg{i}, to_sparse_sets));
        sets = std::move(*v);
      }
    } else {
      VL_PY(v, call.optional(NoneDefaultArg{i}, to_text));
      schema = std::move(*v);
    }
  }
  VL_PY(dataset, extract_dataset(std::move(*x), std::move(sets), std::move(schema)));
  return FitInputs{std::move(*dataset), std::move(*y), std::move(weight)};
}

PyResult<FitInputs> array_fit_inputs(const Call& call, ArrayFitArgs at) {
  VL_PY(x, call.required(at.x, to_f64_matrix));
  VL_PY(y, call.required(at.y, to_f64_vector_array));
  VL_PY(w, call.optional(at.weight, to_f64_vector_array));
  VL_PY(offsets, call.optional(at.offsets, to_u64_columns));
  VL_PY(ids, call.optional(at.ids, to_u64_columns));
  VL_PY(schema, call.optional(at.schema, to_text));
  VL_PY(dataset, extract_sparse_dataset(*x, std::move(*offsets), std::move(*ids), std::move(*schema)));
  VL_PY(yv, copy_vector(*y));
  std::optional<std::vector<double>> weight;
  // w wraps an optional view: *w tells whether weights were given, and **w is the view itself.
  if (*w) {
    VL_PY(wv, copy_vector(**w));
    weight = std::move(*wv);
  }
  return FitInputs{std::move(*dataset), std::move(*yv), std::move(weight)};
}



GraphSettings graph_settings_of(const std::optional<core::GraphLeafSmoothing>& smoothing) {
  GraphSettings g;
  // Without smoothing the three graph arrays stay nullopt instead of becoming empty, with
  // smoothing 0.0 and 4 iterations.
  if (!smoothing) return g;
  g.indptr = smoothing->graph.indptr;
  g.indices = smoothing->graph.indices;
  g.weights = smoothing->graph.weights;
  g.smoothing = smoothing->lambda;
  g.iterations = smoothing->iterations;
  return g;
}

}  // namespace venlora::py
