#pragma once
// The JSON forms of frequencies and of timestamps in records. A frequency is
// its name ("daily", or {"daily": null}) with particular messages of its own;
// a record timestamp is the text "%Y-%m-%dT%H:%M:%S%.f". Defined in
// frequency_json.cpp.
#include <string_view>

#include "forecasting/frequency.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<forecasting::ForecastFrequency> {
  static JsonStatus read(Reader& r, forecasting::ForecastFrequency& out);
  static JsonStatus from_value(const Value& v, forecasting::ForecastFrequency& out);
  static void write(Writer& w, forecasting::ForecastFrequency frequency);
};

// A Timestamp member of a record, passed as required<RecordTimestampCodec>(...).
struct RecordTimestampCodec {
  static constexpr std::string_view word = "a formatted date and time string";
  static JsonStatus read(Reader& r, forecasting::Timestamp& out);
  static JsonStatus from_value(const Value& v, forecasting::Timestamp& out);
  static void write(Writer& w, const forecasting::Timestamp& t);
};

}  // namespace venlora::json

namespace venlora::forecasting {

// A record timestamp at the reader's position.
inline json::JsonStatus read_record_timestamp(json::Reader& r, Timestamp& out) {
  return json::RecordTimestampCodec::read(r, out);
}

}  // namespace venlora::forecasting
