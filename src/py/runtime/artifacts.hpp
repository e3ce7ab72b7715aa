#pragma once
// Save and load of a class's state, and its JSON text forms, for any core
// error type with a mapping: the path or text argument, the work without the
// interpreter, and the error mapped by its type unless the class's options
// give the texts its callers observe.
//
//   r.method(Ids::save, save_method<Native, &Native::model, core_save, Ids::save_args::path>);
//   r.method(Ids::load, load_method<core_load, from_model, Ids::load_args::path>);
//   r.noargs(Ids::to_json, to_json_method<Native, &Native::model, core_write>);
//   r.method(Ids::from_json, from_json_method<core_read, from_model, Ids::from_json_args::value>);
//
// Model is a member pointer to the saved state (a std::optional is "not
// fitted" while empty) or kWhole for the native value itself. Save(const M&,
// const std::string&) -> Result<void, E>; Load(const std::string&) ->
// Result<M, E>; Write(const M&) -> std::string or Result<std::string, E>;
// Read(const std::string&) -> Result<M, E> (functions or member functions);
// FromModel(M) -> Native, or PyResult<Native> where the loaded model must
// pass a check of the class's, or kWhole where the model is the native value.
//
// Options, each member optional: static PendingException save_error(E) and
// load_error(E) replace the mapping by type for that step.
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "py/runtime/args.hpp"
#include "py/runtime/classes.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/getters.hpp"

namespace venlora::py {

struct WholeNative {};
inline constexpr WholeNative kWhole{};

struct DefaultArtifactOptions {};

namespace detail {

template <class>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// The saved state of a native value, or "<Class> is not fitted".
template <class Native, auto Model>
auto saved_state(const Native& n) {
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(Model)>, WholeNative>) {
    return PyResult<const Native*>(&n);
  } else {
    const auto& member = n.*Model;
    using Member = std::remove_cvref_t<decltype(member)>;
    if constexpr (kIsOptional<Member>) {
      using R = PyResult<const typename Member::value_type*>;
      if (!member) return R(not_fitted<Native>());
      return R(&*member);
    } else {
      return PyResult<const Member*>(&member);
    }
  }
}

template <class Options, class E>
PendingException save_failure(E&& e) {
  if constexpr (requires { Options::save_error(std::forward<E>(e)); }) return Options::save_error(std::forward<E>(e));
  else return to_pending(std::forward<E>(e));
}

template <class Options, class E>
PendingException load_failure(E&& e) {
  if constexpr (requires { Options::load_error(std::forward<E>(e)); }) return Options::load_error(std::forward<E>(e));
  else return to_pending(std::forward<E>(e));
}

// A native value from a loaded model, through the class's check when FromModel has one.
template <auto FromModel, class M>
Outcome loaded_object(M&& model) {
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(FromModel)>, WholeNative>) {
    return into_py_object(std::forward<M>(model));
  } else if constexpr (requires(decltype(FromModel(std::forward<M>(model))) r) { r.has_value(); r.error(); }) {
    auto native = FromModel(std::forward<M>(model));
    if (!native) return std::unexpected(std::move(native.error()));
    return into_py_object(std::move(*native));
  } else {
    return into_py_object(FromModel(std::forward<M>(model)));
  }
}

}  // namespace detail

template <class Native, auto Model, auto Save, RequiredArg Path, class Options = DefaultArtifactOptions>
Outcome save_method(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(path, call.required(Path, to_path));
  VL_PY(state, (detail::saved_state<Native, Model>(**n)));
  auto saved = detached([&] { return std::invoke(Save, **state, *path); });
  if (!saved) return std::unexpected(detail::save_failure<Options>(std::move(saved.error())));
  return none();
}

template <auto Load, auto FromModel, RequiredArg Path, class Options = DefaultArtifactOptions>
Outcome load_method(PyObject*, const Call& call) {
  VL_PY(path, call.required(Path, to_path));
  auto model = detached([&] { return std::invoke(Load, *path); });
  if (!model) return std::unexpected(detail::load_failure<Options>(std::move(model.error())));
  return detail::loaded_object<FromModel>(std::move(*model));
}

template <class Native, auto Model, auto Write, class Options = DefaultArtifactOptions>
Outcome to_json_method(PyObject* self) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(state, (detail::saved_state<Native, Model>(**n)));
  auto text = detached([&] { return std::invoke(Write, **state); });
  if constexpr (std::is_convertible_v<decltype(text), std::string_view>) {
    return new_str(text);
  } else {
    if (!text) return std::unexpected(detail::save_failure<Options>(std::move(text.error())));
    return new_str(*text);
  }
}

template <auto Read, auto FromModel, RequiredArg Value, class Options = DefaultArtifactOptions>
Outcome from_json_method(PyObject*, const Call& call) {
  VL_PY(text, call.required(Value, to_text));
  auto model = detached([&] { return std::invoke(Read, *text); });
  if (!model) return std::unexpected(detail::load_failure<Options>(std::move(model.error())));
  return detail::loaded_object<FromModel>(std::move(*model));
}

}  // namespace venlora::py
