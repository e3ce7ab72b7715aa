#pragma once
// Cooperative cancellation of long work. The caller that may want to stop a
// run owns a Token and installs it (Scope) on the thread that runs the work;
// long loops ask requested() at their check points (between boosting rounds,
// between smoothing iterations) and return early with an error, leaving no
// half-built result behind. The check is one thread-local read and, inside a
// cancellable run, one relaxed atomic load.
#include <atomic>

namespace venlora::cancel {

class Token {
 public:
  void request() noexcept { requested_.store(true, std::memory_order_relaxed); }
  bool requested() const noexcept { return requested_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> requested_{false};
};

// Makes `token` the current thread's token for the scope's lifetime; a null
// token makes the scope's work not cancellable.
class Scope {
 public:
  explicit Scope(const Token& token) noexcept;
  explicit Scope(const Token* token) noexcept;
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  const Token* previous_;
};

// Whether the work running on this thread was asked to stop.
bool requested() noexcept;

// The current thread's token, or null. Work split over pool tasks hands it to
// each task (Scope), since a worker thread does not inherit the caller's.
const Token* current() noexcept;

// The message of a run stopped on request; the binding replaces it with the
// exception that asked for the stop.
inline constexpr const char* kCancelledMessage = "cancelled";

}  // namespace venlora::cancel
