#pragma once
// The candidate experts of the automatic forecaster: the fixed roster, the
// configuration each candidate receives and the expert each name builds.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "forecasting/error.hpp"
#include "forecasting/auto/config.hpp"
#include "forecasting/expert/forecast_expert.hpp"
#include "forecasting/schema.hpp"

namespace venlora::forecasting {

inline constexpr std::array<std::string_view, 13> kAutoCandidateRoster{
    "venlora_lag",      "recency_weighted_lag", "scaled_lag",         "delta_lag",
    "scaled_delta_lag", "seasonal_delta_lag",   "scaled_seasonal_delta_lag", "ewm_lag",
    "venlora_direct",   "venlora_rectified_recursive", "log1p_scaled_lag", "lag_plus",
    "intermittent_demand"};

// The first max_candidate_count names of the roster, or all of them.
std::span<const std::string_view> auto_candidate_roster(const AutoForecastConfig& config);

// Rows of the smallest and largest series (0 and 1 for no rows).
std::uint64_t shortest_series_length(std::span<const ForecastRow> rows);
std::uint64_t longest_series_length(std::span<const ForecastRow> rows);

// a - b, or 0 when b is at least a.
inline std::uint64_t floored_difference(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The candidate's copy of the configuration: the direct and rectified
// candidates get lag features short enough for the held-out rows and their
// horizons; every other name an unchanged copy.
AutoForecastConfig candidate_config_for(std::string_view name, const AutoForecastConfig& config,
                                        std::span<const ForecastRow> rows);

// The unfitted expert of a candidate name; the direct and rectified
// candidates prepare `fit_horizon` horizons at every fit.
CoreResult<ForecastExpert> build_forecast_expert(std::string_view name, const AutoForecastConfig& config,
                                                 std::uint64_t fit_horizon);

}  // namespace venlora::forecasting
