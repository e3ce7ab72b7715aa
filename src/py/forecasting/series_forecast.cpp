// utility_series_forecast: one plain series forecast by a classical local
// model chosen by name, with JSON parameters and the function's own defaults.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "forecasting/frequency.hpp"
#include "forecasting/local/forecasters/local_forecaster.hpp"
#include "py/forecasting/kalman_filters.hpp"
#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/runtime.hpp"
#include "support/json/reader.hpp"
#include "support/json/value.hpp"

namespace venlora::py {

namespace series_forecast_function {
namespace {

namespace fc = forecasting;
using core::CoreResult;
using json::Value;

// The parameter readers: nothing when the parameters are not an object or the
// key is absent or null.
const Value* param(const Value& params, std::string_view key) {
  // Parameters that are valid JSON but not an object, such as [1, 2], behave as if none were
  // given. The returned pointer leads into params, which must stay alive and unchanged while it is
  // used.
  if (!params.is_object()) return nullptr;
  const Value* v = params.find(key);
  // An explicit null counts as absent, so {"alpha": null} gives the same model as {}.
  return v && !v->is_null() ? v : nullptr;
}

// Separates three outcomes: an empty optional for an absent key, a value for a number, and an
// error naming the key for anything else. Callers can thus apply a default without hiding a wrong
// type.
CoreResult<std::optional<double>> get_numeric_param(const Value& params, std::string_view key) {
  const Value* v = param(params, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) return core::invalid_input(fmt::format("parameter {} must be numeric", key));
  return v->number_as_f64();
}

CoreResult<std::optional<std::uint64_t>> get_nonnegative_int_param(const Value& params, std::string_view key) {
  const Value* v = param(params, key);
  if (!v) return std::nullopt;
  if (v->is_u64()) return v->as_u64();
  // Signed storage is accepted once the value is known to be at least zero, which keeps the cast
  // from wrapping. A value of -1 fails both tests and reaches the error below.
  if (v->is_i64() && v->as_i64() >= 0) return static_cast<std::uint64_t>(v->as_i64());
  return core::invalid_input(fmt::format("parameter {} must be a nonnegative integer", key));
}

// An empty array is a present value: it returns an engaged optional holding an empty vector, so
// grid passes it on and does not use the fallback.
CoreResult<std::optional<std::vector<double>>> get_numeric_array_param(const Value& params, std::string_view key) {
  const Value* v = param(params, key);
  if (!v) return std::nullopt;
  if (!v->is_array()) return core::invalid_input(fmt::format("parameter {} must be a numeric array", key));
  std::vector<double> out;
  out.reserve(v->size());
  for (const Value& e : v->as_array()) {
    // One element that is not a number, a null included, rejects the whole array; nothing is
    // skipped.
    if (!e.is_number()) return core::invalid_input(fmt::format("parameter {} must contain only numbers", key));
    out.push_back(e.number_as_f64());
  }
  return out;
}

// The fallback covers only an absent or null key. A text value such as "0.5" is an error, not a
// reason to use the default.
CoreResult<double> numeric(const Value& p, std::string_view key, double fallback) {
  auto v = VL_TRY(get_numeric_param(p, key));
  return v.value_or(fallback);
}
CoreResult<std::uint64_t> count(const Value& p, std::string_view key, std::uint64_t fallback) {
  auto v = VL_TRY(get_nonnegative_int_param(p, key));
  return v.value_or(fallback);
}
// The fallback is copied, so the shared default grids stay intact when the model later takes
// ownership of its vector.
CoreResult<std::vector<double>> grid(const Value& p, std::string_view key, const std::vector<double>& fallback) {
  auto v = VL_TRY(get_numeric_array_param(p, key));
  return v ? std::move(*v) : fallback;
}

// One row per value from 1970-01-01, one day apart, series "__single__".
CoreResult<std::vector<fc::ForecastRow>> build_single_series_rows(const std::vector<double>& values,
                                                                  fc::ForecastFrequency frequency,
                                                                  const fc::Timestamp& start) {
  std::vector<fc::ForecastRow> rows;
  rows.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Steps from the fixed start by the index, not from the previous row. With a daily frequency,
    // index 0 is 1970-01-01 and index 3 is 1970-01-04. The first step that fails ends the build.
    fc::Timestamp t = VL_TRY(frequency.step_timestamp(start, i));
    rows.push_back(fc::ForecastRow::make("__single__", t, values[i]));
  }
  return rows;
}

// Lifts a concrete forecaster, or its creation error, into the common type, so every branch of
// build_model can return the same thing.
template <class F>
CoreResult<local::LocalForecaster> wrap(CoreResult<F> f) {
  if (!f) return std::unexpected(std::move(f).error());
  return local::LocalForecaster(std::move(*f));
}

// The model table: names matched exactly, parameters read in order.
CoreResult<local::LocalForecaster> build_model(const std::string& m, const Value& p) {
  if (m == "naive") return local::LocalForecaster(local::NaiveForecaster{});
  // The default season of one step replays just the last value, so season_length has to be given
  // to get a seasonal pattern.
  if (m == "seasonal_naive" || m == "seasonal-naive")
    return wrap(local::SeasonalNaiveForecaster::create(VL_TRY(count(p, "season_length", 1))));
  if (m == "theta") {
    const double theta = VL_TRY(numeric(p, "theta", 2.0));
    const double alpha = VL_TRY(numeric(p, "alpha", 0.5));
    // The last argument is left empty, and no JSON key sets it.
    return wrap(local::ThetaForecaster::create(theta, alpha, std::nullopt));
  }
  if (m == "optimized_theta" || m == "optimized-theta") {
    auto thetas = VL_TRY(grid(p, "theta_grid", {1.0, 2.0}));
    auto alphas = VL_TRY(grid(p, "alpha_grid", {0.2, 0.5, 0.8}));
    return wrap(local::OptimizedThetaForecaster::create(std::move(thetas), std::move(alphas), std::nullopt));
  }
  if (m == "ets") {
    const double alpha = VL_TRY(numeric(p, "alpha", 0.5));
    const double beta = VL_TRY(numeric(p, "beta", 0.1));
    // Unlike alpha and beta, gamma and season_length have no default here. When absent they reach
    // create as empty optionals, and whether the combination is acceptable is left to it.
    const auto gamma = VL_TRY(get_numeric_param(p, "gamma"));
    const auto season = VL_TRY(get_nonnegative_int_param(p, "season_length"));
    return wrap(local::ETSForecaster::create(alpha, beta, gamma, season));
  }
  if (m == "arima") {
    // The variables are called ar, d and ma because p already names the parameters. With no keys
    // given, the orders are 1, 0 and 0.
    const auto ar = VL_TRY(count(p, "p", 1));
    const auto d = VL_TRY(count(p, "d", 0));
    const auto ma = VL_TRY(count(p, "q", 0));
    return wrap(local::ArimaForecaster::create(ar, d, ma));
  }
  if (m == "auto_arima" || m == "auto-arima") {
    // These keys differ from those of the plain arima branch: p, d and q are ignored here, and
    // max_p, max_d and max_q are read.
    const auto ar = VL_TRY(count(p, "max_p", 3));
    const auto d = VL_TRY(count(p, "max_d", 1));
    const auto ma = VL_TRY(count(p, "max_q", 2));
    return wrap(local::AutoARIMAForecaster::create(ar, d, ma));
  }
  if (m == "kalman" || m == "local_linear_trend_kalman" || m == "local-linear-trend-kalman") {
    const double level = VL_TRY(numeric(p, "level_process_variance", 0.05));
    const double trend = VL_TRY(numeric(p, "trend_process_variance", 0.005));
    const double observation = VL_TRY(numeric(p, "observation_variance", 1.0));
    // The three variances are passed by position and share one type, so a swapped order would
    // still compile.
    return wrap(local::KalmanForecaster::create({level, trend, observation}));
  }
  if (m == "local_level_kalman" || m == "local-level-kalman") {
    const double level = VL_TRY(numeric(p, "level_process_variance", 0.05));
    const double observation = VL_TRY(numeric(p, "observation_variance", 1.0));
    return wrap(local::LocalLevelKalmanForecaster::create(level, observation));
  }
  if (m == "auto_kalman" || m == "self_tuning_kalman" || m == "self-tuning-kalman") {
    auto level = VL_TRY(grid(p, "level_process_variance_grid", local::kDefaultLevelVarianceGrid));
    auto trend = VL_TRY(grid(p, "trend_process_variance_grid", local::kDefaultTrendVarianceGrid));
    auto observation = VL_TRY(grid(p, "observation_variance_grid", local::kDefaultObservationVarianceGrid));
    // An absent window stays empty and is passed on that way; no default is chosen in this
    // function.
    auto window = VL_TRY(get_nonnegative_int_param(p, "validation_window"));
    return wrap(local::build_auto_kalman_config(std::move(level), std::move(trend), std::move(observation), window));
  }
  // Uses the same keys and default grids for level and observation as the branch above. It never
  // reads a trend grid, so one given by the caller has no effect.
  if (m == "auto_local_level_kalman" || m == "auto-local-level-kalman") {
    auto level = VL_TRY(grid(p, "level_process_variance_grid", local::kDefaultLevelVarianceGrid));
    auto observation = VL_TRY(grid(p, "observation_variance_grid", local::kDefaultObservationVarianceGrid));
    auto window = VL_TRY(get_nonnegative_int_param(p, "validation_window"));
    return wrap(local::build_auto_local_level_kalman_config(std::move(level), std::move(observation), window));
  }
  return core::invalid_input(fmt::format("unknown utility series forecast model {}", m));
}

// Fills frame and returns the model, so the caller handles failures of both through one result.
// The frame is built first, which means values refused by the frame are reported before an unknown
// model name. On failure frame may be empty or already filled.
CoreResult<local::LocalForecaster> frame_and_model(const std::string& model, const std::vector<double>& values,
                                                   const Value& params, std::optional<fc::ForecastFrame>& frame) {
  const fc::Timestamp start = VL_TRY(fc::parse_forecast_timestamp("1970-01-01"));
  const auto daily = fc::ForecastFrequency::daily();
  auto rows = VL_TRY(build_single_series_rows(values, daily, start));
  frame.emplace(VL_TRY(fc::ForecastFrame::from_rows(std::move(rows), daily)));
  return build_model(model, params);
}

}  // namespace
}  // namespace series_forecast_function

// Fits and predicts on a frame made up from bare values, then returns only a list of numbers. The
// forecaster and the frame are built before the detached step, and only fitting and predicting run
// inside it.
Outcome body_utility_series_forecast(PyObject*, const Call& call) {
  using namespace series_forecast_function;
  using A = args::utility_series_forecast;
  VL_PY(model, call.required(A::model, to_text));
  VL_PY(values, call.required(A::values, to_f64_list));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(params_json, call.optional(A::params_json, to_text));
  // An empty object stands in for absent parameters, so the readers find no keys and every default
  // applies without a separate path.
  Value params = Value::object();
  if (*params_json) {
    auto parsed = json::parse_value_text(**params_json);
    // Only the JSON syntax is judged at this point. Wrong types inside the parameters are found
    // later, when the chosen model reads them.
    if (!parsed) return value_error(fmt::format("params_json must be valid JSON: {}", parsed.error().message()));
    params = std::move(*parsed);
  }
  std::optional<fc::ForecastFrame> frame;
  VL_PY(forecaster, frame_and_model(*model, *values, params, frame));
  VL_PY(result, detached([&]() -> CoreResult<fc::ForecastResult> {
    return run_in_default_pool([&]() -> CoreResult<fc::ForecastResult> {
      // Fitting changes the forecaster in place and must come before predict. If it fails, the
      // inner lambda returns the error at once and predict is not called.
      VL_CHECK(local::fit(*forecaster, *frame));
      return local::predict(*forecaster, *horizon);
    });
  }));
  // Only the means are kept. The timestamps count from an invented start date and would tell the
  // caller nothing, so a list in prediction order is enough.
  std::vector<double> means;
  means.reserve(result->predictions.size());
  for (const auto& p : result->predictions) means.push_back(p.mean);
  return to_py(means);
}

}  // namespace venlora::py
