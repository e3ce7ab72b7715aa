#pragma once
// The size rules the graph network fits, forecasts and stored records share:
// one product of sizes may reach kMaxCells cells, beyond which the request is
// refused before anything is allocated; and the row checks of a record read
// back from JSON.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "geo_st/error.hpp"
#include "geo_st/graph/frame.hpp"

namespace venlora::geo_st {

inline constexpr std::uint64_t kMaxCells = std::uint64_t{1} << 28;

inline bool product_within(std::initializer_list<std::uint64_t> factors) {
  std::uint64_t p = 1;
  for (std::uint64_t f : factors)
    if (__builtin_mul_overflow(p, f, &p)) return false;
  return p <= kMaxCells;
}

// `count` rows of `width` values each, named `member` in the refusal.
inline GeoStStatus check_rows(const Rows& rows, std::size_t count, std::size_t width, const char* member) {
  if (rows.size() != count) return invalid_frame(std::string("stored ") + member + " has the wrong number of rows");
  for (const auto& r : rows)
    if (r.size() != width) return invalid_frame(std::string("stored ") + member + " rows have the wrong width");
  return {};
}

}  // namespace venlora::geo_st
