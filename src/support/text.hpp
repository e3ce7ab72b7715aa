#pragma once
#include <string>
#include <string_view>

namespace venlora::text {

// A user's text inside a message: between double quotes, with a backslash
// before '"' and '\\' and control characters escaped.
std::string quote_text(std::string_view text);

// The same in the debug form of the graph transformer's messages: "\0" for a
// NUL and "\u{1b}" (shortest hex) for the other control characters.
std::string debug_quote_text(std::string_view text);

// Whether a text is empty once Unicode White_Space is removed from both ends.
// Only the test trims: callers keep, compare and order the text as given.
bool is_blank(std::string_view text);

}  // namespace venlora::text
