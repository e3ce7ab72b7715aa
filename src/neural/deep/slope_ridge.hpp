#pragma once
// The ridge of a one-variable least-squares slope A / (Q + ridge) over n rows,
// Q the centred sum of squares. It is 1e-9 in the variable's squared unit
// while Q is at least 1 and 1e-9 Q below that, so that it never takes more
// than 1e-9 of the slope: a variable written in a small unit keeps its slope
// instead of having it divided away. A column whose spread is only the
// rounding of its centring (Q / n at most 2^-80 of its largest square) keeps
// the absolute 1e-9, which holds that slope at about 0.
namespace venlora::neural::deep {

inline double one_variable_slope_ridge(double squares, double rows, double largest_square) {
  if (squares >= 1.0 || !(squares / rows > 0x1p-80 * largest_square)) return 1e-9;
  return 1e-9 * squares;
}

}  // namespace venlora::neural::deep
