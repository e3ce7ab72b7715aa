#include "geo_st/transformer/training/division.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "support/cancel.hpp"
#include "support/memory.hpp"
#include "support/result.hpp"

namespace venlora::geo_st {

namespace {

// The IEEE total order as a signed key.
std::int64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// Sorts `keys` ascending and stably by bottom-up merging, and counts the
// pairs it found out of order: an element placed before a strictly greater
// one that stood earlier. None when the run was cancelled between passes.
template <class Key>
std::optional<std::uint64_t> sort_counting_inversions(std::vector<Key>& keys) {
  const std::size_t n = keys.size();
  std::vector<Key> merged(n);
  std::uint64_t inversions = 0;
  for (std::size_t width = 1; width < n; width *= 2) {
    if (cancel::requested()) return std::nullopt;
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, out = lo;
      while (i < mid && j < hi) {
        if (keys[j] < keys[i]) {
          inversions += mid - i;
          merged[out++] = keys[j++];
        } else {
          merged[out++] = keys[i++];
        }
      }
      while (i < mid) merged[out++] = keys[i++];
      while (j < hi) merged[out++] = keys[j++];
    }
    keys.swap(merged);
  }
  return inversions;
}

// The pairs among sorted `keys` whose two keys are equal.
template <class Key, class Same>
std::uint64_t tied_pairs(const std::vector<Key>& keys, Same same) {
  std::uint64_t pairs = 0, run = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    run = i > 0 && same(keys[i - 1], keys[i]) ? run + 1 : 0;
    pairs += run;
  }
  return pairs;
}

// Adds tau[a][b] (row[b]), b ascending, to the sum of every run a .. j - 1
// that holds the pair: sums[j] for j > b. Eight runs at once in registers,
// eight independent additions per tau; each sum's order stays b ascending.
void add_row_to_run_sums(const double* row, std::uint64_t a, std::uint64_t period, double* sums) {
  constexpr std::uint64_t kWidth = 8;
  for (std::uint64_t first = a + 2; first <= period; first += kWidth) {
    const std::uint64_t n = std::min(kWidth, period + 1 - first);
    double acc[kWidth] = {};
    for (std::uint64_t k = 0; k < n; ++k) acc[k] = sums[first + k];
    // The pairs b < first belong to all runs of the block.
    double s0 = acc[0], s1 = acc[1], s2 = acc[2], s3 = acc[3], s4 = acc[4], s5 = acc[5], s6 = acc[6], s7 = acc[7];
    for (std::uint64_t b = a + 1; b < first; ++b) {
      const double t = row[b];
      s0 += t, s1 += t, s2 += t, s3 += t, s4 += t, s5 += t, s6 += t, s7 += t;
    }
    acc[0] = s0, acc[1] = s1, acc[2] = s2, acc[3] = s3, acc[4] = s4, acc[5] = s5, acc[6] = s6, acc[7] = s7;
    for (std::uint64_t b = first; b + 1 < first + n; ++b)
      for (std::uint64_t k = b - first + 1; k < n; ++k) acc[k] += row[b];
    for (std::uint64_t k = 0; k < n; ++k) sums[first + k] = acc[k];
  }
}

}  // namespace

std::vector<std::uint64_t> rank_positions(std::span<const double> values) {
  std::vector<std::uint64_t> order(values.size());
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
    return total_order_key(values[a]) < total_order_key(values[b]);
  });
  std::vector<std::uint64_t> rank(values.size());
  for (std::size_t p = 0; p < order.size(); ++p) rank[order[p]] = p;
  return rank;
}

void clip_gradient_norm(std::span<double> gradient) {
  double sum = 0.0;
  for (double g : gradient) sum += g * g;
  const double norm = std::sqrt(sum);
  if (!(norm > 3.0)) return;
  const double factor = 3.0 / norm;
  for (double& g : gradient) g *= factor;
}

GeoStResult<double> kendall_tau(std::span<const std::uint64_t> u, std::span<const std::uint64_t> v) {
  const std::size_t e = u.size();
  if (e != v.size() || e < 2) return 0.0;
  // A pair is discordant when its two differences differ in sign, a tie
  // against a non-tie included: ties in u only, ties in v only, and the pairs
  // that the two orders put strictly the other way round. The last are the
  // inversions of v in the order of (u, v), where equal u come v ascending.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> by_u(e);
  for (std::size_t i = 0; i < e; ++i) by_u[i] = {u[i], v[i]};
  if (!sort_counting_inversions(by_u)) return cancelled_run();
  const std::uint64_t ties_both = tied_pairs(by_u, [](const auto& a, const auto& b) { return a == b; });
  const std::uint64_t ties_u = tied_pairs(by_u, [](const auto& a, const auto& b) { return a.first == b.first; });
  std::vector<std::uint64_t> v_by_u(e);
  for (std::size_t i = 0; i < e; ++i) v_by_u[i] = by_u[i].second;
  const std::optional<std::uint64_t> reversed = sort_counting_inversions(v_by_u);
  if (!reversed) return cancelled_run();
  const std::uint64_t ties_v = tied_pairs(v_by_u, [](std::uint64_t a, std::uint64_t b) { return a == b; });
  const std::uint64_t all = static_cast<std::uint64_t>(e) * (e - 1) / 2;
  const std::uint64_t discordant = (ties_u - ties_both) + (ties_v - ties_both) + *reversed;
  const std::uint64_t concordant = all - discordant;
  const double pairs = static_cast<double>(e) * static_cast<double>(e - 1) / 2.0;
  return static_cast<double>(static_cast<std::int64_t>(concordant) - static_cast<std::int64_t>(discordant)) / pairs;
}

GeoStResult<std::vector<std::uint64_t>> spatial_shift_graph_division(const Rows& rows, std::uint64_t count,
                                                                     std::uint64_t period,
                                                                     std::uint64_t max_segments) {
  if (count < period)
    return invalid_frame("spatial-shift graph division requires at least one complete period (" +
                         std::to_string(period) + " observations)");
  if (count == 0) return invalid_frame("graph division requires observations");
  const std::size_t width = rows[0].size();
  const std::uint64_t K = std::max<std::uint64_t>(1, std::min(period, max_segments));
  // The tables grow with the square of the period, which a series as long
  // as its period makes as large as the rows: bounded before they are made.
  using memory::saturating_add;
  using memory::saturating_mul;
  const std::uint64_t table_cells =
      saturating_add(saturating_add(saturating_mul(period, period), saturating_mul(period, period + 1)),
                     saturating_add(saturating_mul(2 * (K + 1), period + 1), saturating_mul(period, width)));
  if (!memory::fits_in_memory(table_cells, sizeof(double)))
    return invalid_frame("spatial-shift graph division of periodicity " + std::to_string(period) +
                         " needs more memory than is available");
  std::vector<std::vector<std::uint64_t>> profiles;
  profiles.reserve(period);
  for (std::uint64_t i = 0; i < period; ++i) {
    if (cancel::requested()) return cancelled_run();
    std::vector<double> sums(width, -0.0);
    std::uint64_t selected = 0;
    for (std::uint64_t t = i; t < count; t += period) {
      VL_ASSERT(rows[t].size() >= width, "division row shorter than the first");
      for (std::size_t n = 0; n < width; ++n) sums[n] += rows[t][n];
      ++selected;
    }
    for (double& s : sums) s /= static_cast<double>(selected);
    profiles.push_back(rank_positions(sums));
  }
  // Each pair's tau once. A run's cohesion sums its pairs' taus a ascending,
  // then b ascending; the runs starting at phase i are summed together, each
  // tau added to the sums of all the runs that hold it, so every sum sees its
  // terms in that order while the additions no longer form one chain per run.
  std::vector<std::vector<double>> tau(period, std::vector<double>(period, 0.0));
  for (std::uint64_t a = 0; a < period; ++a)
    for (std::uint64_t b = a + 1; b < period; ++b) {
      if (cancel::requested()) return cancelled_run();
      tau[a][b] = VL_TRY(kendall_tau(profiles[a], profiles[b]));
    }
  std::vector<std::vector<double>> coh(period, std::vector<double>(period + 1, 0.0));
  std::vector<double> run_sums(period + 1);
  for (std::uint64_t i = 0; i < period; ++i) {
    std::fill(run_sums.begin(), run_sums.end(), 0.0);
    for (std::uint64_t a = i; a < period; ++a) {
      if (cancel::requested()) return cancelled_run();
      add_row_to_run_sums(tau[a].data(), a, period, run_sums.data());
    }
    for (std::uint64_t j = i + 2; j <= period; ++j) {
      const double len = static_cast<double>(j - i);
      coh[i][j] = run_sums[j] / (len * (len - 1.0) / 2.0);
    }
  }
  const double neg_inf = -std::numeric_limits<double>::infinity();
  std::vector<std::vector<double>> best(K + 1, std::vector<double>(period + 1, neg_inf));
  std::vector<std::vector<std::uint64_t>> back(K + 1, std::vector<std::uint64_t>(period + 1, 0));
  best[0][0] = 0.0;
  for (std::uint64_t k = 1; k <= K; ++k)
    for (std::uint64_t j = k; j <= period; ++j) {
      if (cancel::requested()) return cancelled_run();
      for (std::uint64_t i = k - 1; i < j; ++i) {
        const double candidate = best[k - 1][i] + (i < period ? coh[i][j] : 0.0);
        if (candidate > best[k][j]) {
          best[k][j] = candidate;
          back[k][j] = i;
        }
      }
    }
  std::vector<std::uint64_t> bounds{period};
  std::uint64_t j = period;
  for (std::uint64_t k = K; k >= 1; --k) {
    j = back[k][j];
    bounds.push_back(j);
  }
  std::reverse(bounds.begin(), bounds.end());
  std::vector<std::uint64_t> segment(period, 0);
  for (std::uint64_t s = 0; s < K; ++s)
    for (std::uint64_t t = bounds[s]; t < bounds[s + 1]; ++t) segment[t] = s;
  return segment;
}

}  // namespace venlora::geo_st
