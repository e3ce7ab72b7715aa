#pragma once
// JSON form of the time and panel indexes. Instants are written in UTC with
// "Z" and read from RFC 3339 texts with any offset.
#include "geo_core/records/time_index.hpp"
#include "support/json/record.hpp"

namespace venlora::geo_core {

struct TimestampCodec {
  static constexpr std::string_view word = "an RFC 3339 date-time string with offset";
  static json::JsonStatus read(json::Reader& r, Instant& out);
  static json::JsonStatus from_value(const json::Value& v, Instant& out);
  static void write(json::Writer& w, const Instant& t);
};

}  // namespace venlora::geo_core

namespace venlora::json {

template <>
struct RecordTraits<geo_core::TimeIndex> {
  static constexpr std::string_view name = "TimeIndex";
  static constexpr auto fields = std::tuple{
      required<VecCodec<geo_core::Instant, geo_core::TimestampCodec>>("timestamps", &geo_core::TimeIndex::timestamps),
      optional("frequency", &geo_core::TimeIndex::frequency),
      required("timezone", &geo_core::TimeIndex::timezone),
  };
};

template <>
struct RecordTraits<geo_core::PanelIndex> {
  static constexpr std::string_view name = "PanelIndex";
  static constexpr auto fields = std::tuple{
      required("entity_ids", &geo_core::PanelIndex::entity_ids),
      optional("time", &geo_core::PanelIndex::time),
  };
};

}  // namespace venlora::json
