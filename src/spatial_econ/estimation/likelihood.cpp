/*
 * Finds the spatial parameter that maximises a Gaussian likelihood with the coefficients and
 * variance concentrated out. For each trial value, evaluate_candidate transforms the data, and
 * concentrated_log_likelihood solves for the coefficients and adds ln |det(I - theta W)| to the
 * residual term. The search scans a grid in parallel, then narrows the bracket around its best
 * point by golden section. Each evaluation builds its own dense n x n operator, which is why the
 * grid runs in batches limited by memory.
 */
#include "spatial_econ/estimation/likelihood.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "support/parallel.hpp"

namespace venlora::spatial_econ {

namespace {

// The grid formula divides by 200.0, one less than this count, so the two must change together. An
// odd count puts the middle point, index 100, at zero up to rounding.
constexpr std::size_t kGridPoints = 201;
// Each step keeps about 0.618 of the bracket; 80 steps leave roughly 2e-17 of its first width.
constexpr int kGoldenSteps = 80;
// Its square equals 1 minus itself, which is what lets each golden step reuse one interior point.
constexpr double kPhi = 0.6180339887498949;
// Concurrent grid evaluations each hold an n x n matrix: together at most a
// quarter of the machine's memory.
double operator_memory_budget() { return physical_memory_bytes() / 4; }

// IEEE total order on doubles, as a signed key.
std::int64_t total_order_key(double v) {
  std::int64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // For negative values every bit but the sign is flipped, so a larger magnitude sorts lower; -0.0
  // gets -1, just below the 0 of +0.0.
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

}  // namespace

EconResult<Matrix> spatial_operator_matrix(double theta, const SpatialWeights& w) {
  const double bound = VL_TRY(spatial_parameter_bound(w));
  VL_TRY(check_admissible_parameter(theta, bound, "spatial parameter"));
  Matrix a = VL_TRY(allocate_square(w.n_nodes, "spatial operator matrix"));
  for (std::uint64_t i = 0; i < w.n_nodes; ++i) {
    auto& row = a[i];
    row[i] = 1.0;
    // Subtracts from what the row holds, so a self-weight lowers the diagonal: weight 0.2 with
    // theta 0.5 leaves 0.9.
    for (std::uint64_t k = w.indptr[i]; k < w.indptr[i + 1]; ++k) row[w.indices[k]] = row[w.indices[k]] - w.data[k] * theta;
  }
  return a;
}

EconResult<double> gaussian_log_likelihood(const std::vector<double>& r, double log_det) {
  double s = -0.0;
  for (double v : r) s += v * v;
  const double n = static_cast<double>(r.size());
  const double sigma2 = s / n;
  // The negated comparison also refuses NaN. An exact fit has zero variance and is refused before
  // its logarithm is taken; an empty r gives 0 / 0 and ends here too.
  if (!std::isfinite(log_det) || !std::isfinite(sigma2) || !(sigma2 > 0.0))
    return invalid_argument("Gaussian likelihood requires positive finite innovation variance");
  // For r = [1, -1] and log_det 0, sigma2 is 1 and the result is (ln(2 pi) + 1) * -1, about
  // -2.838.
  const double l = log_det + (std::log(sigma2 * 6.283185307179586) + 1.0) * (n * -0.5);
  if (!std::isfinite(l)) return invalid_argument("Gaussian log likelihood is not finite");
  return l;
}

EconResult<LikelihoodCandidate> concentrated_log_likelihood(double theta, const Matrix& design,
                                                            const std::vector<double>& target,
                                                            const SpatialWeights& weights, bool parallel_rows,
                                                            const Matrix* retry_design,
                                                            const std::vector<double>* retry_shift) {
  // The retry design is used only together with its shift; without the shift the intercept could
  // not be brought back to the original columns.
  const bool shifted = retry_design && retry_shift;
  LeastSquaresFit fit = VL_TRY(
      retry_centred_when_singular(solve_normal_equations(design, target), shifted ? *retry_design : design, target));
  std::vector<double> coefficients = std::move(fit.coefficients);
  // Residuals are present only after a centred fit, whose intercept then belongs to the shifted
  // columns. An intercept of 10 with slope 2 and mean 3 becomes 10 - 6 = 4. After a plain fit the
  // coefficients already belong to `design`, and this must not run.
  if (shifted && !fit.residuals.empty())
    for (std::size_t j = 1; j < coefficients.size() && j < retry_shift->size(); ++j)
      coefficients[0] = coefficients[0] - coefficients[j] * (*retry_shift)[j];
  std::vector<double> residuals = std::move(fit.residuals);
  // Residuals of a centred fit are kept, since the shift does not change them and recomputing from
  // the large raw columns would bring rounding back.
  if (residuals.empty()) {
    const std::size_t n = std::min(design.size(), target.size());
    residuals.resize(n);
    auto fit_rows = [&](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) {
        const auto& row = design[i];
        const std::size_t m = std::min(row.size(), coefficients.size());
        double s = -0.0;
        for (std::size_t j = 0; j < m; ++j) s += row[j] * coefficients[j];
        residuals[i] = target[i] - s;
      }
    };
    // The grid search passes false because it already runs candidates in parallel; the golden
    // steps run one at a time and pass true.
    if (parallel_rows)
      parallel::for_each_range(0, n, 256, fit_rows);
    else
      fit_rows(0, n);
  }
  Matrix a = VL_TRY(spatial_operator_matrix(theta, weights));
  const double log_det = VL_TRY(log_abs_determinant(a, parallel_rows));
  a = Matrix();
  const double l = VL_TRY(gaussian_log_likelihood(residuals, log_det));
  return LikelihoodCandidate{std::move(coefficients), theta, l};
}

EconResult<LikelihoodCandidate> evaluate_candidate(double theta, const EvaluationContext& ctx, bool parallel_rows) {
  const std::size_t n = std::min(ctx.y.size(), ctx.wy.size());
  std::vector<double> target(n);
  for (std::size_t i = 0; i < n; ++i) target[i] = ctx.y[i] - ctx.wy[i] * theta;
  // Lag and Durbin models end here: theta changes their target but not their design.
  if (!ctx.lagged_design) return concentrated_log_likelihood(theta, ctx.design, target, ctx.weights, parallel_rows);
  auto transform = [theta](const Matrix& d, const Matrix& wd) {
    Matrix transformed(std::min(d.size(), wd.size()));
    for (std::size_t i = 0; i < transformed.size(); ++i) {
      const std::size_t m = std::min(d[i].size(), wd[i].size());
      transformed[i].resize(m);
      for (std::size_t j = 0; j < m; ++j) transformed[i][j] = d[i][j] - wd[i][j] * theta;
    }
    return transformed;
  };
  const Matrix transformed = transform(ctx.design, *ctx.lagged_design);
  if (!ctx.centred_design || !ctx.centred_lagged_design || !ctx.column_means)
    return concentrated_log_likelihood(theta, transformed, target, ctx.weights, parallel_rows);
  // The centred columns transform into the transformed ones less their means
  // times the transformed intercept column, with the spread kept at its own
  // scale.
  const Matrix centred = transform(*ctx.centred_design, *ctx.centred_lagged_design);
  return concentrated_log_likelihood(theta, transformed, target, ctx.weights, parallel_rows, &centred,
                                     ctx.column_means);
}

EconResult<LikelihoodCandidate> concentrated_likelihood_search(double bound, const EvaluationContext& ctx) {
  // Staying 0.1% inside the bound keeps the end points of the grid off the limit itself.
  const double b = 0.999 * bound;
  std::vector<std::optional<LikelihoodCandidate>> grid(kGridPoints);
  const double n = static_cast<double>(ctx.weights.n_nodes);
  const double per_eval = std::max(1.0, n * n * 8.0);
  // With n = 10,000 an operator takes 800 MB, so a 16 GB budget runs 20 at once. The lower clamp
  // still lets one run when a single operator exceeds the budget.
  const std::size_t concurrent =
      static_cast<std::size_t>(std::clamp(operator_memory_budget() / per_eval, 1.0, static_cast<double>(kGridPoints)));
  // Batches of as many operators as the memory budget holds, in grid order:
  // a failing batch ends the search, so the error is the smallest failing
  // grid point's.
  for (std::size_t start = 0; start < kGridPoints; start += concurrent) {
    const std::size_t count = std::min(kGridPoints - start, concurrent);
    VL_CHECK(parallel::try_for_each(count, [&](std::size_t k) -> EconStatus {
      const std::size_t i = start + k;
      const double theta = (static_cast<double>(i) * (b + b)) / 200.0 - b;
      // Each task writes only its own slot, so the tasks need no lock.
      grid[i] = VL_TRY(evaluate_candidate(theta, ctx, false));
      return {};
    }));
  }
  std::size_t e = 0;
  bool any = false;
  for (std::size_t i = 0; i < kGridPoints; ++i) {
    if (!grid[i]) continue;
    // Ties go to the later grid point, and the integer keys give every pair of values a defined
    // order.
    if (!any || total_order_key(grid[i]->log_likelihood) >= total_order_key(grid[e]->log_likelihood)) e = i;
    any = true;
  }
  if (!any) return invalid_argument("spatial likelihood search produced no candidates");
  // The bracket needs a neighbour on both sides, which the first and last points lack.
  if (e == 0 || e == kGridPoints - 1)
    return invalid_argument("spatial likelihood optimum reached the admissible stability boundary");

  double a = grid[e - 1]->parameter;
  double c = grid[e + 1]->parameter;
  LikelihoodCandidate result = std::move(*grid[e]);
  grid.clear();
  // Places the interior points at about 0.382 and 0.618 of the bracket, x1 below x2.
  const double d = (c - a) * kPhi;
  double x1 = c - d;
  LikelihoodCandidate f1 = VL_TRY(evaluate_candidate(x1, ctx, true));
  double x2 = d + a;
  LikelihoodCandidate f2 = VL_TRY(evaluate_candidate(x2, ctx, true));
  for (int step = 0; step < kGoldenSteps; ++step) {
    // The maximum is taken to lie in [a, x2], so x1 becomes the new x2 with its evaluation, and
    // only one new candidate is computed. Otherwise, ties included, the bracket becomes [x1, c] in
    // the same way.
    if (f1.log_likelihood > f2.log_likelihood) {
      c = x2;
      x2 = x1;
      f2 = std::move(f1);
      // The new interior point mirrors x2 inside the shrunken bracket [a, c].
      x1 = (c - a) * (-kPhi) + c;
      f1 = VL_TRY(evaluate_candidate(x1, ctx, true));
    } else {
      a = x1;
      x1 = x2;
      f1 = std::move(f2);
      x2 = (c - a) * kPhi + a;
      f2 = VL_TRY(evaluate_candidate(x2, ctx, true));
    }
  }
  // The best grid point is kept unless a refined one is strictly better, so the refinement cannot
  // return a lower likelihood than the grid found.
  if (f1.log_likelihood > result.log_likelihood) result = std::move(f1);
  if (f2.log_likelihood > result.log_likelihood) result = std::move(f2);
  VL_TRY(check_admissible_parameter(result.parameter, bound, "spatial dependence parameter"));
  return result;
}

}  // namespace venlora::spatial_econ
