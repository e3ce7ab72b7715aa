#pragma once
// The JSON forms of frequencies and of timestamps in records. A frequency is
// its name ("daily", or {"daily": null}) with particular messages of its own;
// a record timestamp is the text "%Y-%m-%dT%H:%M:%S%.f". Defined in
// frequency_json.cpp.
#include <string_view>

#include "core/forecasting/frequency.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<core::forecasting::ForecastFrequency> {
  static JsonStatus read(Reader& r, core::forecasting::ForecastFrequency& out);
  static JsonStatus from_value(const Value& v, core::forecasting::ForecastFrequency& out);
  static void write(Writer& w, core::forecasting::ForecastFrequency frequency);
};

// A Timestamp member of a record, passed as required<RecordTimestampCodec>(...).
struct RecordTimestampCodec {
  static constexpr std::string_view word = "a string";
  static JsonStatus read(Reader& r, core::forecasting::Timestamp& out);
  static JsonStatus from_value(const Value& v, core::forecasting::Timestamp& out);
  static void write(Writer& w, const core::forecasting::Timestamp& t);
};

}  // namespace venlora::json

namespace venlora::core::forecasting {

// A record timestamp at the reader's position.
inline json::JsonStatus read_record_timestamp(json::Reader& r, Timestamp& out) {
  return json::RecordTimestampCodec::read(r, out);
}

}  // namespace venlora::core::forecasting
