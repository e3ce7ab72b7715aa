#pragma once
// What every threshold sweep must reproduce: each threshold evaluated
// explicitly and offered in turn under the keep-better rule.
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/tree/leaf.hpp"
#include "support/random.hpp"

namespace venlora::core {

// A node of a sweep test: its data, targets, weights and rows.
struct SweepNode {
  Dataset dataset;
  std::vector<double> y, w;
  std::vector<std::uint64_t> rows;
};

inline std::optional<SplitCandidate> offer_each(const TreeConfig& c, const Dataset& d, const std::vector<double>& y,
                                                const std::vector<double>& w, const std::vector<std::uint64_t>& rows,
                                                std::uint64_t feature, const std::vector<double>& thresholds,
                                                double parent) {
  std::optional<SplitCandidate> best;
  for (double t : thresholds)
    offer_split_candidate(best, evaluate_split(c, Split{AxisSplit{feature, t, true}}, d, y, w, rows, parent));
  return best;
}

// How the sweep tables weigh their rows, and one row's weight from a uniform
// draw v in [0, 1).
enum class Weights { Unit, SmallIntegers, Continuous, ContinuousWithZeros, Tiny, Huge };
inline double sweep_weight(Weights kind, double v) {
  switch (kind) {
    case Weights::Unit: return 1.0;
    case Weights::SmallIntegers: return std::floor(v * 4.0);
    case Weights::Continuous: return 0.5 + 1.5 * v;
    case Weights::ContinuousWithZeros: return v < 0.3 ? 0.0 : 0.1 + v;
    case Weights::Tiny: return 1e-300 * (1.0 + v);
    case Weights::Huge: return 1e100 * (1.0 + v);
  }
  return 1.0;
}

// How the sweep tables draw feature values. Datasets hold finite values only;
// Extreme puts some far outside the others (margins of either sign up to
// overflow).
enum class Values { Continuous, FewDistinct, Extreme };

// A node of `total` rows: a random subset (every row below 8 rows), ascending
// or shuffled, drawn from `rng` exactly as the sweep tables expect.
inline std::vector<std::uint64_t> random_node_rows(std::size_t total, bool shuffled, SplitMix64& rng) {
  std::vector<std::uint64_t> rows;
  for (std::size_t r = 0; r < total; ++r)
    if (total < 8 || rng.next_f64() < 0.8) rows.push_back(r);
  if (shuffled)
    for (std::size_t i = rows.size(); i > 1; --i) std::swap(rows[i - 1], rows[rng.next_u64() % i]);
  return rows;
}

}  // namespace venlora::core
