// A development-only module that reaches the binding runtime's failure paths
// and shared conversions directly; it is never installed with the package.
#include <chrono>
#include <climits>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "py/runtime/args.hpp"
#include "py/runtime/classes.hpp"
#include "py/runtime/numpy.hpp"
#include "py/runtime/runtime.hpp"

namespace venlora::py {

// These two are declared in the named namespace rather than the anonymous one below, so they have
// external linkage and the method table can take their addresses.
PyObject* directml_software_adapter(PyObject*, PyObject* args, PyObject* kwargs);
PyObject* directml_counters(PyObject*, PyObject*);

namespace {

// Common shell of the fastcall functions below. Arguments are matched against the spec first, and
// a mismatch returns as an error without running the body, so a body may read its required slots
// directly.
template <class Body>
PyObject* vector_call(const ArgumentSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      Body body) {
  return guarded_entry([&]() -> Outcome {
    // PyVectorcall_NARGS clears the offset flag that a vectorcall count can carry in its top bit;
    // a plain count passes through unchanged.
    auto slots = match_vector_arguments(spec, args, PyVectorcall_NARGS(nargs), kwnames);
    if (!slots) return std::unexpected(std::move(slots.error()));
    Call call{spec, *slots};
    return body(call);
  });
}

PyObject* internal_failure(PyObject*, PyObject*) {
  return guarded_entry([]() -> Outcome { throw InternalFailure("forced internal failure"); });
}

PyObject* internal_failure_opaque(PyObject*, PyObject*) {
  // An int does not derive from std::exception, so a handler for that base cannot catch it and no
  // message can be read from it. This takes a different failure path from internal_failure, which
  // throws a typed exception with text.
  return guarded_entry([]() -> Outcome { throw 42; });
}

// Calls fn(); a NativeInternalError raised inside resumes as an internal failure.
PyObject* call_and_fetch(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // A function-local static, here and in the functions below: the signature text is parsed once,
  // on the first call, and the spec is then shared by later calls.
  static const ArgumentSpec spec = ArgumentSpec::from_signature("call_and_fetch", "fn");
  return vector_call(spec, args, nargs, kwnames, [](const Call& call) -> Outcome {
    PyObject* r = PyObject_CallNoArgs(call.slots[0]);
    // A null result means fn left a Python exception pending; it is taken out of the interpreter
    // and carried as the error value.
    if (!r) return std::unexpected(fetch_error());
    // PyObject_CallNoArgs returns a new reference, so ownership is taken over rather than added
    // to.
    return Ref::steal(r);
  });
}

// The body reads nothing, so the outcome depends only on how the arguments match the three names.
PyObject* three_required(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const ArgumentSpec spec = ArgumentSpec::from_signature("three_required", "a, b, c");
  return vector_call(spec, args, nargs, kwnames, [](const Call&) -> Outcome { return Ref::borrow(Py_None); });
}

PyObject* two_required(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const ArgumentSpec spec = ArgumentSpec::from_signature("two_required", "a, b");
  return vector_call(spec, args, nargs, kwnames, [](const Call&) -> Outcome { return Ref::borrow(Py_None); });
}

// Matches like a constructor of a class named SpatialLagRegressor.
PyObject* constructor_like(PyObject*, PyObject* args, PyObject* kwargs) {
  // The third argument supplies the class name that goes with __new__. Only x must be given, since
  // y has a default.
  static const ArgumentSpec spec = ArgumentSpec::from_signature("__new__", "x, y=None", "SpatialLagRegressor");
  return guarded_entry([&]() -> Outcome {
    auto slots = match_tuple_dict_arguments(spec, args, kwargs);
    if (!slots) return std::unexpected(std::move(slots.error()));
    return Ref::borrow(Py_None);
  });
}

// T is deduced from both arguments, so the maker must accept exactly the type that the conversion
// yields. A failed conversion passes its error on and make is not called; a null from make goes
// through checked.
template <class T>
Outcome box(PyResult<T> r, PyObject* (*make)(T)) {
  if (!r) return std::unexpected(std::move(r.error()));
  return checked(make(*r));
}

// These wrappers give box exact parameter types. std::uint64_t, for example, may be unsigned long
// where the C API function takes unsigned long long, and deduction would then fail.
PyObject* long_from_u64(std::uint64_t v) { return PyLong_FromUnsignedLongLong(v); }
PyObject* long_from_i64(std::int64_t v) { return PyLong_FromLongLong(v); }
PyObject* long_from_u8(std::uint8_t v) { return PyLong_FromLong(v); }
PyObject* float_from(double v) { return PyFloat_FromDouble(v); }
PyObject* bool_from(bool v) { return PyBool_FromLong(v); }

// convert(kind, value): runs one shared conversion, wrapping its error as a
// body would for a parameter named "value".
PyObject* convert(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const ArgumentSpec spec = ArgumentSpec::from_signature("convert", "kind, value");
  return vector_call(spec, args, nargs, kwnames, [](const Call& call) -> Outcome {
    auto kind = call.required(RequiredArg{0}, to_text);
    if (!kind) return std::unexpected(std::move(kind.error()));
    // Returns the same result type it receives, so one lambda serves conversions of different
    // types; only the error is changed, to name the parameter "value".
    auto wrap = [&](auto r) -> decltype(r) {
      if (!r) return std::unexpected(wrap_argument_error("value", std::move(r.error())));
      return r;
    };
    // Taken raw, because which converter applies is known only once kind has been compared.
    PyObject* v = call.slots[1];
    const std::string& k = *kind;
    if (k == "u64") return box(wrap(to_u64(v)), long_from_u64);
    if (k == "i64") return box(wrap(to_i64(v)), long_from_i64);
    if (k == "u8") return box(wrap(to_u8(v)), long_from_u8);
    if (k == "f64") return box(wrap(to_f64(v)), float_from);
    if (k == "bool") return box(wrap(to_bool(v)), bool_from);
    // new_str and new_f64_array already return an Outcome, so text and lists do not go through
    // box.
    if (k == "text") {
      auto t = wrap(to_text(v));
      if (!t) return std::unexpected(std::move(t.error()));
      return new_str(*t);
    }
    if (k == "f64_list") {
      auto l = wrap(to_f64_list(v));
      if (!l) return std::unexpected(std::move(l.error()));
      return new_f64_array(*l);
    }
    // Arrays: "<element>:<ndim>", answered with (shape, sum of elements as float).
    for (auto [name, element] : {std::pair{"f64", ArrayElement::Float64}, std::pair{"bool", ArrayElement::Bool},
                                 std::pair{"u64", ArrayElement::UInt64}}) {
      for (int nd = 1; nd <= 3; ++nd) {
        // The accepted spelling uses underscores: array_f64_2 asks for a two-dimensional float64
        // array. Three elements and three dimension counts give nine names.
        if (k != fmt::format("array_{}_{}", name, nd)) continue;
        auto a = wrap(to_array(v, element, nd));
        if (!a) return std::unexpected(std::move(a.error()));
        double sum = 0;
        // A one-dimensional array has no second extent to read, so n1 becomes 1 and the inner loop
        // runs once per element.
        std::int64_t n0 = a->shape[0], n1 = nd > 1 ? a->shape[1] : 1;
        for (std::int64_t i = 0; i < n0; ++i)
          for (std::int64_t j = 0; j < n1; ++j) {
            // Strides count bytes, hence the char pointer. In a contiguous 2 by 3 array of doubles
            // they are 24 and 8, so i=1, j=2 lands 24 + 16 = 40 bytes in, on the sixth element.
            // Stepping by strides also reads non-contiguous views correctly.
            const char* p = a->data + i * a->strides[0] + (nd > 1 ? j * a->strides[1] : 0);
            // Everything is summed as double: true counts as 1, and unsigned integers above 2^53
            // may be rounded.
            if (element == ArrayElement::Float64) sum += *reinterpret_cast<const double*>(p);
            else if (element == ArrayElement::UInt64) sum += static_cast<double>(*reinterpret_cast<const std::uint64_t*>(p));
            else sum += *reinterpret_cast<const bool*>(p) ? 1.0 : 0.0;
          }
        // The L format reads a long long from the variable arguments, so the cast must match it
        // exactly.
        return checked(Py_BuildValue("(Ld)", static_cast<long long>(a->size()), sum));
      }
    }
    return value_error("unknown conversion kind");
  });
}


// Probes of the borrow flag: hold a borrow for a while, detached.
struct BorrowProbe {
  // Number of completed hold calls; read only reports it.
  int value = 0;
};
// Counterpart of BorrowProbe with thread_bound set to true. No method changes its value, so it
// stays 0.
struct OwnedProbe {
  int value = 0;
};

}  // namespace

// A specialisation must sit in a namespace enclosing the primary template, so the anonymous
// namespace is closed around these two. definition() is only declared here because its body needs
// the method tables further down.
template <>
struct PyClass<BorrowProbe> {
  static const ClassDefinition& definition();
  // One cell per class for the whole process, handed to get_or_create_type_object when the module
  // is initialised.
  static inline ClassTypeCell cell;
  static constexpr bool thread_bound = false;
};
template <>
struct PyClass<OwnedProbe> {
  static const ClassDefinition& definition();
  static inline ClassTypeCell cell;
  static constexpr bool thread_bound = true;
};

namespace {

// The addresses of these signatures are used as template arguments, which requires objects with
// static storage. An empty last string declares no parameters.
constexpr CallableSignature kProbeNew{"BorrowProbe", "__new__", ""};
constexpr CallableSignature kProbeHold{"BorrowProbe", "hold", "seconds"};
constexpr CallableSignature kProbeRead{"BorrowProbe", "read", "seconds"};
constexpr CallableSignature kOwnedNew{"OwnedProbe", "__new__", ""};

// The sleeping lambda touches no Python object, which code run detached from the interpreter must
// not do. A zero or negative duration returns at once.
void sleep_detached(double seconds) {
  detached([&] { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); });
}

// The type received from the constructor is passed on, so the instance is made with that type
// rather than a fixed one.
Outcome probe_new(PyTypeObject* type, const Call&) { return into_py_object_of_type(BorrowProbe{}, type); }
Outcome owned_new(PyTypeObject* type, const Call&) { return into_py_object_of_type(OwnedProbe{}, type); }

// The mutable borrow is taken first and lives until return, so it spans the whole sleep and an
// overlapping call on the same object meets it. A borrow error is therefore reported ahead of a
// bad seconds argument.
Outcome probe_hold(PyObject* self, const Call& call) {
  auto probe = extract_mut<BorrowProbe>(self);
  if (!probe) return std::unexpected(std::move(probe.error()));
  auto seconds = call.required(RequiredArg{0}, to_f64);
  if (!seconds) return std::unexpected(std::move(seconds.error()));
  sleep_detached(*seconds);
  // Incremented after the sleep, with the borrow still held, and the new value is returned: 1 from
  // the first hold, 2 from the second.
  return checked(PyLong_FromLong(++(*probe)->value));
}

// Same order as probe_hold, but through extract_ref, and the value is left as it was.
Outcome probe_read(PyObject* self, const Call& call) {
  auto probe = extract_ref<BorrowProbe>(self);
  if (!probe) return std::unexpected(std::move(probe.error()));
  auto seconds = call.required(RequiredArg{0}, to_f64);
  if (!seconds) return std::unexpected(std::move(seconds.error()));
  sleep_detached(*seconds);
  return checked(PyLong_FromLong((*probe)->value));
}

Outcome owned_value(PyObject* self) {
  auto probe = extract_ref<OwnedProbe>(self);
  if (!probe) return std::unexpected(std::move(probe.error()));
  return checked(PyLong_FromLong((*probe)->value));
}

// The flags must agree with the signature of each wrapped entry. CPython takes the docstring text
// before the "--" line as the method's text signature, and the null row ends the table.
PyMethodDef probe_methods[] = {
    {"hold", as_cfunction(method_entry<&kProbeHold, probe_hold>), METH_FASTCALL | METH_KEYWORDS, "hold($self, seconds)\n--\n\n"},
    {"read", as_cfunction(method_entry<&kProbeRead, probe_read>), METH_FASTCALL | METH_KEYWORDS, "read($self, seconds)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef owned_methods[] = {
    {"value", noargs_method_entry<owned_value>, METH_NOARGS, "value($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

const ClassDefinition& PyClass<BorrowProbe>::definition() {
  // Built on first use and kept for the life of the process, so the address taken at module
  // initialisation stays valid. The size is that of ClassInstance, the whole Python object, not of
  // the bare probe.
  static const ClassDefinition def{"BorrowProbe", "BorrowProbe()\n--\n\n", constructor_entry<&kProbeNew, probe_new>,
                                   dealloc_instance<BorrowProbe>, sizeof(ClassInstance<BorrowProbe>), probe_methods,
                                   nullptr, nullptr};
  return def;
}
const ClassDefinition& PyClass<OwnedProbe>::definition() {
  static const ClassDefinition def{"OwnedProbe", "OwnedProbe()\n--\n\n", constructor_entry<&kOwnedNew, owned_new>,
                                   dealloc_instance<OwnedProbe>, sizeof(ClassInstance<OwnedProbe>), owned_methods,
                                   nullptr, "_native::NativeOwnedProbe"};
  return def;
}

namespace {

#ifdef VENLORA_SANITIZED
// Planted faults that a sanitized build must report: the sanitizer scripts
// call them in a child process and fail unless it dies with a report.
PyObject* sanitizer_canary(PyObject*, PyObject* arg) {
  const char* kind = PyUnicode_Check(arg) ? PyUnicode_AsUTF8(arg) : nullptr;
  if (!kind) return nullptr;
  std::string_view k(kind);
  long out = 0;
  if (k == "undefined") {
    // Volatile keeps the compiler from working out the sum in advance, so the signed overflow
    // happens at run time.
    volatile int big = INT_MAX;
    out = big + 1;
  } else if (k == "address") {
    // A read after free: only ASan sees it (UBSan would report an overflow first).
    int* p = new int[4]{};
    delete[] p;
    // Reading through a volatile pointer stops the compiler from linking it to the deleted block
    // and dropping the load.
    int* volatile freed = p;
    out = *freed;
  } else if (k == "race") {
    int counter = 0;
    // Volatile forces a real load and store on each pass but gives no synchronisation, so the two
    // threads' increments conflict.
    volatile int* c = &counter;
    auto bump = [c] {
      for (int i = 0; i < 1000; ++i) *c = *c + 1;
    };
    std::thread a(bump), b(bump);
    // Both threads point at a local variable, so they must finish before it is read or goes out of
    // scope.
    a.join();
    b.join();
    out = counter;
  } else {
    PyErr_SetString(PyExc_ValueError, "unknown canary");
    return nullptr;
  }
  return PyLong_FromLong(out);
}
#endif

// Functions with a keyword signature are cast through void (*)() to avoid a mismatched function
// type warning; the flags tell CPython which signature to call.
PyMethodDef methods[] = {
#ifdef VENLORA_SANITIZED
    {"sanitizer_canary", sanitizer_canary, METH_O, nullptr},
#endif
    {"internal_failure", internal_failure, METH_NOARGS, nullptr},
    {"internal_failure_opaque", internal_failure_opaque, METH_NOARGS, nullptr},
    {"call_and_fetch", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(call_and_fetch)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"three_required", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(three_required)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"two_required", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(two_required)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"constructor_like", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(constructor_like)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"convert", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(convert)), METH_FASTCALL | METH_KEYWORDS,
     nullptr},
    {"directml_software_adapter", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(directml_software_adapter)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"directml_counters", directml_counters, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// A size of -1 says the module keeps its state in globals, as the static type cells do, and cannot
// be initialised separately per sub-interpreter.
PyModuleDef testing_def = {PyModuleDef_HEAD_INIT, "_native_testing", "", -1, methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace venlora::py

extern "C" PyMODINIT_FUNC PyInit__native_testing(void) {
  using namespace venlora::py;
  PyObject* m = PyModule_Create(&testing_def);
  if (!m) return nullptr;
#ifdef Py_GIL_DISABLED
  // On a free-threaded build, importing an extension that does not declare this turns the GIL back
  // on.
  PyUnstable_Module_SetGIL(m, Py_MOD_GIL_NOT_USED);
#endif
  for (auto [def, cell] : {std::pair{&PyClass<BorrowProbe>::definition(), &PyClass<BorrowProbe>::cell},
                           std::pair{&PyClass<OwnedProbe>::definition(), &PyClass<OwnedProbe>::cell}}) {
    auto type = get_or_create_type_object(*cell, *def);
    // PyModule_AddObjectRef adds its own reference and does not consume the one passed in.
    if (!type || PyModule_AddObjectRef(m, def->name, reinterpret_cast<PyObject*>(*type)) < 0) {
      // A failed type creation carries its error as a value and must be raised here; a failed add
      // has already set the Python exception. Either way the half-built module is released.
      if (!type) raise_pending(std::move(type.error()));
      Py_DECREF(m);
      return nullptr;
    }
  }
  return m;
}
