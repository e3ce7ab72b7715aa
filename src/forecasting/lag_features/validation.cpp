/*
 * Checks a lag feature configuration and derives from it the ordered column names, the lookback
 * and the JSON value. lag_feature_builder runs the checks first and builds names only from a
 * configuration that passed, returning both together. The order in which names are appended is the
 * column order that feature rows have to follow. The lookback and the JSON value read the
 * configuration directly and work without a prior check.
 */
#include "forecasting/lag_features/validation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

namespace venlora::forecasting {

namespace {

bool any_zero(const std::vector<std::size_t>& v) { return std::find(v.begin(), v.end(), 0u) != v.end(); }

Status<CoreError> validate(const LagFeatureConfig& c) {
  // The interactions flag is left out of this test on purpose of counting: it multiplies existing
  // columns and yields none by itself.
  if (c.lags.empty() && c.rolling_mean_windows.empty() && c.partial_rolling_mean_windows.empty() &&
      c.rolling_std_windows.empty() && c.rolling_min_windows.empty() && c.rolling_max_windows.empty() &&
      c.ewm_alpha_percents.empty() && c.difference_lags.empty() && c.rolling_trend_windows.empty() &&
      c.calendar_features.empty() && c.covariate_features.empty() && c.covariate_indicator_values.empty())
    return invalid_input("lag feature config must contain at least one feature");
  if (any_zero(c.lags)) return invalid_input("target lags must be positive");
  if (any_zero(c.rolling_mean_windows)) return invalid_input("rolling mean windows must be positive");
  if (any_zero(c.partial_rolling_mean_windows)) return invalid_input("partial rolling mean windows must be positive");
  if (any_zero(c.rolling_std_windows)) return invalid_input("rolling standard deviation windows must be positive");
  if (any_zero(c.rolling_min_windows)) return invalid_input("rolling minimum windows must be positive");
  if (any_zero(c.rolling_max_windows)) return invalid_input("rolling maximum windows must be positive");
  for (auto p : c.ewm_alpha_percents)
    if (p < 1 || p > 100) return invalid_input("EWM alpha percents must be in 1..=100");
  if (any_zero(c.difference_lags)) return invalid_input("difference lags must be positive");
  for (auto w : c.rolling_trend_windows)
    if (w < 2) return invalid_input("rolling trend windows must be at least 2");
  // The column name of an elapsed phase does not contain its period, so phases of 7 and 12 would
  // both be called calendar_elapsed_phase; hence the limit of one.
  std::size_t phases = 0;
  for (const auto& f : c.calendar_features) {
    if (f.kind != CalendarFeature::Kind::kElapsedPhase) continue;
    if (f.period < 2) return invalid_input("elapsed calendar phase periods must be at least 2");
    ++phases;
  }
  if (phases > 1) return invalid_input("at most one elapsed calendar phase period is supported");
  // The views point into the strings of the configuration, which outlives this set, so no name is
  // copied.
  std::unordered_set<std::string_view> names;
  for (const auto& name : c.covariate_features) {
    if (name.empty()) return invalid_input("covariate feature names must not be empty");
    if (!names.insert(name).second) return invalid_input("covariate feature names must be unique");
  }
  for (const auto& [name, levels] : c.covariate_indicator_values) {
    if (name.empty()) return invalid_input("covariate indicator names must not be empty");
    if (levels.empty()) return invalid_input(fmt::format("covariate indicator {} must include at least one value", name));
    for (std::size_t i = 0; i < levels.size(); ++i) {
      // Finiteness has to be tested before the comparison below: a NaN difference is not <= 1e-12,
      // so two NaN levels would pass as distinct.
      if (!std::isfinite(levels[i])) return invalid_input(fmt::format("covariate indicator {} values must be finite", name));
      // Compares with the earlier levels by tolerance, not equality: 1 and 1 + 1e-13 count as the
      // same level. A set of exact values would miss that pair.
      for (std::size_t j = 0; j < i; ++j)
        if (std::fabs(levels[i] - levels[j]) <= 1e-12)
          return invalid_input(fmt::format("covariate indicator {} values must be unique", name));
    }
  }
  return {};
}

// Serves to reserve space for the names, so it follows the same groups as lag_feature_builder.
// With 2 covariates, 3 indicator levels and 4 calendar features, interactions add (2 + 3) * 4 = 20
// columns.
std::size_t column_count(const LagFeatureConfig& c) {
  std::size_t levels = 0;
  for (const auto& [name, v] : c.covariate_indicator_values) levels += v.size();
  std::size_t n = c.lags.size() + c.rolling_mean_windows.size() + c.partial_rolling_mean_windows.size() +
                  c.rolling_std_windows.size() + c.rolling_min_windows.size() + c.rolling_max_windows.size() +
                  c.ewm_alpha_percents.size() + c.difference_lags.size() + c.rolling_trend_windows.size() +
                  c.calendar_features.size() + c.covariate_features.size() + levels;
  if (c.covariate_calendar_interactions) n += (c.covariate_features.size() + levels) * c.calendar_features.size();
  return n;
}

// Widening to one 64-bit type lets the std::uint8_t percents and the std::size_t windows share
// this path as plain numbers.
template <class T>
json::Value integer_array(const std::vector<T>& v) {
  json::Array out;
  out.reserve(v.size());
  for (auto x : v) out.emplace_back(static_cast<std::uint64_t>(x));
  return json::Value(std::move(out));
}

}  // namespace

std::string indicator_level_label(double level) {
  // A level within 1e-12 of its truncated value prints without decimals, others with six. So -1.5
  // becomes "-1.500000" and then neg1p500000, which keeps the sign and the point out of the column
  // name.
  std::string text = std::fabs(level - std::trunc(level)) <= 1e-12 ? fmt::format("{:.0f}", level) : fmt::format("{:.6f}", level);
  std::string out;
  out.reserve(text.size() + 4);
  for (char ch : text) {
    if (ch == '-')
      out += "neg";
    else if (ch == '.')
      out.push_back('p');
    else
      out.push_back(ch);
  }
  return out;
}

std::vector<std::string> indicator_column_names(const std::map<std::string, std::vector<double>>& indicator_values) {
  std::vector<std::string> names;
  for (const auto& [cov, levels] : indicator_values)
    for (double v : levels) names.push_back("covariate_" + cov + "_is_" + indicator_level_label(v));
  return names;
}

// The first failed check is returned and no names are built. On success the configuration is moved
// into the result, so callers get the checked one back together with its names.
CoreResult<LagFeatureBuilder> lag_feature_builder(LagFeatureConfig config) {
  VL_CHECK(validate(config));
  // Refers to the parameter itself, which is moved from in the return statement; nothing may read
  // it after that.
  const auto& c = config;
  std::vector<std::string> names;
  names.reserve(column_count(c));
  auto numbered = [&names](const char* prefix, const std::vector<std::size_t>& v) {
    for (auto x : v) names.push_back(fmt::format("{}{}", prefix, x));
  };
  numbered("target_lag_", c.lags);
  numbered("target_roll_mean_", c.rolling_mean_windows);
  numbered("target_partial_roll_mean_", c.partial_rolling_mean_windows);
  numbered("target_roll_std_", c.rolling_std_windows);
  numbered("target_roll_min_", c.rolling_min_windows);
  numbered("target_roll_max_", c.rolling_max_windows);
  // Zero padding to three digits keeps the names equally long: 5 gives target_ewm_alpha_005 and
  // 100 gives target_ewm_alpha_100.
  for (auto p : c.ewm_alpha_percents) names.push_back(fmt::format("target_ewm_alpha_{:03}", p));
  numbered("target_delta_lag_", c.difference_lags);
  numbered("target_roll_trend_", c.rolling_trend_windows);
  for (const auto& f : c.calendar_features) names.emplace_back(f.column_name());
  for (const auto& cov : c.covariate_features) names.push_back("covariate_" + cov);
  // Kept in a list of its own because the names are needed twice: as plain columns and as the left
  // side of the interactions.
  const std::vector<std::string> indicator_names = indicator_column_names(c.covariate_indicator_values);
  names.insert(names.end(), indicator_names.begin(), indicator_names.end());
  // Plain covariates come first, then indicator levels, with the calendar feature changing
  // fastest. A covariate x with month and day gives covariate_x_x_calendar_month, then
  // covariate_x_x_calendar_day.
  if (c.covariate_calendar_interactions) {
    for (const auto& cov : c.covariate_features)
      for (const auto& f : c.calendar_features) names.push_back(fmt::format("covariate_{}_x_{}", cov, f.column_name()));
    for (const auto& n : indicator_names)
      for (const auto& f : c.calendar_features) names.push_back(fmt::format("{}_x_{}", n, f.column_name()));
  }
  return LagFeatureBuilder{std::move(config), std::move(names)};
}

std::size_t LagFeatureConfig::max_lookback() const {
  std::size_t l = 0;
  for (const auto* v : {&lags, &rolling_mean_windows, &rolling_std_windows, &rolling_min_windows, &rolling_max_windows,
                        &rolling_trend_windows})
    for (auto x : *v) l = std::max(l, x);
  // A difference over d rows has two ends and so needs d + 1 rows: lags {1, 7} alone give 7, and a
  // difference lag of 7 raises it to 8. The largest value is kept as it is, since adding one would
  // wrap to 0.
  for (auto d : difference_lags)
    l = std::max(l, d == std::numeric_limits<std::size_t>::max() ? d : d + 1);
  // Partial means and exponentially weighted means can start from a single earlier row, whatever
  // their window. Calendar and covariate features add no lookback, so a configuration of those
  // alone gives 0.
  if (!partial_rolling_mean_windows.empty() || !ewm_alpha_percents.empty()) l = std::max<std::size_t>(l, 1);
  return l;
}

json::Value LagFeatureConfig::to_json_value() const {
  json::Value out = json::Value::object();
  json::Array calendar;
  for (const auto& f : calendar_features) calendar.push_back(f.to_json_value());
  json::Array covariates;
  for (const auto& c : covariate_features) covariates.emplace_back(c);
  json::Value indicators = json::Value::object();
  for (const auto& [name, levels] : covariate_indicator_values) {
    json::Array values;
    for (double v : levels) values.emplace_back(v);
    indicators.set(name, json::Value(std::move(values)));
  }
  out.set("lags", integer_array(lags));
  out.set("rolling_mean_windows", integer_array(rolling_mean_windows));
  out.set("partial_rolling_mean_windows", integer_array(partial_rolling_mean_windows));
  out.set("rolling_std_windows", integer_array(rolling_std_windows));
  out.set("rolling_min_windows", integer_array(rolling_min_windows));
  out.set("rolling_max_windows", integer_array(rolling_max_windows));
  out.set("ewm_alpha_percents", integer_array(ewm_alpha_percents));
  out.set("calendar_features", json::Value(std::move(calendar)));
  out.set("difference_lags", integer_array(difference_lags));
  out.set("rolling_trend_windows", integer_array(rolling_trend_windows));
  out.set("covariate_features", json::Value(std::move(covariates)));
  out.set("covariate_indicator_values", std::move(indicators));
  out.set("covariate_calendar_interactions", covariate_calendar_interactions);
  return out;
}

}  // namespace venlora::forecasting
