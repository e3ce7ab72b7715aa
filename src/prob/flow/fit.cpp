#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/gram.hpp"
#include "accelerator/routing/level.hpp"
#include "accelerator/routing/range.hpp"
#include "prob/flow/head.hpp"
#include "support/json/write.hpp"
#include "prob/scores/checks.hpp"
#include "prob/scores/pair_differences.hpp"
#include "support/linalg/gauss_jordan.hpp"

namespace venlora::prob {

namespace {

constexpr double kFewRoundingUnits = 4 * 2.220446049250313e-16;  // 4 x 2^-52

constexpr double kFlowRidge = 1e-6;
constexpr double kFlowRoundingUnit = 2.220446049250313e-16;  // 2^-52
// The raw sums are kept while the rounding they carry, about 2^-52 of each
// column's sum of squares, stays below this share of what is left of the
// column about its mean and after the columns before it.
constexpr double kFlowRawSumsTolerance = 1e-8;

// An overflowing sum is infinite and judges the raw sums unsound.
double flow_sum_of_squares(std::span<const double> values) {
  double squares = 0.0;
  for (double v : values) squares += v * v;
  return squares;
}

// sqrt(sum of squares / n), finite wherever the result is: the plain sum,
// and in units of the largest magnitude only where that overflows.
double flow_root_mean_square(std::span<const double> values) {
  const double n = static_cast<double>(values.size());
  double squares = 0.0;
  for (double v : values) squares += v * v;
  if (std::isfinite(squares)) return std::sqrt(squares / n);
  double peak = 0.0;
  for (double v : values) peak = std::max(peak, std::fabs(v));
  double scaled = 0.0;
  for (double v : values) scaled += (v / peak) * (v / peak);
  return peak * std::sqrt(scaled / n);
}

double flow_mean(std::span<const double> values) {
  const double n = static_cast<double>(values.size());
  double sum = 0.0;
  for (double v : values) sum += v;
  if (std::isfinite(sum)) return sum / n;
  double scaled = 0.0;
  for (double v : values) scaled += v / n;
  return scaled;
}

std::vector<double> flow_column(const Rows& rows, std::size_t m, std::size_t k) {
  std::vector<double> column(m);
  for (std::size_t s = 0; s < m; ++s) column[s] = rows[s][k];
  return column;
}

// The raw sums of a feature far from zero against its spread hold its
// spread only in their last digits; the Gauss-Jordan solve then meets a
// rounding-sized pivot in some column orders and not in others. The sums
// are judged by the column's own rounding (2^-52 of its raw sum of squares)
// against its centred sum of squares, scaled to 1 and reduced by the columns
// before it (its Schur complement in the centred, scaled system).
bool flow_raw_sums_are_sound(const Rows& rows, std::size_t m, const std::vector<std::vector<double>>& a) {
  const std::size_t w = a.size() - 1;
  const double n = static_cast<double>(m);
  std::vector<double> means(w), centred(w);
  double worst = 0.0;
  for (std::size_t k = 0; k < w; ++k) {
    auto column = flow_column(rows, m, k);
    means[k] = flow_mean(column);
    for (double& v : column) v -= means[k];
    centred[k] = flow_sum_of_squares(column) + kFlowRidge;
    const double rounding = kFlowRoundingUnit * a[k + 1][k + 1] / centred[k];
    if (!(rounding <= kFlowRawSumsTolerance)) return false;
    worst = std::max(worst, rounding);
  }
  // The centred products from the raw sums: exact enough here, since each
  // column's rounding is below the tolerance.
  std::vector<std::vector<double>> r(w, std::vector<double>(w));
  for (std::size_t i = 0; i < w; ++i)
    for (std::size_t j = 0; j < w; ++j) {
      const double c = i == j ? centred[i] : a[i + 1][j + 1] - n * means[i] * means[j];
      r[i][j] = c / std::sqrt(centred[i] * centred[j]);
    }
  for (std::size_t j = 0; j < w; ++j) {
    // Cholesky in column order: r[j][j] becomes what is left of column j.
    for (std::size_t k = 0; k < j; ++k) r[j][j] -= r[j][k] * r[j][k];
    if (!(r[j][j] * kFlowRawSumsTolerance >= worst)) return false;
    const double root = std::sqrt(r[j][j]);
    for (std::size_t i = j + 1; i < w; ++i) {
      for (std::size_t k = 0; k < j; ++k) r[i][j] -= r[i][k] * r[j][k];
      r[i][j] /= root;
    }
  }
  return true;
}

// The same ridge with the sums taken about the means of the features and of
// the targets; the intercept, not shrunk, is recovered from the means.
std::vector<double> flow_centred_ridge_weights(const Rows& rows, std::span<const double> targets, std::size_t m) {
  const std::size_t w = rows.front().size();
  std::vector<double> means(w);
  for (std::size_t k = 0; k < w; ++k) means[k] = flow_mean(flow_column(rows, m, k));
  const double target_mean = flow_mean(targets.first(m));
  std::vector<std::vector<double>> c(w, std::vector<double>(w, 0.0));
  std::vector<double> rhs(w, 0.0), u(w);
  for (std::size_t s = 0; s < m; ++s) {
    const double y = targets[s] - target_mean;
    for (std::size_t k = 0; k < w; ++k) u[k] = rows[s][k] - means[k];
    for (std::size_t i = 0; i < w; ++i) {
      rhs[i] += u[i] * y;
      for (std::size_t j = 0; j < w; ++j) c[i][j] += u[i] * u[j];
    }
  }
  for (std::size_t i = 0; i < w; ++i) c[i][i] += kFlowRidge;
  const auto slopes = linalg::solve_gauss_jordan(std::move(c), std::move(rhs));
  std::vector<double> weights(w + 1);
  double intercept = target_mean;
  for (std::size_t k = 0; k < w; ++k) {
    weights[k + 1] = slopes[k];
    intercept -= means[k] * slopes[k];
  }
  weights[0] = intercept;
  return weights;
}

// X^T X and X^T y summed in double, as the CPU forms them.
std::vector<double> flow_ridge_weights_in_double(const Rows& rows, std::span<const double> targets, std::size_t m) {
  const std::size_t g = rows.front().size() + 1;
  std::vector<std::vector<double>> a(g, std::vector<double>(g, 0.0));
  std::vector<double> b(g, 0.0), u(g);
  for (std::size_t s = 0; s < m; ++s) {
    const double y = targets[s];
    u[0] = 1.0;
    for (std::size_t k = 1; k < g; ++k) u[k] = rows[s][k - 1];
    for (std::size_t i = 0; i < g; ++i) {
      b[i] += u[i] * y;
      for (std::size_t j = 0; j < g; ++j) a[i][j] += u[i] * u[j];
    }
  }
  // The intercept is not shrunk.
  for (std::size_t i = 1; i < g; ++i) a[i][i] += kFlowRidge;
  if (!flow_raw_sums_are_sound(rows, m, a)) return flow_centred_ridge_weights(rows, targets, m);
  return linalg::solve_gauss_jordan(std::move(a), std::move(b));
}

// Whether values scaled by 2^-exponent keep their typical size (the median
// magnitude) inside single precision's range for products as well as their
// largest: a row far from the rest would otherwise leave the others' products
// to round to zero.
bool flow_scaled_values_fit(std::span<const double> values, int exponent) {
  if (exponent == 0) return true;
  const double typical = accelerator::spread_about(values, 0.0);
  return accelerator::narrowing_exponent(std::ldexp(typical, -exponent), accelerator::NarrowedUse::product) == 0;
}

bool flow_all_finite(std::span<const double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

constexpr const char* kFlowTooLarge =
    "hidden and residuals are too large in magnitude for a flow head of finite weights and scale";

// Whether single precision holds what the affine kernel narrows: the terms
// it sums, and the values and weights of every column whose terms reach
// within single precision's rounding of the largest, and a narrowed
// intercept that does.
bool flow_affine_in_range(const Rows& rows, std::span<const double> levels, std::span<const double> slopes,
                          std::optional<double> intercept) {
  using accelerator::NarrowedUse;
  using accelerator::narrowing_exponent;
  std::vector<double> peak(slopes.size(), 0.0);
  for (const auto& row : rows)
    for (std::size_t k = 0; k < slopes.size(); ++k) peak[k] = std::max(peak[k], std::fabs(row[k] - levels[k]));
  double largest = 0.0;
  for (std::size_t k = 0; k < slopes.size(); ++k) largest = std::max(largest, peak[k] * std::fabs(slopes[k]));
  if (!std::isfinite(largest) || narrowing_exponent(largest, NarrowedUse::difference) != 0) return false;
  const double counts = std::ldexp(largest, -24);
  for (std::size_t k = 0; k < slopes.size(); ++k) {
    const double term = peak[k] * std::fabs(slopes[k]);
    if (term > 0.0 && term >= counts &&
        (narrowing_exponent(peak[k], NarrowedUse::difference) != 0 ||
         narrowing_exponent(std::fabs(slopes[k]), NarrowedUse::difference) != 0))
      return false;
  }
  return !intercept || !(std::fabs(*intercept) >= counts) ||
         narrowing_exponent(std::fabs(*intercept), NarrowedUse::difference) == 0;
}

std::string compact_array(const std::vector<double>& values) {
  std::string out;
  json::Writer w(out);
  w.f64_array(values);
  return out;
}

}  // namespace

ProbResult<std::vector<double>> apply_linear_weights(const Rows& rows, std::span<const double> weights,
                                                     const accelerator::BackendSelection& selection) {
  if (weights.empty()) return prob_error("linear weights must be non-empty");
  const std::size_t width = weights.size() - 1;
  for (const auto& row : rows)
    if (row.size() != width) return prob_error("feature width must match fitted flow artifact");
  auto cpu = takes_accelerated_path(selection, saturating_mul(rows.size(), width))
                 ? std::optional<accelerator::BackendSelection>()
                 : accelerator::cpu_backend_selection();
  const std::vector<double> means(width, 0.0);
  if (!cpu) {
    // The device narrows the rows and the intercept before it sums: a
    // feature's level, and the level of the values themselves (the intercept
    // at those levels), come off in double where single precision would lose
    // the values' spread, and the latter goes back after.
    using accelerator::NarrowedUse;
    std::vector<double> levels(width, 0.0), column(rows.size());
    double centre = weights[0], spread_squares = 0.0;
    bool shifted = false;
    for (std::size_t k = 0; k < width; ++k) {
      for (std::size_t r = 0; r < rows.size(); ++r) column[r] = rows[r][k];
      const double mean = accelerator::mean_in_double(column);
      const double spread = weights[k + 1] * accelerator::spread_about(column, mean);
      spread_squares += spread * spread;
      if (accelerator::level_costs_precision(column, mean, NarrowedUse::difference)) {
        levels[k] = mean;
        centre += mean * weights[k + 1];
        shifted = true;
      }
    }
    // The values' spread is judged by the features' spreads through the weights.
    const double spread = std::sqrt(spread_squares);
    const bool level_in_values =
        centre != 0.0 && std::isfinite(centre) && !(std::fabs(centre) <= accelerator::kLevelCostBound * spread);
    const bool about_levels = shifted || level_in_values;
    if (!flow_affine_in_range(rows, levels, weights.subspan(1), about_levels ? std::nullopt : std::optional(weights[0])))
      cpu = accelerator::cpu_backend_selection();
    else if (about_levels) {
      Rows centred = rows;
      for (auto& row : centred)
        for (std::size_t k = 0; k < width; ++k) row[k] -= levels[k];
      const std::vector<double> zeros(rows.size(), 0.0);
      const auto slopes = weights.subspan(1);
      auto values = VL_TRY(from_accelerator(accelerator::run_affine_scores(selection, centred, means, slopes, zeros)));
      for (double& v : values) v += centre;
      return values;
    }
  }
  const std::vector<double> intercepts(rows.size(), weights[0]);
  return from_accelerator(
      accelerator::run_affine_scores(cpu ? *cpu : selection, rows, means, weights.subspan(1), intercepts));
}

ProbResult<std::vector<double>> fit_ridge_affine_weights(const Rows& rows, std::span<const double> targets,
                                                         const accelerator::BackendSelection& selection) {
  const std::size_t g = rows.front().size() + 1;
  const std::size_t m = std::min(rows.size(), targets.size());
  if (!takes_accelerated_path(selection, saturating_mul(saturating_mul(rows.size(), g), g)))
    return flow_ridge_weights_in_double(rows, targets, m);
  // X^T times [X | y] as one dense layer in single precision, each feature
  // and the targets taken about their level where single precision would
  // lose their spread in the products, and what the level leaves scaled by a
  // power of two of its own where the products would leave single
  // precision's range.
  using accelerator::NarrowedUse;
  std::vector<double> levels(g, 0.0), values(m);
  std::vector<int> exponents(g, 0);
  for (std::size_t i = 1; i < g; ++i) {
    for (std::size_t s = 0; s < m; ++s) values[s] = rows[s][i - 1];
    levels[i] = accelerator::narrowing_level(values, NarrowedUse::product);
    for (double& v : values) v -= levels[i];
    exponents[i] = accelerator::narrowing_exponent(values, NarrowedUse::product);
    if (!flow_scaled_values_fit(values, exponents[i])) return flow_ridge_weights_in_double(rows, targets, m);
  }
  double target_level = accelerator::narrowing_level(targets.first(m), NarrowedUse::product);
  values.assign(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(m));
  for (double& v : values) v -= target_level;
  const int target_exponent = accelerator::narrowing_exponent(values, NarrowedUse::product);
  if (!flow_scaled_values_fit(values, target_exponent)) return flow_ridge_weights_in_double(rows, targets, m);
  std::vector<std::vector<float>> xt(g, std::vector<float>(m));
  std::vector<float> w(m * (g + 1));
  for (std::size_t s = 0; s < m; ++s) {
    for (std::size_t i = 0; i < g; ++i) {
      const float v = i == 0 ? 1.0f : static_cast<float>(std::ldexp(rows[s][i - 1] - levels[i], -exponents[i]));
      xt[i][s] = v;
      w[s * (g + 1) + i] = v;
    }
    w[s * (g + 1) + g] = static_cast<float>(std::ldexp(targets[s] - target_level, -target_exponent));
  }
  const std::vector<float> biases(g + 1, 0.0f);
  auto out = VL_TRY(from_accelerator(accelerator::run_dense_layer(selection, xt, w, biases)));
  std::vector<std::vector<double>> a(g, std::vector<double>(g, 0.0));
  std::vector<double> b(g, 0.0);
  for (std::size_t i = 0; i < g; ++i) {
    for (std::size_t j = 0; j < g; ++j) a[i][j] = static_cast<double>(out[i][j]);
    b[i] = static_cast<double>(out[i][g]);
  }
  // The ridge in the scaled columns' units: the same system, exactly.
  for (std::size_t i = 1; i < g; ++i) a[i][i] += std::ldexp(kFlowRidge, -2 * exponents[i]);
  // Near-dependent features leave a direction below single precision's
  // rounding of these sums; their solve would be another system's.
  std::vector<double> gram(g * g);
  for (std::size_t i = 0; i < g; ++i)
    for (std::size_t j = 0; j < g; ++j) gram[i * g + j] = a[i][j];
  if (!accelerator::single_precision_gram_holds(gram, g, m)) return flow_ridge_weights_in_double(rows, targets, m);
  auto weights = linalg::solve_gauss_jordan(std::move(a), std::move(b));
  for (std::size_t i = 0; i < g; ++i) weights[i] = std::ldexp(weights[i], target_exponent - exponents[i]);
  // A shifted column moves only the unshrunk intercept, restored in double.
  if (target_level != 0.0 || std::ranges::any_of(levels, [](double l) { return l != 0.0; })) {
    double intercept = weights[0] + target_level;
    for (std::size_t i = 1; i < g; ++i) intercept -= levels[i] * weights[i];
    weights[0] = intercept;
  }
  return weights;
}

ProbResult<ConditionalFlowDistributionHead> fit_conditional_flow_head(const Rows& hidden,
                                                                      std::span<const double> residuals,
                                                                      std::span<const double> quantiles,
                                                                      std::uint64_t sample_count,
                                                                      const std::optional<std::string>& backend) {
  static constexpr accelerator::AcceleratorOperation kOps[] = {accelerator::AcceleratorOperation::Dense,
                                                               accelerator::AcceleratorOperation::Affine};
  // An absent backend means "auto" here.
  std::optional<std::string_view> name;
  if (backend) name = *backend;
  auto selection = VL_TRY(from_accelerator(accelerator::select_backend_for_operations(name, kOps)));
  if (hidden.empty() || residuals.empty()) return prob_error("hidden and residuals must contain at least one row");
  if (hidden.size() != residuals.size()) return prob_error("hidden and residuals must have the same row count");
  const std::size_t width = hidden.front().size();
  if (width == 0) return prob_error("hidden must have a fixed positive width");
  for (const auto& row : hidden)
    if (row.size() != width) return prob_error("hidden must have a fixed positive width");
  for (const auto& row : hidden) VL_CHECK(ensure_finite_values(row, "hidden"));
  VL_CHECK(ensure_finite_values(residuals, "residuals"));
  if (quantiles.empty()) return prob_error("quantiles must contain at least one value");
  for (std::size_t i = 1; i < quantiles.size(); ++i)
    if (quantiles[i - 1] >= quantiles[i]) return prob_error("quantiles must be strictly increasing");
  for (double q : quantiles)
    if (!is_open_unit(q)) return prob_error("alpha must be finite and in (0, 1)");
  if (sample_count == 0) return prob_error("sample_count must be positive");

  ConditionalFlowDistributionHead head;
  head.location_weights = VL_TRY(fit_ridge_affine_weights(hidden, residuals, selection));
  if (!flow_all_finite(head.location_weights)) return prob_error(kFlowTooLarge);
  auto location = VL_TRY(apply_linear_weights(hidden, head.location_weights, selection));
  const double n = static_cast<double>(residuals.size());
  // The scale is that of the deviations from the location: the residuals'
  // own root mean square holds their level too, and residuals far from zero
  // would flatten the log1p targets below into a constant and let the 1e-6
  // floor of the row scale bite. Deviations that are all zero (one row, an
  // exact fit) carry no scale; the residuals' root mean square stands in.
  std::vector<double> deviations(residuals.size());
  double peak = 0.0;
  for (std::size_t s = 0; s < residuals.size(); ++s) {
    deviations[s] = residuals[s] - location[s];
    peak = std::max(peak, std::fabs(residuals[s]));
  }
  double deviation_rms = flow_root_mean_square(deviations);
  // Residuals that all hold one value c are met by the location in exact
  // arithmetic (its intercept is not shrunk), but its sums round c for most
  // values of c, and by more with more rows and with features far from zero;
  // deviations within a few units of rounding of the residuals' root mean
  // square are rounding's as well. Both count as zero, so every constant
  // gets the scale |c|, as the constants that the sums keep exact do.
  // No more rows than weights are met by the location too, up to its small
  // ridge: what it leaves is the ridge's, not the residuals' spread.
  if (deviation_rms > 0.0 && std::isfinite(deviation_rms) && peak > 0.0) {
    bool all_equal = true;
    double relative = 0.0;
    for (double r : residuals) {
      all_equal = all_equal && r == residuals.front();
      relative += (r / peak) * (r / peak);
    }
    if (all_equal || deviation_rms <= kFewRoundingUnits * peak * std::sqrt(relative / n) ||
        residuals.size() <= width + 1) {
      std::fill(deviations.begin(), deviations.end(), 0.0);
      deviation_rms = 0.0;
    }
  }
  if (deviation_rms > 0.0 && std::isfinite(deviation_rms))
    head.residual_scale = deviation_rms;
  else
    head.residual_scale = std::max(flow_root_mean_square(residuals), 1e-9);
  // Prediction multiplies the scale model's value by residual_scale, so the
  // model learns the deviations in those units; fitted on raw deviations the
  // scale would grow with the square of the residuals' size.
  std::vector<double> scale_targets(residuals.size());
  for (std::size_t s = 0; s < residuals.size(); ++s)
    scale_targets[s] = std::log1p(std::fabs(deviations[s]) / head.residual_scale);
  head.scale_weights = VL_TRY(fit_ridge_affine_weights(hidden, scale_targets, selection));
  if (!flow_all_finite(head.scale_weights) || !std::isfinite(head.residual_scale)) return prob_error(kFlowTooLarge);
  // The log1p fit sets the shape of the scale across rows, not its level:
  // shift the intercept so that the training deviations, divided by their
  // row's scale, have a root mean square of 1, the spread the quantile
  // function assumes.
  auto raw_scale = VL_TRY(apply_linear_weights(hidden, head.scale_weights, selection));
  std::vector<double> standardized(residuals.size());
  for (std::size_t s = 0; s < residuals.size(); ++s)
    standardized[s] = deviations[s] / flow_row_scale(raw_scale[s], head.residual_scale);
  const double spread = flow_root_mean_square(standardized);
  if (std::isfinite(spread) && spread > 0.0) head.scale_weights[0] += std::log(spread);

  head.quantiles.assign(quantiles.begin(), quantiles.end());
  head.sample_count = sample_count;
  head.metadata = {
      {"architecture", "conditional_residual_sampler"},
      {"backend_requested", selection.requested},
      {"backend_selected", selection.selected},
      {"invertible_flow", "false"},
      {"quantiles", compact_array(head.quantiles)},
      {"sample_count", std::to_string(sample_count)},
  };
  head.backend = std::move(selection);
  return head;
}

ProbResult<std::string> fit_conditional_flow_artifact_json(const Rows& hidden, std::span<const double> residuals,
                                                           std::span<const double> quantiles,
                                                           std::uint64_t sample_count,
                                                           const std::optional<std::string>& backend) {
  auto head = VL_TRY(fit_conditional_flow_head(hidden, residuals, quantiles, sample_count, backend));
  return write_conditional_flow_head_json(head);
}

}  // namespace venlora::prob
