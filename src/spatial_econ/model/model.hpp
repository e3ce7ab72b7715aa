#pragma once
// The fitted state of every spatial regression, which is also the content of
// its artifact file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "spatial_econ/error.hpp"

namespace venlora::spatial_econ {

enum class SpatialModelKind : std::uint8_t { Ols, SpatialLag, SpatialError, SpatialDurbin, SpatialTwoStageLeastSquares };

inline constexpr std::string_view kPredictAboutLevel = "about_level";

// The kind's JSON text, also its display text.
std::string_view kind_name(SpatialModelKind kind);

struct SpatialDiagnostics {
  double residual_morans_i = 0.0;
  std::optional<double> log_likelihood;
  std::optional<double> aic;
  std::optional<double> bic;
  std::optional<double> rho;
  std::optional<double> lambda;
  double sigma2 = 0.0;
  std::uint64_t n_samples = 0;
  std::uint64_t n_features = 0;
  std::vector<std::uint64_t> isolated_rows;
  std::optional<std::vector<double>> direct_effects;
  std::optional<std::vector<double>> indirect_effects;
  std::optional<std::vector<double>> total_effects;

  bool operator==(const SpatialDiagnostics&) const = default;
};

struct SpatialRegressionModel {
  SpatialModelKind kind = SpatialModelKind::Ols;
  double intercept = 0.0;
  std::vector<double> coefficients;
  std::vector<double> durbin_coefficients;
  std::optional<double> rho;
  std::optional<double> lambda;
  std::vector<double> fitted_values;
  std::vector<double> residuals;
  SpatialDiagnostics diagnostics;
  accelerator::BackendSelection backend;
  // How `predict` forms the linear part and the reduced form on an
  // accelerator: kPredictAboutLevel for fits that take each level off in
  // double first; absent in CPU fits and in models saved before, which
  // round the values as they are and stop at 2e-6 x max(1, largest |y|).
  std::optional<std::string> prediction_rule;

  bool operator==(const SpatialRegressionModel&) const = default;
};

// The structural check every loaded model passes before use.
EconStatus validate_spatial_regression_model(const SpatialRegressionModel& model);

}  // namespace venlora::spatial_econ
