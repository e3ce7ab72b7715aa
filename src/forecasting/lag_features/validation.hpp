#pragma once
// The lag feature configuration, its validation into a builder with the
// ordered feature column names, and its lookback and JSON value.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/lag_features/calendar.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting {

struct LagFeatureConfig {
  std::vector<std::size_t> lags;
  std::vector<std::size_t> rolling_mean_windows;
  std::vector<std::size_t> partial_rolling_mean_windows;
  std::vector<std::size_t> rolling_std_windows;
  std::vector<std::size_t> rolling_min_windows;
  std::vector<std::size_t> rolling_max_windows;
  std::vector<std::uint8_t> ewm_alpha_percents;
  std::vector<CalendarFeature> calendar_features;
  std::vector<std::size_t> difference_lags;
  std::vector<std::size_t> rolling_trend_windows;
  std::vector<std::string> covariate_features;
  std::map<std::string, std::vector<double>> covariate_indicator_values;
  bool covariate_calendar_interactions = false;

  // The smallest number of earlier rows for which every feature exists.
  std::size_t max_lookback() const;
  // Members in byte order of their keys; not validated.
  json::Value to_json_value() const;

  friend bool operator==(const LagFeatureConfig&, const LagFeatureConfig&) = default;
};

// The validated configuration with its column names, one per feature value.
struct LagFeatureBuilder {
  LagFeatureConfig config;
  std::vector<std::string> feature_names;
};

// Validates the configuration and names its columns.
CoreResult<LagFeatureBuilder> lag_feature_builder(LagFeatureConfig config);

// The label of an indicator level in its column name: 3, neg2, 0p250000.
std::string indicator_level_label(double level);

// "covariate_<name>_is_<label>" for every covariate in map order and each of
// its levels in list order.
std::vector<std::string> indicator_column_names(const std::map<std::string, std::vector<double>>& indicator_values);

}  // namespace venlora::forecasting
