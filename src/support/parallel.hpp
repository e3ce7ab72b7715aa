#pragma once
// The work-stealing pool: oneTBB behind a small interface. Only parallel.cpp
// sees oneTBB; loops reach it through one indirect call per chunk.
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include "support/function_ref.hpp"

namespace venlora::parallel {

// Threads of the default pool: VENLORA_NUM_THREADS when set to a positive
// integer, else the hardware's logical processors.
std::size_t default_thread_count();

// Calls fn(lo, hi) over sub-ranges of [begin, end) on the current pool, cut
// by the pool's partitioner down to about grain indices each.
void for_each_range(std::size_t begin, std::size_t end, std::size_t grain,
                    FunctionRef<void(std::size_t, std::size_t)> fn);

// Calls fn(i) for every i in [begin, end) on the current pool. Results must go
// to per-index slots; the visiting order is unspecified.
template <class Fn>
void parallel_for(std::size_t begin, std::size_t end, Fn&& fn, std::size_t grain = 1) {
  if (end <= begin) return;
  if (end - begin <= grain) {
    for (std::size_t i = begin; i < end; ++i) fn(i);
    return;
  }
  for_each_range(begin, end, grain, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i != hi; ++i) fn(i);
  });
}

// Calls fn(chunk_begin, chunk_end) over [begin, end) cut into fixed chunks, so
// that per-chunk results can be combined in chunk order.
template <class Fn>
void parallel_chunks(std::size_t begin, std::size_t end, std::size_t chunk, Fn&& fn) {
  if (end <= begin) return;
  if (chunk == 0) chunk = 1;
  std::size_t count = (end - begin + chunk - 1) / chunk;
  parallel_for(0, count, [&](std::size_t c) {
    std::size_t lo = begin + c * chunk;
    std::size_t hi = lo + chunk < end ? lo + chunk : end;
    fn(lo, hi);
  });
}

// Fork-join of two tasks; an exception of either propagates to the caller.
void join(FunctionRef<void()> a, FunctionRef<void()> b);

// Runs fn so that while it waits for its own parallel loops the calling
// thread only takes their tasks, never unrelated ones queued elsewhere (a
// sibling subtree, say), which it would have to finish before fn resumes.
void isolated(FunctionRef<void()> fn);

// The number of threads of the pool the caller runs in.
std::size_t current_concurrency();

// A pool with a fixed number of threads; run() executes fn inside it so that
// nested parallel loops use its threads while the caller waits. Exceptions
// thrown by fn propagate to the caller.
class Pool {
 public:
  explicit Pool(std::size_t threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  std::size_t threads() const { return threads_; }

  template <class Fn>
  std::invoke_result_t<Fn&> run(Fn&& fn) {
    using R = std::invoke_result_t<Fn&>;
    if constexpr (std::is_void_v<R>) {
      execute(fn);
    } else if constexpr (std::is_reference_v<R>) {
      std::remove_reference_t<R>* out = nullptr;
      execute([&] { out = &fn(); });
      return static_cast<R>(*out);
    } else {
      std::optional<R> out;
      execute([&] { out.emplace(fn()); });
      return std::move(*out);
    }
  }

 private:
  struct Arena;
  void execute(FunctionRef<void()> fn);
  std::size_t threads_;
  Arena* arena_;  // owned
};

// The largest pool the cache builds; larger requests are clamped to it.
inline constexpr std::size_t kMaxPoolThreads = 65535;

// The process-wide cache of pools keyed by (clamped) thread count. Pools live
// until the process ends.
Pool& cached_pool(std::size_t threads);

}  // namespace venlora::parallel
