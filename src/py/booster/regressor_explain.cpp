// VenloraRegressor: per-tree additive rows, exact TreeSHAP contributions and
// their base value, and the ensemble export for external exact explainers.
#include "core/explain/ensemble_export.hpp"
#include "core/explain/tree_shap.hpp"
#include "py/booster/dataset_args.hpp"
#include "py/booster/native.hpp"
#include "py/interface/booster.hpp"
#include "py/runtime/artifacts.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/pool.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"
#include "support/json/write.hpp"

namespace venlora::py {

namespace venlora_regressor_explanations {
namespace {

using Regressor = NativeRegressor;
using Ids = ids::VenloraRegressor;

// Expects a fitted instance, which the caller has checked. The dataset is only referenced, so it
// must stay alive in the caller until the pooled run returns.
Outcome additive_rows(const Regressor& r, const core::Dataset& dataset) {
  const core::Model& m = *r.model;
  VL_PY(rows, detached([&] {
    return run_in_cached_thread_pool(r.settings.common.n_threads,
                                     [&] { return core::predict_contributions(m.ensemble_view(), dataset); });
  }));
  return to_py(*rows);
}

// Follows the same steps as the regressor's predict, with rows and optional sparse sets, but
// returns a row of values for each input and not a single prediction.
Outcome predict_additive(PyObject* self, const Call& call) {
  using A = args::VenloraRegressor_predict_additive;
  VL_PY(r, extract_ref<Regressor>(self));
  VL_PY(x, call.required(A::x, to_rows));
  VL_PY(sets, call.optional(A::sparse_sets, to_sparse_sets));
  // Comes after argument conversion and before the dataset is built, and guards the dereference of
  // the model in additive_rows.
  if (!(*r)->model) return not_fitted<Regressor>();
  VL_PY(dataset, extract_dataset(std::move(*x), std::move(*sets), std::nullopt));
  return additive_rows(**r, *dataset);
}

// Array form of predict_additive. It skips the Dataset and passes a matrix view with the optional
// sparse columns straight to the core.
Outcome predict_additive_arrays(PyObject* self, const Call& call) {
  using A = args::VenloraRegressor_predict_additive_arrays;
  VL_PY(r, extract_ref<Regressor>(self));
  VL_PY(x, call.required(A::x, to_f64_matrix));
  VL_PY(offsets, call.optional(A::sparse_offsets, to_u64_columns));
  VL_PY(ids, call.optional(A::sparse_ids, to_u64_columns));
  if (!(*r)->model) return not_fitted<Regressor>();
  // Accepts either memory order but must run before the pointer is wrapped in a span, which has no
  // notion of strides.
  VL_CHECK(require_contiguous(*x));
  const Regressor& reg = **r;
  const core::Model& m = *reg.model;
  const auto n = static_cast<std::uint64_t>(x->shape[0]), cols = static_cast<std::uint64_t>(x->shape[1]);
  // Stays empty for a row-major array. It is declared outside the branch because the span may
  // point into it for the whole run.
  std::vector<double> copy;
  std::span<const double> values;
  if (x->c_contiguous) {
    values = std::span<const double>(reinterpret_cast<const double*>(x->data), n * cols);
  } else {
    copy = copy_row_major(*x);
    values = copy;
  }
  // Omitted sparse columns become empty lists, so the view below has the same shape whether or not
  // they were given.
  ColumnsArg off = *offsets ? std::move(**offsets) : ColumnsArg{};
  ColumnsArg id = *ids ? std::move(**ids) : ColumnsArg{};
  // Sparse columns, when given, are always validated: no flat-form shortcut.
  VL_PY(rows, detached([&] {
    return run_in_cached_thread_pool(reg.settings.common.n_threads, [&] {
      return core::predict_contributions_matrix(m.ensemble_view(), core::MatrixView{n, cols, values, off, id});
    });
  }));
  return to_py(*rows);
}

// Takes no sparse columns and gets one flat buffer back from the core, which is cut into rows only
// at the end.
Outcome predict_feature_contributions_arrays(PyObject* self, const Call& call) {
  using A = args::VenloraRegressor_predict_feature_contributions_arrays;
  VL_PY(r, extract_ref<Regressor>(self));
  VL_PY(x, call.required(A::x, to_f64_matrix));
  if (!(*r)->model) return not_fitted<Regressor>();
  // Stricter than the other array methods: a column-major array is refused here and not copied,
  // because the span below reads the caller's memory directly as rows.
  if (!x->c_contiguous) return type_error("The given array is not contiguous");
  const Regressor& reg = **r;
  const core::Model& m = *reg.model;
  const auto n = static_cast<std::uint64_t>(x->shape[0]), cols = static_cast<std::uint64_t>(x->shape[1]);
  std::span<const double> values(reinterpret_cast<const double*>(x->data), n * cols);
  VL_PY(flat, detached([&] {
    return run_in_cached_thread_pool(reg.settings.common.n_threads,
                                     [&] { return core::feature_contributions(m, n, cols, values); });
  }));
  // Each row holds one value per feature plus one more. With 4 features the width is 5, so a
  // buffer of 50 values becomes 50 / 5 = 10 rows. The added one also keeps the divisor from being
  // zero for a model without features.
  const std::size_t width = static_cast<std::size_t>(m.feature_count) + 1;
  return to_py(RowMajorRows{*flat, flat->size() / width, width});
}

// Depends on the model alone and takes no data. It runs on the calling thread without the pool,
// and an error from the core is passed on to the caller.
Outcome feature_contribution_base_value(PyObject* self) {
  VL_PY(r, extract_ref<Regressor>(self));
  if (!(*r)->model) return not_fitted<Regressor>();
  VL_PY(base, core::feature_contribution_base_value(*(*r)->model));
  return new_float(*base);
}

// The core builds a JSON document first and only the writing turns it into text, so a model that
// cannot be exported fails before any string is made.
Outcome tree_shap_ensemble_json(PyObject* self) {
  VL_PY(r, extract_ref<Regressor>(self));
  if (!(*r)->model) return not_fitted<Regressor>();
  VL_PY(document, core::tree_shap_ensemble(*(*r)->model));
  return new_str(json::write_compact(*document));
}

}  // namespace
}  // namespace venlora_regressor_explanations

// The last two entries use noargs because their functions take only the instance; the others
// receive a Call holding the arguments.
void register_regressor_explanations(Registrar& reg) {
  using namespace venlora_regressor_explanations;
  reg.method(Ids::predict_additive, predict_additive);
  reg.method(Ids::predict_additive_arrays, predict_additive_arrays);
  reg.method(Ids::predict_feature_contributions_arrays, predict_feature_contributions_arrays);
  reg.noargs(Ids::feature_contribution_base_value, feature_contribution_base_value);
  reg.noargs(Ids::tree_shap_ensemble_json, tree_shap_ensemble_json);
}

}  // namespace venlora::py
