#pragma once
// Reading a record from a JSON object (members in any order, unknown members
// skipped, a repeated or missing member refused) or from an array of its
// member values in field order (members with defaults may be left off the end).
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "support/json/reader.hpp"

namespace venlora::core::forecasting {

struct RecordField {
  std::string_view key;
  bool required;
  // Reads the member's value at the reader's position.
  std::function<json::JsonStatus(json::Reader&)> read;
};

// `name` is the record's type name in messages ("ForecastPrediction").
json::JsonStatus read_record(json::Reader& reader, std::string_view name, std::span<const RecordField> fields);

}  // namespace venlora::core::forecasting
