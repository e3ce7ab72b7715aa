#pragma once
// The conditional flow head: a location and a log-scale model, both affine in
// the hidden features, for the residuals of a forecast. It travels through
// Python only as its JSON text.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "prob/error.hpp"

namespace venlora::prob {

struct ConditionalFlowDistributionHead {
  std::vector<double> quantiles;
  std::uint64_t sample_count = 0;
  std::vector<double> location_weights;  // intercept, then one weight per feature
  std::vector<double> scale_weights;
  double residual_scale = 0.0;
  std::map<std::string, std::string> metadata;
  accelerator::BackendSelection backend;

  bool operator==(const ConditionalFlowDistributionHead&) const = default;
};

using Rows = std::vector<std::vector<double>>;

// The artifact text: compact, members in field order.
std::string write_conditional_flow_head_json(const ConditionalFlowDistributionHead& head);
// Strict reader: object or positional form, an absent backend is the CPU
// selection of the reading process; errors carry the reader's message with
// line and column.
ProbResult<ConditionalFlowDistributionHead> read_conditional_flow_head_json(std::string_view text);

// The scale of a row: exp of the raw scale, floored at 1e-6, in units of
// the residual scale.
inline double flow_row_scale(double raw_scale, double residual_scale) {
  return std::max(std::exp(raw_scale), 1e-6) * residual_scale;
}

// weights[0] + sum_k x_k weights[k] per row, on the selection when it names
// an accelerator and the work is large, else on the CPU.
ProbResult<std::vector<double>> apply_linear_weights(const Rows& rows, std::span<const double> weights,
                                                     const accelerator::BackendSelection& selection);
// Least-squares weights (intercept first) of the targets on the rows, with a
// small ridge on the feature weights. The rows are checked and not empty.
ProbResult<std::vector<double>> fit_ridge_affine_weights(const Rows& rows, std::span<const double> targets,
                                                         const accelerator::BackendSelection& selection);

ProbResult<ConditionalFlowDistributionHead> fit_conditional_flow_head(const Rows& hidden,
                                                                      std::span<const double> residuals,
                                                                      std::span<const double> quantiles,
                                                                      std::uint64_t sample_count,
                                                                      const std::optional<std::string>& backend);
ProbResult<std::string> fit_conditional_flow_artifact_json(const Rows& hidden, std::span<const double> residuals,
                                                           std::span<const double> quantiles,
                                                           std::uint64_t sample_count,
                                                           const std::optional<std::string>& backend);

}  // namespace venlora::prob
