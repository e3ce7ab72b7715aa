#include "py/runtime/classes.hpp"

#include <mutex>
#include <vector>

namespace venlora::py {

std::uint64_t current_thread_identity() {
  static std::atomic<std::uint64_t> next{1};
  thread_local std::uint64_t id = next.fetch_add(1, std::memory_order_relaxed);
  return id;
}

bool try_borrow_shared(std::atomic<std::uint64_t>& flag) {
  std::uint64_t v = flag.load(std::memory_order_relaxed);
  for (;;) {
    if (v == kExclusiveBorrow) return false;
    if (flag.compare_exchange_weak(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
  }
}

bool try_borrow_exclusive(std::atomic<std::uint64_t>& flag) {
  std::uint64_t expected = 0;
  return flag.compare_exchange_strong(expected, kExclusiveBorrow, std::memory_order_acquire, std::memory_order_relaxed);
}

namespace class_building {
namespace {

PyResult<PyTypeObject*> build_class_type(const ClassDefinition& def) {
  std::vector<PyType_Slot> slots;
  if (def.doc) slots.push_back({Py_tp_doc, const_cast<char*>(def.doc)});
  if (def.constructor) slots.push_back({Py_tp_new, reinterpret_cast<void*>(def.constructor)});
  if (def.methods && def.methods[0].ml_name) slots.push_back({Py_tp_methods, def.methods});
  if (def.getters && def.getters[0].name) slots.push_back({Py_tp_getset, def.getters});
  slots.push_back({Py_tp_base, &PyBaseObject_Type});
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(def.dealloc)});
  slots.push_back({0, nullptr});
  // The interpreter keeps pointing at the name: it lives as long as the type.
  auto* name = new std::string(std::string("builtins.") + def.name);
  unsigned flags = Py_TPFLAGS_DEFAULT;
  if (!def.constructor) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  PyType_Spec spec{name->c_str(), static_cast<int>(def.basic_size), 0, flags, slots.data()};
  PyObject* type = PyType_FromSpec(&spec);
  if (!type) return std::unexpected(fetch_error());
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace
}  // namespace class_building

PyResult<PyTypeObject*> get_or_create_type_object(ClassTypeCell& cell, const ClassDefinition& def) {
  using namespace class_building;
  if (PyTypeObject* t = cell.type.load(std::memory_order_acquire)) return t;
  auto built = build_class_type(def);
  if (!built) {
    PendingException cause = std::move(built.error());
    std::string message = std::string("An error occurred while initializing class ") + def.name;
    Ref text = new_str(message);
    PyObject* err = PyObject_CallOneArg(PyExc_RuntimeError, text.get());
    if (!err) return std::unexpected(fetch_error());
    if (cause.fetched) PyException_SetCause(err, cause.fetched.release());
    return std::unexpected(PendingException{nullptr, {}, Ref::steal(err)});
  }
  // Concurrent first builders race; the first one stored wins.
  PyTypeObject* expected = nullptr;
  if (!cell.type.compare_exchange_strong(expected, *built, std::memory_order_acq_rel)) {
    Py_DECREF(reinterpret_cast<PyObject*>(*built));
    return expected;
  }
  return *built;
}

PyTypeObject* require_type_object(ClassTypeCell& cell, const ClassDefinition& def) {
  if (PyTypeObject* t = cell.type.load(std::memory_order_acquire)) return t;
  auto r = get_or_create_type_object(cell, def);
  if (r) return *r;
  raise_pending(std::move(r.error()));
  PyErr_WriteUnraisable(nullptr);
  throw InternalFailure(std::string("failed to create type object for `") + def.name + "`");
}

}  // namespace venlora::py
