/*
 * Learns how far actual values lie from a given baseline and predicts the baseline plus that
 * learned residual, with a symmetric band around it. The fit turns rows into residuals, trains the
 * tanh network on them and stores their standard deviation as the band's scale. Prediction feeds
 * the features to the batched network or affine scorer and adds the weighted baseline afterwards.
 * The JSON fit also tries the artifact on its training rows before writing it.
 */
#include "neural/deep/service_residual.hpp"

#include <cmath>
#include <string>

#include "neural/deep/batched.hpp"
#include "neural/deep/finite.hpp"
#include "neural/deep/model_backend.hpp"
#include "neural/deep/records_json.hpp"
#include "neural/deep/schema_hash.hpp"
#include "neural/deep/tanh_network.hpp"
#include "neural/deep/widths.hpp"

namespace venlora::neural::deep {

// Resolves the backend first, so an unknown name is reported before a problem with the rows. Width
// and row count are settled before means are taken, since the first row sets the width for the
// rest.
NeuralResult<DeepServiceResidualArtifact> fit_service_residual_model(const std::vector<DeepServiceResidualRow>& rows,
                                                                     std::optional<std::string_view> backend) {
  auto selection = VL_TRY(resolve_network_backend(backend));
  if (rows.empty()) return neural_error("service residual rows cannot be empty");
  const std::size_t width = rows.front().features.size();
  for (const auto& row : rows)
    if (row.features.size() != width) return neural_error("all service residual feature rows must have the same width");
  // The band is the residuals' spread, and one row has none to measure.
  if (rows.size() < 2) return neural_error("service residual fit needs at least two rows to measure its band");
  const double n = static_cast<double>(rows.size());
  FeatureRows inputs(rows.size());
  std::vector<double> residuals(rows.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    inputs[i] = rows[i].features;
    // A row without an actual value counts as on its baseline.
    residuals[i] = rows[i].actual_value ? *rows[i].actual_value - rows[i].baseline_value : 0.0;
    sum += residuals[i];
  }
  DeepServiceResidualArtifact a;
  a.feature_means = column_means(inputs, width);
  // Serves both as the network's starting level and as the centre of the spread below.
  const double mean_residual = sum / n;
  auto net = VL_TRY(train_tanh_network(inputs, residuals, a.feature_means, mean_residual, selection));
  double squares = 0.0;
  for (const double r : residuals) squares += (r - mean_residual) * (r - mean_residual);
  a.model_class = "ServiceTimeResidualModel";
  a.model_version = "1";
  // Reads the network's weights, so it must stay ahead of the moves below.
  a.feature_weights = effective_feature_weights(net.hidden_weights, net.output_weights, width);
  a.intercept = net.intercept;
  a.baseline_weight = 1.0;
  a.hidden_weights = std::move(net.hidden_weights);
  a.hidden_biases = std::move(net.hidden_biases);
  a.output_weights = std::move(net.output_weights);
  // Divides by n, not n - 1: residuals 1 and 3 have mean 2 and squares summing to 2, which gives a
  // scale of 1.
  a.residual_scale = std::sqrt(squares / n);
  a.schema_hash = build_schema_hash("service_residual", width);
  a.backend = std::move(selection);
  return a;
}

// An empty row list gives an empty result here, where the response curve returns an error; the
// artifact's widths are checked even then.
NeuralResult<std::vector<DeepServiceResidualPrediction>> predict_service_residual(
    const DeepServiceResidualArtifact& a, const std::vector<DeepServiceResidualRow>& rows) {
  VL_CHECK(check_artifact_widths(a));
  if (rows.empty()) return std::vector<DeepServiceResidualPrediction>{};
  FeatureRows features(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Each row is compared with the artifact, as no earlier step has shown that the rows share one
    // width.
    VL_CHECK(check_row_width(rows[i].features.size(), a.feature_means.size()));
    features[i] = rows[i].features;
  }
  // The base is the same for each row because the baseline stays out of the network and joins at
  // the end.
  const std::vector<double> base(rows.size(), a.intercept);
  auto residual_means =
      a.hidden_weights.empty()
          ? VL_TRY(predict_batched_affine_scores(a.backend, features, a.feature_means, a.feature_weights, base))
          : VL_TRY(predict_batched_tanh_network(a.backend, features, a.feature_means, a.hidden_weights,
                                                a.hidden_biases, a.output_weights, base));
  std::vector<DeepServiceResidualPrediction> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double s = residual_means[i];
    // With baseline 20, weight 1 and residual -3 the prediction is 17. The band lies evenly around
    // it and has the same width for each row, since residual_scale belongs to the artifact.
    const double prediction = rows[i].baseline_value * a.baseline_weight + s;
    out[i] = {prediction, s, prediction - kBandQuantile * a.residual_scale,
              prediction + kBandQuantile * a.residual_scale};
  }
  return out;
}

namespace {

// Tests residual_mean, the network's own output, on the training rows. With no hidden layer there
// is nothing to try.
NeuralStatus check_service_network_precision(const DeepServiceResidualArtifact& a,
                                             const std::vector<DeepServiceResidualRow>& rows) {
  constexpr std::string_view kMessage =
      "residuals or features of this size take the service residual network past single precision";
  if (a.hidden_weights.empty()) return {};
  if (!network_inputs_fit_single_precision(a, rows)) return neural_error(std::string(kMessage));
  for (const auto& p : VL_TRY(predict_service_residual(a, rows)))
    if (!std::isfinite(p.residual_mean)) return neural_error(std::string(kMessage));
  return {};
}

}  // namespace

// Both checks must pass before the text is produced, so a fit that overflowed returns an error
// instead of JSON with null numbers.
NeuralResult<std::string> fit_service_residual_json(const std::vector<DeepServiceResidualRow>& rows,
                                                    std::optional<std::string_view> backend) {
  auto artifact = VL_TRY(fit_service_residual_model(rows, backend));
  VL_CHECK(check_finite_artifact(artifact));
  VL_CHECK(check_service_network_precision(artifact, rows));
  return write_deep_json(artifact);
}

// Errors from the width checks are passed on to the caller, and no text is written then.
NeuralResult<std::string> predict_service_residual_json(const DeepServiceResidualArtifact& artifact,
                                                        const std::vector<DeepServiceResidualRow>& rows) {
  return write_deep_json(VL_TRY(predict_service_residual(artifact, rows)));
}

}  // namespace venlora::neural::deep
