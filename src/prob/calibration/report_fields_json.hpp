#pragma once
// The JSON form of the calibration report fields: the three maps (horizon
// keys as decimal text in numeric order, block keys in byte order) and the
// residual value, null when absent. Declared in report_fields_json.cpp.
#include "prob/calibration/report_fields.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<prob::CalibrationReportFields> : DeclaredCodec<prob::CalibrationReportFields> {};
extern template struct DeclaredCodec<prob::CalibrationReportFields>;

}  // namespace venlora::json
