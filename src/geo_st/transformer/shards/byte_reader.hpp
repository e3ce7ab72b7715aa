#pragma once
// The reader of records that another process wrote: the nesting budget also
// covers the members it skips, and every byte, skipped strings included,
// must be UTF-8. For the .cpp files that declare such records.
#include <string_view>

#include "geo_st/error.hpp"
#include "support/json/record.hpp"
#include "support/json/utf8.hpp"

namespace venlora::geo_st {

template <class T>
GeoStResult<T> parse_shard_bytes(std::string_view bytes) {
  json::Reader r(bytes);
  r.count_skipped_nesting(true);
  T out{};
  auto read = json::Codec<T>::read(r, out);
  if (read) read = r.finish();
  if (!read) return std::unexpected(GeoStError::serialization(std::move(read.error())));
  if (!json::valid_utf8(bytes))
    return std::unexpected(GeoStError::serialization(json::JsonError{"invalid unicode code point", 0, 0}));
  return out;
}

}  // namespace venlora::geo_st
