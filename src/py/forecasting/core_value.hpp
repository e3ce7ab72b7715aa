#pragma once
// A core result as a body's result: the value, or the core error as its
// Python exception.
#include <utility>

#include "core/error.hpp"
#include "py/runtime/errors.hpp"

namespace venlora::py::forecast {

template <class T>
PyResult<T> core_value(core::CoreResult<T>&& r) {
  if (!r) return fail(r);
  return std::move(*r);
}

}  // namespace venlora::py::forecast
