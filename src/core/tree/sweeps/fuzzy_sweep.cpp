#include "core/tree/sweeps/fuzzy_sweep.hpp"

#include <tuple>

#include "core/tree/sweeps/fuzzy_sweep_state.hpp"
#include "core/tree/leaf.hpp"

namespace venlora::core {

namespace fuzzy_sweep_detail {

// The best threshold so far. Not in the anonymous namespace: the closures of
// FuzzySweep::run capture it and share that member's linkage.
struct KeptFuzzyThreshold {
  double threshold = 0.0;
  std::size_t band_begin = 0, band_end = 0;
  double score = 0.0;
  double bound = 0.0;
  std::optional<double> gain;  // the evaluation's own gain, once known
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
  auto block_moments = [&](std::vector<BlockMoments>& out, std::size_t size) {
    out.resize(m / size);
    for (std::size_t b = 0; b < out.size(); ++b) {
      BlockMoments& bm = out[b];
      bm.anchor = order_values_[b * size];
      for (std::size_t k = b * size; k < (b + 1) * size; ++k) {
        bm.flat.add(order_weight_[k], order_target_[k]);
        bm.tilted.add((order_values_[k] - bm.anchor) * order_weight_[k], order_target_[k]);
      }
    }
  };
  block_moments(blocks_, kBlock);
  block_moments(super_blocks_, kSuperBlock * kBlock);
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
  const double kappa = band.blocked_weight > 0.0 ? kappa_ * (1.0 + g) : 0.0;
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
  const double u = kUnitRoundoff, nd = static_cast<double>(rows_.size());
  if constexpr (K == FuzzyKernel::Linear) {
    kappa_ = 1.1 * (2.0 * kSuperBlock * kBlock + 96.0 + nd / kBlock) * u;
  } else if constexpr (K == FuzzyKernel::Exponential) {
    // Per unit of growth: the exponentials' argument roundings (at most 3
    // units of |a| + |s| + |u| ≤ 4), the sums and the blocks' sum.
    kappa_ = 1.1 * (kBlock + 64.0 + nd / kBlock) * u;
    if (m >= 4 * kBlock) prepare_polynomial_blocks<K>();
  } else if constexpr (K == FuzzyKernel::Gaussian) {
    // Per unit of growth: the rows' own kernels (exponent off by at most 22
    // units, the exponential's rounding), the anchors' split u = s + a (slope
    // at most 1.52), the moments' terms and sums, the coefficients'
    // recurrence (16 + 4 units per term), the flat sums and the blocks' sum.
    kappa_ = 1.1 * (6.0 * kGaussianTerms + 2.0 * kBlock + 160.0 + nd / kBlock) * u;
    // Terms of the moments that underflow lose their last bits absolutely.
    subnormal_ += 1024.0 * (nd + kBlock) * kSubnormalStep;
    if (m >= 4 * kBlock) prepare_gaussian_runs();
  } else if constexpr (kOneSidedBlocks<K>) {
    // Per unit of a block's growth factor: Horner and the moments' sums, the
    // rows' own kernel roundings (slope at most Σ|κ_q|·q) and the blocks' sum.
    constexpr auto kappa = kernel_polynomial<K>();
    double slope = 0.0;
    for (std::size_t q = 0; q < kappa.size(); ++q) slope += std::fabs(kappa[q]) * static_cast<double>(q);
    kappa_ = 1.1 * (3.0 * kappa.size() + kBlock + 96.0 + 8.0 * slope + nd / kBlock) * u;
    if (m >= 4 * kBlock) prepare_polynomial_blocks<K>();
  }
  std::optional<KeptFuzzyThreshold> kept;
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
    Band band;
    if constexpr (K == FuzzyKernel::Linear)
      band = linear_band(begin, end, t);
    else if constexpr (kOneSidedBlocks<K>)
      band = polynomial_band<K>(begin, end, t);
    else
      band = band_sums<K>(begin, end, t);
    const std::uint64_t left_rows = missing_rows_ + begin + band.left_rows;
    const std::uint64_t right_rows = (m - end) + band.right_rows;
    if (left_rows < msl || right_rows < msl) continue;
    auto [approx, own] = scored(band, begin, end);
    if (!kept) {
      if (band.blocked_weight > 0.0 && !std::isfinite(own))
        std::tie(approx, own) = scored(band_sums<K>(begin, end, t), begin, end);
      kept = KeptFuzzyThreshold{t, begin, end, approx, own, std::nullopt};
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
    if (*wins) kept = KeptFuzzyThreshold{t, begin, end, gain ? *gain : approx, gain ? 0.0 : own, gain};
  }
  if (!kept) return std::optional<SplitCandidate>{};
  auto cand = evaluate_split(c_, Split{AxisSplit{feature_, kept->threshold, true}}, d_, targets_, weights_, rows_,
                             parent_);
  if (!cand) return std::nullopt;
  return std::optional<SplitCandidate>{std::move(cand)};
}

}  // namespace fuzzy_sweep_detail

using fuzzy_sweep_detail::FuzzySweep;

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
