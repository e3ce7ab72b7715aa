#pragma once
// Guards of a candidate choice: runaway magnitudes, an unearned displacement
// of a baseline, candidates that lost inner origins to the lag forecaster,
// and the choice made when no validation is available.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "forecasting/error.hpp"
#include "forecasting/gating/vocabulary.hpp"

namespace venlora::forecasting::gating {

CoreResult<bool> magnitude_guard_allows(double forecast_max_abs, double training_max_abs);

CoreResult<std::string> choose_stable_magnitude_candidate(std::string_view selected_candidate,
                                                          const ScoreMap& candidate_scores,
                                                          const ScoreMap& candidate_forecast_max_abs,
                                                          double training_max_abs,
                                                          std::optional<std::uint64_t> inner_origin_count);

CoreResult<bool> relative_loss_displacement_allowed(double baseline_loss, double candidate_loss, double min_relative_gain);

struct LagOriginConsistencyReport {
  std::string candidate;
  std::uint64_t losing_origin_count = 0;
  double mean_relative_gain_vs_lag = 0.0;
  double min_relative_gain_vs_lag = 0.0;
  std::uint64_t origin_count = 0;
  static constexpr std::string_view kReason = "candidate_lost_at_least_one_inner_origin_to_lag";
  std::string reason{kReason};
};

// No report when the inputs show no lost origin or cannot be used.
std::optional<LagOriginConsistencyReport> lag_origin_consistency_guard(std::string_view candidate, std::string_view source,
                                                                       std::span<const double> lag_scores,
                                                                       std::span<const double> candidate_scores);

CoreResult<std::string> validation_unavailable_candidate_choice(std::string_view model,
                                                                std::string_view validation_profile,
                                                                std::span<const std::string> available_candidates);

}  // namespace venlora::forecasting::gating
