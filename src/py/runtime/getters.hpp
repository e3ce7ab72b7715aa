#pragma once
// Property getters, one registration line each: a getter reads a member of the
// instance (a path of member pointers) or a function of it, under a shared
// borrow, and converts the value by its type (to_py).
#include <string>

#include "py/runtime/classes.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {

// "<Class> is not fitted"
template <class Native>
std::unexpected<PendingException> not_fitted() {
  return runtime_error(std::string(PyClass<Native>::name) + " is not fitted");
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

// A member of the fitted model, or "<Class> is not fitted" while it is absent:
// Model is &Native::model (a std::optional), Path leads from the model on.
//   r.noargs(Ids::intercept, fitted_getter<Native, &Native::model, &Model::intercept>)
template <class Native, auto Model, auto... Path>
Outcome fitted_getter(PyObject* self) {
  VL_PY(n, extract_ref<Native>(self));
  const auto& model = (**n).*Model;
  if (!model) return not_fitted<Native>();
  return to_py(detail::follow<Path...>(*model));
}

// The same for a function of the fitted model, F: const M& -> value.
template <class Native, auto Model, auto F>
Outcome fitted_computed_getter(PyObject* self) {
  VL_PY(n, extract_ref<Native>(self));
  const auto& model = (**n).*Model;
  if (!model) return not_fitted<Native>();
  return to_py(F(*model));
}

}  // namespace venlora::py
