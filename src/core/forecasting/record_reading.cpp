/*
 * Reads one record, driven by a table of fields, from either a JSON object or an array. The first
 * character picks the form; each field's callback then consumes its own value and stores it, so
 * values read before a failure remain in the caller's output.
 */
#include "core/forecasting/record_reading.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

namespace venlora::core::forecasting {

json::JsonStatus read_record(json::Reader& reader, std::string_view name, std::span<const RecordField> fields) {
  const std::string expected = fmt::format("struct {}", name);
  int c = reader.peek_skip_ws();
  if (c == '[') {
    VL_CHECK(reader.begin_array(expected));
    bool first = true;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      bool more = VL_TRY(reader.next_element(first));
      if (!more) {
        // Fields before i were read, so only the rest can be missing. With four fields of which
        // the last is optional, three values pass and two give "invalid length 2".
        for (std::size_t j = i; j < fields.size(); ++j)
          if (fields[j].required)
            return std::unexpected(reader.error(
                fmt::format("invalid length {}, expected struct {} with {} elements", i, name, fields.size())));
        return {};
      }
      VL_CHECK(fields[i].read(reader));
    }
    return reader.end_fixed_array();
  }
  if (c != '{') return std::unexpected(reader.invalid_type(expected));
  VL_CHECK(reader.begin_object(expected));
  std::vector<char> seen(fields.size(), 0);
  bool first = true;
  for (;;) {
    std::string_view key_view;
    bool more = VL_TRY(reader.next_key(first, key_view));
    if (!more) break;
    std::string key(key_view);
    std::size_t index = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].key == key) index = i;
    // Only names in the table are checked for repeats; an unknown name may occur again.
    if (index < fields.size() && seen[index]) return std::unexpected(reader.error(fmt::format("duplicate field `{}`", key)));
    VL_CHECK(reader.expect_colon());
    if (index == fields.size()) {
      // The unknown value must still be consumed, or next_key would start in the middle of it.
      VL_CHECK(reader.skip_value());
      continue;
    }
    seen[index] = 1;
    VL_CHECK(fields[index].read(reader));
  }
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !seen[i])
      return std::unexpected(reader.error(fmt::format("missing field `{}`", fields[i].key)));
  return {};
}

}  // namespace venlora::core::forecasting
