#pragma once
// "auto_ets": scores every (alpha, beta, gamma, phi) combination of four grids
// on a common holdout and refits the best as an ETS forecaster. Built by the
// classical expert configurations; it has no Python class of its own.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/local/forecasters/ets.hpp"

namespace venlora::forecasting::local {

struct EtsCandidateScore {
  double alpha = 0.0;
  double beta = 0.0;
  std::optional<double> gamma;
  double damping_phi = 1.0;
  double mse = 0.0;

  friend bool operator==(const EtsCandidateScore&, const EtsCandidateScore&) = default;
};

struct AutoEtsForecaster {
  static constexpr std::string_view kModelName = "auto_ets";

  std::optional<std::uint64_t> season_length;
  std::optional<std::uint64_t> validation_window;
  std::optional<EtsParams> selected_params;
  std::optional<ETSForecaster> selected_model;
  std::vector<double> alpha_grid;
  std::vector<double> beta_grid;
  std::vector<std::optional<double>> gamma_grid;
  std::vector<double> damping_phi_grid;
  std::vector<EtsCandidateScore> validation_scores;

  static CoreResult<AutoEtsForecaster> from_grids(std::vector<double> alpha_grid, std::vector<double> beta_grid,
                                                  std::vector<std::optional<double>> gamma_grid,
                                                  std::vector<double> damping_phi_grid,
                                                  std::optional<std::uint64_t> season_length);
  // 6 alphas x 5 betas x (6 gammas with a season, one absent gamma without) x 5 phis.
  static CoreResult<AutoEtsForecaster> with_default_grids(std::optional<std::uint64_t> season_length);

  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;
};

// Copies of the rows labelled "auto_ets".
std::vector<ForecastPrediction> rename_predictions_auto_ets(const std::vector<ForecastPrediction>& predictions);

}  // namespace venlora::forecasting::local
