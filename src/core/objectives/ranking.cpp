/*
 * Builds pairwise ranking gradients and the NDCG metric over consecutive row groups. Group sizes
 * become row ranges; within each range, every pair with differing targets adds equal and opposite
 * gradients to its two rows. Pair probabilities are computed from the scores or read from a feed,
 * which must supply them in exactly the order the pair loops visit. Computed gradients run one
 * group per task, while fed ones run in sequence because the groups share one read position.
 * Sorted orders hold row numbers of the whole data, not positions within a group.
 */
#include "core/objectives/ranking.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "support/parallel.hpp"

namespace venlora::core {

namespace {

// The pair's probability of the wrong order, 1 / (1 + e^(s_i - s_j)), in the
// branch that cannot overflow.
double wrong_order_probability(double s_i, double s_j) {
  // A gap of 0 gives 0.5; i ahead by 2 gives about 0.119.
  const double d = s_i - s_j;
  if (d <= 0.0) return 1.0 / (std::exp(d) + 1.0);
  const double e = std::exp(-d);
  return e / (e + 1.0);
}

// log2(position + 2) of the first positions, computed once: every group of
// every round reads them.
constexpr std::size_t kTabledPositions = 4096;
const std::vector<double>& position_logs() {
  // A local static is initialised once even if parallel groups reach it together.
  static const std::vector<double> table = [] {
    std::vector<double> t(kTabledPositions);
    for (std::size_t p = 0; p < t.size(); ++p) t[p] = std::log2(static_cast<double>(p) + 2.0);
    return t;
  }();
  return table;
}

double position_log(std::uint64_t position) {
  if (position < kTabledPositions) return position_logs()[position];
  return std::log2(static_cast<double>(position) + 2.0);
}

// Position 0 gives 1 and position 2 gives 0.5. The + 2 in the logarithm keeps the first position
// from dividing by log2(1) = 0.
double discount(std::uint64_t position) { return 1.0 / position_log(position); }

// Computed probabilities when there is no feed; otherwise the feed's current chunk.
struct PairSource {
  // Null means probabilities are computed; take() dereferences this, so it may be called only when
  // a feed is set.
  const PairProbabilityFeed* feed = nullptr;
  std::span<const double> chunk;
  std::size_t next = 0;

  ObjectiveResult<double> take() {
    // Also true at the start, when both are 0, so the first call fetches the first chunk. An empty
    // chunk marks the end of the feed, and asking for a pair beyond it is a failure.
    if (next == chunk.size()) {
      chunk = VL_TRY((*feed)());
      next = 0;
      if (chunk.empty()) return objective_failure("accelerated pair probabilities are shorter than ranking pairs");
    }
    return chunk[next++];
  }
};

// One range's pairs, rows i then j ascending; each row's accumulation follows
// that order, whichever thread runs the range.
ObjectiveResult<void> range_gradients(std::span<const double> y, std::span<const double> s, OptionalWeights weights,
                                      bool ndcg_weighting, RowRange r, PairSource& source,
                                      std::span<GradientPair> out) {
  const std::uint64_t size = r.end - r.start;
  // A single row has no partner, so nothing is added and no probability is consumed.
  if (size < 2) return {};
  double z = 0.0;
  std::vector<double> row_discount;
  std::vector<double> row_gain;
  if (ndcg_weighting) {
    z = ideal_dcg(y, r);
    std::vector<std::uint64_t> order;
    descending_order(s, r, order);
    row_discount.resize(size);
    row_gain.resize(size);
    // order[p] is a row of the whole data; subtracting r.start gives its slot in the group. In a
    // group starting at 10, row 12 in first place sets slot 2 to 1.
    for (std::uint64_t p = 0; p < size; ++p) row_discount[order[p] - r.start] = discount(p);
    for (std::uint64_t k = 0; k < size; ++k) row_gain[k] = ranking_gain(y[r.start + k]);
  }
  // If no target is above 0, every gain is 0 and z cannot divide. Pairs such as targets 0 and -1
  // then count with delta 1.
  const bool use_ndcg = ndcg_weighting && z > 0.0;
  // Row i's partners j, ascending, listed without a branch: whether a pair
  // counts is as unpredictable as the labels.
  std::vector<std::uint64_t> below(size);
  for (std::uint64_t i = r.start; i < r.end; ++i) {
    std::size_t count = 0;
    for (std::uint64_t j = r.start; j < r.end; ++j) {
      // Each j is written, but count advances only for a lower target, so the next j overwrites a
      // rejected one. Targets {2, 0, 1} give row 0 the partners {1, 2}. Ties form no pair, and
      // count never passes the number of rows seen, so the write stays in bounds.
      below[count] = j;
      count += y[i] > y[j];
    }
    // Row i's own sums stay in registers: no partner is row i itself.
    double gradient_i = out[i].gradient, hessian_i = out[i].hessian;
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint64_t j = below[k];
      double rho;
      if (source.feed) {
        rho = VL_TRY(source.take());
      } else {
        rho = wrong_order_probability(s[i], s[j]);
      }
      const double omega = weights ? ((*weights)[i] + (*weights)[j]) * 0.5 : 1.0;
      double delta = 1.0;
      if (use_ndcg) {
        const std::uint64_t a = i - r.start, b = j - r.start;
        // The change in NDCG if the two rows swapped places. Targets {1, 0} ranked the wrong way
        // have discounts 0.631 and 1, gains 1 and 0, and z = 1, so delta is about 0.369.
        delta = std::fabs((row_discount[a] - row_discount[b]) * (row_gain[a] - row_gain[b])) / z;
      }
      const double lambda = omega * delta * rho;
      const double h = (1.0 - rho) * lambda;
      // A negative gradient raises row i and the matching positive one lowers row j, while both
      // get the same hessian. Equal scores with omega and delta 1 give lambda 0.5 and h 0.25.
      gradient_i -= lambda;
      hessian_i += h;
      out[j].gradient += lambda;
      out[j].hessian += h;
    }
    out[i].gradient = gradient_i;
    out[i].hessian = hessian_i;
  }
  return {};
}

// The probabilities are consumed in one running sequence: ranges in order.
ObjectiveResult<std::vector<GradientPair>> fed_gradients(std::span<const double> y, std::span<const double> s,
                                                         OptionalWeights weights, std::span<const RowRange> ranges,
                                                         bool ndcg_weighting, PairProbabilityFeed feed) {
  std::vector<GradientPair> out(y.size());
  PairSource source{&feed, {}, 0};
  for (const RowRange& r : ranges) VL_CHECK(range_gradients(y, s, weights, ndcg_weighting, r, source, out));
  // Leftovers can sit in the current chunk or still be in the feed, so both are tested. The feed
  // must therefore answer one more call with an empty chunk after its last pair.
  if (source.next != source.chunk.size())
    return objective_failure("accelerated pair probabilities do not match ranking pairs");
  auto rest = VL_TRY(feed());
  if (!rest.empty()) return objective_failure("accelerated pair probabilities do not match ranking pairs");
  return out;
}

}  // namespace

ObjectiveResult<std::vector<RowRange>> group_ranges(OptionalGroups groups, std::size_t n) {
  // Without groups all rows form one range, even when n is 0; an explicit empty list with n = 0
  // gives no ranges instead.
  if (!groups) return std::vector<RowRange>{{0, n}};
  std::vector<RowRange> out;
  out.reserve(groups->size());
  std::uint64_t start = 0;
  for (std::uint64_t size : *groups) {
    if (size == 0) return objective_failure("ranking groups must be positive sizes");
    // start never exceeds n, so this subtraction cannot wrap, whereas start + size could. Sizes
    // {3, 2} with n = 5 become [0, 3) and [3, 5).
    if (size > n - start) return objective_failure("ranking group sizes exceed target length");
    out.push_back({start, start + size});
    start += size;
  }
  if (start != n) return objective_failure("ranking group sizes must sum to target length");
  return out;
}

namespace {

// Room for one group's n entries: on the stack for the usual short group,
// else on the heap.
template <class T>
class GroupScratch {
 public:
  explicit GroupScratch(std::size_t n) {
    if (n > kOnStack) {
      heap_.resize(n);
      data_ = heap_.data();
    }
  }
  // A copied data_ would still point into the source object's own array.
  GroupScratch(const GroupScratch&) = delete;
  GroupScratch& operator=(const GroupScratch&) = delete;
  T* data() { return data_; }

 private:
  static constexpr std::size_t kOnStack = 256;
  // Not cleared for plain integers; callers must write an entry before reading it.
  T local_[kOnStack];
  std::vector<T> heap_;
  T* data_ = local_;
};

}  // namespace

void descending_order(std::span<const double> keys, RowRange range, std::vector<std::uint64_t>& order) {
  const std::size_t n = range.end - range.start;
  order.resize(n);
  // Key descending, then row ascending, is a strict order: any sort of
  // (inverted key, row) pairs gives the stable descending order. The pairs
  // hold the keys, so the sort reads no scattered values.
  using Entry = std::pair<std::uint64_t, std::uint64_t>;
  GroupScratch<Entry> scratch(n);
  Entry* e = scratch.data();
  // Inverting the key makes an ascending sort put the largest first, and equal keys fall back to
  // the lower row. Scores {0.2, 0.9, 0.2} in a range starting at 10 give {11, 10, 12}.
  for (std::size_t k = 0; k < n; ++k) e[k] = {~ranking_order_key(keys[range.start + k]), range.start + k};
  if (n <= 32) {
    // Insertion sort for short groups; it yields the same order as std::sort because no two
    // entries are equal.
    for (std::size_t k = 1; k < n; ++k) {
      const Entry v = e[k];
      std::size_t m = k;
      for (; m > 0 && v < e[m - 1]; --m) e[m] = e[m - 1];
      e[m] = v;
    }
  } else {
    std::sort(e, e + n);
  }
  for (std::size_t k = 0; k < n; ++k) order[k] = e[k].second;
}

// Target 3 gives 7; zero and negative targets give 0, so a gain is never negative.
double ranking_gain(double y) { return std::exp2(std::max(y, 0.0)) - 1.0; }

double ordered_dcg(std::span<const double> targets, std::span<const std::uint64_t> order) {
  double sum = 0.0;
  // Targets {1, 3} in row order give 1 + 7 / log2(3), about 5.42; the ideal order gives about
  // 7.63, an NDCG near 0.71.
  for (std::uint64_t p = 0; p < order.size(); ++p) sum += ranking_gain(targets[order[p]]) / position_log(p);
  return sum;
}

double ideal_dcg(std::span<const double> targets, RowRange range) {
  // Only the targets in descending order matter, not which row holds each:
  // sorting the values alone gives the same sequence as the stable order.
  const std::size_t n = range.end - range.start;
  GroupScratch<std::uint64_t> scratch(n);
  std::uint64_t* keys = scratch.data();
  for (std::size_t k = 0; k < n; ++k) keys[k] = ranking_order_key(targets[range.start + k]);
  std::sort(keys, keys + n, std::greater<>());
  double sum = 0.0;
  for (std::size_t p = 0; p < n; ++p) sum += ranking_gain(ranking_order_value(keys[p])) / position_log(p);
  return sum;
}

// order is the caller's buffer; its contents are replaced by the range's rows in score order.
double group_ndcg(std::span<const double> targets, std::span<const double> scores, RowRange range,
                  std::vector<std::uint64_t>& order) {
  descending_order(scores, range, order);
  return ordered_ndcg(targets, order, range);
}

double ordered_ndcg(std::span<const double> targets, std::span<const std::uint64_t> score_order, RowRange range) {
  const double dcg = ordered_dcg(targets, score_order);
  const double ideal = ideal_dcg(targets, range);
  // A group with no positive target scores 0 and still counts in the mean.
  return ideal > 0.0 ? dcg / ideal : 0.0;
}

ObjectiveResult<void> check_ranking_objective_targets(std::span<const double> targets) {
  VL_CHECK(check_finite_targets(targets));
  // The limit keeps 2^t finite with room for sums, as a double overflows at 2^1024. Negative
  // targets are accepted.
  for (double t : targets)
    if (t > kMaxRankingGrade) return objective_failure("ranking objective targets must not exceed 960");
  return {};
}

ObjectiveResult<std::vector<GradientPair>> ranking_gradients(
    std::span<const double> y, std::span<const double> s, OptionalWeights weights, OptionalGroups groups,
    bool ndcg_weighting, std::optional<std::span<const double>> pair_probabilities) {
  const std::size_t n = y.size();
  VL_CHECK(check_ranking_objective_targets(y));
  VL_CHECK(check_raw_predictions(s, n, 1));
  VL_CHECK(check_objective_weights(weights, n));
  const auto ranges = VL_TRY(group_ranges(groups, n));
  std::vector<GradientPair> out(n);
  if (pair_probabilities) {
    bool given = false;
    auto whole = [&]() -> ObjectiveResult<std::span<const double>> {
      // Presents the whole span as one chunk followed by an empty one, the ending that
      // fed_gradients checks for.
      if (given) return std::span<const double>{};
      given = true;
      return *pair_probabilities;
    };
    return fed_gradients(y, s, weights, ranges, ndcg_weighting, PairProbabilityFeed(whole));
  }
  // Groups share no rows, so they run in parallel without changing any sum.
  parallel::parallel_for(0, ranges.size(), [&](std::size_t g) {
    // Each task has its own source with no feed, so take(), the only step that can fail, is not
    // reached.
    PairSource source;
    auto status = range_gradients(y, s, weights, ndcg_weighting, ranges[g], source, out);
    VL_ASSERT(status.has_value(), "computed pair probabilities cannot run short");
  });
  return out;
}

// The inputs are checked before the feed is first called, so a rejected input consumes no
// probabilities.
ObjectiveResult<std::vector<GradientPair>> ranking_gradients_fed(std::span<const double> y, std::span<const double> s,
                                                                 OptionalWeights weights, OptionalGroups groups,
                                                                 bool ndcg_weighting, PairProbabilityFeed feed) {
  VL_CHECK(check_ranking_objective_targets(y));
  VL_CHECK(check_raw_predictions(s, y.size(), 1));
  VL_CHECK(check_objective_weights(weights, y.size()));
  const auto ranges = VL_TRY(group_ranges(groups, y.size()));
  return fed_gradients(y, s, weights, ranges, ndcg_weighting, feed);
}

ObjectiveResult<double> mean_ndcg(std::span<const double> y, std::span<const double> s, OptionalGroups groups) {
  const std::size_t n = y.size();
  VL_CHECK(check_ranking_objective_targets(y));
  VL_CHECK(check_raw_predictions(s, n, 1));
  const auto ranges = VL_TRY(group_ranges(groups, n));
  // An explicit empty group list has nothing to average and would divide by zero below.
  if (ranges.empty()) return 0.0;
  std::vector<double> values(ranges.size());
  parallel::parallel_for(0, ranges.size(), [&](std::size_t g) {
    std::vector<std::uint64_t> order;
    values[g] = group_ndcg(y, s, ranges[g], order);
  });
  // Floating-point sums depend on order, so adding the stored values afterwards gives the same
  // mean whichever task finishes first.
  double sum = 0.0;
  for (double v : values) sum += v;  // in group order
  return sum / static_cast<double>(ranges.size());
}

ObjectiveResult<std::vector<double>> ranking_initial_raw_predictions(std::span<const double> y,
                                                                     OptionalWeights weights) {
  VL_CHECK(check_ranking_objective_targets(y));
  VL_CHECK(check_objective_weights(weights, y.size()));
  // One zero for all rows: gradients and NDCG depend on score differences and order, so a shared
  // constant would cancel out.
  return std::vector<double>{0.0};
}

}  // namespace venlora::core
