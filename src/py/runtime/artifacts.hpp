#pragma once
// The save and load methods of classes whose fitted state is one core model
// written to and read from a file: the path argument, the file work without
// the interpreter, and the I/O-aware error mapping.
#include <string>

#include "py/runtime/args.hpp"
#include "py/runtime/classes.hpp"
#include "py/runtime/errors.hpp"

namespace venlora::py {

// "<Class> is not fitted"
template <class Native>
std::unexpected<PendingException> not_fitted() {
  return runtime_error(std::string(PyClass<Native>::name) + " is not fitted");
}

// Model: &Native::model (a std::optional); Save(const M&, const std::string&) -> CoreResult<void>.
template <class Native, auto Model, auto Save, RequiredArg Path>
Outcome save_method(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(path, call.required(Path, to_path));
  const auto& model = (**n).*Model;
  if (!model) return not_fitted<Native>();
  auto saved = detached([&] { return Save(*model, *path); });
  if (!saved) return std::unexpected(map_core_error_with_io(std::move(saved.error())));
  return none();
}

// Load(const std::string&) -> CoreResult<M>; FromModel(M) -> Native.
template <auto Load, auto FromModel, RequiredArg Path>
Outcome load_method(PyObject*, const Call& call) {
  VL_PY(path, call.required(Path, to_path));
  auto model = detached([&] { return Load(*path); });
  if (!model) return std::unexpected(map_core_error_with_io(std::move(model.error())));
  return into_py_object(FromModel(std::move(*model)));
}

}  // namespace venlora::py
