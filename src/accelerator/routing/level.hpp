#pragma once
// The level that values bound for a single-precision kernel are taken about.
// A value rounded to 32 bits keeps only differences of about 2^-24 of its own
// size, so values far from zero against their spread lose their differences
// unless a common level comes off in double first and goes back after.
#include <span>

namespace venlora::accelerator {

// A centre counts as a level where it exceeds this many times the spread;
// below it rounding costs at most 2^-8 of the spread.
inline constexpr double kLevelSpreadRatio = 65536.0;

// The values' spread about `centre`: the median of their distances from it
// (the upper middle one for an even count), which one value far from the rest
// cannot inflate, or the largest distance where more than half the values sit
// exactly on the centre. 0 only for values all equal to it; a NaN distance
// counts as infinite, so a NaN centre is never a level.
double spread_about(std::span<const double> values, double centre);

// Whether |centre| > kLevelSpreadRatio * spread_about(values, centre).
bool is_level_against_spread(std::span<const double> values, double centre);

}  // namespace venlora::accelerator
