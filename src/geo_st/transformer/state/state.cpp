/*
 * Creates full states and converts them to and from a compact form that holds only the shard's own
 * parameters. The fixed segment table is turned into offsets, and the gaps between those segments
 * are the local ranges. Compacting cuts the three vectors down to these gaps and records them in
 * the state; expanding needs that record to put the values back. Shared values are dropped on the
 * way, so a full model also needs them loaded from a shared state.
 */
#include "geo_st/transformer/state/state.hpp"

#include <algorithm>

#include "support/random.hpp"

namespace venlora::geo_st {

TrainableGraphTransformerState TrainableGraphTransformerState::initialize(
    std::uint64_t nodes, std::uint64_t hidden, std::uint64_t attention_heads, std::uint64_t periodicity,
    std::uint64_t recent_window, std::uint64_t context_window, std::uint64_t horizons, std::uint64_t experts,
    std::uint64_t graph_order) {
  TrainableGraphTransformerState s;
  s.nodes = nodes;
  s.hidden = hidden;
  s.attention_heads = attention_heads;
  s.periodicity = periodicity;
  s.recent_window = recent_window;
  s.context_window = context_window;
  s.horizons = horizons;
  s.experts = experts;
  s.graph_order = graph_order;
  const GraphTransformerParameterLayout layout = s.layout();
  const std::uint64_t P = layout.total();
  s.parameters.resize(P);
  XorShift64 x(0x5354474D4F45ull);
  for (std::uint64_t i = 0; i < P; ++i)
    s.parameters[i] = (static_cast<double>(x.next_u64()) * 0x1.0p-64 - 0.5) * 0.08;
  const std::uint64_t H = hidden;
  if (H >= 1) {
    auto ones = [&](std::uint64_t from) {
      for (std::uint64_t i = from; i < from + H && i < P; ++i) s.parameters[i] = 1.0;
    };
    // Block 36 holds 16 * H values, taken here as four groups of 4 * H. The first and third
    // quarter of each group become one, the other two keep their random values.
    for (std::uint64_t l = 0; l < 4; ++l) {
      ones(layout.block(36) + 4 * H * l);
      ones(layout.block(36) + 4 * H * l + 2 * H);
    }
    ones(layout.block(44));
    ones(layout.block(44) + 2 * H);
    // With H = 2, k = 1 starts at offset 2 * (24 + 7) = 62 and k = 8 at 2 * (192 + 49) = 482,
    // inside the block's 98 * 4 + 53 * 2 = 498 values.
    for (std::uint64_t k = 1; k <= 8; ++k) ones(layout.block(18) + H * (12 * k * H + 6 * k + 1));
  }
  s.first_moment.assign(P, 0.0);
  s.second_moment.assign(P, 0.0);
  return s;
}



std::array<SegmentRange, 5> lsttn_shared_segment_ranges(const GraphTransformerParameterLayout& layout) {
  std::array<SegmentRange, 5> out{};
  for (std::size_t i = 0; i < kSharedSegments.size(); ++i)
    out[i] = {kSharedSegments[i].name, layout.block(kSharedSegments[i].from_entry),
              layout.block(kSharedSegments[i].to_entry)};
  return out;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> lsttn_local_parameter_ranges(
    const GraphTransformerParameterLayout& layout) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  std::uint64_t previous = 0;
  for (const SegmentRange& s : lsttn_shared_segment_ranges(layout)) {
    // A gap can be empty, as blocks 20 to 25 are with no nodes. It is left out because
    // expand_compact_local_state refuses empty ranges.
    if (s.start > previous) ranges.emplace_back(previous, s.start);
    previous = s.end;
  }
  if (layout.total() > previous) ranges.emplace_back(previous, layout.total());
  return ranges;
}

void TrainableGraphTransformerState::compact_local_state() {
  auto ranges = lsttn_local_parameter_ranges(layout());
  auto cut = [&](std::vector<double>& v) {
    std::vector<double> kept;
    for (auto [a, b] : ranges) {
      VL_ASSERT(b <= v.size(), "compacting a state needs its full vectors");
      kept.insert(kept.end(), v.begin() + static_cast<std::ptrdiff_t>(a), v.begin() + static_cast<std::ptrdiff_t>(b));
    }
    v = std::move(kept);
  };
  cut(parameters);
  cut(first_moment);
  cut(second_moment);
  // Moved only now, since cut reads ranges by reference for all three vectors.
  local_parameter_ranges = std::move(ranges);
}

GeoStStatus TrainableGraphTransformerState::expand_compact_local_state() {
  if (!local_parameter_ranges) return {};
  const auto ranges = std::move(*local_parameter_ranges);
  local_parameter_ranges.reset();
  constexpr const char* kIncompatible = "compact shard-local LSTTN state is incompatible";
  std::uint64_t sum = 0;
  // The order test comes first so that b - a cannot wrap. The sum must equal the length of each
  // vector, which lets spread read every one exactly to its end.
  for (auto [a, b] : ranges)
    if (b < a || __builtin_add_overflow(sum, b - a, &sum)) return invalid_frame(kIncompatible);
  if (sum != parameters.size() || sum != first_moment.size() || sum != second_moment.size())
    return invalid_frame(kIncompatible);
  // Stored dimensions are outside input: their layout may not exist, and a
  // full vector is allocated only up to what a fit could have made.
  const auto full = checked_parameter_layout(dimensions());
  if (!full || full->total() > kMaxStateParameters) return invalid_frame(kIncompatible);
  const std::uint64_t total = full->total();
  for (auto [a, b] : ranges)
    if (!(a < b) || b > total) return invalid_frame(kIncompatible);
  auto spread = [&](std::vector<double>& v) {
    std::vector<double> out(total, 0.0);
    // The read position in the compact vector. Ranges [3, 5) and [8, 9) send its values 0, 1 and 2
    // to places 3, 4 and 8.
    std::uint64_t o = 0;
    for (auto [a, b] : ranges) {
      std::copy(v.begin() + static_cast<std::ptrdiff_t>(o), v.begin() + static_cast<std::ptrdiff_t>(o + (b - a)),
                out.begin() + static_cast<std::ptrdiff_t>(a));
      o += b - a;
    }
    v = std::move(out);
  };
  spread(parameters);
  spread(first_moment);
  spread(second_moment);
  return {};
}

}  // namespace venlora::geo_st
