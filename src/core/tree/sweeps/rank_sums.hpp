#pragma once
// Prefix sums of (w, w·y, w·y²) over a node's target ranks under point
// updates: the order statistics the sweeps score the absolute, quantile and
// Huber losses from.
#include <algorithm>
#include <cstddef>
#include <optional>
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

// A child's Huber loss around its shrunken mean v = Σwy / (λ + Σw), the rows
// within delta of v read as squares and the rest as lines; empty without weight.
inline std::optional<double> huber_child_loss(const RankSums& side, std::size_t n, const std::vector<double>& ranked_y,
                                              double lambda, double delta) {
  const RankTerms total = side.prefix(n);
  if (!(total.w > 0.0)) return std::nullopt;
  const double v = total.wy / (lambda + total.w);
  const auto first =
      static_cast<std::size_t>(std::lower_bound(ranked_y.begin(), ranked_y.end(), v - delta) - ranked_y.begin());
  const auto last =
      static_cast<std::size_t>(std::upper_bound(ranked_y.begin(), ranked_y.end(), v + delta) - ranked_y.begin());
  const RankTerms below = side.prefix(first), through = side.prefix(std::max(first, last));
  const RankTerms inside = through - below, above = total - through;
  return 0.5 * (inside.wyy - 2.0 * v * inside.wy + v * v * inside.w) +
         delta * ((above.wy - v * above.w) - 0.5 * delta * above.w) +
         delta * ((v * below.w - below.wy) - 0.5 * delta * below.w);
}

// A child's weighted alpha-quantile (the first rank whose running weight
// reaches alpha of the total) and its pinball or absolute loss there.
struct QuantileChild {
  double loss;
  double value;        // the quantile, ranked_y[rank]
  std::size_t rank;
  std::size_t count;   // ranks whose running weight stays below the target
  double target;       // alpha of the child's weight
};

inline std::optional<QuantileChild> quantile_child_loss(const RankSums& side, std::size_t n,
                                                        const std::vector<double>& ranked_y, double alpha,
                                                        bool absolute) {
  const RankTerms total = side.prefix(n);
  const double target = alpha * total.w;
  if (!(target > 0.0)) return std::nullopt;
  auto [count, lower] = side.below(target);
  const std::size_t k = std::min<std::size_t>(count, n - 1);
  if (count >= n) lower = side.prefix(k);
  const double t = ranked_y[k];
  const double upper_w = total.w - lower.w, upper_wy = total.wy - lower.wy;
  const double loss = absolute ? (upper_wy - t * upper_w) + (t * lower.w - lower.wy)
                               : alpha * (upper_wy - t * upper_w) + (1.0 - alpha) * (t * lower.w - lower.wy);
  return QuantileChild{loss, t, k, count, target};
}

}  // namespace venlora::core
