#pragma once
// The graph neural operator: a fixed update rule that carries a field (one
// value per node per step) one step forward over a directed weighted graph.
// Each step blends a momentum extrapolation of the node's own series with a
// degree-normalised in-neighbour average, adds a periodic encoding of the
// node's coordinates and an optional exogenous forcing. Nothing is trained.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "neural/error.hpp"

namespace venlora::neural::graph_operator {

// 2 pi, in the coordinate term of the synthetic fields.
inline constexpr double kTwoPi = 6.283185307179586;

using FieldMatrix = std::vector<std::vector<double>>;

struct OperatorEdge {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  double weight = 0.0;
};

struct GraphNeuralOperatorOutput {
  FieldMatrix future_field;
  FieldMatrix residual_field;
  FieldMatrix uncertainty_field;
  std::map<std::string, std::string> metadata;  // byte order of the keys
};

// The compressed in-neighbour rows of the batched path: each row starts with
// the node itself, and every value is w / max(degree, 1) in single precision.
struct OperatorAdjacency {
  std::vector<std::uint32_t> row_offsets;
  std::vector<std::uint32_t> columns;
  std::vector<float> values;
};

struct GraphNeuralOperator {
  static constexpr std::string_view kCapabilityTier = "advanced_experimental";

  std::string capability_tier;
  accelerator::BackendSelection backend;  // for csr_diffusion
  double smoothing = 0.0;
  double coordinate_scale = 0.0;

  // An absent backend name means "cpu", not automatic selection.
  static NeuralResult<GraphNeuralOperator> create(double smoothing, double coordinate_scale,
                                                  const std::optional<std::string>& backend);

  NeuralResult<GraphNeuralOperatorOutput> predict(const FieldMatrix& field_values, const FieldMatrix& coordinates,
                                                  std::span<const OperatorEdge> edges,
                                                  const FieldMatrix& exogenous_fields) const;
};

// (v[i] + sum of w * v[s] over the in-edges of i) / max(1 + sum of |w|, 1), in
// double precision.
NeuralResult<std::vector<double>> diffuse_field_cpu(std::span<const double> row, std::span<const OperatorEdge> edges,
                                                    std::uint64_t node_count);

// diffuse_field_cpu of every step, the same numbers bit for bit: each node
// adds its in-edges in edge order, nodes and steps in parallel on the
// current pool. The edges must reference nodes of the field.
FieldMatrix diffuse_steps_cpu(const FieldMatrix& field, std::span<const OperatorEdge> edges);

// Shape and finiteness of a field matrix; `label` starts each message.
NeuralStatus validate_field_matrix(const FieldMatrix& matrix, std::string_view label);

NeuralResult<OperatorAdjacency> build_operator_adjacency(std::uint64_t node_count,
                                                         std::span<const OperatorEdge> edges);

}  // namespace venlora::neural::graph_operator
