#include "support/text.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "support/json/write.hpp"

namespace venlora::text {

std::string quote_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{:04x}", c);
        else
          out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

std::string format_plain_shortest(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Plain notation for every decimal exponent a double can have.
  static constexpr json::FloatFormat kPositional{std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), false};
  std::string out;
  json::format_f64(value, out, kPositional);
  if (out.size() >= 2 && out.compare(out.size() - 2, 2, ".0") == 0) out.resize(out.size() - 2);
  return out;
}

}  // namespace venlora::text
