#pragma once
// The JSON form of the calibration report fields; included only by sources
// that write it.
#include <tuple>

#include "prob/calibration/report_fields.hpp"
#include "support/json/record.hpp"

template <>
struct venlora::json::RecordTraits<venlora::prob::CalibrationReportFields> {
  using R = prob::CalibrationReportFields;
  static constexpr std::string_view name = "CalibrationReportFields";
  static constexpr auto fields = std::tuple{
      json::required("coverage_by_horizon", &R::coverage_by_horizon),
      json::required("coverage_by_spatial_block", &R::coverage_by_spatial_block),
      json::required("width_by_horizon", &R::width_by_horizon),
      json::optional("residual_morans_i_after_calibration", &R::residual_morans_i_after_calibration),
  };
};
