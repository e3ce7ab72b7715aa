/*
 * Makes encoders in two ways, fresh from settings or rebuilt from a stored artifact, and validates
 * the settings in both. Rows are what marks an encoder as fitted: initialize leaves them empty,
 * and encode refuses until there are some.
 */
#include "neural/node2vec/encoder.hpp"

#include <fmt/format.h>

#include "support/result.hpp"

namespace venlora::neural::node2vec {

NeuralResult<Node2VecEncoder> Node2VecEncoder::initialize(const Node2VecConfig& config, std::string_view backend) {
  VL_TRY(config.validate());
  auto selection =
      accelerator::select_backend_for_operation(backend, accelerator::AcceleratorOperation::ScalarGraphTraining);
  if (!selection) return neural_error(selection.error().message);
  Node2VecEncoder e;
  e.backend = std::move(*selection);
  e.config = config;
  return e;
}

// Returns a copy, so the caller's changes do not reach the encoder.
NeuralResult<Rows> Node2VecEncoder::encode() const {
  if (embeddings.empty()) return neural_error(std::string(kNotFitted));
  return embeddings;
}

// The values follow the member order of Node2VecEncoderArtifact. node_count and output_dim are
// derived here, and from_artifact compares them with the rows and settings again.
Node2VecEncoderArtifact Node2VecEncoder::to_artifact() const {
  return {std::string(kArtifactType), kArtifactVersion, embeddings.size(), config.dim, config, embeddings,
          loss_curve, backend};
}

NeuralResult<Node2VecEncoder> Node2VecEncoder::from_artifact(Node2VecEncoderArtifact a) {
  // Type and version come first, so a foreign or newer artifact is reported as such and not as a
  // mismatch further down.
  if (a.artifact_type != kArtifactType)
    return neural_error(fmt::format("unexpected node2vec artifact type: {}", a.artifact_type));
  if (a.artifact_version != kArtifactVersion)
    return neural_error(fmt::format("unsupported node2vec artifact version: {}", a.artifact_version));
  VL_TRY(a.config.validate());
  if (a.output_dim != a.config.dim) return neural_error("node2vec artifact output_dim must match config.dim");
  if (a.node_count != a.embeddings.size())
    return neural_error("node2vec artifact node_count must match embeddings length");
  // output_dim already equals config.dim at this point, so each row is held to the configured
  // width as well.
  for (const auto& row : a.embeddings)
    if (row.size() != a.output_dim) return neural_error("node2vec artifact embedding row width mismatch");
  Node2VecEncoder e;
  // A stored selection is taken over as it stands; an artifact without one runs on the CPU.
  if (a.backend) {
    e.backend = std::move(*a.backend);
  } else {
    auto cpu = accelerator::select_backend_for_operation("cpu", accelerator::AcceleratorOperation::ScalarGraphTraining);
    VL_ASSERT(cpu.has_value(), "CPU scalar graph training is always available");
    e.backend = std::move(*cpu);
  }
  e.embeddings = std::move(a.embeddings);
  e.loss_curve = std::move(a.loss_curve);
  e.config = a.config;
  return e;
}

}  // namespace venlora::neural::node2vec
