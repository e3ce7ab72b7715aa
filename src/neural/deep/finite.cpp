#include "neural/deep/finite.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace venlora::neural::deep {

namespace {
NeuralStatus refuse(std::string_view member) { return neural_error("fitted " + std::string(member) + " is not finite"); }
bool finite(double v) { return std::isfinite(v); }
}  // namespace

NeuralStatus check_finite_member(std::string_view member, double value) {
  if (!finite(value)) return refuse(member);
  return {};
}

NeuralStatus check_finite_member(std::string_view member, std::span<const double> values) {
  if (!std::ranges::all_of(values, finite)) return refuse(member);
  return {};
}

NeuralStatus check_finite_member(std::string_view member, const Matrix64& values) {
  for (const auto& row : values) VL_CHECK(check_finite_member(member, row));
  return {};
}

NeuralStatus check_finite_member(std::string_view member, const NumberMap& values) {
  for (const auto& [key, v] : values) VL_CHECK(check_finite_member(member, v));
  return {};
}

// Members in declaration order, so the first reported is the first written.
NeuralStatus check_finite_artifact(const DeepEventArtifact& a) {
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
  return check_finite_member("residual_scale", a.residual_scale);
}

}  // namespace venlora::neural::deep
