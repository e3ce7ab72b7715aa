#pragma once
// Instants of the time indexes: UTC calendar date-times to the nanosecond,
// with the three accepted input forms and the two printed forms.
#include <optional>
#include <string>
#include <string_view>

#include "geo_core/error.hpp"
#include "support/datetime.hpp"

namespace venlora::geo_core {

using Instant = datetime::DateTime;

// The first form that takes the whole text: an RFC 3339 date-time with an
// offset ("T", "t" or a space between date and time; converted to UTC), then
// "%Y-%m-%dT%H:%M:%S" and "%Y-%m-%d" taken as UTC. Otherwise, and for an
// offset that moves the instant out of years 0000 to 9999 (which no text
// form could carry back), "invalid timestamp <text>".
GeoResult<Instant> parse_timestamp(std::string_view text);

// The JSON reading: an RFC 3339 date-time ending in "Z", "UTC" or a numeric
// offset, converted to UTC within years 0000 to 9999. A text without offset
// is refused.
std::optional<Instant> parse_offset_timestamp(std::string_view text);

// RFC 3339 in UTC with 0, 3, 6 or 9 fraction digits, ending in "+00:00"
// (what users are shown) or in "Z" (the JSON form).
std::string format_timestamp_offset(const Instant& t);
std::string format_timestamp_z(const Instant& t);

}  // namespace venlora::geo_core
