/*
 * Converts a fitted or unfitted panel forecaster to JSON text and back, and decides which states
 * may cross that border. The first half is declarative: trait specialisations give enums, records
 * and variants their saved names and member lists, and three explicit instantiations build the
 * codecs from them. Saving goes through state_to_json, which refuses a state with a non-finite
 * number and names the member before anything is written. Loading goes through state_from_json,
 * which parses first and then runs check_state, so members are compared with each other only once
 * all of them have been read. Both directions report a refusal as a serialization error.
 */
#include "neural/forecasting/neural_panel/state_json.hpp"

#include <cmath>
#include <set>

#include "accelerator/routing/backend_json.hpp"
#include "forecasting/frequency_json.hpp"
#include "forecasting/schema_json.hpp"
#include "neural/forecasting/neural_panel/model.hpp"
#include "neural/scaler/scaler_json.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

namespace np = neural::panel;
namespace nn = neural::nn;

template <>
struct UnitEnumTraits<np::NeuralPanelTrend> {
  // The array's count is written out by hand and must grow with the enum. Too small a count does
  // not compile, while one too large compiles and leaves an entry with an empty name paired with
  // the enumerator of value zero.
  static constexpr std::array<std::pair<std::string_view, np::NeuralPanelTrend>, 2> variants{
      {{"Off", np::NeuralPanelTrend::Off}, {"PiecewiseLinear", np::NeuralPanelTrend::PiecewiseLinear}}};
};
// SeasonalitySpec, EventSpec and RegressorSpec each save a component_mode through these names, so
// changing one string here changes all three records.
template <>
struct UnitEnumTraits<np::ComponentMode> {
  static constexpr std::array<std::pair<std::string_view, np::ComponentMode>, 2> variants{
      {{"Additive", np::ComponentMode::Additive}, {"Multiplicative", np::ComponentMode::Multiplicative}}};
};
template <>
struct UnitEnumTraits<np::GlobalLocalMode> {
  static constexpr std::array<std::pair<std::string_view, np::GlobalLocalMode>, 3> variants{
      {{"Global", np::GlobalLocalMode::Global},
       {"Local", np::GlobalLocalMode::Local},
       {"Glocal", np::GlobalLocalMode::Glocal}}};
};
template <>
struct UnitEnumTraits<np::NeuralPanelLoss> {
  static constexpr std::array<std::pair<std::string_view, np::NeuralPanelLoss>, 4> variants{
      {{"SmoothL1", np::NeuralPanelLoss::SmoothL1},
       {"Mse", np::NeuralPanelLoss::Mse},
       {"Mae", np::NeuralPanelLoss::Mae},
       {"Pinball", np::NeuralPanelLoss::Pinball}}};
};

using I32List = VecCodec<std::int32_t, SignedCodec<INT32_MIN, INT32_MAX, words::I32>>;

// The saved form of the configuration, nested under "config" in a saved forecaster and also
// produced alone by config_value. A new member that older records lack has to be defaulted, not
// required, or those records stop loading.
template <>
struct RecordTraits<np::NeuralPanelConfig> {
  using C = np::NeuralPanelConfig;
  static constexpr std::string_view name = "NeuralPanelConfig";
  // Two entries name their codec instead of leaving it to the member's type: events holds its
  // offsets to the signed 32-bit range through I32List, and seed goes through U64Codec.
  // event_global_local and regressor_global_local fall back to Global, and backend to the default
  // selection, when a record has no such key.
  static constexpr auto fields = std::tuple{
      required("n_lags", &C::n_lags),
      required("n_forecasts", &C::n_forecasts),
      required("quantiles", &C::quantiles),
      required("trend", &C::trend),
      required("n_changepoints", &C::n_changepoints),
      required("changepoints_range", &C::changepoints_range),
      required("daily_fourier_order", &C::daily_fourier_order),
      required("weekly_fourier_order", &C::weekly_fourier_order),
      required("yearly_fourier_order", &C::yearly_fourier_order),
      required("custom_seasonalities", &C::custom_seasonalities),
      required("custom_seasonality_conditions", &C::custom_seasonality_conditions),
      required("seasonality_mode", &C::seasonality_mode),
      required<MapCodec<std::string, std::vector<std::int32_t>, I32List>>("events", &C::events),
      required("event_mode", &C::event_mode),
      required("future_regressors", &C::future_regressors),
      required("lagged_regressors", &C::lagged_regressors),
      required("ar_layers", &C::ar_layers),
      required("lagged_reg_layers", &C::lagged_reg_layers),
      required("trend_mode", &C::trend_mode),
      required("seasonality_global_local", &C::seasonality_global_local),
      defaulted("event_global_local", &C::event_global_local, [] { return np::GlobalLocalMode::Global; }),
      defaulted("regressor_global_local", &C::regressor_global_local, [] { return np::GlobalLocalMode::Global; }),
      required("local_l2", &C::local_l2),
      required<U64Codec>("seed", &C::seed),
      required("loss", &C::loss),
      required("epochs", &C::epochs),
      required("learning_rate", &C::learning_rate),
      required("weight_decay", &C::weight_decay),
      required("newer_sample_weight", &C::newer_sample_weight),
      defaulted("backend", &C::backend, [] { return accelerator::default_backend_selection(); }),
  };
};

// Weights are stored as one row per output with one column per input, and biases as one number per
// row. The codec does not compare the two lengths; check_net does after reading.
template <>
struct RecordTraits<nn::DenseLayer> {
  using C = nn::DenseLayer;
  static constexpr std::string_view name = "DenseLayer";
  static constexpr auto fields = std::tuple{required("weights", &C::weights), required("biases", &C::biases)};
};
template <>
struct RecordTraits<nn::MlpState> {
  using C = nn::MlpState;
  static constexpr std::string_view name = "MlpState";
  static constexpr auto fields = std::tuple{required("input_width", &C::input_width),
                                            required("output_width", &C::output_width),
                                            required("hidden_layers", &C::hidden_layers),
                                            required("layers", &C::layers)};
};

template <>
struct RecordTraits<np::CustomBasis> {
  using C = np::CustomBasis;
  static constexpr std::string_view name = "SeasonalityBasis::Custom";
  // Custom is the one basis that carries data, its period in hours, and so the one with a record
  // of its own. The other three are empty structs, told apart by name alone.
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{required("period", &C::period)};
};
template <>
struct EnumTraits<np::SeasonalityBasis> {
  static constexpr std::string_view name = "SeasonalityBasis";
  // Each number is the position of the alternative in the std::variant of state.hpp: CustomBasis
  // is the fourth type there, so "Custom" is 3. Reordering the variant without changing these
  // numbers would pair a saved name with another type.
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 4> variants{
      {{"Daily", 0}, {"Weekly", 1}, {"Yearly", 2}, {"Custom", 3}}};
};

template <>
struct RecordTraits<np::SeasonalitySpec> {
  using C = np::SeasonalitySpec;
  static constexpr std::string_view name = "FutureFeatureSpec::Seasonality";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{required("name", &C::name),
                                            required("basis", &C::basis),
                                            required("harmonic", &C::harmonic),
                                            required("is_cosine", &C::is_cosine),
                                            required("component_mode", &C::component_mode),
                                            required("global_local_mode", &C::global_local_mode),
                                            optional("condition_name", &C::condition_name)};
};
template <>
struct RecordTraits<np::EventSpec> {
  using C = np::EventSpec;
  static constexpr std::string_view name = "FutureFeatureSpec::Event";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{required("name", &C::name), required("component_mode", &C::component_mode),
                                            required("global_local_mode", &C::global_local_mode)};
};
template <>
struct RecordTraits<np::RegressorSpec> {
  using C = np::RegressorSpec;
  static constexpr std::string_view name = "FutureFeatureSpec::Regressor";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{required("name", &C::name), required("component_mode", &C::component_mode),
                                            required("global_local_mode", &C::global_local_mode)};
};
// An event and a regressor save the same three members, so the variant name is what distinguishes
// them in a record. The numbers follow the order of FutureFeatureSpec's alternatives, as for the
// seasonality basis.
template <>
struct EnumTraits<np::FutureFeatureSpec> {
  static constexpr std::string_view name = "FutureFeatureSpec";
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 3> variants{
      {{"Seasonality", 0}, {"Event", 1}, {"Regressor", 2}}};
};

// Member order follows the declaration order of NeuralPanelForecaster, which is the order of the
// saved record. An unfitted state has no frequency, and fitted() reads exactly that, so a record
// without a frequency loads as unfitted and skips check_state's demand for last rows.
template <>
struct RecordTraits<np::NeuralPanelForecaster> {
  using C = np::NeuralPanelForecaster;
  static constexpr std::string_view name = "NeuralPanelForecaster";
  // The kind of each entry sets what a record may leave out. The last four, from series_spans on,
  // are the members whose absence state.hpp gives a meaning of its own, such as regular row
  // numbering or no offset to take off, so an absent one must stay distinguishable from a fitted
  // value.
  static constexpr auto fields = std::tuple{
      required("config", &C::config),
      optional("scaler", &C::scaler),
      optional("frequency", &C::frequency),
      required("last_rows", &C::last_rows),
      defaulted("fitted_rows", &C::fitted_rows),
      required("series_ids", &C::series_ids),
      required("global_level", &C::global_level),
      required("global_slope", &C::global_slope),
      required("local_levels", &C::local_levels),
      required("local_slopes", &C::local_slopes),
      defaulted("series_lengths", &C::series_lengths),
      defaulted("trend_changepoints", &C::trend_changepoints),
      defaulted("global_trend_coefficients", &C::global_trend_coefficients),
      defaulted("local_trend_coefficients", &C::local_trend_coefficients),
      defaulted("target_tails", &C::target_tails),
      defaulted("lagged_covariate_tails", &C::lagged_covariate_tails),
      required("ar_weights", &C::ar_weights),
      required("covariate_weights", &C::covariate_weights),
      defaulted("feature_weights", &C::feature_weights),
      defaulted("local_feature_weights", &C::local_feature_weights),
      defaulted("ar_net", &C::ar_net),
      defaulted("covar_net", &C::covar_net),
      defaulted("quantile_output_order", &C::quantile_output_order),
      defaulted("quantile_residual_diffs", &C::quantile_residual_diffs),
      required("future_regressor_weights", &C::future_regressor_weights),
      required("feature_schema", &C::feature_schema),
      defaulted("future_feature_specs", &C::future_feature_specs),
      defaulted("feature_weight_values", &C::feature_weight_values),
      defaulted("local_feature_weight_values", &C::local_feature_weight_values),
      defaulted("static_future_covariates", &C::static_future_covariates),
      optional("train_cutoff", &C::train_cutoff),
      defaulted_omitted("series_spans", &C::series_spans),
      defaulted_omitted("feature_offsets", &C::feature_offsets),
      defaulted_omitted("lagged_regressor_scalers", &C::lagged_regressor_scalers),
      defaulted_omitted("multiplicative_at_level", &C::multiplicative_at_level),
  };
};

// These instantiations have to stay below all the trait specialisations above: a specialisation
// declared after the codec has already used the primary template is ill-formed.
template struct DeclaredCodec<np::NeuralPanelConfig>;
template struct DeclaredCodec<nn::MlpState>;
template struct DeclaredCodec<np::NeuralPanelForecaster>;

}  // namespace venlora::json

namespace venlora::neural::panel {

// An empty list counts as finite, so members that were never fitted pass.
bool all_finite(const std::vector<double>& values) {
  for (double x : values)
    if (!std::isfinite(x)) return false;
  return true;
}

// A missing network is finite, since there is no number in it to write.
bool network_finite(const std::optional<nn::MlpState>& net) {
  if (!net) return true;
  for (const auto& l : net->layers) {
    if (!all_finite(l.biases)) return false;
    for (const auto& row : l.weights)
      if (!all_finite(row)) return false;
  }
  return true;
}

namespace {

// Handles maps of any depth whose innermost values are a double or a list of doubles.
// lagged_covariate_tails, a map of maps of lists, recurses once for each series and then reaches
// all_finite for each regressor's list.
template <class M>
bool finite_map(const M& m) {
  for (const auto& [k, v] : m) {
    // The binding's type is const, so without the decay neither comparison would match and a plain
    // double would fall to the recursive branch, which cannot iterate over it.
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, double>) {
      if (!std::isfinite(v)) return false;
    } else if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::vector<double>>) {
      if (!all_finite(v)) return false;
    } else {
      if (!finite_map(v)) return false;
    }
  }
  return true;
}

// The first member whose non-finite number would be written as null where
// the reader needs a number.
std::optional<std::string_view> non_finite_member(const NeuralPanelForecaster& m) {
  // Members are tested in record order, so with several bad numbers the earliest member is the one
  // reported. The returned views refer to string literals and stay valid after the call. A new
  // floating-point member needs its own line here.
  const auto& c = m.config;
  if (!all_finite(c.quantiles)) return "config.quantiles";
  if (!std::isfinite(c.changepoints_range)) return "config.changepoints_range";
  for (const auto& [name, spec] : c.custom_seasonalities)
    if (!std::isfinite(spec.first)) return "config.custom_seasonalities";
  if (!std::isfinite(c.local_l2)) return "config.local_l2";
  if (!std::isfinite(c.learning_rate)) return "config.learning_rate";
  if (!std::isfinite(c.weight_decay)) return "config.weight_decay";
  if (m.scaler && !(std::isfinite(m.scaler->mean) && std::isfinite(m.scaler->scale))) return "scaler";
  if (!std::isfinite(m.global_level)) return "global_level";
  if (!std::isfinite(m.global_slope)) return "global_slope";
  if (!finite_map(m.local_levels)) return "local_levels";
  if (!finite_map(m.local_slopes)) return "local_slopes";
  if (!all_finite(m.trend_changepoints)) return "trend_changepoints";
  if (!all_finite(m.global_trend_coefficients)) return "global_trend_coefficients";
  if (!finite_map(m.local_trend_coefficients)) return "local_trend_coefficients";
  if (!finite_map(m.target_tails)) return "target_tails";
  if (!finite_map(m.lagged_covariate_tails)) return "lagged_covariate_tails";
  if (!all_finite(m.ar_weights)) return "ar_weights";
  if (!finite_map(m.covariate_weights)) return "covariate_weights";
  if (!finite_map(m.feature_weights)) return "feature_weights";
  if (!finite_map(m.local_feature_weights)) return "local_feature_weights";
  if (!network_finite(m.ar_net)) return "ar_net";
  if (!network_finite(m.covar_net)) return "covar_net";
  if (!all_finite(m.quantile_output_order)) return "quantile_output_order";
  if (!all_finite(m.quantile_residual_diffs)) return "quantile_residual_diffs";
  if (!finite_map(m.future_regressor_weights)) return "future_regressor_weights";
  // A custom period is the only floating-point number a feature spec can hold. The pointer test
  // before isfinite lets daily, weekly and yearly bases through.
  for (const auto& spec : m.future_feature_specs)
    if (const auto* s = std::get_if<SeasonalitySpec>(&spec))
      if (const auto* b = std::get_if<CustomBasis>(&s->basis); b && !std::isfinite(b->period))
        return "future_feature_specs";
  if (!all_finite(m.feature_weight_values)) return "feature_weight_values";
  if (!finite_map(m.local_feature_weight_values)) return "local_feature_weight_values";
  if (!finite_map(m.static_future_covariates)) return "static_future_covariates";
  if (!finite_map(m.series_spans)) return "series_spans";
  if (!finite_map(m.feature_offsets)) return "feature_offsets";
  for (const auto& [name, s] : m.lagged_regressor_scalers)
    if (!std::isfinite(s.mean) || !std::isfinite(s.scale)) return "lagged_regressor_scalers";
  return std::nullopt;
}

// Checks that the layers chain: each layer must take as many inputs as the one before gives
// outputs. With input_width 3, a first layer of 4 rows needs 3 weights per row, a second layer of
// 2 rows needs 4 per row, and output_width must then be 2. Returns the first problem as text, or
// nothing for a sound or missing network.
std::optional<std::string> check_net(const std::optional<nn::MlpState>& net, std::string_view name) {
  if (!net) return std::nullopt;
  const std::string member(name);
  if (net->layers.empty()) return member + " has no layers";
  // Carries the width entering the current layer, starting from the network's input and replaced
  // by the layer's row count after each pass.
  std::uint64_t width = net->input_width;
  for (std::size_t l = 0; l < net->layers.size(); ++l) {
    const auto& layer = net->layers[l];
    if (layer.weights.empty()) return member + " layer " + std::to_string(l) + " has no outputs";
    if (layer.biases.size() != layer.weights.size())
      return member + " layer " + std::to_string(l) + " needs one bias per weight row";
    for (const auto& row : layer.weights)
      if (row.size() != width)
        return member + " layer " + std::to_string(l) + " weight rows must have " + std::to_string(width) + " inputs";
    width = layer.weights.size();
  }
  if (width != net->output_width) return member + " layers must end at output_width " + std::to_string(net->output_width);
  return std::nullopt;
}

// Reports the first key, in map order, that is not a known series. It tests one direction only: a
// series without an entry in the map is accepted.
template <class M>
std::optional<std::string> keys_within(const M& map, const std::set<std::string>& ids, std::string_view name) {
  for (const auto& [k, v] : map)
    if (!ids.contains(k)) return std::string(name) + " names series '" + k + "' that is not in series_ids";
  return std::nullopt;
}

}  // namespace

// Returns the first broken rule as text, or nothing if all hold. The order matters at the top:
// quantiles is shown to be non-empty before its size is used as a divisor below.
std::optional<std::string> check_state(const NeuralPanelForecaster& m) {
  if (m.config.quantiles.empty()) return "config.quantiles must not be empty";
  if (m.config.n_forecasts == 0) return "config.n_forecasts must be positive";
  // The constructor's bound: the features of a larger order would not fit in memory.
  if (auto problem = fourier_order_problem(m.config)) return problem;
  // A missing scaler passes, as in an unfitted state. The scale serves as a divisor, for instance
  // in the mean / scale term that brings a trend back to the target's level.
  if (m.scaler && !(m.scaler->scale != 0.0)) return "scaler scale must not be zero";
  if (auto e = check_net(m.ar_net, "ar_net")) return e;
  if (auto e = check_net(m.covar_net, "covar_net")) return e;
  // The product saturates instead of wrapping. Seven forecasts with 3 quantiles give 21 outputs;
  // 2^63 forecasts with 3 quantiles would wrap round to 2^63, and so become UINT64_MAX instead.
  const std::uint64_t outputs = m.config.n_forecasts > UINT64_MAX / m.config.quantiles.size()
                                    ? UINT64_MAX
                                    : m.config.n_forecasts * m.config.quantiles.size();
  for (const auto* net : {&m.ar_net, &m.covar_net})
    if (*net && (*net)->output_width != outputs)
      return std::string(net == &m.ar_net ? "ar_net" : "covar_net") +
             " output_width must be n_forecasts times the number of quantiles";
  if (m.future_feature_specs.size() != m.feature_schema.size())
    return "future_feature_specs must be as long as feature_schema";
  const std::set<std::string> ids(m.series_ids.begin(), m.series_ids.end());
  // Together with the key check that follows, this makes the keys of last_rows exactly the series
  // ids once the state is fitted. An unfitted state may lack them.
  if (m.fitted()) {
    for (const auto& id : m.series_ids)
      if (!m.last_rows.contains(id)) return "last_rows lacks series '" + id + "'";
  }
  if (auto e = keys_within(m.last_rows, ids, "last_rows")) return e;
  if (auto e = keys_within(m.series_lengths, ids, "series_lengths")) return e;
  if (auto e = keys_within(m.target_tails, ids, "target_tails")) return e;
  if (auto e = keys_within(m.lagged_covariate_tails, ids, "lagged_covariate_tails")) return e;
  if (auto e = keys_within(m.local_trend_coefficients, ids, "local_trend_coefficients")) return e;
  if (auto e = keys_within(m.local_feature_weight_values, ids, "local_feature_weight_values")) return e;
  for (const auto& [id, n] : m.series_lengths)
    if (n == 0) return "series_lengths of series '" + id + "' must be positive";
  if (auto e = keys_within(m.series_spans, ids, "series_spans")) return e;
  if (auto e = keys_within(m.feature_offsets, ids, "feature_offsets")) return e;
  for (const auto& [name, s] : m.lagged_regressor_scalers) {
    if (!m.config.lagged_regressors.contains(name))
      return "lagged_regressor_scalers names '" + name + "' that is not a lagged regressor";
    // Written as a negated comparison so that NaN is refused along with zero and negative scales.
    if (!(s.scale > 0.0)) return "lagged_regressor_scalers of '" + name + "' needs a positive scale";
  }
  // Offsets are matched to features by position, so each list must be as long as the specs. An
  // empty map passes and means nothing is taken off.
  for (const auto& [id, offsets] : m.feature_offsets)
    if (offsets.size() != m.future_feature_specs.size())
      return "feature_offsets of series '" + id + "' needs one offset per future feature";
  // A listed series reads its positions off its fitted rows: they must be
  // there, one per row, and span what the record says.
  for (const auto& [id, span] : m.series_spans) {
    // The tests run in an order that guards the later ones: frequency and rows must exist before
    // they are dereferenced, and there must be two rows before front and back can span anything.
    // Hourly rows at 0, 1 and 4 o'clock are 3 rows with a span of 4, and a saved span of 2 would
    // be refused.
    auto rows = m.fitted_rows.find(id);
    if (!m.frequency || rows == m.fitted_rows.end() || rows->second.size() < 2 || !(span > 0.0) ||
        steps_between(*m.frequency, rows->second.front().timestamp, rows->second.back().timestamp) != span)
      return "series_spans of series '" + id + "' must be the steps from its first fitted row to its last";
    // series_lengths may lack a series in general, but not one listed with a span.
    auto length = m.series_lengths.find(id);
    if (length == m.series_lengths.end() || length->second != rows->second.size())
      return "series_spans of series '" + id + "' needs one fitted row per row of series_lengths";
    // The tail is optional here and only bounded: each of its values needs a fitted row to take
    // its position from.
    if (auto tail = m.target_tails.find(id); tail != m.target_tails.end() && tail->second.size() > rows->second.size())
      return "target_tails of series '" + id + "' must be no longer than its fitted rows";
  }
  return std::nullopt;
}

// Tests finiteness only; the rules between members are applied on loading. The error's two
// position numbers are zero because no text has been parsed.
core::CoreResult<std::string> state_to_json(const NeuralPanelForecaster& m) {
  if (auto member = non_finite_member(m))
    return std::unexpected(core::CoreError::serialization(
        json::JsonError{"cannot save a non-finite number in " + std::string(*member), 0, 0}));
  return json::to_json(m, json::Layout::pretty);
}

core::CoreResult<NeuralPanelForecaster> state_from_json(std::string_view text) {
  auto read = json::parse_json_text<NeuralPanelForecaster>(text);
  if (!read) return std::unexpected(core::CoreError::serialization(std::move(read.error())));
  // Runs on the complete state, since most rules compare one member with another. A state that
  // breaks one is dropped whole, never returned in part.
  if (auto problem = check_state(*read))
    return std::unexpected(core::CoreError::serialization(json::JsonError{*problem, 0, 0}));
  return std::move(*read);
}

json::Value config_value(const NeuralPanelConfig& config) { return json::to_value(config); }

// An absent network becomes a JSON null, so a caller can tell it from a network record.
json::Value mlp_value(const std::optional<nn::MlpState>& net) {
  if (!net) return nullptr;
  return json::to_value(*net);
}

}  // namespace venlora::neural::panel
