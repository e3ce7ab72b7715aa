/*
 * Turns H3 and S2 id text into 64-bit values and checks resolutions, levels and parents. Both id
 * parsers first trim the text and reject an empty or negative one, then choose the radix from the
 * prefix or the characters, and leave the digits to one shared routine that guards against
 * overflow. Every failure comes back as an invalid-input result.
 */
#include "geo_core/cells/cell_ids.hpp"

#include <array>
#include <string>

#include "support/datetime.hpp"

namespace venlora::geo_core::cells {

namespace {

// Digit values by byte, 16 and above for everything else; a decimal digit
// is a hexadecimal one below 10.
constexpr auto kDigitValues = [] {
  std::array<std::uint8_t, 256> t{};
  // Filled before the digits are set: a byte left at zero would pass for the digit 0, while 255
  // fails the radix test for both 10 and 16.
  for (auto& v : t) v = 255;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
  return t;
}();

bool has_hex_prefix(std::string_view text) {
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// A sign counts as a non-digit, so the H3 text "+12" is read as hexadecimal and gives 18.
bool all_decimal_digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Steps shared by both id kinds: trimming, emptiness and sign.
CoreResult<std::string_view> trimmed_id_text(std::string_view text, std::string_view kind) {
  std::string_view t = datetime::trim_unicode_whitespace(text);
  if (t.empty()) return invalid_input(std::string(kind) + " IDs must not be empty");
  if (t.front() == '-') return invalid_input(std::string(kind) + " IDs must be non-negative");
  return t;
}

template <class Bound>
CoreResult<std::int64_t> check_bound(std::int64_t value, std::string_view field, Bound max) {
  // The cast folds both ends into one comparison: -1 becomes 2^64 - 1, which is above either
  // maximum.
  if (static_cast<std::uint64_t>(value) > max)
    return invalid_input(std::string(field) + " must be between 0 and " + std::to_string(max));
  return value;
}

}  // namespace

CoreResult<std::uint64_t> parse_id_digits(std::string_view digits, unsigned radix, std::string_view message) {
  // A lone "+" has to be caught here, because once the sign is removed the loop would run zero
  // times and return 0.
  if (digits.empty() || digits == "+" || digits == "-") return invalid_input(std::string(message));
  if (digits.front() == '+') digits.remove_prefix(1);
  // Up to this many digits cannot exceed 2^64 - 1 (19 decimal, 15
  // hexadecimal); beyond them every step checks.
  const std::size_t safe = radix == 16 ? 15 : 19;
  // The largest value that can still take a digit, and the largest digit it can take. In decimal
  // these are 1844674407370955161 and 5, so 18446744073709551615 passes and 18446744073709551616
  // fails. The test precedes the multiplication, which would otherwise wrap unnoticed.
  const std::uint64_t limit_div = UINT64_MAX / radix;
  const std::uint64_t limit_rem = UINT64_MAX % radix;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const std::uint64_t d = kDigitValues[static_cast<unsigned char>(digits[i])];
    if (d >= radix) return invalid_input(std::string(message));
    if (i >= safe && (value > limit_div || (value == limit_div && d > limit_rem)))
      return invalid_input(std::string(message));
    value = value * radix + d;
  }
  return value;
}

CoreResult<std::uint64_t> parse_h3_id(std::string_view text) {
  std::string_view t = VL_TRY(trimmed_id_text(text, "H3"));
  constexpr std::string_view message = "H3 IDs must be decimal or hexadecimal integer strings";
  // A bare "0x" leaves no digits and fails with the same message.
  if (has_hex_prefix(t)) return parse_id_digits(t.substr(2), 16, message);
  return parse_id_digits(t, all_decimal_digits(t) ? 10 : 16, message);
}

CoreResult<std::uint64_t> parse_s2_id(std::string_view text) {
  std::string_view t = VL_TRY(trimmed_id_text(text, "S2"));
  constexpr std::string_view message = "S2 IDs must be decimal or 0x-prefixed integer strings";
  if (has_hex_prefix(t)) return parse_id_digits(t.substr(2), 16, message);
  // Hexadecimal letters without a prefix fail here: "1f" is an error as an S2 id but 31 as an H3
  // id.
  return parse_id_digits(t, 10, message);
}

CoreResult<std::int64_t> check_h3_resolution(std::int64_t value, std::string_view field) {
  return check_bound(value, field, kMaxH3Resolution);
}

CoreResult<std::int64_t> check_s2_level(std::int64_t value, std::string_view field) {
  return check_bound(value, field, kMaxS2Level);
}

// A parent equal to the level is rejected too; an empty list passes.
CoreResult<void> check_parent_levels(std::uint8_t level, std::span<const std::uint8_t> parents, bool s2_wording) {
  for (std::uint8_t p : parents)
    if (p >= level)
      return invalid_input(s2_wording ? "parent_levels must be less than level"
                                      : "parent_resolutions must be less than resolution");
  return {};
}

CoreResult<std::uint64_t> scaffold_parent_id(std::uint64_t cell, std::uint8_t resolution,
                                             std::uint8_t parent_resolution) {
  // For resolution 9 and parent 7 the cell moves right by 3 x 8 = 24 bits and the top byte becomes
  // 0x87.
  if (parent_resolution >= resolution) return invalid_input("parent_resolutions must be less than resolution");
  return scaffold_parent_id_unchecked(cell, resolution, parent_resolution);
}

}  // namespace venlora::geo_core::cells
