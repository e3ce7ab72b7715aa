#include "geo_core/records/timestamp.hpp"

namespace venlora::geo_core {

namespace {

// "%Y-%m-%dT%H:%M:%S" is exactly 19 bytes; the pattern reader would also take
// a fraction, which this form does not.
constexpr std::size_t kSecondsFormLength = 19;

// Every text form has a four-digit year; an offset that carries an instant
// out of years 0000 to 9999 would give a text that no reader takes back.
std::optional<Instant> within_text_years(std::optional<Instant> t) {
  if (t && (t->year() < 0 || t->year() > 9999)) return std::nullopt;
  return t;
}

}  // namespace

GeoResult<Instant> parse_timestamp(std::string_view text) {
  if (auto t = within_text_years(datetime::parse_rfc3339(text))) return *t;
  if (text.size() == kSecondsFormLength) {
    if (auto t = datetime::parse_pattern(text, datetime::Pattern::kTSeconds)) return *t;
  }
  if (auto t = datetime::parse_pattern(text, datetime::Pattern::kDate)) return *t;
  return invalid_input("invalid timestamp " + std::string(text));
}

std::optional<Instant> parse_offset_timestamp(std::string_view text) {
  constexpr std::string_view kUtc = "UTC";
  if (text.size() > kUtc.size() && text.ends_with(kUtc)) {
    std::string zulu(text.substr(0, text.size() - kUtc.size()));
    zulu += 'Z';
    return within_text_years(datetime::parse_rfc3339(zulu));
  }
  return within_text_years(datetime::parse_rfc3339(text));
}

std::string format_timestamp_offset(const Instant& t) { return datetime::format_datetime(t, 'T') + "+00:00"; }

std::string format_timestamp_z(const Instant& t) { return datetime::format_datetime(t, 'T') + "Z"; }

}  // namespace venlora::geo_core
