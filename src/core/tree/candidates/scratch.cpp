#include "core/tree/candidates/scratch.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace venlora::core::scratch_pool {

namespace {

// Blocks below this are left to the allocator, which serves them well.
constexpr std::size_t kPooledBytes = std::size_t{1} << 16;
// The pool never keeps more than this many bytes between uses.
constexpr std::size_t kKeptBytes = std::size_t{96} << 20;

struct Pool {
  std::mutex mutex;
  std::vector<std::pair<std::unique_ptr<std::byte[]>, std::size_t>> blocks;
  std::size_t kept = 0;
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: blocks may come back during exit
  return *p;
}

}  // namespace

std::unique_ptr<std::byte[]> take(std::size_t bytes, std::size_t& capacity) {
  if (bytes >= kPooledBytes) {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    // The smallest block that fits.
    std::size_t best = p.blocks.size();
    for (std::size_t i = 0; i < p.blocks.size(); ++i)
      if (p.blocks[i].second >= bytes && (best == p.blocks.size() || p.blocks[i].second < p.blocks[best].second))
        best = i;
    if (best < p.blocks.size()) {
      auto block = std::move(p.blocks[best]);
      p.blocks[best] = std::move(p.blocks.back());
      p.blocks.pop_back();
      p.kept -= block.second;
      capacity = block.second;
      return std::move(block.first);
    }
  }
  capacity = bytes;
  return std::unique_ptr<std::byte[]>(new std::byte[bytes]);
}

void give(std::unique_ptr<std::byte[]> block, std::size_t capacity) {
  if (capacity < kPooledBytes) return;
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  if (p.kept + capacity > kKeptBytes) return;  // freed here, as the block leaves scope
  p.kept += capacity;
  p.blocks.emplace_back(std::move(block), capacity);
}

}  // namespace venlora::core::scratch_pool
