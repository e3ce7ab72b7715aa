/*
 * Turns a homogeneous encoder into its storable artifact by copying, and rebuilds one by checking
 * type, version, model kind and contents before moving anything out.
 */
#include <utility>

#include <fmt/format.h>

#include "neural/graphsage/encoder.hpp"
#include "neural/graphsage/propagation.hpp"

namespace venlora::neural::graphsage {

GraphSageEncoderArtifact GraphSageEncoder::to_artifact() const {
  GraphSageEncoderArtifact a;
  // Values are matched by position, so their order must follow the struct's members.
  a.model.value = HomogeneousGraphSageEncoderArtifact{input_dim, output_dim, config, layers, loss_curve};
  return a;
}

NeuralResult<GraphSageEncoder> GraphSageEncoder::from_artifact(GraphSageEncoderArtifact artifact) {
  if (artifact.artifact_type != kArtifactType)
    return neural_error(fmt::format("unsupported artifact type {}", artifact.artifact_type));
  if (artifact.artifact_version != kArtifactVersion)
    return neural_error(fmt::format("unsupported artifact version {}", artifact.artifact_version));
  // Null when the variant holds another model kind.
  auto* model = std::get_if<HomogeneousGraphSageEncoderArtifact>(&artifact.model.value);
  if (!model) return neural_error("artifact model kind is not homogeneous");
  VL_TRY(check_negative_samples(model->config.negative_samples));
  VL_TRY(check_stored_layers(model->input_dim, model->layers));
  // Filled only after the checks pass, so a rejected artifact yields just an error. The
  // training_neighbors that train() sets are not restored here.
  GraphSageEncoder e;
  e.config = std::move(model->config);
  e.layers = std::move(model->layers);
  e.loss_curve = std::move(model->loss_curve);
  e.input_dim = model->input_dim;
  e.output_dim = model->output_dim;
  return e;
}

}  // namespace venlora::neural::graphsage
