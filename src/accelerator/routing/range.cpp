/*
 * Finds the largest finite magnitude in a span and turns it into a power-of-two exponent for
 * scaling, or 0 when the values can go unscaled.
 */
#include "accelerator/routing/range.hpp"

#include <algorithm>
#include <cmath>

namespace venlora::accelerator {

double largest_finite_magnitude(std::span<const double> values) {
  double largest = 0.0;
  for (double v : values)
    if (std::isfinite(v)) largest = std::max(largest, std::fabs(v));
  return largest;
}

int narrowing_exponent(double largest_magnitude, NarrowedUse use) {
  // Negating the comparison sends NaN down this path along with 0.
  if (!(largest_magnitude > 0.0) || !std::isfinite(largest_magnitude)) return 0;
  int exponent = 0;
  std::frexp(largest_magnitude, &exponent);
  const int bound = use == NarrowedUse::product ? kProductExponentBound : kDifferenceExponentBound;
  // For 2^50 frexp gives 0.5 and exponent 51: a product (bound 48) returns 51, a difference (bound
  // 64) returns 0.
  return exponent > bound || exponent < -bound ? exponent : 0;
}

int narrowing_exponent(std::span<const double> values, NarrowedUse use) {
  return narrowing_exponent(largest_finite_magnitude(values), use);
}

std::string beyond_single_precision_message(std::string_view what) {
  std::string text(what);
  text += " lie beyond single precision's range on this device; backend=\"cpu\" fits them";
  return text;
}

}  // namespace venlora::accelerator
