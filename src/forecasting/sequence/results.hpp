#pragma once
// The records the sequence operations produce and the inputs of blending,
// group summaries and out-of-fold rows.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace venlora::forecasting::sequence {

// [[P_aa, P_ar], [P_ra, P_rr]]
using Covariance = std::array<std::array<double, 2>, 2>;

struct SequenceStatePoint {
  std::string row_id;
  double position = 0.0;
  std::optional<double> observed;
  double predicted_axis = 0.0;
  double predicted_rate = 0.0;
  double predicted_signal = 0.0;
  Covariance covariance{};
  std::optional<double> innovation;
  std::optional<double> innovation_variance;
};

struct SequenceStateSpaceResult {
  std::vector<SequenceStatePoint> points;
  double log_likelihood = 0.0;
};

struct ReferencePathPoint {
  std::string row_id;
  double position = 0.0;
  double axis = 0.0;
  double signal = 0.0;
};

struct ReferencePathResult {
  std::vector<ReferencePathPoint> points;
  double score = 0.0;
};

struct SequenceCandidatePrediction {
  std::string series_id;
  std::string row_id;
  double value = 0.0;
};

struct SequenceCandidate {
  std::string name;
  std::vector<SequenceCandidatePrediction> predictions;
};

struct SequenceGroupPrediction {
  std::string group_id;
  std::string row_id;
  double actual = 0.0;
  double prediction = 0.0;
};

struct SequenceGroupErrorSummary {
  std::uint64_t count = 0;
  double rmse = 0.0;
  double mae = 0.0;
};

// What validating a frame reports of each series, members in key order.
struct SequenceSeriesSummary {
  std::uint64_t known_prefix_rows = 0;
  std::vector<std::string> prediction_row_ids;
  std::string series_id;
};

struct SequenceValidationSummary {
  std::vector<SequenceSeriesSummary> series;
};

// A blend's rows (in key order) and the weights it used.
struct SequenceBlendResult {
  std::vector<SequenceCandidatePrediction> predictions;
  std::map<std::string, double> weights;
};

struct SequenceOofFold {
  std::string validation_group_id;
  std::vector<std::string> train_group_ids;
  std::vector<SequenceCandidatePrediction> actuals;
  std::vector<SequenceCandidate> candidates;
};

struct SequenceOofCandidateRow {
  std::string group_id;
  std::string row_id;
  double actual = 0.0;
  std::map<std::string, double> candidate_predictions;
  std::vector<std::string> train_group_ids;

  friend bool operator==(const SequenceOofCandidateRow&, const SequenceOofCandidateRow&) = default;
};

}  // namespace venlora::forecasting::sequence
