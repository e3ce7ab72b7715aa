// PiecewiseLinearSeasonalForecaster.fit, predict and metadata_json. Every
// prediction runs on a deep copy carrying the call's options, validated
// again, so the instance never changes.
#include <fmt/format.h>

#include "py/forecasting/local_forecasters.hpp"
#include "py/forecasting/piecewise/piecewise_class.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py::piecewise {

Outcome construct_piecewise(PyTypeObject* type, const Call& call);

namespace {

using Forecaster = pw::PiecewiseLinearSeasonalForecaster;

PyResult<void> check_timestamp_count(std::size_t count, std::uint64_t horizon) {
  if (count == horizon) return {};
  return value_error(fmt::format("future_timestamps length must match horizon; got {} timestamps for horizon {}", count, horizon));
}

template <class Work>
Outcome predict_detached(Work&& work) {
  auto result = detached([&] { return run_in_default_pool(std::forward<Work>(work)); });
  if (!result) return std::unexpected(map_core_error(std::move(result.error())));
  return into_py_object(std::move(*result));
}

Outcome predict(PyObject* self, const Call& call) {
  using A = args::PiecewiseLinearSeasonalForecaster_predict;
  VL_PY(model, extract_ref<Forecaster>(self));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(future_regressors, call.optional(A::future_regressors, to_future_regressors));
  VL_PY(future_by_series, call.optional(A::future_regressors_by_series, to_future_regressors_by_series));
  VL_PY(levels, call.optional(A::prediction_interval_levels, to_f64_list));
  VL_PY(samples, call.optional(A::uncertainty_samples, to_u64));
  VL_PY(trend_adjustments, call.optional(A::trend_adjustments, to_trend_adjustments));
  VL_PY(trend_by_series, call.optional(A::trend_adjustments_by_series, to_trend_adjustments_by_series));
  VL_PY(timestamps, call.optional(A::future_timestamps, to_text_list));
  VL_PY(timestamps_by_series, call.optional(A::future_timestamps_by_series, to_name_text_list_dict));

  VL_PY(levels_ok, check_level_values(*levels));
  Forecaster copy = **model;  // deep: configuration and fitted state
  pw::PiecewisePredictionOverrides overrides{std::move(*future_regressors), std::move(*future_by_series),
                                             std::move(*trend_adjustments), std::move(*trend_by_series),
                                             std::move(*levels), std::nullopt, *samples};
  if (auto applied = copy.apply_prediction_overrides(std::move(overrides)); !applied)
    return std::unexpected(map_core_error(std::move(applied.error())));

  if (*timestamps && *timestamps_by_series)
    return value_error("pass either future_timestamps or future_timestamps_by_series, not both");
  if (*timestamps_by_series) {
    pw::TimestampsBySeries by_series;
    for (const auto& [id, texts] : **timestamps_by_series) {
      VL_PY(parsed, parse_timestamp_list(texts));
      VL_PY(count_ok, check_timestamp_count(parsed->size(), *horizon));
      by_series.emplace_hint(by_series.end(), id, std::move(*parsed));
    }
    return predict_detached([&] { return copy.validate_future_timestamps_by_series(std::move(by_series)); });
  }
  if (*timestamps) {
    VL_PY(parsed, parse_timestamp_list(**timestamps));
    VL_PY(count_ok, check_timestamp_count(parsed->size(), *horizon));
    auto ids = copy.fitted_series_ids();
    if (!ids) return std::unexpected(map_core_error(std::move(ids.error())));
    pw::TimestampsBySeries by_series;
    for (const auto& id : *ids) by_series.emplace_hint(by_series.end(), id, *parsed);
    return predict_detached([&] { return copy.validate_future_timestamps_by_series(std::move(by_series)); });
  }
  return predict_detached([&] { return copy.predict(*horizon); });
}

}  // namespace
}  // namespace venlora::py::piecewise

namespace venlora::py {

void register_piecewise(Registrar& r) {
  using Ids = ids::PiecewiseLinearSeasonalForecaster;
  using F = pw::PiecewiseLinearSeasonalForecaster;
  r.constructor(Ids::constructor, piecewise::construct_piecewise);
  r.method(Ids::fit, local_fit<F, args::PiecewiseLinearSeasonalForecaster_fit::frame>);
  r.method(Ids::predict, piecewise::predict);
  r.noargs(Ids::metadata_json, local_metadata_json<F>);
  r.klass(Ids::klass, class_entry_of<F>());
}

}  // namespace venlora::py
