#pragma once
// The flat parameter vector of the graph transformer: 45 contiguous blocks in
// one fixed order, the same for every profile. Entry b is the start of block
// b, entry b + 1 its end, entry 45 the length of the vector. Readers address
// a parameter as block start plus position and keep no offsets of their own.
#include <array>
#include <cstdint>
#include <optional>

namespace venlora::geo_st {

struct LayoutDimensions {
  std::uint64_t nodes = 0;
  std::uint64_t hidden = 0;
  std::uint64_t horizons = 0;
  std::uint64_t experts = 0;
  std::uint64_t graph_order = 0;
  std::uint64_t periodicity = 0;
  std::uint64_t context_window = 0;
};

struct GraphTransformerParameterLayout {
  std::array<std::uint64_t, 46> entries{};

  std::uint64_t block(std::size_t b) const { return entries[b]; }
  std::uint64_t total() const { return entries[45]; }
};

// The patch length of the masked-subseries encoder: periodicity / 24, at least 1.
inline std::uint64_t patch_length(std::uint64_t periodicity) {
  const std::uint64_t p = periodicity / 24;
  return p == 0 ? 1 : p;
}

// The layout, or nothing when a size or an offset would not fit in 64 bits.
std::optional<GraphTransformerParameterLayout> checked_parameter_layout(const LayoutDimensions& d);

// The layout of dimensions that are known to fit (a state's own).
GraphTransformerParameterLayout compute_parameter_layout(const LayoutDimensions& d);

// The five segments that shards share, as [start, end) layout entries.
struct SharedSegment {
  const char* name;
  std::size_t from_entry;
  std::size_t to_entry;
};
inline constexpr std::array<SharedSegment, 5> kSharedSegments{{{"input_time", 0, 3},
                                                               {"attention", 5, 11},
                                                               {"routing_temporal", 12, 20},
                                                               {"periodic_fusion", 26, 28},
                                                               {"decoder", 29, 45}}};

}  // namespace venlora::geo_st
