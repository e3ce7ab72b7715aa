#pragma once
// Sizes of outside counts before they reach the allocator: products that
// saturate instead of wrapping, bounded by the machine's memory.
#include <cstdint>
#include <limits>

namespace venlora::neural::node2vec {

inline constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > kSaturated / a ? kSaturated : a * b;
}

// Whether `count` items of `bytes_each` bytes fit in the machine's memory.
bool fits_in_memory(std::uint64_t count, std::uint64_t bytes_each);

}  // namespace venlora::neural::node2vec
