/*
 * Fits the automatic forecaster in stages: prepare a plan and rolling origins, score the
 * candidates on them, turn the scores into weights, and refit the weighted candidates on the whole
 * frame. One gating configuration yields the overall, per-horizon and per-series weights, and the
 * names found in those three maps decide which candidates are refitted. The stages after
 * preparation read the prepared plan, not the caller's configuration, because the plan holds the
 * chosen window and the trimmed lags. An error in any stage ends the fit.
 */
#include <algorithm>
#include <limits>
#include <set>

#include "forecasting/auto/candidates.hpp"
#include "forecasting/auto/selection.hpp"
#include "support/parallel.hpp"

namespace venlora::forecasting {

namespace {

using gating::ValidationScore;

struct CandidateScores {
  std::vector<ValidationScore> scores;  // empty: not eligible
};

struct FittedCandidate {
  std::string name;
  ForecastExpert expert;
  json::Value metadata;
};

}  // namespace

CoreResult<std::vector<ValidationScore>> validate_auto_candidates(const CandidateValidationContext& context) {
  const auto roster = auto_candidate_roster(context.plan);
  auto results = VL_TRY(parallel::try_map(roster.size(), [&](std::size_t i) -> CoreResult<CandidateScores> {
    auto scores = VL_TRY(validate_auto_candidate(context, roster[i]));
    // A candidate that is not eligible yields an empty list and simply adds no scores, whereas an
    // error from validation fails the whole call.
    if (!scores) return CandidateScores{};
    return CandidateScores{std::move(*scores)};
  }));
  std::vector<ValidationScore> out;
  for (auto& r : results) out.insert(out.end(), std::make_move_iterator(r.scores.begin()), std::make_move_iterator(r.scores.end()));
  return out;
}

// The lag candidate acts as the baseline only if it has a score. Otherwise gain and baseline both
// stay empty, so the gating is never given a baseline name that is absent from its scores.
CoreResult<gating::GatingConfig> auto_forecast_gating_config(const AutoForecastConfig& plan,
                                                             std::vector<ValidationScore> scores) {
  const bool has_baseline = std::any_of(scores.begin(), scores.end(),
                                        [](const ValidationScore& s) { return s.expert == gating::kLagCandidate; });
  std::optional<double> gain;
  std::optional<std::string> baseline;
  if (has_baseline) {
    gain = plan.baseline_displacement_gain;
    baseline = std::string(gating::kLagCandidate);
  }
  return gating::validate_auto_forecast_gating_config(std::string(plan.objective.name()), std::move(scores), 2,
                                                      plan.hard_winner_relative_gain,
                                                      std::pair{plan.min_blend_weight, plan.max_blend_weight}, gain,
                                                      std::move(baseline), 1e-9);
}

CoreResult<std::map<std::uint64_t, gating::WeightMap>> horizon_gating_weights(const gating::GatingConfig& gating,
                                                                              std::uint64_t window) {
  std::map<std::uint64_t, gating::WeightMap> out;
  // Horizons count from 1 and the window itself is included: a window of 3 gives the keys 1, 2 and
  // 3. No series is passed, so these weights are shared by all series.
  for (std::uint64_t h = 1; h <= window; ++h) out.emplace(h, VL_TRY(gating::compute_gating_weights(gating, std::nullopt, h)));
  return out;
}

CoreResult<std::map<std::string, gating::WeightMap>> series_gating_weights(const gating::GatingConfig& gating,
                                                                           const ForecastFrame& frame,
                                                                           std::uint64_t window,
                                                                           std::uint64_t origin_count) {
  std::map<std::string, gating::WeightMap> out;
  // Tests by division whether window * origin_count would wrap. A product too large for the type
  // is certainly above the minimum, so overflow counts as enough points rather than too few.
  const bool overflow = origin_count != 0 && window > std::numeric_limits<std::uint64_t>::max() / origin_count;
  // An empty map means that no series weights were computed. With two origins, a window of 1 gives
  // 2 points and stops here, while a window of 2 gives 4 and goes on.
  if (!frame.is_panel() || (!overflow && window * origin_count < AutoForecastModel::kSeriesWeightMinValidationPoints))
    return out;
  const std::string* previous = nullptr;
  for (const auto& row : frame.rows()) {
    // Skips the repeated rows of a series so that the weights are computed once per run of equal
    // ids rather than once per row.
    if (previous && *previous == row.series_id) continue;
    previous = &row.series_id;
    out.insert_or_assign(row.series_id, VL_TRY(gating::compute_gating_weights(gating, row.series_id, std::nullopt)));
  }
  return out;
}

// A name counts as soon as it is a key in one of the maps, whatever its weight. A candidate that
// matters only for one horizon or one series is therefore refitted too. The set removes duplicates
// and fixes the byte order of the members.
std::vector<std::string> collect_weighted_member_names(const gating::WeightMap& weights,
                                                       const std::map<std::uint64_t, gating::WeightMap>& horizon,
                                                       const std::map<std::string, gating::WeightMap>& series) {
  std::set<std::string> names;
  for (const auto& [name, w] : weights) names.insert(name);
  for (const auto& [h, map] : horizon)
    for (const auto& [name, w] : map) names.insert(name);
  for (const auto& [id, map] : series)
    for (const auto& [name, w] : map) names.insert(name);
  return {names.begin(), names.end()};
}

CoreResult<FittedMembers> fit_auto_members(const std::vector<std::string>& names, const AutoForecastConfig& plan,
                                           const ForecastFrame& frame) {
  auto fitted = VL_TRY(parallel::try_map(names.size(), [&](std::size_t i) -> CoreResult<FittedCandidate> {
    // The trimming is worked out again from the rows of the whole frame, since the refit trains on
    // all of them.
    const AutoForecastConfig candidate = candidate_config_for(names[i], plan, frame.rows());
    ForecastExpert expert = VL_TRY(build_forecast_expert(names[i], candidate, plan.max_direct_horizon));
    VL_CHECK(expert.fit(frame));
    // Read after the fit, so that it describes the fitted expert, and before the expert is moved
    // into the result.
    json::Value metadata = expert.metadata_json();
    return FittedCandidate{names[i], std::move(expert), std::move(metadata)};
  }));
  FittedMembers out;
  out.metadata = json::Value::object();
  out.members.reserve(fitted.size());
  for (auto& f : fitted) {
    // The name is still needed as the key here, so it may be moved away only in the step after
    // this one.
    out.metadata.set(f.name, std::move(f.metadata));
    out.members.push_back(AutoForecastMember{std::move(f.name), std::move(f.expert)});
  }
  return out;
}

CoreResult<void> AutoForecastModel::fit(const ForecastFrame& frame) {
  const AutoForecastPreparation prep = VL_TRY(prepare_auto_forecast(config, frame));
  const CandidateValidationContext context{frame, prep.plan, prep.origins, prep.nonnegative_output};
  std::vector<ValidationScore> scores = VL_TRY(validate_auto_candidates(context));
  // Every candidate may be ineligible without an error having occurred; without scores there is
  // nothing to weigh.
  if (scores.empty()) return invalid_input("no auto forecast model candidate could be validated");
  // Only the success of the table matters here and the table itself is dropped. Scores it refuses
  // end the fit before any weights are computed.
  if (auto checked = gating::validation_score_table(scores); !checked) return std::unexpected(std::move(checked.error()));
  // The scores are copied into the gating configuration because the fitted state takes over the
  // originals further down.
  const gating::GatingConfig gating = VL_TRY(auto_forecast_gating_config(prep.plan, scores));

  AutoForecastFit state;
  state.weights = VL_TRY(gating::compute_gating_weights(gating, std::nullopt, std::nullopt));
  state.horizon_weights = VL_TRY(horizon_gating_weights(gating, prep.validation_window));
  state.series_weights =
      VL_TRY(series_gating_weights(gating, frame, prep.validation_window, prep.plan.validation_origin_count));
  const auto names = collect_weighted_member_names(state.weights, state.horizon_weights, state.series_weights);
  FittedMembers members = VL_TRY(fit_auto_members(names, prep.plan, frame));
  state.members = std::move(members.members);
  state.member_metadata = std::move(members.metadata);
  state.effective_lag_config = prep.plan.lag;
  state.validation_scores = std::move(scores);
  state.validation_window = prep.validation_window;
  state.validation_origin_count = prep.plan.validation_origin_count;
  state.nonnegative_output = prep.nonnegative_output;
  // Being the last step, this leaves the result of an earlier successful fit in place when a refit
  // fails.
  fitted = std::move(state);
  return {};
}

}  // namespace venlora::forecasting
