#pragma once
// What the binding layer uses from the interpreter's API that older supported
// interpreters spell differently or lack. Included through python.hpp only,
// after Python.h, so the rest of the binding is written against the newest API.

#if PY_VERSION_HEX < 0x030D0000
// 3.13 made the vector-call signature public under this name; before it only
// the underscored spelling exists, with the same type.
using PyCFunctionFastWithKeywords = _PyCFunctionFastWithKeywords;

// A strong reference to a list item: without the GIL a borrowed one may be
// freed by another thread, which only the free-threaded 3.13 build has.
static inline PyObject* PyList_GetItemRef(PyObject* list, Py_ssize_t index) {
  if (!PyList_Check(list)) {
    PyErr_SetString(PyExc_TypeError, "expected a list");
    return nullptr;
  }
  PyObject* item = PyList_GetItem(list, index);
  Py_XINCREF(item);
  return item;
}
#endif

#if PY_VERSION_HEX < 0x030C0000
// The single-object error indicator arrived in 3.12; older interpreters keep
// type, value and traceback apart.
static inline PyObject* PyErr_GetRaisedException() {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (!type) return nullptr;
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb) PyException_SetTraceback(value, tb);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  return value;
}

static inline void PyErr_SetRaisedException(PyObject* exc) {
  if (!exc) {
    PyErr_Clear();
    return;
  }
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exc));
  Py_INCREF(type);
  PyErr_Restore(type, exc, PyException_GetTraceback(exc));
}
#endif

// Critical sections matter only without the GIL; 3.13 declares them as no-ops
// in the regular build, older interpreters not at all.
#ifndef Py_BEGIN_CRITICAL_SECTION
#define Py_BEGIN_CRITICAL_SECTION(op) {
#define Py_END_CRITICAL_SECTION() }
#define Py_BEGIN_CRITICAL_SECTION2(a, b) {
#define Py_END_CRITICAL_SECTION2() }
#endif
