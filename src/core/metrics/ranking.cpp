/*
 * Checks ranking input, splits the rows into consecutive groups and averages NDCG, MAP and MRR
 * over them. Group sizes become row ranges, each group is ordered by score and evaluated in
 * parallel, and the values are then summed serially. compute_ranking_metrics shares one order per
 * group among the three metrics, while the single-metric functions go through one_metric and
 * per_group. Validation has to come first, since the later steps index targets and scores by the
 * ranges without further checks.
 */
#include "core/metrics/ranking.hpp"

#include <cmath>
#include <algorithm>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "support/parallel.hpp"

namespace venlora::core::metrics {

namespace {

// Used by compute_ranking_metrics; one_metric makes its own length check with the same text.
CoreResult<void> check_scores(std::span<const double> targets, std::span<const double> scores) {
  if (scores.size() != targets.size()) return invalid_input("ranking scores length must match target length");
  for (double s : scores)
    if (!std::isfinite(s)) return invalid_input("ranking scores must be finite");
  return {};
}

// Averages, over the relevant rows, the share of relevant rows down to each one's place. With
// relevant rows at places 1 and 3 it gives (1/1 + 2/3) / 2 = 0.833. The order holds row numbers
// into the whole of y, not offsets within the group.
double average_precision(std::span<const double> y, std::span<const std::uint64_t> order) {
  std::uint64_t relevant = 0;
  for (std::uint64_t row : order)
    if (y[row] > 0.0) ++relevant;
  // Avoids 0/0. The group still counts in the mean, as a zero.
  if (relevant == 0) return 0.0;
  std::uint64_t seen = 0;
  double sum = 0.0;
  for (std::uint64_t k = 0; k < order.size(); ++k) {
    if (!(y[order[k]] > 0.0)) continue;
    ++seen;
    sum += static_cast<double>(seen) / static_cast<double>(k + 1);
  }
  return sum / static_cast<double>(relevant);
}

// The first relevant row decides: at the third place it gives 1/3. A group without one gives 0.
double reciprocal_rank(std::span<const double> y, std::span<const std::uint64_t> order) {
  for (std::uint64_t k = 0; k < order.size(); ++k)
    if (y[order[k]] > 0.0) return 1.0 / static_cast<double>(k + 1);
  return 0.0;
}

// Decimal text of `digits` + `value`, for sums beyond 64 bits.
std::string add_decimal(const std::string& digits, std::uint64_t value) {
  std::string addend = std::to_string(value);
  std::string out;
  int carry = 0;
  // Adds from the last digit forward, and a remaining carry keeps the loop going past both
  // numbers. For "95" and 7 it writes 2, then 0, then the carried 1: "102".
  for (std::size_t k = 0; k < std::max(digits.size(), addend.size()) || carry; ++k) {
    int a = k < digits.size() ? digits[digits.size() - 1 - k] - '0' : 0;
    int b = k < addend.size() ? addend[addend.size() - 1 - k] - '0' : 0;
    int d = a + b + carry;
    out.insert(out.begin(), static_cast<char>('0' + d % 10));
    carry = d / 10;
  }
  return out;
}

enum class Which { Ndcg, Map, Mrr };

// Groups evaluated in parallel into slots, summed in group order.
std::vector<double> per_group(std::span<const double> y, std::span<const double> s, std::span<const RowRange> ranges,
                              Which which) {
  std::vector<double> values(ranges.size());
  // Each group writes only its own slot and has its own order vector, so the parallel calls share
  // no mutable data.
  parallel::parallel_for(0, ranges.size(), [&](std::size_t g) {
    std::vector<std::uint64_t> order;
    if (which == Which::Ndcg) {
      values[g] = group_ndcg(y, s, ranges[g], order);
      return;
    }
    descending_order(s, ranges[g], order);
    values[g] = which == Which::Map ? average_precision(y, order) : reciprocal_rank(y, order);
  });
  return values;
}

// Adding in a fixed order keeps the rounding, and so the result, independent of how threads were
// scheduled. Each group weighs the same, whatever its size.
double mean_in_order(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

CoreResult<double> one_metric(std::span<const double> y, std::span<const double> s,
                              std::span<const std::uint64_t> groups, Which which) {
  VL_CHECK(validate_ranking_targets(y));
  if (s.size() != y.size()) return invalid_input("ranking scores length must match target length");
  const auto ranges = VL_TRY(ranking_group_bounds(groups, y.size()));
  return mean_in_order(per_group(y, s, ranges, which));
}

}  // namespace

CoreResult<void> validate_ranking_targets(std::span<const double> targets) {
  if (targets.empty()) return invalid_input("ranking targets must not be empty");
  // A full pass before the grade limit, so a non-finite target anywhere is reported ahead of a
  // grade that is too large. Negative targets are accepted and count as not relevant in MAP and
  // MRR.
  for (double t : targets)
    if (!std::isfinite(t)) return invalid_input("ranking targets must be finite");
  // The message spells out the limit, so it must change together with kMaxRankingGrade.
  for (double t : targets)
    if (t > kMaxRankingGrade)
      return invalid_input("ranking targets must not exceed 960, the largest grade whose gain stays finite");
  return {};
}

CoreResult<void> validate_ranking_groups(std::span<const std::uint64_t> groups, std::uint64_t rows) {
  if (groups.empty()) return invalid_input("ranking groups must not be empty");
  for (std::uint64_t g : groups)
    if (g == 0) return invalid_input("ranking group sizes must be positive");
  std::uint64_t sum = 0;
  bool overflow = false;
  for (std::uint64_t g : groups) {
    // Compares with the room left instead of adding first, because unsigned sums wrap. Sizes 2^64
    // - 1 and 6 would wrap to 5 and pass as a match for 5 rows.
    if (g > std::numeric_limits<std::uint64_t>::max() - sum) {
      overflow = true;
      break;
    }
    sum += g;
  }
  if (overflow) {
    // The true sum exceeds every row count; print it exactly.
    std::string digits = "0";
    // Starts again from the first group, as the loop above stopped partway through.
    for (std::uint64_t g : groups) digits = add_decimal(digits, g);
    return invalid_input(fmt::format("ranking group sizes sum to {}, but there are {} rows", digits, rows));
  }
  if (sum != rows) return invalid_input(fmt::format("ranking group sizes sum to {}, but there are {} rows", sum, rows));
  return {};
}

// Turns sizes into half-open ranges in input order: sizes 3 and 2 over 5 rows give [0, 3) and [3,
// 5). The validated sum means that the ranges cover each row once and that start + g cannot
// overflow.
CoreResult<std::vector<RowRange>> ranking_group_bounds(std::span<const std::uint64_t> groups, std::uint64_t rows) {
  VL_CHECK(validate_ranking_groups(groups, rows));
  std::vector<RowRange> out;
  out.reserve(groups.size());
  std::uint64_t start = 0;
  for (std::uint64_t g : groups) {
    out.push_back({start, start + g});
    start += g;
  }
  return out;
}

CoreResult<RankingMetrics> compute_ranking_metrics(std::span<const double> y, std::span<const double> s,
                                                   std::span<const std::uint64_t> groups) {
  VL_CHECK(validate_ranking_targets(y));
  VL_CHECK(check_scores(y, s));
  const auto ranges = VL_TRY(ranking_group_bounds(groups, y.size()));
  // The three metrics read one score order per group.
  std::vector<double> ndcg(ranges.size()), map(ranges.size()), mrr(ranges.size());
  // Ordering once per group serves all three metrics, where three single-metric calls would order
  // each group three times.
  parallel::parallel_for(0, ranges.size(), [&](std::size_t g) {
    std::vector<std::uint64_t> order;
    descending_order(s, ranges[g], order);
    ndcg[g] = ordered_ndcg(y, order, ranges[g]);
    map[g] = average_precision(y, order);
    mrr[g] = reciprocal_rank(y, order);
  });
  RankingMetrics m;
  m.ndcg = mean_in_order(ndcg);
  m.map = mean_in_order(map);
  m.mrr = mean_in_order(mrr);
  return m;
}

CoreResult<double> ranking_ndcg(std::span<const double> y, std::span<const double> s,
                                std::span<const std::uint64_t> groups) {
  return one_metric(y, s, groups, Which::Ndcg);
}
CoreResult<double> ranking_map(std::span<const double> y, std::span<const double> s,
                               std::span<const std::uint64_t> groups) {
  return one_metric(y, s, groups, Which::Map);
}
// A group without a relevant row lowers the mean: reciprocal ranks 0.5 and 0 average to 0.25.
CoreResult<double> ranking_mrr(std::span<const double> y, std::span<const double> s,
                               std::span<const std::uint64_t> groups) {
  return one_metric(y, s, groups, Which::Mrr);
}

}  // namespace venlora::core::metrics
