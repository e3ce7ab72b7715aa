#include "support/json/plain_number.hpp"

#include <cmath>
#include <limits>

#include "support/json/write.hpp"

namespace venlora::json {

std::string format_plain_shortest(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Plain notation for every decimal exponent a double can have.
  static constexpr FloatFormat kPositional{std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), false};
  std::string out;
  format_f64(value, out, kPositional);
  if (out.size() >= 2 && out.compare(out.size() - 2, 2, ".0") == 0) out.resize(out.size() - 2);
  return out;
}

}  // namespace venlora::json
