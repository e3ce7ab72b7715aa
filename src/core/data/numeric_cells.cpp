#include "core/data/numeric_cells.hpp"

#include <charconv>
#include <cstdlib>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace venlora::core {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_lower(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (lower(text[i]) != word[i]) return false;
  return true;
}

// Digits with at most one point and at least one digit, then an optional
// exponent with at least one digit.
bool is_decimal_body(std::string_view s) {
  std::size_t i = 0;
  std::size_t digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (is_digit(s[i])) {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i == s.size()) return true;
  if (s[i] != 'e' && s[i] != 'E') return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!is_digit(s[i])) return false;
  return true;
}

// A text that passed is_numeric_text. from_chars takes neither a leading '+'
// nor the words beyond what it spells itself, so both are handled here.
double convert(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  double value = 0.0;
  if (equals_lower(body, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else if (equals_lower(body, "inf") || equals_lower(body, "infinity")) {
    value = std::numeric_limits<double>::infinity();
  } else {
    // Beyond the range of f64 from_chars leaves the value untouched; strtod
    // gives the rounded result (infinity, or zero for an underflow) and reads
    // the already validated text the same way.
    auto r = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) value = std::strtod(std::string(body).c_str(), nullptr);
  }
  return negative ? -value : value;
}

}  // namespace

bool is_numeric_text(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (body.empty()) return false;
  if (equals_lower(body, "inf") || equals_lower(body, "infinity") || equals_lower(body, "nan")) return true;
  return is_decimal_body(body);
}

CoreResult<std::vector<double>> parse_numeric_cells(std::span<const std::string> cells, std::string_view name) {
  std::vector<double> out;
  out.reserve(cells.size());
  for (const std::string& cell : cells) {
    if (!is_numeric_text(cell)) return invalid_input(fmt::format("feature '{}' must be numeric or marked categorical", name));
    out.push_back(convert(cell));
  }
  return out;
}

CoreResult<std::vector<double>> parse_numeric_column(std::span<const std::string> cells, std::string_view name) {
  auto values = VL_TRY(parse_numeric_cells(cells, name));
  for (double v : values)
    if (!std::isfinite(v)) return invalid_input(fmt::format("feature '{}' must contain finite numeric values", name));
  return values;
}

std::vector<std::pair<std::string, std::uint64_t>> name_positions(std::span<const std::string> names,
                                                                  std::uint64_t first) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  out.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) out.emplace_back(names[i], first + i);
  return out;
}

}  // namespace venlora::core
