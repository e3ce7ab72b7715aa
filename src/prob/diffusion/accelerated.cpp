#include <algorithm>
#include <cmath>
#include <functional>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/level.hpp"
#include "accelerator/routing/range.hpp"
#include "prob/diffusion/scenarios.hpp"
#include "prob/scores/pair_differences.hpp"
#include "support/linalg/row_conversions.hpp"

namespace venlora::prob {

namespace {

constexpr std::uint64_t kU32Limit = std::uint64_t{1} << 32;

// The edges grouped by target node, in edge order within a target.
ProbResult<TargetRows> target_csr_rows(const std::vector<DiffusionEdge>& edges, std::size_t nodes,
                                       const std::function<float(const DiffusionEdge&)>& weight_of,
                                       std::string_view size_message) {
  std::vector<std::vector<std::pair<std::uint32_t, float>>> lists(nodes);
  for (const auto& e : edges) {
    if (e.source >= kU32Limit) return prob_error("node index exceeds u32");
    lists[e.target].emplace_back(static_cast<std::uint32_t>(e.source), weight_of(e));
  }
  TargetRows rows;
  rows.indptr.reserve(nodes + 1);
  rows.indptr.push_back(0);
  rows.indices.reserve(edges.size());
  rows.weights.reserve(edges.size());
  std::uint64_t running = 0;
  for (const auto& list : lists) {
    for (const auto& [source, weight] : list) {
      rows.indices.push_back(source);
      rows.weights.push_back(weight);
    }
    running += list.size();
    if (running >= kU32Limit) return prob_error(std::string(size_message));
    rows.indptr.push_back(static_cast<std::uint32_t>(running));
  }
  return rows;
}

Matrix cut_rows(std::span<const double> flat, std::size_t width) {
  Matrix out(flat.size() / width);
  for (std::size_t r = 0; r < out.size(); ++r) out[r].assign(flat.begin() + r * width, flat.begin() + (r + 1) * width);
  return out;
}

// One dense layer of R x N rows of M values against the constant 1 / M.
ProbResult<Matrix> cell_means(const accelerator::BackendSelection& selection, std::vector<std::vector<float>> inputs,
                              std::size_t scenarios, std::size_t nodes) {
  const float share = 1.0f / static_cast<float>(scenarios);
  const std::vector<float> weights(scenarios, share);
  static constexpr float kBias[1] = {0.0f};
  auto out = VL_TRY(from_accelerator(accelerator::run_dense_layer(selection, inputs, weights, kBias)));
  std::vector<double> flat(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) flat[i] = static_cast<double>(out[i][0]);
  return cut_rows(flat, nodes);
}

}  // namespace

ProbResult<Matrix> accelerated_diffusion_step(const accelerator::BackendSelection& selection, const Matrix& state,
                                              const std::vector<DiffusionEdge>& edges,
                                              const std::vector<double>& in_degree) {
  const std::size_t nodes = in_degree.size();
  auto rows = VL_TRY(target_csr_rows(
      edges, nodes,
      [&](const DiffusionEdge& e) {
        return static_cast<float>((e.weight * 0.5) / std::max(in_degree[e.target], 1.0));
      },
      "diffusion edge count exceeds u32"));
  // Shocks beyond single precision's range go scaled by a power of two, and
  // the increment, linear in them, comes back scaled.
  double largest = 0.0;
  for (const auto& row : state) largest = std::max(largest, accelerator::largest_finite_magnitude(row));
  const int exponent = accelerator::narrowing_exponent(largest, accelerator::NarrowedUse::difference);
  std::vector<float> values;
  if (exponent == 0) {
    values = linalg::flatten_rows_to_f32(state);
  } else {
    values.reserve(state.size() * nodes);
    for (const auto& row : state)
      for (double v : row) values.push_back(static_cast<float>(std::ldexp(v, -exponent)));
  }
  auto out = VL_TRY(
      from_accelerator(accelerator::run_csr_diffusion(selection, rows.indptr, rows.indices, rows.weights, 1, values)));
  // Only the increment passes through single precision.
  Matrix next = state;
  for (std::size_t r = 0; r < next.size(); ++r)
    for (std::size_t j = 0; j < nodes; ++j)
      next[r][j] = std::ldexp(static_cast<double>(out[r * nodes + j]), exponent) + next[r][j];
  return next;
}

ProbResult<Matrix> accelerated_scenario_mean(const accelerator::BackendSelection& selection,
                                             const std::vector<Matrix>& scenarios, const Matrix& point_forecast) {
  const std::size_t m = scenarios.size(), rows = scenarios.front().size(), nodes = scenarios.front().front().size();
  std::vector<std::vector<float>> inputs(rows * nodes, std::vector<float>(m));
  // A scenario is its cell's forecast plus a shock field. Where the field
  // stands far from zero against its own spread, single precision would keep
  // little of the shocks, so each cell's forecast comes off in double first
  // and goes back after; a field near zero goes as it is.
  std::vector<double> values;
  values.reserve(m * rows * nodes);
  for (const auto& scenario : scenarios)
    for (const auto& row : scenario) values.insert(values.end(), row.begin(), row.end());
  const bool shift = accelerator::narrowing_level(values, accelerator::NarrowedUse::difference) != 0.0;
  std::vector<double>().swap(values);
  // Cells at levels of their own (forecasts far apart against the shocks)
  // share no level: each such cell's forecast comes off where it costs more
  // than kOwnLevelCostBound roundings of that cell's own spread.
  std::vector<double> levels(rows * nodes, 0.0), cell(m);
  for (std::size_t h = 0; h < rows; ++h)
    for (std::size_t j = 0; j < nodes; ++j) {
      if (!shift) {
        for (std::size_t s = 0; s < m; ++s) cell[s] = scenarios[s][h][j];
        if (!(accelerator::level_cost(cell, point_forecast[h][j], accelerator::NarrowedUse::difference) >
              kOwnLevelCostBound))
          continue;
      }
      levels[h * nodes + j] = point_forecast[h][j];
    }
  // What the levels leave goes scaled by a power of two where single
  // precision would not hold it; the mean scales back exactly.
  double largest = 0.0;
  for (std::size_t s = 0; s < m; ++s)
    for (std::size_t h = 0; h < rows; ++h)
      for (std::size_t j = 0; j < nodes; ++j)
        largest = std::max(largest, std::fabs(scenarios[s][h][j] - levels[h * nodes + j]));
  const int exponent = accelerator::narrowing_exponent(largest, accelerator::NarrowedUse::difference);
  for (std::size_t h = 0; h < rows; ++h)
    for (std::size_t j = 0; j < nodes; ++j) {
      const double level = levels[h * nodes + j];
      for (std::size_t s = 0; s < m; ++s)
        inputs[h * nodes + j][s] = static_cast<float>(std::ldexp(scenarios[s][h][j] - level, -exponent));
    }
  auto mean = VL_TRY(cell_means(selection, std::move(inputs), m, nodes));
  for (std::size_t h = 0; h < rows; ++h)
    for (std::size_t j = 0; j < nodes; ++j) {
      if (exponent != 0) mean[h][j] = std::ldexp(mean[h][j], exponent);
      if (shift || levels[h * nodes + j] != 0.0) mean[h][j] += levels[h * nodes + j];
    }
  return mean;
}

ProbResult<Matrix> accelerated_scenario_variance(const accelerator::BackendSelection& selection,
                                                 const std::vector<Matrix>& scenarios, const Matrix& mean) {
  const std::size_t m = scenarios.size(), rows = mean.size(), nodes = mean.front().size();
  std::vector<std::vector<float>> inputs(rows * nodes, std::vector<float>(m));
  // Deviations whose squares would leave single precision's range go scaled
  // by a power of two; the variance comes back by its square.
  double largest = 0.0;
  for (std::size_t s = 0; s < m; ++s)
    for (std::size_t h = 0; h < rows; ++h)
      for (std::size_t j = 0; j < nodes; ++j) largest = std::max(largest, std::fabs(scenarios[s][h][j] - mean[h][j]));
  const int exponent = accelerator::narrowing_exponent(largest, accelerator::NarrowedUse::product);
  for (std::size_t h = 0; h < rows; ++h)
    for (std::size_t j = 0; j < nodes; ++j)
      for (std::size_t s = 0; s < m; ++s) {
        const double d = std::ldexp(scenarios[s][h][j] - mean[h][j], -exponent);
        inputs[h * nodes + j][s] = static_cast<float>(d * d);
      }
  auto variance = VL_TRY(cell_means(selection, std::move(inputs), m, nodes));
  if (exponent != 0)
    for (auto& row : variance)
      for (double& v : row) v = std::ldexp(v, 2 * exponent);
  return variance;
}

ProbResult<std::pair<double, double>> accelerated_spatial_correlation(const accelerator::BackendSelection& selection,
                                                                      const Matrix& mean,
                                                                      const std::vector<DiffusionEdge>& edges,
                                                                      double flat) {
  const std::size_t nodes = mean.front().size();
  double total_weight = -0.0;
  for (const auto& e : edges) total_weight += std::fabs(e.weight);
  double den = 0.0;
  std::vector<float> values;
  values.reserve(mean.size() * nodes);
  for (const auto& row : mean) {
    double sum = -0.0;
    for (double v : row) sum += v;
    const double mu = sum / static_cast<double>(nodes);
    double ss = -0.0;
    for (double v : row) {
      const double c = v - mu;
      ss += c * c;
      values.push_back(static_cast<float>(c));
    }
    // Every row's centred values reach the product; only spread rows count
    // in the denominator.
    if (ss > flat) den += ss * total_weight;
  }
  // The centred values and the weights each go scaled by a power of two
  // where single precision would not hold them or their products; the
  // numerator, a product of both, scales back by the values' square and the
  // weights' power.
  double largest = 0.0;
  for (const auto& row : mean) {
    double sum = -0.0;
    for (double v : row) sum += v;
    const double mu = sum / static_cast<double>(nodes);
    for (double v : row) largest = std::max(largest, std::fabs(v - mu));
  }
  const int exponent = accelerator::narrowing_exponent(largest, accelerator::NarrowedUse::product);
  double heaviest = 0.0;
  for (const auto& e : edges) heaviest = std::max(heaviest, std::fabs(e.weight));
  const int weight_exponent = accelerator::narrowing_exponent(heaviest, accelerator::NarrowedUse::product);
  if (exponent != 0) {
    values.clear();
    for (const auto& row : mean) {
      double sum = -0.0;
      for (double v : row) sum += v;
      const double mu = sum / static_cast<double>(nodes);
      for (double v : row) values.push_back(static_cast<float>(std::ldexp(v - mu, -exponent)));
    }
  }
  auto rows = VL_TRY(target_csr_rows(
      edges, nodes,
      [weight_exponent](const DiffusionEdge& e) { return static_cast<float>(std::ldexp(e.weight, -weight_exponent)); },
      "spatial correlation edge count exceeds u32"));
  auto out = VL_TRY(
      from_accelerator(accelerator::run_csr_diffusion(selection, rows.indptr, rows.indices, rows.weights, 1, values)));
  double num = -0.0;
  for (std::size_t p = 0; p < values.size(); ++p) num += static_cast<double>(values[p]) * static_cast<double>(out[p]);
  if (exponent != 0 || weight_exponent != 0) num = std::ldexp(num, 2 * exponent + weight_exponent);
  return std::pair{num, den};
}

}  // namespace venlora::prob
