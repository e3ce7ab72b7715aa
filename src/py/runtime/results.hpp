#pragma once
// Python values built from C++ values (new references; failures are internal).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "py/runtime/runtime.hpp"

namespace venlora::py {

Ref new_str(std::string_view text);
Ref new_float(double v);
Ref new_int(std::int64_t v);
Ref new_uint(std::uint64_t v);
Ref new_bool(bool v);
inline Ref none() { return Ref::borrow(Py_None); }

Ref list_of(std::span<const double> values);
Ref list_of(std::span<const std::uint64_t> values);
Ref list_of(std::span<const std::int8_t> values);
Ref list_of(std::span<const std::string> values);
Ref list_of_lists(const std::vector<std::vector<double>>& rows);

template <class T>
Ref optional_list(const std::optional<std::vector<T>>& values) {
  if (!values) return none();
  return list_of(std::span<const T>(*values));
}
inline Ref optional_str(const std::optional<std::string>& text) { return text ? new_str(*text) : none(); }

}  // namespace venlora::py
