/*
 * Turns operator matrices into JSON and back, and offers one call that builds the operator,
 * predicts and writes the result. The writer emits the three fields through write_field, then the
 * metadata. An error at any stage is returned at once in place of a text.
 */
#include "neural/operator/operator_json.hpp"

#include <algorithm>

#include "support/cancel.hpp"
#include "support/json/record.hpp"
#include "support/parallel.hpp"
#include "support/json/write.hpp"

namespace venlora::neural::graph_operator {

namespace {

// Batches of rows are rendered on the current pool and placed in order, so
// the text is the sequential writer's byte for byte; a stop is honoured
// between batches.
NeuralStatus write_field(json::Writer& w, std::string_view key, const FieldMatrix& field) {
  // Forty rows go out as batches of 16, 16 and 8. An empty field runs no batch and yields an empty
  // array.
  constexpr std::size_t kBatch = 16;
  w.key(key);
  w.begin_array();
  // The buffers are cleared and reused from batch to batch, so at most 16 rendered rows are held
  // beside the output.
  std::vector<std::string> texts(std::min(kBatch, field.size()));
  std::vector<std::size_t> depths(texts.size());
  for (std::size_t start = 0; start < field.size(); start += kBatch) {
    if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
    const std::size_t n = std::min(kBatch, field.size() - start);
    // Each row has its own text and depth slot, so the tasks share nothing they write to.
    parallel::parallel_for(0, n, [&](std::size_t i) {
      texts[i].clear();
      json::Writer row(texts[i], json::Writer::NestedIn{w});
      row.f64_array(field[start + i]);
      depths[i] = row.max_depth();
    });
    // Placed by the calling thread in index order, whatever order the rows finished in. The depth
    // travels along because w did not write the nested text itself.
    for (std::size_t i = 0; i < n; ++i) w.raw_element(texts[i], depths[i]);
  }
  w.end_array();
  return {};
}

}  // namespace

// A FieldMatrix can hold rows of unequal width; validate_field_matrix is what refuses them, later
// in predict.
json::JsonResult<FieldMatrix> parse_field_matrix_json(std::string_view text) {
  return json::parse_json_text<FieldMatrix>(text);
}

NeuralResult<std::string> write_operator_output_json(const GraphNeuralOperatorOutput& output) {
  std::string out;
  json::Writer w(out, json::Layout::compact);
  w.begin_object();
  VL_TRY(write_field(w, "future_field", output.future_field));
  VL_TRY(write_field(w, "residual_field", output.residual_field));
  VL_TRY(write_field(w, "uncertainty_field", output.uncertainty_field));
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
