#pragma once
// The regularised normal equations of the piecewise model: an exact
// Gauss-Jordan solve, refined by cyclic coordinate descent when the
// changepoint deltas carry an L1 penalty or extra regressors carry sign
// constraints (through the exact minimum when a hundred sweeps do not reach
// it); and the inverse of the normal matrix for the coefficient covariance.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "forecasting/local/piecewise/config.hpp"
#include "forecasting/local/piecewise/design.hpp"

namespace venlora::forecasting::local {

// a is k x k row-major (ridge terms already on the diagonal), b has k
// entries; neither is changed. The layout gives the changepoint count and the
// extra-regressor columns; columns at or beyond k take no constraint. The
// descent stops once a sweep moves no coefficient by 1e-10 x stop_scale (the
// coefficients carry the target's unit; see piecewise_stop_scale). Nothing
// when a pivot or a descent diagonal is below 1e-12 or not finite.
std::optional<std::vector<double>> solve_piecewise_normal_equations(std::span<const double> a, std::span<const double> b,
                                                                    std::size_t k, const PiecewiseLayout& layout,
                                                                    const PiecewiseLinearSeasonalConfig& config,
                                                                    double stop_scale = 1.0);

// The inverse of a k x k row-major matrix by Gauss-Jordan elimination against
// the identity (first maximum pivot), or nothing when a pivot is below 1e-12.
std::optional<std::vector<double>> invert_piecewise_matrix(std::span<const double> a, std::size_t k);

}  // namespace venlora::forecasting::local
