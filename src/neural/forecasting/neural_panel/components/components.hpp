#pragma once
// The component tables of a fitted neural panel forecaster: each fitted row
// and each forecast step split into trend, future-feature contributions and
// the two networks' parts, with its quantiles. Both only read the state and
// are built whole as generic values (members in key order) before writing.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "neural/forecasting/neural_panel/model.hpp"
#include "support/json/value.hpp"

namespace venlora::neural::panel {

// Every fitted row of every series, the networks run once per row on that
// row's own inputs.
core::CoreResult<json::Value> history_components(const NeuralPanelForecaster& model);
core::CoreResult<std::string> history_components_to_json(const NeuralPanelForecaster& model);
// The "fitted" value of every fitted row, by series, without the table.
core::CoreResult<std::map<std::string, std::vector<double>>> history_fitted_values(const NeuralPanelForecaster& model);

// Steps 1 to horizon of every series; a step's prediction is the forecast's
// point value for that step.
core::CoreResult<json::Value> run_components(const NeuralPanelForecaster& model, std::uint64_t horizon,
                                             const KnownFutureCovariates* known);
core::CoreResult<std::string> components_to_json(const NeuralPanelForecaster& model, std::uint64_t horizon,
                                                 const KnownFutureCovariates* known);

}  // namespace venlora::neural::panel
