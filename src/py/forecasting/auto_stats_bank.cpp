// AutoStatsBank: scores the classical candidates on a holdout and forecasts
// with the best one that refits.
#include <fmt/format.h>

#include "forecasting/local/bank/classical_bank.hpp"
#include "py/forecasting/intermittent_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace auto_stats_bank {
namespace {

using local::AutoStatsBank;

// Matches the Unicode White_Space set, so a no-break space (0xA0) or an ideographic space (0x3000)
// is trimmed too, while a zero-width space (0x200B) is not.
bool unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at byte i of valid UTF-8 text, and its length.
std::pair<char32_t, std::size_t> code_point(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // The mask keeps the payload bits of the lead byte. For the bytes E3 80 80, n is 3 and the mask
  // 0x0F, so c starts as 3 and two shifts by six give 0x3000.
  char32_t c = b & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, n};
}

// Trims white space, lowers ASCII letters and turns hyphens into underscores, so " OWA-Proxy "
// becomes "owa_proxy". Other bytes pass through unchanged.
std::string normalised_objective(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    auto [c, n] = code_point(s, begin);
    if (!unicode_white_space(c)) break;
    begin += n;
  }
  // Trailing white space: walk forward and remember where the last non-space ends.
  std::size_t last = begin;
  // Going forward keeps i on the first byte of a code point, which code_point needs; a backward
  // walk would land on continuation bytes. If nothing but white space was given, last stays at
  // begin and the result is empty.
  for (std::size_t i = begin; i < end;) {
    auto [c, n] = code_point(s, i);
    i += n;
    if (!unicode_white_space(c)) last = i;
  }
  std::string out(s.substr(begin, last - begin));
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch == '-') ch = '_';
  }
  return out;
}

// An unknown name is reported in its normalised form, not as the caller typed it.
PyResult<local::ClassicalValidationObjective> parse_validation_objective(std::string_view text, std::uint64_t season) {
  const std::string t = normalised_objective(text);
  if (t == "mean_squared_error" || t == "mse") return local::ClassicalValidationObjective{};
  // The seasonal objective carries a season length, and 0 is raised to 1; 12 stays 12.
  if (t == "smape_mase_average" || t == "owa_proxy")
    return local::ClassicalValidationObjective{season == 0 ? std::uint64_t{1} : season};
  return value_error(
      fmt::format("unsupported validation_objective {}; expected mean_squared_error or smape_mase_average", t));
}

Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::AutoStatsBank_new;
  VL_PY(season, call.required(A::season_length, to_u64));
  VL_PY(window, call.optional(A::validation_window, to_u64));
  VL_PY(text, call.with_default(A::validation_objective, to_text));
  // The objective depends on the season, so it is parsed after both have been converted.
  VL_PY(objective, parse_validation_objective(*text, *season));
  VL_PY(bank, AutoStatsBank::create(*season, *window, *objective));
  return into_py_object_of_type(std::move(*bank), type);
}

}  // namespace
}  // namespace auto_stats_bank

void register_auto_stats_bank(Registrar& r) {
  using namespace auto_stats_bank;
  using Ids = ids::AutoStatsBank;
  register_local_forecaster<AutoStatsBank, Ids>(r, construct);
}

}  // namespace venlora::py
