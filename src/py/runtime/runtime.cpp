/*
 * Tracks whether each thread is attached to the interpreter, and carries errors between C++ and
 * Python. AttachScope raises a per-thread count and Detached zeroes it for as long as the
 * interpreter is given up; release_reference reads it to choose between dropping a reference at
 * once and queueing it for the next AttachScope. Errors travel as PendingException: fetch_error
 * takes one out of the interpreter and raise_pending puts one back. Internal failures have their
 * own Python exception type, and fetching one throws it again as a C++ exception.
 */
#include "py/runtime/runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace venlora::py {

namespace detail {
const char* const kGenericPanic = "native code panicked with a non-text payload";
}

// Above zero the thread is attached, at zero it is not, and a negative value forbids attaching,
// with -1 standing for a running __traverse__.
int& attach_count() noexcept {
  thread_local int count = 0;
  return count;
}

namespace runtime_core {
namespace {
std::mutex release_mutex;
std::vector<PyObject*> release_queue;
std::atomic<bool> releases_pending{false};
}  // namespace
}  // namespace runtime_core

void release_reference(PyObject* object) noexcept {
  using namespace runtime_core;
  // Zero and negative counts both take the queue, since touching a reference count needs an
  // attached thread.
  if (attach_count() > 0) {
    Py_DECREF(object);
    return;
  }
  std::lock_guard lock(release_mutex);
  release_queue.push_back(object);
  releases_pending.store(true, std::memory_order_release);
}

void apply_pending_releases() noexcept {
  using namespace runtime_core;
  // The flag spares the common entry, with nothing queued, from taking the mutex.
  if (!releases_pending.load(std::memory_order_acquire)) return;
  std::vector<PyObject*> batch;
  {
    std::lock_guard lock(release_mutex);
    // The batch is released after the lock is gone: a Py_DECREF can run finalizers that enter this
    // code again, and the mutex is not recursive.
    batch.swap(release_queue);
    // Cleared under the same lock as the swap, so an object queued afterwards sets the flag again
    // and is not missed.
    releases_pending.store(false, std::memory_order_release);
  }
  for (PyObject* o : batch) Py_DECREF(o);
}

namespace detail {

AttachScope::AttachScope() noexcept {
  int& count = attach_count();
  if (count < 0) {
    std::fputs(count == -1
                   ? "Attaching a thread to the interpreter is prohibited while a __traverse__ implementation is running.\n"
                   : "Attaching a thread to the interpreter is currently prohibited.\n",
               stderr);
    std::abort();
  }
  // Counted before the queue is applied, so that releases set off by those finalizers see an
  // attached thread. The scope does not acquire the interpreter itself; the thread must already
  // hold it.
  ++count;
  apply_pending_releases();
}

AttachScope::~AttachScope() { --attach_count(); }

void abort_at_boundary() noexcept {
  std::fputs("uncaught panic at ffi boundary\n", stderr);
  std::abort();
}

// Follows the C API convention: a new reference, or null with the exception set.
PyObject* finish_outcome(Outcome&& outcome) {
  if (outcome) return outcome->release();
  raise_pending(std::move(outcome.error()));
  return nullptr;
}

PendingException out_of_memory() {
  return PendingException{PyExc_ValueError, "invalid input: the call needs more memory than is available", {}};
}

std::optional<PendingException> thread_start_failure(const std::exception& e) {
  // oneTBB reports a failed worker start as this runtime_error.
  constexpr std::string_view kPoolText = "pthread_create has failed";
  const std::string_view what = e.what();
  const auto* system = dynamic_cast<const std::system_error*>(&e);
  const bool from_thread = system && system->code() == std::errc::resource_unavailable_try_again;
  // Only the start of the text is compared, so whatever follows it may vary.
  if (!from_thread && what.substr(0, kPoolText.size()) != kPoolText) return std::nullopt;
  return PendingException{PyExc_RuntimeError, "worker threads could not be started: " + std::string(what), {}};
}

void raise_internal_failure(const char* message) {
  PyObject* type = native_internal_error_type();
  PyErr_SetString(type, message);
}

}  // namespace detail

// The count drops to zero before the interpreter is given up and comes back only after it is
// regained, so a Ref dying in between is queued. A count of 2 goes to 0 and returns to 2.
Detached::Detached() noexcept : saved_count_(std::exchange(attach_count(), 0)) { state_ = PyEval_SaveThread(); }

Detached::~Detached() {
  PyEval_RestoreThread(state_);
  attach_count() = saved_count_;
}

void raise_pending(PendingException&& exc) {
  if (exc.fetched) {
    // PyErr_SetRaisedException takes over the reference, and the exception keeps its traceback.
    PyErr_SetRaisedException(exc.fetched.release());
    return;
  }
  PyObject* type = exc.type ? exc.type : PyExc_SystemError;
  if (!PyExceptionClass_Check(type)) {
    PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    return;
  }
  PyObject* text = PyUnicode_FromStringAndSize(exc.message.data(), static_cast<Py_ssize_t>(exc.message.size()));
  if (!text) return;  // the interpreter's own error (a MemoryError) stands
  // PyErr_SetObject takes its own references, so the text is still released here.
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

PendingException fetch_error() {
  PyObject* value = PyErr_GetRaisedException();
  if (!value) return PendingException{PyExc_SystemError, "attempted to fetch exception but none was set", {}};
  Ref exc = Ref::steal(value);
  // Only the exact type matches; an instance of a subclass is returned like any other exception.
  if (reinterpret_cast<PyObject*>(Py_TYPE(value)) == native_internal_error_type()) {
    // An internal failure that passed through Python frames resumes as one.
    std::fputs("venlora: resuming an internal failure fetched from Python\n", stderr);
    std::fputs("Python stack trace below:\n", stderr);
    PyObject* s = PyObject_Str(value);
    std::string message = "Unwrapped panic from Python code";
    if (s) {
      if (const char* u = PyUnicode_AsUTF8(s)) message = u;
      Py_DECREF(s);
    }
    // Drops an error left by a failed str() or UTF-8 conversion, in which case the default message
    // stands.
    PyErr_Clear();
    // Raised again only so that PyErr_PrintEx can print its traceback; printing also clears it, so
    // no Python error is set when the C++ exception leaves.
    raise_pending(PendingException{nullptr, {}, Ref::borrow(value)});
    PyErr_PrintEx(0);
    throw InternalFailure(message);
  }
  return PendingException{nullptr, {}, std::move(exc)};
}

PyResult<std::string> str_of(PyObject* object) {
  PyObject* s = PyObject_Str(object);
  if (!s) return std::unexpected(fetch_error());
  // The UTF-8 buffer belongs to the str object, which must live until the bytes are copied into
  // the result.
  Ref owned = Ref::steal(s);
  Py_ssize_t size = 0;
  const char* u = PyUnicode_AsUTF8AndSize(s, &size);
  if (!u) return std::unexpected(fetch_error());
  return std::string(u, static_cast<std::size_t>(size));
}

namespace runtime_core {
namespace {
OnceFlag internal_error_once;
PyObject* internal_error_type = nullptr;
}  // namespace
}  // namespace runtime_core

PyObject* native_internal_error_type() {
  using namespace runtime_core;
  if (!internal_error_once.done()) {
    internal_error_once.run([] {
      PyObject* t = PyErr_NewExceptionWithDoc(
          "venlora_runtime.NativeInternalError",
          "Raised when the native code of venlora fails internally while called from Python.\n\n"
          "Like SystemExit, it derives from BaseException, so that it typically propagates all\n"
          "the way up the stack and ends the interpreter.",
          PyExc_BaseException, nullptr);
      if (!t) {
        auto err = fetch_error();
        std::string desc = "unknown error";
        if (err.fetched) {
          if (auto s = str_of(err.fetched.get())) desc = *s;
        }
        throw InternalFailure("Failed to initialize new exception type.: " + desc);
      }
      // This reference is kept for the life of the process, and callers receive it borrowed.
      internal_error_type = t;
      return true;
    });
  }
  return internal_error_type;
}

}  // namespace venlora::py
