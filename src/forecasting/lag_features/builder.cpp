/*
 * Turns target histories into feature rows whose columns follow builder.feature_names. Training
 * groups the rows by series, builds the series in parallel and tries each position; the single-row
 * path finds one position from a timestamp. Both end in compute_features, where position t means
 * that the first t targets are history. An empty result means too little history: training skips
 * that position, while build_lag_feature_row reports an error. Non-finite statistics and missing
 * or non-finite covariates are errors on both paths.
 */
#include "forecasting/lag_features/builder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "support/parallel.hpp"

namespace venlora::forecasting {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

std::optional<double> lookup(const std::map<std::string, double>& m, const std::string& name) {
  auto it = m.find(name);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

// Window sums and EWM values come from prefix sums in the training path and
// from direct summation in the single-row path; everything else is shared.
struct TargetAccess {
  std::span<const double> y;                       // at least t values
  std::span<const double> prefix;                  // training: n + 1 prefix sums; empty otherwise
  const std::vector<std::vector<double>>* ewm = nullptr;  // training: one path per percent

  // Mean of the m targets before t, which needs 0 < m <= t. With y = 1, 2, 3, 4 the prefix is 0,
  // 1, 3, 6, 10, so t = 4 and m = 2 give (10 - 3) / 2 = 3.5. The prefix holds n + 1 entries, so it
  // is non-empty in training even for an empty series.
  double window_mean(std::size_t t, std::size_t m) const {
    if (!prefix.empty()) return (prefix[t] - prefix[t - m]) / static_cast<double>(m);
    double s = 0.0;
    for (std::size_t i = t - m; i < t; ++i) s += y[i];
    return s / static_cast<double>(m);
  }
  // Starts from y[0], so t must be at least 1. With alpha 0.5 and targets 2, 4 the value at t = 2
  // is 3. index selects the path in training, alpha is used in direct summation.
  double ewm_value(std::size_t index, std::size_t t, double alpha) const {
    if (ewm) return (*ewm)[index][t];
    double e = y[0];
    for (std::size_t i = 1; i < t; ++i) e = alpha * y[i] + (1.0 - alpha) * e;
    return e;
  }
};

template <class CovariateSource>
CoreResult<std::optional<std::vector<double>>> compute_features(const LagFeatureBuilder& builder,
                                                                std::string_view series_id, const TargetAccess& ys,
                                                                std::size_t t, const Timestamp& timestamp,
                                                                CovariateSource&& covariate) {
  // The blocks below must append in the order in which feature_names lists the columns; moving a
  // block would mislabel values without changing the row length.
  const auto& c = builder.config;
  const auto& y = ys.y;
  std::vector<double> out;
  out.reserve(builder.feature_names.size());
  using Row = std::optional<std::vector<double>>;
  auto not_finite = [&](const char* what) { return invalid_input(fmt::format("{} for series {} is not finite", what, series_id)); };

  // A lag must be at least 1, since y[t - 0] is the target being predicted and not history.
  for (auto l : c.lags) {
    if (t < l) return Row{};
    out.push_back(y[t - l]);
  }
  for (auto w : c.rolling_mean_windows) {
    if (t < w) return Row{};
    double v = ys.window_mean(t, w);
    if (!std::isfinite(v)) return not_finite("rolling mean");
    out.push_back(v);
  }
  for (auto w : c.partial_rolling_mean_windows) {
    if (t == 0) return Row{};
    // The window shrinks to what exists: with t = 2 and w = 7 it averages two values. Only an
    // empty history leaves the row out.
    double v = ys.window_mean(t, std::min(t, w));
    if (!std::isfinite(v)) return not_finite("partial rolling mean");
    out.push_back(v);
  }
  for (auto w : c.rolling_std_windows) {
    if (t < w) return Row{};
    double mean = 0.0;
    for (std::size_t i = t - w; i < t; ++i) mean += y[i];
    mean /= static_cast<double>(w);
    double ss = 0.0;
    for (std::size_t i = t - w; i < t; ++i) ss += (y[i] - mean) * (y[i] - mean);
    // Divides by w, not w - 1: targets 2 and 4 have mean 3 and squared deviations summing to 2, so
    // the result is 1. A window of one gives 0.
    double v = std::sqrt(ss / static_cast<double>(w));
    if (!std::isfinite(v)) return not_finite("rolling standard deviation");
    out.push_back(v);
  }
  for (auto w : c.rolling_min_windows) {
    if (t < w) return Row{};
    // Starting from infinity lets the finite check below also catch a window in which no value was
    // smaller. A NaN target fails the comparison and is passed over.
    double v = kInfinity;
    for (std::size_t i = t - w; i < t; ++i)
      if (y[i] < v) v = y[i];
    if (!std::isfinite(v)) return not_finite("rolling minimum");
    out.push_back(v);
  }
  for (auto w : c.rolling_max_windows) {
    if (t < w) return Row{};
    double v = -kInfinity;
    for (std::size_t i = t - w; i < t; ++i)
      if (y[i] > v) v = y[i];
    if (!std::isfinite(v)) return not_finite("rolling maximum");
    out.push_back(v);
  }
  for (std::size_t k = 0; k < c.ewm_alpha_percents.size(); ++k) {
    if (t == 0) return Row{};
    double v = ys.ewm_value(k, t, static_cast<double>(c.ewm_alpha_percents[k]) / 100.0);
    if (!std::isfinite(v)) return not_finite("exponentially weighted mean");
    out.push_back(v);
  }
  for (auto d : c.difference_lags) {
    // The older value is y[t - 1 - d], so d may be at most t - 1. With t = 5 and d = 2 this is
    // y[4] - y[2].
    if (d >= t) return Row{};
    double v = y[t - 1] - y[t - 1 - d];
    if (!std::isfinite(v)) return not_finite("lag delta");
    out.push_back(v);
  }
  for (auto w : c.rolling_trend_windows) {
    // A window below 2 has no slope and would divide by zero; it gives an empty row at every t.
    // The slope uses just the two end points: 10, 50, 14 with w = 3 gives (14 - 10) / 2 = 2.
    if (w < 2 || t < w) return Row{};
    double v = (y[t - 1] - y[t - w]) / static_cast<double>(w - 1);
    if (!std::isfinite(v)) return not_finite("rolling trend");
    out.push_back(v);
  }
  // The bounds are kept as indices, not iterators, so they remain valid while out grows; the
  // interactions at the end read these columns back.
  const std::size_t calendar_begin = out.size();
  for (const auto& f : c.calendar_features) out.push_back(f.value(timestamp, t));
  const std::size_t calendar_end = out.size();

  auto covariate_of = [&](const std::string& name) -> CoreResult<double> {
    std::optional<double> v = covariate(name);
    // Unlike short history, a missing covariate is an error. The history checks come first, so a
    // position they reject is dropped before its covariates are looked up.
    if (!v) return invalid_input(fmt::format("missing covariate {} for series {}", name, series_id));
    if (!std::isfinite(*v)) return invalid_input(fmt::format("covariate {} for series {} is not finite", name, series_id));
    return *v;
  };
  const std::size_t covariate_begin = out.size();
  for (const auto& name : c.covariate_features) out.push_back(VL_TRY(covariate_of(name)));
  const std::size_t covariate_end = out.size();
  for (const auto& [name, levels] : c.covariate_indicator_values) {
    double v = VL_TRY(covariate_of(name));
    // One column per level, matched within an absolute 1e-12 so that rounding does not break
    // equality. A value that matches no level gives all zeros.
    for (double level : levels) out.push_back(std::fabs(v - level) <= 1e-12 ? 1.0 : 0.0);
  }
  const std::size_t indicator_end = out.size();
  // Covariates come first, then indicators, each multiplied by all calendar columns before the
  // next one. Two covariates, four indicators and three calendar columns add 6 + 12 = 18 columns.
  if (c.covariate_calendar_interactions) {
    for (std::size_t i = covariate_begin; i < covariate_end; ++i)
      for (std::size_t k = calendar_begin; k < calendar_end; ++k) out.push_back(out[i] * out[k]);
    for (std::size_t i = covariate_end; i < indicator_end; ++i)
      for (std::size_t k = calendar_begin; k < calendar_end; ++k) out.push_back(out[i] * out[k]);
  }
  VL_ASSERT(out.size() == builder.feature_names.size(), "lag feature row length differs from its column names");
  return Row{std::move(out)};
}

// Takes the rows in the order given and does not sort them, so they must already be in time order
// for a lag to mean an earlier moment.
CoreResult<std::vector<LagTrainingRow>> build_series_rows(const LagFeatureBuilder& builder, const std::string& series_id,
                                                          const std::vector<ForecastRow>& rows) {
  const std::size_t n = rows.size();
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) y[i] = rows[i].target;
  std::vector<double> prefix(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + y[i];
  std::vector<std::vector<double>> ewm;
  for (auto p : builder.config.ewm_alpha_percents) {
    double alpha = static_cast<double>(p) / 100.0;
    // Entry k covers the first k targets, matching position t. Entry 0 has no value; the t == 0
    // check in compute_features returns before it could be read.
    std::vector<double> e(n + 1, std::numeric_limits<double>::quiet_NaN());
    if (n > 0) e[1] = y[0];
    for (std::size_t k = 2; k <= n; ++k) e[k] = e[k - 1] * (1.0 - alpha) + y[k - 1] * alpha;
    ewm.push_back(std::move(e));
  }
  // The access object only refers to y, prefix and ewm, which therefore have to outlive the loop
  // below.
  TargetAccess access{y, prefix, &ewm};
  std::vector<LagTrainingRow> out;
  std::span<const ForecastRow> view(rows);
  for (std::size_t t = 0; t < n; ++t) {
    auto features = VL_TRY(compute_features(builder, series_id, access, t, rows[t].timestamp,
                                            [&](const std::string& name) { return covariate_value_at(view, t, name); }));
    if (!features) continue;
    out.push_back(LagTrainingRow{series_id, std::move(*features), y[t], rows[t].timestamp});
  }
  return out;
}

}  // namespace

std::map<std::string, std::vector<ForecastRow>> collect_series_ids(std::span<const ForecastRow> rows) {
  std::map<std::string, std::vector<ForecastRow>> groups;
  for (const auto& r : rows) groups[r.series_id].push_back(r);
  return groups;
}

// Looks at row t and then one row back, separately for each name, so one feature row may mix both
// sources. It goes no further back, and t must be a valid index.
std::optional<double> covariate_value_at(std::span<const ForecastRow> rows, std::size_t t, const std::string& name) {
  if (auto v = lookup(rows[t].covariates, name)) return v;
  if (t > 0) return lookup(rows[t - 1].covariates, name);
  return std::nullopt;
}

CoreResult<std::vector<LagTrainingRow>> build_lag_training_rows(const LagFeatureBuilder& builder,
                                                                std::span<const ForecastRow> rows) {
  auto groups = collect_series_ids(rows);
  // The map has no index access, so pointers to its entries give the parallel loop one. They stay
  // valid because groups is not changed afterwards. The map's key order also fixes the output
  // order, whichever series finishes first.
  std::vector<const std::pair<const std::string, std::vector<ForecastRow>>*> series;
  series.reserve(groups.size());
  for (const auto& g : groups) series.push_back(&g);
  // One slot per series, filled in parallel and joined in series order.
  auto parts = VL_TRY(parallel::try_map(series.size(), [&](std::size_t i) {
    return build_series_rows(builder, series[i]->first, series[i]->second);
  }));
  std::vector<LagTrainingRow> out;
  for (auto& part : parts) out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  return out;
}

CoreResult<std::optional<std::vector<double>>> lag_features_at(const LagFeatureBuilder& builder,
                                                               std::string_view series_id,
                                                               std::span<const ForecastRow> history, std::size_t t,
                                                               const Timestamp& timestamp, const ForecastRow* current) {
  VL_ASSERT(t <= history.size(), "lag feature position beyond its history");
  // Copies just the targets before t, so later history cannot enter the features.
  std::vector<double> y(t);
  for (std::size_t i = 0; i < t; ++i) y[i] = history[i].target;
  TargetAccess access{y, {}, nullptr};
  const std::map<std::string, double>* source = nullptr;
  // When current is given it is the sole source, and a name it lacks is reported as missing.
  // Otherwise the row before t supplies the values; at t = 0 there is none and each lookup comes
  // back empty.
  if (current)
    source = &current->covariates;
  else if (t > 0)
    source = &history[t - 1].covariates;
  return compute_features(builder, series_id, access, t, timestamp, [&](const std::string& name) -> std::optional<double> {
    if (!source) return std::nullopt;
    return lookup(*source, name);
  });
}

CoreResult<std::vector<double>> build_lag_feature_row(const LagFeatureBuilder& builder, std::string_view series_id,
                                                      std::span<const ForecastRow> history, const Timestamp& timestamp,
                                                      const std::map<std::string, double>* covariates) {
  if (history.empty()) return invalid_input(fmt::format("series {} has no history for lag features", series_id));
  for (const auto& r : history)
    if (r.series_id != series_id)
      return invalid_input(fmt::format("history for series {} contains another series", series_id));
  // The binary search below depends on this order. Equal timestamps are refused as well, since
  // they would leave the position of a lag ambiguous.
  for (std::size_t i = 1; i < history.size(); ++i)
    if (!(history[i - 1].timestamp < history[i].timestamp))
      return invalid_input(fmt::format("history for series {} must be strictly sorted by timestamp", series_id));
  auto first_at_or_after = std::lower_bound(history.begin(), history.end(), timestamp,
                                            [](const ForecastRow& r, const Timestamp& ts) { return r.timestamp < ts; });
  // Counts the rows strictly before the timestamp. With history at days 1, 2 and 3, day 3 gives t
  // = 2, leaving out that day's own target, and day 5 gives t = 3.
  std::size_t t = static_cast<std::size_t>(first_at_or_after - history.begin());
  std::optional<ForecastRow> current;
  // The 0.0 target is a filler that is not read: lag_features_at takes only the covariates from
  // this row.
  if (covariates) current = ForecastRow{std::string(series_id), timestamp, 0.0, *covariates};
  auto features = VL_TRY(lag_features_at(builder, series_id, history, t, timestamp, current ? &*current : nullptr));
  if (!features)
    return invalid_input(fmt::format("series {} does not have enough prior history for lag features", series_id));
  return std::move(*features);
}

}  // namespace venlora::forecasting
