// The module's only export and everything that importing it does.
#include <atomic>
#include <string>
#include <utility>

#include "py/runtime/interface.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/runtime.hpp"

namespace venlora::py {
namespace {

// Common path for functions that take arguments: look up the signature by index, match the raw
// vector into slots, then run the registered body. The work happens inside guarded_entry, which
// turns the Outcome into the plain pointer that CPython expects.
PyObject* vector_dispatch(std::size_t i, PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded_entry([&]() -> Outcome {
    const ArgumentSpec& spec = function_spec(i);
    // Keyword values follow the positional ones in args and their names are in kwnames. For f(1,
    // b=2) the positional count is 1, args holds two values and kwnames is ("b",).
    // PyVectorcall_NARGS removes the flag bit that a vectorcall count may carry.
    auto slots = match_vector_arguments(spec, args, PyVectorcall_NARGS(nargs), kwnames);
    if (!slots) return std::unexpected(std::move(slots.error()));
    Call call{spec, *slots};
    return function_body(i).vector(module, call);
  });
}

// No signature is matched here, since CPython itself rejects arguments to a METH_NOARGS function
// before this runs.
PyObject* noargs_dispatch(std::size_t i, PyObject* module) {
  return guarded_entry([&]() -> Outcome { return function_body(i).noargs(module); });
}

// Each function's own entry point only passes its index on.
template <std::size_t I>
PyObject* vector_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return vector_dispatch(I, module, args, nargs, kwnames);
}

template <std::size_t I>
PyObject* noargs_entry(PyObject* module, PyObject*) {
  return noargs_dispatch(I, module);
}

// Expands the index pack into a table of function pointers: indices 0, 1, 2 give the addresses of
// vector_entry<0>, vector_entry<1>, vector_entry<2>. A C function pointer has no room for captured
// data, so the index has to be part of the instantiated function.
template <std::size_t... I>
constexpr auto make_vector_entries(std::index_sequence<I...>) {
  return std::array<PyCFunctionFastWithKeywords, sizeof...(I)>{&vector_entry<I>...};
}
template <std::size_t... I>
constexpr auto make_noargs_entries(std::index_sequence<I...>) {
  return std::array<PyCFunction, sizeof...(I)>{&noargs_entry<I>...};
}
// Both tables span all function indices, although add_module_function takes a given function from
// just one of them. That keeps a single index valid for these tables, kModuleFunctions,
// function_spec and function_body.
constexpr auto kVectorEntries = make_vector_entries(std::make_index_sequence<kFunctionCount>{});
constexpr auto kNoArgsEntries = make_noargs_entries(std::make_index_sequence<kFunctionCount>{});

// The method table is null because init_native_module adds functions and classes at run time. The
// slots are null as well, which PyModule_Create2 requires: it refuses a definition that has slots.
PyModuleDef native_module_def = {
    PyModuleDef_HEAD_INIT, "_native", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Holds -1 until the first import claims it; interpreter ids start at 0, so the marker cannot
// clash with a real one.
std::atomic<std::int64_t> first_interpreter{-1};
OnceFlag module_once;
// Owns one reference to the finished module and is set only after the whole body has succeeded.
PyObject* cached_module = nullptr;

OnceFlag names_once;
PyObject* name_attr = nullptr;
PyObject* all_attr = nullptr;

void intern_names() {
  names_once.run([] {
    name_attr = PyUnicode_InternFromString("__name__");
    all_attr = PyUnicode_InternFromString("__all__");
    if (!name_attr || !all_attr) throw InternalFailure("could not intern attribute names");
    return true;
  });
}

// Returns the module's __all__ list as a borrowed pointer, creating an empty list if the attribute
// is missing. The caller must not release it.
PyResult<PyObject*> module_all_list(PyObject* module) {
  PyObject* all = PyObject_GetAttr(module, all_attr);
  if (all) {
    if (PyList_Check(all)) {
      Py_DECREF(all);  // the module keeps it alive
      return all;
    }
    // Takes ownership before the error is built, so the object lives while type_mismatch inspects
    // it and is released on return.
    Ref owned = Ref::steal(all);
    return std::unexpected(type_mismatch(all, "list"));
  }
  // Only a missing attribute leads to a new list; another exception is passed on. The
  // AttributeError must be cleared before further Python calls are made.
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return std::unexpected(fetch_error());
  PyErr_Clear();
  PyObject* list = PyList_New(0);
  if (!list) return std::unexpected(fetch_error());
  Ref owned = Ref::steal(list);
  // The module takes its own reference here, so the returned pointer stays valid after owned drops
  // the local one.
  if (PyObject_SetAttr(module, all_attr, list) < 0) return std::unexpected(fetch_error());
  return list;
}

PyResult<void> add_module_member(PyObject* module, PyObject* name, PyObject* value) {
  auto all = module_all_list(module);
  if (!all) return std::unexpected(std::move(all.error()));
  if (PyList_Append(*all, name) < 0) {
    auto err = fetch_error();
    // Prefers the text of the exception object and falls back to the recorded message when there
    // is no object or its str() fails.
    std::string desc = err.message;
    if (err.fetched)
      if (auto s = str_of(err.fetched.get())) desc = *s;
    throw InternalFailure("could not append __name__ to __all__: " + desc);
  }
  if (PyObject_SetAttr(module, name, value) < 0) return std::unexpected(fetch_error());
  return {};
}

PyResult<void> add_module_function(PyObject* module, std::size_t index) {
  const ModuleFunctionRow& row = kModuleFunctions[index];
  FunctionBody body = function_body(index);
  PyObject* module_name = PyModule_GetNameObject(module);
  if (!module_name) return std::unexpected(fetch_error());
  Ref name_owned = Ref::steal(module_name);
  // Method records live until the process ends.
  auto* doc = new std::string(std::string(row.name) + "(" + row.params + ")\n--\n\n");
  // CPython reads a leading "name(params)", "--" and blank line as the text signature, and shows
  // what follows as __doc__. The prose therefore has to come after that block.
  if (row.doc) *doc += row.doc;
  auto* def = new PyMethodDef{};
  def->ml_name = row.name;
  def->ml_doc = doc->c_str();
  // A body without arguments wins if both kinds are set. The flags must agree with the stored
  // pointer, as CPython picks the calling convention from them.
  if (body.noargs) {
    def->ml_meth = kNoArgsEntries[index];
    def->ml_flags = METH_NOARGS;
  } else {
    // ml_meth has the two-argument type, so the four-argument entry is cast to fit; the flags on
    // the next line make CPython call it with its real signature.
    def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kVectorEntries[index]));
    def->ml_flags = METH_FASTCALL | METH_KEYWORDS;
  }
  // Passing the module as self is what hands it to the entry points on each call; module_name
  // becomes the function's __module__.
  PyObject* fn = PyCMethod_New(def, module, module_name, nullptr);
  if (!fn) return std::unexpected(fetch_error());
  Ref fn_owned = Ref::steal(fn);
  PyObject* name = PyObject_GetAttr(fn, name_attr);
  if (!name) return std::unexpected(fetch_error());
  Ref name_ref = Ref::steal(name);
  if (!PyUnicode_Check(name)) return std::unexpected(type_mismatch(name, "str"));
  return add_module_member(module, name, fn);
}

PyResult<void> add_class(PyObject* module, const ClassEntry& entry) {
  const ClassDefinition& def = entry.definition();
  auto type = get_or_create_type_object(*entry.cell, def);
  if (!type) return std::unexpected(std::move(type.error()));
  Ref name = new_str(def.name);
  return add_module_member(module, name.get(), reinterpret_cast<PyObject*>(*type));
}

// The names are interned first because the helpers below use them as attribute keys. Members are
// added in kRegistrationOrder, which thus fixes the order of __all__, and the first error ends the
// loop.
PyResult<void> init_native_module(PyObject* module) {
  intern_names();
  for (const Registration& r : kRegistrationOrder) {
    if (r.is_class) {
      ClassEntry entry = class_entry(r.index);
      if (!entry.cell) continue;  // bodies not built yet
      auto ok = add_class(module, entry);
      if (!ok) return ok;
      continue;
    }
    if (!function_body(r.index).vector && !function_body(r.index).noargs) continue;
    auto ok = add_module_function(module, r.index);
    if (!ok) return ok;
  }
  return {};
}

PyResult<void> run_native_module_body(PyObject* module) { return init_native_module(module); }

Outcome create_module_once() {
  PyInterpreterState* interp = PyInterpreterState_Get();
  std::int64_t id = PyInterpreterState_GetID(interp);
  if (id == -1) {
    if (PyErr_Occurred()) return std::unexpected(fetch_error());
    return pending(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
  std::int64_t expected = -1;
  // Trace: the first import, from interpreter 0, swaps -1 for 0. A later import there fails the
  // swap, but expected now reads 0 and equals id, so it goes on. Interpreter 1 also reads 0, which
  // differs from its id, and gets the ImportError.
  if (!first_interpreter.compare_exchange_strong(expected, id) && expected != id)
    return pending(PyExc_ImportError,
                   "venlora._native does not support sub-interpreters yet: it can be imported only in the "
                   "interpreter that imported it first");
  // The once callback can report only true or false, so the exception leaves it through this
  // captured variable.
  std::optional<PendingException> failure;
  module_once.run([&] {
    PyObject* m = PyModule_Create2(&native_module_def, 1013);
    if (!m) {
      failure = fetch_error();
      return false;
    }
    Ref module = Ref::steal(m);
#ifdef Py_GIL_DISABLED
    // On a free-threaded build, importing a module that does not declare this turns the GIL back
    // on.
    if (PyUnstable_Module_SetGIL(m, Py_MOD_GIL_NOT_USED) < 0) {
      failure = fetch_error();
      return false;
    }
#endif
    auto ok = run_native_module_body(m);
    if (!ok) {
      failure = std::move(ok.error());
      return false;  // the partly filled module is released here
    }
    cached_module = module.release();
    return true;
  });
  if (failure) return std::unexpected(std::move(*failure));
  if (!cached_module) return pending(PyExc_ImportError, "venlora._native failed to initialise");
  return Ref::borrow(cached_module);
}

}  // namespace
}  // namespace venlora::py

// CPython finds this function by name, PyInit_ followed by the last part of the module's dotted
// name, so it must change together with "_native".
extern "C" PyMODINIT_FUNC PyInit__native(void) {
  return venlora::py::guarded_entry([] { return venlora::py::create_module_once(); });
}
