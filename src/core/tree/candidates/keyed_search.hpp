#pragma once
// The skeleton every non-axis candidate family shares: per-item work runs as
// parallel tasks that write only their own slots; on the calling thread the
// gathered results are sorted by key and offered in that order, so a fitted
// tree never depends on scheduling and the lower key wins every tie.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "support/parallel.hpp"

namespace venlora::core {

template <class Key, class Result>
using KeyedResults = std::vector<std::pair<Key, Result>>;

// task(i) returns the KeyedResults of task i; offer(result) is called for every
// result in ascending key order (keys are unique across tasks).
template <class Key, class Result, class Task, class Offer>
void run_keyed_search(std::size_t n_tasks, Task&& task, Offer&& offer) {
  std::vector<KeyedResults<Key, Result>> slots(n_tasks);
  parallel::parallel_for(0, n_tasks, [&](std::size_t i) { slots[i] = task(i); });
  KeyedResults<Key, Result> gathered;
  for (auto& slot : slots) std::move(slot.begin(), slot.end(), std::back_inserter(gathered));
  slots.clear();
  std::sort(gathered.begin(), gathered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& entry : gathered) offer(std::move(entry.second));
}

// The per-feature form: task(i) yields at most one (key, result).
template <class Key, class Result, class Task, class Offer>
void run_keyed_search_per_feature(std::size_t n_tasks, Task&& task, Offer&& offer) {
  run_keyed_search<Key, Result>(
      n_tasks,
      [&](std::size_t i) {
        KeyedResults<Key, Result> out;
        std::optional<std::pair<Key, Result>> r = task(i);
        if (r) out.push_back(std::move(*r));
        return out;
      },
      offer);
}

}  // namespace venlora::core
