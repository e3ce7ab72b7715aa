/*
 * Answers questions about candidates from fixed tables: which names a model and source may choose
 * from, and how complex each one ranks. Names and ranks live in separate tables joined only by
 * spelling, so a name missing from the ranks silently gets the default rank. The best-score choice
 * and the range check use neither table.
 */
#include "forecasting/gating/vocabulary.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "forecasting/gating/score_order.hpp"
#include "support/result.hpp"

namespace venlora::forecasting::gating {

namespace {

constexpr std::array<std::string_view, 8> kSharedNames = {
    "shared_seasonal_base",  "shared_calendar_dom",   "shared_calendar_elapsed_phase",   "shared_drift",
    "shared_half_drift",     "shared_seasonal_drift", "shared_seasonal_cycle_drift_050", "shared_seasonal_cycle_drift_075",
};

struct SourceAdditions {
  std::string_view source;
  std::vector<std::string_view> names;
};

// Built once on the first call, because the rows hold vectors. The views point at string literals
// and so stay valid for the whole run.
const std::array<SourceAdditions, 4>& source_additions() {
  static const std::array<SourceAdditions, 4> table = {{
      {"rank_portfolio", {"shared_market_neutral_zero", "shared_elapsed_phase_rank_blend", "venlora_point_auto"}},
      {"classical_competition", {"venlora_autostats_bank"}},
      {"classical_competition_full", {"venlora_autostats_bank"}},
      {"hierarchical_reconciliation",
       {"venlora_autostats_bank", "shared_calendar_autostats_blend", "shared_elapsed_phase_total_reconciled_020",
        "shared_elapsed_phase_total_reconciled_035", "shared_elapsed_phase_total_reconciled_050",
        "shared_reconciled_autostats_blend", "shared_point_autostats_elapsed_phase_blend",
        "shared_total_reconciled_auto"}},
  }};
  return table;
}

// No name has rank 18; the names ranked 20 rank like any unknown name.
constexpr std::uint64_t kUnknownRank = 20;
// The array size is explicit and must grow with the entries. The last entry has rank 24, so it
// counts as more complex than an unknown name at 20.
constexpr std::array<std::pair<std::string_view, std::uint64_t>, 22> kRanks = {{
    {"venlora_lag", 0},
    {"venlora_autostats_bank", 1},
    {"shared_seasonal_base", 2},
    {"shared_half_drift", 3},
    {"shared_drift", 4},
    {"shared_seasonal_drift", 5},
    {"shared_seasonal_cycle_drift_050", 6},
    {"shared_seasonal_cycle_drift_075", 7},
    {"venlora_auto_forecast", 8},
    {"venlora_validation_weighted_ensemble", 9},
    {"shared_calendar_dom", 10},
    {"shared_calendar_elapsed_phase", 11},
    {"shared_market_neutral_zero", 12},
    {"shared_elapsed_phase_rank_blend", 13},
    {"shared_calendar_autostats_blend", 14},
    {"shared_elapsed_phase_total_reconciled_020", 15},
    {"shared_elapsed_phase_total_reconciled_035", 16},
    {"shared_elapsed_phase_total_reconciled_050", 17},
    {"shared_reconciled_autostats_blend", 19},
    {"shared_total_reconciled_auto", 20},
    {"shared_point_autostats_elapsed_phase_blend", 20},
    {"venlora_point_auto", 24},
}};

}  // namespace

std::vector<std::string> shared_candidate_names() { return {kSharedNames.begin(), kSharedNames.end()}; }

// The source matters only for the automatic model; any other model gets just the eight shared
// names, without the lag candidate. The automatic model gets nine names plus the additions of its
// source, so 12 for rank_portfolio and nine for a source without a row.
std::vector<std::string> selectable_candidate_names(std::string_view model, std::string_view source) {
  std::vector<std::string> names;
  if (model != kAutoForecastModel) return shared_candidate_names();
  names.emplace_back(kLagCandidate);
  names.insert(names.end(), kSharedNames.begin(), kSharedNames.end());
  for (const auto& row : source_additions())
    if (row.source == source) names.insert(names.end(), row.names.begin(), row.names.end());
  return names;
}

std::uint64_t candidate_complexity_rank(std::string_view candidate) {
  for (const auto& [name, rank] : kRanks)
    if (name == candidate) return rank;
  return kUnknownRank;
}

// For {a: 0.5, b: 0.3, c: 0.3} the result is b. A positive NaN sorts after +inf and so loses to
// any number.
std::string best_scored_candidate(const ScoreMap& scores) {
  VL_ASSERT(!scores.empty(), "candidate scores are non-empty");
  auto best = scores.begin();
  // The walk is in name order, so on equal scores the first name stays.
  for (auto it = std::next(best); it != scores.end(); ++it)
    if (score_less(it->second, best->second)) best = it;
  return best->first;
}

CoreResult<void> check_unit_interval(double value, std::string_view name) {
  // NaN compares false with both limits, so only the finiteness test stops it.
  if (!std::isfinite(value) || value < 0.0 || value > 1.0)
    return invalid_input("gating " + std::string(name) + " must be finite and between 0 and 1");
  return {};
}

}  // namespace venlora::forecasting::gating
