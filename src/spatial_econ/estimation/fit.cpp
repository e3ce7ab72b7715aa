/*
 * Fits a spatial regression of the requested kind. fit_spatial_regression picks the backend,
 * checks the input, and hands it to one estimator, whose SpatialEstimates go to
 * assemble_spatial_model for diagnostics. OLS and two-stage solve least squares directly, while
 * the lag, Durbin and error models search a likelihood over one spatial parameter. The estimators
 * index rows and call front() without checks of their own, so validation must come first. They
 * share the column order set by design_with, and slice coefficients by it.
 */
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "spatial_econ/dense/dense.hpp"
#include "spatial_econ/estimation/estimation.hpp"
#include "spatial_econ/estimation/likelihood.hpp"

namespace venlora::spatial_econ {

namespace {

// The comparison is strict, so at least one degree of freedom is left: OLS with three features has
// k = 4 and needs five rows.
EconStatus check_observations(const char* estimator, std::size_t n, std::size_t k) {
  if (n > k) return {};
  return invalid_argument(
      fmt::format("{} requires more observations than mean parameters ({} rows for {} parameters)", estimator, n, k));
}

// [1, x_i..., extra_i...] per row.
Matrix design_with(const Rows& x, const Rows* extra) {
  // Column 0 is the intercept, 1 to p the features, and the extra columns follow; the callers'
  // coefficient slices depend on this order. `extra` needs at least as many rows as x.
  Matrix d(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    auto& row = d[i];
    row.reserve(1 + x[i].size() + (extra ? (*extra)[i].size() : 0));
    row.push_back(1.0);
    row.insert(row.end(), x[i].begin(), x[i].end());
    if (extra) row.insert(row.end(), (*extra)[i].begin(), (*extra)[i].end());
  }
  return d;
}

// The least-squares fits of the OLS and two-stage estimators, on the selected
// backend.
EconResult<std::vector<double>> least_squares_or_centred(const Matrix& rows, const std::vector<double>& target,
                                                        const BackendSelection& sel) {
  // The plain result is passed on with its error, if any, so that a singular system can still be
  // solved on the centred columns.
  LeastSquaresFit fit = VL_TRY(retry_centred_when_singular(least_squares(rows, target, sel), rows, target));
  return std::move(fit.coefficients);
}

EconResult<SpatialEstimates> fit_ols(const Rows& x, const std::vector<double>& y, const BackendSelection& sel) {
  Matrix d = design_with(x, nullptr);
  const std::size_t p = x.front().size();
  VL_TRY(check_observations("OLS", y.size(), p + 1));
  std::vector<double> b = VL_TRY(least_squares_or_centred(d, y, sel));
  // The intercept argument is 0 because the design already has a column of ones, which b[0]
  // multiplies; passing b[0] as well would add it twice.
  std::vector<double> fitted = VL_TRY(affine_product_about_level(0.0, b, d, sel));
  std::vector<double> r(std::min(y.size(), fitted.size()));
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = y[i] - fitted[i];
  // OLS has no spatial operator; its place is taken by the identity, whose log-determinant is 0.
  const double l = VL_TRY(gaussian_log_likelihood(r, 0.0));
  SpatialEstimates e;
  e.kind = SpatialModelKind::Ols;
  e.intercept = b[0];
  e.coefficients.assign(b.begin() + 1, b.begin() + 1 + p);
  e.fitted_values = std::move(fitted);
  e.log_likelihood = l;
  return e;
}

// For a trial rho the search regresses y - rho Wy on the design. The Durbin form differs only in
// the added WX columns, whose coefficients are split off at the end.
EconResult<SpatialEstimates> fit_spatial_lag_model(const Rows& x, const std::vector<double>& y,
                                                   const SpatialWeights& w, const BackendSelection& sel,
                                                   bool durbin) {
  const std::vector<double> wy = VL_TRY(spatial_lag_vector_about_level(w, y, sel, ConstantLag::exact));
  std::optional<Rows> wx;
  if (durbin) wx = VL_TRY(spatial_lag_matrix_about_level(w, x, sel, ConstantLag::exact));
  Matrix d = design_with(x, wx ? &*wx : nullptr);
  const std::size_t p = x.front().size();
  // The extra one stands for rho. With two features the lag model has 3 + 1 = 4 parameters and
  // needs five rows; the Durbin model has 5 + 1 = 6 and needs seven.
  VL_TRY(check_observations(durbin ? "spatial Durbin maximum likelihood" : "spatial lag maximum likelihood", y.size(),
                            d.front().size() + 1));
  const double bound = VL_TRY(spatial_parameter_bound(w));
  // The null lagged design tells evaluate_candidate to transform the target alone and leave the
  // design as it is.
  EvaluationContext ctx{y, wy, d, nullptr, w};
  LikelihoodCandidate best = VL_TRY(concentrated_likelihood_search(bound, ctx));
  const auto& b = best.coefficients;
  SpatialEstimates e;
  e.kind = durbin ? SpatialModelKind::SpatialDurbin : SpatialModelKind::SpatialLag;
  e.intercept = b[0];
  e.coefficients.assign(b.begin() + 1, b.begin() + 1 + p);
  if (durbin) e.durbin_coefficients.assign(b.begin() + 1 + p, b.end());
  e.rho = best.parameter;
  std::vector<double> fitted = VL_TRY(affine_product_about_level(0.0, b, d, sel));
  // The fitted values use the observed Wy, not a solve for y, so y minus fitted is the innovation
  // y - rho Wy - Xb that the likelihood was computed from.
  for (std::size_t i = 0; i < fitted.size() && i < wy.size(); ++i) fitted[i] = wy[i] * best.parameter + fitted[i];
  e.fitted_values = std::move(fitted);
  e.log_likelihood = best.log_likelihood;
  return e;
}

// Here the disturbance is spatially correlated, so each trial lambda transforms both sides: y -
// lambda Wy is regressed on D - lambda WD.
EconResult<SpatialEstimates> fit_spatial_error_model(const Rows& x, const std::vector<double>& y,
                                                     const SpatialWeights& w, const BackendSelection& sel) {
  Matrix d = design_with(x, nullptr);
  const std::size_t p = x.front().size();
  VL_TRY(check_observations("spatial error maximum likelihood", y.size(), p + 2));
  const std::vector<double> wy = VL_TRY(spatial_lag_vector_about_level(w, y, sel, ConstantLag::exact));
  // The intercept column is lagged too: its transformed value is 1 - lambda times the row sum of
  // W, which differs between rows when the row sums do.
  const Matrix wd = VL_TRY(spatial_lag_matrix_about_level(w, d, sel, ConstantLag::exact));
  const double bound = VL_TRY(spatial_parameter_bound(w));
  // The design with its feature columns centred, and its lag on the
  // processor, for the solves that the plain test refuses.
  std::vector<double> means(d.front().size(), 0.0);
  // Starts at 1, so the intercept column keeps a shift of 0 and stays a column of ones. The same
  // means later bring the intercept back to the uncentred features.
  for (std::size_t j = 1; j < means.size(); ++j) {
    double sum = 0.0;
    for (const auto& row : d) sum += row[j];
    means[j] = sum / static_cast<double>(d.size());
  }
  Matrix centred = d;
  for (auto& row : centred)
    for (std::size_t j = 1; j < row.size(); ++j) row[j] = row[j] - means[j];
  const Matrix centred_lag = VL_TRY(spatial_lag_matrix(w, centred, accelerator::cpu_backend_selection()));
  EvaluationContext ctx{y, wy, d, &wd, w, &centred, &centred_lag, &means};
  LikelihoodCandidate best = VL_TRY(concentrated_likelihood_search(bound, ctx));
  const auto& b = best.coefficients;
  SpatialEstimates e;
  e.kind = SpatialModelKind::SpatialError;
  e.intercept = b[0];
  e.coefficients.assign(b.begin() + 1, b.begin() + 1 + p);
  e.lambda = best.parameter;
  std::vector<double> db = VL_TRY(affine_product_about_level(0.0, b, d, sel));
  std::vector<double> u(std::min(y.size(), db.size()));
  for (std::size_t i = 0; i < u.size(); ++i) u[i] = y[i] - db[i];
  const std::vector<double> wu = VL_TRY(spatial_lag_vector_about_level(w, u, sel, ConstantLag::exact));
  std::vector<double> fitted(u.size());
  // Fitted is y minus the innovation, so the assembled residuals are innovations and not the
  // correlated u. With y = 10, Db = 8, Wu = 1 and lambda = 0.5, u is 2, the innovation 1.5 and
  // fitted 8.5.
  for (std::size_t i = 0; i < u.size(); ++i) {
    const double innovation = u[i] - wu[i] * best.parameter;
    fitted[i] = y[i] - innovation;
  }
  e.fitted_values = std::move(fitted);
  e.log_likelihood = best.log_likelihood;
  return e;
}

// Wy depends on the same disturbances as y, so the first stage replaces it by its fit on the
// instruments [1, X, WX], and the second regresses y on [1, X, fitted Wy].
EconResult<SpatialEstimates> fit_two_stage(const Rows& x, const std::vector<double>& y, const SpatialWeights& w,
                                           const BackendSelection& sel) {
  const std::vector<double> wy = VL_TRY(spatial_lag_vector_about_level(w, y, sel, ConstantLag::exact));
  const Rows wx = VL_TRY(spatial_lag_matrix_about_level(w, x, sel, ConstantLag::exact));
  Matrix h = design_with(x, &wx);
  const std::size_t p = x.front().size();
  VL_TRY(check_observations("spatial two-stage least-squares first stage", y.size(), 2 * p + 1));
  const std::vector<double> g = VL_TRY(least_squares_or_centred(h, wy, sel));
  const std::vector<double> wy_hat = VL_TRY(affine_product_about_level(0.0, g, h, sel));
  Matrix d2 = design_with(x, nullptr);
  // The fitted lag must be the last column, since rho is read from index p + 1.
  for (std::size_t i = 0; i < d2.size(); ++i) d2[i].push_back(wy_hat[i]);
  VL_TRY(check_observations("spatial two-stage least-squares second stage", y.size(), p + 2));
  const std::vector<double> d = VL_TRY(least_squares_or_centred(d2, y, sel));
  const double rho = d[p + 1];
  const double bound = VL_TRY(spatial_parameter_bound(w));
  // Least squares puts no limit on rho, unlike the likelihood search, which stays inside the
  // bound. The check comes before assembly, which builds and inverts I - rho W.
  VL_TRY(check_admissible_parameter(rho, bound, "rho"));
  SpatialEstimates e;
  e.kind = SpatialModelKind::SpatialTwoStageLeastSquares;
  e.intercept = d[0];
  e.coefficients.assign(d.begin() + 1, d.begin() + 1 + p);
  e.rho = rho;
  // The coefficients are applied to X and the observed Wy, not to d2, whose last column holds the
  // first-stage fit. No log likelihood is set, so this kind gets no AIC or BIC.
  std::vector<double> fitted = VL_TRY(affine_product_about_level(d[0], e.coefficients, x, sel));
  for (std::size_t i = 0; i < fitted.size() && i < wy.size(); ++i) fitted[i] = wy[i] * rho + fitted[i];
  e.fitted_values = std::move(fitted);
  return e;
}

}  // namespace

EconResult<SpatialRegressionModel> fit_spatial_regression(SpatialModelKind kind, Rows x, std::vector<double> y,
                                                          const SpatialWeights& w, std::optional<std::string> backend) {
  using accelerator::AcceleratorOperation;
  constexpr std::array<AcceleratorOperation, 3> kOperations{AcceleratorOperation::CsrDiffusion,
                                                            AcceleratorOperation::Affine, AcceleratorOperation::Dense};
  // One backend is chosen for all three operations together, CPU being the default. An error in
  // this choice is reported before any error in the data.
  auto selection = accelerator::select_backend_for_operations(backend ? *backend : std::string("cpu"), kOperations);
  if (!selection) return accelerator_failure(std::move(selection.error()));
  const BackendSelection& sel = *selection;
  if (y.empty()) return invalid_argument("y must contain at least one row");
  if (x.size() != y.size()) return invalid_argument("X and y must contain the same number of rows");
  if (w.n_nodes != y.size()) return invalid_argument("spatial weights row count must match X and y");
  VL_TRY(validate_spatial_weights(w));
  VL_TRY(validate_feature_matrix(x, y.size()));
  for (double v : y)
    if (!std::isfinite(v)) return invalid_argument("y must contain only finite values");
  SpatialEstimates estimates;
  switch (kind) {
    case SpatialModelKind::Ols: estimates = VL_TRY(fit_ols(x, y, sel)); break;
    case SpatialModelKind::SpatialLag: estimates = VL_TRY(fit_spatial_lag_model(x, y, w, sel, false)); break;
    case SpatialModelKind::SpatialDurbin: estimates = VL_TRY(fit_spatial_lag_model(x, y, w, sel, true)); break;
    case SpatialModelKind::SpatialError: estimates = VL_TRY(fit_spatial_error_model(x, y, w, sel)); break;
    case SpatialModelKind::SpatialTwoStageLeastSquares: estimates = VL_TRY(fit_two_stage(x, y, w, sel)); break;
  }
  // y is moved here, after the estimators have finished reading it.
  SpatialRegressionModel model = VL_TRY(assemble_spatial_model(std::move(estimates), std::move(y), w, sel));
  // Replaces the CPU selection that assembly writes into each record. The prediction rule is set
  // only for accelerator fits; a CPU fit leaves that field at its default.
  model.backend = sel;
  if (!is_cpu(sel)) model.prediction_rule = std::string(kPredictAboutLevel);
  return model;
}

}  // namespace venlora::spatial_econ
