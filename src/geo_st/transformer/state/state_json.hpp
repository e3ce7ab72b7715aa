#pragma once
// The stored forms of the trainable state (23 members; the last,
// `local_parameter_ranges`, only in the compact shard-local form and left
// out otherwise; then `linear_fusion_output` and `unobserved_history_cells`,
// each written only when present) and of one shared segment ({name,
// parameters, first_moment, second_moment}). Declared in state_json.cpp.
#include <vector>

#include "geo_st/transformer/state/state.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<geo_st::TrainableGraphTransformerState> : DeclaredCodec<geo_st::TrainableGraphTransformerState> {};
extern template struct DeclaredCodec<geo_st::TrainableGraphTransformerState>;

template <>
struct Codec<geo_st::LsttnSharedSegment> : DeclaredCodec<geo_st::LsttnSharedSegment> {};
extern template struct DeclaredCodec<geo_st::LsttnSharedSegment>;

}  // namespace venlora::json

namespace venlora::geo_st {

// The member holding a non-finite number, which could not be read back, in
// writing order ("parameters", "target_scale", ...), or nothing.
const char* first_non_finite_member(const TrainableGraphTransformerState& state);

}  // namespace venlora::geo_st
