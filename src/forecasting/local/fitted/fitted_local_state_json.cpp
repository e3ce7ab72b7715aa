/*
 * Writes the fitted state to JSON in one pass and reads it back through a record reader that hands
 * each member to a switch by its index. The two maps are read by one generic helper that differs
 * only in how a value is parsed. Writer and reader must agree on the three key names.
 */
#include "forecasting/local/fitted/fitted_local_state_json.hpp"

#include "forecasting/schema_json.hpp"
#include "forecasting/result.hpp"
#include "support/json/record.hpp"

namespace venlora::forecasting::local {

namespace {

// A map member: an object of key to value, a repeated key keeping the later value.
template <class T, class ReadValue>
json::JsonStatus read_keyed(json::Reader& r, std::map<std::string, T>& out, ReadValue&& read_value) {
  // Drops whatever the map held, so the result reflects only the object being read.
  out.clear();
  VL_CHECK(r.begin_object("a map"));
  bool first = true;
  for (;;) {
    std::string_view key_view;
    bool more = VL_TRY(r.next_key(first, key_view));
    if (!more) return {};
    // Copied because key_view does not own its text and the reader moves on to the value before
    // the key is stored.
    std::string key(key_view);
    VL_CHECK(r.expect_colon());
    T value{};
    VL_CHECK(read_value(r, value));
    out.insert_or_assign(std::move(key), std::move(value));
  }
}

}  // namespace

void write_fitted_local_state(json::Writer& w, const FittedLocalState& state) {
  w.begin_object();
  w.key("frame");
  write_forecast_frame(w, state.frame);
  w.key("history_by_series");
  w.begin_object();
  for (const auto& [id, rows] : state.history_by_series) {
    w.key(id);
    w.begin_array();
    for (const auto& row : rows) write_forecast_row(w, row);
    w.end_array();
  }
  w.end_object();
  w.key("anchor_timestamp_by_series");
  w.begin_object();
  // Timestamps are stored as formatted text, and read_record_timestamp has to parse what this
  // writes.
  for (const auto& [id, t] : state.anchor_timestamp_by_series) w.field_string(id, format_forecast_timestamp(t));
  w.end_object();
  w.end_object();
}

void write_optional_fitted_local_state(json::Writer& w, const std::optional<FittedLocalState>& state) {
  if (state)
    write_fitted_local_state(w, *state);
  else
    w.null();
}

json::JsonResult<FittedLocalState> read_fitted_local_state(json::Reader& r) {
  // The position of a key here is the index the switch below receives, so reordering the keys
  // means reordering the cases.
  static constexpr std::string_view kKeys[] = {"frame", "history_by_series", "anchor_timestamp_by_series"};
  static constexpr json::Presence kPresence[] = {json::Presence::required, json::Presence::required,
                                                 json::Presence::required};
  const json::RecordShape shape{"struct FittedLocalState", kKeys, kPresence};
  // Optional because the frame is only obtained by parsing it.
  std::optional<ForecastFrame> frame;
  SeriesHistories histories;
  std::map<std::string, Timestamp> anchors;
  VL_CHECK(json::read_record(
      r, shape,
      [&](json::Reader& rr, std::size_t i) -> json::JsonStatus {
        switch (i) {
          case 0: {
            frame.emplace(VL_TRY(read_forecast_frame(rr)));
            return {};
          }
          case 1:
            return read_keyed(rr, histories, [](json::Reader& e, std::vector<ForecastRow>& rows) {
              return read_forecast_rows(e, rows);
            });
          default:
            return read_keyed(rr, anchors, [](json::Reader& e, Timestamp& t) { return read_record_timestamp(e, t); });
        }
      },
      [](std::size_t) {}));
  // The frame is a required member, so a successful read_record has filled the optional before it
  // is dereferenced.
  return FittedLocalState{std::move(*frame), std::move(histories), std::move(anchors)};
}

json::JsonStatus read_optional_fitted_local_state(json::Reader& r, std::optional<FittedLocalState>& out) {
  bool is_null = VL_TRY(r.read_null());
  if (is_null) {
    out.reset();
    return {};
  }
  // A failed read returns before the emplace, which leaves the previous content of out in place.
  out.emplace(VL_TRY(read_fitted_local_state(r)));
  return {};
}

}  // namespace venlora::forecasting::local
