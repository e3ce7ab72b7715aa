// Scaled-error scores of multi-series forecasts and the ordering of named weights.
#include <map>

#include "core/forecasting/wrmsse.hpp"
#include "py/runtime/errors.hpp"
#include "py/forecasting/wrmsse.hpp"
#include "py/runtime/registry.hpp"
#include "py/interface/forecasting.hpp"
#include "support/json/value.hpp"
#include "support/json/write.hpp"

namespace venlora::py {

namespace {

PyResult<core::forecasting::WrmsseSeriesInput> to_series_input(PyObject* o) {
  auto items = to_tuple(o, 5);
  if (!items) return std::unexpected(std::move(items.error()));
  core::forecasting::WrmsseSeriesInput s;
  auto id = to_text((*items)[0]);
  if (!id) return std::unexpected(std::move(id.error()));
  s.series_id = std::move(*id);
  std::vector<double>* lists[3] = {&s.train, &s.actual, &s.forecast};
  for (int k = 0; k < 3; ++k) {
    auto values = to_f64_list((*items)[1 + k]);
    if (!values) return std::unexpected(std::move(values.error()));
    *lists[k] = std::move(*values);
  }
  auto weight = to_f64((*items)[4]);
  if (!weight) return std::unexpected(std::move(weight.error()));
  s.weight = *weight;
  return s;
}

PyResult<std::pair<std::string, double>> to_named_number(PyObject* o) {
  auto items = to_tuple(o, 2);
  if (!items) return std::unexpected(std::move(items.error()));
  auto name = to_text((*items)[0]);
  if (!name) return std::unexpected(std::move(name.error()));
  auto value = to_f64((*items)[1]);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::pair{std::move(*name), *value};
}

auto to_series_list(PyObject* o) { return to_list(o, to_series_input); }
auto to_named_number_list(PyObject* o) { return to_list(o, to_named_number); }

}  // namespace

Outcome body_rmsse_scale_value(PyObject*, const Call& call) {
  using A = args::rmsse_scale_value;
  auto train = call.required(A::train, to_f64_list);
  if (!train) return std::unexpected(std::move(train.error()));
  auto period = call.with_default(A::seasonal_period, to_u64);
  if (!period) return std::unexpected(std::move(period.error()));
  auto scale = detached([&] { return core::forecasting::rmsse_scale(*train, *period); });
  if (!scale) return std::unexpected(map_core_error(std::move(scale.error())));
  return new_float(*scale);
}

Outcome body_wrmsse_value(PyObject*, const Call& call) {
  using A = args::wrmsse_value;
  auto series = call.required(A::series, to_series_list);
  if (!series) return std::unexpected(std::move(series.error()));
  auto period = call.with_default(A::seasonal_period, to_u64);
  if (!period) return std::unexpected(std::move(period.error()));
  auto text = detached([&]() -> core::CoreResult<std::string> {
    auto report = VL_TRY(core::forecasting::wrmsse(*series, *period));
    json::Value rows = json::Value::array();
    for (const auto& s : report.series) {
      json::Value row = json::Value::object();
      row.set("series_id", s.series_id);
      row.set("weight", s.weight);
      row.set("normalized_weight", s.normalized_weight);
      row.set("scale", s.scale);
      row.set("rmsse", s.rmsse);
      row.set("contribution", s.contribution);
      rows.push(std::move(row));
    }
    json::Value out = json::Value::object();
    out.set("series", std::move(rows));
    out.set("wrmsse", report.wrmsse);
    return json::write_compact(out);
  });
  if (!text) return std::unexpected(map_core_error(std::move(text.error())));
  return new_str(*text);
}

Outcome body_aggregate_equal_level_wrmsse_value(PyObject*, const Call& call) {
  using A = args::aggregate_equal_level_wrmsse_value;
  auto levels = call.required(A::level_scores, to_named_number_list);
  if (!levels) return std::unexpected(std::move(levels.error()));
  auto text = detached([&]() -> core::CoreResult<std::string> {
    auto report = VL_TRY(core::forecasting::aggregate_equal_level_wrmsse(*levels));
    json::Value rows = json::Value::array();
    for (const auto& l : report.levels) {
      json::Value row = json::Value::object();
      row.set("level", l.level);
      row.set("wrmsse", l.wrmsse);
      row.set("level_weight", l.level_weight);
      row.set("contribution", l.contribution);
      rows.push(std::move(row));
    }
    json::Value out = json::Value::object();
    out.set("levels", std::move(rows));
    out.set("wrmsse", report.wrmsse);
    return json::write_compact(out);
  });
  if (!text) return std::unexpected(map_core_error(std::move(text.error())));
  return new_str(*text);
}

Outcome body_ordered_nonnegative_weights_value(PyObject*, const Call& call) {
  using A = args::ordered_nonnegative_weights_value;
  auto ids = call.required(A::ids, to_text_list);
  if (!ids) return std::unexpected(std::move(ids.error()));
  auto raw = call.required(A::raw_weights, to_named_number_list);
  if (!raw) return std::unexpected(std::move(raw.error()));
  // Keyed in byte order of the ids; an id listed twice appears once.
  auto weights = detached([&]() -> core::CoreResult<std::map<std::string, double>> {
    auto ordered = VL_TRY(core::forecasting::normalized_ordered_weights(*ids, *raw));
    std::map<std::string, double> out;
    for (const auto& [id, w] : ordered) out[id] = w;
    return out;
  });
  if (!weights) return std::unexpected(map_core_error(std::move(weights.error())));
  PyObject* dict = PyDict_New();
  if (!dict) return std::unexpected(fetch_error());
  Ref result = Ref::steal(dict);
  for (const auto& [id, w] : *weights) {
    Ref key = new_str(id);
    Ref value = new_float(w);
    if (PyDict_SetItem(dict, key.get(), value.get()) < 0) return std::unexpected(fetch_error());
  }
  return result;
}


}  // namespace venlora::py
