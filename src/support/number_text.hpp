#pragma once
// Numbers inside messages.
#include <string>

namespace venlora::text {

// The shortest decimal that reads back to the same 64-bit value, always in
// positional form: "1", "0.5", "0.00000001", "100000000000000000000";
// "NaN", "inf" and "-inf" for the non-finite values.
std::string plain_decimal(double value);

}  // namespace venlora::text
