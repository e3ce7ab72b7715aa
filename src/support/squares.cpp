/*
 * Picks a power-of-two scale under which differences can be squared, and forms planar lengths with
 * it.
 */
#include "support/squares.hpp"

#include <algorithm>
#include <cmath>

namespace venlora::support {

int squares_exponent(double largest_magnitude) {
  const double m = std::fabs(largest_magnitude);
  if (m == 0.0 || !std::isfinite(m)) return 0;
  int exponent = 0;
  std::frexp(m, &exponent);
  // For 1e300 frexp gives 997, beyond the bound, so 997 is returned; for 3.0 it gives 2, so 0.
  return exponent > kSquaresExponentBound || exponent < -kSquaresExponentBound ? exponent : 0;
}

double planar_length(double dx, double dy) {
  const int e = squares_exponent(std::max(std::fabs(dx), std::fabs(dy)));
  if (e == 0) return std::sqrt(dx * dx + dy * dy);
  const double sx = std::ldexp(dx, -e);
  const double sy = std::ldexp(dy, -e);
  return std::ldexp(std::sqrt(sx * sx + sy * sy), e);
}

}  // namespace venlora::support
