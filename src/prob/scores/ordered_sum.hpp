#pragma once
// Sums over many elements on the worker pool whose result never depends on
// the thread count: the range is cut into fixed pieces, each piece is summed
// in index order from -0.0, and the piece sums are added in a fixed order.
// Included by the sources that run the sums (it pulls in the pool's headers).
#include <array>
#include <cstddef>
#include <vector>

#include "support/parallel.hpp"

namespace venlora::prob {

inline constexpr std::size_t kSumBlock = 8192;

// K sums at once: term(i, acc) adds element i's share to acc[0..K). A block
// is summed as four contiguous lanes, each in index order, advanced side by
// side so that their additions overlap; the lanes are added in order.
template <std::size_t K, class Term>
std::array<double, K> ordered_sums(std::size_t n, Term&& term) {
  using Acc = std::array<double, K>;
  Acc total;
  total.fill(-0.0);
  if (n == 0) return total;
  const std::size_t blocks = (n + kSumBlock - 1) / kSumBlock;
  std::vector<Acc> partial(blocks);
  parallel::parallel_for(0, blocks, [&](std::size_t b) {
    Acc lane[4];
    for (auto& a : lane) a.fill(-0.0);
    const std::size_t lo = b * kSumBlock;
    const std::size_t hi = lo + kSumBlock < n ? lo + kSumBlock : n;
    const std::size_t width = (hi - lo) / 4;
    for (std::size_t i = 0; i < width; ++i) {
      term(lo + i, lane[0]);
      term(lo + width + i, lane[1]);
      term(lo + 2 * width + i, lane[2]);
      term(lo + 3 * width + i, lane[3]);
    }
    for (std::size_t i = lo + 4 * width; i < hi; ++i) term(i, lane[3]);
    Acc acc = lane[0];
    for (int l = 1; l < 4; ++l)
      for (std::size_t k = 0; k < K; ++k) acc[k] += lane[l][k];
    partial[b] = acc;
  });
  for (const auto& p : partial)
    for (std::size_t k = 0; k < K; ++k) total[k] += p[k];
  return total;
}

template <class Term>
double ordered_sum(std::size_t n, Term&& term) {
  return ordered_sums<1>(n, [&](std::size_t i, std::array<double, 1>& acc) { acc[0] += term(i); })[0];
}

}  // namespace venlora::prob
