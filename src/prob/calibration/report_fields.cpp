/*
 * Splits the rows of a calibrated forecast by horizon and by spatial block and scores each group's
 * intervals with the unweighted scores. The inputs are parallel arrays, so they are checked first;
 * grouping then indexes them all by row without further checks. The first failing check or score
 * ends the call, and no partly filled record is returned.
 */
#include "prob/calibration/report_fields.hpp"

#include <cmath>
#include <set>

#include "prob/scores/probabilistic.hpp"
#include "prob/scores/checks.hpp"

namespace venlora::prob {

namespace {

struct Group {
  std::vector<double> actual, lower, upper;
};

}  // namespace

ProbResult<CalibrationReportFields> benchmark_calibration_report_fields(
    std::span<const double> actual, std::span<const double> lower, std::span<const double> upper,
    std::span<const std::uint64_t> horizons, const std::vector<std::string>& spatial_blocks,
    std::optional<double> residual_morans_i_after_calibration) {
  VL_CHECK(validate_paired_values(actual, lower, "actual", "lower"));
  VL_CHECK(validate_paired_values(actual, upper, "actual", "upper"));
  // The grouping loop runs over the rows of actual and reads the labels at the same index, so a
  // shorter label list would be read past its end.
  if (horizons.size() != actual.size()) return prob_error("horizons length must match actual length");
  if (spatial_blocks.size() != actual.size()) return prob_error("spatial_blocks length must match actual length");
  if (residual_morans_i_after_calibration && !std::isfinite(*residual_morans_i_after_calibration))
    return prob_error("residual_morans_i_after_calibration must be finite when provided");

  // Each label is taken from a row, so no group below is empty.
  const std::set<std::uint64_t> distinct_horizons(horizons.begin(), horizons.end());
  const std::set<std::string> distinct_blocks(spatial_blocks.begin(), spatial_blocks.end());
  CalibrationReportFields out;
  // Rescans all rows for each label and keeps their order: horizons 1, 2, 1 give rows 0 and 2 for
  // horizon 1, then row 1 for horizon 2.
  auto gather = [&](auto&& member) {
    Group g;
    for (std::size_t i = 0; i < actual.size(); ++i)
      if (member(i)) {
        g.actual.push_back(actual[i]);
        g.lower.push_back(lower[i]);
        g.upper.push_back(upper[i]);
      }
    return g;
  };
  for (std::uint64_t h : distinct_horizons) {
    Group g = gather([&](std::size_t i) { return horizons[i] == h; });
    out.coverage_by_horizon[h] = VL_TRY(from_core(unweighted::interval_coverage(g.actual, g.lower, g.upper)));
    out.width_by_horizon[h] = VL_TRY(from_core(unweighted::mean_interval_width(g.lower, g.upper)));
  }
  for (const auto& b : distinct_blocks) {
    Group g = gather([&](std::size_t i) { return spatial_blocks[i] == b; });
    out.coverage_by_spatial_block[b] =
        VL_TRY(from_core(unweighted::interval_coverage(g.actual, g.lower, g.upper)));
  }
  out.residual_morans_i_after_calibration = residual_morans_i_after_calibration;
  return out;
}

}  // namespace venlora::prob
