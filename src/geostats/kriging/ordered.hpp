#pragma once
// Parallel loops whose items may fail. Results go to per-index slots; items
// after the earliest failure known so far are skipped and the failure of the
// smallest index is reported, so the outcome is the same for every thread count.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "geostats/kriging/error.hpp"
#include "support/parallel.hpp"

namespace venlora::geostats::kriging {

// fn(i) -> CoreResult<void> for every i in [0, count).
template <class Fn>
CoreResult<void> for_each_ordered(std::size_t count, Fn&& fn, std::size_t grain = 1) {
  std::atomic<std::size_t> first_failed{count};
  std::mutex mutex;
  std::optional<CoreError> error;
  parallel::parallel_for(
      0, count,
      [&](std::size_t i) {
        if (i > first_failed.load(std::memory_order_relaxed)) return;
        CoreResult<void> status = fn(i);
        if (status.has_value()) return;
        std::lock_guard lock(mutex);
        if (i < first_failed.load(std::memory_order_relaxed)) {
          error = std::move(status).error();
          first_failed.store(i, std::memory_order_relaxed);
        }
      },
      grain);
  if (error) return std::unexpected(std::move(*error));
  return {};
}

// fn(i) -> CoreResult<T>; the results in index order.
template <class T, class Fn>
CoreResult<std::vector<T>> collect_ordered(std::size_t count, Fn&& fn) {
  std::vector<T> out(count);
  VL_CHECK(for_each_ordered(count, [&](std::size_t i) -> CoreResult<void> {
    out[i] = VL_TRY(fn(i));
    return {};
  }));
  return out;
}

}  // namespace venlora::geostats::kriging
