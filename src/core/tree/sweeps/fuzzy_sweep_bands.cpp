/*
 * Sums the rows inside a threshold's band into both children, taking aligned runs of 32 or 1024
 * rows from moments computed beforehand and the remaining rows one by one. The prepare functions
 * fill those moments from the value-ordered weights, targets and the bandwidth; the band functions
 * are const and only read them, so one preparation serves many thresholds. The linear path uses
 * the block and super-block moments directly, while the other kernels split the band at the
 * threshold first. All paths also need the prefix counts of positive weights, and the Gaussian
 * path needs its error limit, set before the first call.
 */
#include <tuple>

#include "core/tree/sweeps/fuzzy_sweep_state.hpp"

namespace venlora::core::fuzzy_sweep_detail {

namespace {

// σ^q·κ_q·C(q, i) for the polynomial kernels, row i, column q; σ = −1 below
// the threshold, +1 above. Small integers, so every entry is exact.
template <FuzzyKernel K>
constexpr auto taylor_table(double sign) {
  constexpr auto kappa = kernel_polynomial<K>();
  constexpr std::size_t terms = kappa.size();
  std::array<std::array<double, terms>, terms> table{};
  for (std::size_t i = 0; i < terms; ++i) {
    // Multiplying before dividing keeps each step an exact integer: for i = 1 the values run 1,
    // 1·2/1 = 2, 2·3/2 = 3. Entries with q < i stay 0 and are not read by the Horner loop.
    double binom = 1.0;  // C(q, i) from q = i upwards
    for (std::size_t q = i; q < terms; ++q) {
      table[i][q] = (q % 2 == 1 ? sign : 1.0) * kappa[q] * binom;
      binom = binom * static_cast<double>(q + 1) / static_cast<double>(q + 1 - i);
    }
  }
  return table;
}

// The two tables differ in value only for odd powers, so among these kernels only Tricube, with
// its t³ and t⁹ terms, needs both.
template <FuzzyKernel K>
constexpr auto kTaylorBelow = taylor_table<K>(-1.0);
template <FuzzyKernel K>
constexpr auto kTaylorAbove = taylor_table<K>(1.0);

}  // namespace

Band FuzzySweep::linear_band(std::size_t begin, std::size_t end, double t) const {
  // Fewer than 128 rows hold at most three whole blocks.
  if (end - begin < 4 * kBlock) return band_sums<FuzzyKernel::Linear>(begin, end, t);
  // Inside (−h_in, h_in) every weight lies strictly between 0 and 1, so each
  // row joins both children, and joins weighted exactly when its weight is.
  const double h_in = h_ * (1.0 - 0x1p-30);
  const auto first = order_values_.begin();
  // The predicates use the same rounded v - t as the row weights. Rounded subtraction keeps the
  // ascending order, so the binary searches remain valid.
  const auto inner_begin = static_cast<std::size_t>(
      std::partition_point(first + begin, first + end, [&](double v) { return v - t <= -h_in; }) - first);
  const auto inner_end = static_cast<std::size_t>(
      std::partition_point(first + inner_begin, first + end, [&](double v) { return !(v - t >= h_in); }) - first);
  // Blocks are aligned to the whole value order, not to begin, so the start rounds up and the end
  // down. Inner rows 40 to 199 give blocks 2 to 5, that is rows 64 to 191.
  const std::size_t block_begin = (inner_begin + kBlock - 1) / kBlock, block_end = inner_end / kBlock;
  // The start can exceed the end when no whole block fits: inner rows 33 to 39 give 2 and 1. Going
  // on would make the two row ranges below overlap and count rows twice.
  if (block_begin >= block_end) return band_sums<FuzzyKernel::Linear>(begin, end, t);
  Band b = band_sums<FuzzyKernel::Linear>(begin, block_begin * kBlock, t);
  b += band_sums<FuzzyKernel::Linear>(block_end * kBlock, end, t);
  const double half_over_h = 0.5 / h_;
  // Since v - t = (v - anchor) + (anchor - t), the sum of w·(v - t) is tilted + shift·flat. With
  // flat 10, tilted 4, shift -1 and h = 2, d is -1.5, so left gains 6.5 and right 3.5, together
  // the flat 10.
  auto blend = [&](double flat, double tilted, double shift, double& left, double& right) {
    const double d = (tilted + shift * flat) * half_over_h;
    left += 0.5 * flat - d;
    right += 0.5 * flat + d;
  };
  auto add = [&](const BlockMoments& bm) {
    const double shift = bm.anchor - t;
    blend(bm.flat.w, bm.tilted.w, shift, b.left.w, b.right.w);
    blend(bm.flat.wy, bm.tilted.wy, shift, b.left.wy, b.right.wy);
    blend(bm.flat.wyy, bm.tilted.wyy, shift, b.left.wyy, b.right.wyy);
    b.blocked_weight += bm.flat.w;
    b.blocked_square += bm.flat.wyy;
  };
  // Whole super-blocks in the middle, single blocks at both ends.
  const std::size_t super_begin = (block_begin + kSuperBlock - 1) / kSuperBlock, super_end = block_end / kSuperBlock;
  // Without this test the first loop could run past block_end: blocks 5 to 19 give super_begin 1
  // and super_end 0, and it would go on to block 31.
  if (super_begin < super_end) {
    for (std::size_t k = block_begin; k < super_begin * kSuperBlock; ++k) add(blocks_[k]);
    for (std::size_t k = super_begin; k < super_end; ++k) add(super_blocks_[k]);
    for (std::size_t k = super_end * kSuperBlock; k < block_end; ++k) add(blocks_[k]);
  } else {
    for (std::size_t k = block_begin; k < block_end; ++k) add(blocks_[k]);
  }
  count_block_rows(block_begin, block_end, b);
  return b;
}

// Trailing rows that do not fill a block get no moments; the band functions round their end down,
// so they never index such a block. Moments lie as w, wy, wyy per term: for Bisquare's 5 terms,
// block 2, term 1, wy is at 30 + 3 + 1 = 34.
template <FuzzyKernel K>
void FuzzySweep::prepare_polynomial_blocks() {
  constexpr std::size_t terms = block_terms<K>();
  const std::size_t count = order_values_.size() / kBlock;
  poly_anchor_.resize(count);
  poly_reach_.resize(count);
  poly_moments_.assign(count * terms * 3, 0.0);
  for (std::size_t b = 0; b < count; ++b) {
    const double anchor = order_values_[b * kBlock + kBlock / 2];
    double reach = 0.0;
    double* mom = &poly_moments_[b * terms * 3];
    for (std::size_t k = b * kBlock; k < (b + 1) * kBlock; ++k) {
      const double a = (order_values_[k] - anchor) / h_, y = order_target_[k];
      reach = std::max(reach, std::fabs(a));
      if constexpr (K == FuzzyKernel::Exponential) {
        // Both signs are stored because the side of the threshold a block falls on changes from
        // one threshold to the next.
        const double below = order_weight_[k] * std::exp(3.0 * a), above = order_weight_[k] * std::exp(-3.0 * a);
        mom[0] += below;
        mom[1] += below * y;
        mom[2] += below * y * y;
        mom[3] += above;
        mom[4] += above * y;
        mom[5] += above * y * y;
        continue;
      }
      double p = order_weight_[k];
      for (std::size_t i = 0; i < terms; ++i, p *= a) {
        mom[3 * i] += p;
        mom[3 * i + 1] += p * y;
        mom[3 * i + 2] += p * y * y;
      }
    }
    poly_anchor_[b] = anchor;
    // Widened so that it still bounds the true |a| after the rounding of the subtraction and
    // division.
    poly_reach_[b] = reach * (1.0 + 4.0 * kUnitRoundoff);
  }
}

// 1/i for the Gaussian's series, each rounded once.
constexpr auto kReciprocals = [] {
  std::array<double, kGaussianTerms + 1> r{};
  for (std::size_t i = 1; i <= kGaussianTerms; ++i) r[i] = 1.0 / static_cast<double>(i);
  return r;
}();

// Fills two levels, runs of 32 and of 1024 rows, with 51 numbers per run: three plain sums, then
// three for each of 16 series terms.
void FuzzySweep::prepare_gaussian_runs() {
  constexpr std::size_t terms = kGaussianTerms, width = 3 * (terms + 1);
  const std::size_t size[2] = {kBlock, kSuperBlock * kBlock};
  for (std::size_t level = 0; level < 2; ++level) {
    GaussianRuns& runs = gauss_[level];
    const std::size_t count = order_values_.size() / size[level];
    runs.anchor.resize(count);
    runs.reach.resize(count);
    runs.tail.resize(count);
    runs.moments.assign(count * width, 0.0);
    std::vector<double> part(width);
    for (std::size_t b = 0; b < count; ++b) {
      const std::size_t first = b * size[level];
      const double anchor = order_values_[first + size[level] / 2];
      double reach = 0.0;
      double* mom = &runs.moments[b * width];
      // Rows sum in blocks and the blocks' sums into the run, so that each
      // sum adds at most 2·kBlock terms.
      for (std::size_t from = first; from < first + size[level]; from += kBlock) {
        std::fill(part.begin(), part.end(), 0.0);
        for (std::size_t k = from; k < from + kBlock; ++k) {
          const double a = (order_values_[k] - anchor) / h_, w = order_weight_[k], y = order_target_[k];
          reach = std::max(reach, std::fabs(a));
          part[0] += w;
          part[1] += w * y;
          part[2] += w * y * y;
          // Slot group i holds power a^(i-1), because group 0 is taken by the plain sums.
          double p = w * std::exp(-kGaussianC * (a * a));
          for (std::size_t i = 1; i <= terms; ++i, p *= a) {
            part[3 * i] += p;
            part[3 * i + 1] += p * y;
            part[3 * i + 2] += p * y * y;
          }
        }
        for (std::size_t j = 0; j < width; ++j) mom[j] += part[j];
      }
      runs.anchor[b] = anchor;
      runs.reach[b] = reach * (1.0 + 4.0 * kUnitRoundoff);
      // reach^N/N!; the series' tail at s is at most this times (2c·|s|)^N.
      double tail = 1.0;
      for (std::size_t i = 1; i <= terms; ++i) tail *= runs.reach[b] / static_cast<double>(i);
      runs.tail[b] = tail * (1.0 + 0x1p-30);
    }
  }
}

// Returns false before touching b when the series is not accurate enough, so the caller can sum
// the same rows another way without undoing anything.
bool FuzzySweep::add_gaussian_run(std::size_t level, std::size_t k, double sign, double t, Band& b) const {
  constexpr std::size_t terms = kGaussianTerms, width = 3 * (terms + 1);
  // The tail below computes z^16 by repeated squaring, so changing the number of terms means
  // rewriting that product too.
  static_assert(terms == 16);
  const GaussianRuns& runs = gauss_[level];
  const double reach = runs.reach[k];
  if (!(reach <= 0.5)) return false;
  const double s = (runs.anchor[k] - t) / h_;
  // The series' tail per unit weight is at most (2c·|s|·reach)^N/N!.
  const double z = 2.0 * kGaussianC * std::fabs(s), z2 = z * z, z4 = z2 * z2;
  // With |s| = 0.5, z is 3.125: a reach of 0.1 gives a tail near 4e-22, a reach of 0.5 one near
  // 6e-11.
  const double tail = runs.tail[k] * ((z4 * z4) * (z4 * z4)) * (1.0 + 0x1p-30);
  if (!(tail <= kappa_)) return false;
  // d_i = exp(−cs²)·(−2cs)^i/i!.
  const double* mom = &runs.moments[k * width];
  const double x = -2.0 * kGaussianC * s;
  double d = std::exp(-kGaussianC * (s * s)), kw = 0.0, kwy = 0.0, kwyy = 0.0;
  // At the top of pass i, d holds coefficient i - 1, matching the power stored in group i.
  for (std::size_t i = 1; i <= terms; ++i) {
    kw += d * mom[3 * i];
    kwy += d * mom[3 * i + 1];
    kwyy += d * mom[3 * i + 2];
    // By the rounded reciprocal: one rounding more, no division in the chain.
    d = d * (x * kReciprocals[i]);
  }
  // The kernel is even in u, so the side matters only here: the child the row would join under a
  // hard split gets w·(1 - k/2), the other w·k/2.
  Moments& full = sign < 0.0 ? b.left : b.right;
  Moments& half = sign < 0.0 ? b.right : b.left;
  full.w += mom[0] - 0.5 * kw;
  full.wy += mom[1] - 0.5 * kwy;
  full.wyy += mom[2] - 0.5 * kwyy;
  half.w += 0.5 * kw;
  half.wy += 0.5 * kwy;
  half.wyy += 0.5 * kwyy;
  // The test above keeps tail / kappa_ at 1 or less, so truncation adds at most one more run
  // weight to the blocked sums.
  const double growth = 1.0 + 128.0 * kUnitRoundoff + tail / kappa_;
  b.blocked_weight += growth * mom[0];
  b.blocked_square += growth * mom[2];
  return true;
}

void FuzzySweep::add_gaussian_blocks(std::size_t block_begin, std::size_t block_end, double sign, double t,
                                     Band& b) const {
  for (std::size_t k = block_begin; k < block_end;) {
    // A whole super-block where its series is within bound, else the block,
    // else the block's rows.
    std::size_t step = 1;
    bool moments = true;
    // The run is tried last, since a success already adds to b. If a super-block is refused, block
    // k is tried alone, and the following blocks are no longer aligned, so the rest of that
    // super-block also goes block by block.
    if (k % kSuperBlock == 0 && k + kSuperBlock <= block_end && add_gaussian_run(1, k / kSuperBlock, sign, t, b))
      step = kSuperBlock;
    else if (!add_gaussian_run(0, k, sign, t, b))
      moments = false;
    if (moments) {
      // Only moment sums need this; band_sums counts its own rows.
      count_block_rows(k, k + step, b);
    } else {
      b += band_sums<FuzzyKernel::Gaussian>(k * kBlock, (k + 1) * kBlock, t);
    }
    k += step;
  }
}

template <FuzzyKernel K>
Band FuzzySweep::polynomial_band(std::size_t begin, std::size_t end, double t) const {
  constexpr std::size_t terms = block_terms<K>();
  if (end - begin < 4 * kBlock) return band_sums<K>(begin, end, t);
  // Inside (−h_in, h_in) every kernel value is at least 2^-31, so each row
  // joins both children, and joins weighted exactly when its weight is.
  const double h_in = h_ * (1.0 - 0x1p-12);
  const auto first = order_values_.begin();
  auto at = [&](std::size_t from, std::size_t to, auto pred) {
    return static_cast<std::size_t>(std::partition_point(first + from, first + to, pred) - first);
  };
  const std::size_t inner_begin = at(begin, end, [&](double v) { return v - t <= -h_in; });
  const std::size_t inner_end = at(inner_begin, end, [&](double v) { return !(v - t >= h_in); });
  // Uses the same margin <= 0 test as the row weights, so a row equal to the threshold falls on
  // the left side in both.
  const std::size_t middle = at(inner_begin, inner_end, [&](double v) { return v - t <= 0.0; });
  Band b = band_sums<K>(begin, inner_begin, t);
  b += band_sums<K>(inner_end, end, t);
  // Left of the threshold t = −u and the left weight is 1 − k/2; right of it
  // t = u and the left weight is k/2.
  for (const auto& [from, to, sign] : {std::tuple{inner_begin, middle, -1.0}, std::tuple{middle, inner_end, 1.0}}) {
    // A block straddling the threshold belongs to neither side, because |u| changes form there.
    // With inner rows 40 to 199 and middle 100, the left side uses block 2, the right blocks 4 and
    // 5, and rows 96 to 127 are summed singly.
    const std::size_t block_begin = (from + kBlock - 1) / kBlock, block_end = to / kBlock;
    if (block_begin >= block_end) {
      b += band_sums<K>(from, to, t);
      continue;
    }
    b += band_sums<K>(from, block_begin * kBlock, t);
    b += band_sums<K>(block_end * kBlock, to, t);
    if constexpr (K == FuzzyKernel::Gaussian) {
      add_gaussian_blocks(block_begin, block_end, sign, t, b);
    } else {
      for (std::size_t k = block_begin; k < block_end; ++k) {
        const double s = (poly_anchor_[k] - t) / h_;
        const double* mom = &poly_moments_[k * terms * 3];
        double kw = 0.0, kwy = 0.0, kwyy = 0.0, growth = 0.0;
        if constexpr (K == FuzzyKernel::Exponential) {
          const double factor = std::exp(sign < 0.0 ? 3.0 * s : -3.0 * s);
          const double* side = sign < 0.0 ? mom : mom + 3;
          kw = factor * side[0];
          kwy = factor * side[1];
          kwyy = factor * side[2];
          // On its own side a block has σs >= -reach, so both exponential factors are at most
          // exp(3·reach), which gives the product's limit.
          growth = std::exp(6.0 * poly_reach_[k]) * (1.0 + 8.0 * kUnitRoundoff);
        } else {
          constexpr auto kappa = kernel_polynomial<K>();
          const auto& table = sign < 0.0 ? kTaylorBelow<K> : kTaylorAbove<K>;
          // c_i = Σ_q σ^q·κ_q·C(q, i)·s^(q−i), by Horner in s for each i.
          for (std::size_t i = 0; i < terms; ++i) {
            double c = 0.0;
            // Counts q down from terms - 1 to i without unsigned wrap. For Epanechnikov at s =
            // -0.5 the c are 0.75, 1 and -1; a = 0.1 then gives 0.75 + 0.1 - 0.01 = 0.84 = 1 -
            // 0.4².
            for (std::size_t q = terms; q-- > i;) c = c * s + table[i][q];
            kw += c * mom[3 * i];
            kwy += c * mom[3 * i + 1];
            kwyy += c * mom[3 * i + 2];
          }
          // Absolute values stop terms from cancelling, so growth limits the intermediate sizes:
          // Bisquare at |s| + reach = 1 gives 1 + 2 + 1 = 4.
          for (std::size_t q = terms; q-- > 0;)
            growth = growth * (std::fabs(s) + poly_reach_[k]) + std::fabs(kappa[q]);
        }
        // Plain sums do not depend on the anchor, so they combine with moments taken about the
        // middle value, provided both use the same block numbering.
        const double fw = blocks_[k].flat.w, fwy = blocks_[k].flat.wy, fwyy = blocks_[k].flat.wyy;
        Moments& full = sign < 0.0 ? b.left : b.right;
        Moments& half = sign < 0.0 ? b.right : b.left;
        full.w += fw - 0.5 * kw;
        full.wy += fwy - 0.5 * kwy;
        full.wyy += fwyy - 0.5 * kwyy;
        half.w += 0.5 * kw;
        half.wy += 0.5 * kwy;
        half.wyy += 0.5 * kwyy;
        b.blocked_weight += growth * fw;
        b.blocked_square += growth * fwyy;
      }
      count_block_rows(block_begin, block_end, b);
    }
  }
  return b;
}

// The template bodies are visible only here, so other translation units link against these
// instantiations. Gaussian has no prepare line because its moments come from
// prepare_gaussian_runs.
template void FuzzySweep::prepare_polynomial_blocks<FuzzyKernel::Epanechnikov>();
template void FuzzySweep::prepare_polynomial_blocks<FuzzyKernel::Bisquare>();
template void FuzzySweep::prepare_polynomial_blocks<FuzzyKernel::Tricube>();
template void FuzzySweep::prepare_polynomial_blocks<FuzzyKernel::Exponential>();
template Band FuzzySweep::polynomial_band<FuzzyKernel::Epanechnikov>(std::size_t, std::size_t, double) const;
template Band FuzzySweep::polynomial_band<FuzzyKernel::Bisquare>(std::size_t, std::size_t, double) const;
template Band FuzzySweep::polynomial_band<FuzzyKernel::Tricube>(std::size_t, std::size_t, double) const;
template Band FuzzySweep::polynomial_band<FuzzyKernel::Exponential>(std::size_t, std::size_t, double) const;
template Band FuzzySweep::polynomial_band<FuzzyKernel::Gaussian>(std::size_t, std::size_t, double) const;

}  // namespace venlora::core::fuzzy_sweep_detail
