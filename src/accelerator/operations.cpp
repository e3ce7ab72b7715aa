/*
 * Runs scoring, distance, dense-layer and sparse-row operations on the back end named in the
 * selection. Each operation checks its input first, then either computes on the CPU in place or
 * hands the same arguments to a device back end from the registry. If no device offers the
 * operation, the result is an error worded for the selected name. Pairwise distances have no
 * device path of their own: they are rewritten as a dense layer and corrected afterwards. Input
 * errors therefore come before back-end errors, and the kernels index without further checks.
 */
#include "accelerator/operations.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "accelerator/device_registry.hpp"

namespace venlora::accelerator {

namespace {

constexpr std::string_view kWebGpuAbsent = "failed to initialize the shared WebGPU device";
constexpr std::string_view kDirectMlAbsent = "failed to initialize the DirectML device";

// The message for a selection whose back end cannot run the operation.
std::string dense_unavailable(const std::string& selected) {
  // Reached both when no device was found and when the device lacks this operation; the text is
  // the same for either case.
  if (selected == "webgpu") return std::string(kWebGpuAbsent);
  if (selected == "directml") return std::string(kDirectMlAbsent);
  if (selected == "cuda") return std::string(kCudaUnavailableMessage);
  if (selected == "rocm") return "ROCm dense layer scoring is not available in this build";
  if (selected == "metal") return "Metal dense layer scoring is not available in this build";
  return fmt::format("backend {} is selectable but does not have a verified dense layer kernel yet", selected);
}

// The row of a scoring operation whose DirectML column has its own kernel.
std::string scoring_unavailable(const std::string& selected, std::string_view what, std::string_view kernel) {
  if (selected == "webgpu") return std::string(kWebGpuAbsent);
  if (selected == "directml") return std::string(kDirectMlAbsent);
  if (selected == "cuda") return std::string(kCudaUnavailableMessage);
  if (selected == "rocm") return fmt::format("ROCm {} is not available in this build", what);
  if (selected == "metal") return fmt::format("Metal {} is not available in this build", what);
  return fmt::format("backend {} is selectable but does not have a verified {} kernel yet", selected, kernel);
}

// The CSR operations share one column pattern: DirectML selections run the
// WebGPU kernel, ROCm takes the generic text.
std::string csr_unavailable(const std::string& selected, std::string_view metal, std::string_view kernel) {
  // DirectML reports the WebGPU text because csr_device sends it to the WebGPU device, so that is
  // the one that was missing.
  if (selected == "webgpu" || selected == "directml") return std::string(kWebGpuAbsent);
  if (selected == "cuda") return std::string(kCudaUnavailableMessage);
  if (selected == "metal") return std::string(metal);
  return fmt::format("backend {} does not provide the CUDA LSTTN {} kernel", selected, kernel);
}

// A DirectML selection runs the CSR kernels on the WebGPU device.
std::shared_ptr<const DeviceBackend> csr_device(const std::string& selected) {
  if (selected == "directml") return find_device_backend("webgpu");
  if (selected == "webgpu") return find_device_backend(selected);
  // Any other name gets null, which makes the callers fall through to csr_unavailable.
  return nullptr;
}

// Row i owns entries indptr[i] up to indptr[i + 1]. For 5 entries, {0,2,2,5} is valid and its
// middle row is empty, while {0,3,2,5} is refused because it decreases. Starting at 0, never
// decreasing and ending at the entry count together keep every offset in bounds, which the kernels
// rely on.
bool csr_rows_valid(std::span<const std::uint32_t> indptr, std::size_t entries) {
  // The size test must come first, since front() and back() are undefined on an empty span.
  if (indptr.size() < 2 || indptr.front() != 0 || indptr.back() != entries) return false;
  for (std::size_t i = 1; i < indptr.size(); ++i)
    if (indptr[i] < indptr[i - 1]) return false;
  return true;
}

}  // namespace

AccelResult<std::vector<double>> run_affine_scores(const BackendSelection& selection,
                                                   const std::vector<std::vector<double>>& features,
                                                   std::span<const double> means, std::span<const double> weights,
                                                   std::span<const double> intercepts) {
  if (features.empty()) return accel_error("affine score features cannot be empty");
  if (means.size() != weights.size() || means.empty())
    return accel_error("affine score means and weights must have the same nonzero width");
  // There is one intercept per feature row, not one per column.
  if (intercepts.size() != features.size()) return accel_error("affine score intercepts length must match row count");
  bool finite = true;
  for (double v : means) finite = finite && std::isfinite(v);
  for (double v : weights) finite = finite && std::isfinite(v);
  for (double v : intercepts) finite = finite && std::isfinite(v);
  if (!finite) return accel_error("affine score parameters must be finite");
  for (const auto& row : features) {
    // A row of the wrong width fails even if all its values are finite. The CPU loop indexes each
    // row by the width of means, so this check keeps it in bounds.
    bool ok = row.size() == means.size();
    for (double v : row) ok = ok && std::isfinite(v);
    if (!ok) return accel_error("affine score feature rows must be finite and match parameter width");
  }
  const std::string& selected = selection.selected;
  if (selected == "cpu") {
    std::vector<double> out(features.size());
    for (std::size_t r = 0; r < features.size(); ++r) {
      double s = 0.0;
      // Each feature is centred before weighting. Row {3,5} with means {1,2}, weights {2,-1} and
      // intercept 0.5 gives 2*2 + 3*(-1) + 0.5 = 1.5.
      for (std::size_t k = 0; k < means.size(); ++k) s += (features[r][k] - means[k]) * weights[k];
      out[r] = s + intercepts[r];
    }
    return out;
  }
  if (selected == "webgpu" || selected == "directml") {
    auto device = find_device_backend(selected);
    // The back end may exist without this operation, so the member is tested as well as the
    // pointer.
    if (device && device->affine_scores) return device->affine_scores(selection, features, means, weights, intercepts);
  }
  return accel_error(scoring_unavailable(selected, "affine scoring", "affine scoring"));
}

AccelResult<std::vector<double>> run_pair_sigmoid_scores(const BackendSelection& selection,
                                                         const std::vector<std::vector<float>>& embeddings,
                                                         std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs) {
  if (embeddings.empty()) return accel_error("pair scoring embeddings cannot be empty");
  // With no pairs the table's shape and values are not checked, and the CPU path returns an empty
  // result.
  if (!pairs.empty()) {
    const std::size_t width = embeddings.front().size();
    if (width == 0) return accel_error("pair scoring embeddings must have nonzero width");
    for (const auto& e : embeddings) {
      bool ok = e.size() == width;
      for (float v : e) ok = ok && std::isfinite(v);
      if (!ok) return accel_error("pair scoring embeddings must be finite and rectangular");
    }
    // The ids are unsigned, so the upper bound is the only one to test. A pair may name the same
    // node twice.
    for (const auto& [s, t] : pairs)
      if (s >= embeddings.size() || t >= embeddings.size())
        return accel_error("pair scoring node ids must be within the embedding table");
  }
  const std::string& selected = selection.selected;
  if (selected == "cpu") {
    std::vector<double> out(pairs.size());
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      const auto& a = embeddings[pairs[p].first];
      const auto& b = embeddings[pairs[p].second];
      double x = 0.0;
      // Widening before the multiplication keeps the product of two large floats from overflowing.
      for (std::size_t k = 0; k < a.size(); ++k) x += static_cast<double>(b[k]) * static_cast<double>(a[k]);
      // The logistic function of the dot product: x = 0 gives 0.5. For a very negative x the
      // exponential becomes infinite and the score settles at 0 rather than NaN.
      out[p] = 1.0 / (std::exp(-x) + 1.0);
    }
    return out;
  }
  if (selected == "webgpu" || selected == "directml") {
    auto device = find_device_backend(selected);
    if (device && device->pair_sigmoid_scores) return device->pair_sigmoid_scores(selection, embeddings, pairs);
  }
  return accel_error(scoring_unavailable(selected, "pair scoring", "pair scoring"));
}

AccelResult<std::vector<std::vector<float>>> run_pairwise_squared_distances(const BackendSelection& selection,
                                                                            const std::vector<std::vector<float>>& left,
                                                                            const std::vector<std::vector<float>>& right) {
  // Returns before any validation or back-end choice. Three left rows against no right rows give
  // three empty rows, and an empty left side gives no rows. This also protects the front() call
  // below.
  if (left.empty() || right.empty()) return std::vector<std::vector<float>>(left.size(), std::vector<float>(right.size()));
  const std::size_t width = left.front().size();
  bool ok = width != 0;
  for (const auto& row : left) ok = ok && row.size() == width;
  for (const auto& row : right) ok = ok && row.size() == width;
  for (const auto& row : left)
    for (float v : row) ok = ok && std::isfinite(v);
  for (const auto& row : right)
    for (float v : row) ok = ok && std::isfinite(v);
  if (!ok) return accel_error("pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths");
  const std::size_t m = right.size();
  // Uses |l - r|² = |r|² - 2 l·r + |l|². Output j of the dense layer has -2 * right[j] as its
  // weights and |right[j]|² as its bias, which leaves only |l|² to add per row. For l = {1,2} and
  // r = {3,5} the layer gives 34 - 6 - 20 = 8, and adding 5 yields 13, which is 4 + 9.
  std::vector<float> weights(width * m), biases(m, 0.0f);
  for (std::size_t j = 0; j < m; ++j) {
    float norm = 0.0f;
    for (std::size_t k = 0; k < width; ++k) {
      // Stored input-major, k * m + j, to match the layout run_dense_layer reads.
      weights[k * m + j] = -2.0f * right[j][k];
      float sq = right[j][k] * right[j][k];
      norm = norm + sq;
    }
    biases[j] = norm;
  }
  // An unavailable back end is reported here with the dense-layer text. Right-hand values above
  // about 1.8e19 square to infinity, so the dense layer's finite check refuses them even though
  // they passed the check above.
  auto out = VL_TRY(run_dense_layer(selection, left, weights, biases));
  for (std::size_t i = 0; i < left.size(); ++i) {
    float norm = 0.0f;
    for (float v : left[i]) {
      float sq = v * v;
      norm = norm + sq;
    }
    for (float& d : out[i]) {
      float total = d + norm;
      // Cancellation between nearly equal rows can leave a small negative number, which is raised
      // to zero. Since the comparison is false for NaN, that becomes zero too.
      d = total > 0.0f ? total : 0.0f;
    }
  }
  return out;
}

AccelResult<std::vector<std::vector<float>>> run_dense_layer(const BackendSelection& selection,
                                                             const std::vector<std::vector<float>>& features,
                                                             std::span<const float> weights,
                                                             std::span<const float> biases) {
  if (features.empty()) return accel_error("dense layer features cannot be empty");
  const std::size_t in_width = features.front().size();
  const std::size_t out_width = biases.size();
  if (out_width == 0 || in_width == 0) return accel_error("dense layer features and biases must be non-empty");
  // Dividing first detects a product that would wrap and then appear to match. The zero-width test
  // above must stay ahead of this division.
  if (in_width > std::numeric_limits<std::size_t>::max() / out_width || weights.size() != in_width * out_width)
    return accel_error("dense layer weights length must equal input width times output width");
  bool finite = true;
  for (const auto& row : features) {
    // The scan continues after a bad width, but the flag never turns true again, so ragged rows
    // are refused before the kernel indexes them.
    if (row.size() != in_width) finite = false;
    for (float v : row) finite = finite && std::isfinite(v);
  }
  for (float v : weights) finite = finite && std::isfinite(v);
  for (float v : biases) finite = finite && std::isfinite(v);
  if (!finite) return accel_error("dense layer inputs must be finite and rectangular");

  const std::string& selected = selection.selected;
  if (selected == "cpu") {
    std::vector<std::vector<float>> out(features.size(), std::vector<float>(out_width));
    for (std::size_t r = 0; r < features.size(); ++r) {
      const auto& row = features[r];
      for (std::size_t j = 0; j < out_width; ++j) {
        // The sum starts at the bias and adds inputs in order. Float addition is not associative,
        // so reordering these loops can change the last bits of the result.
        float acc = biases[j];
        for (std::size_t k = 0; k < in_width; ++k) {
          // Weights for one input lie next to each other. With 2 inputs and 3 outputs, input 1 to
          // output 2 is element 1*3 + 2 = 5.
          float product = row[k] * weights[k * out_width + j];
          acc = acc + product;
        }
        out[r][j] = acc;
      }
    }
    return out;
  }
  if (selected == "webgpu" || selected == "directml") {
    auto device = find_device_backend(selected);
    if (device && device->dense_layer) return device->dense_layer(selection, features, weights, biases);
  }
  return accel_error(dense_unavailable(selected));
}

AccelResult<std::vector<float>> run_csr_row_softmax(const BackendSelection& selection,
                                                    std::span<const std::uint32_t> indptr,
                                                    std::span<const float> logits) {
  bool valid = csr_rows_valid(indptr, logits.size());
  for (float v : logits) valid = valid && std::isfinite(v);
  if (!valid) return accel_error("invalid CSR row tensor inputs");

  const std::string& selected = selection.selected;
  if (selected == "cpu") {
    std::vector<float> out(logits.size(), 0.0f);
    for (std::size_t row = 0; row + 1 < indptr.size(); ++row) {
      const std::size_t lo = indptr[row], hi = indptr[row + 1];
      // An empty row has no entry to start the maximum from, and a trailing one would read past
      // the end of logits.
      if (lo == hi) continue;
      // Subtracting the row maximum makes the largest exponent 0, so exp cannot overflow and the
      // sum is at least 1, never a zero divisor. Logits {1000,1000} give 1/2 each.
      float m = logits[lo];
      for (std::size_t e = lo + 1; e < hi; ++e) m = std::max(m, logits[e]);
      float s = 0.0f;
      for (std::size_t e = lo; e < hi; ++e) s = s + std::exp(logits[e] - m);
      for (std::size_t e = lo; e < hi; ++e) out[e] = std::exp(logits[e] - m) / s;
    }
    return out;
  }
  if (auto device = csr_device(selected); device && device->csr_row_softmax)
    return device->csr_row_softmax(selection, indptr, logits);
  return accel_error(csr_unavailable(selected, "Metal CSR row softmax is not available in this build", "CSR row-softmax"));
}

AccelResult<std::vector<float>> run_csr_diffusion(const BackendSelection& selection,
                                                  std::span<const std::uint32_t> indptr,
                                                  std::span<const std::uint32_t> indices,
                                                  std::span<const float> weights, std::uint32_t channels,
                                                  std::span<const float> values) {
  // The offsets are checked against the number of column indices here, because values is sized by
  // nodes and channels rather than by entries.
  bool valid = csr_rows_valid(indptr, indices.size()) && weights.size() == indices.size() && channels >= 1;
  const std::size_t nodes = indptr.size() >= 2 ? indptr.size() - 1 : 0;
  if (valid) {
    // Both factors are at least 1 once the checks above pass, so the remainder is defined. Empty
    // values count as zero batches and give an empty result.
    const std::size_t block = nodes * channels;
    valid = values.size() % block == 0;
  }
  if (valid)
    for (auto idx : indices) valid = valid && idx < nodes;
  if (valid) {
    for (float v : weights) valid = valid && std::isfinite(v);
    for (float v : values) valid = valid && std::isfinite(v);
  }
  if (!valid) return accel_error("invalid contiguous CSR diffusion tensor inputs");

  const std::string& selected = selection.selected;
  if (selected == "cpu") {
    std::vector<float> out(values.size(), 0.0f);
    // The batch count is not passed in but follows from the length: 24 values with 3 nodes and 2
    // channels make 4 batches.
    const std::size_t batches = values.size() / (nodes * channels);
    for (std::size_t b = 0; b < batches; ++b)
      for (std::size_t v = 0; v < nodes; ++v)
        for (std::size_t e = indptr[v]; e < indptr[v + 1]; ++e) {
          // Values are laid out by batch, then node, then channel. With 3 nodes and 2 channels,
          // node 2 of batch 1 starts at (1*3 + 2)*2 = 10.
          const std::size_t dst = (b * nodes + v) * channels;
          const std::size_t src = (b * nodes + indices[e]) * channels;
          for (std::size_t c = 0; c < channels; ++c) {
            float product = weights[e] * values[src + c];
            // Row v collects from its listed nodes, so repeated indices add up and a row without
            // entries stays zero. Reading from values and never from out makes this a single step,
            // independent of row order.
            out[dst + c] = out[dst + c] + product;
          }
        }
    return out;
  }
  // Both the device and the operation must be present. Names csr_device does not map, such as
  // cuda, go straight to the error below.
  if (auto device = csr_device(selected); device && device->csr_diffusion)
    return device->csr_diffusion(selection, indptr, indices, weights, channels, values);
  return accel_error(csr_unavailable(selected, "Metal CSR diffusion is not available in this build", "CSR diffusion"));
}

}  // namespace venlora::accelerator
