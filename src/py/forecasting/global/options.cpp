/*
 * Converts the less common lag-model arguments from Python objects to C++ containers and carries
 * failures in both directions between the forecasting code and Python. The converters run while
 * the options are read, the splitter callback runs later inside the model build, and the error
 * conversion comes last, when that build has failed.
 */
#include "py/forecasting/global/options.hpp"

#include "core/error.hpp"
#include "py/booster/options.hpp"
#include "py/runtime/errors.hpp"

namespace venlora::py {

PyResult<std::vector<std::uint8_t>> to_percent_list(PyObject* o) { return to_list(o, to_u8); }

PyResult<std::map<std::string, std::vector<double>>> to_indicator_map(PyObject* o) {
  if (!PyDict_Check(o)) return std::unexpected(type_mismatch(o, "dict"));
  // A snapshot of the entries: converting a value may run Python code, and
  // other threads may change the dict meanwhile.
  PyObject* raw = PyDict_Items(o);
  if (!raw) return std::unexpected(fetch_error());
  // The pairs and their items are borrowed from this list, so the owner must live until the loop
  // ends.
  Ref entries = Ref::steal(raw);
  std::map<std::string, std::vector<double>> out;
  const Py_ssize_t n = PyList_GET_SIZE(raw);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyList_GET_ITEM(raw, i);
    VL_PY(key, to_text(PyTuple_GET_ITEM(pair, 0)));
    VL_PY(levels, to_f64_list(PyTuple_GET_ITEM(pair, 1)));
    out.insert_or_assign(std::move(*key), std::move(*levels));
  }
  return out;
}

forecasting::SplitterParser splitter_parser() {
  return [](const std::vector<std::string>& names) -> Result<std::vector<core::SplitterKind>, std::string> {
    auto parsed = parse_splitters(names);
    // Only the message text is kept, because the callback's error type is a string and not a
    // Python exception.
    if (!parsed) return std::unexpected(std::move(parsed.error().message));
    return std::move(*parsed);
  };
}

PendingException option_error(forecasting::LagOptionError error) {
  // A core error takes precedence. The plain message is used only without one, and then becomes a
  // ValueError.
  if (error.core) return to_pending(std::move(*error.core));
  return value_error(std::move(error.message)).error();
}

}  // namespace venlora::py
