/*
 * Converts forecast rows, frames, frame metadata and frequencies to and from JSON. The writers
 * nest: the frame writer calls the row, frequency and metadata writers in turn. The record readers
 * list their members in a table of RecordField entries, whose lambdas store straight into the
 * output, and hand that table to read_record, which picks the object or the array form. Failures
 * travel up through VL_CHECK and VL_TRY. A frame is built only once its rows, frequency and
 * metadata have all been read.
 */
#include "core/forecasting/frame_records.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/forecasting/record_reading.hpp"
#include "core/forecasting/result.hpp"

namespace venlora::core::forecasting {

namespace {

// NaN compares unequal to itself, so a missing value has to be found with a NaN test, not with ==.
constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// When the null test succeeds the value has been consumed, so read_f64 must not run. Otherwise the
// value is still waiting and read_f64 takes or refuses it.
json::JsonStatus read_number_or_missing(json::Reader& r, double& out) {
  bool is_null = VL_TRY(r.read_null());
  if (is_null) {
    out = kMissing;
    return {};
  }
  return r.read_f64(out);
}

// Null clears the optional, while an empty JSON string gives a present but empty text, so the two
// stay distinct. A failed string read leaves `out` as it was.
json::JsonStatus read_optional_string(json::Reader& r, std::optional<std::string>& out) {
  bool is_null = VL_TRY(r.read_null());
  if (is_null) {
    out.reset();
    return {};
  }
  std::string s;
  VL_CHECK(r.read_string(s));
  out = std::move(s);
  return {};
}

// Replaces the old contents. If an element is refused, the ones before it are already in `out`, so
// the list is meaningful only on success.
json::JsonStatus read_string_list(json::Reader& r, std::vector<std::string>& out) {
  out.clear();
  return r.read_array("a sequence", [&out](json::Reader& e) -> json::JsonStatus {
    std::string s;
    VL_CHECK(e.read_string(s));
    out.push_back(std::move(s));
    return {};
  });
}

// Walks the object by hand because covariate names are open-ended, whereas read_record needs a
// fixed table. A null value keeps its name in the map, with NaN as the value.
json::JsonStatus read_covariates(json::Reader& r, std::map<std::string, double>& out) {
  out.clear();
  VL_CHECK(r.begin_object("a map"));
  bool first = true;
  for (;;) {
    std::string_view key_view;
    bool more = VL_TRY(r.next_key(first, key_view));
    if (!more) return {};
    // key_view is only a view, so the name is copied before the reader moves on to the colon and
    // the value.
    std::string key(key_view);
    VL_CHECK(r.expect_colon());
    double v = 0.0;
    VL_CHECK(read_number_or_missing(r, v));
    out[std::move(key)] = v;  // a repeated name keeps the later value
  }
}

// The match is exact and case-sensitive: "daily" is found, "Daily" gives nullopt. These names have
// to agree with the ones frequency.name() writes, or a written frame could not be read back.
std::optional<ForecastFrequency> frequency_named(std::string_view name) {
  if (name == "hourly") return ForecastFrequency::hourly();
  if (name == "daily") return ForecastFrequency::daily();
  if (name == "weekly") return ForecastFrequency::weekly();
  return std::nullopt;
}

json::JsonError unknown_frequency(json::Reader& r, std::string_view name) {
  return r.error(fmt::format("unknown variant `{}`, expected one of `hourly`, `daily`, `weekly`", name));
}

}  // namespace

void write_forecast_frequency(json::Writer& w, ForecastFrequency frequency) { w.string(frequency.name()); }

void write_forecast_row(json::Writer& w, const ForecastRow& row) {
  w.begin_object();
  w.field_string("series_id", row.series_id);
  w.field_string("timestamp", format_forecast_timestamp(row.timestamp));
  w.field_f64("target", row.target);
  w.key("covariates");
  w.begin_object();
  // The covariates are held in a std::map, so they are written sorted by name, whatever order they
  // were added in.
  for (const auto& [name, value] : row.covariates) w.field_f64(name, value);
  w.end_object();
  w.end_object();
}

void write_forecast_frame_metadata(json::Writer& w, const ForecastFrameMetadata& m) {
  // An empty optional is written as null instead of being left out, so the metadata object has the
  // same nine members every time. read_optional_string turns the null back into an empty optional.
  auto optional_string = [&w](std::string_view key, const std::optional<std::string>& v) {
    if (v)
      w.field_string(key, *v);
    else
      w.field_null(key);
  };
  auto list = [&w](std::string_view key, const std::vector<std::string>& v) {
    w.key(key);
    w.begin_array();
    for (const auto& s : v) w.string(s);
    w.end_array();
  };
  w.begin_object();
  optional_string("timestamp_col", m.timestamp_col);
  optional_string("target_col", m.target_col);
  optional_string("series_id_col", m.series_id_col);
  list("static_covariates", m.static_covariates);
  list("known_future_covariates", m.known_future_covariates);
  list("historical_covariates", m.historical_covariates);
  w.field_bool("allow_irregular", m.allow_irregular);
  w.field_bool("allow_missing_targets", m.allow_missing_targets);
  w.field_bool("allow_missing_covariates", m.allow_missing_covariates);
  w.end_object();
}

void write_forecast_frame(json::Writer& w, const ForecastFrame& frame) {
  w.begin_object();
  w.key("rows");
  w.begin_array();
  for (const auto& row : frame.rows()) write_forecast_row(w, row);
  w.end_array();
  w.key("frequency");
  write_forecast_frequency(w, frame.frequency());
  w.key("metadata");
  write_forecast_frame_metadata(w, frame.metadata());
  w.end_object();
}

std::string write_forecast_frame(const ForecastFrame& frame) {
  std::string out;
  json::Writer w(out);
  write_forecast_frame(w, frame);
  return out;
}

json::JsonStatus read_forecast_row(json::Reader& r, ForecastRow& out) {
  // Start from the defaults, so that a member left out of the JSON cannot keep a value from an
  // earlier use of `out`.
  out = ForecastRow{};
  // The order of this table is also the order of the array form. An array of three values fills
  // series_id, timestamp and target; covariates may be left off because it comes last and is not
  // required.
  const RecordField fields[] = {
      {"series_id", true, [&out](json::Reader& rd) { return rd.read_string(out.series_id); }},
      {"timestamp", true, [&out](json::Reader& rd) { return read_record_timestamp(rd, out.timestamp); }},
      {"target", true, [&out](json::Reader& rd) { return read_number_or_missing(rd, out.target); }},
      {"covariates", false, [&out](json::Reader& rd) { return read_covariates(rd, out.covariates); }},
  };
  return read_record(r, "ForecastRow", fields);
}

json::JsonStatus read_forecast_rows(json::Reader& r, std::vector<ForecastRow>& out) {
  out.clear();
  return r.read_array("a sequence", [&out](json::Reader& e) -> json::JsonStatus {
    ForecastRow row;
    VL_CHECK(read_forecast_row(e, row));
    out.push_back(std::move(row));
    return {};
  });
}

json::JsonStatus read_forecast_frame_metadata(json::Reader& r, ForecastFrameMetadata& out) {
  out = ForecastFrameMetadata{};
  // The three lists must be present even when they are empty. The names and flags may be left out
  // of an object and then keep their defaults.
  const RecordField fields[] = {
      {"timestamp_col", false, [&out](json::Reader& rd) { return read_optional_string(rd, out.timestamp_col); }},
      {"target_col", false, [&out](json::Reader& rd) { return read_optional_string(rd, out.target_col); }},
      {"series_id_col", false, [&out](json::Reader& rd) { return read_optional_string(rd, out.series_id_col); }},
      {"static_covariates", true, [&out](json::Reader& rd) { return read_string_list(rd, out.static_covariates); }},
      {"known_future_covariates", true,
       [&out](json::Reader& rd) { return read_string_list(rd, out.known_future_covariates); }},
      {"historical_covariates", true, [&out](json::Reader& rd) { return read_string_list(rd, out.historical_covariates); }},
      {"allow_irregular", false, [&out](json::Reader& rd) { return rd.read_bool(out.allow_irregular); }},
      {"allow_missing_targets", false, [&out](json::Reader& rd) { return rd.read_bool(out.allow_missing_targets); }},
      {"allow_missing_covariates", false, [&out](json::Reader& rd) { return rd.read_bool(out.allow_missing_covariates); }},
  };
  // In the array form the three names count as required: only the flags,
  // which have defaults, may be left off the end.
  int c = r.peek_skip_ws();
  // With the names made required, an array must reach at least through the three lists: six values
  // are accepted, while five stop at historical_covariates with "invalid length 5". The table is
  // copied because the object form still needs the names to be optional.
  if (c == '[') {
    RecordField array_fields[9] = {fields[0], fields[1], fields[2], fields[3], fields[4],
                                   fields[5], fields[6], fields[7], fields[8]};
    for (int i = 0; i < 3; ++i) array_fields[i].required = true;
    return read_record(r, "ForecastFrameMetadata", array_fields);
  }
  return read_record(r, "ForecastFrameMetadata", fields);
}

json::JsonStatus read_forecast_frequency(json::Reader& r, ForecastFrequency& out) {
  // Only peeks, so the branch chosen below still reads the value from its first character.
  int c = r.peek_skip_ws();
  if (c == '"') {
    std::string name;
    VL_CHECK(r.read_string(name));
    auto f = frequency_named(name);
    if (!f) return std::unexpected(unknown_frequency(r, name));
    out = *f;
    return {};
  }
  if (c == '{') {
    VL_CHECK(r.begin_object("enum ForecastFrequency"));
    bool first = true;
    std::string_view key_view;
    bool more = VL_TRY(r.next_key(first, key_view));
    // An empty object names no frequency, so it is refused here.
    if (!more) return std::unexpected(r.error("expected value"));
    std::string name(key_view);
    auto f = frequency_named(name);
    if (!f) return std::unexpected(unknown_frequency(r, name));
    VL_CHECK(r.expect_colon());
    bool is_null = VL_TRY(r.read_null());
    // A frequency carries no data, so its member's value must be null: {"daily": 1} is refused.
    if (!is_null) return std::unexpected(r.invalid_type("unit variant"));
    // Exactly one member is allowed. This call takes the end of the object, and a second name such
    // as "weekly" is an error.
    more = VL_TRY(r.next_key(first, key_view));
    if (more) return std::unexpected(r.error("expected `}`"));
    // Assigned only after the whole object has been accepted, so a refused form leaves `out`
    // unchanged.
    out = *f;
    return {};
  }
  if (c == -1) return std::unexpected(r.error("EOF while parsing a value"));
  return std::unexpected(r.peek_error("expected value"));
}

json::JsonResult<ForecastFrame> read_forecast_frame(json::Reader& r) {
  std::vector<ForecastRow> rows;
  ForecastFrequency frequency;
  ForecastFrameMetadata metadata;
  const RecordField fields[] = {
      {"rows", true, [&rows](json::Reader& rd) { return read_forecast_rows(rd, rows); }},
      {"frequency", true, [&frequency](json::Reader& rd) { return read_forecast_frequency(rd, frequency); }},
      {"metadata", true, [&metadata](json::Reader& rd) { return read_forecast_frame_metadata(rd, metadata); }},
  };
  // The members may arrive in any order, so they are gathered in locals and the frame is created
  // after the last one.
  VL_CHECK(read_record(r, "ForecastFrame", fields));
  auto frame = ForecastFrame::create(std::move(rows), frequency, std::move(metadata));
  // std::get throws if the error holds another alternative, so this line relies on
  // ForecastFrame::create failing only with InvalidInput.
  if (!frame) return std::unexpected(r.error(std::get<InvalidInput>(frame.error().value).message));
  return std::move(*frame);
}

CoreResult<ForecastFrame> parse_forecast_frame_json(std::string_view text) {
  json::Reader reader(text);
  auto frame = read_forecast_frame(reader);
  // The check for trailing text runs only after a good frame, so an error inside the frame is the
  // one reported.
  if (frame) {
    auto end = reader.finish();
    if (!end) return std::unexpected(CoreError::serialization(std::move(end).error()));
    return std::move(*frame);
  }
  return std::unexpected(CoreError::serialization(std::move(frame).error()));
}

}  // namespace venlora::core::forecasting
