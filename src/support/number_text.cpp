#include "support/number_text.hpp"

#include <charconv>
#include <cmath>

namespace venlora::text {

std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation without a precision is the shortest round-trip form; the
  // longest one (the smallest subnormal) has 324 fractional digits.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

}  // namespace venlora::text
