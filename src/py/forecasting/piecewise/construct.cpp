// PiecewiseLinearSeasonalForecaster(...): the 49 settings converted in
// signature order, then the builder rules (choice texts, timestamps, tuples;
// unprefixed ValueErrors), then the core configuration check.
#include <fmt/format.h>

#include "py/forecasting/interval_levels.hpp"
#include "py/forecasting/piecewise/piecewise_class.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/errors.hpp"
#include "support/datetime.hpp"
#include "support/text.hpp"

namespace venlora::py::piecewise {

namespace {

using pw::ComponentMode;

// An event tuple (name, timestamp text, lower window or None, upper window or None).
struct EventTuple {
  std::string name;
  std::string timestamp;
  std::optional<std::int32_t> lower_window;
  std::optional<std::int32_t> upper_window;
};

// A custom seasonality tuple (name, period_days, fourier_order, mode or None,
// condition_name or None, l2_regularization or None).
struct SeasonalityTuple {
  std::string name;
  double period_days = 0.0;
  std::uint64_t fourier_order = 0;
  std::optional<std::string> mode;
  std::optional<std::string> condition_name;
  std::optional<double> l2_regularization;
};

// Wraps a converter so that Python None gives an empty optional. The value type is deduced from
// the converter's own result, so to_i32 yields optional<int32_t> and to_text optional<string>.
template <class Conv>
auto or_none(PyObject* o, Conv&& conv) -> PyResult<std::optional<typename std::invoke_result_t<Conv, PyObject*>::value_type>> {
  using T = typename std::invoke_result_t<Conv, PyObject*>::value_type;
  // A successful result holding an empty optional; an error would be the unexpected state instead.
  if (o == Py_None) return std::optional<T>{};
  auto v = conv(o);
  // The error is moved on unchanged, so the converter's exception type and text reach the caller.
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<T>(std::move(*v));
}

PyResult<EventTuple> to_event_tuple(PyObject* o) {
  // Exactly four items are required. A window that is not wanted must still be passed as None and
  // cannot be left off the end.
  VL_PY(items, to_exact_tuple(o, 4));
  VL_PY(name, to_text((*items)[0]));
  VL_PY(timestamp, to_text((*items)[1]));
  VL_PY(lower, or_none((*items)[2], to_i32));
  VL_PY(upper, or_none((*items)[3], to_i32));
  return EventTuple{std::move(*name), std::move(*timestamp), *lower, *upper};
}

PyResult<SeasonalityTuple> to_seasonality_tuple(PyObject* o) {
  // All six items must be present, for example ("monthly", 30.5, 5, None, None, None). The last
  // three may be None.
  VL_PY(items, to_exact_tuple(o, 6));
  VL_PY(name, to_text((*items)[0]));
  VL_PY(period, to_f64((*items)[1]));
  VL_PY(order, to_u64((*items)[2]));
  VL_PY(mode, or_none((*items)[3], to_text));
  VL_PY(condition, or_none((*items)[4], to_text));
  VL_PY(l2, or_none((*items)[5], to_f64));
  return SeasonalityTuple{std::move(*name), *period, *order, std::move(*mode), std::move(*condition), *l2};
}

// One bad tuple fails the whole list, because the element converter's error becomes the list's
// error.
PyResult<std::vector<EventTuple>> to_event_list(PyObject* o) { return to_list(o, to_event_tuple); }
PyResult<std::vector<SeasonalityTuple>> to_seasonality_list(PyObject* o) { return to_list(o, to_seasonality_tuple); }

// Unicode white space trimmed, ASCII letters lowered, "-" made "_".
std::string normalize_choice_text(std::string_view text) {
  // Trimming comes first, so text made only of white space becomes empty and selects the default
  // in the parsers below.
  std::string out(datetime::trim_unicode_whitespace(text));
  // " Least-Squares " ends up as "least_squares". Letters outside ASCII are left as they are.
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch == '-') ch = '_';
  }
  return out;
}

// templ is the start of the message and is passed as an argument, not as the format string. The
// quoted text is the normalized one, so "Log-Linear" is reported as log_linear.
std::unexpected<PendingException> choice_error(std::string_view templ, const std::string& normalized) {
  return value_error(fmt::format("{}{}", templ, text::quote_text(normalized)));
}

PyResult<pw::PiecewiseLinearGrowth> parse_growth(std::string_view text) {
  std::string t = normalize_choice_text(text);
  // Empty text selects the default in each of these parsers, so growth="" means linear and is not
  // an error.
  if (t.empty() || t == "linear") return pw::PiecewiseLinearGrowth::kLinear;
  if (t == "flat") return pw::PiecewiseLinearGrowth::kFlat;
  if (t == "logistic") return pw::PiecewiseLinearGrowth::kLogistic;
  return choice_error("growth must be 'linear', 'flat', or 'logistic', got ", t);
}

// Serves the component mode, the event mode and the modes of single seasonalities and regressors,
// so a new spelling added here is accepted in all of them.
PyResult<ComponentMode> parse_component_mode(std::string_view text) {
  std::string t = normalize_choice_text(text);
  if (t.empty() || t == "additive") return ComponentMode::kAdditive;
  if (t == "multiplicative") return ComponentMode::kMultiplicative;
  return choice_error("component_mode must be 'additive' or 'multiplicative', got ", t);
}

PyResult<pw::PiecewiseLinearFitLoss> parse_fit_loss(std::string_view text) {
  std::string t = normalize_choice_text(text);
  // The spellings are compared after normalization, so they must be written here in lower case
  // with underscores: "least-squares" matches, and an entry containing a hyphen never could.
  if (t.empty() || t == "squared" || t == "l2" || t == "least_squares") return pw::PiecewiseLinearFitLoss::kSquared;
  if (t == "huber" || t == "robust") return pw::PiecewiseLinearFitLoss::kHuber;
  return choice_error("fit_loss must be 'squared' or 'huber', got ", t);
}

PyResult<pw::RegressorStandardization> parse_regressor_standardization(std::string_view text) {
  std::string t = normalize_choice_text(text);
  if (t.empty() || t == "auto") return pw::RegressorStandardization::kAuto;
  // These are texts: "false" is accepted as a string, while the argument itself goes through
  // to_text before it gets here.
  if (t == "none" || t == "off" || t == "false") return pw::RegressorStandardization::kNone;
  return choice_error("regressor_standardization must be 'auto' or 'none', got ", t);
}

PyResult<pw::TrendUncertaintyPolicy> parse_trend_uncertainty_policy(std::string_view text) {
  std::string t = normalize_choice_text(text);
  if (t.empty() || t == "laplace") return pw::TrendUncertaintyPolicy::kLaplace;
  // Aliases collapse into one enum value, so the spelling the caller used is not kept in the
  // configuration.
  if (t == "normal" || t == "gaussian") return pw::TrendUncertaintyPolicy::kNormal;
  return choice_error("trend_uncertainty_policy must be 'laplace' or 'normal', got ", t);
}

// Moves the value out, or makes an empty container when the argument was omitted. The
// configuration therefore cannot tell None from an empty list or dict for the fields filled this
// way.
template <class T>
T value_or_empty(std::optional<T>&& v) {
  return v ? std::move(*v) : T{};
}

// Runs in two phases. Each argument is first converted to a C++ value, and only then are the texts
// and timestamps interpreted, so a huber_delta that does not convert is reported before an unknown
// growth text. The order of the conversions decides which error a caller with several bad
// arguments sees.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::PiecewiseLinearSeasonalForecaster_new;
  // Conversion, in signature order.
  VL_PY(growth, call.with_default(A::growth, to_text));
  VL_PY(component_mode, call.with_default(A::component_mode, to_text));
  VL_PY(changepoints, call.with_default(A::changepoints, to_u64));
  VL_PY(changepoint_range, call.with_default(A::changepoint_range, to_f64));
  // Only the texts are taken here; they are parsed as timestamps in the second phase, after the
  // remaining arguments have converted.
  VL_PY(changepoint_timestamps, call.optional(A::changepoint_timestamps, to_text_list));
  VL_PY(yearly_fourier_order, call.with_default(A::yearly_fourier_order, to_u64));
  VL_PY(weekly_fourier_order, call.with_default(A::weekly_fourier_order, to_u64));
  VL_PY(daily_fourier_order, call.with_default(A::daily_fourier_order, to_u64));
  VL_PY(auto_yearly, call.with_default(A::auto_yearly_seasonality, to_bool));
  VL_PY(auto_weekly, call.with_default(A::auto_weekly_seasonality, to_bool));
  VL_PY(auto_daily, call.with_default(A::auto_daily_seasonality, to_bool));
  VL_PY(custom_seasonalities, call.optional(A::custom_seasonalities, to_seasonality_list));
  VL_PY(changepoint_l2, call.with_default(A::changepoint_l2_regularization, to_f64));
  VL_PY(changepoint_l1, call.with_default(A::changepoint_l1_regularization, to_f64));
  VL_PY(seasonality_l2, call.with_default(A::seasonality_l2_regularization, to_f64));
  // These three stay optional up to the configuration, so None remains distinct from an explicit
  // 0.0.
  VL_PY(yearly_l2, call.optional(A::yearly_l2_regularization, to_f64));
  VL_PY(weekly_l2, call.optional(A::weekly_l2_regularization, to_f64));
  VL_PY(daily_l2, call.optional(A::daily_l2_regularization, to_f64));
  VL_PY(event_l2, call.with_default(A::event_l2_regularization, to_f64));
  VL_PY(regressor_l2, call.with_default(A::regressor_l2_regularization, to_f64));
  VL_PY(event_l2_by_name, call.optional(A::event_l2_regularization_by_name, to_name_float_dict));
  VL_PY(regressor_l2_by_name, call.optional(A::regressor_l2_regularization_by_name, to_name_float_dict));
  VL_PY(events, call.optional(A::events, to_event_list));
  VL_PY(event_mode, call.optional(A::event_mode, to_text));
  VL_PY(extra_regressors, call.optional(A::extra_regressors, to_text_list));
  VL_PY(regressor_modes, call.optional(A::regressor_modes, to_name_text_dict));
  VL_PY(monotonic, call.optional(A::extra_regressor_monotonic_constraints, to_name_sign_dict));
  VL_PY(standardization, call.with_default(A::regressor_standardization, to_text));
  VL_PY(future_regressors, call.optional(A::future_regressors, to_future_regressors));
  VL_PY(future_by_series, call.optional(A::future_regressors_by_series, to_future_regressors_by_series));
  VL_PY(trend_adjustments, call.optional(A::trend_adjustments, to_trend_adjustments));
  VL_PY(trend_by_series, call.optional(A::trend_adjustments_by_series, to_trend_adjustments_by_series));
  VL_PY(shock_window, call.with_default(A::residual_shock_window, to_u64));
  VL_PY(shock_scale, call.with_default(A::residual_shock_scale, to_f64));
  VL_PY(shock_decay, call.with_default(A::residual_shock_decay, to_f64));
  VL_PY(interval_levels, call.optional(A::prediction_interval_levels, to_f64_list));
  VL_PY(quantile_levels, call.optional(A::quantile_levels, to_f64_list));
  VL_PY(samples, call.with_default(A::uncertainty_samples, to_u64));
  VL_PY(policy, call.with_default(A::trend_uncertainty_policy, to_text));
  VL_PY(trend_scale, call.with_default(A::trend_uncertainty_scale, to_f64));
  VL_PY(coefficient_scale, call.with_default(A::coefficient_uncertainty_scale, to_f64));
  VL_PY(seed, call.with_default(A::uncertainty_seed, to_u64));
  VL_PY(cap, call.optional(A::cap, to_f64));
  VL_PY(floor, call.with_default(A::floor, to_f64));
  VL_PY(cap_regressor, call.optional(A::cap_regressor, to_text));
  VL_PY(floor_regressor, call.optional(A::floor_regressor, to_text));
  VL_PY(fit_loss, call.with_default(A::fit_loss, to_text));
  VL_PY(huber_delta, call.with_default(A::huber_delta, to_f64));
  VL_PY(irls_iterations, call.with_default(A::irls_iterations, to_u64));

  // Builder rules.
  VL_PY(intervals_ok, check_interval_levels(*interval_levels));
  // Quantile levels obey the same open range as interval levels: 0.5 passes, 0 and 1 do not. Both
  // checks must come before the lists are moved into the configuration below.
  VL_PY(quantiles_ok, check_interval_levels(*quantile_levels));
  // Starts from the configuration's own defaults, so a field that is skipped below because its
  // argument was omitted keeps its default.
  pw::PiecewiseLinearSeasonalConfig c;
  VL_PY(growth_value, parse_growth(*growth));
  c.growth = *growth_value;
  VL_PY(mode_value, parse_component_mode(*component_mode));
  c.component_mode = *mode_value;
  VL_PY(loss_value, parse_fit_loss(*fit_loss));
  c.fit_loss = *loss_value;
  // The first text that cannot be parsed ends the construction, and nothing has been handed to the
  // core yet.
  if (*changepoint_timestamps) {
    VL_PY(parsed, parse_timestamp_list(**changepoint_timestamps));
    c.changepoint_timestamps = std::move(*parsed);
  }
  if (*custom_seasonalities) {
    // The loop variable is a non-const reference so that the strings can be moved out; the
    // converted tuples are spent afterwards.
    for (auto& s : **custom_seasonalities) {
      pw::PiecewiseLinearSeasonality out{std::move(s.name), s.period_days, s.fourier_order, std::nullopt,
                                         std::move(s.condition_name), s.l2_regularization};
      // None leaves the mode empty, whereas an empty string goes through the parser and becomes an
      // explicit additive.
      if (s.mode) {
        VL_PY(m, parse_component_mode(*s.mode));
        out.mode = *m;
      }
      c.custom_seasonalities.push_back(std::move(out));
    }
  }
  c.event_l2_regularization_by_name = value_or_empty(std::move(*event_l2_by_name));
  c.regressor_l2_regularization_by_name = value_or_empty(std::move(*regressor_l2_by_name));
  if (*events) {
    for (auto& e : **events) {
      VL_PY(t, forecasting::parse_forecast_timestamp(e.timestamp));
      // A window of None becomes 0: ("sale", timestamp, None, 2) gives a lower window of 0 and an
      // upper window of 2.
      c.events.push_back(pw::PiecewiseLinearEvent{std::move(e.name), *t, e.lower_window.value_or(0), e.upper_window.value_or(0)});
    }
  }
  // An omitted event mode is left unset here and is not filled in from component_mode.
  if (*event_mode) {
    VL_PY(m, parse_component_mode(**event_mode));
    c.event_mode = *m;
  }
  c.extra_regressors = value_or_empty(std::move(*extra_regressors));
  if (*regressor_modes) {
    // The source is a map, so its names are unique and emplace never meets an existing key. A
    // single unknown mode text fails the whole call.
    for (const auto& [name, text] : **regressor_modes) {
      VL_PY(m, parse_component_mode(text));
      c.regressor_modes.emplace(name, *m);
    }
  }
  c.extra_regressor_monotonic_constraints = value_or_empty(std::move(*monotonic));
  VL_PY(standardization_value, parse_regressor_standardization(*standardization));
  c.regressor_standardization = *standardization_value;
  c.future_regressors = value_or_empty(std::move(*future_regressors));
  c.future_regressors_by_series = value_or_empty(std::move(*future_by_series));
  c.trend_adjustments = value_or_empty(std::move(*trend_adjustments));
  c.trend_adjustments_by_series = value_or_empty(std::move(*trend_by_series));
  VL_PY(policy_value, parse_trend_uncertainty_policy(*policy));
  c.trend_uncertainty_policy = *policy_value;

  // From here on values are copied without interpretation; whatever limits they have are left to
  // create.
  c.changepoints = *changepoints;
  c.changepoint_range = *changepoint_range;
  c.yearly_fourier_order = *yearly_fourier_order;
  c.weekly_fourier_order = *weekly_fourier_order;
  c.daily_fourier_order = *daily_fourier_order;
  c.auto_yearly_seasonality = *auto_yearly;
  c.auto_weekly_seasonality = *auto_weekly;
  c.auto_daily_seasonality = *auto_daily;
  c.changepoint_l2_regularization = *changepoint_l2;
  c.changepoint_l1_regularization = *changepoint_l1;
  c.seasonality_l2_regularization = *seasonality_l2;
  c.yearly_l2_regularization = *yearly_l2;
  c.weekly_l2_regularization = *weekly_l2;
  c.daily_l2_regularization = *daily_l2;
  c.event_l2_regularization = *event_l2;
  c.regressor_l2_regularization = *regressor_l2;
  c.residual_shock_window = *shock_window;
  c.residual_shock_scale = *shock_scale;
  c.residual_shock_decay = *shock_decay;
  // The lists were checked above and are moved only now, so they must not be read after this
  // point.
  c.interval_levels = value_or_empty(std::move(*interval_levels));
  c.quantile_levels = value_or_empty(std::move(*quantile_levels));
  c.uncertainty_samples = *samples;
  c.trend_uncertainty_scale = *trend_scale;
  c.coefficient_uncertainty_scale = *coefficient_scale;
  c.uncertainty_seed = *seed;
  // cap stays empty when omitted, while floor below holds a number in either case, since it is
  // converted with a default.
  c.cap = *cap;
  c.floor = *floor;
  c.cap_regressor = std::move(*cap_regressor);
  c.floor_regressor = std::move(*floor_regressor);
  c.huber_delta = *huber_delta;
  c.irls_iterations = *irls_iterations;

  // create takes over the configuration and can still refuse it. No Python object exists until it
  // has succeeded, so a refused configuration leaves nothing to undo.
  VL_PY(model, pw::PiecewiseLinearSeasonalForecaster::create(std::move(c)));
  return into_py_object_of_type(std::move(*model), type);
}

}  // namespace

// Gives the constructor in the unnamed namespace external linkage, so that methods.cpp can declare
// and register it.
Outcome construct_piecewise(PyTypeObject* type, const Call& call) { return construct(type, call); }

}  // namespace venlora::py::piecewise
