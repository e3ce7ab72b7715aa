#pragma once
#include <string>
#include <string_view>

namespace venlora::text {

// A user's text inside a message: between double quotes, with a backslash
// before '"' and '\\' and control characters escaped.
std::string quote_text(std::string_view text);

}  // namespace venlora::text
