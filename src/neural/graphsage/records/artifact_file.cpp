// The GraphSAGE-family artifact as a file: written whole through a sibling
// temporary file, refused before the file is touched when it holds a number
// that would be written as null; read as UTF-8 text through the reader's buffer.
#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "neural/artifact_file.hpp"
#include "neural/graphsage/records/artifact_json.hpp"

namespace venlora::neural::graphsage {

// Names the first number that is NaN or infinite by its path, such as
// "model.layers[1].relation_weights[0]", or returns nothing when all are finite. A new float
// member of the artifact has to be added here as well, or it escapes the check.
std::optional<std::string> non_finite_member(const GraphSageEncoderArtifact& a) {
  auto finite = [](const std::vector<float>& v) {
    for (float x : v)
      if (!std::isfinite(x)) return false;
    return true;
  };
  auto layers = [&](const auto& list, std::string prefix) -> std::optional<std::string> {
    for (std::size_t k = 0; k < list.size(); ++k) {
      const auto& layer = list[k];
      const std::string at = prefix + ".layers[" + std::to_string(k) + "].";
      if (!finite(layer.self_weight)) return at + "self_weight";
      // Decided at compile time from the layer type: a homogeneous layer has one neighbour block,
      // a heterogeneous one a block per relation.
      if constexpr (requires { layer.neigh_weight; }) {
        if (!finite(layer.neigh_weight)) return at + "neigh_weight";
      } else {
        for (std::size_t r = 0; r < layer.relation_weights.size(); ++r)
          if (!finite(layer.relation_weights[r])) return at + "relation_weights[" + std::to_string(r) + "]";
      }
      if (!finite(layer.bias)) return at + "bias";
    }
    return std::nullopt;
  };
  auto model = [&](const auto& m, std::string prefix) -> std::optional<std::string> {
    if (!std::isfinite(m.config.learning_rate)) return prefix + ".config.learning_rate";
    if (!std::isfinite(m.config.l2_regularization)) return prefix + ".config.l2_regularization";
    if (auto bad = layers(m.layers, prefix)) return bad;
    if (!finite(m.loss_curve)) return prefix + ".loss_curve";
    return std::nullopt;
  };
  return std::visit(
      [&](const auto& m) -> std::optional<std::string> {
        using M = std::decay_t<decltype(m)>;
        // This kind carries a configuration of its own besides that of its inner encoder, while
        // layers and loss curve exist just in the inner one, hence the longer prefix
        // "model.inner".
        if constexpr (std::is_same_v<M, HinSageEncoderArtifact>) {
          if (!std::isfinite(m.config.learning_rate)) return std::string("model.config.learning_rate");
          if (!std::isfinite(m.config.l2_regularization)) return std::string("model.config.l2_regularization");
          return model(m.inner, "model.inner");
        } else {
          return model(m, "model");
        }
      },
      a.model.value);
}

// The search runs over the whole artifact before the call, so the name of an offending member is
// known before any writing starts.
NeuralStatus save_graphsage_artifact(const GraphSageEncoderArtifact& artifact, const std::string& path) {
  return save_finite_artifact(artifact, path, non_finite_member(artifact));
}

NeuralResult<GraphSageEncoderArtifact> load_graphsage_artifact(const std::string& path) {
  return load_artifact_file<GraphSageEncoderArtifact>(path);
}

}  // namespace venlora::neural::graphsage
