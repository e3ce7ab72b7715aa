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
#include "py/forecasting/interval_levels.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/classes.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/pool.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"
#include "support/json/write.hpp"

namespace venlora::py {

namespace local = forecasting::local;

template <>
struct PyClass<local::NaiveForecaster> : TableClass<ids::NaiveForecaster> {};

template <>
struct PyClass<local::SeasonalNaiveForecaster> : TableClass<ids::SeasonalNaiveForecaster> {};

template <>
struct PyClass<local::ThetaForecaster> : TableClass<ids::ThetaForecaster> {};

template <>
struct PyClass<local::OptimizedThetaForecaster> : TableClass<ids::OptimizedThetaForecaster> {};

template <>
struct PyClass<local::ETSForecaster> : TableClass<ids::ETSForecaster> {};

template <>
struct PyClass<local::AutoARIMAForecaster> : TableClass<ids::AutoARIMAForecaster> {};

template <>
struct PyClass<local::KalmanForecaster> : TableClass<ids::KalmanForecaster> {};

template <>
struct PyClass<local::LocalLevelKalmanForecaster> : TableClass<ids::LocalLevelKalmanForecaster> {};

template <>
struct PyClass<local::AutoKalmanForecaster> : TableClass<ids::AutoKalmanForecaster> {};

template <>
struct PyClass<local::AutoLocalLevelKalmanForecaster> : TableClass<ids::AutoLocalLevelKalmanForecaster> {};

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
  if (!fitted) return fail(fitted);
  return none();
}

template <class F, RequiredArg Horizon>
Outcome local_predict(PyObject* self, const Call& call) {
  VL_PY(model, extract_ref<F>(self));
  VL_PY(horizon, call.required(Horizon, to_u64));
  VL_PY(result, detached([&] { return run_in_default_pool([&] { return (*model)->predict(*horizon); }); }));
  return into_py_object(std::move(*result));
}

// Compact, members sorted by key, non-finite numbers as null.
template <class F>
Outcome local_metadata_json(PyObject* self) {
  VL_PY(model, extract_ref<F>(self));
  return new_str(json::write_compact((*model)->metadata_json()));
}

// A class of the protocol: its constructor and the shared entries, under the
// class's identifiers.
template <class F, class Ids>
void register_local_forecaster(Registrar& r, ConstructorBody construct) {
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, local_fit<F, Ids::fit_args::frame>);
  r.method(Ids::predict, local_predict<F, Ids::predict_args::horizon>);
  r.noargs(Ids::metadata_json, local_metadata_json<F>);
  r.klass(Ids::klass, class_entry_of<F>());
}

// None, "additive" or "multiplicative" (exact) with the season length.
PyResult<std::optional<local::ThetaSeasonality>> parse_theta_seasonality(std::optional<std::uint64_t> season_length,
                                                                        const std::optional<std::string>& seasonality);

}  // namespace venlora::py
