/*
 * Turns text into 64-bit H3 and S2 cell IDs and range-checks the resolutions and levels used with
 * them; bad input comes back as an invalid_input result. Both ID parsers trim and refuse empty or
 * negative text first, then choose a radix, and pass the digits to one reader that guards against
 * overflow. Only the number is checked, not whether it names a real cell.
 */
#include "core/geo/cell_ids.hpp"

#include <string>

#include "support/datetime.hpp"

namespace venlora::core::geo {

namespace {

// Digits 0 to 9 pass under every radix, so this suits 10 and 16, the two the ID parsers use; -1
// marks anything else.
int digit_value(char c, unsigned radix) {
  if (c >= '0' && c <= '9') return c - '0';
  if (radix == 16) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  }
  return -1;
}

bool has_hex_prefix(std::string_view text) {
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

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
  // The cast turns a negative into a huge number, -1 into 2^64 - 1, so one comparison covers both
  // ends.
  if (static_cast<std::uint64_t>(value) > max)
    return invalid_input(std::string(field) + " must be between 0 and " + std::to_string(max));
  return value;
}

}  // namespace

CoreResult<std::uint64_t> parse_id_digits(std::string_view digits, unsigned radix, std::string_view message) {
  if (digits.empty() || digits == "+" || digits == "-") return invalid_input(std::string(message));
  if (digits.front() == '+') digits.remove_prefix(1);
  const std::uint64_t limit_div = UINT64_MAX / radix;
  const std::uint64_t limit_rem = UINT64_MAX % radix;
  std::uint64_t value = 0;
  for (char c : digits) {
    int d = digit_value(c, radix);
    if (d < 0) return invalid_input(std::string(message));
    auto ud = static_cast<std::uint64_t>(d);
    // Tested before multiplying, as the product would wrap. In radix 10 the limits are
    // 1844674407370955161 and 5, so 18446744073709551615 is read and 18446744073709551616 refused.
    if (value > limit_div || (value == limit_div && ud > limit_rem)) return invalid_input(std::string(message));
    value = value * radix + ud;
  }
  return value;
}

CoreResult<std::uint64_t> parse_h3_id(std::string_view text) {
  std::string_view t = VL_TRY(trimmed_id_text(text, "H3"));
  constexpr std::string_view message = "H3 IDs must be decimal or hexadecimal integer strings";
  if (has_hex_prefix(t)) return parse_id_digits(t.substr(2), 16, message);
  // Without a prefix, one letter decides: 10 reads as ten, 1a as hexadecimal 26.
  return parse_id_digits(t, all_decimal_digits(t) ? 10 : 16, message);
}

// Unlike H3, hexadecimal needs its prefix here, so 1a is refused.
CoreResult<std::uint64_t> parse_s2_id(std::string_view text) {
  std::string_view t = VL_TRY(trimmed_id_text(text, "S2"));
  constexpr std::string_view message = "S2 IDs must be decimal or 0x-prefixed integer strings";
  if (has_hex_prefix(t)) return parse_id_digits(t.substr(2), 16, message);
  return parse_id_digits(t, 10, message);
}

CoreResult<std::int64_t> check_h3_resolution(std::int64_t value, std::string_view field) {
  return check_bound(value, field, kMaxH3Resolution);
}

CoreResult<std::int64_t> check_s2_level(std::int64_t value, std::string_view field) {
  return check_bound(value, field, kMaxS2Level);
}

// An equal parent is refused too, so level 0 allows none; an empty list passes.
CoreResult<void> check_parent_levels(std::uint8_t level, std::span<const std::uint8_t> parents, bool s2_wording) {
  for (std::uint8_t p : parents)
    if (p >= level)
      return invalid_input(s2_wording ? "parent_levels must be less than level"
                                      : "parent_resolutions must be less than resolution");
  return {};
}

// An equal resolution is refused as well, so the unchecked form is reached from here only with a
// strictly lower parent.
CoreResult<std::uint64_t> scaffold_parent_id(std::uint64_t cell, std::uint8_t resolution,
                                             std::uint8_t parent_resolution) {
  if (parent_resolution >= resolution) return invalid_input("parent_resolutions must be less than resolution");
  return scaffold_parent_id_unchecked(cell, resolution, parent_resolution);
}

}  // namespace venlora::core::geo
