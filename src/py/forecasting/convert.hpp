#pragma once
// Conversions between the Python forms of forecasting data (row, prediction
// and actual tuples with timestamp texts) and the forecasting core's values.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "forecasting/metrics.hpp"
#include "forecasting/result.hpp"
#include "forecasting/schema.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py::forecast {

namespace fc = forecasting;

// A prediction 5-tuple (series_id, timestamp, horizon, model, mean) before
// its timestamp is parsed.
struct PredictionTuple {
  std::string series_id;
  std::string timestamp;
  std::uint64_t horizon = 0;
  std::string model;
  double mean = 0.0;
};

// An actual 4-tuple (series_id, timestamp, horizon, value).
struct ActualTuple {
  std::string series_id;
  std::string timestamp;
  std::uint64_t horizon = 0;
  double value = 0.0;
};

// How an actual tuple of the wrong length is refused: a TypeError, which the
// argument's name prefixes (ForecastMetricSet.evaluate), or the bare
// ValueError that forecast_evaluate_metrics keeps.
enum class WrongLength { kTypeError, kValueError };

// Item conversions of one tuple (a tuple or subclass of exactly that length,
// items converted by position). A row or prediction tuple of the wrong length
// is a TypeError.
PyResult<fc::ForecastRecord> to_frame_row_tuple(PyObject* o);
PyResult<PredictionTuple> to_prediction_tuple(PyObject* o);
PyResult<ActualTuple> to_actual_tuple(PyObject* o, WrongLength wrong_length);
// A dict (or subclass) of str keys and float values, ordered by key bytes.
PyResult<std::map<std::string, double>> to_float_dict(PyObject* o);

PyResult<std::vector<fc::ForecastRecord>> to_frame_row_list(PyObject* o);
PyResult<std::vector<PredictionTuple>> to_prediction_list(PyObject* o);
PyResult<std::vector<ActualTuple>> to_actual_list(PyObject* o, WrongLength wrong_length);
PyResult<std::vector<std::map<std::string, double>>> to_float_dict_list(PyObject* o);

// Parses the timestamps in order; the first failure is returned. Runs
// without the interpreter.
core::CoreResult<std::vector<fc::ForecastPrediction>> convert_prediction_tuples(std::vector<PredictionTuple> tuples);
core::CoreResult<std::vector<fc::ForecastActual>> convert_actual_tuples(std::vector<ActualTuple> tuples);

// "%Y-%m-%dT%H:%M:%S": whole seconds, a fraction is dropped.
std::string format_timestamp_seconds(const fc::Timestamp& t);
// The display text with a T: a fraction of 3, 6 or 9 digits only when there is one.
std::string format_timestamp_display(const fc::Timestamp& t);

enum class TimestampText { kSeconds, kDisplay };

// Python results.
Ref float_dict(const std::map<std::string, double>& values);
// One (series_id, timestamp, horizon, model, mean) tuple per prediction.
Outcome prediction_tuples(std::span<const fc::ForecastPrediction> predictions, TimestampText form);
// One (series_id, timestamp, target) tuple per row; covariates are left out.
Outcome frame_row_tuples(std::span<const fc::ForecastRow> rows);

}  // namespace venlora::py::forecast
