/*
 * Turns the arguments of a Python call into C++ values in two stages. A signature line is first
 * parsed into an ArgumentSpec, and the match functions use it to sort positional and keyword
 * arguments into slots by parameter position, with error texts in the style of Python's own. The
 * to_* converters then turn single objects into numbers, text or tuples. Failures travel as
 * PendingException values and not through the interpreter's error indicator, so each failing C API
 * call is followed by a fetch or a clear. The code calls the Python C API throughout and needs the
 * interpreter lock held.
 */
#include "py/runtime/args.hpp"

#include <limits>

#include <fmt/format.h>

#include "support/result.hpp"

namespace venlora::py {

// Splits the text at commas and keeps each name and the count of those without "=". For "values,
// horizon, alpha=0.1" it yields three parameters with required equal to 2. The default's text is
// dropped, so a body must supply the value itself when the slot is empty.
ArgumentSpec ArgumentSpec::from_signature(std::string_view function_name, std::string_view params,
                                          std::string_view class_name) {
  ArgumentSpec spec;
  spec.function_name = function_name;
  spec.class_name = class_name;
  bool defaults_started = false;
  std::size_t i = 0;
  while (i < params.size()) {
    // One parameter runs to the next comma outside quotes.
    std::size_t j = i;
    // A comma inside double quotes belongs to a default string and must not end the parameter.
    // Other brackets are not tracked, so a default written as a tuple would be split.
    bool quoted = false;
    for (; j < params.size(); ++j) {
      char c = params[j];
      if (c == '"') quoted = !quoted;
      if (c == ',' && !quoted) break;
    }
    std::string_view item = params.substr(i, j - i);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    // Without "=", find returns npos and substr then takes the whole item. Just leading spaces are
    // stripped, so a space before "=" would become part of the name and no keyword would match it.
    std::size_t eq = item.find('=');
    std::string_view name = item.substr(0, eq);
    if (!name.empty()) {
      spec.parameters.emplace_back(name);
      if (eq == std::string_view::npos) {
        // With required parameters first, required is both their number and the index of the first
        // optional one. check_missing depends on this when it scans the slots below it.
        VL_ASSERT(!defaults_started, "a required parameter follows one with a default");
        ++spec.required;
      } else {
        defaults_started = true;
      }
    }
    i = j + 1;
  }
  // The match functions write slots by parameter index without a further bound check, so the limit
  // is enforced once here.
  VL_ASSERT(spec.parameters.size() <= kMaxParameters, "too many parameters for one callable");
  return spec;
}

std::string ArgumentSpec::describe() const {
  if (!class_name.empty()) return fmt::format("{}.{}()", class_name, function_name);
  return fmt::format("{}()", function_name);
}

namespace argument_matching {
namespace {

// Follows Python's wording: one name gives 'a', two give 'a' and 'b', three give 'a', 'b', and
// 'c'.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() == 2) out += " and ";
      else if (i + 1 == names.size()) out += ", and ";
      else out += ", ";
    }
    out += '\'' + names[i] + '\'';
  }
  return out;
}

PendingException too_many_positional(const ArgumentSpec& spec, std::size_t given) {
  const char* verb = given == 1 ? "was" : "were";
  // Without optional parameters a single number is shown; otherwise the message gives the range
  // from required to the total. The verb "was" appears when one argument goes to a callable that
  // takes none.
  if (spec.required == spec.parameters.size()) {
    return {PyExc_TypeError,
            fmt::format("{} takes {} positional arguments but {} {} given", spec.describe(), spec.parameters.size(),
                        given, verb),
            {}};
  }
  return {PyExc_TypeError,
          fmt::format("{} takes from {} to {} positional arguments but {} {} given", spec.describe(), spec.required,
                      spec.parameters.size(), given, verb),
          {}};
}

// Fills the slot of one keyword argument.
std::optional<PendingException> match_keyword(const ArgumentSpec& spec, Slots& slots, PyObject* key, PyObject* value) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &size) : nullptr;
  if (text) {
    std::string_view name(text, static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < spec.parameters.size(); ++i) {
      if (spec.parameters[i] == name) {
        // Positional arguments are placed before keywords, so a filled slot means that the
        // parameter was already given, either by position or by an earlier keyword.
        if (slots.items[i]) {
          return PendingException{PyExc_TypeError,
                                  fmt::format("{} got multiple values for argument '{}'", spec.describe(), name), {}};
        }
        slots.items[i] = value;
        return std::nullopt;
      }
    }
  } else {
    // A key that is not a str, or one that cannot be encoded as UTF-8, can match no parameter. The
    // encoding error is dropped so that the caller sees the unexpected-keyword message instead.
    PyErr_Clear();
  }
  std::string shown = "<unprintable>";
  if (auto s = str_of(key)) shown = *s;
  return PendingException{PyExc_TypeError,
                          fmt::format("{} got an unexpected keyword argument '{}'", spec.describe(), shown), {}};
}

std::optional<PendingException> check_missing(const ArgumentSpec& spec, const Slots& slots, std::size_t positional) {
  if (positional >= spec.required) return std::nullopt;
  std::vector<std::string> missing;
  // Slots below positional are known to be filled, so the scan starts there. With three required
  // parameters, one positional argument and the third passed by keyword, just the second is
  // reported.
  for (std::size_t i = positional; i < spec.required; ++i)
    if (!slots.items[i]) missing.push_back(spec.parameters[i]);
  if (missing.empty()) return std::nullopt;
  return PendingException{PyExc_TypeError,
                          fmt::format("{} missing {} required positional {}: {}", spec.describe(), missing.size(),
                                      missing.size() == 1 ? "argument" : "arguments", quoted_list(missing)),
                          {}};
}

}  // namespace
}  // namespace argument_matching

// Matches a vectorcall argument array. Errors have a fixed order: too many positional arguments,
// then the first bad keyword, then missing ones. nargs must be the plain count, without the
// vectorcall offset flag, because it is used as an index.
PyResult<Slots> match_vector_arguments(const ArgumentSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kwnames) {
  using namespace argument_matching;
  Slots slots;
  std::size_t given = static_cast<std::size_t>(nargs);
  std::size_t n = spec.parameters.size();
  // The copy is capped at n so that surplus arguments cannot write beyond the parameters before
  // they are rejected.
  for (std::size_t i = 0; i < std::min(given, n); ++i) slots.items[i] = args[i];
  if (given > n) return std::unexpected(too_many_positional(spec, given));
  if (kwnames) {
    Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nk; ++k) {
      // In the vectorcall layout keyword values follow the positional ones in the same array, in
      // the order of kwnames.
      if (auto err = match_keyword(spec, slots, PyTuple_GET_ITEM(kwnames, k), args[nargs + k]))
        return std::unexpected(std::move(*err));
    }
  }
  if (auto err = check_missing(spec, slots, given)) return std::unexpected(std::move(*err));
  return slots;
}

// Does the same matching for the tuple and dict convention, with the same order of errors. kwargs
// may be null.
PyResult<Slots> match_tuple_dict_arguments(const ArgumentSpec& spec, PyObject* args, PyObject* kwargs) {
  using namespace argument_matching;
  Slots slots;
  std::size_t given = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
  std::size_t n = spec.parameters.size();
  for (std::size_t i = 0; i < std::min(given, n); ++i) slots.items[i] = PyTuple_GET_ITEM(args, i);
  if (given > n) return std::unexpected(too_many_positional(spec, given));
  if (kwargs) {
    Py_ssize_t pos = 0, size = PyDict_Size(kwargs);
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      // PyDict_Next may not be continued after the dict has changed size, so the size is compared
      // with the starting value before each pair is used.
      if (PyDict_Size(kwargs) != size) throw InternalFailure("dictionary changed size during iteration");
      if (auto err = match_keyword(spec, slots, key, value)) return std::unexpected(std::move(*err));
    }
  }
  if (auto err = check_missing(spec, slots, given)) return std::unexpected(std::move(*err));
  return slots;
}

// Adds the parameter name to a conversion error, for plain TypeErrors alone. The error is either a
// type with a message or an already raised exception object, and both forms are handled. A
// ValueError, an OverflowError or a subclass of TypeError passes through unchanged, since the type
// is compared by identity.
PendingException wrap_argument_error(std::string_view parameter, PendingException error) {
  if (!error.fetched) {
    if (error.type != PyExc_TypeError) return error;
    return {PyExc_TypeError, fmt::format("argument '{}': {}", parameter, error.message), {}};
  }
  PyObject* value = error.fetched.get();
  if (reinterpret_cast<PyObject*>(Py_TYPE(value)) != PyExc_TypeError) return error;
  std::string inner = "<unprintable>";
  if (auto s = str_of(value)) inner = *s;
  std::string text = fmt::format("argument '{}': {}", parameter, inner);
  Ref msg = new_str(text);
  PyObject* wrapped = PyObject_CallOneArg(PyExc_TypeError, msg.get());
  if (!wrapped) return fetch_error();
  Ref result = Ref::steal(wrapped);
  // The new exception replaces the old one, so an explicit cause is carried over to keep the chain
  // visible in tracebacks.
  if (PyObject* cause = PyException_GetCause(value)) PyException_SetCause(wrapped, cause);  // steals cause
  PyErr_Clear();
  return {nullptr, {}, std::move(result)};
}

// Used while composing error messages, so a failure yields a placeholder and clears the indicator
// rather than raising a second error. The returned string is copied from the name object before
// that object is released.
std::string type_qualname(PyObject* object) {
  PyObject* name = PyType_GetQualName(Py_TYPE(object));
  if (!name) {
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  Ref owned = Ref::steal(name);
  const char* u = PyUnicode_AsUTF8(name);
  if (!u) {
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  return u;
}

PendingException type_mismatch(PyObject* object, std::string_view kind) {
  return {PyExc_TypeError, fmt::format("'{}' object cannot be converted to '{}'", type_qualname(object), kind), {}};
}

// PyNumber_Index accepts ints and objects with __index__ and rejects floats, so 2.0 is a TypeError
// and not 2. A negative value fails in the conversion with an OverflowError.
PyResult<std::uint64_t> to_u64(PyObject* o) {
  PyObject* index = PyNumber_Index(o);
  if (!index) return std::unexpected(fetch_error());
  Ref owned = Ref::steal(index);
  unsigned long long v = PyLong_AsUnsignedLongLong(index);
  // The error marker has the same bits as the valid value 2^64 - 1, so the indicator decides which
  // of the two it is.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::unexpected(fetch_error());
  return static_cast<std::uint64_t>(v);
}

PyResult<std::int64_t> to_i64(PyObject* o) {
  PyObject* index = PyNumber_Index(o);
  if (!index) return std::unexpected(fetch_error());
  Ref owned = Ref::steal(index);
  long long v = PyLong_AsLongLong(index);
  if (v == -1 && PyErr_Occurred()) return std::unexpected(fetch_error());
  return static_cast<std::int64_t>(v);
}

namespace argument_matching {
namespace {
// Reads a long and then checks the range of the small type. For std::uint8_t, 300 fits a long and
// gets the fixed message, while a value too large for a long fails earlier with Python's own
// OverflowError.
template <class T>
PyResult<T> narrow_integer(PyObject* o) {
  PyObject* index = PyNumber_Index(o);
  if (!index) return std::unexpected(fetch_error());
  Ref owned = Ref::steal(index);
  long v = PyLong_AsLong(index);
  if (v == -1 && PyErr_Occurred()) return std::unexpected(fetch_error());
  if (v < static_cast<long>(std::numeric_limits<T>::min()) || v > static_cast<long>(std::numeric_limits<T>::max()))
    return pending(PyExc_OverflowError, "out of range integral type conversion attempted");
  return static_cast<T>(v);
}
}  // namespace
}  // namespace argument_matching

// Goes through long long instead of narrow_integer because long has 32 bits on Windows, where the
// upper limit 4294967295 would not fit.
PyResult<std::uint32_t> to_u32(PyObject* o) {
  PyObject* index = PyNumber_Index(o);
  if (!index) return std::unexpected(fetch_error());
  Ref owned = Ref::steal(index);
  long long v = PyLong_AsLongLong(index);
  if (v == -1 && PyErr_Occurred()) return std::unexpected(fetch_error());
  if (v < 0 || v > 0xFFFFFFFFll) return pending(PyExc_OverflowError, "out of range integral type conversion attempted");
  return static_cast<std::uint32_t>(v);
}

PyResult<std::uint8_t> to_u8(PyObject* o) { return argument_matching::narrow_integer<std::uint8_t>(o); }
PyResult<std::int8_t> to_i8(PyObject* o) { return argument_matching::narrow_integer<std::int8_t>(o); }

PyResult<double> to_f64(PyObject* o) {
  // Float objects, including subclasses, are read directly. Other objects go through
  // PyFloat_AsDouble, which accepts ints, so the result -1.0 needs the indicator check.
  if (PyFloat_Check(o)) return PyFloat_AS_DOUBLE(o);
  double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) return std::unexpected(fetch_error());
  return v;
}

namespace argument_matching {
namespace {
// NumPy's boolean scalar type, when NumPy is loaded (never imported from here).
PyTypeObject* numpy_bool_type() {
  static std::atomic<PyTypeObject*> cached{nullptr};
  if (PyTypeObject* t = cached.load(std::memory_order_acquire)) return t;
  PyObject* modules = PyImport_GetModuleDict();
  PyObject* np = modules ? PyDict_GetItemString(modules, "numpy") : nullptr;
  // A missing NumPy is not cached, so a later import is noticed on the next call. The module
  // reference is borrowed and is not released.
  if (!np) return nullptr;
  for (const char* name : {"bool_", "bool"}) {
    PyObject* t = PyObject_GetAttrString(np, name);
    if (!t) {
      PyErr_Clear();
      continue;
    }
    if (PyType_Check(t)) {
      // The reference from PyObject_GetAttrString is kept on purpose, so the cached type cannot be
      // freed.
      cached.store(reinterpret_cast<PyTypeObject*>(t), std::memory_order_release);  // kept for the process
      return reinterpret_cast<PyTypeObject*>(t);
    }
    Py_DECREF(t);
  }
  return nullptr;
}
}  // namespace
}  // namespace argument_matching

// Accepts True, False and NumPy's boolean scalar. Truthiness is not used, so 1, 0 or an empty list
// is a TypeError.
PyResult<bool> to_bool(PyObject* o) {
  using namespace argument_matching;
  if (o == Py_True) return true;
  if (o == Py_False) return false;
  PyTypeObject* np_bool = numpy_bool_type();
  if (np_bool && Py_TYPE(o) == np_bool) {
    auto* num = Py_TYPE(o)->tp_as_number;
    if (!num || !num->nb_bool)
      return type_error(fmt::format("object of type '{}' does not define a '__bool__' conversion", type_qualname(o)));
    int r = num->nb_bool(o);
    if (r < 0) return std::unexpected(fetch_error());
    return r != 0;
  }
  return std::unexpected(type_mismatch(o, "bool"));
}

// The view points into UTF-8 data owned by the str object and is valid only while that object
// lives. The size is explicit, so embedded NULs are kept. A lone surrogate cannot be encoded and
// gives an error.
PyResult<std::string_view> to_text_view(PyObject* o) {
  if (!PyUnicode_Check(o)) return std::unexpected(type_mismatch(o, "str"));
  Py_ssize_t size = 0;
  const char* u = PyUnicode_AsUTF8AndSize(o, &size);
  if (!u) return std::unexpected(fetch_error());
  return std::string_view(u, static_cast<std::size_t>(size));
}

PyResult<std::string> to_text(PyObject* o) {
  VL_PY(view, to_text_view(o));
  return std::string(*view);
}

PyResult<std::string> to_path(PyObject* o) {
  PyObject* fs = PyOS_FSPath(o);
  if (!fs) return std::unexpected(fetch_error());
  Ref owned = Ref::steal(fs);
  // PyOS_FSPath may also return bytes, which to_text rejects as not being a str. The text is
  // copied, so it outlives the temporary path object.
  VL_PY(text, to_text(fs));
  // The C library stops at a NUL: "m\0.json" would name the file "m".
  if (text->find('\0') != std::string::npos) return value_error("embedded null byte");
  return text;
}

namespace argument_matching {
namespace {
std::string tuple_length_message(std::size_t expected, std::size_t size) {
  return fmt::format("expected tuple of length {}, but got tuple of length {}", expected, size);
}

// The pointers are borrowed from the tuple and must not outlive it. The macro does no bounds
// check, so the caller must already have checked the length.
std::vector<PyObject*> tuple_items(PyObject* o, std::size_t n) {
  std::vector<PyObject*> items(n);
  for (std::size_t i = 0; i < n; ++i) items[i] = PyTuple_GET_ITEM(o, static_cast<Py_ssize_t>(i));
  return items;
}
}  // namespace
}  // namespace argument_matching

namespace argument_matching {
namespace {
// The two tuple conversions differ only in how a wrong length is raised.
PyResult<std::vector<PyObject*>> tuple_of_length(PyObject* o, std::size_t n, bool length_is_type_error) {
  if (!PyTuple_Check(o)) return std::unexpected(type_mismatch(o, "tuple"));
  std::size_t size = static_cast<std::size_t>(PyTuple_GET_SIZE(o));
  if (size != n) {
    if (length_is_type_error) return type_error(tuple_length_message(n, size));
    return value_error(tuple_length_message(n, size));
  }
  return tuple_items(o, n);
}
}  // namespace
}  // namespace argument_matching

// A wrong length is a ValueError here and a TypeError in to_exact_tuple. The choice also matters
// in wrap_argument_error, which adds the argument name to the TypeError alone.
PyResult<std::vector<PyObject*>> to_tuple(PyObject* o, std::size_t n) {
  return argument_matching::tuple_of_length(o, n, false);
}

PyResult<std::vector<PyObject*>> to_exact_tuple(PyObject* o, std::size_t n) {
  return argument_matching::tuple_of_length(o, n, true);
}

// The elements follow the rules of to_f64, so ints are accepted among them.
PyResult<std::vector<double>> to_f64_list(PyObject* o) { return to_list(o, to_f64); }
PyResult<std::vector<std::string>> to_text_list(PyObject* o) { return to_list(o, to_text); }

}  // namespace venlora::py
