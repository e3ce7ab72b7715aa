#pragma once
// Core work of a call on a cached worker pool: every body that runs the core
// detached reaches its pool through run_in_pool, so the thread-count rules
// and the refusal of a poisoned cache live here once.
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "py/runtime/runtime.hpp"
#include "support/parallel.hpp"
#include "support/result.hpp"

namespace venlora::py {

// The pool for a resolved thread count, or the message that refuses it
// ("thread-pool cache poisoned" once an internal failure left the cache
// mid-update).
Result<parallel::Pool*, std::string> cached_pool_for(std::size_t threads);

// A model's thread count: its n_threads when set, else the hardware's.
inline std::size_t resolve_thread_count(std::optional<std::size_t> n_threads) {
  if (n_threads) return *n_threads;
  unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : hw;
}

// Runs work, which returns a Result<T, E> of an area error E, inside the
// cached pool of `threads` threads; a refused pool is E's invalid input with
// the cache's message. Called detached (or from a thread that never holds the
// interpreter).
template <class Work>
auto run_in_pool(std::size_t threads, Work&& work) -> std::invoke_result_t<Work&> {
  using R = std::invoke_result_t<Work&>;
  auto pool = cached_pool_for(threads);
  if (!pool) return R(std::unexpect, R::error_type::invalid_input(std::move(pool).error()));
  return (*pool)->run(work);
}

// The same with the calling thread detached from the interpreter meanwhile:
// the shape of every long core call of a body.
template <class Work>
auto detached_in_pool(std::size_t threads, Work&& work) -> std::invoke_result_t<Work&> {
  return detached([&] { return run_in_pool(threads, work); });
}

// The default pool: VENLORA_NUM_THREADS threads when set, else the hardware's.
template <class Work>
auto run_in_default_pool(Work&& work) -> std::invoke_result_t<Work&> {
  return run_in_pool(parallel::default_thread_count(), work);
}

template <class Work>
auto detached_on_default_pool(Work&& work) -> std::invoke_result_t<Work&> {
  return detached_in_pool(parallel::default_thread_count(), work);
}

// A boosted model's pool, from its n_threads.
template <class Work>
auto run_in_cached_thread_pool(std::optional<std::size_t> n_threads, Work&& work) -> std::invoke_result_t<Work&> {
  return run_in_pool(resolve_thread_count(n_threads), work);
}

}  // namespace venlora::py
