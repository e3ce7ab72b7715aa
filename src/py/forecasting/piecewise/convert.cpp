// Argument conversions of the piecewise-linear seasonal forecaster.
#include <limits>

#include "forecasting/frequency.hpp"
#include "py/forecasting/piecewise/piecewise_class.hpp"
#include "py/runtime/errors.hpp"

namespace venlora::py::piecewise {

// Converts through 64 bits first, so that a value outside 32 bits is seen and refused instead of
// wrapping around.
PyResult<std::int32_t> to_i32(PyObject* o) {
  VL_PY(v, to_i64(o));
  // 2147483647 passes and 2147483648 raises OverflowError; the lowest accepted value is
  // -2147483648.
  if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return pending(PyExc_OverflowError, "out of range integral type conversion attempted");
  return static_cast<std::int32_t>(*v);
}

PyResult<pw::FutureRegressorMap> to_future_regressors(PyObject* o) { return to_dict(o, to_text, to_f64_list); }

// The inner converter is itself a dict converter, so the result is series id, then regressor name,
// then the list of values. An error at either depth fails the whole argument.
PyResult<std::map<std::string, pw::FutureRegressorMap>> to_future_regressors_by_series(PyObject* o) {
  return to_dict(o, to_text, to_future_regressors);
}

PyResult<pw::TrendAdjustmentMap> to_trend_adjustments(PyObject* o) { return to_dict(o, to_u64, to_f64); }

PyResult<std::map<std::string, pw::TrendAdjustmentMap>> to_trend_adjustments_by_series(PyObject* o) {
  return to_dict(o, to_text, to_trend_adjustments);
}

PyResult<std::map<std::string, double>> to_name_float_dict(PyObject* o) { return to_dict(o, to_text, to_f64); }
PyResult<std::map<std::string, std::string>> to_name_text_dict(PyObject* o) { return to_dict(o, to_text, to_text); }
PyResult<std::map<std::string, std::int8_t>> to_name_sign_dict(PyObject* o) { return to_dict(o, to_text, to_i8); }
PyResult<std::map<std::string, std::vector<std::string>>> to_name_text_list_dict(PyObject* o) {
  return to_dict(o, to_text, to_text_list);
}

// Keeps order and duplicates, and fails on the first bad text. On success there is one timestamp
// for each text, which lets predict compare the size of the result with the horizon.
PyResult<std::vector<forecasting::Timestamp>> parse_timestamp_list(const std::vector<std::string>& texts) {
  std::vector<forecasting::Timestamp> out;
  out.reserve(texts.size());
  for (const auto& text : texts) {
    VL_PY(t, forecasting::parse_forecast_timestamp(text));
    out.push_back(*t);
  }
  return out;
}

}  // namespace venlora::py::piecewise
