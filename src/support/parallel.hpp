#pragma once
// The work-stealing pool: oneTBB behind a small interface. Only parallel.cpp
// sees oneTBB; loops reach it through one indirect call per chunk.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/function_ref.hpp"
#include "support/result.hpp"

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

// The fallible loops, one contract for every loop whose items may fail.
// try_for_each calls fn(i) -> Status<E> (or any
// Result<T, E>, its value dropped) for i in [0, n); try_map calls
// fn(i) -> Result<T, E> and puts each value in slot i. Both run on the
// current pool, cut as parallel_for cuts with `grain`.
//
// The outcome does not depend on scheduling or the thread count: when items
// fail, the error returned is that of the smallest failing index. An item
// starts only while its index is below the smallest failing index known so
// far, so items after a known failure are skipped, while items before it
// still run and any failure among them takes its place. On one thread the
// items run in index order and none starts after the first failure.
//
// E and T are deduced from fn when not given.
template <class E = void, class Fn>
auto try_for_each(std::size_t n, Fn&& fn, std::size_t grain = 1);

template <class T = void, class E = void, class Fn>
auto try_map(std::size_t n, Fn&& fn, std::size_t grain = 1);

namespace detail {

template <class Given, class Deduced>
using given_or = std::conditional_t<std::is_void_v<Given>, Deduced, Given>;

template <class Fn>
using item_result = std::remove_cvref_t<std::invoke_result_t<Fn&, std::size_t>>;

// The smallest failing index seen so far and its error. The index only
// falls, and only under the lock, together with the error it belongs to.
template <class E>
class SmallestFailure {
 public:
  explicit SmallestFailure(std::size_t n) : index_(n) {}

  // A stale read only lets an item run that could not change the outcome.
  bool admits(std::size_t i) const { return i < index_.load(std::memory_order_relaxed); }

  void record(std::size_t i, E error) {
    std::lock_guard lock(mutex_);
    if (i >= index_.load(std::memory_order_relaxed)) return;
    error_.emplace(std::move(error));
    index_.store(i, std::memory_order_relaxed);
  }

  // Read after the loop has joined.
  std::optional<E>& error() { return error_; }

 private:
  std::atomic<std::size_t> index_;
  std::mutex mutex_;
  std::optional<E> error_;
};

}  // namespace detail

template <class E, class Fn>
auto try_for_each(std::size_t n, Fn&& fn, std::size_t grain) {
  using Error = detail::given_or<E, typename detail::item_result<Fn>::error_type>;
  detail::SmallestFailure<Error> failure(n);
  parallel_for(
      0, n,
      [&](std::size_t i) {
        if (!failure.admits(i)) return;
        auto status = fn(i);
        if (!status.has_value()) failure.record(i, std::move(status).error());
      },
      grain);
  if (auto& error = failure.error()) return Status<Error>(std::unexpect, std::move(*error));
  return Status<Error>();
}

template <class T, class E, class Fn>
auto try_map(std::size_t n, Fn&& fn, std::size_t grain) {
  using R = detail::item_result<Fn>;
  using Value = detail::given_or<T, typename R::value_type>;
  using Error = detail::given_or<E, typename R::error_type>;
  using Out = Result<std::vector<Value>, Error>;
  if constexpr (std::is_default_constructible_v<Value> && std::is_move_assignable_v<Value>) {
    std::vector<Value> out(n);
    auto status = try_for_each<Error>(
        n,
        [&](std::size_t i) -> Status<Error> {
          auto r = fn(i);
          if (!r.has_value()) return std::unexpected(std::move(r).error());
          out[i] = std::move(*r);
          return {};
        },
        grain);
    if (!status) return Out(std::unexpect, std::move(status).error());
    return Out(std::move(out));
  } else {
    std::vector<std::optional<Value>> slots(n);
    auto status = try_for_each<Error>(
        n,
        [&](std::size_t i) -> Status<Error> {
          auto r = fn(i);
          if (!r.has_value()) return std::unexpected(std::move(r).error());
          slots[i].emplace(std::move(*r));
          return {};
        },
        grain);
    if (!status) return Out(std::unexpect, std::move(status).error());
    std::vector<Value> out;
    out.reserve(n);
    for (auto& slot : slots) out.push_back(std::move(*slot));
    return Out(std::move(out));
  }
}

}  // namespace venlora::parallel
