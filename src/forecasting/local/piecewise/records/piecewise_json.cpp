// Record declarations of the piecewise-linear seasonal configuration and
// fitted state, and the member codecs that only these records use.
#include "forecasting/local/piecewise/records/piecewise_json.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "forecasting/frequency_json.hpp"
#include "forecasting/local/piecewise/design.hpp"
#include "forecasting/schema_json.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

using pwl::ComponentMode;
using pwl::FittedPiecewiseLinearSeasonalSeries;
using pwl::FittedPiecewiseLinearSeasonalState;
using pwl::PiecewiseLinearEvent;
using pwl::PiecewiseLinearFitLoss;
using pwl::PiecewiseLinearGrowth;
using pwl::PiecewiseLinearRegressorStats;
using pwl::PiecewiseLinearSeasonalConfig;
using pwl::PiecewiseLinearSeasonality;
using pwl::RegressorStandardization;
using pwl::TrendUncertaintyPolicy;
using forecasting::ForecastFrame;
using forecasting::Timestamp;

// Maps the piecewise configuration and fitted state to and from JSON by declaring, per type, a
// table of member names and member pointers that the generic record codecs walk. Enumerations are
// tables of variant names, and small local codecs handle step-keyed maps and nullable frames. The
// fitted state takes a detour on reading: its members are collected in a helper record and the
// state is built once all of them are there, while writing emits the same members by hand. The
// functions at the end look up member names in these tables and check a fitted state after loading
// or before storing.
template <>
struct UnitEnumTraits<PiecewiseLinearGrowth> {
  using G = PiecewiseLinearGrowth;
  static constexpr std::array<std::pair<std::string_view, G>, 3> variants{
      {{"Linear", G::kLinear}, {"Flat", G::kFlat}, {"Logistic", G::kLogistic}}};
};
template <>
struct UnitEnumTraits<ComponentMode> {
  static constexpr std::array<std::pair<std::string_view, ComponentMode>, 2> variants{
      {{"Additive", ComponentMode::kAdditive}, {"Multiplicative", ComponentMode::kMultiplicative}}};
};
template <>
struct UnitEnumTraits<PiecewiseLinearFitLoss> {
  static constexpr std::array<std::pair<std::string_view, PiecewiseLinearFitLoss>, 2> variants{
      {{"Squared", PiecewiseLinearFitLoss::kSquared}, {"Huber", PiecewiseLinearFitLoss::kHuber}}};
};
template <>
struct UnitEnumTraits<RegressorStandardization> {
  static constexpr std::array<std::pair<std::string_view, RegressorStandardization>, 2> variants{
      {{"None", RegressorStandardization::kNone}, {"Auto", RegressorStandardization::kAuto}}};
};
template <>
struct UnitEnumTraits<TrendUncertaintyPolicy> {
  static constexpr std::array<std::pair<std::string_view, TrendUncertaintyPolicy>, 2> variants{
      {{"Normal", TrendUncertaintyPolicy::kNormal}, {"Laplace", TrendUncertaintyPolicy::kLaplace}}};
};

namespace {

// An unsigned step inside a key text: a sign or digit first, then exactly
// one unsigned integer and nothing else.
JsonResult<std::uint64_t> step_key(std::string_view text) {
  // Tested before a Reader sees the text, so an empty key or one that starts with a space gets
  // this message. A leading minus is let through on purpose of the next step: "-1" then fails in
  // read_unsigned with that function's own description.
  if (text.empty() || !(text[0] == '-' || (text[0] >= '0' && text[0] <= '9')))
    return std::unexpected(value_error("invalid value: expected key to be a number in quotes"));
  Reader kr(text);
  std::uint64_t step = 0;
  // Just the description is kept, because a position inside this small reader would refer to the
  // key text and not to the document. StepMapCodec::read puts the description into an error of the
  // outer reader.
  if (auto s = kr.read_unsigned(step, UINT64_MAX, "usize"); !s) return std::unexpected(value_error(s.error().description));
  // Peek gives -1 at the end of the text, so a key such as "12x" is refused although its first two
  // characters read as 12.
  if (kr.peek() != -1) return std::unexpected(value_error("invalid value: expected key to be a number in quotes"));
  return step;
}

// Horizon steps to values: an object keyed by decimal texts, numeric order.
template <class T, class E = Codec<T>>
struct StepMapCodec {
  static constexpr std::string_view word = "a map";
  static JsonStatus read(Reader& r, std::map<std::uint64_t, T>& out) {
    // Entries left from an earlier use of the map would otherwise survive next to the ones read
    // now.
    out.clear();
    VL_CHECK(r.begin_object(word));
    bool first = true;
    std::string_view key_text;
    for (;;) {
      bool more = VL_TRY(r.next_key(first, key_text));
      if (!more) return {};
      // The key text is turned into a number before the reader moves on to the colon and the
      // value, so the view is not used after a later read.
      auto step = step_key(key_text);
      if (!step) return std::unexpected(r.error(std::move(step.error().description)));
      VL_CHECK(r.expect_colon());
      // The value is read straight into its map entry. A step that occurs twice lands in the same
      // entry and does not add a second one.
      VL_CHECK(E::read(r, out[*step]));
    }
  }
  static JsonStatus from_value(const Value& v, std::map<std::uint64_t, T>& out) {
    if (!v.is_object()) return std::unexpected(value_invalid_type(v, word));
    out.clear();
    for (const auto& [k, e] : v.as_object()) {
      std::uint64_t step = VL_TRY(step_key(k));
      VL_CHECK(E::from_value(e, out[step]));
    }
    return {};
  }
  // The map is keyed by integers, so step 9 is written before step 10; with text keys "10" would
  // come first.
  static void write(Writer& w, const std::map<std::uint64_t, T>& m) { MapCodec<std::uint64_t, T, E>::write(w, m); }
};

// A forecast frame inside the fitted state, through the frame records (which
// check the frame as it is built); null only where the member allows it.
template <bool Nullable>
struct FrameCodec {
  static JsonStatus read(Reader& r, std::optional<ForecastFrame>& out) {
    // Without Nullable no null test is made and the text goes directly to the frame reader, which
    // then decides what to do with a null.
    if constexpr (Nullable) {
      bool is_null = VL_TRY(r.read_null());
      if (is_null) {
        out.reset();
        return {};
      }
    }
    // The frame is read into its own result first, so a failed read leaves the caller's optional
    // as it was.
    auto frame = forecasting::read_forecast_frame(r);
    if (!frame) return std::unexpected(std::move(frame.error()));
    out.emplace(std::move(*frame));
    return {};
  }
  static JsonStatus from_value(const Value& v, std::optional<ForecastFrame>& out) {
    if (Nullable && v.is_null()) {
      out.reset();
      return {};
    }
    // The frame reader takes a Reader and not a value tree, so the value is written out as compact
    // text and read again. The text is a named local because it has to outlive the reader over it,
    // and the error keeps its description alone since a position in this temporary text would mean
    // nothing to the caller.
    std::string text = write_compact(v);
    Reader r(text);
    auto frame = forecasting::read_forecast_frame(r);
    if (!frame) return std::unexpected(value_error(std::move(frame.error().description)));
    out.emplace(std::move(*frame));
    return {};
  }
  // An empty optional becomes null in both instantiations; FrameCodec<true> reads that null back
  // as empty.
  static void write(Writer& w, const std::optional<ForecastFrame>& frame) {
    if (frame)
      forecasting::write_forecast_frame(w, *frame);
    else
      w.null();
  }
};

using TimestampCodec = RecordTimestampCodec;
using StepNumbers = StepMapCodec<double>;
using SeriesStepNumbers = MapCodec<std::string, pwl::TrendAdjustmentMap, StepNumbers>;

// The members of a fitted state as read.
struct FittedStateMembers {
  // Optional just for the time of reading. The record below requires this member and does not
  // accept it as null, so it holds a frame whenever the read has succeeded, and state_of relies on
  // that.
  std::optional<ForecastFrame> frame;
  std::map<std::string, FittedPiecewiseLinearSeasonalSeries> series;
  // Empty when the member is null and also when it is absent.
  std::optional<ForecastFrame> history_frame;
  std::map<std::string, Timestamp> anchor_timestamp_by_series;
};

}  // namespace

template <>
struct RecordTraits<PiecewiseLinearEvent> {
  static constexpr std::string_view name = "PiecewiseLinearEvent";
  // The order of the entries is part of the format, because the array form gives the values by
  // position: name, timestamp, lower_window, upper_window.
  static constexpr auto fields = std::tuple{
      required("name", &PiecewiseLinearEvent::name),
      required<TimestampCodec>("timestamp", &PiecewiseLinearEvent::timestamp),
      required("lower_window", &PiecewiseLinearEvent::lower_window),
      required("upper_window", &PiecewiseLinearEvent::upper_window),
  };
};

template <>
struct RecordTraits<PiecewiseLinearSeasonality> {
  static constexpr std::string_view name = "PiecewiseLinearSeasonality";
  // The optional members fall back to configuration-wide settings when left out: the fit then uses
  // component_mode for the mode and seasonality_l2_regularization for the ridge.
  static constexpr auto fields = std::tuple{
      required("name", &PiecewiseLinearSeasonality::name),
      required("period_days", &PiecewiseLinearSeasonality::period_days),
      required("fourier_order", &PiecewiseLinearSeasonality::fourier_order),
      optional("mode", &PiecewiseLinearSeasonality::mode),
      optional("condition_name", &PiecewiseLinearSeasonality::condition_name),
      optional("l2_regularization", &PiecewiseLinearSeasonality::l2_regularization),
  };
};

template <>
struct RecordTraits<PiecewiseLinearSeasonalConfig> {
  using C = PiecewiseLinearSeasonalConfig;
  static constexpr std::string_view name = "PiecewiseLinearSeasonalConfig";
  // Position matters here twice: the array form is read by it, and match_piecewise_config_key
  // returns it. Counting from growth as 0, yearly_fourier_order is 8, so a member inserted above
  // it would move it to 9 and shift everything after it. Optional members may be absent, and an
  // absent yearly, weekly or daily ridge makes the fit use seasonality_l2_regularization.
  static constexpr auto fields = std::tuple{
      required("growth", &C::growth),
      required("component_mode", &C::component_mode),
      required("fit_loss", &C::fit_loss),
      required("huber_delta", &C::huber_delta),
      required("irls_iterations", &C::irls_iterations),
      required("changepoints", &C::changepoints),
      required("changepoint_range", &C::changepoint_range),
      required<VecCodec<Timestamp, TimestampCodec>>("changepoint_timestamps", &C::changepoint_timestamps),
      required("yearly_fourier_order", &C::yearly_fourier_order),
      required("weekly_fourier_order", &C::weekly_fourier_order),
      required("daily_fourier_order", &C::daily_fourier_order),
      required("auto_yearly_seasonality", &C::auto_yearly_seasonality),
      required("auto_weekly_seasonality", &C::auto_weekly_seasonality),
      required("auto_daily_seasonality", &C::auto_daily_seasonality),
      required("custom_seasonalities", &C::custom_seasonalities),
      required("changepoint_l2_regularization", &C::changepoint_l2_regularization),
      required("changepoint_l1_regularization", &C::changepoint_l1_regularization),
      required("seasonality_l2_regularization", &C::seasonality_l2_regularization),
      optional("yearly_l2_regularization", &C::yearly_l2_regularization),
      optional("weekly_l2_regularization", &C::weekly_l2_regularization),
      optional("daily_l2_regularization", &C::daily_l2_regularization),
      required("event_l2_regularization", &C::event_l2_regularization),
      required("regressor_l2_regularization", &C::regressor_l2_regularization),
      required("event_l2_regularization_by_name", &C::event_l2_regularization_by_name),
      required("regressor_l2_regularization_by_name", &C::regressor_l2_regularization_by_name),
      required("events", &C::events),
      optional("event_mode", &C::event_mode),
      required("extra_regressors", &C::extra_regressors),
      required("regressor_modes", &C::regressor_modes),
      required("extra_regressor_monotonic_constraints", &C::extra_regressor_monotonic_constraints),
      required("regressor_standardization", &C::regressor_standardization),
      required("future_regressors", &C::future_regressors),
      required("future_regressors_by_series", &C::future_regressors_by_series),
      required<StepNumbers>("trend_adjustments", &C::trend_adjustments),
      required<SeriesStepNumbers>("trend_adjustments_by_series", &C::trend_adjustments_by_series),
      required("residual_shock_window", &C::residual_shock_window),
      required("residual_shock_scale", &C::residual_shock_scale),
      required("residual_shock_decay", &C::residual_shock_decay),
      required("interval_levels", &C::interval_levels),
      required("quantile_levels", &C::quantile_levels),
      required("uncertainty_samples", &C::uncertainty_samples),
      required("trend_uncertainty_policy", &C::trend_uncertainty_policy),
      required("trend_uncertainty_scale", &C::trend_uncertainty_scale),
      required("coefficient_uncertainty_scale", &C::coefficient_uncertainty_scale),
      required<U64Codec>("uncertainty_seed", &C::uncertainty_seed),
      optional("cap", &C::cap),
      required("floor", &C::floor),
      optional("cap_regressor", &C::cap_regressor),
      optional("floor_regressor", &C::floor_regressor),
  };
};

template <>
struct RecordTraits<PiecewiseLinearRegressorStats> {
  static constexpr std::string_view name = "PiecewiseLinearRegressorStats";
  static constexpr auto fields = std::tuple{
      required("mean", &PiecewiseLinearRegressorStats::mean),
      required("scale", &PiecewiseLinearRegressorStats::scale),
      required("standardized", &PiecewiseLinearRegressorStats::standardized),
  };
};

template <>
struct RecordTraits<FittedPiecewiseLinearSeasonalSeries> {
  using S = FittedPiecewiseLinearSeasonalSeries;
  static constexpr std::string_view name = "FittedPiecewiseLinearSeasonalSeries";
  // These eleven entries are counted at compile time in match_fitted_series_key. The covariance
  // may be an empty list, which is what a fit stores when no covariance was wanted.
  static constexpr auto fields = std::tuple{
      required<TimestampCodec>("start_timestamp", &S::start_timestamp),
      required<TimestampCodec>("last_timestamp", &S::last_timestamp),
      required("last_elapsed_days", &S::last_elapsed_days),
      required("changepoints", &S::changepoints),
      required("coefficients", &S::coefficients),
      required("coefficient_covariance", &S::coefficient_covariance),
      required("feature_count", &S::feature_count),
      required("residuals", &S::residuals),
      required("transformed_residual_scale", &S::transformed_residual_scale),
      required("trend_delta_scale", &S::trend_delta_scale),
      required("regressor_stats", &S::regressor_stats),
  };
};

// The last two members may be left off the array form.
template <>
struct RecordTraits<FittedStateMembers> {
  using S = FittedStateMembers;
  // Carries the name of the public state and not of this helper, which exists for reading alone.
  static constexpr std::string_view name = "FittedPiecewiseLinearSeasonalState";
  // Names and order have to stay in step with the hand-written output in
  // Codec<FittedPiecewiseLinearSeasonalState>::write, which does not use this table.
  static constexpr auto fields = std::tuple{
      required<FrameCodec<false>>("frame", &S::frame),
      required("series", &S::series),
      defaulted<FrameCodec<true>>("history_frame", &S::history_frame),
      defaulted<MapCodec<std::string, Timestamp, TimestampCodec>>("anchor_timestamp_by_series",
                                                                  &S::anchor_timestamp_by_series),
  };
};

namespace {

// Shared by the plain and the optional state codec, so both accept the same object and array
// forms.
JsonStatus read_state_members(Reader& r, FittedStateMembers& members) { return RecordCodec<FittedStateMembers>::read(r, members); }

// Requires a completed read: members.frame is dereferenced without a test. Everything is moved
// out, so the members must not be used afterwards.
FittedPiecewiseLinearSeasonalState state_of(FittedStateMembers&& members) {
  return FittedPiecewiseLinearSeasonalState{std::move(*members.frame), std::move(members.series),
                                            std::move(members.history_frame), std::move(members.anchor_timestamp_by_series)};
}

}  // namespace

JsonStatus Codec<FittedPiecewiseLinearSeasonalState>::read(Reader& r, FittedPiecewiseLinearSeasonalState& out) {
  // Reading into a local keeps out unchanged when a member fails; it is assigned once the state is
  // complete.
  FittedStateMembers members;
  VL_CHECK(read_state_members(r, members));
  out = state_of(std::move(members));
  return {};
}

void Codec<FittedPiecewiseLinearSeasonalState>::write(Writer& w, const FittedPiecewiseLinearSeasonalState& state) {
  // Written member by member, as the table belongs to the helper record, and filling a helper from
  // a const state would copy the frames and the series. The order is that of the table, and
  // history_frame is written even when empty, as null.
  w.begin_object();
  w.key("frame");
  forecasting::write_forecast_frame(w, state.frame);
  w.key("series");
  Codec<std::map<std::string, FittedPiecewiseLinearSeasonalSeries>>::write(w, state.series);
  w.key("history_frame");
  FrameCodec<true>::write(w, state.history_frame);
  w.key("anchor_timestamp_by_series");
  MapCodec<std::string, Timestamp, TimestampCodec>::write(w, state.anchor_timestamp_by_series);
  w.end_object();
}

JsonStatus Codec<std::optional<FittedPiecewiseLinearSeasonalState>>::read(
    Reader& r, std::optional<FittedPiecewiseLinearSeasonalState>& out) {
  // Null has to be tried before the record read, because it stands for a forecaster that was not
  // fitted and not for a state with missing members.
  bool is_null = VL_TRY(r.read_null());
  if (is_null) {
    out.reset();
    return {};
  }
  // The same two steps as in the plain codec; the optional is set at the end, so a failed read
  // leaves its old content in place.
  FittedStateMembers members;
  VL_CHECK(read_state_members(r, members));
  out.emplace(state_of(std::move(members)));
  return {};
}

void Codec<std::optional<FittedPiecewiseLinearSeasonalState>>::write(
    Writer& w, const std::optional<FittedPiecewiseLinearSeasonalState>& state) {
  if (state)
    Codec<FittedPiecewiseLinearSeasonalState>::write(w, *state);
  else
    w.null();
}

// The header declares these five codecs as extern templates, so their code has to be instantiated
// here, below all the tables they walk. A record added to the header in the same way needs its
// line here too, or the program does not link.
template struct DeclaredCodec<PiecewiseLinearEvent>;
template struct DeclaredCodec<PiecewiseLinearSeasonality>;
template struct DeclaredCodec<PiecewiseLinearSeasonalConfig>;
template struct DeclaredCodec<PiecewiseLinearRegressorStats>;
template struct DeclaredCodec<FittedPiecewiseLinearSeasonalSeries>;

}  // namespace venlora::json

namespace venlora::forecasting::local {

std::optional<std::size_t> match_piecewise_config_key(std::string_view key) {
  constexpr auto& keys = json::RecordCodec<PiecewiseLinearSeasonalConfig>::kKeys;
  // match_key signals an unknown key by returning the number of keys. Here that becomes nullopt,
  // so "growth" gives 0 and "growths" gives nothing.
  std::size_t i = json::match_key(keys, key);
  if (i == keys.size()) return std::nullopt;
  return i;
}

std::size_t match_fitted_series_key(std::string_view key) {
  constexpr auto& keys = json::RecordCodec<FittedPiecewiseLinearSeasonalSeries>::kKeys;
  // Ties the constant in the header to the table: adding a member to the record without raising
  // the constant stops the build. Callers can therefore compare the result with
  // kFittedSeriesFieldCount to detect an unknown key.
  static_assert(keys.size() == kFittedSeriesFieldCount);
  return json::match_key(keys, key);
}

std::vector<std::string> sorted_unique_strings(std::span<const std::string> texts) {
  // Works on a copy, since the span is read-only. Sorting has to precede unique, which drops equal
  // neighbours alone: {b, a, b} becomes {a, b, b} and then {a, b}.
  std::vector<std::string> out(texts.begin(), texts.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

CoreResult<void> check_loaded_piecewise_state(const FittedPiecewiseLinearSeasonalState& state,
                                              const PiecewiseLinearSeasonalConfig& config) {
  // The lookup further down is a binary search, so it depends on these ids being in ascending
  // order.
  std::vector<std::string> frame_ids = state.frame.series_ids();
  for (const auto& [id, s] : state.series) {
    const std::string name = "fitted piecewise linear seasonal series " + quote_text(id);
    const std::uint64_t n = s.feature_count;
    if (s.coefficients.size() != n)
      return invalid_input(fmt::format("{} has {} coefficients for feature_count {}", name, s.coefficients.size(), n));
    // The column count is worked out again from the configuration and the number of changepoints.
    // Coefficients are matched to columns by position, so a state that agrees with itself but not
    // with its configuration would apply them to the wrong columns.
    const std::size_t columns = piecewise_feature_count(config, s.changepoints.size());
    if (n != columns)
      return invalid_input(
          fmt::format("{} has feature_count {} but its configuration and changepoints give {} columns", name, n, columns));
    // Both the number of rows and the length of each row are compared with feature_count, so a
    // ragged matrix is refused as well as a wrong overall size.
    const auto& cov = s.coefficient_covariance;
    if (!cov.empty() &&
        (cov.size() != n || std::any_of(cov.begin(), cov.end(), [&](const std::vector<double>& r) { return r.size() != n; })))
      return invalid_input(fmt::format("{} coefficient_covariance must be empty or {} by {}", name, n, n));
    // Equal neighbours pass: {10, 10, 25} is accepted and {10, 25, 20} is refused. The finite test
    // is needed next to the comparison because every ordering comparison with NaN is false.
    for (std::size_t j = 0; j < s.changepoints.size(); ++j)
      if (!std::isfinite(s.changepoints[j]) || (j > 0 && s.changepoints[j] < s.changepoints[j - 1]))
        return invalid_input(name + " changepoints must be finite and ascending");
    if (!std::binary_search(frame_ids.begin(), frame_ids.end(), id))
      return invalid_input(name + " is not a series of the fitted frame");
  }
  // The other way round too: every series of the frame was fitted, and a
  // state without one would forecast the rest without a word.
  for (const auto& id : frame_ids)
    if (!state.series.contains(id))
      return invalid_input("fitted piecewise linear seasonal series " + quote_text(id) + " of the fitted frame is missing");
  return {};
}

CoreResult<void> check_storable_piecewise_state(const FittedPiecewiseLinearSeasonalState& state) {
  for (const auto& [id, s] : state.series) {
    // Builds the error for the series at hand; the members are tested one after another, so the
    // first bad one is the one named.
    auto refuse = [&](std::string_view member) {
      return invalid_input(fmt::format("cannot write the non-finite {} of piecewise linear seasonal series {}", member,
                                       quote_text(id)));
    };
    // An empty vector passes, which covers a series without changepoints or without a covariance.
    auto all_finite = [](const std::vector<double>& v) {
      return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
    };
    if (!std::isfinite(s.last_elapsed_days)) return refuse("last_elapsed_days");
    if (!all_finite(s.changepoints)) return refuse("changepoints");
    if (!all_finite(s.coefficients)) return refuse("coefficients");
    for (const auto& row : s.coefficient_covariance)
      if (!all_finite(row)) return refuse("coefficient_covariance");
    if (!all_finite(s.residuals)) return refuse("residuals");
    if (!std::isfinite(s.transformed_residual_scale)) return refuse("transformed_residual_scale");
    if (!std::isfinite(s.trend_delta_scale)) return refuse("trend_delta_scale");
    // Mean and scale share one message, which names the regressor, since a series can have
    // several.
    for (const auto& [name, st] : s.regressor_stats)
      if (!std::isfinite(st.mean) || !std::isfinite(st.scale))
        return refuse(fmt::format("regressor_stats of {}", quote_text(name)));
  }
  return {};
}

}  // namespace venlora::forecasting::local
