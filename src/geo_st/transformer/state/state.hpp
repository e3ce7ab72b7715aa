#pragma once
// The graph transformer's profiles and its trainable state: dimensions, the
// flat parameter vector with its Adam moments and step counters.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/transformer/state/layout.hpp"

namespace venlora::geo_st {

enum class PaperGraphTransformerProfile : std::uint8_t {
  HeterogeneousMoE = 0,
  EfficientHighOrder = 1,
  LongShortFusion = 2,
  GatedGraphTemporal = 3,
  SpatialShiftGraphonMoE = 4,
};

struct ProfileNames {
  PaperGraphTransformerProfile profile;
  std::string_view constructor_name;  // what the Python constructor takes
  std::string_view record_name;       // what records and reports write
};
inline constexpr std::array<ProfileNames, 5> kProfileNames{{
    {PaperGraphTransformerProfile::HeterogeneousMoE, "heterogeneous_moe", "heterogeneous_mo_e"},
    {PaperGraphTransformerProfile::EfficientHighOrder, "efficient_high_order", "efficient_high_order"},
    {PaperGraphTransformerProfile::LongShortFusion, "long_short_fusion", "long_short_fusion"},
    {PaperGraphTransformerProfile::GatedGraphTemporal, "gated_graph_temporal", "gated_graph_temporal"},
    {PaperGraphTransformerProfile::SpatialShiftGraphonMoE, "spatial_shift_graphon_moe", "spatial_shift_graphon_mo_e"},
}};

inline std::string_view profile_record_name(PaperGraphTransformerProfile p) {
  return kProfileNames[static_cast<std::size_t>(p)].record_name;
}

struct TrainableGraphTransformerState {
  std::vector<double> parameters;
  std::vector<double> first_moment;
  std::vector<double> second_moment;
  std::uint64_t steps = 0;
  std::uint64_t shared_steps = 0;
  std::uint64_t local_steps = 0;
  std::uint64_t architecture_fingerprint = 0;
  std::uint64_t backbone_fingerprint = 0;
  std::uint64_t shard_data_fingerprint = 0;
  std::uint64_t warm_start_policy_fingerprint = 0;
  std::uint64_t nodes = 0;
  std::uint64_t hidden = 0;
  std::uint64_t attention_heads = 0;
  std::uint64_t periodicity = 0;
  std::uint64_t recent_window = 0;
  std::uint64_t context_window = 0;
  std::uint64_t horizons = 0;
  std::uint64_t experts = 0;
  std::uint64_t graph_order = 0;
  std::uint64_t periodic_short_lag = 0;
  double target_scale = 1.0;
  double normalized_zero = 0.0;
  std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> local_parameter_ranges;
  // The long/short fusion's representation is its last dense layer as it
  // is (true) or rectified (absent or false: the rule of states stored
  // before it was written).
  std::optional<bool> linear_fusion_output;
  // A per-origin profile's fitted frame: the cells it left unobserved, as
  // flat indices t x nodes + n into the stored history, ascending. Its
  // windows read each as its node's last observed value before it; absent
  // (every cell observed, or a state stored before the rule), they read the
  // history as it is.
  std::optional<std::vector<std::uint64_t>> unobserved_history_cells;
  // Runtime flags of shard rounds; never stored.
  bool shard_phase_active = false;
  bool shared_segments_frozen = false;

  LayoutDimensions dimensions() const {
    return {nodes, hidden, horizons, experts, graph_order, periodicity, context_window};
  }
  GraphTransformerParameterLayout layout() const { return compute_parameter_layout(dimensions()); }

  // Parameters from the fixed xorshift64 stream, normalisation gains 1.0,
  // zero moments and counters. The dimensions must have a layout.
  static TrainableGraphTransformerState initialize(std::uint64_t nodes, std::uint64_t hidden,
                                                   std::uint64_t attention_heads, std::uint64_t periodicity,
                                                   std::uint64_t recent_window, std::uint64_t context_window,
                                                   std::uint64_t horizons, std::uint64_t experts,
                                                   std::uint64_t graph_order);

  // The shard-local form kept in shard files: the three vectors cut down to
  // the ranges outside the five shared segments, which are recorded in
  // local_parameter_ranges. Needs a full state.
  void compact_local_state();
  // Back to full length with zeros (parameters and moments) in the shared
  // segments; a state without ranges is left as it is. Refuses ranges that
  // do not fit the vectors or the layout of the state's own dimensions.
  GeoStStatus expand_compact_local_state();
};

// One shared segment's values as shards exchange them.
struct LsttnSharedSegment {
  std::string name;
  std::vector<double> parameters;
  std::vector<double> first_moment;
  std::vector<double> second_moment;
};

struct SegmentRange {
  std::string_view name;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};
// The five shared segments of a layout, in their fixed order.
std::array<SegmentRange, 5> lsttn_shared_segment_ranges(const GraphTransformerParameterLayout& layout);
// The non-empty stretches before, between and after the shared segments.
std::vector<std::pair<std::uint64_t, std::uint64_t>> lsttn_local_parameter_ranges(
    const GraphTransformerParameterLayout& layout);

// No stored state of a genuine fit is longer: fits refuse larger layouts.
inline constexpr std::uint64_t kMaxStateParameters = std::uint64_t{1} << 28;

}  // namespace venlora::geo_st
