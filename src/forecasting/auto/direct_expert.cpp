/*
 * Gives two different direct forecasters one expert interface by holding either in a variant and
 * passing each call to the one held; the horizon count is fixed at creation.
 */
#include "forecasting/auto/direct_expert.hpp"

#include "forecasting/global/lag_forecaster.hpp"

namespace venlora::forecasting {

CoreResult<DirectForecastExpert> DirectForecastExpert::create(Inner inner, std::string_view name,
                                                              std::uint64_t fit_horizon) {
  if (fit_horizon == 0) return invalid_input("auto direct fit horizon must be positive");
  return DirectForecastExpert(std::move(inner), name, fit_horizon);
}

CoreResult<void> DirectForecastExpert::fit(const ForecastFrame& frame) {
  // Runs before the inner fit, so a bad frame is reported under the candidate's name and the inner
  // forecaster is left untouched.
  VL_CHECK(check_observed_regular_frame(frame, name_));
  return std::visit([&](auto& f) { return f.fit(frame, fit_horizon_); }, inner_);
}

CoreResult<ForecastResult> DirectForecastExpert::predict(std::uint64_t horizon) const {
  // The requested horizon is passed on unchanged and is not compared with fit_horizon_ here.
  return std::visit([&](const auto& f) { return f.predict(horizon); }, inner_);
}

json::Value DirectForecastExpert::metadata_json() const {
  json::Value v = json::Value::object();
  v.set("fit_horizon", fit_horizon_);
  v.set("inner", std::visit([](const auto& f) { return f.metadata_json(); }, inner_));
  v.set("mode", name_);
  return v;
}

}  // namespace venlora::forecasting
