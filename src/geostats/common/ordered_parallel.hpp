#pragma once
// Parallel loops of the library on the default pool. Results go to
// per-index slots. When items fail, the items after the earliest failure
// known so far are skipped and the failure of the smallest index is the one
// reported, so the outcome is the same for every thread count.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "geostats/error.hpp"
#include "support/parallel.hpp"

namespace venlora::geostats {

// fn(i) -> GeostatsStatus for every i in [0, count).
template <class Fn>
GeostatsStatus for_each_ordered(std::size_t count, Fn&& fn) {
  std::atomic<std::size_t> first_failed{count};
  std::mutex mutex;
  std::optional<GeostatsError> error;
  parallel::parallel_for(0, count, [&](std::size_t i) {
    if (i > first_failed.load(std::memory_order_relaxed)) return;
    GeostatsStatus status = fn(i);
    if (status.has_value()) return;
    std::lock_guard lock(mutex);
    if (i < first_failed.load(std::memory_order_relaxed)) {
      error = std::move(status).error();
      first_failed.store(i, std::memory_order_relaxed);
    }
  });
  if (error) return std::unexpected(std::move(*error));
  return {};
}

// fn(i) -> GeostatsResult<T>; the results in index order.
template <class T, class Fn>
GeostatsResult<std::vector<T>> collect_ordered(std::size_t count, Fn&& fn) {
  std::vector<T> out(count);
  VL_CHECK(for_each_ordered(count, [&](std::size_t i) -> GeostatsStatus {
    out[i] = VL_TRY(fn(i));
    return {};
  }));
  return out;
}

}  // namespace venlora::geostats
