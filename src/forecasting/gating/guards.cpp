/*
 * Checks that sit around candidate selection: a limit on forecast size, a required gain before a
 * baseline is displaced, a report on origins lost to the lag baseline, and a choice for when no
 * validation scores exist. The size limit also filters the scores before a replacement is chosen
 * by the hierarchical rule. The functions keep no state; invalid arguments are reported as errors,
 * separate from a negative verdict.
 */
#include "forecasting/gating/guards.hpp"

#include <algorithm>
#include <cmath>

#include "forecasting/gating/choice.hpp"
#include "support/text.hpp"

namespace venlora::forecasting::gating {

CoreResult<bool> magnitude_guard_allows(double forecast_max_abs, double training_max_abs) {
  if (!std::isfinite(forecast_max_abs) || forecast_max_abs < 0.0)
    return invalid_input("forecast magnitude must be finite and non-negative");
  if (!std::isfinite(training_max_abs) || training_max_abs < 0.0)
    return invalid_input("training magnitude must be finite and non-negative");
  // The limit is 100 times the training magnitude but at least 1000, so the floor decides up to a
  // magnitude of 10. Training at 0.5 allows 1000, training at 50 allows 5000, and the limit itself
  // is still allowed.
  const double limit = std::max(std::max(training_max_abs, 1.0) * 100.0, 1000.0);
  return forecast_max_abs <= limit;
}

CoreResult<std::string> choose_stable_magnitude_candidate(std::string_view selected_candidate,
                                                          const ScoreMap& candidate_scores,
                                                          const ScoreMap& candidate_forecast_max_abs,
                                                          double training_max_abs,
                                                          std::optional<std::uint64_t> inner_origin_count) {
  ScoreMap stable;
  for (const auto& [name, score] : candidate_scores) {
    if (!std::isfinite(score)) continue;
    const auto magnitude = candidate_forecast_max_abs.find(name);
    // A candidate without a recorded forecast magnitude cannot be checked and is dropped.
    if (magnitude == candidate_forecast_max_abs.end()) continue;
    // An invalid magnitude is an error that ends the whole selection; only a valid one above the
    // limit merely drops its candidate.
    if (VL_TRY(magnitude_guard_allows(magnitude->second, training_max_abs))) stable.emplace(name, score);
  }
  // A selected candidate that survived the filter is kept without comparing scores again.
  if (std::string selected(selected_candidate); stable.contains(selected)) return selected;
  // This has to come before the new choice, because choose_candidate refuses an empty map. The lag
  // name is returned even when it had no score.
  if (stable.empty()) return std::string(kLagCandidate);
  const CandidateSelectionPolicy policy{"hierarchical_reconciliation", inner_origin_count, 0.05, 0.03};
  return choose_candidate(policy, stable);
}

CoreResult<bool> relative_loss_displacement_allowed(double baseline_loss, double candidate_loss, double min_relative_gain) {
  if (!std::isfinite(baseline_loss)) return invalid_input("baseline loss must be finite");
  if (!std::isfinite(candidate_loss)) return invalid_input("candidate loss must be finite");
  if (!std::isfinite(min_relative_gain) || min_relative_gain < 0.0 || min_relative_gain > 1.0)
    return invalid_input("displacement relative gain must be finite and between 0 and 1");
  // Dividing by the absolute baseline keeps the sign right for negative losses: from -2.0 to -2.1
  // is a gain of 0.05. The floor of 1e-12 prevents division by zero for a zero baseline.
  const double gain = (baseline_loss - candidate_loss) / std::max(std::fabs(baseline_loss), 1e-12);
  return gain >= min_relative_gain;
}

std::optional<LagOriginConsistencyReport> lag_origin_consistency_guard(std::string_view candidate, std::string_view source,
                                                                       std::span<const double> lag_scores,
                                                                       std::span<const double> candidate_scores) {
  if (source == "rank_portfolio" || source == "classical_competition" || source == "classical_competition_full" ||
      source == "hierarchical_reconciliation")
    return std::nullopt;
  if (candidate == kLagCandidate) return std::nullopt;
  // Scores are paired by position, so both spans must list the origins in the same order; the
  // surplus of the longer one is ignored.
  const std::size_t n = std::min(lag_scores.size(), candidate_scores.size());
  std::uint64_t pairs = 0, losing = 0;
  double min_gain = 0.0, sum = -0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double c = candidate_scores[i], l = lag_scores[i];
    // The gain is relative to the lag score, so pairs with a lag score of zero or below are
    // skipped and not counted.
    if (!std::isfinite(c) || !std::isfinite(l) || !(l > 0.0)) continue;
    if (c > l) ++losing;
    const double gain = 1.0 - c / l;
    min_gain = pairs == 0 ? gain : std::min(min_gain, gain);
    sum += gain;
    ++pairs;
  }
  // A report needs two usable pairs and at least one loss. Lag scores {0.5, 0.4} against {0.4,
  // 0.44} give gains 0.2 and -0.1, hence one loss, a mean of 0.05 and a minimum of -0.1.
  if (pairs < 2 || losing == 0) return std::nullopt;
  return LagOriginConsistencyReport{std::string(candidate), losing, sum / static_cast<double>(pairs), min_gain, pairs};
}

CoreResult<std::string> validation_unavailable_candidate_choice(std::string_view model,
                                                                std::string_view validation_profile,
                                                                std::span<const std::string> available) {
  if (text::is_blank(model)) return invalid_input("model name must not be empty");
  if (text::is_blank(validation_profile)) return invalid_input("validation profile must not be empty");
  if (available.empty()) return invalid_input("validation fallback requires at least one available candidate");
  auto has = [&](std::string_view name) { return std::find(available.begin(), available.end(), name) != available.end(); };
  // Under the competition profiles the lag candidate goes ahead of the automatic model, even when
  // that model is itself available.
  if ((validation_profile == "classical_competition" || validation_profile == "classical_competition_full") &&
      model == kAutoForecastModel && has(kLagCandidate))
    return std::string(kLagCandidate);
  if (has(model)) return std::string(model);
  const std::string* best = &available.front();
  std::uint64_t best_rank = candidate_complexity_rank(*best);
  for (const auto& name : available.subspan(1)) {
    const auto rank = candidate_complexity_rank(name);
    // The strict comparison keeps the earliest name in the caller's order among equal ranks.
    if (rank < best_rank) {
      best = &name;
      best_rank = rank;
    }
  }
  return *best;
}

}  // namespace venlora::forecasting::gating
