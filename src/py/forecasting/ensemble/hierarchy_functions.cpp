// forecast_hierarchy_reconcile_value and forecast_parse_frequency.
#include <optional>
#include <string>
#include <vector>

#include "forecasting/frequency.hpp"
#include "forecasting/hierarchy/reconcile.hpp"
#include "forecasting/hierarchy/reconcile_json.hpp"
#include "py/forecasting/ensemble/ensemble.hpp"
#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {

namespace hierarchy_functions {
namespace {

namespace hc = forecasting::hierarchy;

// Turns one (id, parent) pair into a node. Python None as parent leaves the optional empty, so
// ("total", None) has no parent while ("north", "total") has the parent "total". An empty string
// is not None and is kept as a parent id.
PyResult<hc::HierarchyNode> to_node(PyObject* o) {
  VL_PY(items, to_tuple(o, 2));
  VL_PY(id, to_text((*items)[0]));
  hc::HierarchyNode node{std::move(*id), std::nullopt};
  if ((*items)[1] != Py_None) {
    VL_PY(parent, to_text((*items)[1]));
    node.parent = std::move(*parent);
  }
  return node;
}

PyResult<std::vector<hc::HierarchyNode>> to_node_list(PyObject* o) { return to_list(o, to_node); }
PyResult<std::vector<std::vector<double>>> to_rows(PyObject* o) { return to_list(o, to_f64_list); }

// Works in stages: every argument is converted, then the hierarchy is built, then the method is
// chosen, and only then are the forecasts reconciled. A shrinkage of the wrong type is therefore
// refused even for bottom_up, which never reads it.
Outcome body_forecast_hierarchy_reconcile_value(PyObject*, const Call& call) {
  using A = args::forecast_hierarchy_reconcile_value;
  VL_PY(nodes, call.required(A::hierarchy, to_node_list));
  VL_PY(base, call.required(A::base_forecasts, to_rows));
  VL_PY(method_name, call.with_default(A::method, to_text));
  // An optional argument has two layers: the outer one is the conversion's result, the inner one
  // says whether a value was given. Hence *variances is tested below and **variances is read.
  VL_PY(variances, call.optional(A::variances, to_f64_list));
  VL_PY(residuals, call.optional(A::residuals, to_rows));
  VL_PY(shrinkage, call.with_default(A::shrinkage, to_f64));
  VL_PY(level, call.optional(A::level, to_u64));
  VL_PY(backend, call.optional(A::backend, to_text));
  // The hierarchy is checked before the method is looked at.
  VL_PY(hierarchy, hc::ForecastHierarchy::create(std::move(*nodes)));
  hc::ReconciliationMethod method;
  const std::string& name = *method_name;
  if (name == "bottom_up") {
    method = hc::BottomUp{};
  } else if (name == "top_down") {
    method = hc::TopDown{};
  } else if (name == "middle_out") {
    // The test is for presence, not value, so level=0 counts as given.
    if (!*level) return value_error("middle_out reconciliation requires level");
    method = hc::MiddleOut{**level};
  } else if (name == "ols") {
    method = hc::Ols{};
  } else if (name == "wls") {
    if (!*variances) return value_error("wls reconciliation requires variances");
    method = hc::Wls{std::move(**variances)};
  } else if (name == "min_trace" || name == "mint") {
    // Both spellings lead here, and the message says min_trace for either. This is the only branch
    // that reads shrinkage.
    if (!*residuals) return value_error("min_trace reconciliation requires residuals");
    method = hc::MinTrace{std::move(**residuals), *shrinkage};
  } else {
    return value_error("unsupported reconciliation method " + name);
  }
  // All inputs are native values by now, so the work needs no Python object. The lambda names its
  // return type so that the early error return of VL_TRY and the final report share one type.
  return to_py(detached([&] { return run_in_default_pool([&]() -> core::CoreResult<hc::ReconciliationReport> {
    // The hierarchy, method and backend are moved from here on and must not be read again; the
    // base forecasts are only read. An omitted backend arrives as an empty optional, which leaves
    // the choice to create.
    auto reconciler = VL_TRY(hc::HierarchyReconciler::create(std::move(*hierarchy), std::move(method), std::move(*backend)));
    return hc::reconcile_hierarchy_report(reconciler, *base);
  }); }));
}

// Answers with the name of the parsed frequency, not with the caller's text, so the two may differ
// in spelling.
Outcome body_forecast_parse_frequency(PyObject*, const Call& call) {
  using A = args::forecast_parse_frequency;
  VL_PY(value, call.required(A::value, to_text));
  VL_PY(frequency, forecasting::ForecastFrequency::parse(*value));
  return new_str(frequency->name());
}

}  // namespace
}  // namespace hierarchy_functions

void register_hierarchy_functions(Registrar& r) {
  using namespace hierarchy_functions;
  r.function(ids::forecast_hierarchy_reconcile_value, body_forecast_hierarchy_reconcile_value);
  r.function(ids::forecast_parse_frequency, body_forecast_parse_frequency);
}

}  // namespace venlora::py
