#pragma once
// Sizes of outside counts before they reach the allocator: products and sums
// that saturate instead of wrapping, and the machine's memory to bound them by.
#include <cstdint>
#include <limits>

namespace venlora::memory {

inline constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

// a * b, or kSaturated when the product does not fit.
inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > kSaturated / a ? kSaturated : a * b;
}

// a + b, or kSaturated when the sum does not fit.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > kSaturated - a ? kSaturated : a + b;
}

// The machine's physical memory in bytes (kSaturated when it cannot be told).
std::uint64_t physical_memory_bytes();

// Whether `count` items of `bytes_each` bytes fit in the machine's memory.
inline bool fits_in_memory(std::uint64_t count, std::uint64_t bytes_each) {
  return saturating_mul(count, bytes_each) <= physical_memory_bytes();
}

}  // namespace venlora::memory
