/*
 * Escapes user text for messages in two forms and tests text for blankness. Both quoting functions
 * go byte by byte and copy bytes from 0x80 up unchanged, so UTF-8 sequences stay whole.
 */
#include "support/text.hpp"

#include <fmt/format.h>

#include "support/datetime.hpp"

namespace venlora::text {

std::string quote_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for values
    // below 0x20; unsigned char prevents that.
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

std::string debug_quote_text(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u{";
          // Leaves out a leading zero digit: 0x1b gives 1b between the braces, 0x01 just 1.
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xF];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

bool is_blank(std::string_view text) { return datetime::trim_unicode_whitespace(text).empty(); }

}  // namespace venlora::text
