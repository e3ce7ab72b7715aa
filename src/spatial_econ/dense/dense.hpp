#pragma once
// The dense routines of the spatial regressions. Each keeps its own pivoting
// rule (the log-determinant and the inversion take the last maximal row, the
// linear solve the first), and each element's updates are applied column by
// column, so results do not depend on how the row loops are split over threads.
#include <cstdint>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "spatial_econ/error.hpp"

namespace venlora::spatial_econ {

using Matrix = std::vector<std::vector<double>>;

// (n * (max(m, 1) * 2^-52)) * 64 for the largest magnitude m (NaN ignored).
double pivot_tolerance(const Matrix& a);

// Gauss-Jordan with partial pivoting (first maximal row) and a relative
// singularity tolerance; consumes both arguments.
EconResult<std::vector<double>> solve_linear_system(Matrix a, std::vector<double> b);
// Accumulates the full cross products, then solves them.
EconResult<std::vector<double>> solve_normal_equations(const Matrix& rows, const std::vector<double>& target);
// solve_normal_equations, or for an accelerator selection and n * k * k at
// or above the minimum workload the cross products in single precision on it.
EconResult<std::vector<double>> least_squares(const Matrix& rows, const std::vector<double>& target,
                                              const accelerator::BackendSelection& selection);
// The same fit for rows whose first column is the intercept's (the constant 1,
// or that column transformed as the error model transforms it; rows at least
// as long as the first, as least_squares takes them), on the processor: the
// other columns and the target centred on that column (their means where it is
// the constant 1), the centred cross products scaled to a unit diagonal and
// solved, the constant taken back from the means. Singular when a column is
// constant to rounding (its centred norm at most (k * 2^-52) * 64 of its norm)
// or the scaled system is singular, so the test reads each column against its
// own scale, whatever the data's unit and level.
EconResult<std::vector<double>> centred_least_squares(const Matrix& rows, const std::vector<double>& target);

struct LeastSquaresFit {
  std::vector<double> coefficients;
  // Set by the centred fit only: the target less the fitted values, formed
  // from the centred columns.
  std::vector<double> residuals;
};
EconResult<LeastSquaresFit> centred_least_squares_fit(const Matrix& rows, const std::vector<double>& target);
// Whether centred_least_squares refuses these rows as singular (whatever the
// target): a column constant to rounding, or one that the others give to
// rounding on the centred, scaled columns.
bool centred_columns_singular(const Matrix& rows);
// Every least-squares fit of the regressions: `plain` is the plain solve of
// rows and target, whose singularity test reads the largest cross product, so
// a column of large values (features or a target far from zero, or the others
// in small units) makes the other pivots look negligible, and in some column
// orders a near-copy's rounding passes as a pivot. Where that test refuses,
// the fit is solved again by centred_least_squares, which refuses only a
// column that is constant or a combination of the others; where it accepts,
// the design is refused all the same when centred_columns_singular holds, and
// the plain solve is otherwise returned as it is (without residuals), so the
// fits it accepts keep their arithmetic.
EconResult<LeastSquaresFit> retry_centred_when_singular(EconResult<std::vector<double>> plain, const Matrix& rows,
                                                        const std::vector<double>& target);

// ln |det a| by elimination with partial pivoting (last maximal row), in
// place. `parallel_rows` splits each column step's rows over the pool.
EconResult<double> log_abs_determinant(Matrix& a, bool parallel_rows);
// The inverse by augmented Gauss-Jordan (last maximal row).
EconResult<Matrix> invert_dense_matrix(const Matrix& a);

// An n x n matrix of zeros, or an invalid-argument error naming n when the
// memory cannot be obtained.
EconResult<Matrix> allocate_square(std::uint64_t n, const char* what);
double physical_memory_bytes();

}  // namespace venlora::spatial_econ
