/*
 * Maps the trainable state and one shared segment to their stored JSON records. Each record is a
 * table that pairs a key with a struct member, and the generic codec instantiated at the end of
 * the table section reads and writes through it. Separately, a check goes through the state's
 * floating-point values in table order and names the first member that holds NaN or an infinity.
 */
#include "geo_st/transformer/state/state_json.hpp"

#include <cmath>

#include "geo_st/records/non_finite.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<geo_st::TrainableGraphTransformerState> {
  using S = geo_st::TrainableGraphTransformerState;
  static constexpr std::string_view name = "TrainableGraphTransformerState";
  // The key strings are the stored format, so renaming one stops existing records from matching,
  // while a struct member can be renamed freely if its pointer here follows. The order of entries
  // matters as well: first_non_finite_member reports in this order, so a moved floating-point
  // entry needs its check moved too.
  static constexpr auto fields = std::tuple{required("parameters", &S::parameters),
                                            required("first_moment", &S::first_moment),
                                            required("second_moment", &S::second_moment),
                                            required<U64Codec>("steps", &S::steps),
                                            defaulted<U64Codec>("shared_steps", &S::shared_steps),
                                            defaulted<U64Codec>("local_steps", &S::local_steps),
                                            defaulted<U64Codec>("architecture_fingerprint", &S::architecture_fingerprint),
                                            defaulted<U64Codec>("backbone_fingerprint", &S::backbone_fingerprint),
                                            defaulted<U64Codec>("shard_data_fingerprint", &S::shard_data_fingerprint),
                                            defaulted<U64Codec>("warm_start_policy_fingerprint",
                                                      &S::warm_start_policy_fingerprint),
                                            required("nodes", &S::nodes),
                                            required("hidden", &S::hidden),
                                            required("attention_heads", &S::attention_heads),
                                            required("periodicity", &S::periodicity),
                                            required("recent_window", &S::recent_window),
                                            required("context_window", &S::context_window),
                                            required("horizons", &S::horizons),
                                            required("experts", &S::experts),
                                            required("graph_order", &S::graph_order),
                                            defaulted("periodic_short_lag", &S::periodic_short_lag),
                                            defaulted("target_scale", &S::target_scale),
                                            defaulted("normalized_zero", &S::normalized_zero),
                                            defaulted_omitted("local_parameter_ranges", &S::local_parameter_ranges),
                                            defaulted_omitted("linear_fusion_output", &S::linear_fusion_output),
                                            defaulted_omitted("unobserved_history_cells",
                                                              &S::unobserved_history_cells)};
};

template <>
struct RecordTraits<geo_st::LsttnSharedSegment> {
  using S = geo_st::LsttnSharedSegment;
  static constexpr std::string_view name = "LsttnSharedSegment";
  static constexpr auto fields = std::tuple{required("name", &S::name), required("parameters", &S::parameters),
                                            required("first_moment", &S::first_moment),
                                            required("second_moment", &S::second_moment)};
};

// These must stay below both RecordTraits specialisations, which have to be declared before
// anything instantiates a codec from them. The header declares the same two as extern templates,
// so without these lines the sources that include it would have no definition to link against.
template struct DeclaredCodec<geo_st::TrainableGraphTransformerState>;
template struct DeclaredCodec<geo_st::LsttnSharedSegment>;

}  // namespace venlora::json

namespace venlora::geo_st {

// Stops at the first hit, so NaN in both second_moment and target_scale yields "second_moment".
// The result is a string literal equal to the stored key, so the caller neither frees it nor
// worries about its lifetime; null means that the five members checked are finite. Nothing ties
// this list to the field table, so a new floating-point member needs its own check.
const char* first_non_finite_member(const TrainableGraphTransformerState& s) {
  if (!all_finite(s.parameters)) return "parameters";
  if (!all_finite(s.first_moment)) return "first_moment";
  if (!all_finite(s.second_moment)) return "second_moment";
  if (!std::isfinite(s.target_scale)) return "target_scale";
  if (!std::isfinite(s.normalized_zero)) return "normalized_zero";
  return nullptr;
}

}  // namespace venlora::geo_st
