#include "neural/operator/operator_json.hpp"

#include "support/json/parallel_write.hpp"
#include "support/json/record.hpp"
#include "support/json/write.hpp"

namespace venlora::neural::graph_operator {

namespace {

// The rows are rendered on the current pool and placed in order: the text is
// the sequential writer's, byte for byte.
void write_field(json::Writer& w, std::string_view key, const FieldMatrix& field) {
  w.key(key);
  json::ParallelVecCodec<std::vector<double>>::write(w, field);
}

}  // namespace

json::JsonResult<FieldMatrix> parse_field_matrix_json(std::string_view text) {
  return json::parse_json_text<FieldMatrix>(text);
}

std::string write_operator_output_json(const GraphNeuralOperatorOutput& output) {
  std::string out;
  json::Writer w(out, json::Layout::compact);
  w.begin_object();
  write_field(w, "future_field", output.future_field);
  write_field(w, "residual_field", output.residual_field);
  write_field(w, "uncertainty_field", output.uncertainty_field);
  w.key("metadata");
  w.begin_object();
  for (const auto& [k, v] : output.metadata) w.field_string(k, v);
  w.end_object();
  w.end_object();
  return out;
}

NeuralResult<std::string> graph_neural_operator_predict_json(const FieldMatrix& field_values,
                                                             const FieldMatrix& coordinates,
                                                             std::span<const OperatorEdge> edges,
                                                             const FieldMatrix& exogenous_fields, double smoothing,
                                                             double coordinate_scale,
                                                             const std::optional<std::string>& backend) {
  auto op = VL_TRY(GraphNeuralOperator::create(smoothing, coordinate_scale, backend));
  auto output = VL_TRY(op.predict(field_values, coordinates, edges, exogenous_fields));
  return write_operator_output_json(output);
}

}  // namespace venlora::neural::graph_operator
