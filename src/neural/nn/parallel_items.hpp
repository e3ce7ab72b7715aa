#pragma once
// The area's fallible data-parallel loop over items that return a value or a
// NeuralError: the values in item order, or the error of the smallest
// failing index whatever the scheduling, so the outcome is the same on one
// thread and on eight. Items after a known failure are not started.
#include <cstddef>
#include <utility>

#include "neural/error.hpp"
#include "support/parallel.hpp"

namespace venlora::neural::nn {

template <class Fn>
auto record_first_parallel_error(std::size_t n, Fn&& fn, std::size_t grain = 1) {
  return parallel::try_map<void, NeuralError>(n, std::forward<Fn>(fn), grain);
}

}  // namespace venlora::neural::nn
