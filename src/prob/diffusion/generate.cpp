/*
 * Draws a repeatable field of random shocks, spreads it along weighted edges for a set number of
 * steps, adds the point forecast and summarises the resulting scenarios. The configuration is
 * checked and its backend chosen first; generation then relies on those checks. All scenarios
 * share one flat state, a row per scenario and horizon, until the forecast is added and the state
 * is released. The mean feeds the variance, the spatial correlation and the forecast comparison,
 * so it is computed first. Steps and statistics each run on the CPU or the accelerator by
 * workload, and the metadata records the choice for the mean, variance and correlation.
 */
#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "prob/diffusion/scenarios.hpp"
#include "prob/scores/checks.hpp"
#include "prob/scores/pair_differences.hpp"
#include "support/cancel.hpp"
#include "support/memory.hpp"
#include "support/number_text.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

namespace venlora::prob {

namespace {

constexpr std::uint64_t kBytesPerScenarioCell = 64;

// Gives "cpu" for a statistic computed on the host even when the configuration selected an
// accelerator, so the report tells where each figure came from.
std::string statistic_backend(const DiffusionScenarioConfig& config, bool on_accelerator) {
  return on_accelerator ? config.backend.selected : std::string("cpu");
}

constexpr const char* kDiffusionStatisticsTooLarge =
    "diffusion scenarios or their mean and variance pass the double range; use a smaller shock_scale or point "
    "forecast";

// Rejects NaN as well as infinities; an empty matrix passes.
bool diffusion_rows_finite(const Matrix& rows) {
  for (const auto& row : rows)
    for (double v : row)
      if (!std::isfinite(v)) return false;
  return true;
}

// Moran's numerator and denominator over the rows of the mean field, each
// value divided by unit first (1 leaves them as they are); rows whose
// centred squares are at most flat count as flat and are left out.
std::pair<double, double> diffusion_correlation_sums(const Matrix& mean, const std::vector<DiffusionEdge>& edges,
                                                     double unit, double flat) {
  double num = 0.0, den = 0.0;
  // Without edges both sums stay zero, which the caller's denominator test turns into a
  // correlation of 0.
  if (edges.empty()) return {num, den};
  const std::size_t nodes = mean.front().size();
  std::vector<double> c(nodes);
  for (const auto& row : mean) {
    // -0.0 is the exact identity of addition: a sum of negative zeros keeps its sign, which a
    // start at 0.0 would lose.
    double sum = -0.0;
    for (double v : row) sum += v / unit;
    const double mu = sum / static_cast<double>(nodes);
    double ss = -0.0;
    for (std::size_t j = 0; j < nodes; ++j) {
      c[j] = row[j] / unit - mu;
      ss += c[j] * c[j];
    }
    // A NaN sum of squares fails this test, so the row still reaches num and den and the caller
    // sees the overflow instead of a silently dropped row.
    if (ss <= flat) continue;
    for (const auto& e : edges) {
      num += (e.weight * c[e.source]) * c[e.target];
      // Weighting by the row's whole sum of squares keeps |num| within den up to rounding. Means 1
      // and 3 joined by one edge of weight 1 centre to -1 and 1: ss is 2, num is -1, den is 2, and
      // the ratio is -0.5.
      den += ss * std::fabs(e.weight);
    }
  }
  return {num, den};
}

}  // namespace

// Resolves the backend before looking at the numbers, so a backend error is reported ahead of a
// bad count or scale. An absent backend means "cpu".
ProbResult<DiffusionScenarioConfig> DiffusionScenarioConfig::make(std::uint64_t scenario_count,
                                                                  std::uint64_t diffusion_steps, double shock_scale,
                                                                  const std::optional<std::string>& backend) {
  // Both operations are requested up front: the diffusion steps and the correlation use the sparse
  // one, the mean and variance the dense one.
  static constexpr accelerator::AcceleratorOperation kOps[] = {accelerator::AcceleratorOperation::CsrDiffusion,
                                                               accelerator::AcceleratorOperation::Dense};
  std::string_view name = backend ? std::string_view(*backend) : std::string_view("cpu");
  auto selection = VL_TRY(from_accelerator(accelerator::select_backend_for_operations(name, kOps)));
  if (scenario_count == 0) return prob_error("scenario_count must be positive");
  if (diffusion_steps == 0) return prob_error("diffusion_steps must be positive");
  // A zero scale must not get through: the correlation fallback divides the mean field by it.
  if (!(std::isfinite(shock_scale) && shock_scale > 0.0)) return prob_error("shock_scale must be finite and positive");
  DiffusionScenarioConfig config;
  // The metadata copies the backend names here, before the selection is moved into the
  // configuration below.
  config.metadata = {
      {"architecture", "geo_temporal_diffusion_scenario"},
      {"capability_tier", "experimental"},
      {"auto_geo_enabled", "false"},
      {"primary_benchmark_evidence", "false"},
      {"backend_requested", selection.requested},
      {"backend_selected", selection.selected},
  };
  config.backend = std::move(selection);
  config.scenario_count = scenario_count;
  config.diffusion_steps = diffusion_steps;
  config.shock_scale = shock_scale;
  return config;
}

// Each shock depends only on its indices, the row count, the step count and the scale, with no
// generator state carried between calls, so rows can be drawn in any order or in parallel with
// equal results. Changing diffusion_steps changes the starting shocks too, not just how far they
// spread.
std::vector<double> diffusion_shock_row(const DiffusionScenarioConfig& config, std::uint64_t nodes, std::uint64_t s,
                                        std::uint64_t rows, std::uint64_t h) {
  std::vector<double> out(nodes);
  for (std::uint64_t j = 0; j < nodes; ++j) {
    const std::uint64_t x = (s * rows + h) * 1103515245ull + (j + config.diffusion_steps) * 12345ull + 1103725110ull;
    // x is affine in the indices, so x mod 10000 alone would make every
    // shock a wrapped shift of every other; one SplitMix64 step mixes it.
    const std::uint64_t r = SplitMix64(x).next_u64() % 10000;
    // Maps r in [0, 9999] to [-shock_scale, shock_scale), the upper end excluded. With a scale of
    // 2, r = 0 gives -2, 7500 gives 1 and 9999 gives 1.9996.
    out[j] = ((static_cast<double>(r) / 10000.0) - 0.5) * 2.0 * config.shock_scale;
  }
  return out;
}

// Expects a configuration that passed make: counts and scale are not tested for zero again, though
// the statistics divide by the scenario count. Any failure returns an error and no partial report.
ProbResult<DiffusionScenarioReport> generate_diffusion_scenarios(const DiffusionScenarioConfig& config,
                                                                 const Matrix& point_forecast,
                                                                 const std::vector<DiffusionEdge>& edges) {
  if (point_forecast.empty()) return prob_error("point_forecast must contain at least one horizon row");
  const std::size_t nodes = point_forecast.front().size();
  if (nodes == 0) return prob_error("point_forecast must contain at least one node column");
  for (const auto& row : point_forecast) {
    if (row.size() != nodes) return prob_error("point_forecast must have a fixed node width");
    VL_CHECK(ensure_finite_values(row, "point_forecast"));
  }
  for (const auto& e : edges) {
    // The loops below index columns by these values without further checks.
    if (e.source >= nodes || e.target >= nodes)
      return prob_error("edge source and target must reference point_forecast columns");
    if (!std::isfinite(e.weight)) return prob_error("edge weights must be finite");
  }
  const std::size_t rows = point_forecast.size();
  // Each scenario cell is held as a state value, a scenario value and its
  // text in the report; a count beyond the machine's memory is refused here.
  const std::uint64_t cells_per_scenario = memory::saturating_mul(rows, nodes);
  // The divisor is at least 64, since rows and nodes are both nonzero here. A 2 by 3 forecast
  // takes 384 bytes per scenario; when one scenario alone exceeds memory the quotient is 0 and
  // every count is refused.
  const std::uint64_t max_scenarios = memory::physical_memory_bytes() / memory::saturating_mul(cells_per_scenario, kBytesPerScenarioCell);
  if (config.scenario_count > max_scenarios)
    return prob_error(fmt::format("scenario_count must be at most {}", max_scenarios));
  const std::size_t m = static_cast<std::size_t>(config.scenario_count);
  const std::size_t state_rows = m * rows;

  // Row i holds scenario i / rows at horizon i % rows: with 3 horizons, row 7 is scenario 2,
  // horizon 1. The shock draw and the unpacking into the report must agree on this layout.
  Matrix state(state_rows);
  parallel::parallel_for(0, state_rows, [&](std::size_t i) {
    state[i] = diffusion_shock_row(config, nodes, i / rows, rows, i % rows);
  }, 16);

  // Absolute weights, so that incoming edges of opposite sign do not cancel and shrink the
  // divisor.
  std::vector<double> in_degree(nodes, 0.0);
  for (const auto& e : edges) in_degree[e.target] += std::fabs(e.weight);
  // Decided once from the work of a single step, so every step of a run takes the same path.
  const bool step_on_accelerator =
      takes_accelerated_path(config.backend, saturating_mul(saturating_mul(m, rows), edges.size()));
  for (std::uint64_t step = 0; step < config.diffusion_steps; ++step) {
    // Cancellation is noticed between steps only; a step already running finishes first.
    if (cancel::requested()) return prob_error(cancel::kCancelledMessage);
    if (step_on_accelerator) {
      state = VL_TRY(accelerated_diffusion_step(config.backend, state, edges, in_degree));
      continue;
    }
    // Each state row reads only its own old values, so rows are independent.
    parallel::parallel_for(0, state_rows, [&](std::size_t i) {
      // The copy makes all edges read the values from before the step. Without it, an edge into a
      // node would alter what a later edge out of that node passes on, and the result would depend
      // on edge order.
      const std::vector<double> old = state[i];
      auto& now = state[i];
      // Edges of weight 3 and 1 into one target give it an in-degree of 4, so they add 0.375 and
      // 0.125 of their sources. The floor of 1 keeps weak inputs weak: a lone edge of weight 0.2
      // adds 0.1 of its source, not 0.5.
      for (const auto& e : edges)
        now[e.target] = ((e.weight * 0.5) * old[e.source]) / std::max(in_degree[e.target], 1.0) + now[e.target];
    }, 16);
  }

  // Edges that add more than they take (a cycle of unit weights gains half
  // its value per step) can carry the states past the double range.
  if (!diffusion_rows_finite(state))
    return prob_error(fmt::format("diffusion scenarios pass the double range within {} diffusion steps; use fewer "
                                  "steps, smaller edge weights or a smaller shock_scale",
                                  config.diffusion_steps));
  DiffusionScenarioReport report;
  report.scenarios.assign(m, Matrix(rows));
  parallel::parallel_for(0, state_rows, [&](std::size_t i) {
    const std::size_t s = i / rows, h = i % rows;
    auto& out = report.scenarios[s][h];
    out.resize(nodes);
    for (std::size_t j = 0; j < nodes; ++j) out[j] = point_forecast[h][j] + state[i][j];
  }, 16);
  // Swapping with an empty matrix releases the storage before the statistics are computed; clear()
  // would keep the outer capacity.
  Matrix().swap(state);

  const std::uint64_t cells_workload = saturating_mul(saturating_mul(rows, m), nodes);
  const bool mean_on_accelerator = takes_accelerated_path(config.backend, cells_workload);
  if (mean_on_accelerator) {
    report.scenario_mean = VL_TRY(accelerated_scenario_mean(config.backend, report.scenarios, point_forecast));
  } else {
    report.scenario_mean.assign(rows, std::vector<double>(nodes));
    parallel::parallel_for(0, rows, [&](std::size_t h) {
      for (std::size_t j = 0; j < nodes; ++j) {
        double s = -0.0;
        for (std::size_t k = 0; k < m; ++k) s += report.scenarios[k][h][j];
        report.scenario_mean[h][j] = s / static_cast<double>(m);
        if (!std::isfinite(s)) {
          // Only where the plain sum overflows.
          s = -0.0;
          // Dividing first keeps the partial sums in range: two values of 1.5e308 sum to infinity,
          // but their halves sum to 1.5e308.
          for (std::size_t k = 0; k < m; ++k) s += report.scenarios[k][h][j] / static_cast<double>(m);
          report.scenario_mean[h][j] = s;
        }
      }
    });
  }
  const bool variance_on_accelerator = takes_accelerated_path(config.backend, cells_workload);
  if (variance_on_accelerator) {
    report.scenario_variance =
        VL_TRY(accelerated_scenario_variance(config.backend, report.scenarios, report.scenario_mean));
  } else {
    report.scenario_variance.assign(rows, std::vector<double>(nodes));
    parallel::parallel_for(0, rows, [&](std::size_t h) {
      for (std::size_t j = 0; j < nodes; ++j) {
        const double mu = report.scenario_mean[h][j];
        double s = -0.0;
        for (std::size_t k = 0; k < m; ++k) {
          const double d = report.scenarios[k][h][j] - mu;
          s += d * d;
        }
        // Divides by m, not m - 1: values 1 and 3 give a variance of 1, and a single scenario
        // gives 0 rather than a division by zero.
        report.scenario_variance[h][j] = s / static_cast<double>(m);
        if (!std::isfinite(s)) {
          // Only where the plain sum overflows: the squares in units of the
          // largest deviation.
          double peak = 0.0;
          for (std::size_t k = 0; k < m; ++k) peak = std::max(peak, std::fabs(report.scenarios[k][h][j] - mu));
          s = -0.0;
          for (std::size_t k = 0; k < m; ++k) {
            const double d = (report.scenarios[k][h][j] - mu) / peak;
            s += d * d;
          }
          // The order of the products matters. Deviations of 2e154, -2e154 and six zeros have a
          // variance of 1e308, which fits, while peak * peak would already be infinite.
          report.scenario_variance[h][j] = peak * (peak * (s / static_cast<double>(m)));
        }
      }
    });
  }

  // Adding the forecast can overflow a cell even though the state was finite, so the scenarios are
  // tested again along with their statistics.
  bool statistics_finite = true;
  for (const auto& scenario : report.scenarios) statistics_finite = statistics_finite && diffusion_rows_finite(scenario);
  if (!statistics_finite || !diffusion_rows_finite(report.scenario_mean) ||
      !diffusion_rows_finite(report.scenario_variance))
    return prob_error(kDiffusionStatisticsTooLarge);

  // Not const: the overflow fallback below clears it, so that the metadata names the CPU for the
  // value actually reported.
  bool correlation_on_accelerator = takes_accelerated_path(config.backend, saturating_mul(edges.size(), rows));
  // The flat-row and empty-denominator tests read sums of squares of the
  // mean field, which has the shocks' unit: 1e-12 of it squared, so that a
  // forecast in millionths keeps its correlation.
  const double flat = diffusion_flat_row_squares(config.shock_scale);
  double num = 0.0, den = 0.0;
  if (correlation_on_accelerator) {
    std::tie(num, den) = VL_TRY(accelerated_spatial_correlation(config.backend, report.scenario_mean, edges, flat));
  } else {
    std::tie(num, den) = diffusion_correlation_sums(report.scenario_mean, edges, 1.0, flat);
  }
  double floor = flat;
  if (!(std::isfinite(flat) && std::isfinite(num) && std::isfinite(den))) {
    // Only where the squares overflow: the same sums in units of the shock,
    // where the flat-row floor is 1e-12, on the CPU.
    floor = 1e-12;
    correlation_on_accelerator = false;
    // Dividing the field by the scale shrinks num and den by the same square, so their ratio is
    // unchanged; floor has to change with them.
    std::tie(num, den) = diffusion_correlation_sums(report.scenario_mean, edges, config.shock_scale, floor);
  }
  // The floor test also covers missing edges, zero weights and flat rows, giving 0 instead of 0 /
  // 0. The clamp absorbs rounding, and on the accelerator also the flat rows that enter num but
  // not den.
  report.spatial_correlation = den <= floor ? 0.0 : std::clamp(num / den, -1.0, 1.0);

  const double cells = static_cast<double>(rows * nodes);
  double delta = -0.0;
  for (std::size_t h = 0; h < rows; ++h) {
    double row_sum = -0.0;
    for (std::size_t j = 0; j < nodes; ++j) row_sum += std::fabs(report.scenario_mean[h][j] - point_forecast[h][j]);
    delta += row_sum;
  }
  double variance_sum = -0.0;
  for (const auto& row : report.scenario_variance)
    for (double v : row) variance_sum += v;
  double mean_delta = delta / cells, mean_variance = variance_sum / cells;
  // Only where a plain sum overflows: the terms divided by the count first.
  if (!std::isfinite(delta)) {
    mean_delta = -0.0;
    for (std::size_t h = 0; h < rows; ++h)
      for (std::size_t j = 0; j < nodes; ++j)
        mean_delta += std::fabs(report.scenario_mean[h][j] - point_forecast[h][j]) / cells;
  }
  if (!std::isfinite(variance_sum)) {
    mean_variance = -0.0;
    for (const auto& row : report.scenario_variance)
      for (double v : row) mean_variance += v / cells;
  }
  // The fallbacks cannot rescue a single difference that itself overflows, so that case ends as an
  // error here.
  if (!std::isfinite(mean_delta) || !std::isfinite(mean_variance)) return prob_error(kDiffusionStatisticsTooLarge);
  report.point_forecast_comparison = {{"mean_absolute_delta", mean_delta}, {"mean_variance", mean_variance}};

  // Extends a copy, so the configuration stays unchanged and can serve another run.
  report.metadata = config.metadata;
  report.metadata["scenario_count"] = std::to_string(config.scenario_count);
  report.metadata["diffusion_steps"] = std::to_string(config.diffusion_steps);
  report.metadata["shock_scale"] = text::plain_decimal(config.shock_scale);
  report.metadata["scenario_mean_backend"] = statistic_backend(config, mean_on_accelerator);
  report.metadata["scenario_variance_backend"] = statistic_backend(config, variance_on_accelerator);
  report.metadata["spatial_correlation_backend"] = statistic_backend(config, correlation_on_accelerator);
  return report;
}

// Configuration errors come before forecast and edge errors, because the report is generated only
// once make has succeeded.
ProbResult<std::string> prob_diffusion_scenario_generate(const Matrix& point_forecast,
                                                         const std::vector<DiffusionEdge>& edges,
                                                         std::uint64_t scenario_count, std::uint64_t diffusion_steps,
                                                         double shock_scale, const std::optional<std::string>& backend) {
  auto config = VL_TRY(DiffusionScenarioConfig::make(scenario_count, diffusion_steps, shock_scale, backend));
  auto report = VL_TRY(generate_diffusion_scenarios(config, point_forecast, edges));
  return write_diffusion_scenario_report_json(report);
}

}  // namespace venlora::prob
