#pragma once
// The time axis of a dataset: a time index (instants with two labels that
// nothing interprets) and a panel index (entity ids, optionally with the
// timestamp of each row). Both are immutable once built.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geo_core/error.hpp"
#include "geo_core/records/timestamp.hpp"

namespace venlora::geo_core {

struct TimeIndex {
  std::vector<Instant> timestamps;  // never empty; order and repeats as received
  std::optional<std::string> frequency;
  std::string timezone = "UTC";

  friend bool operator==(const TimeIndex&, const TimeIndex&) = default;

  static GeoResult<TimeIndex> make(std::span<const std::string> timestamps, std::optional<std::string> frequency,
                                   std::optional<std::string> timezone);
  static GeoResult<TimeIndex> from_json(std::string_view text);
  GeoResult<std::string> to_json() const;

  std::size_t len() const { return timestamps.size(); }
  // Every instant as RFC 3339 in UTC with "+00:00".
  std::vector<std::string> printed_timestamps() const;
};

struct PanelIndex {
  std::vector<std::string> entity_ids;  // one per row, none empty
  std::optional<TimeIndex> time;        // when set, one timestamp per row

  friend bool operator==(const PanelIndex&, const PanelIndex&) = default;

  static GeoResult<PanelIndex> make(std::vector<std::string> entity_ids, std::optional<TimeIndex> time);
  static GeoResult<PanelIndex> from_json(std::string_view text);
  GeoResult<std::string> to_json() const;

  std::size_t len() const { return entity_ids.size(); }
};

}  // namespace venlora::geo_core
