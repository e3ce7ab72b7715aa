/*
 * Turns the panel constructor's Python arguments into a NeuralPanelConfig in two stages. The
 * panel_to_ converters first turn Python lists and dicts into C++ containers, leaving mode names
 * as text. build_neural_panel_config then parses those names, asks the router for a backend and
 * copies the plain numbers. Both stages stop at the first failure, so the order of their steps
 * decides which of several bad arguments the caller hears about.
 */
#include "py/neural/neural_panel_config.hpp"

#include <limits>

#include "accelerator/routing/backend.hpp"
#include "py/neural/errors.hpp"
#include "py/runtime/ref.hpp"
#include "support/text.hpp"

namespace venlora::py {

namespace neural_panel_config {
namespace {

namespace np = neural::panel;

// Converts through 64 bits and then checks the range, because a bare cast would silently change
// the value: 2147483647 passes, while 2147483648 raises OverflowError.
PyResult<std::int32_t> to_event_integer(PyObject* o) {
  VL_PY(v, to_i64(o));
  if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return pending(PyExc_OverflowError, "out of range integral type conversion attempted");
  return static_cast<std::int32_t>(*v);
}

// A dict (or subclass), entry by entry in its iteration order, into a map
// ordered by key; a later equal key replaces an earlier one.
template <class ValueConv>
auto to_named_map(PyObject* o, ValueConv&& value_conv)
    -> PyResult<std::map<std::string, typename std::invoke_result_t<ValueConv, PyObject*>::value_type>> {
  using V = typename std::invoke_result_t<ValueConv, PyObject*>::value_type;
  // Other mapping types are refused, since PyDict_Items below accepts nothing but a dict or a
  // subclass of it.
  if (!PyDict_Check(o)) return std::unexpected(type_mismatch(o, "PyDict"));
  // A snapshot: converting may run Python code that changes the dict.
  PyObject* raw = PyDict_Items(o);
  if (!raw) return std::unexpected(fetch_error());
  Ref entries = Ref::steal(raw);
  std::map<std::string, V> out;
  // The list is private to this call, so its size cannot change during the loop. The pairs and
  // their members are borrowed from it and stay alive as long as entries does.
  const Py_ssize_t n = PyList_GET_SIZE(raw);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyList_GET_ITEM(raw, i);
    VL_PY(key, to_text(PyTuple_GET_ITEM(pair, 0)));
    VL_PY(value, value_conv(PyTuple_GET_ITEM(pair, 1)));
    out.insert_or_assign(std::move(*key), std::move(*value));
  }
  return out;
}

// Reads a four-part tuple in the order name, period, order, condition. ("monthly", 30.5, 5, None)
// gives period 30.5, order 5 and no condition; None is accepted for the last part alone.
PyResult<CustomSeasonalityItem> to_custom_item(PyObject* o) {
  VL_PY(items, to_tuple(o, 4));
  CustomSeasonalityItem out;
  VL_PY(name, to_text((*items)[0]));
  VL_PY(period, to_f64((*items)[1]));
  VL_PY(order, to_u64((*items)[2]));
  out.name = std::move(*name);
  out.period = *period;
  out.order = *order;
  if ((*items)[3] != Py_None) {
    VL_PY(condition, to_text((*items)[3]));
    out.condition = std::move(*condition);
  }
  return out;
}

// E only sets the result type that the calling parser needs. The message has the form: unknown
// NeuralPanel loss, followed by the quoted text.
template <class E>
PyResult<E> unknown(std::string_view what, std::string_view text) {
  return value_error("unknown NeuralPanel " + std::string(what) + " " + text::quote_text(text));
}

// Matching is exact and case-sensitive: "linear" is an alias of "piecewise_linear", but "Linear"
// is an error.
PyResult<np::NeuralPanelTrend> parse_trend(std::string_view t) {
  if (t == "piecewise_linear" || t == "linear") return np::NeuralPanelTrend::PiecewiseLinear;
  if (t == "off" || t == "none") return np::NeuralPanelTrend::Off;
  return unknown<np::NeuralPanelTrend>("trend mode", t);
}

}  // namespace
}  // namespace neural_panel_config

PyResult<std::vector<CustomSeasonalityItem>> panel_to_custom_seasonalities(PyObject* o) {
  using namespace neural_panel_config;
  return to_list(o, to_custom_item);
}
// Applies one list conversion per dict value, so {"promo": [0, 1]} becomes "promo" mapped to the
// integers 0 and 1. A single bad element fails the whole map.
PyResult<std::map<std::string, std::vector<std::int32_t>>> panel_to_event_map(PyObject* o) {
  using namespace neural_panel_config;
  return to_named_map(o, [](PyObject* v) { return to_list(v, to_event_integer); });
}
PyResult<std::map<std::string, std::string>> panel_to_text_map(PyObject* o) {
  using namespace neural_panel_config;
  return to_named_map(o, to_text);
}
PyResult<std::map<std::string, std::uint64_t>> panel_to_count_map(PyObject* o) {
  using namespace neural_panel_config;
  return to_named_map(o, to_u64);
}
PyResult<std::vector<std::uint64_t>> panel_to_count_list(PyObject* o) { return to_list(o, to_u64); }

// Serves seasonality_mode, event_mode and the mode of each future regressor. The error text is the
// same for all of them and does not name the argument.
PyResult<neural::panel::ComponentMode> parse_neural_component_mode(std::string_view t) {
  using namespace neural_panel_config;
  if (t == "additive") return np::ComponentMode::Additive;
  if (t == "multiplicative") return np::ComponentMode::Multiplicative;
  return unknown<np::ComponentMode>("component mode", t);
}

PyResult<neural::panel::GlobalLocalMode> parse_global_local_mode(std::string_view t) {
  using namespace neural_panel_config;
  if (t == "global") return np::GlobalLocalMode::Global;
  if (t == "local") return np::GlobalLocalMode::Local;
  if (t == "glocal") return np::GlobalLocalMode::Glocal;
  return unknown<np::GlobalLocalMode>("global/local mode", t);
}

// Each loss has two accepted spellings that give the same enum value, so the spelling the caller
// used is not kept.
PyResult<neural::panel::NeuralPanelLoss> parse_neural_loss(std::string_view t) {
  using namespace neural_panel_config;
  if (t == "smooth_l1" || t == "huber") return np::NeuralPanelLoss::SmoothL1;
  if (t == "mse" || t == "l2") return np::NeuralPanelLoss::Mse;
  if (t == "mae" || t == "l1") return np::NeuralPanelLoss::Mae;
  if (t == "pinball" || t == "quantile") return np::NeuralPanelLoss::Pinball;
  return unknown<np::NeuralPanelLoss>("loss", t);
}

// Takes the arguments by value so that containers can be moved into the configuration. An error
// returns before c is handed out, so no caller sees a half-filled configuration.
PyResult<neural::panel::NeuralPanelConfig> build_neural_panel_config(NeuralPanelArgs a) {
  using namespace neural_panel_config;
  np::NeuralPanelConfig c;
  if (a.future_regressors)
    for (const auto& [name, mode] : *a.future_regressors) {
      VL_PY(parsed, parse_neural_component_mode(mode));
      c.future_regressors[name] = *parsed;
    }
  // Names are unique in the result and a later item replaces an earlier one. Given ("m", 30.5, 3,
  // "a") and then ("m", 30.0, 5, None), "m" ends with period 30.0, order 5 and no condition. Both
  // maps must be written for each item, even without a condition, or the old condition "a" would
  // stay with the new period.
  if (a.custom_seasonalities)
    for (auto& item : *a.custom_seasonalities) {
      c.custom_seasonalities.insert_or_assign(item.name, std::pair{item.period, item.order});
      c.custom_seasonality_conditions.insert_or_assign(item.name, item.condition);
    }
  // Only an absent argument becomes the single median 0.5; an empty list given by the caller is
  // kept empty.
  c.quantiles = a.quantiles ? std::move(*a.quantiles) : std::vector<double>{0.5};
  VL_PY(trend, parse_trend(a.trend));
  c.trend = *trend;
  VL_PY(seasonality_mode, parse_neural_component_mode(a.seasonality_mode));
  c.seasonality_mode = *seasonality_mode;
  if (a.events) c.events = std::move(*a.events);
  VL_PY(event_mode, parse_neural_component_mode(a.event_mode));
  c.event_mode = *event_mode;
  if (a.lagged_regressors) c.lagged_regressors = std::move(*a.lagged_regressors);
  if (a.ar_layers) c.ar_layers = std::move(*a.ar_layers);
  if (a.lagged_reg_layers) c.lagged_reg_layers = std::move(*a.lagged_reg_layers);
  VL_PY(trend_mode, parse_global_local_mode(a.trend_mode));
  VL_PY(seasonality_gl, parse_global_local_mode(a.seasonality_global_local));
  VL_PY(event_gl, parse_global_local_mode(a.event_global_local));
  VL_PY(regressor_gl, parse_global_local_mode(a.regressor_global_local));
  c.trend_mode = *trend_mode;
  c.seasonality_global_local = *seasonality_gl;
  c.event_global_local = *event_gl;
  c.regressor_global_local = *regressor_gl;
  VL_PY(loss, parse_neural_loss(a.loss));
  c.loss = *loss;
  std::optional<std::string_view> name;
  // The view refers to the string inside a, which lives until this function returns.
  if (a.backend) name = *a.backend;
  // The router is asked about the Dense operation alone, and its refusal becomes an
  // invalid-argument ValueError.
  auto backend = accelerator::select_backend_for_operation(name, accelerator::AcceleratorOperation::Dense);
  if (!backend) return std::unexpected(map_message_as_neural_error(backend.error().message));
  c.backend = std::move(*backend);
  // Numbers are copied without range checks here; the model's create step receives them as the
  // caller gave them.
  c.n_lags = a.n_lags;
  c.n_forecasts = a.n_forecasts;
  c.n_changepoints = a.n_changepoints;
  c.changepoints_range = a.changepoints_range;
  c.daily_fourier_order = a.daily_fourier_order;
  c.weekly_fourier_order = a.weekly_fourier_order;
  c.yearly_fourier_order = a.yearly_fourier_order;
  c.local_l2 = a.local_l2;
  c.seed = a.seed;
  c.epochs = a.epochs;
  c.learning_rate = a.learning_rate;
  c.weight_decay = a.weight_decay;
  c.newer_sample_weight = a.newer_sample_weight;
  return c;
}

}  // namespace venlora::py
