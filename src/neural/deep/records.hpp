/*
 * Plain value records that the fit functions fill, the JSON readers and writers carry as text, and
 * the prediction functions take back. In an artifact, hidden_weights has one row per hidden unit
 * and one column per feature, next to that unit's bias and output weight. When hidden_weights is
 * empty, the response curve and service residual predictions use the affine feature_weights
 * instead. Equality compares member by member, so a record holding a NaN differs even from its own
 * copy.
 */
#pragma once
// The records of the deep decision models: the artifacts a fit returns as
// text and a prediction reads back, the input rows and the output rows.
// Members in declaration order are the JSON order (records_json.hpp).
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "accelerator/routing/backend.hpp"

namespace venlora::neural::deep {

using Matrix64 = std::vector<std::vector<double>>;
using NumberMap = std::map<std::string, double>;

struct DeepEventArtifact {
  std::string model_class;
  std::string model_version;
  std::vector<double> feature_means;
  std::vector<double> feature_weights;
  double intercept = 0.0;
  Matrix64 hidden_weights;
  std::vector<double> hidden_biases;
  std::vector<double> output_weights;
  double temperature = 1.0;
  NumberMap calibration;
  std::string schema_hash;
  accelerator::BackendSelection backend;

  bool operator==(const DeepEventArtifact&) const = default;
};

struct DeepResponseArtifact {
  std::string model_class;
  std::string model_version;
  std::string response_type;
  // Either "increasing" or "decreasing", or empty for a free slope; a fit refuses other text.
  std::optional<std::string> monotone;
  std::vector<double> feature_means;
  std::vector<double> feature_weights;
  double intercept = 0.0;
  // Multiplies the raw candidate value, not the centred one: the fit has already moved the mean's
  // share into intercept.
  double candidate_slope = 0.0;
  Matrix64 hidden_weights;
  std::vector<double> hidden_biases;
  std::vector<double> output_weights;
  NumberMap calibration;
  std::string schema_hash;
  accelerator::BackendSelection backend;

  bool operator==(const DeepResponseArtifact&) const = default;
};

struct DeepServiceResidualArtifact {
  std::string model_class;
  std::string model_version;
  std::vector<double> feature_means;
  std::vector<double> feature_weights;
  double intercept = 0.0;
  double baseline_weight = 1.0;
  Matrix64 hidden_weights;
  std::vector<double> hidden_biases;
  std::vector<double> output_weights;
  // Standard deviation of the training residuals about their mean, from which prediction builds
  // its band.
  double residual_scale = 0.0;
  std::string schema_hash;
  accelerator::BackendSelection backend;

  bool operator==(const DeepServiceResidualArtifact&) const = default;
};

struct DeepResponseRow {
  std::vector<double> features;
  double candidate_value = 0.0;
  // A fit refuses a row without it; prediction does not look at it.
  std::optional<double> response;
  std::optional<std::string> group_id;
  std::optional<std::string> candidate_id;

  bool operator==(const DeepResponseRow&) const = default;
};

struct DeepServiceResidualRow {
  double baseline_value = 0.0;
  std::optional<double> actual_value;
  std::vector<double> features;

  bool operator==(const DeepServiceResidualRow&) const = default;
};

struct DeepEventPrediction {
  double logit = 0.0;
  double probability = 0.0;
  double calibrated_probability = 0.0;

  bool operator==(const DeepEventPrediction&) const = default;
};

struct DeepResponsePrediction {
  std::optional<std::string> group_id;
  std::optional<std::string> candidate_id;
  double candidate_value = 0.0;
  double response_score = 0.0;
  // Filled by prediction when the artifact's response_type is "binary", and left empty otherwise.
  std::optional<double> response_probability;
  std::optional<double> calibrated_probability;

  bool operator==(const DeepResponsePrediction&) const = default;
};

struct DeepServiceResidualPrediction {
  double prediction = 0.0;
  double residual_mean = 0.0;
  double lower_quantile = 0.0;
  double upper_quantile = 0.0;

  bool operator==(const DeepServiceResidualPrediction&) const = default;
};

}  // namespace venlora::neural::deep
