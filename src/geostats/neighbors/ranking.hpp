#pragma once
// The one ranking of candidate neighbours: the key (a distance or squared
// distance) in the IEEE total order, then the smaller index. The order is
// total, so every way of selecting the first k gives the same list.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace venlora::geostats {

// Integers that compare like the IEEE total order of the floats they encode
// (-0.0 before +0.0; a 32-bit key keeps its order when widened).
inline std::int64_t total_order_key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}
inline std::int64_t total_order_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

struct RankedCandidate {
  std::int64_t key = 0;
  std::uint64_t index = 0;
};

inline bool ranks_before(const RankedCandidate& a, const RankedCandidate& b) {
  return a.key < b.key || (a.key == b.key && a.index < b.index);
}

// Keeps the first k of the candidates offered, in O(log k) per offer and
// O(min(k, offered)) memory: a heap whose top is the last kept candidate.
class FirstK {
 public:
  explicit FirstK(std::uint64_t k, std::size_t expected = 0) : k_(k) {
    heap_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(k, expected)));
  }
  bool full() const { return heap_.size() >= k_; }
  std::size_t size() const { return heap_.size(); }
  // The last kept candidate; only when not empty.
  const RankedCandidate& worst() const { return heap_.front(); }

  void offer(RankedCandidate c) {
    if (k_ == 0) return;
    if (heap_.size() < k_) {
      heap_.push_back(c);
      std::push_heap(heap_.begin(), heap_.end(), ranks_before);
    } else if (ranks_before(c, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), ranks_before);
      heap_.back() = c;
      std::push_heap(heap_.begin(), heap_.end(), ranks_before);
    }
  }

  // The kept indices, first in ranking order first.
  std::vector<std::uint64_t> sorted_indices() {
    std::sort_heap(heap_.begin(), heap_.end(), ranks_before);
    std::vector<std::uint64_t> out;
    out.reserve(heap_.size());
    for (const auto& c : heap_) out.push_back(c.index);
    return out;
  }

 private:
  std::uint64_t k_;
  std::vector<RankedCandidate> heap_;
};

}  // namespace venlora::geostats
