// The DirectML operation kernels: the probe's element-wise add, and the
// dense layer, affine scores and pair scoring through the tiled GEMM.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "accelerator/directml_backend/gemm.hpp"
#include "accelerator/routing/range.hpp"

namespace venlora::accelerator::directml {

namespace {

// Turns a GEMM's string error into the error type of the operations, so that VL_TRY can hand it on
// from the kernels below.
template <class T>
AccelResult<T> as_accel(Result<T, std::string> r) {
  if (!r) return accel_error(std::move(r.error()));
  return std::move(*r);
}

}  // namespace

// Adds i * 0.5 and i * 1.5 on the device, so element i should come back as 2i; a len of 4 gives 0
// + 2 + 4 + 6 = 12. The expected checksum is only copied into the report, and comparing the two is
// left to the caller.
AccelResult<DispatchReport> directml_dispatch_probe(BackendSelection selection, std::uint64_t len,
                                                    double expected_checksum) {
  std::vector<float> left(len), right(len);
  for (std::uint64_t i = 0; i < len; ++i) {
    left[i] = static_cast<float>(i) * 0.5f;
    right[i] = static_cast<float>(i) * 1.5f;
  }
  const DmlTensor tensor({1, 1, 1, static_cast<std::uint32_t>(len)}, std::nullopt);
  dp::ElementWiseAddOperatorDesc add{&tensor.desc, &tensor.desc, &tensor.desc};
  const dp::OperatorDesc desc{dp::kDmlOperatorElementWiseAdd, &add};
  // The clock starts after the inputs are filled, so the time covers building the operator, the
  // transfers, the dispatch and the summing.
  const auto start = std::chrono::steady_clock::now();
  const std::vector<float> operands[] = {std::move(left), std::move(right)};
  auto out = run_directml_operator(desc, operands, len);
  if (!out) return accel_error(fmt::format("DirectML {} failed: {}", "vector add", out.error().text()));
  // Summed in double, so that adding many values doesn't lose the low digits a float total would
  // drop.
  double checksum = 0.0;
  for (float v : *out) checksum += static_cast<double>(v);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  DispatchReport report;
  report.requested = std::move(selection.requested);
  report.selected = std::move(selection.selected);
  report.operation = "vector_add_f32";
  report.len = len;
  report.checksum = checksum;
  report.expected_checksum = expected_checksum;
  report.elapsed_ms = std::chrono::duration<double>(elapsed).count() * 1000.0;
  report.accelerated = true;
  const DirectMlContext* context = shared_directml_context();
  report.adapter_type = context && context->software_adapter ? "cpu" : "unknown";
  return report;
}

AccelResult<std::vector<std::vector<float>>> directml_dense_layer(const std::vector<std::vector<float>>& rows,
                                                                  std::span<const float> weights,
                                                                  std::span<const float> biases) {
  // The width comes from the first row, so rows must not be empty; each row is then held to that
  // width while it is packed.
  const std::size_t in_width = rows.front().size(), out_width = biases.size();
  std::vector<float> a;
  a.reserve(rows.size() * in_width);
  for (const auto& row : rows) {
    VL_ASSERT(row.size() == in_width, "dense rows differ in width");
    a.insert(a.end(), row.begin(), row.end());
  }
  // The weights already have the in × out layout the product takes as its right operand, so they
  // go in unchanged.
  auto flat = VL_TRY(as_accel(directml_gemm(a, rows.size(), in_width, weights, out_width, biases)));
  std::vector<std::vector<float>> out(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r)
    out[r].assign(flat.begin() + static_cast<std::ptrdiff_t>(r * out_width),
                  flat.begin() + static_cast<std::ptrdiff_t>((r + 1) * out_width));
  return out;
}

AccelResult<std::vector<double>> directml_affine_scores(const std::vector<std::vector<double>>& rows,
                                                        std::span<const double> means, std::span<const double> weights,
                                                        std::span<const double> intercepts) {
  // The differences from the means are formed in double and narrowed for the
  // product: a row of them or weights beyond single precision's range go
  // scaled by powers of two (exact in double), and each score is scaled back;
  // rows that need none go as they are, bit for bit.
  using accelerator::NarrowedUse;
  const std::size_t width = means.size();
  const int weight_exponent = accelerator::narrowing_exponent(weights, NarrowedUse::product);
  // back[r] collects the power of two by which row r's product was shrunk. It starts with the
  // share of the weights, which all rows have in common.
  std::vector<int> back(rows.size(), weight_exponent);
  std::vector<double> differences(width);
  std::vector<float> a;
  a.reserve(rows.size() * width);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    VL_ASSERT(row.size() == width, "affine rows differ in width");
    // Halved first where a difference of values near the top of double's
    // range would overflow.
    double largest = accelerator::largest_finite_magnitude(row);
    largest = std::max(largest, accelerator::largest_finite_magnitude(means));
    // Two values below 2^1022 differ by less than 2^1023, which fits. At 1e308 and -1e308 the
    // difference would overflow, while the halves give 1e308.
    const int halve = largest >= 0x1p1022 ? 1 : 0;
    for (std::size_t k = 0; k < width; ++k)
      differences[k] = halve ? std::ldexp(row[k], -1) - std::ldexp(means[k], -1) : row[k] - means[k];
    const int exponent = accelerator::narrowing_exponent(differences, NarrowedUse::product);
    // With a weight exponent of 10, a row exponent of 3 and halving, back[r] is 14, and the
    // product is multiplied by 2^14 at the end.
    back[r] += exponent + halve;
    for (std::size_t k = 0; k < width; ++k)
      a.push_back(static_cast<float>(exponent == 0 ? differences[k] : std::ldexp(differences[k], -exponent)));
  }
  std::vector<float> b(width);
  for (std::size_t k = 0; k < width; ++k)
    b[k] = static_cast<float>(weight_exponent == 0 ? weights[k] : std::ldexp(weights[k], -weight_exponent));
  // The product goes out with a zero bias: the intercepts are in double and unscaled, so they can
  // join only after the scaling is undone.
  const float bias[] = {0.0f};
  auto flat = VL_TRY(as_accel(directml_gemm(a, rows.size(), width, b, 1, bias)));
  std::vector<double> scores(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // A product that still left the range on the device is no answer.
    const double product = static_cast<double>(flat[r]);
    // One such row fails the whole call, not just its own score.
    if (!std::isfinite(product))
      return accel_error(accelerator::beyond_single_precision_message("the affine scores of these features"));
    scores[r] = (back[r] == 0 ? product : std::ldexp(product, back[r])) + intercepts[r];
  }
  return scores;
}

AccelResult<std::vector<double>> directml_pair_sigmoid_scores(
    const std::vector<std::vector<float>>& embeddings, std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs) {
  // Returns before the first embedding is read, so embeddings may be empty only when there are no
  // pairs.
  if (pairs.empty()) return std::vector<double>{};
  const std::size_t width = embeddings.front().size();
  // Every distinct source against every distinct target in one product.
  std::map<std::uint64_t, std::size_t> source_at, target_at;
  for (const auto& [s, t] : pairs) {
    VL_ASSERT(s < embeddings.size() && t < embeddings.size(), "pair node outside the embeddings");
    // Repeated nodes collapse here. The positions wait until all nodes are known, because they
    // follow ascending node order, not the order of the pairs.
    source_at.emplace(s, 0);
    target_at.emplace(t, 0);
  }
  std::size_t next = 0;
  // For the pairs (5,2), (7,2), (5,9) the sources become 5→0, 7→1 and the targets 2→0, 9→1.
  for (auto& [node, position] : source_at) position = next++;
  next = 0;
  for (auto& [node, position] : target_at) position = next++;
  const std::size_t n_s = source_at.size(), n_t = target_at.size();
  std::vector<float> a;
  a.reserve(n_s * width);
  // Walks the map in the order the positions were numbered, so a node's row in a is its position.
  for (const auto& [node, position] : source_at) {
    VL_ASSERT(embeddings[node].size() == width, "embeddings differ in width");
    a.insert(a.end(), embeddings[node].begin(), embeddings[node].end());
  }
  // Targets are stored as columns: feature k of target j sits at k * n_t + j, which makes each
  // output cell one dot product.
  std::vector<float> b(width * n_t, 0.0f);
  for (const auto& [node, j] : target_at)
    for (std::size_t k = 0; k < embeddings[node].size() && k < width; ++k) b[k * n_t + j] = embeddings[node][k];
  const std::vector<float> bias(n_t, 0.0f);
  auto flat = VL_TRY(as_accel(directml_gemm(a, n_s, width, b, n_t, bias)));
  std::vector<double> scores(pairs.size());
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    // In the example above n_t is 2, so (5,9) reads cell 0 * 2 + 1 = 1 and (7,2) reads cell 1 * 2
    // + 0 = 2. Cells that no pair asked for are computed but not read.
    const double x = static_cast<double>(flat[source_at.at(pairs[p].first) * n_t + target_at.at(pairs[p].second)]);
    // A large negative x sends the exponential to infinity and the score to 0, without a NaN; x =
    // 0 gives 0.5.
    scores[p] = 1.0 / (1.0 + std::exp(-x));
  }
  return scores;
}

}  // namespace venlora::accelerator::directml
