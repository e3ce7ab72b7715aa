/*
 * Moves forecast rows between Python and the core in both directions. Incoming tuples are first
 * read into plain C++ structs while the interpreter is held; the convert functions then parse
 * their timestamps without touching Python objects. On the way out, rows become lists of tuples,
 * with text objects shared between neighbouring rows of a series. Bad input comes back as an error
 * result, while a failure to build a dict is thrown.
 */
#include "py/forecasting/convert.hpp"

#include "support/datetime.hpp"
#include "support/result.hpp"

namespace venlora::py::forecast {

// Expects exactly series, timestamp and target. The timestamp stays text, so a malformed one is
// not noticed at this stage, and the last field of the record is left empty.
PyResult<fc::ForecastRecord> to_frame_row_tuple(PyObject* o) {
  VL_PY(items, to_exact_tuple(o, 3));
  VL_PY(series, to_text((*items)[0]));
  VL_PY(timestamp, to_text((*items)[1]));
  VL_PY(target, to_f64((*items)[2]));
  return fc::ForecastRecord{std::move(*series), std::move(*timestamp), *target, {}};
}

// The item order, series, timestamp, horizon, model and mean, is the one prediction_tuples writes.
PyResult<PredictionTuple> to_prediction_tuple(PyObject* o) {
  VL_PY(items, to_exact_tuple(o, 5));
  VL_PY(series, to_text((*items)[0]));
  VL_PY(timestamp, to_text((*items)[1]));
  VL_PY(horizon, to_u64((*items)[2]));
  VL_PY(model, to_text((*items)[3]));
  VL_PY(mean, to_f64((*items)[4]));
  return PredictionTuple{std::move(*series), std::move(*timestamp), *horizon, std::move(*model), *mean};
}

PyResult<ActualTuple> to_actual_tuple(PyObject* o, WrongLength wrong_length) {
  // The caller picks which converter handles the tuple, and with it the kind of error a wrong
  // length gives.
  VL_PY(items, wrong_length == WrongLength::kTypeError ? to_exact_tuple(o, 4) : to_tuple(o, 4));
  VL_PY(series, to_text((*items)[0]));
  VL_PY(timestamp, to_text((*items)[1]));
  VL_PY(horizon, to_u64((*items)[2]));
  VL_PY(value, to_f64((*items)[3]));
  return ActualTuple{std::move(*series), std::move(*timestamp), *horizon, *value};
}

// Subclasses of dict are accepted. The result is ordered by key, and the first entry that fails to
// convert ends the whole conversion.
PyResult<std::map<std::string, double>> to_float_dict(PyObject* o) {
  if (!PyDict_Check(o)) return std::unexpected(type_mismatch(o, "dict"));
  // A snapshot of the entries: converting a value may run Python code, and
  // other threads may change the dict meanwhile.
  PyObject* raw = PyDict_Items(o);
  if (!raw) return std::unexpected(fetch_error());
  // Owns the snapshot, and so keeps the borrowed pairs below alive until the function returns,
  // early error returns included.
  Ref entries = Ref::steal(raw);
  std::map<std::string, double> out;
  Py_ssize_t n = PyList_GET_SIZE(raw);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyList_GET_ITEM(raw, i);
    VL_PY(key, to_text(PyTuple_GET_ITEM(pair, 0)));
    VL_PY(value, to_f64(PyTuple_GET_ITEM(pair, 1)));
    // If two keys convert to the same text, the later one wins.
    out.insert_or_assign(std::move(*key), *value);
  }
  return out;
}

PyResult<std::vector<fc::ForecastRecord>> to_frame_row_list(PyObject* o) { return to_list(o, to_frame_row_tuple); }
PyResult<std::vector<PredictionTuple>> to_prediction_list(PyObject* o) { return to_list(o, to_prediction_tuple); }
PyResult<std::vector<ActualTuple>> to_actual_list(PyObject* o, WrongLength wrong_length) {
  // The lambda carries the length policy into the list conversion, so it applies to every item.
  return to_list(o, [wrong_length](PyObject* item) { return to_actual_tuple(item, wrong_length); });
}
PyResult<std::vector<std::map<std::string, double>>> to_float_dict_list(PyObject* o) {
  return to_list(o, to_float_dict);
}

// Takes the tuples by value so that their strings can be moved out rather than copied. One
// unreadable timestamp fails the whole batch, and no partial list is returned.
core::CoreResult<std::vector<fc::ForecastPrediction>> convert_prediction_tuples(std::vector<PredictionTuple> tuples) {
  std::vector<fc::ForecastPrediction> out;
  out.reserve(tuples.size());
  for (auto& t : tuples) {
    auto ts = VL_TRY(fc::parse_forecast_timestamp(t.timestamp));
    out.push_back(fc::ForecastPrediction{std::move(t.series_id), ts, t.horizon, std::move(t.model), t.mean});
  }
  return out;
}

core::CoreResult<std::vector<fc::ForecastActual>> convert_actual_tuples(std::vector<ActualTuple> tuples) {
  std::vector<fc::ForecastActual> out;
  out.reserve(tuples.size());
  for (auto& t : tuples) {
    auto ts = VL_TRY(fc::parse_forecast_timestamp(t.timestamp));
    out.push_back(fc::ForecastActual{std::move(t.series_id), ts, t.horizon, t.value});
  }
  return out;
}

namespace {

// Fills from the right and pads with zeros: 7 at width 2 gives "07". Higher digits that do not fit
// are dropped, so the value must fit the width.
void put_digits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Result rows are written by the hundred thousand: four-digit years go
// straight into a fixed buffer; other years take the general writer.
Ref timestamp_seconds_str(const fc::Timestamp& t) {
  const auto date = t.date();
  int year = static_cast<int>(date.year());
  // The buffer has room for four year digits and no sign, so year 12345 or a negative year must
  // leave here.
  if (year < 0 || year > 9999) return new_str(format_timestamp_seconds(t));
  // Holds exactly the 19 characters of 2024-01-31T08:05:09, with no terminator; the length goes
  // along in the string_view below. The fraction of a second is left out.
  char text[19];
  put_digits(text, static_cast<unsigned>(year), 4);
  text[4] = '-';
  put_digits(text + 5, static_cast<unsigned>(date.month()), 2);
  text[7] = '-';
  put_digits(text + 8, static_cast<unsigned>(date.day()), 2);
  text[10] = 'T';
  put_digits(text + 11, t.hour(), 2);
  text[13] = ':';
  put_digits(text + 14, t.minute(), 2);
  text[16] = ':';
  put_digits(text + 17, t.second(), 2);
  return new_str(std::string_view(text, sizeof text));
}

// Rows come grouped by series: consecutive rows share one str object.
struct SeriesTexts {
  // Points at the id inside a caller's row, not at a copy, so the rows must stay in place while
  // this object is used.
  const std::string* last = nullptr;
  Ref text;
  Ref get(const std::string& id) {
    // Compares with the previous row only. Ids in the order A, A, B make two objects; A, B, A make
    // three, which is still correct but shares nothing.
    if (!last || *last != id) {
      text = new_str(id);
      last = &id;
    }
    return text;
  }
};

}  // namespace

std::string format_timestamp_seconds(const fc::Timestamp& t) {
  fc::Timestamp whole = t;
  // Removes the part below one second: 1,500,000,000 nanoseconds become 1,000,000,000. It cuts,
  // and does not round.
  whole.nanos_of_day -= whole.nanos_of_day % datetime::kNanosPerSecond;
  return datetime::format_datetime(whole, 'T');
}

std::string format_timestamp_display(const fc::Timestamp& t) { return datetime::format_datetime(t, 'T'); }

Ref float_dict(const std::map<std::string, double>& values) {
  PyObject* dict = PyDict_New();
  if (!dict) throw InternalFailure("could not create a dict");
  // Taking ownership before the loop means a throw part way through releases the dict.
  Ref out = Ref::steal(dict);
  for (const auto& [name, value] : values) {
    Ref key = new_str(name);
    Ref number = new_float(value);
    // PyDict_SetItem takes its own references, so key and number can be released at the end of
    // each pass.
    if (PyDict_SetItem(dict, key.get(), number.get()) < 0) throw InternalFailure("could not fill a dict");
  }
  return out;
}

Outcome prediction_tuples(std::span<const fc::ForecastPrediction> predictions, TimestampText form) {
  // Lives outside the lambda so that the last id is remembered from row to row.
  SeriesTexts series_texts;
  return list_by(predictions, [&](const fc::ForecastPrediction& p) {
    Ref ts = form == TimestampText::kSeconds ? timestamp_seconds_str(p.timestamp)
                                             : new_str(format_timestamp_display(p.timestamp));
    // The model name is passed as a view into the prediction, which outlives the building of the
    // row.
    return std::tuple{series_texts.get(p.series_id), std::move(ts), p.horizon, std::string_view(p.model), p.mean};
  });
}

// Frame rows use the whole-second form without a choice, and series text is shared as in
// prediction_tuples.
Outcome frame_row_tuples(std::span<const fc::ForecastRow> rows) {
  SeriesTexts series_texts;
  return list_by(rows, [&](const fc::ForecastRow& r) {
    return std::tuple{series_texts.get(r.series_id), timestamp_seconds_str(r.timestamp), r.target};
  });
}

}  // namespace venlora::py::forecast
