/*
 * Picks one candidate name from a map of validation scores, where lower is better. The policy's
 * source decides the rule: the plain best, the robust rule that trades a little score for a lower
 * complexity rank, or the hierarchical sequence of preferences. Non-finite scores take no part as
 * long as one finite score exists; otherwise the choice falls to best_scored_candidate. The order
 * of the checks in the hierarchical rule is its order of preference, as the first one that
 * succeeds returns.
 */
#include "forecasting/gating/choice.hpp"

#include <cmath>
#include <string_view>

#include "forecasting/gating/score_order.hpp"
#include "support/text.hpp"

namespace venlora::forecasting::gating {

namespace {

constexpr std::string_view kReconciledBlend = "shared_reconciled_autostats_blend";
constexpr std::string_view kPointBlend = "shared_point_autostats_elapsed_phase_blend";
constexpr std::string_view kTotalReconciledPrefix = "shared_elapsed_phase_total_reconciled_";

// The smallest finite score and its first name, or none.
const ScoreMap::value_type* best_finite(const ScoreMap& scores) {
  // The result points into `scores` and is valid only as long as that map is.
  const ScoreMap::value_type* best = nullptr;
  for (const auto& entry : scores)
    if (std::isfinite(entry.second) && (!best || score_less(entry.second, best->second))) best = &entry;
  return best;
}

// A missing name and a non-finite score look the same to the caller.
std::optional<double> finite_score(const ScoreMap& scores, std::string_view name) {
  const auto it = scores.find(std::string(name));
  if (it == scores.end() || !std::isfinite(it->second)) return std::nullopt;
  return it->second;
}

// Asks for a relative gain over the lag score and lets everything pass when there is none. With a
// lag of 0.50 and min_gain 0.03, a score of 0.48 gains 0.04 and passes, while 0.49 gains 0.02 and
// fails.
struct LagGate {
  std::optional<double> lag;  // a finite positive lag score, when there is one
  double min_gain = 0.0;
  bool passes(double score) const { return !lag || 1.0 - score / *lag >= min_gain; }
};

std::string choose_hierarchical(const CandidateSelectionPolicy& policy, const ScoreMap& scores) {
  const auto* best = best_finite(scores);
  if (!best) return choose_robust_candidate(policy.robust_relative_tolerance, scores);
  const double b = best->second;
  LagGate gate{std::nullopt, policy.min_relative_gain};
  // The gate divides by the lag score, so a zero or negative one is left out and the gate stays
  // open.
  if (auto lag = finite_score(scores, kLagCandidate); lag && *lag > 0.0) gate.lag = lag;

  // An unknown origin count is treated like a single origin. Only then are the two fixed blends
  // preferred, the first within 0.1 percent of the best score and the second within 1.5 percent.
  const bool single_origin = !policy.inner_origin_count || *policy.inner_origin_count <= 1;
  if (single_origin) {
    if (auto r = finite_score(scores, kReconciledBlend); r && *r <= 1.001 * b && gate.passes(*r))
      return std::string(kReconciledBlend);
    if (auto r = finite_score(scores, kPointBlend); r && *r <= 1.015 * b && gate.passes(*r))
      return std::string(kPointBlend);
  }

  // Within the total-reconciled family the higher rank wins, the later name on a full tie.
  const ScoreMap::value_type* kept = nullptr;
  // The map is ordered by name, so all names with this prefix form one run starting at
  // lower_bound, and the loop can stop at the first other name.
  for (auto it = scores.lower_bound(std::string(kTotalReconciledPrefix));
       it != scores.end() && std::string_view(it->first).starts_with(kTotalReconciledPrefix); ++it) {
    const double v = it->second;
    // With a best score of 0.40 the limit is 0.406. A candidate must also clear the lag gate on
    // its own score.
    if (!std::isfinite(v) || !(v <= 1.015 * b) || !gate.passes(v)) continue;
    if (!kept) {
      kept = &*it;
      continue;
    }
    const auto rank = candidate_complexity_rank(it->first);
    const auto kept_rank = candidate_complexity_rank(kept->first);
    if (rank > kept_rank || (rank == kept_rank && !score_less(kept->second, v))) kept = &*it;
  }
  if (kept) return kept->first;

  if (best->first == kLagCandidate) return best->first;
  // The best score alone does not displace the lag candidate: with a lag of 0.50, a best of 0.49
  // and a required gain of 0.03, the gain is 0.02 and the lag candidate is kept.
  if (gate.lag && !(1.0 - b / *gate.lag >= policy.min_relative_gain)) return std::string(kLagCandidate);
  return best->first;
}

}  // namespace

CoreResult<CandidateSelectionPolicy> CandidateSelectionPolicy::make(std::string source,
                                                                    std::optional<std::uint64_t> inner_origin_count,
                                                                    double robust_relative_tolerance,
                                                                    double min_relative_gain) {
  if (text::is_blank(source)) return invalid_input("candidate selection source must be non-empty");
  VL_TRY(check_unit_interval(robust_relative_tolerance, "robust_relative_tolerance"));
  VL_TRY(check_unit_interval(min_relative_gain, "min_relative_gain"));
  return CandidateSelectionPolicy{std::move(source), inner_origin_count, robust_relative_tolerance, min_relative_gain};
}

std::string choose_robust_candidate(double tolerance, const ScoreMap& scores) {
  const auto* best = best_finite(scores);
  if (!best) return best_scored_candidate(scores);
  // A best of 0.40 with tolerance 0.05 gives a limit of 0.42, so a candidate of lower rank scoring
  // 0.41 is preferred to the best one.
  const double limit = (tolerance + 1.0) * best->second;
  const ScoreMap::value_type* kept = nullptr;
  std::uint64_t kept_rank = 0;
  for (const auto& entry : scores) {
    if (!std::isfinite(entry.second) || !(entry.second <= limit)) continue;
    const auto rank = candidate_complexity_rank(entry.first);
    // Lower rank comes first, then the lower score. On a full tie the entry already kept stays,
    // which is the earlier name in map order.
    if (!kept || rank < kept_rank || (rank == kept_rank && score_less(entry.second, kept->second))) {
      kept = &entry;
      kept_rank = rank;
    }
  }
  // A negative best leaves the band empty; the best itself is the sound answer.
  return kept ? kept->first : best->first;
}

CoreResult<std::string> choose_candidate(const CandidateSelectionPolicy& policy, const ScoreMap& scores) {
  if (scores.empty()) return invalid_input("candidate selection requires at least one score");
  const std::string_view source = policy.source;
  if (source == "rank_portfolio" || source == "classical_competition" || source == "classical_competition_full") {
    const auto* best = best_finite(scores);
    return best ? best->first : best_scored_candidate(scores);
  }
  if (source == "hierarchical_reconciliation") return choose_hierarchical(policy, scores);
  // Any source not named above gets the robust rule; an unknown source is not an error.
  return choose_robust_candidate(policy.robust_relative_tolerance, scores);
}

}  // namespace venlora::forecasting::gating
