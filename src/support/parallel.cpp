#include "support/parallel.hpp"

#include "support/cancel.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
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

// oneTBB starts its workers lazily and from inside its workers, where a failed
// pthread_create ends the process; a caller whose arena slots are taken waits
// for a worker that may never come. Under an address-space limit the workers
// are therefore capped, from the caller and before any work is handed over,
// to what half of the room left can hold (a worker's stack and the malloc
// arena it may reserve). The cap only tightens. With no room for a single
// worker, calls run in an arena of their own whose slots are all the
// caller's: oneTBB never needs a worker for it, and the pool's size, which
// chunked results depend on, stays what it was.
namespace {
constexpr std::size_t kMallocArenaBytes = std::size_t{64} << 20;

// The process's mapped bytes, or nullopt when /proc cannot tell.
std::optional<std::size_t> mapped_bytes() {
  int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[64];
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  char* end = nullptr;
  unsigned long long pages = std::strtoull(text, &end, 10);
  if (end == text) return std::nullopt;
  long page = ::sysconf(_SC_PAGESIZE);
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page > 0 ? page : 4096);
}

// The workers oneTBB may still start here, or nullopt without a limit.
std::optional<std::size_t> workers_the_address_space_holds() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  auto mapped = mapped_bytes();
  if (!mapped) return std::nullopt;
  std::size_t room = limit.rlim_cur > *mapped ? static_cast<std::size_t>(limit.rlim_cur) - *mapped : 0;
  std::size_t stack = tbb::global_control::active_value(tbb::global_control::thread_stack_size);
  return room / 2 / (stack + kMallocArenaBytes);
}

std::mutex cap_mutex;
// The tightest parallelism allowed so far (workers + 1); 0 while uncapped.
std::atomic<std::size_t> allowed_parallelism{0};

// Tightens the cap to what the address space holds now; true when no worker
// may be started at all.
bool workers_unavailable() {
  auto workers = workers_the_address_space_holds();
  std::size_t allowed = allowed_parallelism.load(std::memory_order_acquire);
  if (!workers) return allowed == 1;
  std::size_t wanted = std::min<std::size_t>(*workers, kMaxPoolThreads) + 1;
  if (allowed == 0 || wanted < allowed) {
    std::lock_guard lock(cap_mutex);
    allowed = allowed_parallelism.load(std::memory_order_relaxed);
    if (allowed == 0 || wanted < allowed) {
      // Kept for the life of the process: the tightest live cap holds.
      new tbb::global_control(tbb::global_control::max_allowed_parallelism, wanted);
      allowed_parallelism.store(wanted, std::memory_order_release);
      allowed = wanted;
    }
  }
  return allowed == 1;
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
  auto body = [fn, token] {
    cancel::Scope scope(token);
    fn();
  };
  if (workers_unavailable()) {
    int threads = static_cast<int>(threads_);
    tbb::task_arena own(threads, static_cast<unsigned>(threads));
    own.execute(body);
    return;
  }
  arena_->arena.execute(body);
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
