// Layer normalisation (runner form), affine scores and the dense layer
// (dedicated form).
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "accelerator/routing/range.hpp"
#include "accelerator/webgpu_backend/kernels.hpp"
#include "accelerator/webgpu_backend/program.hpp"
#include "accelerator/webgpu_backend/wgsl.hpp"

namespace venlora::accelerator::webgpu {

// Normalises a row-major matrix on the device and returns it in the same layout. x is expected to
// hold rows * width values, and gamma and beta one value per column; x.size() alone decides the
// output size and the dispatch.
AccelResult<std::vector<float>> webgpu_layer_norm(std::span<const float> x, std::uint64_t rows, std::uint64_t width,
                                                  std::span<const float> gamma, std::span<const float> beta) {
  auto device = VL_TRY(shared_webgpu_device());
  const std::uint64_t len = x.size();
  // gamma and beta are both of size width, so one entry stands for the two of them.
  const std::array<std::uint64_t, 3> sizes{len, width, len};
  VL_CHECK(check_webgpu_limits(sizes, (len + 63) / 64));
  // The width is counted twice here, so a row reaches the bound at half the width that a single
  // count would allow.
  VL_CHECK(check_software_rounds("layer normalisation", "2 * width", 2 * width));
  // create_storage_buffer makes a buffer from given contents, so the output needs a host vector of
  // the right length to start from.
  const std::vector<float> zeros(len, 0.0f);
  const std::array<std::uint32_t, 3> params{static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(width),
                                            static_cast<std::uint32_t>(len)};
  PendingReadBack pending;
  {
    Recording recording(device);
    Buffer bx = create_storage_buffer(device, "ln-x", x, kInputUsage);
    Buffer bg = create_storage_buffer(device, "ln-g", gamma, kInputUsage);
    Buffer bb = create_storage_buffer(device, "ln-b", beta, kInputUsage);
    Buffer bout = create_storage_buffer(device, "ln-out", std::span<const float>(zeros), kOutputUsage);
    Buffer bparams = create_storage_buffer(device, "ln-params", std::span<const std::uint32_t>(params), kInputUsage);
    const std::array<WebGpuBinding, 5> bindings{{{bx.get(), true},
                                                 {bg.get(), true},
                                                 {bb.get(), true},
                                                 {bout.get(), false},
                                                 {bparams.get(), true}}};
    run_webgpu_program(device, "webgpu-layer-norm", wgsl::layer_norm, bindings, workgroups_for(len, 64));
    // Staged before finish(), while bout is still in scope; the wait for the values comes after
    // the block.
    pending = stage_read_back(device, bout, 4 * len);
    VL_CHECK(recording.finish());
  }
  return finish_read_back(device, pending);
}

namespace {

// Computes one score per row with everything narrowed to float first. It does no scaling of its
// own: the caller picks rows whose values, means, weights and intercepts fit single precision, or
// scales them until they do. A result that is infinite or NaN turns the whole call into an error
// rather than a partial answer.
AccelResult<std::vector<double>> affine_scores_in_single(const std::vector<std::vector<double>>& features,
                                                         std::span<const double> means, std::span<const double> weights,
                                                         std::span<const double> intercepts) {
  const std::size_t rows = features.size(), cols = means.size();
  std::vector<float> flat;
  flat.reserve(rows * cols);
  // Rows are laid end to end with no record of their lengths, so a row that is not cols long would
  // shift the ones after it.
  for (const auto& row : features)
    for (double v : row) flat.push_back(static_cast<float>(v));
  auto narrow = [](std::span<const double> values) {
    std::vector<float> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = static_cast<float>(values[i]);
    return out;
  };
  const std::vector<float> m = narrow(means), w = narrow(weights), b = narrow(intercepts);
  auto device = VL_TRY(shared_webgpu_device());
  const std::array<std::uint64_t, 5> sizes{rows * cols, cols, cols, rows, rows};
  // One output per row, in groups of 64 rounded up: 130 rows give (130 + 63) / 64 = 3 workgroups.
  VL_CHECK(check_webgpu_limits(sizes, (rows + 63) / 64));
  // The row count is dispatched in parallel, so it is the column count that is held to the
  // per-invocation bound.
  VL_CHECK(check_software_rounds("affine scoring", "the number of columns", cols));
  const std::array<std::uint32_t, 2> params{static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(cols)};
  PendingReadBack pending;
  {
    Recording recording(device);
    Buffer bf = create_exact_buffer(device, "webgpu-affine-features", 4 * flat.size(), kInputUsage);
    Buffer bm = create_exact_buffer(device, "webgpu-affine-means", 4 * cols, kInputUsage);
    Buffer bw = create_exact_buffer(device, "webgpu-affine-weights", 4 * cols, kInputUsage);
    Buffer bi = create_exact_buffer(device, "webgpu-affine-intercepts", 4 * rows, kInputUsage);
    Buffer bout = create_exact_buffer(device, "webgpu-affine-output", 4 * rows, kResultUsage);
    Buffer bparams = create_exact_buffer(device, "webgpu-affine-params", 8, kInputUsage);
    write_buffer(device, bf, std::span<const float>(flat));
    write_buffer(device, bm, std::span<const float>(m));
    write_buffer(device, bw, std::span<const float>(w));
    write_buffer(device, bi, std::span<const float>(b));
    write_buffer(device, bparams, std::span<const std::uint32_t>(params));
    const std::array<WebGpuBinding, 6> bindings{{{bf.get(), true},
                                                 {bm.get(), true},
                                                 {bw.get(), true},
                                                 {bi.get(), true},
                                                 {bout.get(), false},
                                                 {bparams.get(), true}}};
    run_dedicated_program(device, "webgpu-affine", wgsl::affine, bindings, workgroups_for(rows, 64), 1);
    pending = stage_read_back(device, bout, 4 * rows);
    VL_CHECK(recording.finish());
  }
  auto scores = VL_TRY(finish_read_back(device, pending));
  // A score that still left the range on the device is no answer.
  if (!std::ranges::all_of(scores, [](float s) { return std::isfinite(s); }))
    return accel_error(accelerator::beyond_single_precision_message("the affine scores of these features"));
  return std::vector<double>(scores.begin(), scores.end());
}

// Whether an intercept survives narrowing: a magnitude beyond single
// precision's largest becomes infinite there, a nonzero one below its
// smallest normal loses its digits or becomes 0.
bool affine_intercept_narrows(double intercept) {
  const double size = std::fabs(intercept);
  // Zero is accepted first because it would fail the lower bound although it narrows exactly. 1e39
  // fails the upper bound of about 3.4e38, and 1e-40 the lower one of about 1.18e-38. A NaN fails
  // both comparisons, so it counts as not narrowing.
  return intercept == 0.0 ||
         (size <= std::numeric_limits<float>::max() && size >= std::numeric_limits<float>::min());
}

}  // namespace

// Sorts row indices into two groups, scores each non-empty group with affine_scores_in_single and
// writes the results back under the original row numbers. When both groups have rows the device is
// used twice, and an error from either run fails the whole call. features and intercepts need one
// entry per row, means and weights one per column.
AccelResult<std::vector<double>> webgpu_affine_scores(const std::vector<std::vector<double>>& features,
                                                      std::span<const double> means, std::span<const double> weights,
                                                      std::span<const double> intercepts) {
  // Each row scores (x - mean) . w in single precision. Rows whose values or
  // means lie beyond its range (or all rows, for weights so) take their
  // differences from the means in double, each row scaled by a power of two
  // (exact in double) and its score scaled back; the other rows keep the one
  // call they had, bit for bit.
  using accelerator::NarrowedUse;
  const std::size_t rows = features.size(), width = means.size();
  // One exponent serves the whole weight vector, so it is worked out once and shared by the scaled
  // rows. Zero means the weights need no scaling.
  const int weight_exponent = accelerator::narrowing_exponent(weights, NarrowedUse::product);
  const double means_largest = accelerator::largest_finite_magnitude(means);
  std::vector<std::size_t> kept, scaled;
  for (std::size_t r = 0; r < rows; ++r) {
    // The means are pooled with the row because both take part in the subtraction: a small row
    // against a huge mean is as much out of range as the reverse.
    const double largest = std::max(means_largest, accelerator::largest_finite_magnitude(features[r]));
    const bool inside = weight_exponent == 0 && accelerator::narrowing_exponent(largest, NarrowedUse::product) == 0 &&
                        affine_intercept_narrows(intercepts[r]);
    (inside ? kept : scaled).push_back(r);
  }
  // With no row to scale, the caller's own data goes through directly, with no copying and no
  // regrouping.
  if (scaled.empty()) return affine_scores_in_single(features, means, weights, intercepts);
  std::vector<double> scores(rows, 0.0);
  if (!kept.empty()) {
    std::vector<std::vector<double>> part(kept.size());
    std::vector<double> part_intercepts(kept.size());
    // Gathers the kept rows densely; the loop after the call scatters the scores back. With kept =
    // {0, 2}, part[1] is row 2 and its score lands in scores[2].
    for (std::size_t i = 0; i < kept.size(); ++i) {
      part[i] = features[kept[i]];
      part_intercepts[i] = intercepts[kept[i]];
    }
    auto part_scores = VL_TRY(affine_scores_in_single(part, means, weights, part_intercepts));
    for (std::size_t i = 0; i < kept.size(); ++i) scores[kept[i]] = part_scores[i];
  }
  std::vector<double> scaled_weights(width);
  // Multiplying by a power of two leaves the digits of a weight alone, so the factor can be undone
  // exactly through back[i].
  for (std::size_t k = 0; k < width; ++k) scaled_weights[k] = std::ldexp(weights[k], -weight_exponent);
  std::vector<std::vector<double>> part(scaled.size(), std::vector<double>(width));
  // The differences from the means are already taken in part, so the shared routine gets zeros to
  // subtract.
  std::vector<double> part_intercepts(scaled.size()), zero_means(width, 0.0);
  // For each scaled row, the power of two that turns its device score into the true one.
  std::vector<int> back(scaled.size());
  for (std::size_t i = 0; i < scaled.size(); ++i) {
    const auto& row = features[scaled[i]];
    // Halved first where a difference of values near the top of double's
    // range would overflow.
    const int halve = std::max(means_largest, accelerator::largest_finite_magnitude(row)) >= 0x1p1022 ? 1 : 0;
    // Both operands are halved by the same factor, so the result is exactly the halved difference.
    // A value of 1.5e308 against a mean of -1.5e308 would give 3e308, beyond double's largest of
    // about 1.8e308; halved first, it gives 1.5e308.
    for (std::size_t k = 0; k < width; ++k) part[i][k] = std::ldexp(row[k], -halve) - std::ldexp(means[k], -halve);
    // Taken from the differences, not from the original values, since a large value close to a
    // large mean can leave a small difference.
    const int exponent = accelerator::narrowing_exponent(part[i], NarrowedUse::product);
    for (double& d : part[i]) d = std::ldexp(d, -exponent);
    // Adds up what was divided out: the row's exponent, the halving and the weights' exponent.
    // With 10, 1 and 3 this is 14, so a device score of 2.5 stands for 2.5 * 2^14 = 40960.
    back[i] = exponent + halve + weight_exponent;
    // An intercept the score's scale would carry out of the range is added
    // in double after.
    const double intercept = std::ldexp(intercepts[scaled[i]], -back[i]);
    // A 0.0 here doubles as a marker for the last loop, which tells it from a true zero by looking
    // at the original intercept. An intercept that ldexp itself rounds down to 0 is caught by the
    // same test. For example 0.001 with back = 200 is far below float's range, so the device gets
    // 0.
    part_intercepts[i] = affine_intercept_narrows(intercept) ? intercept : 0.0;
  }
  auto part_scores = VL_TRY(affine_scores_in_single(part, zero_means, scaled_weights, part_intercepts));
  for (std::size_t i = 0; i < scaled.size(); ++i) {
    const std::size_t r = scaled[i];
    // Scaling back happens in double, so a score too large for float can still be returned.
    const double score = std::ldexp(part_scores[i], back[i]);
    // The intercept is added here only if the device was given 0 in place of a nonzero one;
    // otherwise the score already contains it, and adding it again would count it twice.
    scores[r] = part_intercepts[i] == 0.0 && intercepts[r] != 0.0 ? score + intercepts[r] : score;
  }
  return scores;
}

// Runs a batch of input rows through one dense layer and returns one output row per input row.
// Sizes come from the first row and from biases, so rows must not be empty, the rows must share
// one width, and weights is expected to hold cols * out_dim values.
AccelResult<std::vector<std::vector<float>>> webgpu_dense_layer(const std::vector<std::vector<float>>& rows,
                                                                std::span<const float> weights,
                                                                std::span<const float> biases) {
  const std::size_t n = rows.size(), cols = rows.front().size(), out_dim = biases.size();
  std::vector<float> flat;
  flat.reserve(n * cols);
  for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
  auto device = VL_TRY(shared_webgpu_device());
  // The weight count is derived as cols * out_dim here, while the buffer below is sized by
  // weights.size(); the two need to agree for the check to cover the real buffer.
  const std::array<std::uint64_t, 4> sizes{n * cols, cols * out_dim, out_dim, n * out_dim};
  // The dispatch is two-dimensional, in tiles of 8 rows by 8 outputs, both rounded up: 20 rows and
  // 17 outputs give 3 by 3 workgroups.
  VL_CHECK(check_webgpu_limits(sizes, (n + 7) / 8, (out_dim + 7) / 8));
  VL_CHECK(check_software_rounds("the dense layer", "the input width", cols));
  const std::array<std::uint32_t, 3> params{static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(cols),
                                            static_cast<std::uint32_t>(out_dim)};
  PendingReadBack pending;
  {
    Recording recording(device);
    Buffer bf = create_exact_buffer(device, "webgpu-dense-features", 4 * flat.size(), kInputUsage);
    Buffer bw = create_exact_buffer(device, "webgpu-dense-weights", 4 * weights.size(), kInputUsage);
    Buffer bb = create_exact_buffer(device, "webgpu-dense-biases", 4 * out_dim, kInputUsage);
    Buffer bout = create_exact_buffer(device, "webgpu-dense-output", 4 * n * out_dim, kResultUsage);
    Buffer bparams = create_exact_buffer(device, "webgpu-dense-params", 12, kInputUsage);
    write_buffer(device, bf, std::span<const float>(flat));
    write_buffer(device, bw, weights);
    write_buffer(device, bb, biases);
    write_buffer(device, bparams, std::span<const std::uint32_t>(params));
    const std::array<WebGpuBinding, 5> bindings{
        {{bf.get(), true}, {bw.get(), true}, {bb.get(), true}, {bout.get(), false}, {bparams.get(), true}}};
    // The first count covers the input rows and the second the outputs, in the same order as in
    // the limit check.
    run_dedicated_program(device, "webgpu-dense", wgsl::dense, bindings, workgroups_for(n, 8), workgroups_for(out_dim, 8));
    pending = stage_read_back(device, bout, 4 * n * out_dim);
    VL_CHECK(recording.finish());
  }
  auto values = VL_TRY(finish_read_back(device, pending));
  std::vector<std::vector<float>> out(n);
  // Cuts the flat row-major result into rows: with out_dim = 3, row 1 takes values 3 to 5.
  for (std::size_t r = 0; r < n; ++r)
    out[r].assign(values.begin() + static_cast<std::ptrdiff_t>(r * out_dim),
                  values.begin() + static_cast<std::ptrdiff_t>((r + 1) * out_dim));
  return out;
}

}  // namespace venlora::accelerator::webgpu
