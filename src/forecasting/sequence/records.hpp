#pragma once
// The input records of the sequence models and the checks every sequence
// operation runs before any computation. A series is split by its targets
// into a known prefix (leading rows with a target) and a prediction suffix;
// both must be non-empty.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forecasting/error.hpp"

namespace venlora::forecasting::sequence {

// A method or mode name as matched: Unicode white space removed from both
// ends, ASCII letters lower-cased, everything else kept.
std::string normalize_option_name(std::string_view name);

struct SequenceRow {
  std::string row_id;
  double position = 0.0;
  std::optional<double> target;
  std::optional<double> reference_axis;
  std::optional<double> reference_signal;
  std::optional<double> auxiliary_rate;
};

struct SequenceSeries {
  std::string series_id;
  std::vector<SequenceRow> rows;

  // The length of the known prefix, or the first violated rule.
  CoreResult<std::size_t> validate() const;
  // The ids of the prediction suffix, in row order (validates first).
  CoreResult<std::vector<std::string>> prediction_row_ids() const;
};

struct SequenceFrame {
  std::vector<SequenceSeries> series;

  CoreResult<void> validate() const;
};

struct SequenceValidationSummary;
// Validates the frame, then reports each series' known prefix and prediction ids.
CoreResult<SequenceValidationSummary> summarize_sequence_frame(const SequenceFrame& frame);

// The piecewise-linear curve through (axis[i], signal[i]), held constant
// beyond both ends.
struct ReferenceSignal {
  std::vector<double> axis;
  std::vector<double> signal;

  CoreResult<void> validate() const;
  // Both only on a validated signal.
  double value_at(double x) const;
  double slope_at(double x) const;
};

struct SequenceStateSpaceConfig {
  double initial_axis_variance = 1.0;
  double initial_rate_variance = 1.0;
  double axis_process_variance = 0.001;
  double rate_process_variance = 0.001;
  double signal_observation_variance = 0.01;
  std::optional<double> rate_observation_variance;
  double sigma_point_alpha = 0.001;
  double sigma_point_beta = 2.0;
  double sigma_point_kappa = 0.0;

  CoreResult<void> validate() const;
  // alpha^2 * (2 + kappa), the spread of the sigma points.
  double sigma_point_scale() const { return (sigma_point_kappa + 2.0) * (sigma_point_alpha * sigma_point_alpha); }
};

struct ReferencePathConfig {
  double emission_scale = 1.0;
  double student_t_df = 4.0;
  double transition_penalty = 0.01;
  double smoothness_penalty = 0.0;
  std::optional<double> start_axis;
  double start_penalty = 0.0;

  CoreResult<void> validate() const;
};

}  // namespace venlora::forecasting::sequence
