#pragma once
// Squares of differences kept inside double's normal range. A difference of
// about 2^512 or more squares to infinity and one of about 2^-511 or less to a
// subnormal or zero, so distances and their comparisons would break at units
// a user may well bring (coordinates in 1e-300 or 1e300). Such differences go
// scaled by a power of two, exact in double, and a length scales back; every
// difference whose squares stay in range goes as it is, bit for bit.
namespace venlora::support {

// Binary exponents (of frexp) of the largest difference inside which squares
// and their sums over a few axes stay normal and finite: 2^(2 x 480) leaves
// room for sums of many squares and for differences 2^60 below the largest.
inline constexpr int kSquaresExponentBound = 480;

// The exponent e for which std::ldexp(d, -e) squares inside double's normal
// range for every difference d no larger than `largest_magnitude`: 0 where
// they already do (and for 0 or a non-finite magnitude, so such values go as
// they are), else frexp's exponent of the magnitude, which puts it in [0.5, 1).
// Squared distances so scaled compare as the true ones, and scale back by
// 2^(2e) where they stay finite; lengths scale back by 2^e.
int squares_exponent(double largest_magnitude);

// sqrt(dx^2 + dy^2) formed as written where the squares stay in range, else
// the same on the scaled differences, scaled back (finite for finite inputs
// whose length is).
double planar_length(double dx, double dy);

}  // namespace venlora::support
