#pragma once
// PiecewiseLinearSeasonalForecaster: the class holding one core piecewise
// forecaster by value, and the argument conversions its bodies share.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "forecasting/local/piecewise/forecaster.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/classes.hpp"

namespace venlora::py {

namespace pw = forecasting::local;

template <>
struct PyClass<pw::PiecewiseLinearSeasonalForecaster> : TableClass<ids::PiecewiseLinearSeasonalForecaster> {};

struct Registrar;
void register_piecewise(Registrar& r);

namespace piecewise {

// Signed 32-bit integers through __index__; out of range is OverflowError.
PyResult<std::int32_t> to_i32(PyObject* o);

// A dict (or subclass) converted entry by entry in its iteration order, key
// first, into a map ordered by key.
template <class KeyConv, class ValueConv>
auto to_dict(PyObject* o, KeyConv&& key_conv, ValueConv&& value_conv)
    -> PyResult<std::map<typename std::invoke_result_t<KeyConv, PyObject*>::value_type,
                         typename std::invoke_result_t<ValueConv, PyObject*>::value_type>>;

PyResult<pw::FutureRegressorMap> to_future_regressors(PyObject* o);
PyResult<std::map<std::string, pw::FutureRegressorMap>> to_future_regressors_by_series(PyObject* o);
PyResult<pw::TrendAdjustmentMap> to_trend_adjustments(PyObject* o);
PyResult<std::map<std::string, pw::TrendAdjustmentMap>> to_trend_adjustments_by_series(PyObject* o);
PyResult<std::map<std::string, double>> to_name_float_dict(PyObject* o);
PyResult<std::map<std::string, std::string>> to_name_text_dict(PyObject* o);
PyResult<std::map<std::string, std::int8_t>> to_name_sign_dict(PyObject* o);
PyResult<std::map<std::string, std::vector<std::string>>> to_name_text_list_dict(PyObject* o);

// Forecast timestamps of texts in order; the first failure as ValueError.
PyResult<std::vector<forecasting::Timestamp>> parse_timestamp_list(const std::vector<std::string>& texts);

}  // namespace piecewise
}  // namespace venlora::py

// ---------------------------------------------------------------- template

namespace venlora::py::piecewise {

template <class KeyConv, class ValueConv>
auto to_dict(PyObject* o, KeyConv&& key_conv, ValueConv&& value_conv)
    -> PyResult<std::map<typename std::invoke_result_t<KeyConv, PyObject*>::value_type,
                         typename std::invoke_result_t<ValueConv, PyObject*>::value_type>> {
  using K = typename std::invoke_result_t<KeyConv, PyObject*>::value_type;
  using V = typename std::invoke_result_t<ValueConv, PyObject*>::value_type;
  if (!PyDict_Check(o)) return std::unexpected(type_mismatch(o, "dict"));
  // A snapshot of the entries: converting may run Python code, and other
  // threads may change the dict meanwhile.
  PyObject* raw = PyDict_Items(o);
  if (!raw) return std::unexpected(fetch_error());
  Ref entries = Ref::steal(raw);
  std::map<K, V> out;
  Py_ssize_t n = PyList_GET_SIZE(raw);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyList_GET_ITEM(raw, i);
    auto key = key_conv(PyTuple_GET_ITEM(pair, 0));
    if (!key) return std::unexpected(std::move(key.error()));
    auto value = value_conv(PyTuple_GET_ITEM(pair, 1));
    if (!value) return std::unexpected(std::move(value.error()));
    out.insert_or_assign(std::move(*key), std::move(*value));
  }
  return out;
}

}  // namespace venlora::py::piecewise
