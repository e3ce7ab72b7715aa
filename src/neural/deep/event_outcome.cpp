/*
 * Fits a tanh network to event labels and turns its scores into probabilities. The fit takes the
 * column means for centring, trains on the logit and stores what scoring needs in the artifact.
 * Prediction checks that artifact against the rows, takes the affine route when there are no
 * hidden weights and the network route otherwise, and maps each score to a plain and a calibrated
 * probability. The JSON functions wrap these two.
 */
#include "neural/deep/event_outcome.hpp"

#include <algorithm>
#include <cmath>

#include "neural/deep/batched.hpp"
#include "neural/deep/finite.hpp"
#include "neural/deep/model_backend.hpp"
#include "neural/deep/records_json.hpp"
#include "neural/deep/schema_hash.hpp"
#include "neural/deep/widths.hpp"

namespace venlora::neural::deep {

namespace {

// A score of 0 gives 0.5. For a very negative one, such as -1000, the exponential becomes infinity
// and the result is 0, not NaN.
double logistic(double s) { return 1.0 / (1.0 + std::exp(-s)); }

}  // namespace

NeuralResult<DeepEventArtifact> fit_event_outcome_model(const FeatureRows& rows, std::span<const double> labels,
                                                        std::optional<std::string_view> backend) {
  auto selection = VL_TRY(resolve_network_backend(backend));
  VL_CHECK(validate_feature_matrix(rows));
  if (labels.size() != rows.size()) return neural_error("labels must have the same nonzero row count as features");
  // NaN compares false with both bounds, so isfinite has to catch it. Fractions such as 0.3 are
  // accepted.
  for (const double y : labels)
    if (!std::isfinite(y) || y < 0.0 || y > 1.0) return neural_error("event labels must be finite values in [0, 1]");
  const std::size_t width = rows.front().size();
  DeepEventArtifact a;
  a.feature_means = column_means(rows, width);
  double sum = 0.0;
  for (const double y : labels) sum += y;
  const double mean_label = sum / static_cast<double>(rows.size());
  auto net = VL_TRY(train_logit_tanh_network(rows, labels, a.feature_means, mean_label, selection));
  a.model_class = "EventOutcomeModel";
  a.model_version = "1";
  // This must run before the hidden and output weights are moved out of net below.
  a.feature_weights = effective_feature_weights(net.hidden_weights, net.output_weights, width);
  a.intercept = net.intercept;
  a.hidden_weights = std::move(net.hidden_weights);
  a.hidden_biases = std::move(net.hidden_biases);
  a.output_weights = std::move(net.output_weights);
  // Dividing by 1 leaves the calibrated probability equal to the plain one.
  a.temperature = 1.0;
  a.calibration = {{"positive_rate", mean_label}};
  a.schema_hash = build_schema_hash("event", width);
  a.backend = std::move(selection);
  return a;
}

NeuralResult<std::vector<DeepEventPrediction>> predict_event_outcome(const DeepEventArtifact& a,
                                                                     const FeatureRows& rows) {
  VL_CHECK(check_artifact_widths(a));
  VL_CHECK(validate_feature_matrix(rows));
  VL_CHECK(check_row_width(rows.front().size(), a.feature_means.size()));
  const std::vector<double> base(rows.size(), a.intercept);
  auto scores = a.hidden_weights.empty()
                    ? VL_TRY(predict_batched_affine_scores(a.backend, rows, a.feature_means, a.feature_weights, base))
                    : VL_TRY(predict_batched_tanh_network(a.backend, rows, a.feature_means, a.hidden_weights,
                                                          a.hidden_biases, a.output_weights, base));
  // A temperature of zero or below is raised to this floor, so the division below neither divides
  // by zero nor flips the sign of the score.
  const double temperature = std::max(a.temperature, 0.000001);
  std::vector<DeepEventPrediction> out(scores.size());
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const double s = scores[i];
    // A score of 2 at temperature 2 gives about 0.88 plain and logistic(1), about 0.73,
    // calibrated.
    out[i] = {s, logistic(s), logistic(s / temperature)};
  }
  return out;
}

NeuralResult<std::string> fit_event_outcome_json(const FeatureRows& rows, std::span<const double> labels,
                                                 std::optional<std::string_view> backend) {
  auto artifact = VL_TRY(fit_event_outcome_model(rows, labels, backend));
  VL_CHECK(check_finite_artifact(artifact));
  return write_deep_json(artifact);
}

NeuralResult<std::string> predict_event_outcome_json(const DeepEventArtifact& artifact, const FeatureRows& rows) {
  return write_deep_json(VL_TRY(predict_event_outcome(artifact, rows)));
}

}  // namespace venlora::neural::deep
