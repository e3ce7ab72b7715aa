#pragma once
// Sizes of outside counts before they reach the allocator: products and sums
// that saturate instead of wrapping, and the machine's memory to bound them by.
#include <cstdint>
#include <initializer_list>
#include <limits>

namespace venlora::memory {

inline constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

// a * b, or kSaturated when the product does not fit.
inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > kSaturated / a ? kSaturated : a * b;
}

// The product of `factors` in order, or kSaturated as soon as a partial
// product does not fit (a later zero does not bring it back).
inline std::uint64_t saturating_product(std::initializer_list<std::uint64_t> factors) {
  std::uint64_t p = 1;
  for (std::uint64_t f : factors) {
    if (p != 0 && f > kSaturated / p) return kSaturated;
    p *= f;
  }
  return p;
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
