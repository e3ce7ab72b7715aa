#pragma once
// The classical local forecaster classes: each holds one core forecaster by
// value, and fit, predict and metadata_json follow one protocol, so a class is
// its constructor plus the entries below. fit borrows the instance
// exclusively and runs the core fit detached, which replaces the fitted state
// only when it succeeds; predict and metadata_json borrow it shared.
#include <optional>
#include <string>
#include <vector>

#include "forecasting/local/forecasters/local_forecaster.hpp"
#include "py/forecasting/classes.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/classes.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/pool.hpp"
#include "py/runtime/results.hpp"
#include "support/json/write.hpp"

namespace venlora::py {

namespace local = forecasting::local;

template <>
struct PyClass<local::NaiveForecaster> {
  static constexpr const char* name = "NaiveForecaster";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

template <>
struct PyClass<local::SeasonalNaiveForecaster> {
  static constexpr const char* name = "SeasonalNaiveForecaster";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

template <>
struct PyClass<local::ThetaForecaster> {
  static constexpr const char* name = "ThetaForecaster";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

template <>
struct PyClass<local::OptimizedThetaForecaster> {
  static constexpr const char* name = "OptimizedThetaForecaster";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

template <>
struct PyClass<local::ETSForecaster> {
  static constexpr const char* name = "ETSForecaster";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

template <>
struct PyClass<local::AutoARIMAForecaster> {
  static constexpr const char* name = "AutoARIMAForecaster";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

template <>
struct PyClass<local::KalmanForecaster> {
  static constexpr const char* name = "KalmanForecaster";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

template <>
struct PyClass<local::LocalLevelKalmanForecaster> {
  static constexpr const char* name = "LocalLevelKalmanForecaster";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

template <>
struct PyClass<local::AutoKalmanForecaster> {
  static constexpr const char* name = "AutoKalmanForecaster";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

template <>
struct PyClass<local::AutoLocalLevelKalmanForecaster> {
  static constexpr const char* name = "AutoLocalLevelKalmanForecaster";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

void register_naive_forecaster(Registrar& r);
void register_seasonal_naive_forecaster(Registrar& r);
void register_theta_forecaster(Registrar& r);
void register_optimized_theta_forecaster(Registrar& r);
void register_ets_forecaster(Registrar& r);
void register_auto_arima_forecaster(Registrar& r);
void register_kalman_forecaster(Registrar& r);
void register_local_level_kalman_forecaster(Registrar& r);
void register_auto_kalman_forecaster(Registrar& r);
void register_auto_local_level_kalman_forecaster(Registrar& r);

template <class F, RequiredArg Frame>
Outcome local_fit(PyObject* self, const Call& call) {
  VL_PY(model, extract_mut<F>(self));
  VL_PY(frame, extract_arg<forecasting::ForecastFrame>(call.slots[Frame.index], call.spec.parameters[Frame.index]));
  auto fitted = detached([&] { return run_in_default_pool([&] { return (*model)->fit(**frame); }); });
  if (!fitted) return std::unexpected(map_core_error(std::move(fitted.error())));
  return none();
}

template <class F, RequiredArg Horizon>
Outcome local_predict(PyObject* self, const Call& call) {
  VL_PY(model, extract_ref<F>(self));
  VL_PY(horizon, call.required(Horizon, to_u64));
  auto result = detached([&] { return run_in_default_pool([&] { return (*model)->predict(*horizon); }); });
  if (!result) return std::unexpected(map_core_error(std::move(result.error())));
  return into_py_object(std::move(*result));
}

// Compact, members sorted by key, non-finite numbers as null.
template <class F>
Outcome local_metadata_json(PyObject* self) {
  VL_PY(model, extract_ref<F>(self));
  return new_str(json::write_compact((*model)->metadata_json()));
}

// The check shared by four constructors: every level finite and strictly
// between 0 and 1. The levels are then dropped: these models forecast points.
PyResult<void> check_interval_levels(const std::optional<std::vector<double>>& levels);

// None, "additive" or "multiplicative" (exact) with the season length.
PyResult<std::optional<local::ThetaSeasonality>> parse_theta_seasonality(std::optional<std::uint64_t> season_length,
                                                                        const std::optional<std::string>& seasonality);

}  // namespace venlora::py
