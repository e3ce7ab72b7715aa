/*
 * Queries the physical memory size once and caches it for later calls.
 */
#include "support/memory.hpp"

#include <unistd.h>

namespace venlora::memory {

std::uint64_t physical_memory_bytes() {
  static const std::uint64_t bytes = [] {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page = ::sysconf(_SC_PAGESIZE);
    // With this fallback, fits_in_memory accepts every count.
    if (pages <= 0 || page <= 0) return kSaturated;
    return saturating_mul(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page));
  }();
  return bytes;
}

}  // namespace venlora::memory
