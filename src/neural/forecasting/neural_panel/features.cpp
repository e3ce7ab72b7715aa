/*
 * Turns a panel configuration into a fixed-order list of seasonal, event and regressor features,
 * computes a feature's value at a timestamp, and slices a frame of series into training windows.
 * The design builder makes the feature list first, then walks the frame series by series,
 * evaluating features row by row through the training path. That path and the forecast path meet
 * in one evaluator, so a seasonal term means the same in both. Feature values are stored by
 * position, so the list order ties together the names, the row values and the weights fitted
 * later.
 */
#include "neural/forecasting/neural_panel/features.hpp"

#include <cmath>

#include "forecasting/frequency.hpp"
#include "neural/nn/matrix.hpp"
#include "support/cancel.hpp"

namespace venlora::neural::panel {

namespace fc = forecasting;

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Merges several lambdas into one callable whose overloads std::visit selects by the variant's
// alternative. With no generic lambda among them, an alternative that no handler accepts fails to
// compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// The result points into the row's map, so it must not outlive the row. A null row counts as one
// without covariates.
const double* find_value(const CovariateRow* row, const std::string& name) {
  if (row == nullptr) return nullptr;
  auto it = row->find(name);
  return it == row->end() ? nullptr : &it->second;
}

// The covariate that multiplies a seasonal term, if any: the feature's own,
// else its seasonality's entry (the second ":" field of the name).
std::optional<std::string> condition_of(const SeasonalitySpec& s,
                                        const std::map<std::string, std::optional<std::string>>& conditions) {
  if (s.condition_name) return s.condition_name;
  std::string key;
  if (auto first = s.name.find(':'); first != std::string::npos) {
    auto second = s.name.find(':', first + 1);
    key = s.name.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  }
  // For "seasonality:promo:sin:2" the key is "promo". A missing entry and an entry that holds no
  // name both leave the term unconditional.
  auto it = conditions.find(key);
  if (it == conditions.end()) return std::nullopt;
  return it->second;
}

NeuralResult<double> seasonal_value(const SeasonalitySpec& s, const fc::Timestamp& t, const CovariateRow* known,
                                    const CovariateRow* fixed,
                                    const std::map<std::string, std::optional<std::string>>& conditions) {
  const auto [phase, period] = phase_hours(s.basis, t.days, t);
  // Harmonic 2 of a daily basis at 06:00 gives 2 × 2π × 6 / 24 = π, so its cosine term is -1.
  const double x = ((static_cast<double>(s.harmonic) * kTwoPi) * phase) / period;
  const double v = s.is_cosine ? std::cos(x) : std::sin(x);
  const auto condition = condition_of(s, conditions);
  if (!condition) return v;
  const double* c = find_value(known, *condition);
  if (c == nullptr) c = find_value(fixed, *condition);
  // The condition is a factor, not a switch: 0 removes the term and 0.5 halves it. Its absence is
  // an error, unlike that of an event, because 0 would silently drop the seasonality.
  if (c == nullptr)
    return neural_error("conditional seasonality '" + s.name + "' requires known covariate '" + *condition + "'");
  return v * *c;
}

}  // namespace

// The explicit reference return type avoids a copy; the reference lives only as long as the spec.
const std::string& spec_name(const FutureFeatureSpec& spec) {
  return std::visit([](const auto& s) -> const std::string& { return s.name; }, spec);
}
ComponentMode spec_component_mode(const FutureFeatureSpec& spec) {
  return std::visit([](const auto& s) { return s.component_mode; }, spec);
}
GlobalLocalMode spec_global_local_mode(const FutureFeatureSpec& spec) {
  return std::visit([](const auto& s) { return s.global_local_mode; }, spec);
}

std::pair<double, double> phase_hours(const SeasonalityBasis& basis, std::int32_t days, const datetime::DateTime& t) {
  // Integer division drops fractions of a second, so the phase moves in whole seconds. 06:30:00
  // gives 23400 seconds and h = 6.5.
  const std::int64_t s = t.nanos_of_day / datetime::kNanosPerSecond;
  const double h = static_cast<double>(s / 3600) + static_cast<double>((s / 60) % 60) / 60.0 +
                   static_cast<double>(s % 60) / 3600.0;
  return std::visit(Overload{
                        [&](const DailyBasis&) { return std::pair{h, 24.0}; },
                        [&](const WeeklyBasis&) {
                          // A weekday number of 2 at 06:00 gives 24 × 2 + 6 = 54 of 168 hours.
                          return std::pair{24.0 * static_cast<double>(t.weekday_from_monday()) + h, 168.0};
                        },
                        [&](const YearlyBasis&) {
                          // Ordinal days start at 1, so one is taken off to put the year's first
                          // midnight at phase 0. The period is 365.25 days of 24 hours.
                          return std::pair{24.0 * (static_cast<double>(t.ordinal_day()) - 1.0) + h, 8766.0};
                        },
                        [&](const CustomBasis& c) {
                          // The phase runs on from day 0 without wrapping, since sine and cosine
                          // are periodic. With a period of 48 hours, day 3 at 12:00 is at 84
                          // hours, or 1.75 cycles.
                          const double phase =
                              (static_cast<double>(days) * 86400.0 + static_cast<double>(s)) / 3600.0;
                          return std::pair{phase, c.period};
                        },
                    },
                    basis);
}

NeuralResult<double> value_at(const FutureFeatureSpec& spec, const fc::Timestamp& t, const CovariateRow* known,
                              const CovariateRow* fixed,
                              const std::map<std::string, std::optional<std::string>>& conditions) {
  return std::visit(Overload{
                        [&](const SeasonalitySpec& s) { return seasonal_value(s, t, known, fixed, conditions); },
                        [&](const EventSpec& e) -> NeuralResult<double> {
                          // The lookup uses the full feature name, such as "event:sale:-1", not
                          // the bare event name. No entry means the event does not occur, hence 0.
                          const double* v = find_value(known, e.name);
                          if (v == nullptr) v = find_value(fixed, e.name);
                          return v == nullptr ? 0.0 : *v;
                        },
                        [&](const RegressorSpec& r) -> NeuralResult<double> {
                          const double* v = find_value(known, r.name);
                          if (v == nullptr) v = find_value(fixed, r.name);
                          if (v == nullptr)
                            return neural_error("future regressor '" + r.name +
                                                "' requires known future covariates for prediction");
                          return *v;
                        },
                    },
                    spec);
}

NeuralResult<double> training_value(const FutureFeatureSpec& spec, const fc::ForecastRow& row,
                                    const NeuralPanelConfig& config) {
  // Regressors are read here rather than through value_at so that a gap in the data is reported
  // with its series and timestamp.
  if (const auto* r = std::get_if<RegressorSpec>(&spec)) {
    auto it = row.covariates.find(r->name);
    if (it == row.covariates.end())
      return neural_error("missing required covariate '" + r->name + "' for series " + row.series_id + " at " +
                          fc::format_timestamp_message(row.timestamp));
    return it->second;
  }
  return value_at(spec, row.timestamp, &row.covariates, nullptr, config.custom_seasonality_conditions);
}

std::vector<FutureFeatureSpec> build_future_feature_specs(const NeuralPanelConfig& c) {
  std::vector<FutureFeatureSpec> specs;
  auto seasonal = [&](const std::string& name, const SeasonalityBasis& basis, std::uint64_t order,
                      const std::optional<std::string>& condition) {
    // Order 2 yields sin:1, cos:1, sin:2, cos:2; order 0 adds nothing.
    for (std::uint64_t k = 1; k <= order; ++k)
      for (bool cosine : {false, true})
        specs.push_back(SeasonalitySpec{"seasonality:" + name + (cosine ? ":cos:" : ":sin:") + std::to_string(k),
                                        basis, k, cosine, c.seasonality_mode, c.seasonality_global_local,
                                        condition});
  };
  seasonal("daily", DailyBasis{}, c.daily_fourier_order, std::nullopt);
  seasonal("weekly", WeeklyBasis{}, c.weekly_fourier_order, std::nullopt);
  seasonal("yearly", YearlyBasis{}, c.yearly_fourier_order, std::nullopt);
  for (const auto& [name, spec] : c.custom_seasonalities) {
    std::optional<std::string> condition;
    if (auto it = c.custom_seasonality_conditions.find(name); it != c.custom_seasonality_conditions.end())
      condition = it->second;
    seasonal(name, CustomBasis{spec.first}, spec.second, condition);
  }
  for (const auto& [name, values] : c.events)
    for (std::int32_t v : values)
      specs.push_back(EventSpec{"event:" + name + ":" + std::to_string(v), c.event_mode, c.event_global_local});
  // A regressor keeps its plain name, without a prefix, because that name is also its key in the
  // covariate rows.
  for (const auto& [name, mode] : c.future_regressors)
    specs.push_back(RegressorSpec{name, mode, c.regressor_global_local});
  return specs;
}

NeuralResult<NeuralPanelDesign> build_neural_panel_design(const fc::ForecastFrame& frame,
                                                          const NeuralPanelConfig& config) {
  NeuralPanelConfig checked = config;
  VL_CHECK(validate_neural_panel_config(checked));
  const NeuralPanelConfig& c = checked;
  // A lagged regressor reaches back from the first forecast row; more lags
  // than n_lags would read rows before the series starts.
  for (const auto& [name, lags] : c.lagged_regressors)
    if (lags > c.n_lags)
      return neural_error("lagged regressor '" + name + "' has " + std::to_string(lags) +
                          " lags, more than n_lags=" + std::to_string(c.n_lags));
  NeuralPanelDesign d;
  d.future_feature_specs = build_future_feature_specs(c);
  for (const auto& s : d.future_feature_specs) d.feature_names.push_back(spec_name(s));
  d.series_ids = frame.series_ids();
  const auto& rows = frame.rows();
  // The sum saturates instead of wrapping, so huge settings fail the length check below rather
  // than pass it with a small number.
  const std::uint64_t need =
      c.n_lags > UINT64_MAX - c.n_forecasts ? UINT64_MAX : c.n_lags + c.n_forecasts;
  std::size_t begin = 0;
  // The walk relies on a series' rows being adjacent and on the series appearing in the frame in
  // the order of series_ids.
  for (const auto& id : d.series_ids) {
    std::size_t end = begin;
    while (end < rows.size() && rows[end].series_id == id) ++end;
    const std::uint64_t n = end - begin;
    // This check also keeps the unsigned window count below from wrapping.
    if (n < need)
      return neural_error("series '" + id + "' needs at least " + std::to_string(need) + " rows for n_lags=" +
                          std::to_string(c.n_lags) + " and n_forecasts=" + std::to_string(c.n_forecasts));
    // At least one target is kept even when n_lags is 0.
    const std::uint64_t tail = std::min<std::uint64_t>(std::max<std::uint64_t>(c.n_lags, 1), n);
    auto& tails = d.raw_target_tails[id];
    tails.clear();
    for (std::size_t i = end - tail; i < end; ++i) tails.push_back(rows[i].target);
    // With 10 rows, 3 lags and 2 forecasts, need is 5 and there are 6 windows; the last starts at
    // row 5 and ends on row 9.
    const std::uint64_t count = n - need + 1;
    // Each row's feature values once, shared by the windows that cover it.
    auto& row_features = d.row_features.emplace_back(n);
    std::uint64_t computed = 0;
    for (std::uint64_t v = 0; v < count; ++v) {
      if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
      NeuralPanelWindow w;
      w.series_id = id;
      w.start = v;
      w.index_in_series = v;
      w.series_windows = count;
      // The series' entry was appended just above, so the last index is its own.
      w.series_index = d.row_features.size() - 1;
      for (const auto& [name, lags] : c.lagged_regressors) {
        auto& values = w.lagged_windows[name];
        // Values run from oldest to newest and end at the last lag row: 5 lags with 2 for this
        // regressor read rows 3 and 4 of the first window. The check on n_lags above keeps the
        // subtraction from going below 0.
        for (std::uint64_t r = v + c.n_lags - lags; r < v + c.n_lags; ++r) {
          const auto& row = rows[begin + r];
          auto it = row.covariates.find(name);
          if (it == row.covariates.end())
            return neural_error("missing required covariate '" + name + "' for series " + row.series_id + " at " +
                                fc::format_timestamp_message(row.timestamp));
          values.push_back(it->second);
        }
      }
      // The first window fills its whole range and each later one adds a single row. The last
      // window ends on the series' last row, so no row is left without values.
      for (; computed < v + need; ++computed)
        for (const auto& spec : d.future_feature_specs)
          row_features[computed].push_back(VL_TRY(training_value(spec, rows[begin + computed], c)));
      for (std::uint64_t i = 0; i < c.n_lags; ++i) w.inputs.push_back(rows[begin + v + i].target);
      for (std::uint64_t i = 0; i < c.n_forecasts; ++i) w.targets.push_back(rows[begin + v + c.n_lags + i].target);
      // Windows are stored series by series, oldest first, which gives the feature fit the
      // adjacent steps it requires.
      d.windows.push_back(std::move(w));
    }
    begin = end;
  }
  return d;
}

}  // namespace venlora::neural::panel
