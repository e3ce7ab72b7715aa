#include <algorithm>
#include <cmath>
#include <string>

#include "accelerator/cpu/operations.hpp"
#include "prob/flow/head.hpp"
#include "support/json/write.hpp"
#include "prob/scores/checks.hpp"
#include "prob/scores/pair_differences.hpp"
#include "support/linalg/gauss_jordan.hpp"

namespace venlora::prob {

namespace {

constexpr double kFewRoundingUnits = 4 * 2.220446049250313e-16;  // 4 x 2^-52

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
  const auto cpu = takes_accelerated_path(selection, saturating_mul(rows.size(), width))
                       ? std::optional<accelerator::BackendSelection>()
                       : accelerator::cpu_backend_selection();
  const std::vector<double> means(width, 0.0);
  const std::vector<double> intercepts(rows.size(), weights[0]);
  return from_accelerator(
      accelerator::run_affine_scores(cpu ? *cpu : selection, rows, means, weights.subspan(1), intercepts));
}

ProbResult<std::vector<double>> fit_ridge_affine_weights(const Rows& rows, std::span<const double> targets,
                                                         const accelerator::BackendSelection& selection) {
  const std::size_t g = rows.front().size() + 1;
  const std::size_t m = std::min(rows.size(), targets.size());
  std::vector<std::vector<double>> a(g, std::vector<double>(g, 0.0));
  std::vector<double> b(g, 0.0);
  if (!takes_accelerated_path(selection, saturating_mul(saturating_mul(rows.size(), g), g))) {
    std::vector<double> u(g);
    for (std::size_t s = 0; s < m; ++s) {
      const double y = targets[s];
      u[0] = 1.0;
      for (std::size_t k = 1; k < g; ++k) u[k] = rows[s][k - 1];
      for (std::size_t i = 0; i < g; ++i) {
        b[i] += u[i] * y;
        for (std::size_t j = 0; j < g; ++j) a[i][j] += u[i] * u[j];
      }
    }
  } else {
    // X^T times [X | y] as one dense layer in single precision.
    std::vector<std::vector<float>> xt(g, std::vector<float>(m));
    std::vector<float> w(m * (g + 1));
    for (std::size_t s = 0; s < m; ++s) {
      for (std::size_t i = 0; i < g; ++i) {
        const float v = i == 0 ? 1.0f : static_cast<float>(rows[s][i - 1]);
        xt[i][s] = v;
        w[s * (g + 1) + i] = v;
      }
      w[s * (g + 1) + g] = static_cast<float>(targets[s]);
    }
    const std::vector<float> biases(g + 1, 0.0f);
    auto out = VL_TRY(from_accelerator(accelerator::run_dense_layer(selection, xt, w, biases)));
    for (std::size_t i = 0; i < g; ++i) {
      for (std::size_t j = 0; j < g; ++j) a[i][j] = static_cast<double>(out[i][j]);
      b[i] = static_cast<double>(out[i][g]);
    }
  }
  // The intercept is not shrunk.
  for (std::size_t i = 1; i < g; ++i) a[i][i] += 1e-6;
  return linalg::solve_gauss_jordan(std::move(a), std::move(b));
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
  auto location = VL_TRY(apply_linear_weights(hidden, head.location_weights, selection));
  const double n = static_cast<double>(residuals.size());
  // The scale is that of the deviations from the location: the residuals'
  // own root mean square holds their level too, and residuals far from zero
  // would flatten the log1p targets below into a constant and let the 1e-6
  // floor of the row scale bite. Deviations that are all zero (one row, an
  // exact fit) carry no scale; the residuals' root mean square stands in.
  std::vector<double> deviations(residuals.size());
  double deviation_squares = 0.0, peak = 0.0;
  for (std::size_t s = 0; s < residuals.size(); ++s) {
    const double d = residuals[s] - location[s];
    deviations[s] = d;
    deviation_squares += d * d;
    peak = std::max(peak, std::fabs(residuals[s]));
  }
  double deviation_rms = std::sqrt(deviation_squares / n);
  // Residuals that all hold one value c are met by the location in exact
  // arithmetic (its intercept is not shrunk), but its sums round c for most
  // values of c, and by more with more rows and with features far from zero;
  // deviations within a few units of rounding of the residuals' root mean
  // square are rounding's as well. Both count as zero, so every constant
  // gets the scale |c|, as the constants that the sums keep exact do.
  if (deviation_rms > 0.0 && std::isfinite(deviation_rms) && peak > 0.0) {
    bool all_equal = true;
    double relative = 0.0;
    for (double r : residuals) {
      all_equal = all_equal && r == residuals.front();
      relative += (r / peak) * (r / peak);
    }
    if (all_equal || deviation_rms <= kFewRoundingUnits * peak * std::sqrt(relative / n)) {
      std::fill(deviations.begin(), deviations.end(), 0.0);
      deviation_rms = 0.0;
    }
  }
  if (deviation_rms > 0.0 && std::isfinite(deviation_rms)) {
    head.residual_scale = deviation_rms;
  } else {
    double squares = 0.0;
    for (double r : residuals) squares += r * r;
    head.residual_scale = std::max(std::sqrt(squares / n), 1e-9);
  }
  // Prediction multiplies the scale model's value by residual_scale, so the
  // model learns the deviations in those units; fitted on raw deviations the
  // scale would grow with the square of the residuals' size.
  std::vector<double> scale_targets(residuals.size());
  for (std::size_t s = 0; s < residuals.size(); ++s)
    scale_targets[s] = std::log1p(std::fabs(deviations[s]) / head.residual_scale);
  head.scale_weights = VL_TRY(fit_ridge_affine_weights(hidden, scale_targets, selection));
  // The log1p fit sets the shape of the scale across rows, not its level:
  // shift the intercept so that the training deviations, divided by their
  // row's scale, have a root mean square of 1, the spread the quantile
  // function assumes.
  auto raw_scale = VL_TRY(apply_linear_weights(hidden, head.scale_weights, selection));
  double standardized = 0.0;
  for (std::size_t s = 0; s < residuals.size(); ++s) {
    const double z = deviations[s] / flow_row_scale(raw_scale[s], head.residual_scale);
    standardized += z * z;
  }
  const double spread = std::sqrt(standardized / n);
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
