// The ranker's pair probabilities on the selected accelerator. The pair
// count is quadratic in the group size, so the pair inputs are built and
// dispatched in bounded chunks and consumed in enumeration order.
#include <algorithm>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "accelerator/cpu/operations.hpp"
#include "core/booster/ranker.hpp"
#include "core/objectives/ranking.hpp"

namespace venlora::core {

namespace {

// Testing b against the room left above a keeps the sum from wrapping: with a two below the
// maximum and b = 5, 5 > 2 gives the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Walks the pairs (group, row a ascending, row b ascending with
// target(b) < target(a)) and hands out the probabilities of the next chunk.
struct PairChunker {
  std::span<const double> y;
  std::span<const double> s;
  std::span<const std::uint64_t> groups;
  // Held by reference, like the three spans, so the caller's data must outlive the chunker.
  const accelerator::BackendSelection& selection;
  std::uint64_t chunk;
  std::size_t group = 0;
  std::uint64_t group_start = 0;
  std::uint64_t a = 0, b = 0;  // offsets within the group
  // Backs the span that next() returns; the following call overwrites it, so each chunk must be
  // consumed before asking for another.
  std::vector<double> probabilities;

  // The cursor (group, a, b) survives between calls, so a chunk may end in the middle of a row.
  // With one group of targets {2, 1, 0} and chunk = 2, the first call covers (0,1) and (0,2), the
  // second (1,2), and the third returns the empty span that marks the end.
  ObjectiveResult<std::span<const double>> next() {
    std::vector<std::vector<float>> items;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    items.reserve(2 * chunk);
    pairs.reserve(chunk);
    while (group < groups.size() && pairs.size() < chunk) {
      const std::uint64_t size = groups[group];
      if (a >= size) {
        group_start += size;
        ++group;
        a = b = 0;
        continue;
      }
      if (b >= size) {
        ++a;
        b = 0;
        continue;
      }
      const std::uint64_t ra = group_start + a, rb = group_start + b;
      if (y[rb] < y[ra]) {
        const std::uint64_t m = pairs.size();
        // The dot product of the two items is s[b] - s[a]: scores 0.5 for b and 2 for a give 0.5 *
        // 1 + 1 * -2 = -1.5.
        items.push_back({static_cast<float>(s[rb]), 1.0f});
        items.push_back({1.0f, -static_cast<float>(s[ra])});
        pairs.emplace_back(2 * m, 2 * m + 1);
      }
      ++b;
    }
    if (pairs.empty()) return std::span<const double>{};
    auto result = accelerator::run_pair_sigmoid_scores(selection, items, pairs);
    if (!result) return std::unexpected(result.error().display());
    probabilities = std::move(*result);
    return std::span<const double>(probabilities);
  }
};

}  // namespace

// Sorting a copy of each group avoids the quadratic walk: the lower bound of a target is the
// number of strictly smaller ones, so ties add nothing. Targets {2, 1, 1, 0} give 3 + 1 + 1 + 0 =
// 5. The group sizes must not add up to more than the targets.
std::uint64_t count_ranking_pairs(std::span<const double> y, std::span<const std::uint64_t> groups) {
  std::uint64_t total = 0;
  std::uint64_t start = 0;
  std::vector<double> sorted;
  for (std::uint64_t size : groups) {
    sorted.assign(y.begin() + start, y.begin() + start + size);
    std::sort(sorted.begin(), sorted.end());
    for (std::uint64_t k = start; k < start + size; ++k) {
      const auto below = static_cast<std::uint64_t>(std::lower_bound(sorted.begin(), sorted.end(), y[k]) - sorted.begin());
      total = saturating_add(total, below);
    }
    start += size;
  }
  return total;
}

CoreResult<std::optional<std::vector<GradientPair>>> accelerated_pair_gradients(
    RankerObjective objective, std::span<const double> y, std::span<const double> s, std::span<const double> w,
    std::span<const std::uint64_t> groups, const accelerator::BackendSelection& selection, std::uint64_t chunk) {
  if (selection.selected == "cpu") return std::nullopt;
  if (count_ranking_pairs(y, groups) < kPairOffloadMinimum) return std::nullopt;
  try {
    // A chunk of 0 is raised to 1; otherwise next() would collect nothing and its empty span would
    // look like the end of the pairs.
    PairChunker chunker{y, s, groups, selection, std::max<std::uint64_t>(chunk, 1), 0, 0, 0, 0, {}};
    auto feed = [&]() { return chunker.next(); };
    auto pairs = ranking_gradients_fed(y, s, w, groups, objective.is<LambdaRankObjective>(),
                                       PairProbabilityFeed(feed));
    if (!pairs) return invalid_input(pairs.error());
    return std::optional<std::vector<GradientPair>>(std::move(*pairs));
  } catch (const std::bad_alloc&) {
    return invalid_input(fmt::format("accelerated pair probabilities could not allocate a chunk of {} pairs", chunk));
  }
}

}  // namespace venlora::core
