#pragma once
// Gauss-Jordan elimination with partial pivoting for the small normal
// equations of the ridge fits (the probabilistic flow head, the causal
// representation report, the spatio-temporal graph models). It never fails:
// a column whose pivot is below 1e-12 is skipped and its entry of the result
// is what elimination left.
#include <vector>

namespace venlora::linalg {

struct GaussJordanOptions {
  // Leaves a row alone when its multiplier is exactly zero instead of
  // subtracting zero times the pivot row: the two differ only where the
  // pivot row holds an infinity or a NaN, which would otherwise spread.
  bool skip_zero_multipliers = false;
  // Leaves a row alone when its multiplier is below this in magnitude (the
  // temporal entity ridge: 1e-12), so entries that are rounding noise do
  // not reach the other rows. 0 eliminates every row.
  double skip_multipliers_below = 0.0;
};

// Solves a x = b for the p-by-p matrix a (p rows of p values) and returns x.
std::vector<double> solve_gauss_jordan(std::vector<std::vector<double>> a, std::vector<double> b,
                                       GaussJordanOptions options = {});

}  // namespace venlora::linalg
