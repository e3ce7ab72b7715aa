/*
 * Names the model kinds and checks that a fitted model's parts agree with one another. The check
 * goes from finite numbers to dimensions, the prediction rule, the kind's parameters and last the
 * diagnostics, and the first stage that fails returns its own message. Later stages lean on
 * earlier ones: effect lengths are compared with a coefficient list already known to be non-empty.
 * The artifact code runs the check both before saving and after loading, so a rule tightened here
 * also refuses saved files that break it.
 */
#include "spatial_econ/model/model.hpp"

#include <cmath>

namespace venlora::spatial_econ {

std::string_view kind_name(SpatialModelKind kind) {
  switch (kind) {
    case SpatialModelKind::Ols: return "Ols";
    case SpatialModelKind::SpatialLag: return "SpatialLag";
    case SpatialModelKind::SpatialError: return "SpatialError";
    case SpatialModelKind::SpatialDurbin: return "SpatialDurbin";
    case SpatialModelKind::SpatialTwoStageLeastSquares: return "SpatialTwoStageLeastSquares";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "Ols";
}

namespace {

bool all_finite(const std::vector<double>& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}
bool finite_if_present(const std::optional<double>& v) { return !v || std::isfinite(*v); }
// Exact equality, with no tolerance: two absent values agree, NaN equals nothing, and a diagnostic
// that equals the model's finite parameter is thereby finite too.
bool same(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

}  // namespace

EconStatus validate_spatial_regression_model(const SpatialRegressionModel& m) {
  if (m.coefficients.empty() || !std::isfinite(m.intercept) || !all_finite(m.coefficients) ||
      !all_finite(m.durbin_coefficients) || !all_finite(m.fitted_values) || !all_finite(m.residuals) ||
      !finite_if_present(m.rho) || !finite_if_present(m.lambda))
    return invalid_argument("serialized spatial regression model contains invalid numeric state");
  const auto& d = m.diagnostics;
  if (m.fitted_values.empty() || m.residuals.size() != m.fitted_values.size() ||
      d.n_samples != m.fitted_values.size() || d.n_features != m.coefficients.size() ||
      (!m.durbin_coefficients.empty() && m.durbin_coefficients.size() != m.coefficients.size()))
    return invalid_argument("serialized spatial regression model has inconsistent dimensions");
  if (m.prediction_rule && *m.prediction_rule != kPredictAboutLevel)
    return invalid_argument("serialized spatial regression model names an unknown prediction rule");
  bool rho = m.rho.has_value(), lambda = m.lambda.has_value(), durbin = !m.durbin_coefficients.empty();
  // Starts false so that a kind outside the cases below is refused. SpatialLag and
  // SpatialTwoStageLeastSquares share one pattern of parameters and are told apart by the
  // likelihood fields further down.
  bool kind_ok = false;
  switch (m.kind) {
    case SpatialModelKind::Ols: kind_ok = !rho && !lambda && !durbin; break;
    case SpatialModelKind::SpatialLag: kind_ok = rho && !lambda && !durbin; break;
    case SpatialModelKind::SpatialError: kind_ok = !rho && lambda && !durbin; break;
    case SpatialModelKind::SpatialDurbin: kind_ok = rho && !lambda && durbin; break;
    case SpatialModelKind::SpatialTwoStageLeastSquares: kind_ok = rho && !lambda && !durbin; break;
  }
  if (!kind_ok) return invalid_argument("serialized spatial regression model kind does not match its parameters");
  bool ok = true;
  if (m.kind == SpatialModelKind::SpatialTwoStageLeastSquares) {
    ok = !d.log_likelihood && !d.aic && !d.bic;
  } else {
    ok = d.log_likelihood && d.aic && d.bic && std::isfinite(*d.log_likelihood) && std::isfinite(*d.aic) &&
         std::isfinite(*d.bic);
  }
  auto effect_ok = [&](const std::optional<std::vector<double>>& e) {
    return e && e->size() == m.coefficients.size() && all_finite(*e);
  };
  if (rho)
    ok = ok && effect_ok(d.direct_effects) && effect_ok(d.indirect_effects) && effect_ok(d.total_effects) &&
         same(d.rho, m.rho);
  else
    ok = ok && !d.direct_effects && !d.indirect_effects && !d.total_effects && !d.rho;
  // A sigma2 of exactly 0 passes, as a perfect fit gives; NaN is already stopped by isfinite.
  ok = ok && same(d.lambda, m.lambda) && std::isfinite(d.residual_morans_i) && std::isfinite(d.sigma2) &&
       !(d.sigma2 < 0.0);
  if (!ok) return invalid_argument("serialized spatial regression model has inconsistent diagnostics");
  return {};
}

}  // namespace venlora::spatial_econ
