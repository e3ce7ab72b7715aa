#include "support/parallel.hpp"

#include "support/cancel.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

namespace venlora::parallel {

std::size_t default_thread_count() {
  if (const char* env = std::getenv("VENLORA_NUM_THREADS")) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(env, &end, 10);
    if (end != env && *end == '\0' && v > 0) return static_cast<std::size_t>(std::min<unsigned long long>(v, kMaxPoolThreads));
  }
  unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : hw;
}

std::size_t current_concurrency() {
  int c = tbb::this_task_arena::max_concurrency();
  return c <= 0 ? 1 : static_cast<std::size_t>(c);
}

// A task runs on whichever thread takes it: each carries the caller's
// cancellation token, so a stop request reaches every part of the work.
void for_each_range(std::size_t begin, std::size_t end, std::size_t grain,
                    FunctionRef<void(std::size_t, std::size_t)> fn) {
  const cancel::Token* token = cancel::current();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, grain),
                    [fn, token](const tbb::blocked_range<std::size_t>& r) {
                      cancel::Scope scope(token);
                      fn(r.begin(), r.end());
                    });
}

void isolated(FunctionRef<void()> fn) { tbb::this_task_arena::isolate([fn] { fn(); }); }

void join(FunctionRef<void()> a, FunctionRef<void()> b) {
  const cancel::Token* token = cancel::current();
  tbb::parallel_invoke(
      [a, token] {
        cancel::Scope scope(token);
        a();
      },
      [b, token] {
        cancel::Scope scope(token);
        b();
      });
}

// oneTBB has as many workers as the machine has cores but one, and warns on
// stderr ("The number of workers is currently limited to ...") when an arena
// asks for more. A pool larger than the machine keeps its size (chunked
// results depend on it) but asks only for the workers there are: the slots
// beyond them are reserved for callers, which is the clamped pool oneTBB
// would give anyway, without the warning.
namespace {
int reserved_caller_slots(int threads) {
  int workers = std::max(0, tbb::info::default_concurrency() - 1);
  return std::max(1, threads - workers);
}
}  // namespace

struct Pool::Arena {
  explicit Arena(int threads) : arena(threads, static_cast<unsigned>(reserved_caller_slots(threads))) {}
  tbb::task_arena arena;
};

Pool::Pool(std::size_t threads)
    : threads_(std::clamp<std::size_t>(threads, 1, kMaxPoolThreads)),
      arena_(new Arena(static_cast<int>(threads_))) {}

Pool::~Pool() { delete arena_; }

void Pool::execute(FunctionRef<void()> fn) {
  const cancel::Token* token = cancel::current();
  arena_->arena.execute([fn, token] {
    cancel::Scope scope(token);
    fn();
  });
}

Pool& cached_pool(std::size_t threads) {
  static std::mutex mutex;
  static std::map<std::size_t, std::unique_ptr<Pool>> pools;
  std::size_t key = std::clamp<std::size_t>(threads, 1, kMaxPoolThreads);
  std::lock_guard lock(mutex);
  auto& slot = pools[key];
  if (!slot) slot = std::make_unique<Pool>(key);
  return *slot;
}

}  // namespace venlora::parallel
