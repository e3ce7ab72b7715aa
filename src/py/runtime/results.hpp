#pragma once
// Python values built from C++ values (new references; failures are
// internal), and to_py: the one conversion of a body's or getter's result,
// chosen by type and composing. Scalars and text map to int, float, bool and
// str; a vector is a list of its elements' values, a tuple a tuple of its
// members', an optional None when empty; a record with a declared JSON codec
// is its compact JSON text; a result with a mapped error type is its value or
// the mapped error; a ready Ref or Outcome is passed through.
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "py/runtime/runtime.hpp"
#include "support/json/codec.hpp"

namespace venlora::py {

Ref new_str(std::string_view text);
Ref new_float(double v);
Ref new_int(std::int64_t v);
Ref new_uint(std::uint64_t v);
Ref new_bool(bool v);
inline Ref none() { return Ref::borrow(Py_None); }

Ref list_of(std::span<const double> values);
Ref list_of(std::span<const float> values);
Ref list_of(std::span<const std::uint64_t> values);
Ref list_of(std::span<const std::int8_t> values);
Ref list_of(std::span<const std::string> values);
Ref list_of_lists(const std::vector<std::vector<double>>& rows);
// Rows of numbers as a list of float lists, looking at Ctrl-C every so many
// rows: tables of millions of rows take seconds to build while attached.
Outcome rows_of(std::span<const std::vector<float>> rows);
Outcome rows_of(std::span<const std::vector<double>> rows);

// A text of many megabytes as a str, looking at Ctrl-C between chunks of the
// copy: a result of hundreds of megabytes takes a good part of a second to
// copy, which a stop would otherwise wait for.
Outcome long_str(std::string_view text);

inline Ref optional_str(const std::optional<std::string>& text) { return text ? new_str(*text) : none(); }

// A record whose JSON form is declared through json::RecordTraits.
template <class T>
concept DeclaredRecord = requires { sizeof(json::Codec<T>); } &&
                         std::is_base_of_v<json::DeclaredCodec<T>, json::Codec<T>>;

namespace detail {
using WriteRecord = void (*)(json::Writer&, const void*);
Ref record_text(const void* value, WriteRecord write);  // compact
Ref new_list(std::size_t n);
void set_list_item(const Ref& list, std::size_t i, Ref item);
Ref new_tuple(std::size_t n);
void set_tuple_item(const Ref& tuple, std::size_t i, Ref item);
template <class T>
inline constexpr bool kFlatList = std::is_same_v<T, double> || std::is_same_v<T, float> ||
                                  std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int8_t> ||
                                  std::is_same_v<T, std::string>;
template <class T>
inline constexpr bool kNumberRows = std::is_same_v<T, std::vector<double>> || std::is_same_v<T, std::vector<float>>;
}  // namespace detail

inline Outcome to_py(Ref value) { return value; }
inline Outcome to_py(Outcome value) { return value; }
inline Outcome to_py(const std::string& v) { return new_str(v); }
inline Outcome to_py(std::string_view v) { return new_str(v); }
inline Outcome to_py(const char* v) { return new_str(v); }
inline Outcome to_py(double v) { return new_float(v); }
inline Outcome to_py(float v) { return new_float(v); }
inline Outcome to_py(bool v) { return new_bool(v); }
inline Outcome to_py(std::uint64_t v) { return new_uint(v); }
inline Outcome to_py(std::int64_t v) { return new_int(v); }
template <class T>
  requires detail::kFlatList<T>
Outcome to_py(std::span<const T> v) {
  return list_of(v);
}
template <class T>
Outcome to_py(const std::vector<T>& v);
template <class... T>
Outcome to_py(const std::tuple<T...>& v);
template <class T>
Outcome to_py(const std::optional<T>& v);
template <DeclaredRecord T>
Outcome to_py(const T& v);
template <class T, MappedError E>
Outcome to_py(const std::expected<T, E>& r);

template <class T>
Outcome to_py(const std::vector<T>& v) {
  if constexpr (detail::kFlatList<T>) {
    return list_of(std::span<const T>(v));
  } else if constexpr (detail::kNumberRows<T>) {
    return rows_of(std::span<const T>(v));
  } else {
    Ref list = detail::new_list(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      VL_PY(item, to_py(v[i]));
      detail::set_list_item(list, i, std::move(*item));
    }
    return list;
  }
}

template <class... T>
Outcome to_py(const std::tuple<T...>& v) {
  Ref tuple = detail::new_tuple(sizeof...(T));
  std::optional<PendingException> error;
  auto put = [&](std::size_t i, const auto& member) {
    if (error) return;
    auto item = to_py(member);
    if (item) detail::set_tuple_item(tuple, i, std::move(*item));
    else error = std::move(item.error());
  };
  std::size_t i = 0;
  std::apply([&](const auto&... members) { (put(i++, members), ...); }, v);
  if (error) return std::unexpected(std::move(*error));
  return tuple;
}

template <class T>
Outcome to_py(const std::optional<T>& v) {
  if (!v) return none();
  return to_py(*v);
}

// A core result: its value, or its error mapped by type.
template <class T, MappedError E>
Outcome to_py(const std::expected<T, E>& r) {
  if (!r) return std::unexpected(PendingException(to_pending(E(r.error()))));
  return to_py(*r);
}

// A list of make(item) for each item, each converted by type, without a
// vector of the converted values in between.
template <class Items, class Make>
Outcome list_by(const Items& items, Make&& make) {
  Ref list = detail::new_list(std::size(items));
  std::size_t i = 0;
  for (const auto& item : items) {
    VL_PY(value, to_py(make(item)));
    detail::set_list_item(list, i++, std::move(*value));
  }
  return list;
}

// The rows of a row-major buffer of `width` columns, as a list of float
// lists. Exact 0.0 and 1.0 share one float object each (compared by bit
// pattern, so -0.0 keeps its own): indicator-heavy rows spare the allocator.
struct RowMajorRows {
  std::span<const double> values;
  std::size_t rows = 0;
  std::size_t width = 0;
};
Outcome to_py(RowMajorRows rows);

template <DeclaredRecord T>
Outcome to_py(const T& v) {
  return detail::record_text(&v, [](json::Writer& w, const void* p) { json::Codec<T>::write(w, *static_cast<const T*>(p)); });
}

}  // namespace venlora::py
