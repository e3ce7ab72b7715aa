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

template <class F, RequiredArg Path>
Outcome save_local_artifact(PyObject* self, const Call& call) {
  VL_PY(model, extract_ref<F>(self));
  VL_PY(path, call.required(Path, to_path));
  auto saved = local::save_artifact(*path, **model);
  if (!saved)
    return runtime_error(fmt::format("failed to write {} artifact: {}", PyClass<F>::name, saved.error().message()));
  return none();
}

template <class F, RequiredArg Path>
Outcome load_local_artifact(PyObject*, const Call& call) {
  VL_PY(path, call.required(Path, to_path));
  auto record = local::load_artifact(std::type_identity<F>{}, *path);
  if (!record && record.error().is_io())
    return runtime_error(fmt::format("failed to read {} artifact: {}", PyClass<F>::name, record.error().message()));
  if (!record)
    return value_error(fmt::format("failed to parse {} artifact: {}", PyClass<F>::name, record.error().message()));
  return into_py_object(std::move(*record));
}

}  // namespace venlora::py
