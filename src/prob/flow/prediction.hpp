#pragma once
// Prediction from a conditional flow head: hash draws, clamped logistic
// quantiles, Gaussian log-likelihoods, tail summaries and, with observed
// values, calibration metrics.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "prob/flow/head.hpp"

namespace venlora::prob {

struct ConditionalFlowPrediction {
  Rows samples;                                     // n rows of S draws
  std::vector<double> log_likelihood;               // n values; zeros without actual values
  Rows marginal_quantiles;                          // n rows of Q values
  Rows joint_scenario_paths;                        // S paths of n values
  std::map<std::string, double> tail_risk_metrics;  // three entries
  std::map<std::string, double> metrics;            // seven entries with actual values, else none

  bool operator==(const ConditionalFlowPrediction&) const = default;
};

// The most draws (rows times sample_count) one prediction makes; the draws
// are held twice, as rows and as paths, and the text spends about forty
// bytes on each.
inline constexpr std::uint64_t kMaxFlowDraws = std::uint64_t{1} << 25;

// Borrowed for the call; absent means no observed values.
using OptionalValues = std::optional<std::span<const double>>;

ProbResult<ConditionalFlowPrediction> predict_conditional_flow(const ConditionalFlowDistributionHead& head,
                                                               const Rows& hidden, const OptionalValues& actual);
ProbResult<ConditionalFlowPrediction> predict_conditional_flow_from_parameters(
    const ConditionalFlowDistributionHead& head, std::span<const double> location, std::span<const double> raw_scale,
    const OptionalValues& actual);

// Reads the artifact, predicts and writes the compact result text.
ProbResult<std::string> prob_conditional_flow_predict(std::string_view artifact_json, const Rows& hidden,
                                                      const OptionalValues& actual);

std::string write_conditional_flow_prediction_json(const ConditionalFlowPrediction& prediction);

}  // namespace venlora::prob
