#pragma once
// The operator's JSON texts: the numeric matrices it reads and the compact
// output it writes (members in field order, metadata by key, the shortest
// round-trip numbers, null for a non-finite value).
#include <optional>
#include <string>
#include <string_view>

#include "neural/operator/operator.hpp"
#include "support/json/codec.hpp"

namespace venlora::neural::graph_operator {

// A JSON array of arrays of numbers, and nothing but white space after it.
json::JsonResult<FieldMatrix> parse_field_matrix_json(std::string_view text);

// Fails only when the run is asked to stop.
NeuralResult<std::string> write_operator_output_json(const GraphNeuralOperatorOutput& output);

// Builds the operator, predicts and writes the output.
NeuralResult<std::string> graph_neural_operator_predict_json(const FieldMatrix& field_values,
                                                             const FieldMatrix& coordinates,
                                                             std::span<const OperatorEdge> edges,
                                                             const FieldMatrix& exogenous_fields, double smoothing,
                                                             double coordinate_scale,
                                                             const std::optional<std::string>& backend);

}  // namespace venlora::neural::graph_operator
