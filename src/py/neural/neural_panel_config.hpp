/*
 * Carries the panel constructor's arguments from a Python call to a configuration.
 * read_neural_panel_args fills a NeuralPanelArgs from the call, using the panel_to_ converters for
 * structured values, and build_neural_panel_config consumes that struct. Keeping the two steps
 * apart means that a wrong Python type in a late argument is reported before an unknown mode name
 * in an early one. The reader is a template so that classes with different generated argument ids
 * can share it.
 */
#pragma once
// The neural panel forecaster's constructor arguments into its configuration:
// conversions in signature order, then the name parses and the backend.
#include "neural/forecasting/neural_panel/config.hpp"
#include "py/runtime/args.hpp"

namespace venlora::py {

// One custom seasonality as given by the caller, still separate from the others: duplicate names
// are allowed in the list and are resolved when the configuration is built.
struct CustomSeasonalityItem {
  std::string name;
  double period = 0.0;
  std::uint64_t order = 0;
  // Empty when the caller passed None as the fourth part of the tuple.
  std::optional<std::string> condition;
};

// The 29 arguments as converted, before any name is parsed.
struct NeuralPanelArgs {
  std::uint64_t n_lags = 8;
  std::uint64_t n_forecasts = 1;
  // Stays an optional so that an absent argument can be told from an empty list; the builder
  // supplies 0.5 for the absent case.
  std::optional<std::vector<double>> quantiles;
  // The mode and loss names remain plain text in this struct, because parsing them here would
  // raise name errors before later arguments were converted.
  std::string trend;
  std::uint64_t n_changepoints = 10;
  double changepoints_range = 0.8;
  std::uint64_t daily_fourier_order = 0;
  std::uint64_t weekly_fourier_order = 0;
  std::uint64_t yearly_fourier_order = 0;
  std::optional<std::vector<CustomSeasonalityItem>> custom_seasonalities;
  std::string seasonality_mode;
  // Values are signed 32-bit integers, so negative entries are accepted and larger ones raise
  // OverflowError during conversion.
  std::optional<std::map<std::string, std::vector<std::int32_t>>> events;
  std::string event_mode;
  // Maps a regressor's name to its component mode as text, which the builder parses entry by
  // entry.
  std::optional<std::map<std::string, std::string>> future_regressors;
  std::optional<std::map<std::string, std::uint64_t>> lagged_regressors;
  std::optional<std::vector<std::uint64_t>> ar_layers;
  std::optional<std::vector<std::uint64_t>> lagged_reg_layers;
  std::string trend_mode;
  std::string seasonality_global_local;
  std::string event_global_local;
  std::string regressor_global_local;
  double local_l2 = 0.0;
  std::uint64_t seed = 0;
  std::string loss;
  std::uint64_t epochs = 80;
  double learning_rate = 0.01;
  double weight_decay = 0.0;
  bool newer_sample_weight = false;
  // When absent, the choice of backend is left to the router.
  std::optional<std::string> backend;
};

// These three parsers return a ValueError that quotes the text when it matches no accepted
// spelling.
PyResult<neural::panel::ComponentMode> parse_neural_component_mode(std::string_view text);
PyResult<neural::panel::GlobalLocalMode> parse_global_local_mode(std::string_view text);
PyResult<neural::panel::NeuralPanelLoss> parse_neural_loss(std::string_view text);

// Consumes its argument: callers move the struct in and should not read it afterwards.
PyResult<neural::panel::NeuralPanelConfig> build_neural_panel_config(NeuralPanelArgs args);

// Conversions of the structured arguments.
PyResult<std::vector<CustomSeasonalityItem>> panel_to_custom_seasonalities(PyObject* o);
// The three map converters return entries sorted by key, so the dict's insertion order is not
// kept.
PyResult<std::map<std::string, std::vector<std::int32_t>>> panel_to_event_map(PyObject* o);
PyResult<std::map<std::string, std::string>> panel_to_text_map(PyObject* o);
PyResult<std::map<std::string, std::uint64_t>> panel_to_count_map(PyObject* o);
PyResult<std::vector<std::uint64_t>> panel_to_count_list(PyObject* o);

// The 29 panel parameters in signature order, for every class that takes
// them (A: the class's generated constructor arguments).
template <class A>
PyResult<NeuralPanelArgs> read_neural_panel_args(const Call& call) {
  // Filled field by field through the Into entries, which pair an argument id with its converter
  // and target. A new panel argument needs a field, an entry here at its place in the signature,
  // and a copy in the builder. If a conversion fails, the partly filled struct is dropped.
  NeuralPanelArgs a;
  auto read = call.read(
      Into{A::n_lags, to_u64, a.n_lags}, Into{A::n_forecasts, to_u64, a.n_forecasts},
      Into{A::quantiles, to_f64_list, a.quantiles}, Into{A::trend, to_text, a.trend},
      Into{A::n_changepoints, to_u64, a.n_changepoints}, Into{A::changepoints_range, to_f64, a.changepoints_range},
      Into{A::daily_fourier_order, to_u64, a.daily_fourier_order},
      Into{A::weekly_fourier_order, to_u64, a.weekly_fourier_order},
      Into{A::yearly_fourier_order, to_u64, a.yearly_fourier_order},
      Into{A::custom_seasonalities, panel_to_custom_seasonalities, a.custom_seasonalities},
      Into{A::seasonality_mode, to_text, a.seasonality_mode}, Into{A::events, panel_to_event_map, a.events},
      Into{A::event_mode, to_text, a.event_mode}, Into{A::future_regressors, panel_to_text_map, a.future_regressors},
      Into{A::lagged_regressors, panel_to_count_map, a.lagged_regressors}, Into{A::ar_layers, panel_to_count_list, a.ar_layers},
      Into{A::lagged_reg_layers, panel_to_count_list, a.lagged_reg_layers}, Into{A::trend_mode, to_text, a.trend_mode},
      Into{A::seasonality_global_local, to_text, a.seasonality_global_local},
      Into{A::event_global_local, to_text, a.event_global_local},
      Into{A::regressor_global_local, to_text, a.regressor_global_local}, Into{A::local_l2, to_f64, a.local_l2},
      Into{A::seed, to_u64, a.seed}, Into{A::loss, to_text, a.loss}, Into{A::epochs, to_u64, a.epochs},
      Into{A::learning_rate, to_f64, a.learning_rate}, Into{A::weight_decay, to_f64, a.weight_decay},
      Into{A::newer_sample_weight, to_bool, a.newer_sample_weight}, Into{A::backend, to_text, a.backend});
  if (!read) return std::unexpected(std::move(read.error()));
  return a;
}

}  // namespace venlora::py
