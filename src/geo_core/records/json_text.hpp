#pragma once
// Reading and writing one whole record text through the record's declared
// codec, with JSON failures carried as the serialization error of the area.
#include <string>
#include <string_view>

#include "geo_core/error.hpp"
#include "support/json/codec.hpp"
#include "support/json/reader.hpp"
#include "support/json/write.hpp"

namespace venlora::geo_core {

// One value, surrounded by whitespace only.
template <class T>
GeoResult<T> read_record_text(std::string_view text) {
  json::Reader reader(text);
  T out{};
  if (auto s = json::Codec<T>::read(reader, out); !s) return std::unexpected(GeoCoreError::serialization(s.error()));
  if (auto s = reader.finish(); !s) return std::unexpected(GeoCoreError::serialization(s.error()));
  return out;
}

// The compact text: no whitespace between tokens, every member written.
template <class T>
GeoResult<std::string> write_record_text(const T& record) {
  std::string out;
  json::Writer writer(out, json::Layout::compact);
  json::Codec<T>::write(writer, record);
  return out;
}

}  // namespace venlora::geo_core
