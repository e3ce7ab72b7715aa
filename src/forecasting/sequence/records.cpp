/*
 * Checks the input records of the sequence models and answers simple questions about them. The
 * checks stop at the first broken rule and return it as an error. A series check also yields the
 * length of its known prefix, from which the prediction ids and the frame summary are derived. The
 * reference curve is evaluated without any checks of its own, so its validate must have succeeded
 * before value_at or slope_at is called.
 */
#include "forecasting/sequence/records.hpp"

#include "forecasting/sequence/results.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory_resource>
#include <string_view>
#include <unordered_set>

#include "support/cancel.hpp"
#include "support/datetime.hpp"
#include "support/text.hpp"

namespace venlora::forecasting::sequence {

namespace {

// An absent value passes; a NaN or an infinity that is present does not.
CoreResult<void> finite_when_provided(const std::optional<double>& v, std::string_view label) {
  if (v && !std::isfinite(*v)) return invalid_input(std::string(label) + " must be finite when provided");
  return {};
}

CoreResult<void> positive(double v, std::string_view name) {
  if (!std::isfinite(v) || !(v > 0.0)) return invalid_input(std::string(name) + " must be finite and positive");
  return {};
}

// -0.0 passes: it is not less than zero.
CoreResult<void> non_negative(double v, std::string_view name) {
  if (!std::isfinite(v) || v < 0.0) return invalid_input(std::string(name) + " must be finite and non-negative");
  return {};
}

}  // namespace

// Works on bytes and only touches A to Z, so the result does not depend on the locale and
// multi-byte characters keep their bytes. " Linear" becomes "linear".
std::string normalize_option_name(std::string_view name) {
  std::string out(datetime::trim_unicode_whitespace(name));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

CoreResult<std::size_t> SequenceSeries::validate() const {
  if (text::is_blank(series_id)) return invalid_input("sequence series_id must be non-empty");
  if (rows.size() < 2) return invalid_input("sequence series requires at least two rows");
  // The ids' nodes come from one arena: hundreds of thousands of them are
  // let go at once, not one free at a time after the check (or its stop).
  std::pmr::monotonic_buffer_resource arena;
  // Holds views of the row ids, not copies, and is declared after the arena so that it is
  // destroyed before the memory it uses.
  std::pmr::unordered_set<std::string_view> seen(&arena);
  seen.reserve(rows.size());
  // Below every finite number, so the first row needs no special case in the order check.
  double previous = -std::numeric_limits<double>::infinity();
  std::size_t known = 0;
  bool in_prefix = true;
  std::size_t checked = 0;
  for (const SequenceRow& row : rows) {
    if (++checked % 4096 == 0 && cancel::requested()) return invalid_input(cancel::kCancelledMessage);
    if (text::is_blank(row.row_id)) return invalid_input("sequence row_id must be non-empty");
    if (!seen.insert(row.row_id).second) return invalid_input("duplicate sequence row_id '" + row.row_id + "'");
    if (!std::isfinite(row.position) || !(row.position > previous))
      return invalid_input("sequence positions must be finite and strictly ordered");
    previous = row.position;
    VL_TRY(finite_when_provided(row.target, "sequence targets"));
    VL_TRY(finite_when_provided(row.reference_axis, "sequence reference axes"));
    VL_TRY(finite_when_provided(row.reference_signal, "sequence reference signals"));
    VL_TRY(finite_when_provided(row.auxiliary_rate, "sequence auxiliary rates"));
    // The first row without a target closes the prefix for good. Targets 1.0, 2.0, none, none give
    // known = 2, while 1.0, none, 3.0 is refused at the third row.
    if (!row.target) {
      in_prefix = false;
    } else if (in_prefix) {
      ++known;
    } else {
      return invalid_input("target leakage: prediction rows must not contain targets after the known prefix");
    }
  }
  // Together these two tests keep the result between 1 and rows.size() - 1, which is why
  // prediction_row_ids can subtract it from the row count and still return at least one id.
  if (known == 0) return invalid_input("known prefix must be nonempty");
  if (known == rows.size()) return invalid_input("prediction suffix must be nonempty");
  return known;
}

CoreResult<std::vector<std::string>> SequenceSeries::prediction_row_ids() const {
  const std::size_t known = VL_TRY(validate());
  std::vector<std::string> ids;
  ids.reserve(rows.size() - known);
  for (std::size_t i = known; i < rows.size(); ++i) ids.push_back(rows[i].row_id);
  return ids;
}

// Row ids need to be unique only within their own series, whereas series ids must be unique across
// the frame.
CoreResult<void> SequenceFrame::validate() const {
  if (series.empty()) return invalid_input("sequence frame requires at least one series");
  std::unordered_set<std::string_view> seen;
  for (const SequenceSeries& s : series) {
    VL_TRY(s.validate());
    if (!seen.insert(s.series_id).second) return invalid_input("duplicate sequence series_id '" + s.series_id + "'");
  }
  return {};
}

CoreResult<SequenceValidationSummary> summarize_sequence_frame(const SequenceFrame& frame) {
  VL_TRY(frame.validate());
  SequenceValidationSummary out;
  out.series.reserve(frame.series.size());
  for (const SequenceSeries& s : frame.series) {
    // The frame check drops the prefix lengths it computes, so they are asked for again here.
    const std::size_t known = VL_TRY(s.validate());
    auto ids = VL_TRY(s.prediction_row_ids());
    // The values are matched to the summary's members by position, so their order here must follow
    // the order of declaration.
    out.series.push_back({static_cast<std::uint64_t>(known), std::move(ids), s.series_id});
  }
  return out;
}

CoreResult<void> ReferenceSignal::validate() const {
  if (axis.size() < 2 || axis.size() != signal.size())
    return invalid_input("reference signal requires matching axis/signal arrays with at least two points");
  double previous = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < axis.size(); ++i) {
    if (!std::isfinite(axis[i]) || !std::isfinite(signal[i]))
      return invalid_input("reference axis and signal values must be finite");
    // Strict increase keeps each axis[i] - axis[i - 1] above zero, and both evaluators below
    // divide by such a difference.
    if (!(axis[i] > previous)) return invalid_input("reference axis must be strictly monotonic and deduplicated");
    previous = axis[i];
  }
  return {};
}

double ReferenceSignal::value_at(double x) const {
  const std::size_t n = axis.size();
  // NaN fails both end tests below, and the search would then return index 0, making b - 1 wrap
  // around.
  if (std::isnan(x)) return x;
  if (x <= axis[0]) return signal[0];
  if (x >= axis[n - 1]) return signal[n - 1];
  // x now lies strictly between the first and last axis points, so b is between 1 and n - 1.
  const auto b = static_cast<std::size_t>(std::lower_bound(axis.begin(), axis.end(), x) - axis.begin());
  const double t = (x - axis[b - 1]) / (axis[b] - axis[b - 1]);
  return (signal[b] - signal[b - 1]) * t + signal[b - 1];
}

// Outside the axis the curve is constant, hence slope 0. Exactly on an inner point the segment to
// its left decides; on the first point the clamp raises b from 0 to 1 and picks the first segment.
double ReferenceSignal::slope_at(double x) const {
  const std::size_t n = axis.size();
  if (x < axis[0] || x > axis[n - 1]) return 0.0;
  const auto b = static_cast<std::size_t>(std::lower_bound(axis.begin(), axis.end(), x) - axis.begin());
  const std::size_t j = std::clamp<std::size_t>(b, 1, n - 1);
  return (signal[j] - signal[j - 1]) / (axis[j] - axis[j - 1]);
}

CoreResult<void> SequenceStateSpaceConfig::validate() const {
  VL_TRY(positive(initial_axis_variance, "initial_axis_variance"));
  VL_TRY(positive(initial_rate_variance, "initial_rate_variance"));
  VL_TRY(non_negative(axis_process_variance, "axis_process_variance"));
  VL_TRY(non_negative(rate_process_variance, "rate_process_variance"));
  VL_TRY(positive(signal_observation_variance, "signal_observation_variance"));
  if (rate_observation_variance) VL_TRY(positive(*rate_observation_variance, "rate_observation_variance"));
  VL_TRY(positive(sigma_point_alpha, "sigma_point_alpha"));
  VL_TRY(positive(sigma_point_beta, "sigma_point_beta"));
  if (!std::isfinite(sigma_point_kappa)) return invalid_input("sigma_point_kappa must be finite");
  // Valid parts can still give an unusable product, so it is tested by itself. The defaults give 2
  // * 0.001^2 = 0.000002; a kappa of -2 or less is refused here, as is an alpha so small that its
  // square underflows to zero.
  const double c = sigma_point_scale();
  if (!std::isfinite(c) || !(c > 0.0))
    return invalid_input("sigma-point scale alpha^2 * (state_dimension + kappa) must be finite and positive");
  return {};
}

// The scale and the degrees of freedom must be above zero, while a penalty may be zero. The start
// axis may be absent.
CoreResult<void> ReferencePathConfig::validate() const {
  VL_TRY(positive(emission_scale, "emission_scale"));
  VL_TRY(positive(student_t_df, "student_t_df"));
  VL_TRY(non_negative(transition_penalty, "transition_penalty"));
  VL_TRY(non_negative(smoothness_penalty, "smoothness_penalty"));
  VL_TRY(non_negative(start_penalty, "start_penalty"));
  VL_TRY(finite_when_provided(start_axis, "start_axis"));
  return {};
}

}  // namespace venlora::forecasting::sequence
