#pragma once
// Geo-temporal diffusion scenarios: the point forecast (horizons by nodes)
// plus deterministic shock fields spread along the weighted edges for a
// fixed number of steps, with per-cell statistics across the scenarios.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "prob/error.hpp"

namespace venlora::prob {

struct DiffusionEdge {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  double weight = 0.0;
};

using Matrix = std::vector<std::vector<double>>;

struct DiffusionScenarioConfig {
  accelerator::BackendSelection backend;
  std::uint64_t scenario_count = 0;
  std::uint64_t diffusion_steps = 0;
  double shock_scale = 0.0;
  std::map<std::string, std::string> metadata;

  // The backend ("cpu" when none is named) is resolved before the counts
  // and the scale are checked.
  static ProbResult<DiffusionScenarioConfig> make(std::uint64_t scenario_count, std::uint64_t diffusion_steps,
                                                  double shock_scale, const std::optional<std::string>& backend);
};

struct DiffusionScenarioReport {
  std::vector<Matrix> scenarios;  // M matrices of R x N
  Matrix scenario_mean;
  Matrix scenario_variance;
  double spatial_correlation = 0.0;
  std::map<std::string, double> point_forecast_comparison;
  std::map<std::string, std::string> metadata;

  bool operator==(const DiffusionScenarioReport&) const = default;
};

// The N shocks of state row s * R + h.
std::vector<double> diffusion_shock_row(const DiffusionScenarioConfig& config, std::uint64_t nodes, std::uint64_t s,
                                        std::uint64_t rows, std::uint64_t h);

ProbResult<DiffusionScenarioReport> generate_diffusion_scenarios(const DiffusionScenarioConfig& config,
                                                                 const Matrix& point_forecast,
                                                                 const std::vector<DiffusionEdge>& edges);

ProbResult<std::string> prob_diffusion_scenario_generate(const Matrix& point_forecast,
                                                         const std::vector<DiffusionEdge>& edges,
                                                         std::uint64_t scenario_count, std::uint64_t diffusion_steps,
                                                         double shock_scale, const std::optional<std::string>& backend);

std::string write_diffusion_scenario_report_json(const DiffusionScenarioReport& report);

// The accelerated variants, single precision inside the kernels.
struct TargetRows {
  std::vector<std::uint32_t> indptr, indices;
  std::vector<float> weights;
};
ProbResult<Matrix> accelerated_diffusion_step(const accelerator::BackendSelection& selection, const Matrix& state,
                                              const std::vector<DiffusionEdge>& edges,
                                              const std::vector<double>& in_degree);
// Each cell's scenarios are taken about its point forecast where the
// field's level would cost the mean precision in single precision.
ProbResult<Matrix> accelerated_scenario_mean(const accelerator::BackendSelection& selection,
                                             const std::vector<Matrix>& scenarios, const Matrix& point_forecast);
ProbResult<Matrix> accelerated_scenario_variance(const accelerator::BackendSelection& selection,
                                                 const std::vector<Matrix>& scenarios, const Matrix& mean);
// (num, den) of the spatial correlation; rows whose centred sum of squares
// is at most `flat` count only in the cross-product.
ProbResult<std::pair<double, double>> accelerated_spatial_correlation(const accelerator::BackendSelection& selection,
                                                                      const Matrix& mean,
                                                                      const std::vector<DiffusionEdge>& edges,
                                                                      double flat);
// The sum of squares at or below which a row of the mean field is flat:
// 1e-12 in units of the shock scale squared, the field's own unit.
inline double diffusion_flat_row_squares(double shock_scale) { return 1e-12 * (shock_scale * shock_scale); }

}  // namespace venlora::prob
