#pragma once
// Property getters, one registration line each: a getter reads a member of the
// instance (a path of member pointers) or a function of it, under a shared
// borrow, and converts the value by its type.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "py/runtime/classes.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {

// The Python value of a C++ value, chosen by type; an optional is None when empty.
inline Outcome to_py(Ref value) { return value; }
inline Outcome to_py(Outcome value) { return value; }
inline Outcome to_py(const std::string& v) { return new_str(v); }
inline Outcome to_py(double v) { return new_float(v); }
inline Outcome to_py(bool v) { return new_bool(v); }
inline Outcome to_py(std::uint64_t v) { return new_uint(v); }
template <class T>
Outcome to_py(const std::vector<T>& v) {
  return list_of(std::span<const T>(v));
}
template <class T>
Outcome to_py(const std::optional<T>& v) {
  if (!v) return none();
  return to_py(*v);
}

namespace detail {
template <auto First, auto... Rest, class O>
const auto& follow(const O& o) {
  if constexpr (sizeof...(Rest) == 0) return o.*First;
  else return follow<Rest...>(o.*First);
}
}  // namespace detail

// reg.getter(Ids::loss, member_getter<NativeRegressor, &NativeRegressor::settings, &RegressorSettings::loss>)
template <class Native, auto... Path>
Outcome member_getter(PyObject* self) {
  VL_PY(n, extract_ref<Native>(self));
  return to_py(detail::follow<Path...>(**n));
}

// reg.getter(Ids::is_fitted, computed_getter<NativeRegressor, is_fitted>), F: const Native& -> value
template <class Native, auto F>
Outcome computed_getter(PyObject* self) {
  VL_PY(n, extract_ref<Native>(self));
  return to_py(F(**n));
}

}  // namespace venlora::py
