/*
 * Builds the table entry whose callbacks forward to the DirectML kernels. Both availability
 * questions go through the shared context, so whichever is asked first creates the devices.
 */
#include "accelerator/directml_backend/entry.hpp"

#include "accelerator/directml_backend/gemm.hpp"

namespace venlora::accelerator {

namespace dml = directml;

DeviceBackend directml_device_backend() {
  DeviceBackend b;
  b.name = "directml";
  b.available = [] { return dml::shared_directml_context() != nullptr; };
  // A software adapter still counts as available and can be asked for by name; it is only kept out
  // of the automatic choice.
  b.preferred_by_auto = [] {
    const auto* context = dml::shared_directml_context();
    return context && !context->software_adapter;
  };
  b.affine_scores = [](const BackendSelection&, const std::vector<std::vector<double>>& features,
                       std::span<const double> means, std::span<const double> weights,
                       std::span<const double> intercepts) {
    return dml::directml_affine_scores(features, means, weights, intercepts);
  };
  b.dense_layer = [](const BackendSelection&, const std::vector<std::vector<float>>& features,
                     std::span<const float> weights, std::span<const float> biases) {
    return dml::directml_dense_layer(features, weights, biases);
  };
  b.pair_sigmoid_scores = [](const BackendSelection&, const std::vector<std::vector<float>>& embeddings,
                             std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs) {
    return dml::directml_pair_sigmoid_scores(embeddings, pairs);
  };
  // Unlike the three scoring callbacks, the probe passes the selection on, because its report
  // carries the requested and selected names.
  b.dispatch_probe = [](const BackendSelection& selection, std::uint64_t len, double expected) {
    return dml::directml_dispatch_probe(selection, len, expected);
  };
  return b;
}

}  // namespace venlora::accelerator
