/*
 * Gives each kind of expert its own struct holding its parameters, a static name and a static tie
 * rank, and joins them in one variant that the functions below dispatch on. Names and ranks belong
 * to the type, so only the parameters take part in comparison. The structs accept any values;
 * limits are enforced when build_forecaster is called. Ranks are distinct from 0 to 13 but do not
 * follow the order of the variant, so neither can be derived from the other.
 */
#pragma once
// One classical expert of a bank: a small description of a local forecaster
// with the rank that breaks equal validation losses and the training rows
// every series needs before the expert is scored.
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "forecasting/error.hpp"
#include "forecasting/local/forecasters/local_forecaster.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting::local {

namespace experts {
// As the first alternative of the variant, this is what a default-constructed
// ClassicalExpertConfig holds.
struct Naive {
  static constexpr std::string_view kName = "naive";
  static constexpr std::uint8_t kTieRank = 0;
  friend bool operator==(const Naive&, const Naive&) = default; };
struct SeasonalNaive {
  static constexpr std::string_view kName = "seasonal_naive";
  static constexpr std::uint8_t kTieRank = 1;
  // The default of 0 is a placeholder that build_forecaster refuses, so a caller has to set a
  // season length.
  std::uint64_t season_length = 0; friend bool operator==(const SeasonalNaive&, const SeasonalNaive&) = default; };
struct WindowAverage {
  static constexpr std::string_view kName = "window_average";
  static constexpr std::uint8_t kTieRank = 2;
  // Also the number of training rows the expert needs; the default of 0 is refused by
  // build_forecaster.
  std::uint64_t window_size = 0; friend bool operator==(const WindowAverage&, const WindowAverage&) = default; };
struct SeasonalWindowAverage {
  static constexpr std::string_view kName = "seasonal_window_average";
  static constexpr std::uint8_t kTieRank = 3;
 
  // Both must be set to positive values, and their product is the row requirement: 7 and 4 need 28
  // rows.
  std::uint64_t season_length = 0, window_count = 0;
  friend bool operator==(const SeasonalWindowAverage&, const SeasonalWindowAverage&) = default;
};
struct Theta {
  static constexpr std::string_view kName = "theta";
  static constexpr std::uint8_t kTieRank = 4;
  // Unlike the season and window fields, these defaults are real settings; build_forecaster
  // validates them together.
  double theta = 2.0, alpha = 0.2; friend bool operator==(const Theta&, const Theta&) = default; };
struct OptimizedTheta {
  static constexpr std::string_view kName = "optimized_theta";
  // Follows AutoEts, which holds rank 5 although it stands later in the variant.
  static constexpr std::uint8_t kTieRank = 6;
 
  // Absent selects a fit without seasonality; a present value must be at least 2 to build.
  std::optional<std::uint64_t> season_length;
  friend bool operator==(const OptimizedTheta&, const OptimizedTheta&) = default;
};
struct Ets {
  static constexpr std::string_view kName = "ets";
  static constexpr std::uint8_t kTieRank = 7;
  double alpha = 0.3, beta = 0.1; friend bool operator==(const Ets&, const Ets&) = default; };
struct SeasonalEts {
  static constexpr std::string_view kName = "seasonal_ets";
  static constexpr std::uint8_t kTieRank = 8;
 
  // The smoothing parameters have working defaults, but season_length starts at 0 and has to be
  // supplied.
  double alpha = 0.3, beta = 0.1, gamma = 0.1;
  std::uint64_t season_length = 0;
  friend bool operator==(const SeasonalEts&, const SeasonalEts&) = default;
};
struct AutoEts {
  static constexpr std::string_view kName = "auto_ets";
  // Ranks between Theta (4) and OptimizedTheta (6), so the number must not be taken from the
  // position in the variant.
  static constexpr std::uint8_t kTieRank = 5;
  std::uint64_t season_length = 0; friend bool operator==(const AutoEts&, const AutoEts&) = default; };
struct AutoArima {
  static constexpr std::string_view kName = "auto_arima";
  static constexpr std::uint8_t kTieRank = 9;
  // Passed on as the first two arguments of the ARIMA factory; the third is fixed in
  // build_forecaster and is not part of the expert's identity.
  std::uint64_t max_p = 2, max_d = 1; friend bool operator==(const AutoArima&, const AutoArima&) = default; };
struct LocalLevelKalman {
  static constexpr std::string_view kName = "local_level_kalman";
  static constexpr std::uint8_t kTieRank = 10;
  // There are no fields to compare, so two values of this type are always equal; its settings are
  // fixed in build_forecaster.
  friend bool operator==(const LocalLevelKalman&, const LocalLevelKalman&) = default; };
struct Kalman {
  static constexpr std::string_view kName = "kalman";
  static constexpr std::uint8_t kTieRank = 11;
  friend bool operator==(const Kalman&, const Kalman&) = default; };
struct AutoLocalLevelKalman {
  static constexpr std::string_view kName = "auto_local_level_kalman";
  static constexpr std::uint8_t kTieRank = 12;
  friend bool operator==(const AutoLocalLevelKalman&, const AutoLocalLevelKalman&) = default; };
struct AutoKalman {
  static constexpr std::string_view kName = "auto_kalman";
  static constexpr std::uint8_t kTieRank = 13;
  friend bool operator==(const AutoKalman&, const AutoKalman&) = default; };
}  // namespace experts

// The alternatives in the order of their kind names.
using ClassicalExpertConfig =
    std::variant<experts::Naive, experts::SeasonalNaive, experts::WindowAverage, experts::SeasonalWindowAverage,
                 experts::Theta, experts::OptimizedTheta, experts::Ets, experts::SeasonalEts, experts::AutoEts,
                 experts::AutoArima, experts::LocalLevelKalman, experts::Kalman, experts::AutoLocalLevelKalman,
                 experts::AutoKalman>;

// The view points at static storage and stays valid after the config is gone.
std::string_view expert_name(const ClassicalExpertConfig& config);
// Depends on the kind alone: two experts of one kind with different parameters share a rank, so
// the rank does not separate them.
std::uint8_t expert_tie_rank(const ClassicalExpertConfig& config);
// Absent when the requirement does not fit in 64 bits: never eligible.
std::optional<std::uint64_t> expert_minimum_rows(const ClassicalExpertConfig& config);
// Equal kinds with equal parameters (floats by ==, so NaN never matches).
bool experts_equal(const ClassicalExpertConfig& a, const ClassicalExpertConfig& b);
// An unfitted forecaster, or the error of its checks.
CoreResult<LocalForecaster> build_forecaster(const ClassicalExpertConfig& config);
// The model name plus the kind's own parameters; constants fixed in build_forecaster are left out.
json::Value expert_json(const ClassicalExpertConfig& config);

}  // namespace venlora::forecasting::local
