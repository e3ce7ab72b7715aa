#pragma once
// A number as metadata text, in the system's shortest digits but always in
// positional form and without a fraction for whole numbers: "1", "0.25",
// "0.0000001", "10000000000000000". Non-finite values give "NaN", "inf" or
// "-inf".
#include <string>

namespace venlora::json {

std::string format_plain_shortest(double value);

}  // namespace venlora::json
