#pragma once
// The work-stealing pool: oneTBB behind a small interface.
#include <cstddef>
#include <functional>
#include <memory>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

namespace venlora::parallel {

// Threads of the default pool: VENLORA_NUM_THREADS when set to a positive
// integer, else the hardware's logical processors.
std::size_t default_thread_count();

// Calls fn(i) for every i in [begin, end) on the current pool. Results must go
// to per-index slots; the visiting order is unspecified.
template <class Fn>
void parallel_for(std::size_t begin, std::size_t end, Fn&& fn, std::size_t grain = 1) {
  if (end <= begin) return;
  if (end - begin <= grain) {
    for (std::size_t i = begin; i < end; ++i) fn(i);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, grain),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) fn(i);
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

// Fork-join of two tasks.
template <class A, class B>
void join(A&& a, B&& b) {
  tbb::parallel_invoke(std::forward<A>(a), std::forward<B>(b));
}

// The number of threads of the pool the caller runs in.
std::size_t current_concurrency();

// A pool with a fixed number of threads; run() executes fn inside it so that
// nested parallel loops use its threads while the caller waits. Exceptions
// thrown by fn propagate to the caller.
class Pool {
 public:
  explicit Pool(std::size_t threads);
  std::size_t threads() const { return threads_; }
  template <class Fn>
  decltype(auto) run(Fn&& fn) {
    return arena_->execute(std::forward<Fn>(fn));
  }

 private:
  std::size_t threads_;
  std::unique_ptr<tbb::task_arena> arena_;
};

// The largest pool the cache builds; larger requests are clamped to it.
inline constexpr std::size_t kMaxPoolThreads = 65535;

// The process-wide cache of pools keyed by (clamped) thread count. Pools live
// until the process ends.
Pool& cached_pool(std::size_t threads);

}  // namespace venlora::parallel
