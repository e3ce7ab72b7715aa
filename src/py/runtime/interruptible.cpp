#include "py/runtime/interruptible.hpp"

#include <sys/types.h>
#include <unistd.h>

namespace venlora::py::detail {

std::optional<PendingException>& stopping_exception() {
  thread_local std::optional<PendingException> pending;
  return pending;
}

// The interpreter runs signal handlers on the process's main thread only.
bool on_signal_thread() { return ::gettid() == ::getpid(); }

void Completion::finish() {
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  cv.notify_all();
}

bool Completion::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  return cv.wait_for(lock, timeout, [&] { return done; });
}

std::optional<PendingException> wait_polling_signals(Completion& completion, cancel::Token& token) {
  // Detached as Detached does it, but re-attached briefly at every poll.
  int saved_count = std::exchange(attach_count(), 0);
  PyThreadState* state = PyEval_SaveThread();
  auto attach = [&] {
    PyEval_RestoreThread(state);
    attach_count() = saved_count;
  };
  auto detach = [&] {
    saved_count = std::exchange(attach_count(), 0);
    state = PyEval_SaveThread();
  };
  std::optional<PendingException> raised;
  while (!completion.wait_for(kSignalPoll)) {
    if (raised) continue;  // stopping: the work ends at its next check point
    attach();
    if (PyErr_CheckSignals() < 0) {
      token.request();
      try {
        raised = fetch_error();
      } catch (...) {
        // An internal failure raised by a handler: the work still has to end
        // before the frames it uses go away.
        detach();
        while (!completion.wait_for(kSignalPoll)) {
        }
        attach();
        throw;
      }
    }
    detach();
  }
  attach();
  return raised;
}

}  // namespace venlora::py::detail
