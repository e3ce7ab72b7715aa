#pragma once
// The level that values bound for a single-precision kernel are taken about.
// A value rounded to 32 bits keeps only differences of about 2^-24 of its own
// size, so values far from zero against their spread lose their differences
// unless a common level comes off in double first and goes back after.
#include <cstddef>
#include <span>
#include <vector>

namespace venlora::accelerator {

// A centre counts as a level where it exceeds this many times the spread;
// below it rounding costs at most 2^-8 of the spread. The operator's fields
// and the tanh trainer's targets are smoothed or fitted where an error that
// small against their spread changes nothing, so they keep this bound.
inline constexpr double kLevelSpreadRatio = 65536.0;

// The values' spread about `centre`: the median of their distances from it
// (the upper middle one for an even count), which one value far from the rest
// cannot inflate, or the largest distance where more than half the values sit
// exactly on the centre. 0 only for values all equal to it; a NaN distance
// counts as infinite, so a NaN centre is never a level.
double spread_about(std::span<const double> values, double centre);

// Whether |centre| > kLevelSpreadRatio * spread_about(values, centre).
bool is_level_against_spread(std::span<const double> values, double centre);

// How a device kernel combines the values it narrows, which sets what a level
// left in them costs: a difference of two values (a distance, a direction, a
// mean's deviations) rounds to about (level / spread) x 2^-24 of the spread; a
// product of two (a cross product, a Gram matrix, a sum of squares, an
// expanded squared distance) to about (level / spread)^2 x 2^-24 of its
// centred part per term.
enum class NarrowedUse { difference, product };

// A level is taken off where it costs more than this many times the rounding
// the values' own spread costs the same kernel: past it single precision no
// longer holds the answer to a few units of its last place.
inline constexpr double kLevelCostBound = 16.0;

// What leaving `reference` in the values costs `use`, in units of the rounding
// their spread about it costs: (|reference| / spread)^k with k = 1 for a
// difference and 2 for a product. 0 for a zero reference; infinite for a
// nonzero one the values all equal; 0 where the spread is not finite (a NaN
// or an infinite value), so such values go to the kernel as they are.
double level_cost(std::span<const double> values, double reference, NarrowedUse use);

// Whether level_cost(values, reference, use) > kLevelCostBound.
bool level_costs_precision(std::span<const double> values, double reference, NarrowedUse use);

// The values' mean in double (finite for finite values of any size).
double mean_in_double(std::span<const double> values);

// The level to take off `values` before a kernel that uses them as `use`
// narrows them: their mean where leaving it would cost precision, else 0, and
// the values then go as they are, bit for bit as before.
double narrowing_level(std::span<const double> values, NarrowedUse use);

// The levels of values that fall into groups (the units of a panel, the series
// of a member column): group_of[i] < groups names value i's group, and each
// group's level is narrowing_level over its own values, 0 for an empty group.
// One level for all of them would be the groups' common mean, whose spread is
// the distance between groups, so a group held far from it keeps its level.
std::vector<double> narrowing_levels_by_group(std::span<const double> values, std::span<const std::size_t> group_of,
                                              std::size_t groups, NarrowedUse use);

}  // namespace venlora::accelerator
