#pragma once
// The JSON forms of the shard exchange records: every member required, in
// object or array form, unknown members skipped. Texts that come from other
// shards are read by the byte reader: skipped members count against the
// nesting budget and every byte must be UTF-8. Declared in
// shared_state_json.cpp.
#include <string>
#include <string_view>

#include "geo_st/error.hpp"
#include "geo_st/transformer/shards/shared_state.hpp"
#include "geo_st/transformer/state/state_json.hpp"
#include "support/json/codec.hpp"
#include "support/json/error.hpp"

namespace venlora::json {

template <>
struct Codec<geo_st::LsttnSharedState> : DeclaredCodec<geo_st::LsttnSharedState> {};
extern template struct DeclaredCodec<geo_st::LsttnSharedState>;
template <>
struct Codec<geo_st::LsttnSharedRound> : DeclaredCodec<geo_st::LsttnSharedRound> {};
extern template struct DeclaredCodec<geo_st::LsttnSharedRound>;
template <>
struct Codec<geo_st::LsttnShardIdentity> : DeclaredCodec<geo_st::LsttnShardIdentity> {};
extern template struct DeclaredCodec<geo_st::LsttnShardIdentity>;

}  // namespace venlora::json

namespace venlora::geo_st {

// Compact texts; non-finite numbers as null.
std::string write_shared_state(const LsttnSharedState& shared);
std::string write_shared_round(const LsttnSharedRound& round);
// The same, refused as a serialization error when a value is not finite,
// since null would not read back.
GeoStResult<std::string> write_shared_state_checked(const LsttnSharedState& shared);
GeoStResult<std::string> write_shared_round_checked(const LsttnSharedRound& round);

// Byte readers for texts from other shards; failures as serialization errors.
GeoStResult<LsttnSharedState> parse_shared_state(std::string_view bytes);
GeoStResult<LsttnSharedRound> parse_shared_round(std::string_view bytes);
// The identity text as the caller gave it; the reader's own error.
json::JsonResult<LsttnShardIdentity> parse_shard_identity_text(std::string_view text);

}  // namespace venlora::geo_st
