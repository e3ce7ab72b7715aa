#pragma once
// Sums over many elements on the worker pool whose result never depends on
// the thread count: the range is cut into fixed blocks, each block is summed
// in index order from -0.0, and the block sums are added in block order.
// Included by the sources that run the sums (it pulls in the pool's headers).
#include <array>
#include <cstddef>
#include <vector>

#include "support/parallel.hpp"

namespace venlora::prob {

inline constexpr std::size_t kSumBlock = 8192;

// K sums at once: term(i, acc) adds element i's share to acc[0..K).
template <std::size_t K, class Term>
std::array<double, K> ordered_sums(std::size_t n, Term&& term) {
  std::array<double, K> total;
  total.fill(-0.0);
  if (n == 0) return total;
  const std::size_t blocks = (n + kSumBlock - 1) / kSumBlock;
  std::vector<std::array<double, K>> partial(blocks);
  parallel::parallel_for(0, blocks, [&](std::size_t b) {
    std::array<double, K> acc;
    acc.fill(-0.0);
    const std::size_t lo = b * kSumBlock;
    const std::size_t hi = lo + kSumBlock < n ? lo + kSumBlock : n;
    for (std::size_t i = lo; i < hi; ++i) term(i, acc);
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
