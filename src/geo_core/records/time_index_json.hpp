#pragma once
// JSON form of the time and panel indexes; the members are declared in
// time_index_json.cpp. Instants are written in UTC with "Z" and read from
// RFC 3339 texts with any offset.
#include "geo_core/records/time_index.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<geo_core::TimeIndex> : DeclaredCodec<geo_core::TimeIndex> {};
extern template struct DeclaredCodec<geo_core::TimeIndex>;

template <>
struct Codec<geo_core::PanelIndex> : DeclaredCodec<geo_core::PanelIndex> {};
extern template struct DeclaredCodec<geo_core::PanelIndex>;

}  // namespace venlora::json
