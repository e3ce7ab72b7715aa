#pragma once
// Whether a symmetric system that a device forms and solves in single
// precision still holds its solution. Rounding each cross product to 2^-24 of
// its size, accumulated over the rows, moves the solution by about the
// system's condition times that, so a Gram with a near-dependent direction
// below single precision's rounding is solved as if it were another.
#include <cstddef>
#include <span>

namespace venlora::accelerator {

// The largest estimated relative error of the solution a single-precision
// solve may keep: about a hundredth, and the error measured on such systems
// sits several times below the estimate.
inline constexpr double kSinglePrecisionSolveBound = 0x1p-7;

// The condition of `gram` (order x order, row-major, symmetric) after scaling
// it to a unit diagonal, in the 1-norm, with the inverse's norm estimated from
// a Cholesky factorisation in double; infinite where an entry is not finite
// or a diagonal entry or pivot is not positive.
double equilibrated_condition(std::span<const double> gram, std::size_t order);

// Whether equilibrated_condition(gram) x 2^-24 x sqrt(rows) stays within
// kSinglePrecisionSolveBound, rows being the count the cross products summed
// over. Where it does not, the answer is computed in double.
bool single_precision_gram_holds(std::span<const double> gram, std::size_t order, std::size_t rows);

}  // namespace venlora::accelerator
