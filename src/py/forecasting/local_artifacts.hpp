#pragma once
// save and load of the two naive classes: the bare core record as compact
// JSON, written whole through a sibling temporary file and read back as taken
// (prediction checks what it relies on). Reading and writing fail with
// RuntimeError, parsing with ValueError, each text naming the class.
#include <string>

#include <fmt/format.h>

#include "forecasting/local/forecasters/naive_json.hpp"
#include "py/forecasting/local_forecasters.hpp"

namespace venlora::py {

inline std::string artifact_text(const local::NaiveForecaster& f) { return local::naive_forecaster_json(f); }
inline std::string artifact_text(const local::SeasonalNaiveForecaster& f) {
  return local::seasonal_naive_forecaster_json(f);
}
inline json::JsonResult<local::NaiveForecaster> parse_artifact(std::type_identity<local::NaiveForecaster>,
                                                               std::string_view text) {
  return local::parse_naive_forecaster_json(text);
}
inline json::JsonResult<local::SeasonalNaiveForecaster> parse_artifact(
    std::type_identity<local::SeasonalNaiveForecaster>, std::string_view text) {
  return local::parse_seasonal_naive_forecaster_json(text);
}

template <class F, RequiredArg Path>
Outcome save_local_artifact(PyObject* self, const Call& call) {
  VL_PY(model, extract_ref<F>(self));
  VL_PY(path, call.required(Path, to_path));
  std::string text = artifact_text(**model);
  auto saved = local::save_artifact_text(*path, text);
  if (!saved)
    return runtime_error(fmt::format("failed to write {} artifact: {}", PyClass<F>::name, saved.error().message()));
  return none();
}

template <class F, RequiredArg Path>
Outcome load_local_artifact(PyObject*, const Call& call) {
  VL_PY(path, call.required(Path, to_path));
  auto text = local::read_artifact_text(*path);
  if (!text)
    return runtime_error(fmt::format("failed to read {} artifact: {}", PyClass<F>::name, text.error().message()));
  auto record = parse_artifact(std::type_identity<F>{}, *text);
  if (!record)
    return value_error(fmt::format("failed to parse {} artifact: {}", PyClass<F>::name, record.error().message()));
  return into_py_object(std::move(*record));
}

}  // namespace venlora::py
