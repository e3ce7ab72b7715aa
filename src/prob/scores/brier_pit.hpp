#pragma once
// The Brier score of probability forecasts and the PIT histogram of
// quantile forecasts.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "prob/error.hpp"
#include "prob/scores/quantile_scores.hpp"

namespace venlora::prob {

ProbResult<double> prob_brier_score(std::span<const double> targets, std::span<const double> probabilities,
                                    const OptionalText& backend, const OptionalWeights& sample_weight);

struct PitHistogram {
  std::vector<double> edges;          // bins + 1 edges, 0.0 first and 1.0 last
  std::vector<std::uint64_t> counts;  // observations per bin

  bool operator==(const PitHistogram&) const = default;
};

// The most bins a histogram may have: the counters, the edges and the text
// all grow with it.
inline constexpr std::uint64_t kMaxPitBins = std::uint64_t{1} << 24;

ProbResult<PitHistogram> prob_pit_bins(std::span<const double> actual, std::span<const double> quantiles,
                                       const RowsView& predictions, std::uint64_t bins,
                                       const OptionalText& backend);

// The compact JSON object {"edges":[...],"counts":[...]} appended to out.
void write_pit_histogram_json(const PitHistogram& histogram, std::string& out);

}  // namespace venlora::prob
