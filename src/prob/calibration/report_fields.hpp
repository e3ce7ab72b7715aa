#pragma once
// The calibration fields of a benchmark report: interval coverage and width
// per horizon, coverage per spatial block, and a caller's residual Moran's I.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "prob/error.hpp"

namespace venlora::prob {

struct CalibrationReportFields {
  std::map<std::uint64_t, double> coverage_by_horizon;
  std::map<std::string, double> coverage_by_spatial_block;
  std::map<std::uint64_t, double> width_by_horizon;
  std::optional<double> residual_morans_i_after_calibration;

  bool operator==(const CalibrationReportFields&) const = default;
};

ProbResult<CalibrationReportFields> benchmark_calibration_report_fields(
    std::span<const double> actual, std::span<const double> lower, std::span<const double> upper,
    std::span<const std::uint64_t> horizons, const std::vector<std::string>& spatial_blocks,
    std::optional<double> residual_morans_i_after_calibration);

// Compact JSON, members in field order, horizons as decimal keys in numeric
// order, an absent residual value as null.
void write_calibration_report_fields_json(const CalibrationReportFields& record, std::string& out);

}  // namespace venlora::prob
