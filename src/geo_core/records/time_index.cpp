/*
 * Builds time and panel indexes from plain values or from JSON text, with structural checks on
 * both paths. TimeIndex::make parses through parse_timestamp, which also takes texts without an
 * offset, while the JSON codec insists on one.
 */
#include "geo_core/records/time_index.hpp"

#include "geo_core/records/json_text.hpp"
#include "geo_core/records/time_index_json.hpp"

namespace venlora::geo_core {

namespace {

GeoStatus check_time_index(const TimeIndex& index) {
  if (index.timestamps.empty()) return invalid_input("timestamps must not be empty");
  return {};
}

GeoStatus check_panel_index(const PanelIndex& panel) {
  // Starting from the list's own emptiness gives an empty list and an empty id the same message.
  bool ids_ok = !panel.entity_ids.empty();
  for (const auto& id : panel.entity_ids) ids_ok = ids_ok && !id.empty();
  if (!ids_ok) return invalid_input("entity ids must be non-empty");
  // An empty time index fails here as well, since entity_ids has at least one entry by now.
  if (panel.time && panel.time->timestamps.size() != panel.entity_ids.size())
    return invalid_input("time length must match entity ids");
  return {};
}

}  // namespace

GeoResult<TimeIndex> TimeIndex::make(std::span<const std::string> timestamps, std::optional<std::string> frequency,
                                     std::optional<std::string> timezone) {
  if (timestamps.empty()) return invalid_input("timestamps must not be empty");
  TimeIndex index;
  index.timestamps.reserve(timestamps.size());
  // The first text that does not parse ends the call with its error, so no partial index is
  // returned.
  for (const auto& text : timestamps) index.timestamps.push_back(VL_TRY(parse_timestamp(text)));
  index.frequency = std::move(frequency);
  // Only an absent timezone becomes "UTC"; an empty string is kept as given. The label does not
  // shift the instants.
  index.timezone = timezone ? std::move(*timezone) : std::string("UTC");
  return index;
}

GeoResult<TimeIndex> TimeIndex::from_json(std::string_view text) {
  auto index = VL_TRY(read_record_text<TimeIndex>(text));
  VL_CHECK(check_time_index(index));
  return index;
}

GeoResult<std::string> TimeIndex::to_json() const { return write_record_text(*this); }

std::vector<std::string> TimeIndex::printed_timestamps() const {
  std::vector<std::string> out;
  out.reserve(timestamps.size());
  for (const auto& t : timestamps) out.push_back(format_timestamp_offset(t));
  return out;
}

GeoResult<PanelIndex> PanelIndex::make(std::vector<std::string> entity_ids, std::optional<TimeIndex> time) {
  PanelIndex panel{std::move(entity_ids), std::move(time)};
  VL_CHECK(check_panel_index(panel));
  return panel;
}

GeoResult<PanelIndex> PanelIndex::from_json(std::string_view text) {
  auto panel = VL_TRY(read_record_text<PanelIndex>(text));
  VL_CHECK(check_panel_index(panel));
  return panel;
}

GeoResult<std::string> PanelIndex::to_json() const { return write_record_text(*this); }

}  // namespace venlora::geo_core
