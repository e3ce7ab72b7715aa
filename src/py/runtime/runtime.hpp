#pragma once
// The entry protocol shared by every Python-visible callable: pending
// exceptions, the internal-failure guard, attachment bookkeeping, once-flags.
#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "py/runtime/ref.hpp"
#include "support/cancel.hpp"
#include "support/result.hpp"

namespace venlora::py {

// What a body returns instead of a result when it fails. Either a type and a
// message (the exception object is created only when raised) or an exception
// object fetched from the interpreter.
struct PendingException {
  PyObject* type = nullptr;  // a static exception type
  std::string message;
  Ref fetched;  // when set, raised as it is
};

template <class T>
using PyResult = std::expected<T, PendingException>;
using Outcome = PyResult<Ref>;

// Errors are mapped by type: each area's error type has one overload
// `PendingException to_pending(E)`, declared in the error's own namespace by
// the family's binding header (beside the mapper), so that argument-dependent
// lookup finds it from bodies and from the runtime's templates alike.
inline PendingException to_pending(PendingException error) { return error; }

template <class E>
concept MappedError = requires(E e) {
  { to_pending(std::move(e)) } -> std::convertible_to<PendingException>;
};

// The error of a failed conversion or step, mapped to its exception, to
// return from a body.
template <class T, MappedError E>
std::unexpected<PendingException> fail(std::expected<T, E>& r) {
  return std::unexpected(PendingException(to_pending(std::move(r.error()))));
}

// Binds the value of any Result whose error type has a mapping, or returns
// the mapped error from the body.
#define VL_PY(var, expr) \
  auto var = (expr);     \
  if (!var) return ::venlora::py::fail(var)

inline std::unexpected<PendingException> pending(PyObject* type, std::string message) {
  return std::unexpected(PendingException{type, std::move(message), {}});
}
inline std::unexpected<PendingException> value_error(std::string m) { return pending(PyExc_ValueError, std::move(m)); }
inline std::unexpected<PendingException> runtime_error(std::string m) { return pending(PyExc_RuntimeError, std::move(m)); }
inline std::unexpected<PendingException> os_error(std::string m) { return pending(PyExc_OSError, std::move(m)); }
inline std::unexpected<PendingException> type_error(std::string m) { return pending(PyExc_TypeError, std::move(m)); }

// Makes the pending exception the interpreter's current exception.
void raise_pending(PendingException&& exc);

// Takes the interpreter's current exception after a C-API call reported a
// failure. A NativeInternalError is not returned: it resumes as an internal
// failure (thrown), so it stays one across Python frames.
PendingException fetch_error();

// Wraps a C-API result: NULL becomes the fetched error.
inline PyResult<Ref> checked(PyObject* result) {
  if (!result) return std::unexpected(fetch_error());
  return Ref::steal(result);
}

// The str() of an object, or nullopt-like empty result with the error fetched.
PyResult<std::string> str_of(PyObject* object);

// The exception class for internal failures; created once, on first need.
PyObject* native_internal_error_type();

// Runs a body under the entry guard: arms the boundary trap, counts the thread
// as attached, applies queued reference releases, converts the outcome.
template <class Body>
PyObject* guarded_entry(Body&& body) noexcept;

// Per-thread count of entries into the module that hold the interpreter.
int& attach_count() noexcept;
void apply_pending_releases() noexcept;

// Leaves the interpreter around long work and re-attaches on every path.
class Detached {
 public:
  Detached() noexcept;
  ~Detached();
  Detached(const Detached&) = delete;
  Detached& operator=(const Detached&) = delete;

 private:
  PyThreadState* state_;
  int saved_count_;
};

namespace detail {
// The exception of the signal handler that stopped a watched run on this
// thread; the entry guard raises it in place of the body's outcome, so a body
// that returned the run's error (and committed nothing) surfaces the
// KeyboardInterrupt itself.
std::optional<PendingException>& stopping_exception();
// Whether this thread runs the interpreter's signal handlers (the main one).
bool on_signal_thread();

struct Completion {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  void finish();
  // Whether the work finished within `timeout`.
  bool wait_for(std::chrono::milliseconds timeout);
};

// Called attached; waits detached until `done` finishes, polling the signal
// handlers. Returns the exception a handler raised, after setting `token`.
std::optional<PendingException> wait_polling_signals(Completion& done, cancel::Token& token);

// The results a watched run can stop with: an error type that has an invalid
// input (the run's cancelled error) or is the pending exception itself.
template <class R>
concept StoppableResult = requires { typename R::error_type; typename R::value_type; } &&
                          (std::same_as<typename R::error_type, PendingException> ||
                           requires(std::string m) { R::error_type::invalid_input(m); } ||
                           requires(std::string m) { R::error_type::invalid_argument(m); });

template <class R>
R stopped_result(PendingException&& interrupt) {
  using E = typename R::error_type;
  if constexpr (std::same_as<E, PendingException>) {
    return R(std::unexpect, std::move(interrupt));
  } else {
    stopping_exception() = std::move(interrupt);
    if constexpr (requires(std::string m) { E::invalid_input(m); })
      return R(std::unexpect, E::invalid_input(cancel::kCancelledMessage));
    else
      return R(std::unexpect, E::invalid_argument(cancel::kCancelledMessage));
  }
}

// fn runs on a helper thread with a cancellation token installed while this
// thread waits detached, running the signal handlers every poll. When one
// raises, the token is set, the work stops at its next check point, and the
// run returns its cancelled error whatever the work returned, so nothing of
// it is committed. Without a thread to spare the work runs here, unwatched.
template <class R, class Fn>
R watched_run(Fn& fn) {
  cancel::Token token;
  std::unique_ptr<R> out;  // (GCC 12 misreads an optional filled on another thread)
  std::exception_ptr failure;
  Completion completion;
  auto run = [&] {
    try {
      cancel::Scope scope(token);
      out = std::make_unique<R>(fn());
    } catch (...) {
      failure = std::current_exception();
    }
    completion.finish();
  };
  std::thread helper;
  try {
    helper = std::thread(run);
  } catch (const std::system_error&) {
    Detached scope;
    run();
  }
  std::optional<PendingException> interrupted;
  if (helper.joinable()) {
    interrupted = wait_polling_signals(completion, token);
    helper.join();
  }
  if (failure) std::rethrow_exception(failure);
  if (interrupted) return stopped_result<R>(std::move(*interrupted));
  return std::move(*out);
}
}  // namespace detail

// Core work of a body, run with the calling thread detached. On the thread
// that runs the signal handlers, work that returns a result type stops on
// Ctrl-C: its long loops see the cancellation request at their check points.
template <class Fn>
decltype(auto) detached(Fn&& fn) {
  using R = std::invoke_result_t<Fn&>;
  if constexpr (detail::StoppableResult<R>) {
    if (detail::on_signal_thread()) return detail::watched_run<R>(fn);
  }
  Detached scope;
  return std::forward<Fn>(fn)();
}

// A once-flag whose waiters detach from the interpreter while they wait and
// whose failed initialisation can be retried.
class OnceFlag {
 public:
  // Runs init (attached) once; init returns true on success.
  template <class Init>
  bool run(Init&& init);
  bool done() const { return state_.load(std::memory_order_acquire) == kComplete; }

 private:
  static constexpr int kIncomplete = 0, kRunning = 1, kComplete = 2;
  std::atomic<int> state_{kIncomplete};
};

namespace detail {
struct AttachScope {
  AttachScope() noexcept;
  ~AttachScope();
};
PyObject* finish_outcome(Outcome&& outcome);
void raise_internal_failure(const char* message);
// The invalid-input ValueError of an allocation the machine cannot serve.
PendingException out_of_memory();
// The RuntimeError of a call whose worker threads could not be started (by
// std::thread or by the pool), or nothing for any other exception.
std::optional<PendingException> thread_start_failure(const std::exception& e);
[[noreturn]] void abort_at_boundary() noexcept;
extern const char* const kGenericPanic;
}  // namespace detail

template <class Body>
PyObject* guarded_entry(Body&& body) noexcept {
  try {
    detail::AttachScope attach;
    Outcome outcome = std::unexpected(PendingException{});
    std::string failure;
    bool internal = false;
    // Entries nest (a body may call back into Python); each sees its own.
    std::optional<PendingException> outer_stop = std::exchange(detail::stopping_exception(), std::nullopt);
    try {
      outcome = std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
      // Counts are bounded before they allocate; an allocation that fails
      // anyway asked for more than the machine has, which is the caller's.
      outcome = std::unexpected(detail::out_of_memory());
    } catch (const std::length_error&) {
      outcome = std::unexpected(detail::out_of_memory());
    } catch (const std::exception& e) {
      // Worker threads that cannot be started fail the one call.
      if (auto refused = detail::thread_start_failure(e)) {
        outcome = std::unexpected(std::move(*refused));
      } else {
        internal = true;
        failure = e.what();
      }
    } catch (...) {
      internal = true;
      failure = detail::kGenericPanic;
    }
    std::optional<PendingException> stop = std::exchange(detail::stopping_exception(), std::move(outer_stop));
    if (stop) {
      outcome = std::unexpected(std::move(*stop));
      internal = false;
    }
    if (internal) {
      detail::raise_internal_failure(failure.c_str());
      return nullptr;
    }
    return detail::finish_outcome(std::move(outcome));
  } catch (...) {
    detail::abort_at_boundary();
  }
}

template <class Init>
bool OnceFlag::run(Init&& init) {
  if (done()) return true;
  // Wait detached, so that a thread holding up the interpreter cannot
  // deadlock with us.
  PyThreadState* ts = PyEval_SaveThread();
  int saved = std::exchange(attach_count(), 0);
  for (;;) {
    int expected = kIncomplete;
    if (state_.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) {
      PyEval_RestoreThread(ts);
      attach_count() = saved;
      bool ok = false;
      try {
        ok = init();
      } catch (...) {
        state_.store(kIncomplete, std::memory_order_release);
        state_.notify_all();
        throw;
      }
      state_.store(ok ? kComplete : kIncomplete, std::memory_order_release);
      state_.notify_all();
      return ok;
    }
    if (expected == kComplete) break;
    state_.wait(kRunning, std::memory_order_acquire);
    if (state_.load(std::memory_order_acquire) == kComplete) break;
  }
  PyEval_RestoreThread(ts);
  attach_count() = saved;
  return true;
}

}  // namespace venlora::py
