/*
 * Binds the report record to its JSON field names and writes it through the shared codec,
 * appending to the caller's string.
 */
#include "prob/calibration/report_fields_json.hpp"

#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<prob::CalibrationReportFields> {
  using R = prob::CalibrationReportFields;
  static constexpr std::string_view name = "CalibrationReportFields";
  static constexpr auto fields = std::tuple{
      required("coverage_by_horizon", &R::coverage_by_horizon),
      required("coverage_by_spatial_block", &R::coverage_by_spatial_block),
      required("width_by_horizon", &R::width_by_horizon),
      optional("residual_morans_i_after_calibration", &R::residual_morans_i_after_calibration),
  };
};

// The header declares this instantiation extern, so it has to be defined here, after the traits it
// reads; without it, users of the codec would not link.
template struct DeclaredCodec<prob::CalibrationReportFields>;

}  // namespace venlora::json

namespace venlora::prob {

void write_calibration_report_fields_json(const CalibrationReportFields& record, std::string& out) {
  json::Writer w(out);
  json::Codec<CalibrationReportFields>::write(w, record);
}

}  // namespace venlora::prob
