#pragma once
// Prefix sums of (w, w·y, w·y²) over a node's target ranks under point
// updates: the order statistics the sweeps score the absolute, quantile and
// Huber losses from.
#include <cstddef>
#include <utility>
#include <vector>

namespace venlora::core {

struct RankTerms {
  double w = 0.0;
  double wy = 0.0;
  double wyy = 0.0;

  RankTerms& operator+=(const RankTerms& o) {
    w += o.w;
    wy += o.wy;
    wyy += o.wyy;
    return *this;
  }
  RankTerms operator-(const RankTerms& o) const { return RankTerms{w - o.w, wy - o.wy, wyy - o.wyy}; }
};

class RankSums {
 public:
  explicit RankSums(const std::vector<RankTerms>& at_rank) : n_(at_rank.size()), tree_(at_rank.size() + 1) {
    for (std::size_t i = 1; i <= n_; ++i) {
      tree_[i] += at_rank[i - 1];
      std::size_t j = i + (i & (~i + 1));
      if (j <= n_) tree_[j] += tree_[i];
    }
    top_ = 1;
    while (top_ * 2 <= n_) top_ *= 2;
  }

  void add(std::size_t rank, const RankTerms& d) {
    for (std::size_t i = rank + 1; i <= n_; i += i & (~i + 1)) tree_[i] += d;
  }

  // Sums over the first `count` ranks.
  RankTerms prefix(std::size_t count) const {
    RankTerms s;
    for (std::size_t i = count; i > 0; i -= i & (~i + 1)) s += tree_[i];
    return s;
  }

  // The largest count whose prefix weight is below `target`, with that prefix.
  std::pair<std::size_t, RankTerms> below(double target) const {
    std::size_t pos = 0;
    RankTerms s;
    for (std::size_t step = n_ == 0 ? 0 : top_; step > 0; step >>= 1) {
      std::size_t next = pos + step;
      if (next <= n_ && s.w + tree_[next].w < target) {
        pos = next;
        s += tree_[next];
      }
    }
    return {pos, s};
  }

 private:
  std::size_t n_;
  std::size_t top_ = 1;
  std::vector<RankTerms> tree_;
};

}  // namespace venlora::core
