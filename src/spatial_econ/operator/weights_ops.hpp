#pragma once
// Spatial weights as the regression operator W: construction from triplets,
// the checks of weights and feature matrices, the stability bound of the
// spatial parameter and the products W v, W X, X b and X b + c. A product runs
// on the selected accelerator in single precision only at or above
// kMinAcceleratedWorkload; there is no fall-back to the CPU after a failure.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "geo_core/weights/spatial_weights.hpp"
#include "spatial_econ/error.hpp"
#include "support/linalg/row_conversions.hpp"

namespace venlora::spatial_econ {

using geo_core::SpatialWeights;
using accelerator::BackendSelection;
using Rows = std::vector<std::vector<double>>;

inline constexpr std::uint64_t kMinAcceleratedWorkload = 16384;

// a * b, saturating at the largest value instead of wrapping.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);
bool is_cpu(const BackendSelection& selection);

EconResult<SpatialWeights> spatial_weights_from_triplets(std::uint64_t n_rows, std::uint64_t n_cols,
                                                         std::vector<std::uint64_t> rows,
                                                         std::vector<std::uint64_t> cols, std::vector<double> values,
                                                         bool row_standardize);
EconStatus validate_spatial_weights(const SpatialWeights& weights);
// Messages name the matrix "X".
EconStatus validate_feature_matrix(const Rows& x, std::uint64_t expected_rows);
// Sums of each row in stored order.
std::vector<double> csr_row_sums(const SpatialWeights& weights);
// 1 / (largest row sum).
EconResult<double> spatial_parameter_bound(const SpatialWeights& weights);
EconStatus check_admissible_parameter(double value, double bound, std::string_view name);

EconResult<std::vector<double>> spatial_lag_vector(const SpatialWeights& weights, const std::vector<double>& v,
                                                   const BackendSelection& selection);
EconResult<Rows> spatial_lag_matrix(const SpatialWeights& weights, const Rows& x, const BackendSelection& selection);
// The mean of `values` where leaving it would cost a lag (a weighted sum of
// the values, so a difference in the accelerator's level rule) precision,
// else 0: the level a fit takes off a vector in double before single
// precision rounds it. 0 for values without a spread, which go as they are.
double single_precision_level(std::span<const double> values);

// How a lag on an accelerator treats a constant vector or column (every value
// equal and nonzero): `rounded` narrows it with the weights as any other, as
// models saved with the about-level rule predict; `exact` gives the constant
// times each row's sum in double, which single precision's rounded weights
// (20 x float(0.05) sums to 1 + 1.2e-7) would otherwise carry into the fit,
// the intercept absorbing level x rounding.
enum class ConstantLag : std::uint8_t { rounded, exact };

// W v and W X as a fit forms them. On an accelerator a vector (a column of
// X) whose level single_precision_level takes off is lagged less that mean,
// which goes back on in double as the mean times each row's sum of weights, so
// single precision keeps its differences whatever its level; W being linear,
// that is the same W v. A vector nearer zero, or without spread (it has no
// differences to lose), is lagged as spatial_lag_vector and spatial_lag_matrix
// lag it, as is every vector on the CPU. Values beyond single precision's
// range go scaled by a power of two and come back scaled, on every path.
EconResult<std::vector<double>> spatial_lag_vector_about_level(const SpatialWeights& weights,
                                                               const std::vector<double>& v,
                                                               const BackendSelection& selection,
                                                               ConstantLag constants = ConstantLag::rounded);
EconResult<Rows> spatial_lag_matrix_about_level(const SpatialWeights& weights, const Rows& x,
                                                const BackendSelection& selection,
                                                ConstantLag constants = ConstantLag::rounded);
EconResult<std::vector<double>> affine_product(double c, const std::vector<double>& beta, const Rows& x,
                                               const BackendSelection& selection);
// c + X beta as a fit forms its fitted values and first-stage lag. On an
// accelerator the kernel rounds c, each column and each score to single
// precision: where a column's level, or the scores' own, would cost their
// differences precision, a constant column (the design's intercept) and each
// column's level go into the constant c + sum level_j beta_j, added in double
// to the scores of the rest. Otherwise, and on the CPU, affine_product's answer.
EconResult<std::vector<double>> affine_product_about_level(double c, const std::vector<double>& beta, const Rows& x,
                                                           const BackendSelection& selection);
EconResult<std::vector<double>> linear_product(const Rows& x, const std::vector<double>& beta,
                                               const BackendSelection& selection);

using linalg::NarrowCsr;
EconResult<NarrowCsr> csr_to_u32(const SpatialWeights& weights);
EconResult<std::vector<double>> accelerated_spatial_lag(const NarrowCsr& csr, const std::vector<double>& v,
                                                        const BackendSelection& selection);

}  // namespace venlora::spatial_econ
