/*
 * Declares the JSON members of the time and panel indexes and instantiates their codecs.
 * Timestamps go through an element codec of their own, which reads either from the token stream or
 * from an already parsed value and applies the same parser to both.
 */
#include "geo_core/records/time_index_json.hpp"

#include "support/json/record.hpp"

namespace venlora::geo_core {
namespace {

struct TimestampCodec {
  static constexpr std::string_view word = "an RFC 3339 date-time string with offset";

  static json::JsonStatus read(json::Reader& r, Instant& out) {
    // Looking at the next character first separates a value of the wrong type from a string that
    // is no timestamp; each has its own error.
    if (r.peek_skip_ws() != '"') return std::unexpected(r.invalid_type(word));
    std::string text;
    VL_CHECK(r.read_string(text));
    auto t = parse_offset_timestamp(text);
    if (!t) return std::unexpected(r.invalid_value_found(json::found_string(text), word));
    // Reached only after a successful parse, so a refused text leaves out untouched.
    out = *t;
    return {};
  }

  static json::JsonStatus from_value(const json::Value& v, Instant& out) {
    if (!v.is_string()) return std::unexpected(json::value_invalid_type(v, word));
    auto t = parse_offset_timestamp(v.as_string());
    if (!t) return std::unexpected(json::value_invalid_value(v, word));
    out = *t;
    return {};
  }

  static void write(json::Writer& w, const Instant& t) { w.string(format_timestamp_z(t)); }
};

}  // namespace
}  // namespace venlora::geo_core

namespace venlora::json {

template <>
struct RecordTraits<geo_core::TimeIndex> {
  using T = geo_core::TimeIndex;
  static constexpr std::string_view name = "TimeIndex";
  // Naming the element codec ties Instant to the format above. The timezone is required here,
  // although TimeIndex::make accepts its absence.
  static constexpr auto fields = std::tuple{
      required<VecCodec<geo_core::Instant, geo_core::TimestampCodec>>("timestamps", &T::timestamps),
      optional("frequency", &T::frequency),
      required("timezone", &T::timezone),
  };
};

template <>
struct RecordTraits<geo_core::PanelIndex> {
  using P = geo_core::PanelIndex;
  static constexpr std::string_view name = "PanelIndex";
  static constexpr auto fields = std::tuple{required("entity_ids", &P::entity_ids), optional("time", &P::time)};
};

template struct DeclaredCodec<geo_core::TimeIndex>;
template struct DeclaredCodec<geo_core::PanelIndex>;

}  // namespace venlora::json
