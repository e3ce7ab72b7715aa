#include "py/runtime/pool.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace venlora::py {

namespace thread_pool_cache {
namespace {
struct ThreadPoolCache {
  std::mutex mutex;
  bool poisoned = false;
  // Keyed by the clamped count: every count above the pool's maximum shares
  // the one largest pool instead of building another one each time.
  std::unordered_map<std::size_t, std::unique_ptr<parallel::Pool>> pools;
};
}  // namespace
}  // namespace thread_pool_cache

Result<parallel::Pool*, std::string> cached_pool_for(std::size_t threads) {
  using namespace thread_pool_cache;
  static ThreadPoolCache cache;
  std::size_t key = std::clamp<std::size_t>(threads, 1, parallel::kMaxPoolThreads);
  std::lock_guard lock(cache.mutex);
  if (cache.poisoned) return std::unexpected(std::string("thread-pool cache poisoned"));
  auto it = cache.pools.find(key);
  if (it != cache.pools.end()) return it->second.get();
  try {
    auto pool = std::make_unique<parallel::Pool>(key);
    parallel::Pool* raw = pool.get();
    cache.pools.emplace(key, std::move(pool));
    return raw;
  } catch (...) {
    cache.poisoned = true;
    throw;
  }
}

}  // namespace venlora::py
