// The linear outcome models of the report: ridge normal equations (in
// double precision on the CPU, or as single-precision products on an
// accelerator) and their scoring through the affine operation.
#include <algorithm>
#include <cmath>
#include <optional>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/gram.hpp"
#include "accelerator/routing/level.hpp"
#include "accelerator/routing/range.hpp"
#include "geo_causal/representation/report.hpp"
#include "support/linalg/gauss_jordan.hpp"
#include "support/linalg/row_conversions.hpp"
#include "support/memory.hpp"

namespace venlora::geo_causal {

namespace {

struct NormalEquations {
  std::vector<std::vector<double>> gram;
  std::vector<double> rhs;
};

NormalEquations cpu_normal_equations(const FeatureRows& rows, const std::vector<double>& outcomes,
                                     const std::vector<std::size_t>& training, std::size_t p) {
  NormalEquations eq{linalg::repeat_f64_row(std::vector<double>(p, 0.0), p), std::vector<double>(p, 0.0)};
  std::vector<double> v(p);
  for (std::size_t r : training) {
    v[0] = 1.0;
    for (std::size_t j = 1; j < p; ++j) v[j] = rows[r][j - 1];
    const double y = outcomes[r];
    for (std::size_t i = 0; i < p; ++i) {
      eq.rhs[i] = v[i] * y + eq.rhs[i];
      for (std::size_t j = 0; j < p; ++j) eq.gram[i][j] = v[i] * v[j] + eq.gram[i][j];
    }
  }
  return eq;
}

constexpr double kReportRidge = 1e-6;
constexpr double kReportRoundingUnit = 2.220446049250313e-16;  // 2^-52
// The raw sums are kept while the rounding they carry, about 2^-52 of each
// column's sum of squares, stays below this share of what is left of the
// column about its mean and after the columns before it.
constexpr double kReportRawSumsTolerance = 1e-8;

double report_training_mean(const std::vector<std::size_t>& training, auto&& value) {
  const double n = static_cast<double>(training.size());
  double sum = 0.0;
  for (std::size_t r : training) sum += value(r);
  if (std::isfinite(sum)) return sum / n;
  double scaled = 0.0;
  for (std::size_t r : training) scaled += value(r) / n;
  return scaled;
}

std::vector<double> report_feature_means(const FeatureRows& rows, const std::vector<std::size_t>& training,
                                         std::size_t w) {
  std::vector<double> means(w);
  for (std::size_t k = 0; k < w; ++k)
    means[k] = report_training_mean(training, [&](std::size_t r) { return rows[r][k]; });
  return means;
}

// A feature far from zero against its spread keeps its spread only in the
// last digits of the raw sums, and the Gauss-Jordan solve then meets a
// rounding-sized pivot in some column orders and not in others. The sums are
// judged by each column's rounding (2^-52 of its raw sum of squares) against
// its centred sum of squares, scaled to 1 and reduced by the columns before
// it (its Schur complement in the centred, scaled system).
bool report_raw_sums_are_sound(const FeatureRows& rows, const std::vector<std::size_t>& training,
                               const std::vector<std::vector<double>>& gram) {
  const std::size_t w = gram.size() - 1;
  const double n = static_cast<double>(training.size());
  const auto means = report_feature_means(rows, training, w);
  std::vector<double> centred(w);
  double worst = 0.0;
  for (std::size_t k = 0; k < w; ++k) {
    double squares = 0.0;
    for (std::size_t r : training) squares += (rows[r][k] - means[k]) * (rows[r][k] - means[k]);
    centred[k] = squares + kReportRidge;
    const double rounding = kReportRoundingUnit * gram[k + 1][k + 1] / centred[k];
    if (!(rounding <= kReportRawSumsTolerance)) return false;
    worst = std::max(worst, rounding);
  }
  // Centred products from the raw sums: exact enough once every column's
  // rounding is below the tolerance.
  std::vector<std::vector<double>> c(w, std::vector<double>(w));
  for (std::size_t i = 0; i < w; ++i)
    for (std::size_t j = 0; j < w; ++j)
      c[i][j] = (i == j ? centred[i] : gram[i + 1][j + 1] - n * means[i] * means[j]) /
                std::sqrt(centred[i] * centred[j]);
  for (std::size_t j = 0; j < w; ++j) {
    // Cholesky in column order: c[j][j] becomes what is left of column j.
    for (std::size_t k = 0; k < j; ++k) c[j][j] -= c[j][k] * c[j][k];
    if (!(c[j][j] * kReportRawSumsTolerance >= worst)) return false;
    const double root = std::sqrt(c[j][j]);
    for (std::size_t i = j + 1; i < w; ++i) {
      for (std::size_t k = 0; k < j; ++k) c[i][j] -= c[i][k] * c[j][k];
      c[i][j] /= root;
    }
  }
  return true;
}

// The same ridge on sums about the training means of the features and the
// outcomes; the intercept, not shrunk, is recovered from the means.
std::vector<double> report_centred_ridge_coefficients(const FeatureRows& rows, const std::vector<double>& outcomes,
                                                      const std::vector<std::size_t>& training, std::size_t p) {
  const std::size_t w = p - 1;
  const auto means = report_feature_means(rows, training, w);
  const double outcome_mean = report_training_mean(training, [&](std::size_t r) { return outcomes[r]; });
  std::vector<std::vector<double>> c(w, std::vector<double>(w, 0.0));
  std::vector<double> rhs(w, 0.0), v(w);
  for (std::size_t r : training) {
    for (std::size_t k = 0; k < w; ++k) v[k] = rows[r][k] - means[k];
    const double y = outcomes[r] - outcome_mean;
    for (std::size_t i = 0; i < w; ++i) {
      rhs[i] += v[i] * y;
      for (std::size_t j = 0; j < w; ++j) c[i][j] += v[i] * v[j];
    }
  }
  for (std::size_t i = 0; i < w; ++i) c[i][i] += kReportRidge;
  const auto slopes = linalg::solve_gauss_jordan(std::move(c), std::move(rhs));
  std::vector<double> coefficients(p);
  double intercept = outcome_mean;
  for (std::size_t k = 0; k < w; ++k) {
    coefficients[k + 1] = slopes[k];
    intercept -= means[k] * slopes[k];
  }
  coefficients[0] = intercept;
  return coefficients;
}

// The levels the device's products are taken about: a column's or the
// outcome's training mean where single precision would lose its spread in the
// products, else 0 (the values then go as they are); and the powers of two
// what is left goes scaled by where it lies beyond single precision's range
// for a product (0 where it lies inside).
struct ReportProductLevels {
  std::vector<double> columns;
  double outcome = 0.0;
  std::vector<int> column_exponents;
  int outcome_exponent = 0;
};

ReportProductLevels report_product_levels(const FeatureRows& rows, const std::vector<double>& outcomes,
                                          const std::vector<std::size_t>& training, std::size_t w) {
  using accelerator::NarrowedUse;
  ReportProductLevels levels{std::vector<double>(w, 0.0), 0.0, std::vector<int>(w, 0), 0};
  std::vector<double> values(training.size());
  const auto level_and_exponent = [&](double& level, int& exponent) {
    level = accelerator::narrowing_level(values, NarrowedUse::product);
    if (level != 0.0)
      for (double& v : values) v -= level;
    exponent = accelerator::narrowing_exponent(values, NarrowedUse::product);
  };
  for (std::size_t k = 0; k < w; ++k) {
    for (std::size_t i = 0; i < training.size(); ++i) values[i] = rows[training[i]][k];
    level_and_exponent(levels.columns[k], levels.column_exponents[k]);
  }
  for (std::size_t i = 0; i < training.size(); ++i) values[i] = outcomes[training[i]];
  level_and_exponent(levels.outcome, levels.outcome_exponent);
  return levels;
}

// G = X^T X and b = X^T y as dense layers over the transposed rows, each
// column and the outcome taken about its level and scaled by its power of
// two, which comes back on the widened sums (exact in double).
GeoCausalResult<NormalEquations> accelerated_normal_equations(const FeatureRows& rows,
                                                              const std::vector<double>& outcomes,
                                                              const std::vector<std::size_t>& training, std::size_t p,
                                                              const ReportProductLevels& levels,
                                                              const accelerator::BackendSelection& selection) {
  const std::size_t t = training.size();
  std::vector<int> exponent(p, 0);
  for (std::size_t l = 1; l < p; ++l) exponent[l] = levels.column_exponents[l - 1];
  std::vector<std::vector<float>> transpose(p, std::vector<float>(t));
  std::vector<float> flat(t * p);
  std::vector<float> y(t);
  for (std::size_t k = 0; k < t; ++k) {
    const auto& row = rows[training[k]];
    for (std::size_t l = 0; l < p; ++l) {
      const float v = l == 0 ? 1.0f : static_cast<float>(std::ldexp(row[l - 1] - levels.columns[l - 1], -exponent[l]));
      transpose[l][k] = v;
      flat[k * p + l] = v;
    }
    y[k] = static_cast<float>(std::ldexp(outcomes[training[k]] - levels.outcome, -levels.outcome_exponent));
  }
  auto gram = VL_TRY(from_accelerator(accelerator::run_dense_layer(selection, transpose, flat, std::vector<float>(p, 0.0f))));
  auto rhs = VL_TRY(from_accelerator(accelerator::run_dense_layer(selection, transpose, y, std::vector<float>(1, 0.0f))));
  NormalEquations eq{linalg::widen_f32_rows(gram), std::vector<double>(p)};
  for (std::size_t i = 0; i < p; ++i) {
    eq.rhs[i] = std::ldexp(static_cast<double>(rhs[i][0]), exponent[i] + levels.outcome_exponent);
    for (std::size_t j = 0; j < p; ++j)
      if (exponent[i] + exponent[j] != 0) eq.gram[i][j] = std::ldexp(eq.gram[i][j], exponent[i] + exponent[j]);
  }
  return eq;
}

// Whether the device's normal equations, with the ridge they are solved
// with, still hold their solution after single precision's rounding.
bool report_device_gram_holds(const std::vector<std::vector<double>>& gram, std::size_t rows) {
  const std::size_t p = gram.size();
  std::vector<double> flat(p * p);
  for (std::size_t i = 0; i < p; ++i)
    for (std::size_t j = 0; j < p; ++j) flat[i * p + j] = gram[i][j] + (i == j && i > 0 ? kReportRidge : 0.0);
  return accelerator::single_precision_gram_holds(flat, p, rows);
}

}  // namespace

GeoCausalResult<std::vector<double>> fit_ridge_coefficients(const FeatureRows& rows, const std::vector<double>& outcomes,
                                                            const std::vector<std::size_t>& training,
                                                            const accelerator::BackendSelection& selection) {
  const std::size_t p = rows.front().size() + 1;
  const std::uint64_t work = memory::saturating_mul(memory::saturating_mul(training.size(), p), p);
  bool accelerated = selection.selected != "cpu" && work >= kMinAcceleratedReportWork;
  NormalEquations eq;
  ReportProductLevels levels{std::vector<double>(p - 1, 0.0), 0.0, {}, 0};
  if (accelerated) {
    levels = report_product_levels(rows, outcomes, training, p - 1);
    eq = VL_TRY(accelerated_normal_equations(rows, outcomes, training, p, levels, selection));
    // Near-dependent columns whose system single precision no longer holds
    // are solved as on the CPU, from sums in double.
    if (!report_device_gram_holds(eq.gram, training.size())) {
      accelerated = false;
      levels = ReportProductLevels{std::vector<double>(p - 1, 0.0), 0.0, {}, 0};
    }
  }
  if (!accelerated) eq = cpu_normal_equations(rows, outcomes, training, p);
  // The intercept is not shrunk.
  for (std::size_t i = 1; i < p; ++i) eq.gram[i][i] += kReportRidge;
  if (!accelerated && !report_raw_sums_are_sound(rows, training, eq.gram))
    return report_centred_ridge_coefficients(rows, outcomes, training, p);
  auto coefficients = linalg::solve_gauss_jordan(std::move(eq.gram), std::move(eq.rhs));
  // Shifting a column moves only the unshrunk intercept: it comes back here,
  // in double, from the levels the products were taken about.
  if (levels.outcome != 0.0 || std::ranges::any_of(levels.columns, [](double l) { return l != 0.0; })) {
    double intercept = coefficients[0] + levels.outcome;
    for (std::size_t k = 1; k < p; ++k) intercept -= levels.columns[k - 1] * coefficients[k];
    coefficients[0] = intercept;
  }
  return coefficients;
}

GeoCausalResult<double> indexed_mean_squared_error(const FeatureRows& rows, const std::vector<double>& outcomes,
                                                   const std::vector<std::size_t>& indices,
                                                   const std::vector<double>& coefficients,
                                                   const accelerator::BackendSelection& selection) {
  FeatureRows picked;
  picked.reserve(indices.size());
  for (std::size_t i : indices) picked.push_back(rows[i]);
  const std::size_t m = coefficients.size() - 1;
  std::optional<accelerator::BackendSelection> cpu;
  if (selection.selected == "cpu" || memory::saturating_mul(indices.size(), m) < kMinAcceleratedReportWork)
    cpu = VL_TRY(from_accelerator(accelerator::select_backend_for_operation("cpu", accelerator::AcceleratorOperation::Affine)));
  const std::vector<double> means(m, 0.0);
  const std::vector<double> weights(coefficients.begin() + 1, coefficients.end());
  double intercept = coefficients[0], outcome_level = 0.0;
  if (!cpu) {
    // The device narrows the rows and the intercept: features far from zero
    // against their spread come off in double, and so does the outcomes'
    // level, which the predictions share and the residuals do not need.
    using accelerator::NarrowedUse;
    std::vector<double> values(indices.size());
    for (std::size_t j = 0; j < m; ++j) {
      for (std::size_t k = 0; k < indices.size(); ++k) values[k] = picked[k][j];
      const double level = accelerator::narrowing_level(values, NarrowedUse::difference);
      if (level == 0.0) continue;
      for (auto& row : picked) row[j] -= level;
      intercept += level * weights[j];
    }
    for (std::size_t k = 0; k < indices.size(); ++k) values[k] = outcomes[indices[k]];
    outcome_level = accelerator::narrowing_level(values, NarrowedUse::difference);
    intercept -= outcome_level;
  }
  const std::vector<double> intercepts(indices.size(), intercept);
  auto predictions =
      VL_TRY(from_accelerator(accelerator::run_affine_scores(cpu ? *cpu : selection, picked, means, weights, intercepts)));
  double sum = -0.0;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    const double outcome = outcomes[indices[k]];
    const double residual = outcome_level != 0.0 ? predictions[k] - (outcome - outcome_level) : predictions[k] - outcome;
    sum += residual * residual;
  }
  return sum / static_cast<double>(indices.size());
}

GeoCausalResult<double> region_centroid_distance_loss(const FeatureRows& rows, const std::vector<std::string>& regions,
                                                      const accelerator::BackendSelection& selection) {
  const std::size_t m = rows.front().size();
  const auto region_means = region_feature_means(rows, regions, m);
  const auto column_means = feature_column_means(rows);
  const std::size_t k = region_means.size();
  double total = -0.0;
  if (selection.selected != "cpu" && memory::saturating_mul(k, m) >= kMinAcceleratedReportWork) {
    // The kernel expands |a - b|^2 into squares and a product of the narrowed
    // means, which a level of the features against their spread loses: there
    // the column means come off the region means in double first.
    bool shift = false;
    std::vector<double> values(rows.size());
    for (std::size_t j = 0; j < m && !shift; ++j) {
      for (std::size_t r = 0; r < rows.size(); ++r) values[r] = rows[r][j];
      shift = accelerator::level_costs_precision(values, column_means[j], accelerator::NarrowedUse::product);
    }
    // Means beyond single precision's range for the squares go scaled by one
    // power of two (exact in double), which each distance carries back.
    double largest = accelerator::largest_finite_magnitude(column_means);
    for (const auto& [region, mean] : region_means) {
      for (std::size_t j = 0; j < m; ++j)
        largest = std::max(largest, std::fabs(shift ? mean[j] - column_means[j] : mean[j]));
    }
    const int exponent = accelerator::narrowing_exponent(largest, accelerator::NarrowedUse::product);
    const auto narrow = [&](double v) { return static_cast<float>(exponent == 0 ? v : std::ldexp(v, -exponent)); };
    std::vector<std::vector<float>> left;
    left.reserve(k);
    for (const auto& [region, mean] : region_means) {
      auto& row = left.emplace_back(m);
      for (std::size_t j = 0; j < m; ++j) row[j] = narrow(shift ? mean[j] - column_means[j] : mean[j]);
    }
    std::vector<std::vector<float>> right(1, std::vector<float>(m, 0.0f));
    if (!shift)
      for (std::size_t j = 0; j < m; ++j) right[0][j] = narrow(column_means[j]);
    auto distances = VL_TRY(from_accelerator(accelerator::run_pairwise_squared_distances(selection, left, right)));
    for (const auto& d : distances) {
      const double distance = std::sqrt(static_cast<double>(std::max(d[0], 0.0f)));
      total += exponent == 0 ? distance : std::ldexp(distance, exponent);
    }
  } else {
    for (const auto& [region, mean] : region_means) {
      double squares = -0.0;
      for (std::size_t j = 0; j < m; ++j) {
        const double diff = mean[j] - column_means[j];
        squares += diff * diff;
      }
      total += std::sqrt(squares);
    }
  }
  return total / static_cast<double>(k);
}

}  // namespace venlora::geo_causal
