/*
 * Reads and writes frequencies and record timestamps as JSON, either from a streaming reader or
 * from an already parsed value. Both routes for a frequency end in the same name lookup and share
 * the text for an unknown name. The target is assigned only after everything has been accepted, so
 * a failed read leaves it unchanged.
 */
#include "forecasting/frequency_json.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "support/json/record.hpp"

namespace venlora::json {

using forecasting::ForecastFrequency;
using forecasting::Timestamp;

namespace {

// Takes the full lower-case names only; the short forms that ForecastFrequency::parse accepts,
// such as "D" or "day", are unknown here.
std::optional<ForecastFrequency> frequency_named(std::string_view name) {
  if (name == "hourly") return ForecastFrequency::hourly();
  if (name == "daily") return ForecastFrequency::daily();
  if (name == "weekly") return ForecastFrequency::weekly();
  return std::nullopt;
}

std::string unknown_frequency_text(std::string_view name) {
  return fmt::format("unknown variant `{}`, expected one of `hourly`, `daily`, `weekly`", name);
}

}  // namespace

JsonStatus Codec<ForecastFrequency>::read(Reader& r, ForecastFrequency& out) {
  int c = r.peek_skip_ws();
  if (c == '"') {
    std::string name;
    VL_CHECK(r.read_string(name));
    auto f = frequency_named(name);
    if (!f) return std::unexpected(r.error(unknown_frequency_text(name)));
    out = *f;
    return {};
  }
  if (c == '{') {
    // The tagged form takes exactly one member, the name with null.
    VL_CHECK(r.begin_object("enum ForecastFrequency"));
    bool first = true;
    std::string_view key_view;
    bool more = VL_TRY(r.next_key(first, key_view));
    // No first key means an empty object, which names no frequency.
    if (!more) return std::unexpected(r.error("expected value"));
    // The key is copied because key_view is filled again by the second next_key call.
    std::string name(key_view);
    auto f = frequency_named(name);
    if (!f) return std::unexpected(r.error(unknown_frequency_text(name)));
    VL_CHECK(r.expect_colon());
    bool is_null = VL_TRY(r.read_null());
    if (!is_null) return std::unexpected(r.invalid_type("unit variant"));
    // This call has to find the end of the object; {"daily": null, "weekly": null} fails here
    // although its first member was valid.
    more = VL_TRY(r.next_key(first, key_view));
    if (more) return std::unexpected(r.error("expected `}`"));
    out = *f;
    return {};
  }
  if (c == -1) return std::unexpected(r.error("EOF while parsing a value"));
  return std::unexpected(r.peek_error("expected value"));
}

JsonStatus Codec<ForecastFrequency>::from_value(const Value& v, ForecastFrequency& out) {
  std::string name;
  if (v.is_string()) {
    name = v.as_string();
  } else if (v.is_object() && v.size() == 1 && v.as_object().front().second.is_null()) {
    // {"daily": null} yields the name "daily", while {"daily": 1} or an object with two members
    // falls through to the type error.
    name = v.as_object().front().first;
  } else {
    return std::unexpected(value_error("invalid type: " + found_value(v) + ", expected enum ForecastFrequency"));
  }
  auto f = frequency_named(name);
  if (!f) return std::unexpected(value_error(unknown_frequency_text(name)));
  out = *f;
  return {};
}

void Codec<ForecastFrequency>::write(Writer& w, ForecastFrequency frequency) { w.string(frequency.name()); }

JsonStatus RecordTimestampCodec::read(Reader& r, Timestamp& out) {
  if (r.peek_skip_ws() != '"') return std::unexpected(r.invalid_type(word));
  std::string text;
  VL_CHECK(r.read_string(text));
  std::string error;
  // parse_record supplies the reason for a failure through `error`, which is then reported at the
  // reader's position.
  auto t = datetime::parse_record(text, &error);
  if (!t) return std::unexpected(r.error(error));
  out = *t;
  return {};
}

JsonStatus RecordTimestampCodec::from_value(const Value& v, Timestamp& out) {
  if (!v.is_string()) return std::unexpected(value_invalid_type(v, word));
  std::string error;
  auto t = datetime::parse_record(v.as_string(), &error);
  if (!t) return std::unexpected(value_error(error));
  out = *t;
  return {};
}

// Goes through the shared record formatter, so JSON and other users of the record form agree on
// the T separator and the fraction.
void RecordTimestampCodec::write(Writer& w, const Timestamp& t) { w.string(forecasting::format_forecast_timestamp(t)); }

}  // namespace venlora::json
