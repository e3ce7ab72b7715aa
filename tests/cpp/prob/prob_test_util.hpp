#pragma once
// Runs under a fixed thread count for the determinism tests of the
// probabilistic operations.
#include <cstddef>
#include <utility>

#include "support/parallel.hpp"

namespace venlora::testing {

// Runs fn inside a pool of the given size.
template <class Fn>
auto with_threads(std::size_t threads, Fn&& fn) {
  parallel::Pool pool(threads);
  return pool.run(std::forward<Fn>(fn));
}

}  // namespace venlora::testing
