#pragma once
// The mathematics the two ranking objectives share: query groups as row
// ranges, the gain and discount of DCG, the stable descending orders, the
// per-row gradient pairs of the pair enumeration and the mean NDCG. The NDCG
// of one group here is the one kernel behind the ranking metrics too.
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/objectives/objective_terms.hpp"
#include "support/function_ref.hpp"

namespace venlora::core {

struct RowRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const RowRange&) const = default;
};

// Grades above this make 2^grade - 1, or a group's DCG summed over up to 2^63
// rows, overflow to infinity; the target checks refuse them.
inline constexpr double kMaxRankingGrade = 960.0;

// Consecutive ranges of the group sizes; no groups means one range of all rows.
ObjectiveResult<std::vector<RowRange>> group_ranges(OptionalGroups groups, std::size_t n);

// An unsigned key ordering like the IEEE total order (-0.0 below +0.0).
inline std::uint64_t ranking_order_key(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// The value of a key of ranking_order_key.
inline double ranking_order_value(std::uint64_t key) {
  return std::bit_cast<double>((key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key);
}

// The range's rows by `keys` descending; equal keys keep ascending row order.
void descending_order(std::span<const double> keys, RowRange range, std::vector<std::uint64_t>& order);

// 2^max(y, 0) - 1.
double ranking_gain(double y);

// DCG of the rows in `order`: gain / log2(position + 2) over 0-based positions, in order.
double ordered_dcg(std::span<const double> targets, std::span<const std::uint64_t> order);
double ideal_dcg(std::span<const double> targets, RowRange range);
// The group's DCG / ideal DCG, 0 when the ideal DCG is 0; `order` is scratch.
double group_ndcg(std::span<const double> targets, std::span<const double> scores, RowRange range,
                  std::vector<std::uint64_t>& order);
// The same from the group's rows already in descending score order.
double ordered_ndcg(std::span<const double> targets, std::span<const std::uint64_t> score_order, RowRange range);

// The objectives' own target check: finite, and within the gain's bound.
ObjectiveResult<void> check_ranking_objective_targets(std::span<const double> targets);

// Gradient pairs of every row; `pair_probabilities`, when given, supplies the
// probability of each enumerated pair in enumeration order.
ObjectiveResult<std::vector<GradientPair>> ranking_gradients(
    std::span<const double> targets, std::span<const double> scores, OptionalWeights weights, OptionalGroups groups,
    bool ndcg_weighting, std::optional<std::span<const double>> pair_probabilities);

// The same with the probabilities fed chunk by chunk in enumeration order, so
// that no caller has to hold one per pair at once; an empty chunk means the
// feed is exhausted.
using PairProbabilityFeed = FunctionRef<ObjectiveResult<std::span<const double>>()>;
ObjectiveResult<std::vector<GradientPair>> ranking_gradients_fed(std::span<const double> targets,
                                                                 std::span<const double> scores,
                                                                 OptionalWeights weights, OptionalGroups groups,
                                                                 bool ndcg_weighting, PairProbabilityFeed feed);

// The ranking objectives' starting score: 0, once targets and weights pass.
ObjectiveResult<std::vector<double>> ranking_initial_raw_predictions(std::span<const double> targets,
                                                                     OptionalWeights weights);

ObjectiveResult<double> mean_ndcg(std::span<const double> targets, std::span<const double> scores,
                                  OptionalGroups groups);

// The members both pair objectives share; each names itself and says whether
// its pairs are weighted by the NDCG change of a swap.
template <bool NdcgWeighting>
struct PairRankingTerms {
  static constexpr OutputTransform kOutputTransform = OutputTransform::Identity;
  static constexpr bool kRanking = true;
  static constexpr bool kNdcgWeighting = NdcgWeighting;

  std::uint64_t output_dim() const { return 1; }
  ObjectiveResult<std::vector<double>> initial_raw_predictions(std::span<const double> targets,
                                                               OptionalWeights weights) const {
    return ranking_initial_raw_predictions(targets, weights);
  }
  ObjectiveResult<std::vector<GradientPair>> gradients(std::span<const double> targets, std::span<const double> raw,
                                                       OptionalWeights weights, OptionalGroups groups) const {
    return ranking_gradients(targets, raw, weights, groups, kNdcgWeighting, std::nullopt);
  }
  ObjectiveResult<NamedMetric> evaluate(std::span<const double> targets, std::span<const double> raw,
                                        OptionalGroups groups) const {
    return NamedMetric{"ndcg", VL_TRY(mean_ndcg(targets, raw, groups))};
  }
};

}  // namespace venlora::core
