#pragma once
// Values bound for a single-precision kernel that lie outside its range.
// Single precision holds magnitudes of about 2^-126 to 2^128: a finite double
// beyond them rounds to infinity or to zero there, and a product of two
// values leaves the range at half their exponent. Such values go scaled by a
// power of two, exact in double, and the answer is scaled back.
#include <span>
#include <string>
#include <string_view>

#include "accelerator/routing/level.hpp"

namespace venlora::accelerator {

// Binary exponents (of frexp) beyond which values are scaled: a difference
// keeps its sums far below overflow and its last digits above the subnormals;
// a product also keeps the squares and their sums inside.
inline constexpr int kDifferenceExponentBound = 64;
inline constexpr int kProductExponentBound = 48;

// The largest magnitude among the finite values (0 for none).
double largest_finite_magnitude(std::span<const double> values);

// The exponent e for which std::ldexp(v, -e) brings values of this largest
// magnitude inside single precision's range for `use`; 0 where they already
// sit inside, and for 0 or a non-finite magnitude, so such values go as they
// are, bit for bit. A power of two commutes with single precision's rounding
// wherever nothing overflows or goes subnormal: a result linear in the values
// scales back by 2^e, a quadratic one by 2^(2e), a ratio or comparison not.
int narrowing_exponent(double largest_magnitude, NarrowedUse use);
int narrowing_exponent(std::span<const double> values, NarrowedUse use);

// The refusal where scaling cannot hold a device answer for finite values.
std::string beyond_single_precision_message(std::string_view what);

}  // namespace venlora::accelerator
