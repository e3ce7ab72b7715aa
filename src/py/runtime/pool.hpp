#pragma once
// Pooled runs of the boosted models: the work of one call runs inside the
// cached worker pool of the model's thread count.
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "core/error.hpp"
#include "support/parallel.hpp"

namespace venlora::py {

// The pool for a resolved thread count, or the message that refuses it
// ("thread-pool cache poisoned" once an internal failure left the cache
// mid-update).
Result<parallel::Pool*, std::string> cached_pool_for(std::size_t threads);

inline std::size_t resolve_thread_count(std::optional<std::size_t> n_threads) {
  if (n_threads) return *n_threads;
  unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : hw;
}

// Runs work (returning a CoreResult) in the pool; called detached.
template <class Work>
auto run_in_cached_thread_pool(std::optional<std::size_t> n_threads, Work&& work) -> std::invoke_result_t<Work> {
  auto pool = cached_pool_for(resolve_thread_count(n_threads));
  if (!pool) return core::invalid_input(pool.error());
  return (*pool)->run(std::forward<Work>(work));
}

}  // namespace venlora::py
