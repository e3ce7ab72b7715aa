#pragma once
// A stable bottom-up merge sort that stays within bounds for any comparison,
// including ones that are not strict weak orders (where NaN keys "count as
// equal"); std::sort and std::stable_sort promise nothing for those.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace venlora::geo_causal {

// less(a, b): a goes before b. Equal elements, and elements that compare
// neither way, keep their order.
template <class T, class Less>
void stable_merge_sort(std::vector<T>& items, Less less) {
  const std::size_t n = items.size();
  if (n < 2) return;
  std::vector<T> buffer(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      // The right element goes first only when it is strictly before the left one.
      while (i < mid && j < hi) buffer[k++] = less(items[j], items[i]) ? std::move(items[j++]) : std::move(items[i++]);
      while (i < mid) buffer[k++] = std::move(items[i++]);
      while (j < hi) buffer[k++] = std::move(items[j++]);
    }
    items.swap(buffer);
  }
}

}  // namespace venlora::geo_causal
