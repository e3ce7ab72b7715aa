#pragma once
// The dense solver of every ridge fit of the spatio-temporal models.
#include <vector>

namespace venlora::geo_st {

// Gauss-Jordan elimination with partial pivoting (the upper row wins ties, a
// NaN never wins); a column whose pivot is below 1e-12 in magnitude is
// skipped, and a row whose multiplier is exactly zero is left alone. Never
// fails: non-finite inputs give non-finite entries.
std::vector<double> solve_dense_system(std::vector<std::vector<double>> a, std::vector<double> b);

}  // namespace venlora::geo_st
