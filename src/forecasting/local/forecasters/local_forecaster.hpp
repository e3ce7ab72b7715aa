#pragma once
// The local forecasters as one variant family. Every alternative is a record
// with its configuration and optional fitted state, a kModelName, and the
// operations fit, predict, model_name (its kModelName) and metadata_json;
// code over the family visits, never switches on the index. Adding a
// forecaster is one header and one line in the list below.
#include <cstdint>
#include <string_view>
#include <variant>

#include "forecasting/expert/forecast_expert.hpp"
#include "forecasting/local/forecasters/arima.hpp"
#include "forecasting/local/forecasters/auto_arima.hpp"
#include "forecasting/local/forecasters/auto_ets.hpp"
#include "forecasting/local/forecasters/auto_kalman.hpp"
#include "forecasting/local/forecasters/auto_local_level_kalman.hpp"
#include "forecasting/local/forecasters/ets.hpp"
#include "forecasting/local/forecasters/kalman.hpp"
#include "forecasting/local/forecasters/local_level_kalman.hpp"
#include "forecasting/local/forecasters/naive.hpp"
#include "forecasting/local/forecasters/optimized_theta.hpp"
#include "forecasting/local/forecasters/seasonal_naive.hpp"
#include "forecasting/local/forecasters/seasonal_window_average.hpp"
#include "forecasting/local/forecasters/theta.hpp"
#include "forecasting/local/forecasters/window_average.hpp"

namespace venlora::forecasting::local {

using LocalForecaster =
    std::variant<NaiveForecaster, SeasonalNaiveForecaster, WindowAverageForecaster, SeasonalWindowAverageForecaster,
                 ThetaForecaster, OptimizedThetaForecaster, ETSForecaster, AutoEtsForecaster, ArimaForecaster,
                 AutoARIMAForecaster, KalmanForecaster, LocalLevelKalmanForecaster, AutoKalmanForecaster,
                 AutoLocalLevelKalmanForecaster>;

template <class F>
concept LocalForecasterRecord = requires(F& f, const F& cf, const ForecastFrame& frame, std::uint64_t h) {
  { F::kModelName } -> std::convertible_to<std::string_view>;
  { f.fit(frame) } -> std::same_as<CoreResult<void>>;
  { cf.predict(h) } -> std::same_as<CoreResult<ForecastResult>>;
  { cf.metadata_json() } -> std::same_as<json::Value>;
};

template <class V>
struct AllLocalForecasters;
template <class... F>
struct AllLocalForecasters<std::variant<F...>> {
  static constexpr bool value = (LocalForecasterRecord<F> && ...);
};
static_assert(AllLocalForecasters<LocalForecaster>::value, "every local forecaster offers the four operations");

// A fit that fails leaves the forecaster as it was: every alternative builds
// its new state aside and assigns it last.
inline CoreResult<void> fit(LocalForecaster& f, const ForecastFrame& frame) {
  return std::visit([&](auto& x) { return x.fit(frame); }, f);
}
inline CoreResult<ForecastResult> predict(const LocalForecaster& f, std::uint64_t horizon) {
  return std::visit([&](const auto& x) { return x.predict(horizon); }, f);
}
inline std::string_view model_name(const LocalForecaster& f) {
  return std::visit([](const auto& x) -> std::string_view { return std::decay_t<decltype(x)>::kModelName; }, f);
}
inline json::Value metadata_json(const LocalForecaster& f) {
  return std::visit([](const auto& x) { return x.metadata_json(); }, f);
}

// A local forecaster behind the ForecastExpert operations, for the holders
// that mix it with forecasters of other families (ensembles, the automatic
// forecaster, backtests).
struct LocalForecasterExpert {
  LocalForecaster forecaster;
  CoreResult<void> fit(const ForecastFrame& frame) { return local::fit(forecaster, frame); }
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const { return local::predict(forecaster, horizon); }
  std::string_view model_name() const { return local::model_name(forecaster); }
  json::Value metadata_json() const { return local::metadata_json(forecaster); }
};

inline ForecastExpert as_forecast_expert(LocalForecaster forecaster) {
  return ForecastExpert(LocalForecasterExpert{std::move(forecaster)});
}

}  // namespace venlora::forecasting::local
