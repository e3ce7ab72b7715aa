#pragma once
// The per-row loops of the objectives: fixed chunks on the pool, every row
// writing its own slot, sums taken afterwards in row order.
#include <atomic>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "support/parallel.hpp"

namespace venlora::core::objective_rows {

inline constexpr std::size_t kRowChunk = 16384;

// True when bad(i) holds for some i in [0, n). Which row is found does not
// matter: every check reports one message for all its rows.
template <class Pred>
bool any_row(std::size_t n, Pred bad) {
  std::atomic<bool> found = false;
  parallel::parallel_chunks(0, n, kRowChunk, [&](std::size_t lo, std::size_t hi) {
    if (found.load(std::memory_order_relaxed)) return;
    for (std::size_t i = lo; i < hi; ++i)
      if (bad(i)) {
        found.store(true, std::memory_order_relaxed);
        return;
      }
  });
  return found.load();
}

// The sum of term(i) over i in [0, n), added in index order from +0 as a
// plain loop would, with the terms themselves computed in parallel.
template <class Term>
double ordered_sum(std::size_t n, Term term) {
  std::vector<double> terms(n);
  parallel::parallel_chunks(0, n, kRowChunk, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) terms[i] = term(i);
  });
  double sum = 0.0;
  for (double t : terms) sum += t;
  return sum;
}

// The running maximum of a softmax row; NaN entries are ignored.
inline double row_max(std::span<const double> row) {
  double m = -std::numeric_limits<double>::infinity();
  for (double x : row)
    if (x > m) m = x;
  return m;
}

}  // namespace venlora::core::objective_rows
