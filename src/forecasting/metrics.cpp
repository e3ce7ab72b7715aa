/*
 * Scores point forecasts along two separate paths. evaluate_forecast_metrics joins predictions to
 * actual values by key through hash tables, accepts them only when the two sides match one to one,
 * and gathers its error sums in the same pass. competition_forecast_metrics pairs plain arrays by
 * position instead. Each path has its own helper that turns training data into the scale its MASE
 * divides by, and input that fails a check comes back as an error in place of a metric set.
 */
#include "forecasting/metrics.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "support/json/write.hpp"

namespace venlora::forecasting {

namespace {

// The series id is a view into the row the key was made from, so a key, and a table holding it,
// must not outlive those rows.
struct MatchKey {
  std::string_view series_id;
  Timestamp timestamp;
  std::uint64_t horizon;
  friend bool operator==(const MatchKey&, const MatchKey&) = default;
};

struct MatchKeyHash {
  std::size_t operator()(const MatchKey& k) const {
    std::size_t h = std::hash<std::string_view>{}(k.series_id);
    // Each step folds in the running hash, so the order of the fields counts: days 1 with horizon
    // 2 does not cancel against days 2 with horizon 1, as a plain xor of the two would.
    auto mix = [&h](std::uint64_t v) { h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(static_cast<std::uint64_t>(static_cast<std::int64_t>(k.timestamp.days)));
    mix(static_cast<std::uint64_t>(k.timestamp.nanos_of_day));
    mix(k.horizon);
    return h;
  }
};

std::string describe(const MatchKey& k) {
  return fmt::format("for series {}, timestamp {}, horizon {}", k.series_id, format_timestamp_message(k.timestamp),
                     k.horizon);
}

// Pools the absolute seasonal differences of all series before dividing, so a long series weighs
// more than a short one. With s = 1, series 1, 3, 6 and series 10, 14 give (2 + 3 + 4) / 3 = 3,
// not the mean of the two series' means, 3.25.
CoreResult<double> mase_scale(std::span<const ForecastActual> training, std::uint64_t s) {
  if (s == 0) return invalid_input("MASE seasonality must be positive");
  if (training.empty()) return invalid_input("MASE requires training actuals");
  std::map<std::string_view, std::vector<const ForecastActual*>> groups;
  for (const auto& row : training) {
    // Tested for every row, so a non-finite value fails the call even in a series too short to
    // yield a difference.
    if (!std::isfinite(row.actual)) return invalid_input("training actual values must be finite");
    groups[row.series_id].push_back(&row);
  }
  double sum = 0.0;
  std::uint64_t count = 0;
  for (auto& [id, rows] : groups) {
    // Differences are taken by position after this sort, so training rows may arrive in any order.
    // Gaps in the timestamps are not filled: s counts rows, not elapsed time.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ForecastActual* a, const ForecastActual* b) { return a->timestamp < b->timestamp; });
    // Besides having no difference to give, a series this short would make the unsigned
    // rows.size() - s below wrap round.
    if (rows.size() <= s) continue;
    for (std::size_t i = 0; i + s < rows.size(); ++i) sum += std::fabs(rows[i + s]->actual - rows[i]->actual);
    count += rows.size() - s;
  }
  if (count == 0) return invalid_input("MASE requires more training rows than the seasonality");
  double scale = sum / static_cast<double>(count);
  // A history that repeats exactly every s rows has no naive error, and the caller divides by this
  // scale.
  if (scale == 0.0) return invalid_input("MASE scale must be non-zero");
  return scale;
}

void write_optional(json::Writer& w, std::string_view key, const std::optional<double>& v) {
  if (v)
    w.field_f64(key, *v);
  else
    w.field_null(key);
}

}  // namespace

// Writes one whole object into the caller's writer, so a set can also be nested inside a larger
// document.
void ForecastMetricSet::write(json::Writer& w) const {
  w.begin_object();
  w.field_f64("mae", mae);
  w.field_f64("rmse", rmse);
  w.field_f64("normalized_rmse", normalized_rmse);
  w.field_f64("wape", wape);
  w.field_f64("smape", smape);
  w.field_f64("bias", bias);
  write_optional(w, "mase", mase);
  w.end_object();
}

std::string ForecastMetricSet::serialize() const {
  std::string out;
  json::Writer w(out);
  write(w);
  return out;
}

CoreResult<ForecastMetricSet> evaluate_forecast_metrics(const ForecastResult& forecast,
                                                        std::span<const ForecastActual> actuals,
                                                        std::span<const ForecastActual> training_actuals,
                                                        std::optional<std::uint64_t> mase_seasonality) {
  if (actuals.empty()) return invalid_input("forecast metrics require at least one actual value");
  std::unordered_map<MatchKey, std::size_t, MatchKeyHash> index;
  index.reserve(forecast.predictions.size());
  for (std::size_t i = 0; i < forecast.predictions.size(); ++i) {
    const auto& p = forecast.predictions[i];
    MatchKey key{p.series_id, p.timestamp, p.horizon};
    // The key leaves out the model, so two models predicting the same series, timestamp and
    // horizon are refused here as duplicates.
    if (!index.emplace(key, i).second) return invalid_input("duplicate forecast " + describe(key));
  }
  std::unordered_set<MatchKey, MatchKeyHash> seen;
  seen.reserve(actuals.size());
  // Marks the predictions an actual value has claimed. Unique keys on both sides, a prediction for
  // every actual and no unmarked prediction at the end together make the match one to one.
  std::vector<char> matched(forecast.predictions.size(), 0);
  double abs_sum = 0.0, signed_sum = 0.0, sq_sum = 0.0, abs_actual_sum = 0.0, sym_sum = 0.0;
  std::uint64_t sym_count = 0;
  for (const auto& row : actuals) {
    if (!std::isfinite(row.actual)) return invalid_input("actual forecast values must be finite");
    MatchKey key{row.series_id, row.timestamp, row.horizon};
    if (!seen.insert(key).second) return invalid_input("duplicate actual " + describe(key));
    auto it = index.find(key);
    if (it == index.end()) return invalid_input("missing forecast " + describe(key));
    matched[it->second] = 1;
    double p = forecast.predictions[it->second].mean;
    double a = row.actual;
    // Forecast minus actual, so a positive bias means forecasting too high. Forecasts 5 and 3
    // against actuals of 4 give bias 0 but mae 1.
    double e = p - a;
    double d = std::fabs(p) + std::fabs(a);
    abs_sum += std::fabs(e);
    signed_sum += e;
    sq_sum += e * e;
    abs_actual_sum += std::fabs(a);
    // A pair of two zeros has no defined ratio and is left out of the mean, not counted as a
    // perfect term: the pairs (0, 0) and (3, 1) give 2 x 2 / 4 = 1, not 0.5.
    if (d > 0.0) {
      sym_sum += 2.0 * std::fabs(e) / d;
      ++sym_count;
    }
  }
  for (std::size_t i = 0; i < matched.size(); ++i) {
    if (!matched[i]) {
      const auto& p = forecast.predictions[i];
      return invalid_input("forecast has no matching actual " + describe(MatchKey{p.series_id, p.timestamp, p.horizon}));
    }
  }
  const double n = static_cast<double>(actuals.size());
  ForecastMetricSet m;
  m.mae = abs_sum / n;
  m.rmse = std::sqrt(sq_sum / n);
  double mean_abs_actual = abs_actual_sum / n;
  // When all actual values are zero, an exact forecast scores 0 and any other is divided by a tiny
  // floor: an rmse of 2 becomes 2e12.
  m.normalized_rmse = mean_abs_actual > 0.0 ? m.rmse / mean_abs_actual : (sq_sum != 0.0 ? m.rmse / 1e-12 : 0.0);
  // With nothing to divide by, a wrong forecast must not score as perfect:
  // the undivided error sum, as the intermittent validation loss has it.
  m.wape = abs_actual_sum > 0.0 ? abs_sum / abs_actual_sum : abs_sum;
  m.smape = sym_count > 0 ? sym_sum / static_cast<double>(sym_count) : 0.0;
  m.bias = signed_sum / n;
  // Training rows are read only when a seasonality is given; otherwise they go unchecked and mase
  // stays empty.
  if (mase_seasonality) {
    double scale = VL_TRY(mase_scale(training_actuals, *mase_seasonality));
    m.mase = m.mae / scale;
  }
  return m;
}

std::string CompetitionForecastMetrics::serialize() const {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.field_f64("smape", smape);
  w.field_f64("mase", mase);
  write_optional(w, "smape_ratio_to_baseline", smape_ratio_to_baseline);
  write_optional(w, "mase_ratio_to_baseline", mase_ratio_to_baseline);
  write_optional(w, "owa", owa);
  w.end_object();
  return out;
}

// The values of each series must already be in time order, since nothing here carries a timestamp
// to sort by.
CoreResult<double> competition_mase_scale(std::span<const std::vector<double>> training_series,
                                          std::uint64_t seasonality) {
  if (seasonality == 0) return invalid_input("competition seasonality must be positive");
  if (training_series.empty()) return invalid_input("competition MASE requires training series");
  double sum = 0.0;
  std::uint64_t count = 0;
  for (const auto& y : training_series) {
    for (double v : y)
      if (!std::isfinite(v)) return invalid_input("M-competition training values must be finite");
    if (y.size() <= seasonality) continue;
    for (std::size_t i = 0; i + seasonality < y.size(); ++i) sum += std::fabs(y[i + seasonality] - y[i]);
    count += y.size() - seasonality;
  }
  if (count == 0) return invalid_input("M-competition MASE requires more training rows than the seasonality");
  double scale = sum / static_cast<double>(count);
  // Written as a negation so that a NaN scale would be refused along with zero.
  if (!(scale > 0.0)) return invalid_input("M-competition MASE scale is zero");
  return scale;
}

CoreResult<CompetitionForecastMetrics> competition_forecast_metrics(
    std::span<const std::vector<double>> training_series, std::span<const double> actuals,
    std::span<const double> forecasts, std::uint64_t seasonality,
    std::optional<std::pair<double, double>> baseline) {
  if (seasonality == 0) return invalid_input("competition seasonality must be positive");
  if (actuals.empty()) return invalid_input("competition metrics require at least one actual value");
  if (forecasts.size() != actuals.size()) return invalid_input("competition actual and forecast lengths must match");
  auto all_finite = [](std::span<const double> v) { return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); }); };
  if (!all_finite(actuals) || !all_finite(forecasts))
    return invalid_input("competition actual and forecast values must be finite");
  double abs_sum = 0.0, sym_sum = 0.0;
  std::uint64_t sym_count = 0;
  for (std::size_t i = 0; i < actuals.size(); ++i) {
    double a = actuals[i], f = forecasts[i];
    double d = std::fabs(a) + std::fabs(f);
    abs_sum += std::fabs(a - f);
    if (d > 0.0) {
      sym_sum += 2.0 * std::fabs(a - f) / d;
      ++sym_count;
    }
  }
  CompetitionForecastMetrics m;
  m.smape = sym_count > 0 ? sym_sum / static_cast<double>(sym_count) : 0.0;
  double scale = VL_TRY(competition_mase_scale(training_series, seasonality));
  // The absolute error is averaged over all points of the flat arrays, whichever series they
  // belong to; a mean error of 2 on a scale of 4 gives 0.5.
  m.mase = (abs_sum / static_cast<double>(actuals.size())) / scale;
  if (baseline) {
    // The pair holds the baseline's sMAPE first and its MASE second; swapping them would go
    // unnoticed.
    auto [bs, bm] = *baseline;
    if (!std::isfinite(bs) || !std::isfinite(bm) || bs < 0.0 || bm < 0.0)
      return invalid_input("competition baseline metrics must be finite and non-negative");
    // The floor keeps the ratios defined for a baseline of exactly zero, at the price of very
    // large values.
    m.smape_ratio_to_baseline = m.smape / std::max(bs, 1e-12);
    m.mase_ratio_to_baseline = m.mase / std::max(bm, 1e-12);
    // Below 1 means better than the baseline on average: sMAPE 0.1 against 0.2 and MASE 0.9
    // against 1.2 give (0.5 + 0.75) / 2 = 0.625.
    m.owa = 0.5 * (*m.smape_ratio_to_baseline + *m.mase_ratio_to_baseline);
  }
  return m;
}

}  // namespace venlora::forecasting
