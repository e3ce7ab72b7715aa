// Scaled-error scores of multi-series forecasts and the ordering of named weights.
#include <map>

#include "forecasting/wrmsse.hpp"
#include "forecasting/wrmsse_json.hpp"
#include "py/runtime/errors.hpp"
#include "py/forecasting/wrmsse.hpp"
#include "py/runtime/registry.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {

namespace wrmsse_functions {
namespace {

// Reads one series from a 5-tuple in the fixed order id, train, actual, forecast, weight.
PyResult<forecasting::WrmsseSeriesInput> to_series_input(PyObject* o) {
  VL_PY(items, to_tuple(o, 5));
  forecasting::WrmsseSeriesInput s;
  VL_PY(id, to_text((*items)[0]));
  s.series_id = std::move(*id);
  // The order of these pointers must match tuple items 1 to 3: k = 0 reads item 1 into train, k =
  // 2 reads item 3 into forecast. All three have the same type, so a swapped pair would compile
  // and quietly change the score.
  std::vector<double>* lists[3] = {&s.train, &s.actual, &s.forecast};
  for (int k = 0; k < 3; ++k) {
    VL_PY(values, to_f64_list((*items)[1 + k]));
    *lists[k] = std::move(*values);
  }
  VL_PY(weight, to_f64((*items)[4]));
  s.weight = *weight;
  return s;
}

// Serves both the level scores and the raw weights, which arrive as (name, number) pairs.
PyResult<std::pair<std::string, double>> to_named_number(PyObject* o) {
  VL_PY(items, to_tuple(o, 2));
  VL_PY(name, to_text((*items)[0]));
  VL_PY(value, to_f64((*items)[1]));
  return std::pair{std::move(*name), *value};
}

auto to_series_list(PyObject* o) { return to_list(o, to_series_input); }
auto to_named_number_list(PyObject* o) { return to_list(o, to_named_number); }

}  // namespace
}  // namespace wrmsse_functions

Outcome body_rmsse_scale_value(PyObject*, const Call& call) {
  using A = args::rmsse_scale_value;
  VL_PY(train, call.required(A::train, to_f64_list));
  VL_PY(period, call.with_default(A::seasonal_period, to_u64));
  // The list was already converted to C++ doubles, so the computation needs no Python object while
  // detached. The error is turned into a Python exception afterwards, once attached again.
  auto scale = detached([&] { return forecasting::rmsse_scale(*train, *period); });
  if (!scale) return fail(scale);
  return new_float(*scale);
}

Outcome body_wrmsse_value(PyObject*, const Call& call) {
  using namespace wrmsse_functions;
  using A = args::wrmsse_value;
  VL_PY(series, call.required(A::series, to_series_list));
  VL_PY(period, call.with_default(A::seasonal_period, to_u64));
  return to_py(detached([&] { return forecasting::wrmsse(*series, *period); }));
}

Outcome body_aggregate_equal_level_wrmsse_value(PyObject*, const Call& call) {
  using namespace wrmsse_functions;
  using A = args::aggregate_equal_level_wrmsse_value;
  VL_PY(levels, call.required(A::level_scores, to_named_number_list));
  return to_py(detached([&] { return forecasting::aggregate_equal_level_wrmsse(*levels); }));
}

Outcome body_ordered_nonnegative_weights_value(PyObject*, const Call& call) {
  using namespace wrmsse_functions;
  using A = args::ordered_nonnegative_weights_value;
  VL_PY(ids, call.required(A::ids, to_text_list));
  VL_PY(raw, call.required(A::raw_weights, to_named_number_list));
  // Keyed in byte order of the ids; an id listed twice appears once.
  VL_PY(weights, detached([&]() -> core::CoreResult<std::map<std::string, double>> {
    // An error leaves the lambda here as a core error, which is why the lambda spells out its
    // return type.
    auto ordered = VL_TRY(forecasting::normalized_ordered_weights(*ids, *raw));
    std::map<std::string, double> out;
    // Plain assignment, so the last weight stored for a repeated id stays. Pairs b 0.4 and a 0.6
    // come out as a, then b.
    for (const auto& [id, w] : ordered) out[id] = w;
    return out;
  }));
  PyObject* dict = PyDict_New();
  if (!dict) return std::unexpected(fetch_error());
  // From here `result` owns the dict, so an error return in the loop also releases the half-filled
  // dict.
  Ref result = Ref::steal(dict);
  for (const auto& [id, w] : *weights) {
    Ref key = new_str(id);
    Ref value = new_float(w);
    // PyDict_SetItem takes its own references, so `key` and `value` still release theirs each
    // round. Python dicts keep insertion order, so callers see the map's order.
    if (PyDict_SetItem(dict, key.get(), value.get()) < 0) return std::unexpected(fetch_error());
  }
  return result;
}


}  // namespace venlora::py
