// The DirectML platform switch, reached in _native through the entry its
// development build exports (testing/export/): set it in a fresh process
// before the first device query.
#include <dlfcn.h>

#include <cstdint>

#include "py/runtime/runtime.hpp"

namespace venlora::py {

namespace {

void* native_symbol(const char* name) {
  PyObject* module = PyImport_ImportModule("venlora._native");
  if (!module) return nullptr;
  PyObject* file = PyObject_GetAttrString(module, "__file__");
  Py_DECREF(module);
  if (!file) return nullptr;
  const char* path = PyUnicode_AsUTF8(file);
  void* handle = path ? dlopen(path, RTLD_NOW | RTLD_NOLOAD) : nullptr;
  Py_DECREF(file);
  void* symbol = handle ? dlsym(handle, name) : nullptr;
  if (handle) dlclose(handle);
  if (!symbol && !PyErr_Occurred())
    PyErr_SetString(PyExc_RuntimeError, "this build of venlora._native has no DirectML test switch");
  return symbol;
}

}  // namespace

// directml_software_adapter(adapters=1, fail_call=None, fail_occurrence=1,
//                           fail_code=0x80004005, fail_message=None, null_object_call=None)
PyObject* directml_software_adapter(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"adapters", "fail_call", "fail_occurrence", "fail_code", "fail_message",
                                   "null_object_call", nullptr};
  unsigned int adapters = 1, occurrence = 1;
  unsigned long code = 0x80004005ul;
  const char *fail_call = nullptr, *message = nullptr, *null_call = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|IzIkzz", const_cast<char**>(keywords), &adapters, &fail_call,
                                   &occurrence, &code, &message, &null_call))
    return nullptr;
  using Set = void (*)(std::uint32_t, const char*, std::uint32_t, std::uint32_t, const char*, const char*);
  auto set = reinterpret_cast<Set>(native_symbol("venlora_testing_set_directml_switch"));
  if (!set) return nullptr;
  set(adapters, fail_call, occurrence, static_cast<std::uint32_t>(code), message, null_call);
  Py_RETURN_NONE;
}

// directml_counters() -> dict of what the platform layer did since the switch was set.
PyObject* directml_counters(PyObject*, PyObject*) {
  using Get = void (*)(std::uint64_t*);
  auto get = reinterpret_cast<Get>(native_symbol("venlora_testing_directml_counters"));
  if (!get) return nullptr;
  std::uint64_t c[6] = {};
  get(c);
  return Py_BuildValue("{sKsKsKsKsKsK}", "operators_created", c[0], "submissions", c[1], "fences_created", c[2],
                       "d3d12_devices_created", c[3], "factories_created", c[4], "descriptor_heap_sizes", c[5]);
}

}  // namespace venlora::py
