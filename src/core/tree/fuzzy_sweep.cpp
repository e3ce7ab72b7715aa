#include "core/tree/fuzzy_sweep.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "core/tree/leaf.hpp"

namespace venlora::core {

namespace {

constexpr double kUnitRoundoff = std::numeric_limits<double>::epsilon() * 0.5;
// The most one operation with a subnormal result can lose, absolutely.
constexpr double kSubnormalStep = std::numeric_limits<double>::denorm_min();
// Targets and weights inside these limits keep every sum and square below
// overflow, and every positive child weight far above the subnormals.
constexpr double kLargest = 0x1p128;
constexpr double kSmallestWeight = 0x1p-128;

// The kernels as the routing of a soft split evaluates them: the same
// expressions, hence the same bits.
template <FuzzyKernel K>
inline double kernel_at(double t) {
  if constexpr (K == FuzzyKernel::Linear) {
    return 1.0 - t;
  } else if constexpr (K == FuzzyKernel::Gaussian) {
    return std::exp(-0.5 * (2.5 * t) * (2.5 * t));
  } else if constexpr (K == FuzzyKernel::Exponential) {
    return std::exp(-3.0 * t);
  } else if constexpr (K == FuzzyKernel::Bisquare) {
    double a = 1.0 - t * t;
    return a * a;
  } else if constexpr (K == FuzzyKernel::Epanechnikov) {
    return 1.0 - t * t;
  } else {
    double a = 1.0 - t * t * t;
    return a * a * a;
  }
}

// The left routing weight of a row strictly inside the band (|margin| < h,
// h finite and positive); the right weight is 1 minus it.
template <FuzzyKernel K>
inline double band_left_weight(double margin, double h) {
  const double u = std::clamp(margin / h, -1.0, 1.0);
  const double k = std::clamp(kernel_at<K>(std::fabs(u)), 0.0, 1.0);
  return 0.5 * k + (1.0 - k) * (margin <= 0.0 ? 1.0 : 0.0);
}

// Σw, Σw·y and Σw·y² of some rows, y shifted by the node's centre.
struct Moments {
  double w = 0.0;
  double wy = 0.0;
  double wyy = 0.0;

  Moments& operator+=(const Moments& o) {
    w += o.w;
    wy += o.wy;
    wyy += o.wyy;
    return *this;
  }
  void add(double w_, double y) {
    const double wy_ = w_ * y;
    w += w_;
    wy += wy_;
    wyy += wy_ * y;
  }
};

// The band's share of both children at one threshold; `blocked_weight` and
// `blocked_square` are Σw and Σw·y² of the rows summed through block moments
// rather than row by row.
struct Band {
  Moments left, right;
  std::uint64_t left_rows = 0, right_rows = 0;
  std::uint64_t left_weighted = 0, right_weighted = 0;
  double blocked_weight = 0.0, blocked_square = 0.0;

  Band& operator+=(const Band& o) {
    left += o.left;
    right += o.right;
    left_rows += o.left_rows;
    right_rows += o.right_rows;
    left_weighted += o.left_weighted;
    right_weighted += o.right_weighted;
    blocked_weight += o.blocked_weight;
    blocked_square += o.blocked_square;
    return *this;
  }
};

// Rows of the value order per block of linear-kernel moments.
constexpr std::size_t kBlock = 32;

// A block's moments about its first value c: Σw·y^j and Σw·(v − c)·y^j.
struct BlockMoments {
  double anchor = 0.0;
  Moments flat, tilted;
};

// A child's loss scored from its moments, and the proven bound on its distance
// from the node loss of the child's gathered rows.
struct Score {
  double loss = 0.0;
  double bound = 0.0;
};

struct Kept {
  double threshold = 0.0;
  std::size_t band_begin = 0, band_end = 0;
  double score = 0.0;
  double bound = 0.0;
  std::optional<double> gain;  // the evaluation's own gain, once known
};

// The node loss of gathered (target, weight) pairs under a squared loss, in
// the node loss's own order of operations.
double gathered_squared_loss(const std::vector<double>& y, const std::vector<double>& w) {
  if (y.empty()) return 0.0;
  double sw = 0.0;
  for (double v : w) sw += v;
  if (sw <= 0.0) return 0.0;
  double s = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) s += y[i] * w[i];
  const double m = s / sw;
  double loss = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double d = y[i] - m;
    loss += d * d * w[i];
  }
  return loss;
}

class FuzzySweep {
 public:
  FuzzySweep(const TreeConfig& c, const Dataset& d, std::span<const double> targets, std::span<const double> weights,
             std::span<const std::uint64_t> rows, std::span<const std::uint64_t> order,
             std::span<const double> order_values, std::uint64_t feature, std::span<const double> thresholds,
             double parent_loss)
      : c_(c), d_(d), targets_(targets), weights_(weights), rows_(rows), order_(order), order_values_(order_values),
        feature_(feature), thresholds_(thresholds), parent_(parent_loss), h_(c.tree.fuzzy_bandwidth),
        finite_h_(std::isfinite(h_)) {}

  // False when the node lies outside what the bounds cover.
  bool prepare();

  template <FuzzyKernel K>
  std::optional<std::optional<SplitCandidate>> run();

 private:
  const TreeConfig& c_;
  const Dataset& d_;
  std::span<const double> targets_, weights_;
  std::span<const std::uint64_t> rows_, order_;
  std::span<const double> order_values_;
  std::uint64_t feature_;
  std::span<const double> thresholds_;
  double parent_;
  double h_;
  bool finite_h_;

  // Node rows in row order, for the exact passes.
  std::vector<double> row_value_, row_target_, row_weight_;
  // Value order: weights and shifted targets; forward sums of the first k rows
  // (and how many of them weigh more than 0), backward sums of rows k onwards.
  std::vector<double> order_weight_, order_target_;
  std::vector<Moments> forward_, backward_;
  std::vector<BlockMoments> blocks_;
  std::vector<std::uint64_t> forward_weighted_;
  Moments missing_;
  std::uint64_t missing_rows_ = 0, missing_weighted_ = 0;
  double target_max_ = 0.0;
  double gamma_ = 0.0, subnormal_ = 0.0;
  std::vector<double> scratch_ly_, scratch_lw_, scratch_ry_, scratch_rw_;

  // Rows [first, band_begin) of the value order route hard left, rows
  // [band_end, size) hard right, the rest inside the band.
  std::pair<std::size_t, std::size_t> band_of(double t) const {
    const auto begin = order_values_.begin();
    if (!finite_h_) {
      const auto edge = std::partition_point(begin, order_values_.end(), [&](double v) { return v - t <= 0.0; });
      const auto k = static_cast<std::size_t>(edge - begin);
      return {k, k};
    }
    const auto lo = std::partition_point(begin, order_values_.end(), [&](double v) { return v - t <= -h_; });
    const auto hi = std::partition_point(lo, order_values_.end(), [&](double v) { return !(v - t >= h_); });
    return {static_cast<std::size_t>(lo - begin), static_cast<std::size_t>(hi - begin)};
  }

  template <FuzzyKernel K>
  Band band_sums(std::size_t begin, std::size_t end, double t) const {
    Band b;
    for (std::size_t k = begin; k < end; ++k) {
      const double l = band_left_weight<K>(order_values_[k] - t, h_), r = 1.0 - l;
      const double w = order_weight_[k], y = order_target_[k];
      const double lw = l * w, rw = r * w;
      b.left.add(lw, y);
      b.right.add(rw, y);
      b.left_rows += l > 0.0;
      b.right_rows += r > 0.0;
      b.left_weighted += lw > 0.0;
      b.right_weighted += rw > 0.0;
    }
    return b;
  }

  // The linear kernel's left weight is 1/2 − (v − t)/(2h) across the band
  // up to a few roundings, so a block of rows wholly inside it contributes
  // through its moments; the rims (rows whose weight may round to 0 or 1) and
  // the partial blocks at both ends are summed row by row.
  Band linear_band(std::size_t begin, std::size_t end, double t) const;

  // The band's block moments round relative to the whole blocks rather than
  // this child's share of them.
  Score score(const Moments& s, std::uint64_t weighted, const Band& band) const;

  // The evaluation's gain at threshold t: routing weights row by row, both
  // children gathered in row order and their losses as the node loss sums them.
  template <FuzzyKernel K>
  double exact_gain(double t);
};

bool FuzzySweep::prepare() {
  const std::size_t n = rows_.size();
  if (n == 0 || order_.size() > n || order_values_.size() != order_.size() || !std::isfinite(parent_)) return false;
  for (double t : thresholds_)
    if (std::isnan(t)) return false;
  for (std::size_t k = 0; k < order_values_.size(); ++k)
    if (!std::isfinite(order_values_[k]) || (k > 0 && order_values_[k] < order_values_[k - 1])) return false;

  row_value_.resize(n);
  row_target_.resize(n);
  row_weight_.resize(n);
  double sw = 0.0, swy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t r = rows_[i];
    VL_ASSERT(r < targets_.size() && r < weights_.size(), "node row outside targets or weights");
    const double y = targets_[r], w = weights_[r];
    if (!std::isfinite(y) || !(std::fabs(y) <= kLargest)) return false;
    if (!std::isfinite(w) || w < 0.0 || w > kLargest || (w > 0.0 && w < kSmallestWeight)) return false;
    row_value_[i] = d_.value(r, feature_);
    row_target_[i] = y;
    row_weight_[i] = w;
    sw += w;
    swy += w * y;
    target_max_ = std::max(target_max_, std::fabs(y));
  }
  // Any centre is sound; the weighted mean keeps the bounds tight.
  const double centre = sw > 0.0 ? swy / sw : 0.0;
  auto shifted = [&](double y) { return y - centre; };
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(row_value_[i])) continue;
    ++missing_rows_;
    missing_weighted_ += row_weight_[i] > 0.0;
    missing_.add(row_weight_[i], shifted(row_target_[i]));
  }
  const std::size_t m = order_.size();
  if (missing_rows_ + m != n) return false;
  order_weight_.resize(m);
  order_target_.resize(m);
  forward_.resize(m + 1);
  backward_.resize(m + 1);
  forward_weighted_.resize(m + 1);
  for (std::size_t k = 0; k < m; ++k) {
    const std::uint64_t r = order_[k];
    VL_ASSERT(r < targets_.size() && r < weights_.size(), "node row outside targets or weights");
    order_weight_[k] = weights_[r];
    order_target_[k] = shifted(targets_[r]);
    forward_[k + 1] = forward_[k];
    forward_[k + 1].add(order_weight_[k], order_target_[k]);
    forward_weighted_[k + 1] = forward_weighted_[k] + (order_weight_[k] > 0.0);
  }
  for (std::size_t k = m; k-- > 0;) {
    backward_[k] = backward_[k + 1];
    backward_[k].add(order_weight_[k], order_target_[k]);
  }
  blocks_.resize(m / kBlock);
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    BlockMoments& bm = blocks_[b];
    bm.anchor = order_values_[b * kBlock];
    for (std::size_t k = b * kBlock; k < (b + 1) * kBlock; ++k) {
      bm.flat.add(order_weight_[k], order_target_[k]);
      bm.tilted.add((order_values_[k] - bm.anchor) * order_weight_[k], order_target_[k]);
    }
  }
  const double nd = static_cast<double>(n);
  // Every sum adds at most n + 2 terms of up to two roundings each.
  gamma_ = 1.02 * (nd + 16.0) * kUnitRoundoff;
  subnormal_ = (8.0 * nd + 64.0) * kSubnormalStep;
  return true;
}

Score FuzzySweep::score(const Moments& s, std::uint64_t weighted, const Band& band) const {
  // No positive weight: the evaluation's loss is 0 exactly.
  if (weighted == 0) return {};
  const double u = kUnitRoundoff, e = subnormal_, g = gamma_, n = static_cast<double>(rows_.size());
  // Block moments: the kernel's roundings, the moments' own sums and their
  // recentring on the threshold, relative to the blocks' whole terms (Σw·|y|
  // by Cauchy–Schwarz from Σw and Σw·y²).
  const double kappa = band.blocked_weight > 0.0 ? 1.1 * (2.0 * kBlock + 96.0 + n / kBlock) * u * (1.0 + g) : 0.0;
  const double b0 = kappa * band.blocked_weight, b2 = kappa * band.blocked_square;
  const double b1 = kappa * std::sqrt(band.blocked_weight * band.blocked_square) * (1.0 + 2.0 * u);
  // Upper bounds of this child's Σw and Σw·y² (all terms are non-negative).
  const double w_hi = ((s.w + b0 + 2.0 * e) / (1.0 - g)) * (1.0 + 4.0 * u);
  const double yy_hi = ((std::max(s.wyy, 0.0) + b2 + 2.0 * e) / (1.0 - g)) * (1.0 + 4.0 * u);
  // Beyond this the child's weight itself is unknown; a row-by-row band decides.
  if (!(s.w > 4.0 * (b0 + g * w_hi + e))) return {0.0, std::numeric_limits<double>::infinity()};
  const double q = s.wy * s.wy / s.w;
  Score out;
  out.loss = s.wyy - q;
  // Rounding of the three sums, relative to this child's own terms; |Σw·y|
  // is at most √(Σw·Σw·y²).
  const double cross = std::sqrt(w_hi * yy_hi) * (1.0 + 2.0 * u);
  const double e0 = g * w_hi + e + b0, e1 = g * cross + e + b1, e2 = g * yy_hi + e + b2;
  // Their effect on Σw·y² − (Σw·y)²/Σw, and the rounding of that expression.
  const double from_sums = e2 + (2.0 * cross * e1 + e1 * e1 + yy_hi * e0) / s.w +
                           4.0 * u * (std::fabs(s.wyy) + q) + 4.0 * e * (1.0 + 1.0 / s.w);
  // The rounded shift of the targets.
  const double from_shift = 2.1 * u * yy_hi;
  // The evaluation's own two passes: its mean off by at most dmu, its terms
  // (at most Σw·(y − centre)² about the best mean) and their sum rounded.
  const double dmu = 2.1 * (n + 8.0) * (u * target_max_ + e / (0.5 * s.w));
  const double from_evaluation = g * (1.03 * yy_hi + w_hi * dmu * dmu) + w_hi * dmu * dmu + e;
  out.bound = 1.01 * (from_sums + from_shift + from_evaluation);
  return out;
}

Band FuzzySweep::linear_band(std::size_t begin, std::size_t end, double t) const {
  if (end - begin < 4 * kBlock) return band_sums<FuzzyKernel::Linear>(begin, end, t);
  // Inside (−h_in, h_in) every weight lies strictly between 0 and 1, so each
  // row joins both children, and joins weighted exactly when its weight is.
  const double h_in = h_ * (1.0 - 0x1p-30);
  const auto first = order_values_.begin();
  const auto inner_begin = static_cast<std::size_t>(
      std::partition_point(first + begin, first + end, [&](double v) { return v - t <= -h_in; }) - first);
  const auto inner_end = static_cast<std::size_t>(
      std::partition_point(first + inner_begin, first + end, [&](double v) { return !(v - t >= h_in); }) - first);
  const std::size_t block_begin = (inner_begin + kBlock - 1) / kBlock, block_end = inner_end / kBlock;
  if (block_begin >= block_end) return band_sums<FuzzyKernel::Linear>(begin, end, t);
  Band b = band_sums<FuzzyKernel::Linear>(begin, block_begin * kBlock, t);
  b += band_sums<FuzzyKernel::Linear>(block_end * kBlock, end, t);
  const double half_over_h = 0.5 / h_;
  auto blend = [&](double flat, double tilted, double shift, double& left, double& right) {
    const double d = (tilted + shift * flat) * half_over_h;
    left += 0.5 * flat - d;
    right += 0.5 * flat + d;
  };
  for (std::size_t k = block_begin; k < block_end; ++k) {
    const BlockMoments& bm = blocks_[k];
    const double shift = bm.anchor - t;
    blend(bm.flat.w, bm.tilted.w, shift, b.left.w, b.right.w);
    blend(bm.flat.wy, bm.tilted.wy, shift, b.left.wy, b.right.wy);
    blend(bm.flat.wyy, bm.tilted.wyy, shift, b.left.wyy, b.right.wyy);
    b.blocked_weight += bm.flat.w;
    b.blocked_square += bm.flat.wyy;
  }
  const std::uint64_t rows = (block_end - block_begin) * kBlock;
  const std::uint64_t weighted = forward_weighted_[block_end * kBlock] - forward_weighted_[block_begin * kBlock];
  b.left_rows += rows;
  b.right_rows += rows;
  b.left_weighted += weighted;
  b.right_weighted += weighted;
  return b;
}

template <FuzzyKernel K>
double FuzzySweep::exact_gain(double t) {
  scratch_ly_.clear();
  scratch_lw_.clear();
  scratch_ry_.clear();
  scratch_rw_.clear();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const double v = row_value_[i];
    double l = 1.0;
    if (std::isfinite(v)) {
      const double m = v - t;
      if (!finite_h_ || std::fabs(m) >= h_)
        l = m <= 0.0 ? 1.0 : 0.0;
      else
        l = band_left_weight<K>(m, h_);
    }
    const double r = 1.0 - l;
    if (l > 0.0) {
      scratch_ly_.push_back(row_target_[i]);
      scratch_lw_.push_back(l * row_weight_[i]);
    }
    if (r > 0.0) {
      scratch_ry_.push_back(row_target_[i]);
      scratch_rw_.push_back(r * row_weight_[i]);
    }
  }
  return parent_ - gathered_squared_loss(scratch_ly_, scratch_lw_) - gathered_squared_loss(scratch_ry_, scratch_rw_);
}

template <FuzzyKernel K>
std::optional<std::optional<SplitCandidate>> FuzzySweep::run() {
  const std::size_t m = order_.size();
  const std::uint64_t msl = c_.tree.min_samples_leaf;
  const double u = kUnitRoundoff;
  std::optional<Kept> kept;
  // The scored gain of a threshold and its bound, widened to cover the
  // rounding of the comparisons below.
  auto scored = [&](const Band& band, std::size_t begin, std::size_t end) -> std::pair<double, double> {
    Moments left = forward_[begin];
    left += missing_;
    left += band.left;
    Moments right = backward_[end];
    right += band.right;
    const Score ls = score(left, missing_weighted_ + forward_weighted_[begin] + band.left_weighted,
                           band);
    const Score rs = score(right, (forward_weighted_[m] - forward_weighted_[end]) + band.right_weighted,
                           band);
    const double approx = (parent_ - ls.loss) - rs.loss;
    const double spread =
        1.01 * (ls.bound + rs.bound +
                4.0 * u * (std::fabs(parent_) + std::fabs(ls.loss) + std::fabs(rs.loss) + ls.bound + rs.bound));
    return {approx, spread * (1.0 + 8.0 * u) + 8.0 * u * std::fabs(approx)};
  };
  // The keep-better rule between soft axis candidates is gain > kept gain +
  // 1e-12; answers whether the bound settles it, and how.
  auto settle = [&](double approx, double own) -> std::optional<bool> {
    if (kept->gain) {
      const double bar = *kept->gain + 1e-12;
      if (approx - own > bar) return true;
      if (approx + own < bar) return false;
      return std::nullopt;
    }
    const double lo = kept->score - kept->bound + 1e-12, hi = kept->score + kept->bound + 1e-12;
    const double slack = 4.0 * u * (std::fabs(kept->score) + kept->bound + 1e-12);
    if (approx - own > hi + slack) return true;
    if (approx + own < lo - slack) return false;
    return std::nullopt;
  };
  for (double t : thresholds_) {
    const auto [begin, end] = band_of(t);
    // A threshold whose band is empty routes like the kept one when their hard
    // edges agree: the same weights give the same gain, which cannot beat itself.
    if (kept && begin == end && kept->band_begin == kept->band_end && kept->band_begin == begin) continue;
    const bool blocked = K == FuzzyKernel::Linear && end - begin >= 4 * kBlock;
    Band band = blocked ? linear_band(begin, end, t) : band_sums<K>(begin, end, t);
    const std::uint64_t left_rows = missing_rows_ + begin + band.left_rows;
    const std::uint64_t right_rows = (m - end) + band.right_rows;
    if (left_rows < msl || right_rows < msl) continue;
    auto [approx, own] = scored(band, begin, end);
    if (!kept) {
      if (band.blocked_weight > 0.0 && !std::isfinite(own)) std::tie(approx, own) = scored(band_sums<K>(begin, end, t), begin, end);
      kept = Kept{t, begin, end, approx, own, std::nullopt};
      continue;
    }
    std::optional<bool> wins = settle(approx, own);
    if (!wins && band.blocked_weight > 0.0) {
      std::tie(approx, own) = scored(band_sums<K>(begin, end, t), begin, end);
      wins = settle(approx, own);
    }
    std::optional<double> gain;
    if (!wins) {
      gain = exact_gain<K>(t);
      if (!kept->gain) kept->gain = exact_gain<K>(kept->threshold);
      wins = *gain > *kept->gain + 1e-12;
    }
    if (*wins) kept = Kept{t, begin, end, gain ? *gain : approx, gain ? 0.0 : own, gain};
  }
  if (!kept) return std::optional<SplitCandidate>{};
  auto cand = evaluate_split(c_, Split{AxisSplit{feature_, kept->threshold, true}}, d_, targets_, weights_, rows_,
                             parent_);
  if (!cand) return std::nullopt;
  return std::optional<SplitCandidate>{std::move(cand)};
}

}  // namespace

bool fuzzy_sweep_applies(const TreeConfig& c) {
  if (!(c.tree.fuzzy && c.tree.fuzzy_bandwidth > 0.0)) return false;
  if (c.graph_split_regularization && c.graph_split_regularization->lambda != 0.0) return false;
  return c.loss.is_squared();
}

std::optional<std::optional<SplitCandidate>> sweep_fuzzy_axis_thresholds(
    const TreeConfig& c, const Dataset& d, std::span<const double> targets, std::span<const double> weights,
    std::span<const std::uint64_t> rows, std::span<const std::uint64_t> order, std::span<const double> order_values,
    std::uint64_t feature, std::span<const double> thresholds, double parent_loss) {
  if (!fuzzy_sweep_applies(c)) return std::nullopt;
  FuzzySweep sweep(c, d, targets, weights, rows, order, order_values, feature, thresholds, parent_loss);
  if (!sweep.prepare()) return std::nullopt;
  switch (c.tree.fuzzy_kernel) {
    case FuzzyKernel::Linear:
      return sweep.run<FuzzyKernel::Linear>();
    case FuzzyKernel::Gaussian:
      return sweep.run<FuzzyKernel::Gaussian>();
    case FuzzyKernel::Exponential:
      return sweep.run<FuzzyKernel::Exponential>();
    case FuzzyKernel::Bisquare:
      return sweep.run<FuzzyKernel::Bisquare>();
    case FuzzyKernel::Epanechnikov:
      return sweep.run<FuzzyKernel::Epanechnikov>();
    case FuzzyKernel::Tricube:
      return sweep.run<FuzzyKernel::Tricube>();
  }
  return std::nullopt;
}

}  // namespace venlora::core
