#pragma once
// Expert weights from validation scores (lower is better): the weight
// normaliser, the validation-ensemble weights, the gating settings and the
// gating itself (hard winner, baseline displacement, inverse-error blend with
// optional per-expert bounds).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/gating/vocabulary.hpp"

namespace venlora::forecasting::gating {

using WeightMap = ScoreMap;

struct ValidationScore {
  std::string expert;
  std::optional<std::string> series_id;  // absent: over all series
  std::optional<std::uint64_t> horizon;  // absent: over all steps
  std::string metric;
  double value = 0.0;
};

// Checks a list of scores: not empty, names not blank, values finite and
// non-negative, horizons positive, no entry twice. Keeps the list unchanged.
CoreResult<std::vector<ValidationScore>> validation_score_table(std::vector<ValidationScore> scores);

struct GatingConfig {
  std::string metric;
  std::vector<ValidationScore> scores;
  std::optional<std::uint64_t> top_k;
  std::optional<double> hard_winner_relative_gain;
  std::optional<double> min_weight;
  std::optional<double> max_weight;
  std::optional<std::string> baseline;
  std::optional<double> baseline_displacement_gain;
  double error_floor = 1e-9;
};

CoreResult<GatingConfig> validate_auto_forecast_gating_config(std::string metric, std::vector<ValidationScore> scores,
                                                              std::optional<std::uint64_t> top_k,
                                                              std::optional<double> hard_winner_relative_gain,
                                                              std::optional<std::pair<double, double>> weight_bounds,
                                                              std::optional<double> baseline_displacement_gain,
                                                              std::optional<std::string> baseline, double error_floor);

// Scales weights to sum to one: each divided by the largest, then by the sum
// of those ratios.
CoreResult<WeightMap> normalize_gating_weights(WeightMap weights);

// Weights of an ensemble of at most the four best-scored candidates.
CoreResult<WeightMap> validation_ensemble_weights(const ScoreMap& candidate_scores);

CoreResult<WeightMap> compute_gating_weights(const GatingConfig& config, const std::optional<std::string>& series_id,
                                             std::optional<std::uint64_t> horizon);

}  // namespace venlora::forecasting::gating
