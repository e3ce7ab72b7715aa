#pragma once
// Long fits that Ctrl-C stops. The work runs detached on a helper thread,
// inside the cached pool, while the calling thread waits; every kSignalPoll
// the waiting thread attaches briefly and runs the interpreter's signal
// handlers. When one raises (KeyboardInterrupt for SIGINT), the run's
// cancellation token is set, the core stops at its next check point, and the
// call returns the handler's exception instead of the result: the caller
// commits nothing, so the instance keeps its previous state.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "py/runtime/pool.hpp"
#include "py/runtime/runtime.hpp"
#include "support/cancel.hpp"

namespace venlora::py {

inline constexpr std::chrono::milliseconds kSignalPoll{50};

// `work` returns a CoreResult; called attached, returns the work's result or
// the exception of the signal handler that stopped it.
template <class Work>
auto interruptible_pooled_run(std::optional<std::size_t> n_threads, Work&& work)
    -> PyResult<std::invoke_result_t<Work&>> {
  using R = std::invoke_result_t<Work&>;
  cancel::Token token;
  std::optional<R> out;
  std::exception_ptr failure;
  detail::Completion completion;
  auto run = [&] {
    try {
      out.emplace(run_in_cached_thread_pool(n_threads, [&]() -> R {
        // Installed on whichever thread the pool runs the work on.
        cancel::Scope scope(token);
        return work();
      }));
    } catch (...) {
      failure = std::current_exception();
    }
    completion.finish();
  };
  std::thread helper;
  try {
    helper = std::thread(run);
  } catch (const std::system_error&) {
    // No thread to spare: the work runs here, detached, without the watch.
    detached(run);
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
  }
  auto interrupted = detail::wait_polling_signals(completion, token);
  helper.join();
  if (failure) std::rethrow_exception(failure);
  if (interrupted) return std::unexpected(std::move(*interrupted));
  return std::move(*out);
}

}  // namespace venlora::py
