#include "py/runtime/interruptible.hpp"

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <vector>

namespace venlora::py::detail {

// One parked helper: `run` is set by the lease and cleared by the helper
// once the task has returned.
struct Helper {
  std::mutex mutex;
  std::condition_variable cv;
  void (*run)(void*) = nullptr;
  void* argument = nullptr;
};

namespace {

struct IdleHelpers {
  std::mutex mutex;
  std::vector<Helper*> parked;
};

// Never destroyed: parked helpers wait on their own state through the
// process's exit.
IdleHelpers& idle_helpers() {
  static IdleHelpers* idle = [] {
    auto* made = new IdleHelpers;
    // A forked child has none of the parent's threads: it starts its own.
    ::pthread_atfork([] { idle_helpers().mutex.lock(); }, [] { idle_helpers().mutex.unlock(); },
                     [] {
                       // The parent's helpers are left behind, unfreed.
                       new (&idle_helpers().parked) std::vector<Helper*>();
                       idle_helpers().mutex.unlock();
                     });
    return made;
  }();
  return *idle;
}

void helper_loop(Helper* helper) {
  std::unique_lock lock(helper->mutex);
  for (;;) {
    helper->cv.wait(lock, [&] { return helper->run != nullptr; });
    auto* run = helper->run;
    void* argument = helper->argument;
    lock.unlock();
    run(argument);
    lock.lock();
    helper->run = nullptr;
    helper->cv.notify_all();
  }
}

}  // namespace

HelperLease::HelperLease(void (*run)(void*), void* argument) {
  auto& idle = idle_helpers();
  {
    std::lock_guard lock(idle.mutex);
    if (idle.parked.empty()) {
      helper_ = nullptr;
    } else {
      helper_ = idle.parked.back();
      idle.parked.pop_back();
    }
  }
  if (helper_ == nullptr) {
    auto made = std::make_unique<Helper>();
    std::thread(helper_loop, made.get()).detach();
    helper_ = made.release();
  }
  {
    std::lock_guard lock(helper_->mutex);
    helper_->run = run;
    helper_->argument = argument;
  }
  helper_->cv.notify_all();
}

HelperLease::~HelperLease() {
  {
    std::unique_lock lock(helper_->mutex);
    helper_->cv.wait(lock, [&] { return helper_->run == nullptr; });
  }
  auto& idle = idle_helpers();
  std::lock_guard lock(idle.mutex);
  idle.parked.push_back(helper_);
}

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
