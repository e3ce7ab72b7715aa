/*
 * Turns the shard exchange records into JSON text and back. One field table per record describes
 * its JSON form, and the writers and parsers at the end are thin calls on top of these tables.
 * States and rounds also have checked writers that look for non-finite numbers first, and they are
 * parsed by a different reader from the identity, whose text comes from the caller.
 */
#include "geo_st/transformer/shards/shared_state_json.hpp"

#include <cmath>
#include <optional>
#include <string_view>

#include "geo_st/records/non_finite.hpp"
#include "geo_st/transformer/shards/byte_reader.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<geo_st::LsttnSharedState> {
  using R = geo_st::LsttnSharedState;
  static constexpr std::string_view name = "LsttnSharedState";
  // The order of the entries is part of the format: it gives the positions in the array form and
  // the order of the written text, which shared_state_fingerprint hashes. Moving or renaming an
  // entry changes fingerprints and breaks the exchange with shards that use another table.
  static constexpr auto fields = std::tuple{
      required("version", &R::version),
      required<U64Codec>("architecture_fingerprint", &R::architecture_fingerprint),
      required<U64Codec>("backbone_fingerprint", &R::backbone_fingerprint),
      required("hidden", &R::hidden),
      required("attention_heads", &R::attention_heads),
      required("periodicity", &R::periodicity),
      required("recent_window", &R::recent_window),
      required("context_window", &R::context_window),
      required("horizons", &R::horizons),
      required("experts", &R::experts),
      required("graph_order", &R::graph_order),
      required<U64Codec>("steps", &R::steps),
      required("target_mean", &R::target_mean),
      required("target_scale", &R::target_scale),
      required("segments", &R::segments)};
};

template <>
struct RecordTraits<geo_st::LsttnSharedRound> {
  using R = geo_st::LsttnSharedRound;
  static constexpr std::string_view name = "LsttnSharedRound";
  static constexpr auto fields =
      std::tuple{required("version", &R::version), required("shard_id", &R::shard_id),
                 required("objective_weight", &R::objective_weight),
                 required<U64Codec>("base_shared_hash", &R::base_shared_hash), required("shared", &R::shared)};
};

template <>
struct RecordTraits<geo_st::LsttnShardIdentity> {
  using R = geo_st::LsttnShardIdentity;
  static constexpr std::string_view name = "LsttnShardIdentity";
  static constexpr auto fields = std::tuple{
      required("backbone_id", &R::backbone_id),
      required("equipment_category", &R::equipment_category),
      required("target_unit", &R::target_unit),
      required("node_registry_fingerprint", &R::node_registry_fingerprint),
      required("graph_cutoff", &R::graph_cutoff),
      required("shard_policy_fingerprint", &R::shard_policy_fingerprint),
      required("epoch", &R::epoch)};
};

// The header declares these instantiations extern, so their code is emitted here; without one,
// other translation units can fail to link. They come after the RecordTraits specialisations they
// are built from.
template struct DeclaredCodec<geo_st::LsttnSharedState>;
template struct DeclaredCodec<geo_st::LsttnSharedRound>;
template struct DeclaredCodec<geo_st::LsttnShardIdentity>;

}  // namespace venlora::json

namespace venlora::geo_st {

namespace {

// The first member, in writing order, that holds a non-finite number.
std::optional<std::string_view> shared_state_non_finite_member(const LsttnSharedState& s) {
  // The members not tested here are integers and cannot be non-finite. The returned views point at
  // string literals, so they outlive the call.
  if (!std::isfinite(s.target_mean)) return "target_mean";
  if (!std::isfinite(s.target_scale)) return "target_scale";
  for (const LsttnSharedSegment& seg : s.segments)
    if (!all_finite(seg.parameters) || !all_finite(seg.first_moment) || !all_finite(seg.second_moment))
      return "segments";
  return std::nullopt;
}

}  // namespace

std::string write_shared_state(const LsttnSharedState& shared) { return json::to_json(shared); }
std::string write_shared_round(const LsttnSharedRound& round) { return json::to_json(round); }

GeoStResult<std::string> write_shared_state_checked(const LsttnSharedState& shared) {
  // Finite input does not make this redundant: in reduce_shard_rounds a product such as 1e200 *
  // 1e200 overflows to infinity before it is divided by the total weight.
  VL_TRY(refuse_non_finite(shared_state_non_finite_member(shared)));
  return write_shared_state(shared);
}

GeoStResult<std::string> write_shared_round_checked(const LsttnSharedRound& round) {
  if (!std::isfinite(round.objective_weight)) VL_TRY(refuse_non_finite("objective_weight"));
  VL_TRY(refuse_non_finite(shared_state_non_finite_member(round.shared)));
  return write_shared_round(round);
}

// A parsed record is not yet known to fit a model: versions and segment lengths are compared
// later, in apply_shared_state and reduce_shard_rounds.
GeoStResult<LsttnSharedState> parse_shared_state(std::string_view bytes) { return parse_shard_bytes<LsttnSharedState>(bytes); }
GeoStResult<LsttnSharedRound> parse_shared_round(std::string_view bytes) { return parse_shard_bytes<LsttnSharedRound>(bytes); }

json::JsonResult<LsttnShardIdentity> parse_shard_identity_text(std::string_view text) {
  return json::parse_json_text<LsttnShardIdentity>(text);
}

}  // namespace venlora::geo_st
