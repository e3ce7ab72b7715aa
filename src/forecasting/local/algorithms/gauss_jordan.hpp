#pragma once
// Gauss–Jordan elimination with partial pivoting for the small dense systems of
// the local forecasters (ARIMA normal equations, piecewise fits). The pivot of
// a column is the first row holding the largest magnitude, and a pivot below
// 1e-12 in magnitude means the system has no usable solution; each caller
// reports that with its own message. (The kriging LU picks the last maximum and
// is a different routine on purpose.)
#include <cstddef>

namespace venlora::forecasting::local {

inline constexpr double kGaussJordanMinPivot = 1e-12;

// Solves a·x = b in place: `a` is n×n row-major with row stride `stride`, `b`
// receives x. Only columns from the pivot column onwards are touched. Returns
// false, leaving a and b partly eliminated, when a pivot is too small.
// min_pivot replaces the 1e-12 floor for a system scaled to a unit diagonal,
// where the floor is a share of each column's own scale.
bool gauss_jordan_solve(double* a, std::size_t stride, double* b, std::size_t n,
                        double min_pivot = kGaussJordanMinPivot);

}  // namespace venlora::forecasting::local
