#include "support/large_pages.hpp"

#include <cstdlib>

#include <sys/mman.h>

namespace venlora {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

void* allocate_large_pages(std::size_t bytes) {
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (!p) throw std::bad_alloc();
  // Advice only: without huge pages the buffer works the same.
  madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

void free_large_pages(void* p) noexcept { std::free(p); }

}  // namespace venlora
