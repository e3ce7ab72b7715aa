#pragma once
// Argument matching against a callable's parameters, and the conversions that
// every body shares.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "py/runtime/interface_ids.hpp"
#include "py/runtime/results.hpp"
#include "py/runtime/runtime.hpp"

namespace venlora::py {

template <class T>
class SharedBorrow;

struct ArgumentSpec {
  std::string function_name;            // "wrmsse_value", or "__new__" for constructors
  std::string class_name;               // empty for module functions
  std::vector<std::string> parameters;  // in signature order, receiver excluded
  std::size_t required = 0;             // leading parameters without a default

  // Reads the parameter list of a signature line: "a, b=1, c=None".
  static ArgumentSpec from_signature(std::string_view function_name, std::string_view params,
                                     std::string_view class_name = {});
  std::string describe() const;  // "name()" or "Class.name()"
};

inline constexpr std::size_t kMaxParameters = 64;

// The matched arguments of one call: borrowed references, or null when not given.
struct Slots {
  std::array<PyObject*, kMaxParameters> items{};
  PyObject* operator[](std::size_t i) const { return items[i]; }
};

PyResult<Slots> match_vector_arguments(const ArgumentSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kwnames);
PyResult<Slots> match_tuple_dict_arguments(const ArgumentSpec& spec, PyObject* args, PyObject* kwargs);

// The error for a failed conversion of one argument: a plain TypeError gets the
// "argument 'name': " prefix (keeping its cause); anything else is unchanged.
PendingException wrap_argument_error(std::string_view parameter, PendingException error);

// "'<type>' object cannot be converted to '<kind>'"
PendingException type_mismatch(PyObject* object, std::string_view kind);
std::string type_qualname(PyObject* object);

// Shared conversions (their errors are the inner ones, before wrapping).
PyResult<std::uint64_t> to_u64(PyObject* o);
PyResult<std::int64_t> to_i64(PyObject* o);
PyResult<std::uint32_t> to_u32(PyObject* o);
PyResult<std::uint8_t> to_u8(PyObject* o);
PyResult<std::int8_t> to_i8(PyObject* o);
PyResult<double> to_f64(PyObject* o);
PyResult<bool> to_bool(PyObject* o);
PyResult<std::string> to_text(PyObject* o);
// The str's UTF-8 in place, valid while the str lives (a str never changes):
// no copy of a long text is made while attached.
PyResult<std::string_view> to_text_view(PyObject* o);
// A str or an object whose file-system path is a str; every path argument
// goes through it, so a NUL inside is refused as Python's open refuses it.
PyResult<std::string> to_path(PyObject* o);

// Iterates a sequence argument (a str is refused), converting each item.
template <class Conv>
auto to_list(PyObject* o, Conv&& conv) -> PyResult<std::vector<typename std::invoke_result_t<Conv, PyObject*>::value_type>>;

// The items of a tuple of exactly n elements (borrowed). A tuple of another
// length is a ValueError, which keeps no argument name.
PyResult<std::vector<PyObject*>> to_tuple(PyObject* o, std::size_t n);
// The same, with a tuple of another length a TypeError, so that the error
// names the argument like every other conversion failure.
PyResult<std::vector<PyObject*>> to_exact_tuple(PyObject* o, std::size_t n);

PyResult<std::vector<double>> to_f64_list(PyObject* o);
PyResult<std::vector<std::string>> to_text_list(PyObject* o);

// One argument read into a place of the value being built (see Call::read).
template <class A, class Conv, class T>
struct Into {
  A arg;
  Conv conv;
  T& out;
};
template <class A, class Conv, class T>
Into(A, Conv, T&) -> Into<A, Conv, T>;

// One body call: its ArgumentSpec and the matched slots. Arguments are read
// through the generated parameter constants (args::<Callable>::<parameter>),
// whose type says how the parameter may be absent; conversion errors get the
// argument-error wrapping.
struct Call {
  const ArgumentSpec& spec;
  Slots slots;

  template <class A>
  bool given(const A& a) const { return slots[a.index] != nullptr; }
  // A parameter whose default is None: None and absence are both "not given".
  bool present(NoneDefaultArg a) const { return slots[a.index] != nullptr && slots[a.index] != Py_None; }

  template <class Conv>
  auto required(RequiredArg a, Conv&& conv) const -> std::invoke_result_t<Conv, PyObject*> {
    return convert(a.index, std::forward<Conv>(conv));
  }
  // A parameter with a non-None default: absence takes the default, None is converted.
  template <class Conv, class T>
  auto with_default(const DefaultArg<T>& a, Conv&& conv) const -> std::invoke_result_t<Conv, PyObject*> {
    using R = std::invoke_result_t<Conv, PyObject*>;
    if (!given(a)) return R(std::in_place, a.value);
    return convert(a.index, std::forward<Conv>(conv));
  }
  // Reads several arguments into their places, in the order given, stopping
  // at the first failure: call.read(Into{A::range, to_f64, config.range}, ...).
  template <class... F>
  PyResult<void> read(const F&... fields) const {
    std::optional<PendingException> error;
    auto step = [&](const auto& f) {
      auto r = get(f.arg, f.conv);
      if (!r) {
        error = std::move(r.error());
        return false;
      }
      f.out = std::move(*r);
      return true;
    };
    (step(fields) && ...);
    if (error) return std::unexpected(std::move(*error));
    return {};
  }
  // The argument by how it may be absent: required, with its default, or as an optional.
  template <class Conv>
  auto get(RequiredArg a, Conv&& conv) const { return required(a, std::forward<Conv>(conv)); }
  template <class Conv, class T>
  auto get(const DefaultArg<T>& a, Conv&& conv) const { return with_default(a, std::forward<Conv>(conv)); }
  template <class Conv>
  auto get(NoneDefaultArg a, Conv&& conv) const { return optional(a, std::forward<Conv>(conv)); }

  // An instance of one of our classes, borrowed shared for the call; a wrong
  // type or a held exclusive borrow is reported under the parameter's name.
  // (Defined in classes.hpp.)
  template <class T>
  PyResult<SharedBorrow<T>> instance(RequiredArg a) const;
  // The same for a parameter whose default is None: nullopt when not given.
  template <class T>
  PyResult<std::optional<SharedBorrow<T>>> instance(NoneDefaultArg a) const;
  // The argument object itself (borrowed), for bodies that hand it on as it is.
  PyObject* object(RequiredArg a) const { return slots[a.index]; }

  // A parameter whose default is None.
  template <class Conv>
  auto optional(NoneDefaultArg a, Conv&& conv) const
      -> PyResult<std::optional<typename std::invoke_result_t<Conv, PyObject*>::value_type>> {
    using T = typename std::invoke_result_t<Conv, PyObject*>::value_type;
    if (!present(a)) return std::optional<T>{};
    auto r = convert(a.index, std::forward<Conv>(conv));
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }

 private:
  template <class Conv>
  auto convert(std::size_t i, Conv&& conv) const -> std::invoke_result_t<Conv, PyObject*> {
    auto r = conv(slots[i]);
    if (!r) return std::unexpected(wrap_argument_error(spec.parameters[i], std::move(r.error())));
    return r;
  }
};

template <class Conv>
auto to_list(PyObject* o, Conv&& conv) -> PyResult<std::vector<typename std::invoke_result_t<Conv, PyObject*>::value_type>> {
  using T = typename std::invoke_result_t<Conv, PyObject*>::value_type;
  if (PyUnicode_Check(o)) return type_error("a str is not accepted where a list is expected");
  if (!PySequence_Check(o)) return std::unexpected(type_mismatch(o, "Sequence"));
  std::vector<T> out;
  Py_ssize_t hint = PyObject_LengthHint(o, 0);
  if (hint < 0) {
    PyErr_Clear();
    hint = 0;
  }
  out.reserve(static_cast<std::size_t>(hint));
  PyObject* it = PyObject_GetIter(o);
  if (!it) return std::unexpected(fetch_error());
  Ref iter = Ref::steal(it);
  while (PyObject* raw = PyIter_Next(it)) {
    Ref item = Ref::steal(raw);
    auto v = conv(raw);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  if (PyErr_Occurred()) return std::unexpected(fetch_error());
  return out;
}

}  // namespace venlora::py
