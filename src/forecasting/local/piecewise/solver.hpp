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
// when a pivot or a descent diagonal is below 1e-12 or not finite, or when
// piecewise_columns_dependent finds a column without ridge that repeats the
// ones before it; `ridge` holds the terms on a's diagonal (column 0 is the
// intercept), and a column it does not reach is not tested.
std::optional<std::vector<double>> solve_piecewise_normal_equations(std::span<const double> a, std::span<const double> b,
                                                                    std::size_t k, const PiecewiseLayout& layout,
                                                                    const PiecewiseLinearSeasonalConfig& config,
                                                                    double stop_scale = 1.0,
                                                                    std::span<const double> ridge = {});

// Whether a column of the k x k normal matrix `a` (column 0 the intercept,
// ridge terms on the diagonal) that carries no ridge is, to rounding, a
// combination of the columns before it. Decided on the system centred about
// the columns' means (the Schur complement of the intercept) and scaled to a
// unit diagonal, each column by its own centred scale: its remaining
// diagonal entry after the columns before it at or below (k + 1) * 2^-52 of
// that scale (a column varying less than that about its mean repeats the
// intercept). So a copy that differs by 1e-9 of its spread is dependent and
// one that differs by 1e-6 is not, whatever the level or unit of either.
bool piecewise_columns_dependent(std::span<const double> a, std::size_t k, std::span<const double> ridge);

// The inverse of a k x k row-major matrix by Gauss-Jordan elimination against
// the identity (first maximum pivot), or nothing when a pivot is below 1e-12.
std::optional<std::vector<double>> invert_piecewise_matrix(std::span<const double> a, std::size_t k);

}  // namespace venlora::forecasting::local
