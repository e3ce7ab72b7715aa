#pragma once
// The class half of the binding runtime: instance layout, type objects built
// once per class, instance creation and deallocation, receiver extraction
// with the per-instance borrow flag, and method and getter entry points.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "py/runtime/args.hpp"
#include "py/runtime/runtime.hpp"

namespace venlora::py {

// Identity of the calling thread: drawn once from a process-wide counter and
// never reused.
std::uint64_t current_thread_identity();

inline constexpr std::uint64_t kExclusiveBorrow = ~std::uint64_t{0};

template <class T>
struct ClassInstance {
  PyObject header;
  T contents;
  std::atomic<std::uint64_t> borrow_flag;
  std::uint64_t owner_thread;  // meaningful for thread-bound classes only
};

bool try_borrow_shared(std::atomic<std::uint64_t>& flag);
bool try_borrow_exclusive(std::atomic<std::uint64_t>& flag);
inline void release_shared(std::atomic<std::uint64_t>& flag) { flag.fetch_sub(1, std::memory_order_release); }
inline void release_exclusive(std::atomic<std::uint64_t>& flag) { flag.store(0, std::memory_order_release); }

// What one class contributes to its type object.
struct ClassDefinition {
  const char* name;               // the Python name
  const char* doc;                // "Name(params)\n--\n\n", or null for a class without constructor
  newfunc constructor;            // null: cannot be instantiated from Python
  destructor dealloc;
  Py_ssize_t basic_size;
  PyMethodDef* methods;           // closed by an empty record, or null
  PyGetSetDef* getters;           // closed by an empty record, or null
  const char* native_type_path;   // thread-bound classes: "_native::Native..."; else null
};

// One process-wide cell per class: the type object once built.
struct ClassTypeCell {
  std::atomic<PyTypeObject*> type{nullptr};
};

// The type object of a class for registration: RuntimeError on failure.
PyResult<PyTypeObject*> get_or_create_type_object(ClassTypeCell& cell, const ClassDefinition& def);
// The type object for use inside a call: a failure is an internal failure.
PyTypeObject* require_type_object(ClassTypeCell& cell, const ClassDefinition& def);

// Per native type, specialised by each class file:
//   static constexpr const char* name;   the Python name (a row of the class table)
//   static constexpr bool thread_bound;
//   static inline ClassTypeCell cell;
// The type object is built from the class table and the bodies registered by
// name. (A class may instead give its own `definition()`: the testing probes do.)
template <class T>
struct PyClass;

// The usual specialisation, one line from the generated identifiers of the
// class (its name and whether it is thread-bound come from its row):
//   template <> struct PyClass<NativeGp> : TableClass<ids::NearestNeighborGPRegressor> {};
template <class Ids>
struct TableClass {
  static constexpr const char* name = Ids::klass.name.data();
  static constexpr bool thread_bound = Ids::thread_bound;
  static inline ClassTypeCell cell;
};

// The definition of a table class: its callables with registered bodies.
const ClassDefinition& table_class_definition(const char* name, destructor dealloc, Py_ssize_t basic_size);

template <class T>
void dealloc_instance(PyObject* o);

template <class T>
const ClassDefinition& class_definition() {
  if constexpr (requires { PyClass<T>::definition(); }) {
    return PyClass<T>::definition();
  } else {
    return table_class_definition(PyClass<T>::name, dealloc_instance<T>, sizeof(ClassInstance<T>));
  }
}

template <class T>
PyTypeObject* class_type() {
  // The ready path is one atomic load.
  if (PyTypeObject* t = PyClass<T>::cell.type.load(std::memory_order_acquire)) return t;
  return require_type_object(PyClass<T>::cell, class_definition<T>());
}

template <class T>
ClassInstance<T>* instance_of(PyObject* o) {
  return reinterpret_cast<ClassInstance<T>*>(o);
}

// The free-threaded interpreter biases a new object's reference count to its
// creating thread and hands a release by another thread back to that thread,
// which would then free the object itself. A thread-bound object starts with
// its count shared, so the thread that drops the last reference deallocates it
// and the owner check sees that thread. Called before the object is published.
inline void share_reference_count([[maybe_unused]] PyObject* o) {
#ifdef Py_GIL_DISABLED
  o->ob_ref_shared = _Py_REF_SHARED(static_cast<Py_ssize_t>(o->ob_ref_local), _Py_REF_MERGED);
  o->ob_ref_local = 0;
  o->ob_tid = _Py_UNOWNED_TID;
#endif
}

// A new instance holding the value (moved in); the value is destroyed on failure.
template <class T>
Outcome into_py_object_of_type(T&& value, PyTypeObject* type) {
  allocfunc alloc = type->tp_alloc ? type->tp_alloc : PyType_GenericAlloc;
  PyObject* o = alloc(type, 0);
  if (!o) {
    if (PyErr_Occurred()) return std::unexpected(fetch_error());
    return pending(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
  auto* inst = instance_of<std::remove_cvref_t<T>>(o);
  new (&inst->contents) std::remove_cvref_t<T>(std::move(value));
  new (&inst->borrow_flag) std::atomic<std::uint64_t>(0);
  inst->owner_thread = current_thread_identity();
  if constexpr (PyClass<std::remove_cvref_t<T>>::thread_bound) share_reference_count(o);
  return Ref::steal(o);
}

template <class T>
Outcome into_py_object(T&& value) {
  return into_py_object_of_type(std::forward<T>(value), class_type<std::remove_cvref_t<T>>());
}

template <class T>
void check_owner_thread(ClassInstance<T>* inst) {
  if constexpr (PyClass<T>::thread_bound) {
    std::uint64_t me = current_thread_identity();
    if (me != inst->owner_thread)
      throw InternalFailure(std::string("assertion failed: two values that had to be equal differ: ") +
                            class_definition<T>().native_type_path + " is unsendable, but sent to another thread\n" +
                            "  calling thread: " + std::to_string(me) + "\n  owner thread: " +
                            std::to_string(inst->owner_thread));
  }
}

// Borrow guards; they own no reference to the object.
template <class T>
class SharedBorrow {
 public:
  SharedBorrow() = default;
  explicit SharedBorrow(ClassInstance<T>* inst) : inst_(inst) {}
  SharedBorrow(SharedBorrow&& o) noexcept : inst_(std::exchange(o.inst_, nullptr)) {}
  SharedBorrow& operator=(SharedBorrow&& o) noexcept {
    reset();
    inst_ = std::exchange(o.inst_, nullptr);
    return *this;
  }
  ~SharedBorrow() { reset(); }
  const T& operator*() const { return inst_->contents; }
  const T* operator->() const { return &inst_->contents; }

 private:
  void reset() {
    if (inst_) release_shared(std::exchange(inst_, nullptr)->borrow_flag);
  }
  ClassInstance<T>* inst_ = nullptr;
};

template <class T>
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(ClassInstance<T>* inst) : inst_(inst) {}
  ExclusiveBorrow(ExclusiveBorrow&& o) noexcept : inst_(std::exchange(o.inst_, nullptr)) {}
  ExclusiveBorrow& operator=(ExclusiveBorrow&&) = delete;
  ~ExclusiveBorrow() {
    if (inst_) release_exclusive(inst_->borrow_flag);
  }
  T& operator*() const { return inst_->contents; }
  T* operator->() const { return &inst_->contents; }

 private:
  ClassInstance<T>* inst_ = nullptr;
};

template <class T>
PyResult<ClassInstance<T>*> checked_instance(PyObject* o) {
  PyTypeObject* type = class_type<T>();
  if (Py_TYPE(o) != type && !PyType_IsSubtype(Py_TYPE(o), type))
    return std::unexpected(type_mismatch(o, class_definition<T>().name));
  auto* inst = instance_of<T>(o);
  check_owner_thread(inst);
  return inst;
}

template <class T>
PyResult<SharedBorrow<T>> extract_ref(PyObject* o) {
  auto inst = checked_instance<T>(o);
  if (!inst) return std::unexpected(std::move(inst.error()));
  if (!try_borrow_shared((*inst)->borrow_flag)) return runtime_error("Already mutably borrowed");
  return SharedBorrow<T>(*inst);
}

template <class T>
PyResult<ExclusiveBorrow<T>> extract_mut(PyObject* o) {
  auto inst = checked_instance<T>(o);
  if (!inst) return std::unexpected(std::move(inst.error()));
  if (!try_borrow_exclusive((*inst)->borrow_flag)) return runtime_error("Already borrowed");
  return ExclusiveBorrow<T>(*inst);
}

// An instance passed as an argument: read-only, errors wrapped with the name.
template <class T>
PyResult<SharedBorrow<T>> extract_arg(PyObject* o, std::string_view parameter) {
  auto r = extract_ref<T>(o);
  if (!r) return std::unexpected(wrap_argument_error(parameter, std::move(r.error())));
  return r;
}

template <class T>
PyResult<SharedBorrow<T>> Call::instance(RequiredArg a) const {
  return extract_arg<T>(slots[a.index], spec.parameters[a.index]);
}

template <class T>
PyResult<std::optional<SharedBorrow<T>>> Call::instance(NoneDefaultArg a) const {
  if (!present(a)) return std::optional<SharedBorrow<T>>{};
  auto r = extract_arg<T>(slots[a.index], spec.parameters[a.index]);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<SharedBorrow<T>>(std::move(*r));
}

// A thread-bound value released on another thread is left undropped; the
// drop is reported as unraisable, any exception in flight kept.
inline void report_unsendable_drop(const char* native_type_path) {
  PyObject* saved = PyErr_GetRaisedException();
  detail::raise_internal_failure(
      (std::string(native_type_path) + " is unsendable, but is being dropped on another thread").c_str());
  PyErr_WriteUnraisable(nullptr);
  PyErr_SetRaisedException(saved);
}

template <class T>
void dealloc_instance(PyObject* o) {
  auto* inst = instance_of<T>(o);
  PyTypeObject* type = Py_TYPE(o);
  bool destroy = true;
  if constexpr (PyClass<T>::thread_bound) {
    destroy = current_thread_identity() == inst->owner_thread;
    if (!destroy) report_unsendable_drop(class_definition<T>().native_type_path);
  }
  if (destroy) {
    try {
      inst->contents.~T();
    } catch (...) {
      PyErr_WriteUnraisable(o);
    }
  }
  inst->borrow_flag.~atomic();
  freefunc free = type->tp_free ? type->tp_free : PyObject_Free;
  free(o);
  Py_DECREF(type);
}

// Entry points of class callables. A method body receives the extracted receiver.
using MethodBody = Outcome (*)(PyObject* self, const Call& call);
using NoArgsMethodBody = Outcome (*)(PyObject* self);
using GetterBody = Outcome (*)(PyObject* self);
using ConstructorBody = Outcome (*)(PyTypeObject* type, const Call& call);

struct CallableSignature {
  const char* class_name;
  const char* name;
  const char* params;  // without $self / $cls
};

template <const CallableSignature* S>
const ArgumentSpec& callable_spec() {
  static const ArgumentSpec spec = ArgumentSpec::from_signature(S->name, S->params, S->class_name);
  return spec;
}

template <const CallableSignature* S, MethodBody Body>
PyObject* method_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded_entry([&]() -> Outcome {
    const ArgumentSpec& spec = callable_spec<S>();
    auto slots = match_vector_arguments(spec, args, PyVectorcall_NARGS(nargs), kwnames);
    if (!slots) return std::unexpected(std::move(slots.error()));
    Call call{spec, *slots};
    return Body(self, call);
  });
}

template <NoArgsMethodBody Body>
PyObject* noargs_method_entry(PyObject* self, PyObject*) {
  return guarded_entry([&]() -> Outcome { return Body(self); });
}

template <GetterBody Body>
PyObject* getter_entry(PyObject* self, void*) {
  return guarded_entry([&]() -> Outcome { return Body(self); });
}

template <const CallableSignature* S, ConstructorBody Body>
PyObject* constructor_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded_entry([&]() -> Outcome {
    const ArgumentSpec& spec = callable_spec<S>();
    auto slots = match_tuple_dict_arguments(spec, args, kwargs);
    if (!slots) return std::unexpected(std::move(slots.error()));
    Call call{spec, *slots};
    return Body(type, call);
  });
}

inline PyCFunction as_cfunction(PyCFunctionFastWithKeywords f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace venlora::py
