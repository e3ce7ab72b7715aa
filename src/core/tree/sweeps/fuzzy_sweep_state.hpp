#pragma once
// The state of one banded sweep over an axis column's thresholds and the
// band sums it scores them from; shared by the sweep and its block-moment
// band sums, used nowhere else.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/data/matrix.hpp"
#include "core/tree/config.hpp"

namespace venlora::core::fuzzy_sweep_detail {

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

// The polynomial kernels' coefficients in t = |u|, lowest power first.
template <FuzzyKernel K>
constexpr auto kernel_polynomial() {
  if constexpr (K == FuzzyKernel::Epanechnikov) return std::array<double, 3>{1.0, 0.0, -1.0};
  else if constexpr (K == FuzzyKernel::Bisquare) return std::array<double, 5>{1.0, 0.0, -2.0, 0.0, 1.0};
  else return std::array<double, 10>{1.0, 0.0, 0.0, -3.0, 0.0, 0.0, 3.0, 0.0, 0.0, -1.0};
}

// The Gaussian kernel is exp(−c·u²); c = 0.5·2.5² exactly. About a block's
// anchor, u = s + a and exp(−c(s + a)²) = exp(−cs²)·exp(−2csa)·exp(−ca²); the
// cross factor is kept to the first kGaussianTerms terms of its series.
constexpr double kGaussianC = 3.125;
constexpr std::size_t kGaussianTerms = 16;

// Kernels whose one-sided blocks contribute through moments: the
// polynomials, the exponential, which factors as exp(−3σs)·exp(−3σa), and
// the Gaussian through its series.
template <FuzzyKernel K>
constexpr bool kOneSidedBlocks = K == FuzzyKernel::Epanechnikov || K == FuzzyKernel::Bisquare ||
                                 K == FuzzyKernel::Tricube || K == FuzzyKernel::Exponential ||
                                 K == FuzzyKernel::Gaussian;

// Moments per block and target power: Σw·a^i·y^j for the polynomials;
// Σw·exp(3a)·y^j and Σw·exp(−3a)·y^j for the exponential; Σw·exp(−ca²)·a^i·y^j
// for the Gaussian.
template <FuzzyKernel K>
constexpr std::size_t block_terms() {
  if constexpr (K == FuzzyKernel::Exponential) return 2;
  else if constexpr (K == FuzzyKernel::Gaussian) return kGaussianTerms;
  else return kernel_polynomial<K>().size();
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

// Rows of the value order per block of moments, and blocks per super-block
// (linear kernel: a wide band adds whole super-blocks).
constexpr std::size_t kBlock = 32;
constexpr std::size_t kSuperBlock = 32;

// A block's moments about its first value c: Σw·y^j and Σw·(v − c)·y^j.
struct BlockMoments {
  double anchor = 0.0;
  Moments flat, tilted;
};

// The Gaussian's runs of rows of the value order: per run its anchor (middle
// value), the largest |a| in it, reach^N/N!, and Σw·y^j followed by
// Σw·exp(−ca²)·a^i·y^j, i < N.
struct GaussianRuns {
  std::vector<double> anchor, reach, tail, moments;
};

// A child's loss scored from its moments, and the proven bound on its distance
// from the node loss of the child's gathered rows.
struct Score {
  double loss = 0.0;
  double bound = 0.0;
};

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
  std::vector<BlockMoments> blocks_, super_blocks_;
  // One-sided blocks: per block its anchor (middle value), the largest
  // |a| = |v − anchor|/h in it, and its moments (`block_terms`).
  std::vector<double> poly_anchor_, poly_reach_, poly_moments_;
  // Gaussian: blocks and super-blocks.
  GaussianRuns gauss_[2];
  double kappa_ = 0.0;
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

  // The other polynomial kernels: a block wholly inside the band and on one
  // side σ of the threshold contributes Σ_i c_i(s)·Σw·a^i·y^j, c_i the Taylor
  // coefficients of the kernel at s = (anchor − t)/h; its rounding grows with
  // Σ|κ_q|·(|s| + reach)^q. The exponential kernel's block contributes
  // exp(−3σs)·Σw·exp(−3σa)·y^j, rounding growing with exp(6·reach). The
  // Gaussian's series has terms of at most exp(−c(|s| − |a|)²) ≤ 1 per unit
  // weight, and its remainder at most (2c·|s|·reach)^N/N!, which joins the
  // growth; a block too wide for that is summed row by row. The growth
  // weights the block in `blocked_weight`.
  template <FuzzyKernel K>
  void prepare_polynomial_blocks();
  template <FuzzyKernel K>
  Band polynomial_band(std::size_t begin, std::size_t end, double t) const;
  void prepare_gaussian_runs();
  // Run k of a level on side σ, unless its series is beyond the bound.
  bool add_gaussian_run(std::size_t level, std::size_t k, double sign, double t, Band& b) const;
  // Counts the rows of blocks [block_begin, block_end), summed through their
  // moments, in both children, as the row-by-row sums would.
  void count_block_rows(std::size_t block_begin, std::size_t block_end, Band& b) const {
    const std::uint64_t rows = (block_end - block_begin) * kBlock;
    const std::uint64_t weighted = forward_weighted_[block_end * kBlock] - forward_weighted_[block_begin * kBlock];
    b.left_rows += rows;
    b.right_rows += rows;
    b.left_weighted += weighted;
    b.right_weighted += weighted;
  }
  void add_gaussian_blocks(std::size_t block_begin, std::size_t block_end, double sign, double t, Band& b) const;

  // The band's block moments round relative to the whole blocks rather than
  // this child's share of them.
  Score score(const Moments& s, std::uint64_t weighted, const Band& band) const;

  // The evaluation's gain at threshold t: routing weights row by row, both
  // children gathered in row order and their losses as the node loss sums them.
  template <FuzzyKernel K>
  double exact_gain(double t);
};

}  // namespace venlora::core::fuzzy_sweep_detail
