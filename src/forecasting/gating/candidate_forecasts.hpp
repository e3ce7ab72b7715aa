#pragma once
// The simple shared candidate forecasts of one history (oldest value first):
// a one-step trend extrapolation, the seasonal naive value, a calendar
// profile mean and the weighted blend of two forecast vectors.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "forecasting/error.hpp"

namespace venlora::forecasting::gating {

// Modes "drift", "half_drift", "seasonal_drift" and "seasonal_cycle_drift_<percent>".
CoreResult<double> trend_candidate(std::span<const double> values, std::uint64_t step, std::uint64_t season_length,
                                   std::string_view mode);

CoreResult<double> seasonal_naive_candidate(std::span<const double> values, std::uint64_t season_length);

// Modes "elapsed_phase" (needs the period) and "day_of_month".
CoreResult<double> calendar_profile_candidate(std::span<const double> values, std::span<const std::uint32_t> day_of_months,
                                              std::uint32_t target_day_of_month, std::string_view mode,
                                              std::optional<std::uint64_t> elapsed_phase_period);

CoreResult<std::vector<double>> weighted_blend_candidate(std::span<const double> primary_forecast,
                                                         std::span<const double> secondary_forecast,
                                                         double primary_weight);

// A decimal number in its plain syntax only: optional sign, digits with an
// optional fraction and exponent, or inf / infinity / nan in any letter case.
// No white space, no hexadecimal.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace venlora::forecasting::gating
