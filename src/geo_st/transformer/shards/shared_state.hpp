#pragma once
// What shards of one architecture exchange: the five parameter segments
// whose size does not depend on the node count (with their Adam moments),
// the shared state that carries them between rounds, one shard's round and
// the identity a shard trains under. The records come from other processes:
// they are checked here before they touch a state.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/transformer/fingerprints.hpp"
#include "geo_st/transformer/state/state.hpp"

namespace venlora::geo_st {

struct LsttnSharedState {
  std::uint32_t version = 2;
  std::uint64_t architecture_fingerprint = 0;
  std::uint64_t backbone_fingerprint = 0;
  std::uint64_t hidden = 0;
  std::uint64_t attention_heads = 0;
  std::uint64_t periodicity = 0;
  std::uint64_t recent_window = 0;
  std::uint64_t context_window = 0;
  std::uint64_t horizons = 0;
  std::uint64_t experts = 0;
  std::uint64_t graph_order = 0;
  std::uint64_t steps = 0;
  double target_mean = 0.0;
  double target_scale = 1.0;
  std::vector<LsttnSharedSegment> segments;
};

struct LsttnSharedRound {
  std::uint32_t version = 1;
  std::string shard_id;
  double objective_weight = 1.0;
  std::uint64_t base_shared_hash = 0;
  LsttnSharedState shared;
};

// Copies of the state's three vectors over each range. Every range must lie
// within all three vectors.
std::vector<LsttnSharedSegment> cut_shared_segments(std::span<const SegmentRange> ranges,
                                                    const TrainableGraphTransformerState& state);

// The shared segments of a full state, with the shared step count and the
// forecaster's target normalisation.
LsttnSharedState export_shared_state(const TrainableGraphTransformerState& state, double target_mean,
                                     double target_scale);

// Loads the shared segments into a full state. Every segment is checked
// before the first is copied, so a refused state changes nothing.
GeoStStatus apply_shared_state(TrainableGraphTransformerState& state, const LsttnSharedState& shared);

// The objective-weighted mean of the rounds' shared states, in shard_id
// order, as compact JSON text; the rounds are round texts.
GeoStResult<std::string> reduce_shard_rounds(std::span<const std::string> rounds, std::uint64_t expected_base_hash);

// The identity parsed from the caller's text ("invalid LSTTN shard
// identity: ..." otherwise).
GeoStResult<LsttnShardIdentity> parse_shard_identity(std::string_view text);

// Resets the optimiser of a fitted state for a new shard run when the
// identity's policy is the one recorded at fit; refused otherwise.
GeoStStatus prepare_warm_start_state(TrainableGraphTransformerState& state, const LsttnShardIdentity& identity);

// fingerprint_bytes of the state's compact text.
std::uint64_t shared_state_fingerprint(const LsttnSharedState& shared);

}  // namespace venlora::geo_st
