#pragma once
// A fallible map over positions on the current pool: every result lands in
// the slot of its position, so the output order never depends on scheduling;
// once an item has failed no new item starts, and the failure of the earliest
// failed position is returned.
#include <atomic>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <vector>

#include "forecasting/error.hpp"
#include "support/parallel.hpp"

namespace venlora::forecasting {

template <class Fn>
auto parallel_try_map(std::size_t count, Fn&& fn) -> CoreResult<std::vector<typename std::invoke_result_t<Fn&, std::size_t>::value_type>> {
  using T = typename std::invoke_result_t<Fn&, std::size_t>::value_type;
  std::vector<std::optional<CoreResult<T>>> slots(count);
  std::atomic<bool> failed{false};
  parallel::parallel_for(0, count, [&](std::size_t i) {
    if (failed.load(std::memory_order_relaxed)) return;
    slots[i].emplace(fn(i));
    if (!slots[i]->has_value()) failed.store(true, std::memory_order_relaxed);
  });
  for (auto& slot : slots)
    if (slot && !slot->has_value()) return std::unexpected(std::move(*slot).error());
  std::vector<T> out;
  out.reserve(count);
  for (auto& slot : slots) out.push_back(std::move(**slot));
  return out;
}

}  // namespace venlora::forecasting
