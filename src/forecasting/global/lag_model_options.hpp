#pragma once
// The keyword options shared by the lag-model constructors (the automatic
// forecaster's and the lag forecaster's), already converted from Python
// values, and their assembly into the lag feature configuration, the booster
// configuration and the target mode, with the checks in their fixed order.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/booster/config.hpp"
#include "forecasting/error.hpp"
#include "forecasting/global/lag_forecaster.hpp"
#include "forecasting/lag_features/validation.hpp"

namespace venlora::forecasting {

// A failed option: a check of the options themselves (raised with its text
// alone), or a core error (raised with its display text).
struct LagOptionError {
  std::string message;
  std::optional<CoreError> core;

  static LagOptionError check(std::string text) { return {std::move(text), std::nullopt}; }
  static LagOptionError from_core(CoreError e) { return {{}, std::move(e)}; }
};
template <class T>
using LagOptionResult = Result<T, LagOptionError>;

// The defaults that differ between the two constructors.
struct LagOptionDefaults {
  std::vector<std::size_t> lags;
  std::vector<std::size_t> windows;  // rolling mean, std, min and max
};
LagOptionDefaults auto_forecast_lag_defaults();  // [1, 2, 3, 7, 14, 28], [7, 14, 28]
LagOptionDefaults lag_forecaster_lag_defaults();  // [1, 7, 14], [7, 28]

struct LagModelOptions {
  std::optional<std::vector<std::size_t>> lags;
  std::optional<std::vector<std::size_t>> rolling_windows;
  std::optional<std::vector<std::size_t>> partial_rolling_mean_windows;
  std::optional<std::vector<std::size_t>> rolling_std_windows;
  std::optional<std::vector<std::size_t>> rolling_min_windows;
  std::optional<std::vector<std::size_t>> rolling_max_windows;
  std::optional<std::vector<std::uint8_t>> ewm_alpha_percents;
  std::optional<std::vector<std::size_t>> difference_lags;
  std::optional<std::vector<std::size_t>> rolling_trend_windows;
  std::optional<std::vector<std::string>> covariate_features;
  std::optional<std::map<std::string, std::vector<double>>> covariate_indicator_values;
  bool covariate_calendar_interactions = false;
  bool calendar_features = true;
  bool rich_calendar_features = false;
  bool elapsed_calendar_features = false;
  std::optional<std::vector<std::uint64_t>> elapsed_calendar_periods;
  bool recursive = true;
  std::optional<std::uint64_t> n_estimators;
  std::optional<double> learning_rate;
  std::optional<std::uint64_t> max_depth;
  std::optional<std::uint64_t> min_samples_leaf;
  std::optional<double> min_gain;
  std::optional<std::vector<std::string>> splitters;
  bool trend_features = true;
  std::string target_mode = "level";
  std::string backend = "cpu";
};

// Turns splitter names into the booster's splitter list (an empty list is the
// single splitter auto); a failure is its message.
using SplitterParser = std::function<Result<std::vector<core::SplitterKind>, std::string>(const std::vector<std::string>&)>;

struct LagModelParts {
  LagFeatureConfig lag;
  core::BoosterConfig booster;
  LagTargetMode target_mode;
};

// Off: none; elapsed: ElapsedIndex and ElapsedPhase(p) for each distinct
// p >= 2; rich: the fourteen rich features then the phases; else day of week,
// month and day.
std::vector<CalendarFeature> build_calendar_features(bool calendar, bool rich, bool elapsed,
                                                     const std::optional<std::vector<std::uint64_t>>& periods);

// "level", "delta" / "delta_from_last", "seasonal_delta_<n>" / "seasonal_delta:<n>".
LagOptionResult<LagTargetMode> parse_lag_target_mode(std::string_view text);

// The list defaults, the derived difference and trend lists, the calendar
// list, the booster overrides, the splitters, the booster checks and the
// target mode, in that order. The recursive flag is the caller's check.
LagOptionResult<LagModelParts> assemble_lag_model(LagModelOptions options, const LagOptionDefaults& defaults,
                                                  const SplitterParser& parse_splitters);

// The lag forecaster's constructor: recursive, interval levels, the assembly,
// then VenloraLagForecaster::create; the levels are then dropped.
LagOptionResult<VenloraLagForecaster> lag_forecaster_from_options(LagModelOptions options,
                                                                  const std::optional<std::vector<double>>& levels,
                                                                  const SplitterParser& parse_splitters);

}  // namespace venlora::forecasting
