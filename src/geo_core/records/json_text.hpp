#pragma once
// Reading and writing one whole record text, with JSON failures carried as
// the serialization error of the area.
#include <string>
#include <string_view>

#include "geo_core/error.hpp"
#include "support/json/record.hpp"

namespace venlora::geo_core {

template <class T>
GeoResult<T> read_record_text(std::string_view text) {
  auto parsed = json::parse_json_text<T>(text);
  if (!parsed) return std::unexpected(GeoCoreError::serialization(std::move(parsed).error()));
  return std::move(*parsed);
}

// The compact text: no whitespace between tokens, every member written.
template <class T>
GeoResult<std::string> write_record_text(const T& record) {
  return json::to_json(record, json::Layout::compact);
}

}  // namespace venlora::geo_core
