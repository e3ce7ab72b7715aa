/*
 * Scores the graph operator on one fixed chain graph. The benchmark fills a field and its
 * coordinates, links neighbouring nodes in both directions, and runs create and predict on the cpu
 * backend. It then rebuilds the expected last step by hand from diffuse_field_cpu and compares
 * both the prediction and the unchanged last row with it through rmse. The JSON entry point runs
 * the same benchmark and writes its report.
 */
#include "neural/operator/benchmark.hpp"

#include <cmath>

#include "neural/operator/operator.hpp"
#include "support/json/write.hpp"

namespace venlora::neural::graph_operator {

namespace {

// At least 2, since the target reads the last row and the one before it.
constexpr std::size_t kSteps = 4;
constexpr std::size_t kNodes = 16;
constexpr double kSmoothing = 0.35;
constexpr double kCoordinateScale = 0.08;

}  // namespace

// Refusing empty input keeps the division by the length away from zero. For {1, 3} against {1, 1}
// the squares sum to 4, the mean is 2 and the result is about 1.414.
NeuralResult<double> rmse(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size() || a.empty()) return neural_error("rmse inputs must have the same non-empty length");
  double sum = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
  return std::sqrt(sum / static_cast<double>(a.size()));
}

NeuralResult<OperatorBenchmarkReport> run_operator_synthetic_benchmark() {
  FieldMatrix field(kSteps, std::vector<double>(kNodes));
  FieldMatrix coordinates(kNodes);
  for (std::size_t i = 0; i < kSteps; ++i)
    for (std::size_t j = 0; j < kNodes; ++j) {
      const double p = static_cast<double>(j) / 15.0;
      const double s = std::sin(p * kTwoPi);
      field[i][j] = std::cos(p * 12.566370614359172) * 0.1 + (s + static_cast<double>(i) * 0.15);
      // Coordinates do not depend on the step, so the first pass fills them for the whole run.
      if (i == 0) coordinates[j] = {p, s};
    }
  std::vector<OperatorEdge> edges;
  for (std::uint64_t k = 0; k + 1 < kNodes; ++k) {
    edges.push_back({k, k + 1, 1.0});
    edges.push_back({k + 1, k, 1.0});
  }
  const FieldMatrix exogenous(kSteps, std::vector<double>(kNodes, 0.2));

  auto op = VL_TRY(GraphNeuralOperator::create(kSmoothing, kCoordinateScale, std::string("cpu")));
  auto output = VL_TRY(op.predict(field, coordinates, edges, exogenous));

  const std::vector<double>& last = field[kSteps - 1];
  const std::vector<double>& prev = field[kSteps - 2];
  auto d = VL_TRY(diffuse_field_cpu(last, edges, kNodes));
  std::vector<double> target(kNodes);
  for (std::size_t j = 0; j < kNodes; ++j) {
    const double x = coordinates[j][0], y = coordinates[j][1];
    // Predict's own rule for the last step: 0.65 is 1 - kSmoothing, and the 0.01 added last is the
    // exogenous 0.2 times predict's factor 0.05. A change to kSmoothing, to the exogenous value or
    // to that factor has to be made here too.
    target[j] = ((std::sin(x * kTwoPi) + std::cos(y * kTwoPi) * 0.25) * kCoordinateScale +
                 (d[j] * kSmoothing + ((last[j] + last[j]) - prev[j]) * 0.65)) +
                0.01;
  }
  OperatorBenchmarkReport report;
  report.operator_rmse = VL_TRY(rmse(output.future_field.back(), target));
  report.pointwise_mlp_rmse = VL_TRY(rmse(last, target));
  // Positive when the operator lies closer to the target than the unchanged last row does.
  report.improvement = report.pointwise_mlp_rmse - report.operator_rmse;
  report.metadata = {{"baseline", "pointwise_mlp_proxy"},
                     {"benchmark", "smooth_field_transfer"},
                     {"capability_tier", std::string(GraphNeuralOperator::kCapabilityTier)}};
  return report;
}

NeuralResult<std::string> run_deep_neural_operator_synthetic_benchmark_value() {
  auto report = VL_TRY(run_operator_synthetic_benchmark());
  std::string out;
  json::Writer w(out, json::Layout::compact);
  w.begin_object();
  w.field_f64("operator_rmse", report.operator_rmse);
  w.field_f64("pointwise_mlp_rmse", report.pointwise_mlp_rmse);
  w.field_f64("improvement", report.improvement);
  w.key("metadata");
  w.begin_object();
  for (const auto& [k, v] : report.metadata) w.field_string(k, v);
  w.end_object();
  w.end_object();
  return out;
}

}  // namespace venlora::neural::graph_operator
