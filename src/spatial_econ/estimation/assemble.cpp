#include <cmath>
#include <utility>

#include "accelerator/cpu/operations.hpp"
#include "spatial_econ/dense/dense.hpp"
#include "spatial_econ/estimation/estimation.hpp"
#include "spatial_econ/estimation/likelihood.hpp"
#include "support/linalg/row_conversions.hpp"

namespace venlora::spatial_econ {

namespace {

struct Traces {
  double trace = 0.0;
  double sum = 0.0;
};

// tr(SW) and the sum of SW's entries.
EconResult<Traces> lagged_traces(const Matrix& s, const SpatialWeights& w, const BackendSelection& selection) {
  const std::uint64_t n = w.n_nodes;
  // At least a quarter of the n x n entries must be stored: for n = 1000, 250,000 of them. The
  // products saturate, so a huge n cannot wrap round to a small workload.
  const bool dense_enough = saturating_mul(4, w.indices.size()) >= saturating_mul(n, n);
  if (!is_cpu(selection) && dense_enough && saturating_mul(saturating_mul(n, n), n) >= kMinAcceleratedWorkload) {
    std::vector<std::vector<float>> s32(n);
    for (std::size_t i = 0; i < n; ++i) s32[i].assign(s[i].begin(), s[i].end());
    std::vector<float> wd;
    try {
      wd.assign(n * n, 0.0f);
    } catch (const std::bad_alloc&) {
      return invalid_argument("not enough memory for the dense weights of n=" + std::to_string(n) + " nodes");
    }
    for (std::uint64_t i = 0; i < n; ++i) {
      std::vector<double> row(n, 0.0);
      for (std::uint64_t j = w.indptr[i]; j < w.indptr[i + 1]; ++j) row[w.indices[j]] = w.data[j];
      for (std::uint64_t j = 0; j < n; ++j) wd[i * n + j] = static_cast<float>(row[j]);
    }
    // The zero bias leaves the plain product SW, row i of S giving row i of the result. It is
    // computed in single precision, but the sums below are accumulated in double.
    auto p = accelerator::run_dense_layer(selection, s32, wd, std::vector<float>(n, 0.0f));
    if (!p) return accelerator_failure(std::move(p.error()));
    Traces t;
    for (std::size_t i = 0; i < p->size(); ++i) {
      if (i < (*p)[i].size()) t.trace += static_cast<double>((*p)[i][i]);
      for (float v : (*p)[i]) t.sum += static_cast<double>(v);
    }
    return t;
  }
  Traces t;
  // Entry (c, c) of SW sums S[c][i] * W[i][c] over i, so one pass over the stored weights gives
  // the trace without forming the product.
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t j = w.indptr[i]; j < w.indptr[i + 1]; ++j) t.trace += s[w.indices[j]][i] * w.data[j];
  // The sum of all entries of SW is, over j, column sum j of S times row sum j of W: column sums 2
  // and 3 with row sums 1 and 0.5 give 2 + 1.5 = 3.5.
  std::vector<double> column_sums(n, 0.0);
  for (std::uint64_t r = 0; r < n; ++r)
    for (std::uint64_t j = 0; j < n; ++j) column_sums[j] += s[r][j];
  const std::vector<double> row_sums = csr_row_sums(w);
  for (std::uint64_t j = 0; j < n; ++j) t.sum += column_sums[j] * row_sums[j];
  return t;
}

bool any_non_finite(const std::vector<double>& v) {
  for (double x : v)
    if (!std::isfinite(x)) return true;
  return false;
}

}  // namespace

EconResult<SpatialRegressionModel> assemble_spatial_model(SpatialEstimates est, std::vector<double> y,
                                                          const SpatialWeights& weights,
                                                          const BackendSelection& selection) {
  const std::size_t p = est.coefficients.size();
  const std::size_t n_s = y.size();
  std::vector<double> residuals(std::min(y.size(), est.fitted_values.size()));
  double ssr = 0.0;
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    residuals[i] = y[i] - est.fitted_values[i];
    ssr += residuals[i] * residuals[i];
  }
  SpatialDiagnostics d;
  if (est.log_likelihood) {
    const double l = *est.log_likelihood;
    if (!std::isfinite(l)) return invalid_argument("model log likelihood is not finite");
    // A spatial lag model with three features counts 1 + 0 + 3 + 0 + 2 = 6 parameters.
    const double k = static_cast<double>((est.rho ? 1 : 0) + (est.lambda ? 1 : 0) + p +
                                         est.durbin_coefficients.size() + 2);
    d.log_likelihood = l;
    d.aic = 2.0 * k - 2.0 * l;
    d.bic = k * std::log(static_cast<double>(n_s)) - 2.0 * l;
  }
  if (est.rho) {
    if (!est.durbin_coefficients.empty() && est.durbin_coefficients.size() != p)
      return invalid_argument("Durbin coefficients must match the feature coefficient count");
    // The operator is released as soon as it is inverted, so that two n x n matrices are not held
    // through the effects, where lagged_traces may allocate more.
    Matrix a = VL_TRY(spatial_operator_matrix(*est.rho, weights));
    Matrix s = VL_TRY(invert_dense_matrix(a));
    a = Matrix();
    const std::uint64_t n = weights.n_nodes;
    double trace_s = 0.0, sum_s = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) trace_s += s[i][i];
    for (std::uint64_t i = 0; i < n; ++i)
      for (std::uint64_t j = 0; j < n; ++j) sum_s += s[i][j];
    const Traces sw = VL_TRY(lagged_traces(s, weights, selection));
    const double nn = static_cast<double>(n);
    std::vector<double> direct(p), indirect(p), total(p);
    for (std::size_t k = 0; k < p; ++k) {
      const double beta = est.coefficients[k];
      const double theta = est.durbin_coefficients.empty() ? 0.0 : est.durbin_coefficients[k];
      // Feature k acts through S(beta I + theta W): its mean diagonal entry is the direct effect,
      // its mean row sum the total. With beta = 2, no theta, n = 3, trace 3.3 and sum 6, direct is
      // 2.2, total 4 and indirect 1.8.
      direct[k] = (beta * trace_s + theta * sw.trace) / nn;
      total[k] = (beta * sum_s + theta * sw.sum) / nn;
      indirect[k] = total[k] - direct[k];
    }
    if (any_non_finite(direct) || any_non_finite(indirect) || any_non_finite(total))
      return invalid_argument("spatial effects are not finite");
    d.direct_effects = std::move(direct);
    d.indirect_effects = std::move(indirect);
    d.total_effects = std::move(total);
  }
  {
    const std::size_t m = residuals.size();
    double mean = 0.0;
    for (double r : residuals) mean += r;
    // With no residuals the mean is NaN, but the loop below does not run, zz stays 0 and the
    // variance check returns the error.
    mean /= static_cast<double>(m);
    std::vector<double> z(m);
    double zz = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      z[i] = residuals[i] - mean;
      zz += z[i] * z[i];
    }
    if (zz == 0.0) return invalid_argument("residual Moran's I is undefined because residual variance is zero");
    const std::vector<double> wz = VL_TRY(spatial_lag_vector(weights, z, selection));
    double zwz = 0.0;
    for (std::size_t i = 0; i < m; ++i) zwz += z[i] * wz[i];
    double s0 = 0.0;
    for (double v : weights.data) s0 += v;
    if (s0 <= 0.0)
      return invalid_argument("residual Moran's I is undefined because spatial weights have zero total weight");
    const double moran = zwz * (static_cast<double>(m) / s0) / zz;
    if (!std::isfinite(moran)) return invalid_argument("residual Moran's I is not finite");
    d.residual_morans_i = moran;
  }
  d.rho = est.rho;
  d.lambda = est.lambda;
  d.isolated_rows = weights.isolated_nodes();
  // Divided by the number of samples, with no correction for the estimated parameters, as
  // gaussian_log_likelihood divides its variance.
  d.sigma2 = ssr / static_cast<double>(n_s);
  d.n_samples = n_s;
  d.n_features = p;
  SpatialRegressionModel model;
  model.kind = est.kind;
  model.intercept = est.intercept;
  // The vectors are moved out only here, after the effects and the parameter count have read them.
  model.coefficients = std::move(est.coefficients);
  model.durbin_coefficients = std::move(est.durbin_coefficients);
  model.rho = est.rho;
  model.lambda = est.lambda;
  model.fitted_values = std::move(est.fitted_values);
  model.residuals = std::move(residuals);
  model.diagnostics = std::move(d);
  model.backend = accelerator::cpu_backend_selection();
  return model;
}

}  // namespace venlora::spatial_econ
