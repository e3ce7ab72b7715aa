/*
 * Checks a forecaster's settings and brings its quantile levels into one form. Validation stops at
 * the first failed check and returns its message; quantile normalisation comes last, so a refused
 * config keeps the levels it came with. The Fourier bound sits in two helpers shared by the
 * validation and the standalone order check, which keeps their messages identical. Reordering for
 * the median is a separate step that changes nothing in the config.
 */
#include "neural/forecasting/neural_panel/config.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

namespace venlora::neural::panel {

namespace {

// Exactly 12 digits after the point, correctly rounded.
std::string twelve_decimals(double q) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.12f", q);
  return buf;
}

bool finite_non_negative(double v) { return std::isfinite(v) && v >= 0.0; }
bool finite_positive(double v) { return std::isfinite(v) && v > 0.0; }

// An order of 0 passes, as does exactly 1000. With daily 1001 and weekly 2000 only the daily
// message comes back, since the list order decides.
std::optional<std::string> fixed_fourier_order_problem(const NeuralPanelConfig& c) {
  for (const auto& [name, order] : {std::pair{"daily_fourier_order", c.daily_fourier_order},
                                    std::pair{"weekly_fourier_order", c.weekly_fourier_order},
                                    std::pair{"yearly_fourier_order", c.yearly_fourier_order}})
    if (order > kMaxNeuralPanelFourierOrder)
      return std::string(name) + " must be at most " + std::to_string(kMaxNeuralPanelFourierOrder);
  return std::nullopt;
}

std::optional<std::string> custom_fourier_order_problem(const std::string& name, std::uint64_t order) {
  if (order <= kMaxNeuralPanelFourierOrder) return std::nullopt;
  return "custom seasonality '" + name + "' fourier_order must be at most " +
         std::to_string(kMaxNeuralPanelFourierOrder);
}

}  // namespace

NeuralResult<std::vector<double>> normalize_quantiles(const std::vector<double>& quantiles) {
  // Text keys merge levels that agree at 12 decimals. Each has one digit before the point and
  // twelve after, so the set's text order is also numeric order.
  std::set<std::string> texts;
  for (double q : quantiles) {
    if (!(std::isfinite(q) && q > 0.0 && q < 1.0)) return neural_error("quantiles must be finite values in (0, 1)");
    texts.insert(twelve_decimals(q));
  }
  // Inserting into a set makes this harmless when the median is already there; an empty input
  // yields {0.5}, and {0.9, 0.1} yields {0.1, 0.5, 0.9}.
  texts.insert(twelve_decimals(0.5));
  std::vector<double> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back(std::strtod(t.c_str(), nullptr));
  return out;
}

// Skipping median levels in the loop keeps 0.5 from appearing twice: {0.1, 0.5, 0.9} becomes {0.5,
// 0.1, 0.9}.
std::vector<double> median_first_quantile_order(const std::vector<double>& quantiles) {
  std::vector<double> out{0.5};
  for (double q : quantiles)
    if (!is_median_level(q)) out.push_back(q);
  return out;
}

NeuralStatus validate_neural_panel_config(NeuralPanelConfig& c) {
  if (c.n_forecasts == 0) return neural_error("n_forecasts must be positive");
  // Written as a negated range test so that NaN, which fails every comparison, is refused too.
  if (!(c.changepoints_range > 0.0 && c.changepoints_range <= 1.0))
    return neural_error("changepoints_range must be in (0, 1]");
  if (!finite_non_negative(c.local_l2)) return neural_error("local_l2 must be finite and non-negative");
  if (c.epochs == 0) return neural_error("epochs must be positive");
  if (!finite_positive(c.learning_rate)) return neural_error("learning_rate must be finite and positive");
  if (!finite_non_negative(c.weight_decay)) return neural_error("weight_decay must be finite and non-negative");
  // An empty layer list passes; only a listed width of 0 is refused.
  for (const auto* layers : {&c.ar_layers, &c.lagged_reg_layers})
    for (std::uint64_t w : *layers)
      if (w == 0) return neural_error("network layer sizes must be positive");
  if (auto problem = fixed_fourier_order_problem(c)) return neural_error(std::move(*problem));
  for (const auto& [name, spec] : c.custom_seasonalities) {
    if (name.empty()) return neural_error("custom seasonality names must not be empty");
    // Unlike the fixed seasonalities, a custom one may not have order 0.
    if (!finite_positive(spec.first) || spec.second == 0)
      return neural_error("custom seasonality '" + name + "' must have positive period and order");
    if (auto problem = custom_fourier_order_problem(name, spec.second)) return neural_error(std::move(*problem));
  }
  for (const auto& [name, condition] : c.custom_seasonality_conditions) {
    if (name.empty()) return neural_error("custom seasonality condition names must not be empty");
    // A condition without a value is accepted; one that is present but empty is not.
    if (condition && condition->empty())
      return neural_error("custom seasonality '" + name + "' condition name must not be empty");
  }
  for (const auto& [name, lags] : c.lagged_regressors)
    if (name.empty() || lags == 0) return neural_error("lagged regressors require non-empty names and positive lags");
  c.quantiles = VL_TRY(normalize_quantiles(c.quantiles));
  return {};
}

// Tests the upper bound alone, so zero orders, periods and names go unchecked here.
std::optional<std::string> fourier_order_problem(const NeuralPanelConfig& c) {
  if (auto problem = fixed_fourier_order_problem(c)) return problem;
  for (const auto& [name, spec] : c.custom_seasonalities)
    if (auto problem = custom_fourier_order_problem(name, spec.second)) return problem;
  return std::nullopt;
}

}  // namespace venlora::neural::panel
