#pragma once
#include <string>
#include <string_view>

namespace venlora::text {

// A user's text inside a message: between double quotes, with a backslash
// before '"' and '\\' and control characters escaped.
std::string quote_text(std::string_view text);

// The shortest decimal text that reads back to the same double, always in
// positional form and without a fraction for whole numbers: "1", "0.25",
// "0.0000001", "10000000000000000". Non-finite values give "NaN", "inf" or
// "-inf".
std::string format_plain_shortest(double value);

}  // namespace venlora::text
