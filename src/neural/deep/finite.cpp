/*
 * Tests the numbers of fitted artifacts, both for being finite and for staying finite in single
 * precision. Each check_finite_artifact overload walks one artifact's numeric members through the
 * check_finite_member overloads and stops at the first failure. Matrices and maps are broken down
 * into the span and single value checks, which share one error text.
 */
#include "neural/deep/finite.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace venlora::neural::deep {

namespace {
NeuralStatus refuse_non_finite_fitted(std::string_view member) {
  return neural_error("fitted " + std::string(member) + " is not finite");
}
}  // namespace

// An empty span passes, so an artifact without a hidden layer is not refused for its empty
// members.
bool all_finite(std::span<const double> values) {
  return std::ranges::all_of(values, [](double x) { return std::isfinite(x); });
}

// The value is tested after narrowing: 1e39 is finite in double but becomes infinity as a float,
// whose largest value is about 3.4e38. Tiny values pass, since 1e-60 only becomes 0.
bool fits_single_precision(std::span<const double> values) {
  return std::ranges::all_of(values, [](double x) { return std::isfinite(static_cast<float>(x)); });
}

bool fits_single_precision(const Matrix64& values) {
  return std::ranges::all_of(values, [](const std::vector<double>& row) { return fits_single_precision(row); });
}

NeuralStatus check_finite_member(std::string_view member, double value) {
  if (!std::isfinite(value)) return refuse_non_finite_fitted(member);
  return {};
}

NeuralStatus check_finite_member(std::string_view member, std::span<const double> values) {
  if (!all_finite(values)) return refuse_non_finite_fitted(member);
  return {};
}

NeuralStatus check_finite_member(std::string_view member, const Matrix64& values) {
  for (const auto& row : values) VL_CHECK(check_finite_member(member, row));
  return {};
}

// The key is not reported: a NaN under "positive_rate" gives "fitted calibration is not finite".
NeuralStatus check_finite_member(std::string_view member, const NumberMap& values) {
  for (const auto& [key, v] : values) VL_CHECK(check_finite_member(member, v));
  return {};
}

// Members in declaration order, so the first reported is the first written.
NeuralStatus check_finite_artifact(const DeepEventArtifact& a) {
  // A new numeric member needs its own line here, placed as it is in the struct, or it would be
  // written unchecked.
  VL_CHECK(check_finite_member("feature_means", a.feature_means));
  VL_CHECK(check_finite_member("feature_weights", a.feature_weights));
  VL_CHECK(check_finite_member("intercept", a.intercept));
  VL_CHECK(check_finite_member("hidden_weights", a.hidden_weights));
  VL_CHECK(check_finite_member("hidden_biases", a.hidden_biases));
  VL_CHECK(check_finite_member("output_weights", a.output_weights));
  VL_CHECK(check_finite_member("temperature", a.temperature));
  return check_finite_member("calibration", a.calibration);
}

NeuralStatus check_finite_artifact(const DeepResponseArtifact& a) {
  VL_CHECK(check_finite_member("feature_means", a.feature_means));
  VL_CHECK(check_finite_member("feature_weights", a.feature_weights));
  VL_CHECK(check_finite_member("intercept", a.intercept));
  VL_CHECK(check_finite_member("candidate_slope", a.candidate_slope));
  VL_CHECK(check_finite_member("hidden_weights", a.hidden_weights));
  VL_CHECK(check_finite_member("hidden_biases", a.hidden_biases));
  VL_CHECK(check_finite_member("output_weights", a.output_weights));
  return check_finite_member("calibration", a.calibration);
}

NeuralStatus check_finite_artifact(const DeepServiceResidualArtifact& a) {
  VL_CHECK(check_finite_member("feature_means", a.feature_means));
  VL_CHECK(check_finite_member("feature_weights", a.feature_weights));
  VL_CHECK(check_finite_member("intercept", a.intercept));
  VL_CHECK(check_finite_member("baseline_weight", a.baseline_weight));
  VL_CHECK(check_finite_member("hidden_weights", a.hidden_weights));
  VL_CHECK(check_finite_member("hidden_biases", a.hidden_biases));
  VL_CHECK(check_finite_member("output_weights", a.output_weights));
  // The last status is returned as it is, so the artifact passes only if residual_scale does too.
  return check_finite_member("residual_scale", a.residual_scale);
}

}  // namespace venlora::neural::deep
