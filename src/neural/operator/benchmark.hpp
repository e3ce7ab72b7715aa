#pragma once
// The operator's fixed synthetic check: a smooth field on a 16-node chain,
// the operator's last step against persistence, both scored by RMSE against
// the smooth-field-transfer target. Nothing is drawn at random.
#include <map>
#include <string>
#include <vector>

#include "neural/error.hpp"

namespace venlora::neural::graph_operator {

struct OperatorBenchmarkReport {
  double operator_rmse = 0.0;
  double pointwise_mlp_rmse = 0.0;
  double improvement = 0.0;  // pointwise_mlp_rmse - operator_rmse
  std::map<std::string, std::string> metadata;
};

NeuralResult<double> rmse(const std::vector<double>& a, const std::vector<double>& b);

NeuralResult<OperatorBenchmarkReport> run_operator_synthetic_benchmark();

// The report as compact JSON text.
NeuralResult<std::string> run_deep_neural_operator_synthetic_benchmark_value();

}  // namespace venlora::neural::graph_operator
