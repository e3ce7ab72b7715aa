#pragma once
// H3 and S2 cell ids read from text, resolution and level checks, and the
// scaffold parent id. Ids are opaque 64-bit values: nothing here decodes the
// bit fields of an index except the scaffold parent, which is this library's
// own form (bit 63 set, the parent resolution in bits 56..63).
#include <cstdint>
#include <span>
#include <string_view>

#include "geo_core/cells/error.hpp"

namespace venlora::geo_core::cells {

inline constexpr std::uint64_t kMaxH3Resolution = 15;
inline constexpr std::uint64_t kMaxS2Level = 30;

// Unsigned digits in radix 10 or 16, one leading '+' allowed, any number of
// leading zeros, at most 2^64 - 1; every failure reports `message`.
CoreResult<std::uint64_t> parse_id_digits(std::string_view digits, unsigned radix, std::string_view message);

// Unicode white space trimmed; "0x"/"0X" selects hexadecimal; without the
// prefix an H3 text is decimal only when every character is a decimal digit,
// an S2 text always.
CoreResult<std::uint64_t> parse_h3_id(std::string_view text);
CoreResult<std::uint64_t> parse_s2_id(std::string_view text);

// The value read as unsigned (so every negative one is out of range) must be
// at most 15 (H3) or 30 (S2): "<field> must be between 0 and <max>".
CoreResult<std::int64_t> check_h3_resolution(std::int64_t value, std::string_view field);
CoreResult<std::int64_t> check_s2_level(std::int64_t value, std::string_view field);

// Every parent must be below `level`; the wording names H3 resolutions or S2
// levels.
CoreResult<void> check_parent_levels(std::uint8_t level, std::span<const std::uint8_t> parents, bool s2_wording);

// The cell with its digits p + 1 ... 15 dropped, (cell >> 3 (15 - p)), OR
// p << 56 OR 2^63, for p < r: the digits beyond r are unused (all ones), so
// two cells of resolution r share a scaffold parent exactly when their H3
// parents at p are equal. Above resolution 15 there are no digits to drop.
CoreResult<std::uint64_t> scaffold_parent_id(std::uint64_t cell, std::uint8_t resolution,
                                             std::uint8_t parent_resolution);

// The same without the check, for callers that checked every parent first.
inline std::uint64_t scaffold_parent_id_unchecked(std::uint64_t cell, [[maybe_unused]] std::uint8_t resolution,
                                                  std::uint8_t parent_resolution) {
  constexpr unsigned kFinestResolution = 15;
  unsigned shift = parent_resolution < kFinestResolution ? 3u * (kFinestResolution - parent_resolution) : 0u;
  return (cell >> shift) | (static_cast<std::uint64_t>(parent_resolution) << 56) | (std::uint64_t{1} << 63);
}

}  // namespace venlora::geo_core::cells
