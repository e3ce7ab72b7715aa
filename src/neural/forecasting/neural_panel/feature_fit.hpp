#pragma once
// The future-feature weights of a fit, solved jointly over every feature
// column, and the feature terms they give at a training step, formed as the
// forecast forms them.
#include <string>
#include <vector>

#include "core/error.hpp"
#include "neural/forecasting/neural_panel/state.hpp"

namespace venlora::neural::panel {

// One forecast step of a training window, on the standardised scale.
struct FeatureFitStep {
  const std::string* series_id = nullptr;
  const std::vector<double>* features = nullptr;  // the step's row, one value per spec
  double target = 0.0;
  double trend = 0.0;
  double weight = 1.0;  // the window's sample weight
};

// Fills feature_weights, local_feature_weights and their spec-order lists of
// a state whose specs and trend are set. The steps of a series are adjacent.
core::CoreResult<void> fit_feature_weights(NeuralPanelForecaster& state, const std::vector<FeatureFitStep>& steps);

// Per spec, the weight that a forecast of the series uses.
std::vector<double> effective_feature_weights(const NeuralPanelForecaster& state, const std::string& series_id);

// What a multiplicative term's weighted value is multiplied by at a
// standardised trend: the trend at the series' own level (trend + mean /
// scale) for a state that says so, else the trend itself.
double multiplicative_factor(const NeuralPanelForecaster& state, double trend);

// The additive sum plus the multiplicative sum times its factor, over a
// row's feature values with the given weights (standardised units), each
// term less its offset when offsets are given.
double feature_term(const NeuralPanelForecaster& state, const std::vector<double>& weights,
                    const std::vector<double>& row, double trend, const std::vector<double>* offsets = nullptr);

// A lagged regressor's value as the lagged-regressor network takes it:
// standardised by the regressor's scaler when the state keeps one, else raw.
double lagged_input(const NeuralPanelForecaster& state, const std::string& name, double value);

// Whether a feature's weight is fitted about the feature's mean over the fitted
// steps: future regressors and events, whose values come in the user's units.
bool fitted_about_mean(const FutureFeatureSpec& feature);

// A series' feature offsets (feature order), absent for a state fitted before
// they were kept and for one without a feature fitted about its mean.
const std::vector<double>* series_feature_offsets(const NeuralPanelForecaster& state, const std::string& series_id);

}  // namespace venlora::neural::panel
