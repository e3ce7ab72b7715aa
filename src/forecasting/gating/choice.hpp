#pragma once
// The choice of one candidate by its validation scores under the rules of a
// source profile: the plain best for the competition profiles, the simplest
// near-best (robust rule) for ordinary profiles, and blend preferences with a
// gate against the lag baseline for hierarchical reconciliation.
#include <cstdint>
#include <optional>
#include <string>

#include "forecasting/error.hpp"
#include "forecasting/gating/vocabulary.hpp"

namespace venlora::forecasting::gating {

struct CandidateSelectionPolicy {
  std::string source;  // as given, never trimmed
  std::optional<std::uint64_t> inner_origin_count;
  double robust_relative_tolerance = 0.05;
  double min_relative_gain = 0.03;

  static CoreResult<CandidateSelectionPolicy> make(std::string source, std::optional<std::uint64_t> inner_origin_count,
                                                   double robust_relative_tolerance, double min_relative_gain);
};

// The simplest candidate whose finite score is within (1 + tolerance) of the best.
std::string choose_robust_candidate(double tolerance, const ScoreMap& scores);

CoreResult<std::string> choose_candidate(const CandidateSelectionPolicy& policy, const ScoreMap& scores);

}  // namespace venlora::forecasting::gating
