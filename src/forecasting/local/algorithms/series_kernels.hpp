#pragma once
// Element-wise kernels of the classical series models: seasonal adjustment by
// indices with a phase offset, the step-down reduction of AR-style
// coefficients and first differences.
#include <cstddef>
#include <span>
#include <vector>

namespace venlora::forecasting::local {

// y[i] / s[(offset + i) mod m] and y[i] - s[(offset + i) mod m]; s is not empty.
std::vector<double> deseasonalize_multiplicative(std::span<const double> y, std::span<const double> indices,
                                                 std::size_t offset);
std::vector<double> deseasonalize_additive(std::span<const double> y, std::span<const double> indices,
                                           std::size_t offset);

// With k the last of p >= 1 coefficients: (a[i] + k a[p-2-i]) / (1 - k^2) for
// i = 0 ... p-2.
std::vector<double> step_down_reduction(std::span<const double> coefficients);

// x[k + 1] - x[k] for k = 0 ... n - 2; empty for fewer than two values.
std::vector<double> first_differences(std::span<const double> x);

}  // namespace venlora::forecasting::local
