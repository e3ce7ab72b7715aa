/*
 * Builds and checks spatial weights, then computes the lag W v and the scores c + X beta, on the
 * processor in double or, for large enough work, on an accelerator in single precision.
 * Accelerated lags pass through run_ranged_diffusion, which scales columns that single precision
 * could not hold. The about_level functions go further: they subtract a column's level in double,
 * run the kernel on the remainder and add the level's share back. The lag functions walk indptr
 * without bounds checks, so weights must have passed validate_spatial_weights first.
 */
#include "spatial_econ/operator/weights_ops.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/level.hpp"
#include "accelerator/routing/range.hpp"
#include "support/linalg/row_conversions.hpp"
#include "support/number_text.hpp"

namespace venlora::spatial_econ {

// A product that overflows counts as the largest value instead of wrapping: 2^40 times 2^30 would
// wrap to 0 and look like a tiny workload, while the saturated result still passes the
// accelerator's threshold.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
  return out;
}

bool is_cpu(const BackendSelection& selection) { return selection.selected == "cpu"; }

EconResult<SpatialWeights> spatial_weights_from_triplets(std::uint64_t n_rows, std::uint64_t n_cols,
                                                         std::vector<std::uint64_t> rows,
                                                         std::vector<std::uint64_t> cols, std::vector<double> values,
                                                         bool row_standardize) {
  if (n_rows != n_cols) return invalid_argument("spatial weights must be square");
  if (rows.size() != cols.size() || rows.size() != values.size())
    return invalid_argument("weights rows, cols, and values must have the same length");
  std::vector<geo_core::WeightedEdge> edges;
  edges.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    double v = values[i];
    if (!std::isfinite(v)) return invalid_argument("spatial weights must contain only finite values");
    // An explicit zero on the diagonal is let through here and dropped on the next line: (2, 2,
    // 0.0) vanishes, (2, 2, 0.5) is refused.
    if (rows[i] == cols[i] && v != 0.0) return invalid_argument("spatial econometric weights must have a zero diagonal");
    if (v == 0.0) continue;
    edges.push_back({rows[i], cols[i], v});
  }
  auto weights = SpatialWeights::from_edges(n_rows, edges, false);
  if (!weights) return geo_core_failure(std::move(weights.error()));
  if (row_standardize) return weights->row_normalize();
  return std::move(*weights);
}

EconStatus validate_spatial_weights(const SpatialWeights& w) {
  const std::uint64_t n = w.n_nodes;
  // For 2 nodes with 3 stored weights, indptr has 3 entries, such as {0, 2, 3}: it starts at 0 and
  // ends at the length of both indices and data.
  bool valid = n >= 1 && w.indptr.size() == n + 1 && w.indptr.front() == 0 && w.indptr.back() == w.indices.size() &&
               w.indptr.back() == w.data.size();
  // With the ends fixed and the offsets non-decreasing, each row's range lies inside indices and
  // data. The entry loop below depends on that, so this test has to come first.
  for (std::size_t i = 1; valid && i < w.indptr.size(); ++i) valid = w.indptr[i] >= w.indptr[i - 1];
  if (!valid) return invalid_argument("spatial weights must be a valid square CSR matrix");
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = w.indptr[i]; j < w.indptr[i + 1]; ++j) {
      double v = w.data[j];
      if (w.indices[j] >= n || !std::isfinite(v) || v < 0.0)
        return invalid_argument("spatial weights must have valid columns and non-negative finite values");
      if (w.indices[j] == i && v != 0.0) return invalid_argument("spatial econometric weights must have a zero diagonal");
    }
  }
  return {};
}

EconStatus validate_feature_matrix(const Rows& x, std::uint64_t expected_rows) {
  if (x.size() != expected_rows) return invalid_argument("X row count must match spatial weights");
  if (x.empty()) return invalid_argument("X must contain at least one row");
  if (x.front().empty()) return invalid_argument("X must contain at least one feature");
  const std::size_t k = x.front().size();
  for (const auto& row : x) {
    if (row.size() != k) return invalid_argument("X must be rectangular");
    for (double v : row)
      if (!std::isfinite(v)) return invalid_argument("X must contain only finite values");
  }
  return {};
}

// A row without entries sums to 0. The level-shifted lags use these sums to restore a level,
// because W applied to a constant L gives L times each row's sum.
std::vector<double> csr_row_sums(const SpatialWeights& w) {
  std::vector<double> sums(w.n_nodes, 0.0);
  for (std::uint64_t i = 0; i < w.n_nodes; ++i)
    for (std::uint64_t j = w.indptr[i]; j < w.indptr[i + 1]; ++j) sums[i] += w.data[j];
  return sums;
}

EconResult<double> spatial_parameter_bound(const SpatialWeights& w) {
  double m = 0.0;
  for (double s : csr_row_sums(w))
    if (s > m) m = s;  // a NaN sum never compares greater
  // With non-negative weights and a zero diagonal, a parameter smaller in size than 1 over the
  // largest row sum keeps I - theta W strictly diagonally dominant, hence invertible, and makes y
  // = b + rho W y a contraction. Row sums of 0.5 and 2 give a bound of 0.5. An infinite sum is
  // refused, since its reciprocal 0 would admit no parameter.
  if (m > 0.0 && std::isfinite(m)) return 1.0 / m;
  return invalid_argument("a spatial dependence model requires at least one positive spatial weight");
}

EconStatus check_admissible_parameter(double value, double bound, std::string_view name) {
  // The interval is open: with a bound of 0.5, -0.49 passes while 0.5 and NaN are refused.
  if (std::isfinite(value) && std::fabs(value) < bound) return {};
  std::string b = text::plain_decimal(bound);
  return invalid_argument(fmt::format("{}={} is outside the admissible interval (-{}, {})", name,
                                      text::plain_decimal(value), b, b));
}

EconResult<NarrowCsr> csr_to_u32(const SpatialWeights& w) {
  auto narrow = linalg::narrow_csr_to_u32(w.indptr, w.indices, w.data);
  if (!narrow) return invalid_argument(std::string(narrow.error()));
  return std::move(*narrow);
}

namespace {

// One diffusion of `values` (node-major, `channels` per node), widened.
EconResult<std::vector<double>> run_diffusion(const NarrowCsr& csr, std::vector<float> values, std::uint64_t channels,
                                              const BackendSelection& selection) {
  // Tested before the cast below, which would otherwise turn 2^32 channels into 0.
  if (channels > std::numeric_limits<std::uint32_t>::max()) return invalid_argument("X has too many columns");
  auto out = accelerator::run_csr_diffusion(selection, csr.indptr, csr.indices, csr.data,
                                            static_cast<std::uint32_t>(channels), values);
  if (!out) return accelerator_failure(std::move(out.error()));
  return std::vector<double>(out->begin(), out->end());
}

// The lag is linear in the values, so a column beyond single precision's range
// goes scaled by 2^-e, exact in double, and its lag comes back times 2^e. One
// exponent per channel (0, the values as they are, inside the range).
std::vector<int> lag_channel_exponents(std::span<const double> flat, std::size_t channels) {
  std::vector<double> largest(channels, 0.0);
  // Index i belongs to channel i % channels of node i / channels: with 3 channels, index 7 is
  // channel 1 of node 2. Non-finite entries are left out so that one infinity does not decide the
  // channel's exponent.
  for (std::size_t i = 0; i < flat.size(); ++i)
    if (std::isfinite(flat[i])) largest[i % channels] = std::max(largest[i % channels], std::fabs(flat[i]));
  std::vector<int> exponents(channels);
  for (std::size_t c = 0; c < channels; ++c)
    exponents[c] = accelerator::narrowing_exponent(largest[c], accelerator::NarrowedUse::difference);
  return exponents;
}

// run_diffusion of values held in double, each channel scaled into single
// precision's range where it lies beyond it and scaled back after.
EconResult<std::vector<double>> run_ranged_diffusion(const NarrowCsr& csr, const std::vector<double>& flat,
                                                     std::uint64_t channels, const BackendSelection& selection) {
  const std::vector<int> exponents = lag_channel_exponents(flat, channels);
  // Once one channel needs scaling, all go through ldexp, where an exponent of 0 changes nothing.
  // With an exponent of 10, a value of 2048 is sent as 2 and its lag is multiplied by 1024
  // afterwards. Scaling has to precede the cast to float, which could overflow.
  const bool scaled = std::ranges::any_of(exponents, [](int e) { return e != 0; });
  std::vector<float> narrowed(flat.size());
  for (std::size_t i = 0; i < flat.size(); ++i)
    narrowed[i] = static_cast<float>(scaled ? std::ldexp(flat[i], -exponents[i % channels]) : flat[i]);
  std::vector<double> out = VL_TRY(run_diffusion(csr, std::move(narrowed), channels, selection));
  if (scaled)
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::ldexp(out[i], exponents[i % channels]);
  return out;
}

// Whether every value equals the first, nonzero one: a constant such as the
// intercept column, whose lag is the constant times each row's sum.
bool nonzero_constant(std::span<const double> values) {
  if (values.empty() || values.front() == 0.0) return false;
  return std::ranges::all_of(values, [&](double v) { return v == values.front(); });
}

}  // namespace

EconResult<std::vector<double>> accelerated_spatial_lag(const NarrowCsr& csr, const std::vector<double>& v,
                                                        const BackendSelection& selection) {
  return run_ranged_diffusion(csr, v, 1, selection);
}

EconResult<std::vector<double>> spatial_lag_vector(const SpatialWeights& w, const std::vector<double>& v,
                                                   const BackendSelection& selection) {
  if (v.size() != w.n_nodes) return invalid_argument("vector length must match spatial weights columns");
  if (!is_cpu(selection) && w.indices.size() >= kMinAcceleratedWorkload) {
    NarrowCsr csr = VL_TRY(csr_to_u32(w));
    return accelerated_spatial_lag(csr, v, selection);
  }
  std::vector<double> out(w.n_nodes, 0.0);
  for (std::uint64_t i = 0; i < w.n_nodes; ++i) {
    double s = 0.0;
    for (std::uint64_t j = w.indptr[i]; j < w.indptr[i + 1]; ++j) s += w.data[j] * v[w.indices[j]];
    out[i] = s;
  }
  return out;
}

EconResult<Rows> spatial_lag_matrix(const SpatialWeights& w, const Rows& x, const BackendSelection& selection) {
  VL_TRY(validate_feature_matrix(x, w.n_nodes));
  const std::size_t k = x.front().size();
  // The work counts stored weights times columns, so a matrix can reach the accelerator where one
  // of its columns alone would not.
  if (!is_cpu(selection) && saturating_mul(w.indices.size(), k) >= kMinAcceleratedWorkload) {
    NarrowCsr csr = VL_TRY(csr_to_u32(w));
    // Rows laid end to end give the node-major order the diffusion expects, with one channel per
    // column; row i comes back as the elements from i * k up to (i + 1) * k.
    std::vector<double> flat;
    flat.reserve(x.size() * k);
    for (const auto& row : x) flat.insert(flat.end(), row.begin(), row.end());
    flat = VL_TRY(run_ranged_diffusion(csr, flat, k, selection));
    Rows out(w.n_nodes);
    for (std::size_t i = 0; i < out.size(); ++i) out[i].assign(flat.begin() + i * k, flat.begin() + (i + 1) * k);
    return out;
  }
  Rows out(w.n_nodes, std::vector<double>(k, 0.0));
  for (std::uint64_t i = 0; i < w.n_nodes; ++i) {
    auto& row = out[i];
    for (std::uint64_t j = w.indptr[i]; j < w.indptr[i + 1]; ++j) {
      const auto& src = x[w.indices[j]];
      const double d = w.data[j];
      for (std::size_t c = 0; c < k; ++c) row[c] += src[c] * d;
    }
  }
  return out;
}

double single_precision_level(std::span<const double> values) {
  // A constant has no differences to lose: it is lagged as it is, or by a
  // fit exactly (lag_constant_exactly).
  const double mean = accelerator::mean_in_double(values);
  // Written as a negation so that a NaN spread also returns 0, which callers read as no shift. An
  // example of what a level costs: near 100000000 neighbouring floats are 8 apart, so 100000001
  // and 100000003 round to the same float, while less their mean they are -1 and 1, both exact.
  if (!(accelerator::spread_about(values, mean) > 0.0)) return 0.0;
  return accelerator::level_costs_precision(values, mean, accelerator::NarrowedUse::difference) ? mean : 0.0;
}

EconResult<std::vector<double>> spatial_lag_vector_about_level(const SpatialWeights& w, const std::vector<double>& v,
                                                               const BackendSelection& selection,
                                                               ConstantLag constants) {
  if (v.size() != w.n_nodes || is_cpu(selection) || w.indices.size() < kMinAcceleratedWorkload)
    return spatial_lag_vector(w, v, selection);
  if (constants == ConstantLag::exact && nonzero_constant(v)) {
    std::vector<double> out = csr_row_sums(w);
    for (double& s : out) s = v.front() * s;
    return out;
  }
  const double level = single_precision_level(v);
  if (level == 0.0) return spatial_lag_vector(w, v, selection);
  NarrowCsr csr = VL_TRY(csr_to_u32(w));
  std::vector<double> shifted(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) shifted[i] = v[i] - level;
  std::vector<double> out = VL_TRY(run_ranged_diffusion(csr, shifted, 1, selection));
  const std::vector<double> sums = csr_row_sums(w);
  // W v equals W (v - level) plus level times the row sum. Take weights 0.5 and 0.25 on values 101
  // and 103 with level 102: the shifted lag is -0.25, the level adds 76.5, and the result 76.25 is
  // what the direct sum gives.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = level * sums[i] + out[i];
  return out;
}

EconResult<Rows> spatial_lag_matrix_about_level(const SpatialWeights& w, const Rows& x,
                                                const BackendSelection& selection, ConstantLag constants) {
  VL_TRY(validate_feature_matrix(x, w.n_nodes));
  const std::size_t k = x.front().size();
  if (is_cpu(selection) || saturating_mul(w.indices.size(), k) < kMinAcceleratedWorkload)
    return spatial_lag_matrix(w, x, selection);
  std::vector<double> levels(k), column(x.size());
  std::vector<bool> constant(k, false);
  for (std::size_t c = 0; c < k; ++c) {
    for (std::size_t i = 0; i < x.size(); ++i) column[i] = x[i][c];
    // A constant column gets level 0 and its own flag. Later steps must test the flag first, or
    // the column would look like one that needs no correction.
    constant[c] = constants == ConstantLag::exact && nonzero_constant(column);
    levels[c] = constant[c] ? 0.0 : single_precision_level(column);
  }
  const bool any_constant = std::ranges::find(constant, true) != constant.end();
  if (!any_constant && std::ranges::all_of(levels, [](double l) { return l == 0.0; }))
    return spatial_lag_matrix(w, x, selection);
  NarrowCsr csr = VL_TRY(csr_to_u32(w));
  std::vector<double> flat(x.size() * k);
  // Constant columns are sent as zeros, which keeps the channel layout intact, and their results
  // are overwritten below. Columns at level 0 go unchanged.
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t c = 0; c < k; ++c)
      flat[i * k + c] = constant[c] ? 0.0 : levels[c] == 0.0 ? x[i][c] : x[i][c] - levels[c];
  std::vector<double> lagged = VL_TRY(run_ranged_diffusion(csr, flat, k, selection));
  const std::vector<double> sums = csr_row_sums(w);
  Rows out(w.n_nodes);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i].assign(lagged.begin() + i * k, lagged.begin() + (i + 1) * k);
    for (std::size_t c = 0; c < k; ++c) {
      if (constant[c])
        out[i][c] = x.front()[c] * sums[i];
      else if (levels[c] != 0.0)
        out[i][c] = levels[c] * sums[i] + out[i][c];
    }
  }
  return out;
}

namespace {

// Whether the columns, the coefficients, the constant and a bound of the
// scores all sit inside single precision's range; otherwise the scores are
// computed on the processor, whose answer single precision could not hold.
bool affine_inputs_in_single_range(double c, const std::vector<double>& beta, const Rows& x) {
  using accelerator::NarrowedUse;
  using accelerator::narrowing_exponent;
  const std::size_t k = x.empty() ? 0 : x.front().size();
  std::vector<double> largest(k, 0.0);
  for (const auto& row : x)
    for (std::size_t j = 0; j < k && j < row.size(); ++j) largest[j] = std::max(largest[j], std::fabs(row[j]));
  // By the triangle inequality, |c| plus each column's largest size times |beta| bounds the size
  // of every score: c = 1, largest sizes 2 and 3, and coefficients 4 and -5 give 24.
  double bound = std::fabs(c);
  if (narrowing_exponent(bound, NarrowedUse::difference) != 0) return false;
  for (std::size_t j = 0; j < k; ++j) {
    const double b = j < beta.size() ? std::fabs(beta[j]) : 0.0;
    if (narrowing_exponent(largest[j], NarrowedUse::difference) != 0 ||
        narrowing_exponent(b, NarrowedUse::difference) != 0)
      return false;
    bound = largest[j] * b + bound;
  }
  return narrowing_exponent(bound, NarrowedUse::difference) == 0;
}

}  // namespace

EconResult<std::vector<double>> affine_product(double c, const std::vector<double>& beta, const Rows& x,
                                               const BackendSelection& selection) {
  const std::uint64_t k = x.empty() ? 0 : x.front().size();
  std::vector<double> means(beta.size(), 0.0);
  std::vector<double> intercepts(x.size(), c);
  if (!is_cpu(selection) && saturating_mul(x.size(), k) >= kMinAcceleratedWorkload &&
      affine_inputs_in_single_range(c, beta, x))
    return from_accel(accelerator::run_affine_scores(selection, x, means, beta, intercepts));
  return from_accel(accelerator::run_affine_scores(accelerator::cpu_backend_selection(), x, means, beta, intercepts));
}

EconResult<std::vector<double>> affine_product_about_level(double c, const std::vector<double>& beta, const Rows& x,
                                                           const BackendSelection& selection) {
  // The plain scores serve twice: as the answer when no shift is needed, and as evidence below,
  // where their own level can call for the second pass.
  std::vector<double> scores = VL_TRY(affine_product(c, beta, x, selection));
  const std::size_t k = x.empty() ? 0 : x.front().size();
  if (is_cpu(selection) || saturating_mul(x.size(), k) < kMinAcceleratedWorkload || beta.size() != k) return scores;
  using accelerator::NarrowedUse;
  std::vector<double> levels(k, 0.0), column(x.size());
  std::vector<bool> constant(k, false);
  bool levelled_columns = false;
  for (std::size_t j = 0; j < k; ++j) {
    for (std::size_t i = 0; i < x.size(); ++i) column[i] = x[i][j];
    // A constant column takes its own value as level and becomes zeros in a second pass, but it
    // does not by itself call for one, since it adds the same amount to each score.
    constant[j] = nonzero_constant(column);
    levels[j] = constant[j] ? column.front() : accelerator::narrowing_level(column, NarrowedUse::difference);
    levelled_columns = levelled_columns || (!constant[j] && levels[j] != 0.0);
  }
  if (!levelled_columns && accelerator::narrowing_level(scores, NarrowedUse::difference) == 0.0) return scores;
  double shift = c;
  Rows centred = x;
  for (std::size_t j = 0; j < k; ++j) {
    if (levels[j] == 0.0) continue;
    // The scores keep their value because each level moves into the constant. With c = 1, beta = 2
    // and a column {101, 103} at level 102, shift becomes 205, the shifted products are -2 and 2,
    // and the scores 203 and 207.
    shift = shift + levels[j] * beta[j];
    for (auto& row : centred) row[j] = row[j] - levels[j];
  }
  // The intercept passed is 0 so that the constant stays out of single precision and is added in
  // double afterwards.
  scores = VL_TRY(affine_product(0.0, beta, centred, selection));
  for (double& s : scores) s = shift + s;
  return scores;
}

EconResult<std::vector<double>> linear_product(const Rows& x, const std::vector<double>& beta,
                                               const BackendSelection& selection) {
  return affine_product(0.0, beta, x, selection);
}

}  // namespace venlora::spatial_econ
