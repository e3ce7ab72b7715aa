/*
 * Decides whether a new split replaces the best so far, by gain with a tolerance, and applies that
 * rule to a slot.
 */
#include "core/tree/config.hpp"

#include <algorithm>
#include <cmath>

namespace venlora::core {

namespace {
bool is_spatial(const Split& s) {
  return std::holds_alternative<Diagonal2DSplit>(s.value) || std::holds_alternative<Gaussian2DSplit>(s.value);
}

// Start 22, end 2, period 24: fmod gives -20, and adding the period gives an arc of 4.
double arc(const PeriodicIntervalSplit& p) {
  double a = std::fmod(p.end - p.start, p.period);
  if (a < 0.0) a += std::fabs(p.period);
  return a;
}
}  // namespace

bool candidate_beats(const Split& split, double a, const Split& best_split, double b) {
  // A best gain of 10 must be beaten by more than 1; the reverse swap has no such margin, so offer
  // order matters.
  if (is_spatial(split) && !is_spatial(best_split)) return a > b + 0.1 * std::max(std::fabs(b), 1e-12);
  if (a > b + 1e-12) return true;
  if (std::fabs(a - b) <= 1e-12) {
    const auto* np = std::get_if<PeriodicIntervalSplit>(&split.value);
    const auto* bp = std::get_if<PeriodicIntervalSplit>(&best_split.value);
    if (np && bp) return arc(*np) < arc(*bp) - 1e-12;
  }
  return false;
}

void offer_split_candidate(std::optional<SplitCandidate>& best, std::optional<SplitCandidate> candidate) {
  if (!candidate) return;
  if (!best || candidate_beats(candidate->split, candidate->gain, best->split, best->gain)) best = std::move(candidate);
}

}  // namespace venlora::core
