#pragma once
// Tracking a series along its reference curve: the hidden state of a row is
// its axis position and its rate of travel (axis units per unit of position).
// Targets of the known prefix correct the state; the suffix is only
// predicted, so its points are the forecast.
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/sequence/records.hpp"
#include "forecasting/sequence/results.hpp"

namespace venlora::forecasting::sequence {

struct AxisRate {
  double axis = 0.0;
  double rate = 0.0;
};

// Row-major 2 x 2: aa, ar, ra, rr.
struct Cov2 {
  double aa = 0.0, ar = 0.0, ra = 0.0, rr = 0.0;
};

// The least variance the filters and the smoother keep on the diagonal, in
// the squared unit of the axis (or of the rate) at and above a span of 1.
inline constexpr double kStateVarianceFloor = 1e-12;

// The floors of one series: kStateVarianceFloor times min(1, A)^2 for the
// axis and min(1, A / T)^2 for the rate, A the span of the reference axis and
// T that of the rows' positions. A floor stands in for a variance that
// rounding drives to zero; in a small unit of the axis it would otherwise
// exceed the variances the model holds.
struct StateVarianceFloors {
  double aa = kStateVarianceFloor;
  double rr = kStateVarianceFloor;
};
StateVarianceFloors state_variance_floors(std::span<const SequenceRow> rows, const ReferenceSignal& reference);

struct SmoothedState {
  AxisRate state;
  Cov2 covariance;
};

// The backward pass over the filtered and predicted (before the row's
// updates) states of a forward pass; rows give only their positions.
CoreResult<std::vector<SmoothedState>> rts_smooth_sequence(std::span<const SequenceRow> rows,
                                                           std::span<const AxisRate> filtered_states,
                                                           std::span<const Cov2> filtered_covariances,
                                                           std::span<const AxisRate> predicted_states,
                                                           std::span<const Cov2> predicted_covariances,
                                                           const StateVarianceFloors& floors = {});

// (derived from the first target, start value): the first row's
// reference_axis when given, else the axis of the reference point whose
// signal is nearest the first target (the first on ties).
std::pair<bool, double> initial_sequence_axis(std::span<const SequenceRow> rows, const ReferenceSignal& reference);

CoreResult<SequenceStateSpaceResult> extended_kalman_sequence_filter(const SequenceSeries& series,
                                                                     const ReferenceSignal& reference,
                                                                     const SequenceStateSpaceConfig& config,
                                                                     bool smooth);
CoreResult<SequenceStateSpaceResult> sigma_point_sequence_filter(const SequenceSeries& series,
                                                                 const ReferenceSignal& reference,
                                                                 const SequenceStateSpaceConfig& config);
// The suffix points of the unsmoothed extended filter, log-likelihood 0.
CoreResult<SequenceStateSpaceResult> missing_target_continuation(const SequenceSeries& series,
                                                                 const ReferenceSignal& reference,
                                                                 const SequenceStateSpaceConfig& config);

// The filter a method name selects ("ekf"/"forward_ekf", "rts"/"rts_smoother",
// "ukf"/"ukf_reference", "continuation"/"missing_target_continuation", after
// normalize_option_name); an unknown name fails before any input is checked.
CoreResult<SequenceStateSpaceResult> run_sequence_state_space(std::string_view method, const SequenceSeries& series,
                                                              const ReferenceSignal& reference,
                                                              const SequenceStateSpaceConfig& config);

}  // namespace venlora::forecasting::sequence
