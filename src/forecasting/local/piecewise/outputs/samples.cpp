// Posterior sample draws, and the sample and quantile documents. The samples
// document is written straight to text (it runs to millions of records) with
// exactly the text its generic value would have: members in byte order of
// their keys, compact, non-finite numbers as null.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "forecasting/local/fitted/predict_local_states.hpp"
#include "forecasting/local/fitted/series_map.hpp"
#include "forecasting/local/piecewise/forecaster.hpp"
#include "forecasting/local/piecewise/intervals.hpp"
#include "forecasting/local/piecewise/normal_quantile.hpp"
#include "forecasting/local/piecewise/outputs/outputs.hpp"
#include "support/json/write.hpp"
#include "support/random.hpp"

namespace venlora::forecasting::local {

namespace {

// One SplitMix64 step from y as a uniform in (0, 1).
double stream_uniform(std::uint64_t y) {
  const std::uint64_t z = SplitMix64(y).next_u64();
  // The shift keeps the top 53 bits, as many as a double holds exactly. The added half lifts the
  // smallest result from 0 to 2^-54, so a zero draw does not turn into minus infinity in
  // normal_quantile.
  return (static_cast<double>(z >> 11) + 0.5) * 0x1.0p-53;
}

double residual_level(const FittedPiecewiseLinearSeasonalSeries& s) { return piecewise_root_mean_square(s.residuals); }

// What one step of a series shares among its draws and levels.
struct StepState {
  Timestamp timestamp;
  LogisticBounds bounds;
  PiecewisePointEstimate estimate;
  std::vector<double> trend_response;  // per draw, possibly empty
  std::vector<double> trend_linear;    // per draw, possibly empty
};

// Does the work that depends on the step but not on the draw or level, so the callers run it once
// per step. Each stage feeds the next: the timestamp gives t, the bounds go into the estimate, and
// its linear predictor goes into the trend deviations. buffer is scratch space reused from step to
// step.
CoreResult<StepState> prepare_step(const PiecewiseSeriesView& view, ForecastFrequency frequency, std::uint64_t k,
                                   std::uint64_t hash, std::vector<double>& buffer) {
  StepState st;
  st.timestamp = VL_TRY(frequency.step_timestamp(view.series.last_timestamp, k));
  const double t = elapsed_days(view.series.start_timestamp, st.timestamp);
  st.bounds = VL_TRY(resolve_logistic_floor_cap(RegressorLookup::future(&view.series_id, k), view.config));
  st.estimate = VL_TRY(evaluate_piecewise_trend(view, t, st.timestamp, k, st.bounds, buffer));
  st.trend_response = sample_trend_uncertainty(view, t, k, st.estimate.linear_predictor, st.bounds);
  // The linear-scale deviations serve only the logistic map.
  if (view.config.growth == PiecewiseLinearGrowth::kLogistic)
    if (double sigma = piecewise_trend_spread(view, t, k); sigma > 0.0)
      st.trend_linear = sample_interval_noise(view.config, hash, k, sigma, 0, view.config.uncertainty_samples);
  // With other growth, or a spread that is not above 0, trend_linear is still empty here and its
  // readers take it as no deviation.
  return st;
}

// An empty list stands for no trend uncertainty, so a missing entry counts as a deviation of 0
// instead of an index out of range.
double entry_or_zero(const std::vector<double>& v, std::uint64_t i) { return i < v.size() ? v[i] : 0.0; }

void append_field(std::string& out, std::string_view key_with_comma, double v) {
  out += key_with_comma;
  json::format_f64(v, out);
}

// Memory for `records` records of about `bytes` each, refused up front.
CoreResult<void> check_document_size(std::size_t series, std::uint64_t horizon, std::uint64_t per_step,
                                     std::uint64_t bytes) {
  // Multiplies up the bytes needed for one step and stops at the largest 64-bit value instead of
  // wrapping round to a small one that would pass the check. For 3 series, 1000 draws and 256
  // bytes that is 768000 per step; the horizon is handed over separately. The test for f != 0
  // guards the division.
  std::uint64_t per = bytes;
  for (std::uint64_t f : {static_cast<std::uint64_t>(series), per_step}) {
    if (f != 0 && per > std::numeric_limits<std::uint64_t>::max() / f) {
      per = std::numeric_limits<std::uint64_t>::max();
      break;
    }
    per *= f;
  }
  return check_forecast_steps_capacity(horizon, per);
}

// {"id": refusal, ...}: the series a document leaves out, and why.
json::Value bands_refused_value(const std::map<std::string, std::string>& bandless) {
  json::Value v = json::Value::object();
  for (const auto& [id, why] : bandless) v.set(id, json::Value(why));
  return v;
}

// The member as it stands first in the samples text, its comma included.
std::string bands_refused_member(const std::map<std::string, std::string>& bandless) {
  std::string out = "\"bands_refused\":";
  out += json::write_compact(bands_refused_value(bandless));
  out.push_back(',');
  return out;
}

}  // namespace

// Draws one residual and one coefficient deviate and combines them with the trend deviation.
// Without logistic growth everything adds up on the response scale; with it, the sum is formed on
// the linear scale and then mapped between floor and cap.
PiecewiseSampleDraw piecewise_sample_draw(const PiecewiseSampleInputs& in, std::uint64_t i, double trend_response,
                                          double trend_linear) {
  // Derived from the step, draw index, series and seed alone, with no generator state carried
  // between calls. The unsigned products may wrap, which is well defined. Any change to the mixing
  // changes every draw for a given seed.
  const std::uint64_t x =
      (in.h * 0x9E3779B97F4A7C15ull) ^ (i * 0xBF58476D1CE4E5B9ull) ^ in.series_hash ^ in.config.uncertainty_seed;
  // Two different constants split x into separate inputs, so the residual and the coefficient
  // deviate do not come from the same uniform.
  const double a = normal_quantile(stream_uniform(x ^ 0x8F6B3C2D19E0A457ull));
  const double b = normal_quantile(stream_uniform(x ^ 0x4D312F9AB875C913ull));
  PiecewiseSampleDraw d;
  d.mean = in.estimate.prediction;
  d.residual_draw = in.residual_scale * a;
  d.coefficient_draw = in.estimate.response_std * b;
  d.trend_draw = trend_response;
  if (in.config.growth != PiecewiseLinearGrowth::kLogistic) {
    // A mean of 100 with draws of 3, -1 and 0.5 gives 102.5, so here the reported parts add up to
    // the prediction.
    d.prediction = d.mean + d.residual_draw + d.coefficient_draw + trend_response;
    return d;
  }
  VL_ASSERT(in.bounds.has_cap, "validated logistic cap");
  // Reuses a and b, but scaled by the linear-scale spreads. The draws stored in d stay on the
  // response scale, so under logistic growth they need not add up to the prediction.
  const double z = in.estimate.linear_predictor + in.estimate.linear_std * b + in.series.transformed_residual_scale * a +
                   trend_linear;
  const double lo = in.bounds.floor, hi = in.bounds.cap;
  const double w = lo + (hi - lo) * stable_sigmoid(z);
  // Keeps the result slightly inside the bounds, since the sigmoid can round to exactly 0 or 1.
  // For floor 0 and cap 100 the margin is 1e-10, so a w of 100 becomes 100 - 1e-10. The second
  // argument is a lower limit for very narrow bands.
  const double margin = std::max(std::fabs(hi - lo) * 1e-12, 0x1.0p-52);
  // A NaN in w survives both clamps: max and min return their first argument when a comparison
  // with NaN is false.
  double v = w;
  if (!std::isnan(lo + margin)) v = std::max(v, lo + margin);
  if (!std::isnan(hi - margin)) v = std::min(v, hi - margin);
  d.prediction = v;
  return d;
}

// Returns pieces that form the document only when joined in order: a head that opens the records
// array, the text of each series with commas between, and an end that closes it.
CoreResult<std::vector<std::string>> PiecewiseLinearSeasonalForecaster::samples_json_parts(std::uint64_t horizon) const {
  if (horizon == 0) return invalid_input("forecast horizon must be positive");
  if (!fitted) return invalid_input("forecaster must be fitted before predict");
  const std::uint64_t n = config.uncertainty_samples;
  std::vector<std::string> parts;
  parts.emplace_back(
      "{\"columns\":[\"series_id\",\"timestamp\",\"horizon\",\"sample\",\"prediction\",\"mean\",\"residual_draw\","
      "\"coefficient_draw\",\"trend_draw\"],\"model\":\"piecewise_linear_seasonal\",\"records\":[");
  // With no samples configured the document is still complete, with an empty records array and a
  // sample_count of 0.
  if (n > 0) {
    VL_CHECK(check_document_size(fitted->series.size(), horizon, n, 256));
    const ForecastFrequency frequency = fitted->frame.frequency();
    const auto bandless = VL_TRY(piecewise_bandless_series(fitted->series));
    // Position 1 is right behind the opening brace, where this member belongs because its key
    // sorts before "columns".
    if (!bandless.empty()) parts.front().insert(1, bands_refused_member(bandless));
    auto series = VL_TRY(map_series(fitted->series, [&](const std::string& id, const FittedPiecewiseLinearSeasonalSeries& s)
                                                         -> CoreResult<std::string> {
      // The empty string marks a series that is left out; the joining loop below skips it together
      // with its comma.
      if (bandless.contains(id)) return std::string();
      const PiecewiseLayout layout = PiecewiseLayout::make(config, s.changepoints.size());
      const PiecewiseSeriesView view{id, s, config, layout};
      const std::uint64_t hash = fnv1a_series_hash(id);
      const double r = residual_level(s);
      // Escaped once per series and then copied into each record, as the id is the same in all of
      // them.
      std::string id_field = ",\"series_id\":";
      json::write_string(id, id_field);
      std::string out;
      // Grown once: a record is about 230 bytes besides its id.
      out.reserve(static_cast<std::size_t>(horizon * n) * (240 + id_field.size()));
      std::vector<double> buffer;
      for (std::uint64_t k = 1; k <= horizon; ++k) {
        StepState st = VL_TRY(prepare_step(view, frequency, k, hash, buffer));
        std::string tail = id_field;  // series, timestamp: the same for every draw of the step
        tail += ",\"timestamp\":";
        json::write_string(format_timestamp_seconds(st.timestamp), tail);
        std::string horizon_field = ",\"horizon\":";
        json::format_u64(k, horizon_field);
        std::string mean_text = ",\"mean\":";
        json::format_f64(st.estimate.prediction, mean_text);
        // Holds references to st and s, so it is rebuilt for each step and must not outlive this
        // pass of the loop.
        const PiecewiseSampleInputs in{s, hash, k, st.estimate, r, st.bounds, config};
        for (std::uint64_t i = 0; i < n; ++i) {
          const PiecewiseSampleDraw d =
              piecewise_sample_draw(in, i, entry_or_zero(st.trend_response, i), entry_or_zero(st.trend_linear, i));
          // Separates records within one series, across step boundaries too. Commas between series
          // are added later, when it is known which of them have text.
          if (!out.empty()) out.push_back(',');
          // The fields from here to trend_draw are written by hand in key order, so a new field
          // has to go in at its sorted place. That order is also why tail, with series_id and
          // timestamp, comes between sample and trend_draw.
          append_field(out, "{\"coefficient_draw\":", d.coefficient_draw);
          out += horizon_field;
          out += mean_text;
          append_field(out, ",\"prediction\":", d.prediction);
          append_field(out, ",\"residual_draw\":", d.residual_draw);
          out += ",\"sample\":";
          json::format_u64(i, out);
          out += tail;
          append_field(out, ",\"trend_draw\":", d.trend_draw);
          out.push_back('}');
        }
      }
      return out;
    }));
    bool first = true;
    for (auto& p : series) {
      // Skipping before the comma test keeps a refused series from leaving a leading or doubled
      // comma in the array.
      if (p.empty()) continue;
      if (!first) parts.emplace_back(",");
      parts.push_back(std::move(p));
      first = false;
    }
  }
  std::string end = "],\"sample_count\":";
  json::format_u64(n, end);
  end.push_back('}');
  parts.push_back(std::move(end));
  return parts;
}

CoreResult<std::string> PiecewiseLinearSeasonalForecaster::samples_json(std::uint64_t horizon) const {
  auto parts = VL_TRY(samples_json_parts(horizon));
  // Adds up the sizes first so the result is allocated once. The pieces and the joined text exist
  // side by side until the return.
  std::size_t size = 0;
  for (const auto& p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (const auto& p : parts) out += p;
  return out;
}

CoreResult<std::string> PiecewiseLinearSeasonalForecaster::quantiles_json(
    std::uint64_t horizon, const std::optional<std::vector<double>>& given) const {
  if (horizon == 0) return invalid_input("forecast horizon must be positive");
  // A given list replaces the configured levels even when it is empty, which leads to a document
  // without records. The levels are checked before the fitted state, so a bad level is reported
  // even on an unfitted forecaster.
  const std::vector<double> levels = given ? *given : config.quantile_levels;
  VL_CHECK(check_quantile_levels(levels));
  if (!fitted) return invalid_input("forecaster must be fitted before predict");
  std::vector<std::vector<json::Value>> parts;
  std::map<std::string, std::string> bandless;
  if (!levels.empty()) {
    VL_CHECK(check_document_size(fitted->series.size(), horizon, levels.size(), 512));
    const ForecastFrequency frequency = fitted->frame.frequency();
    const std::string model(kModelName);
    bandless = VL_TRY(piecewise_bandless_series(fitted->series));
    parts = VL_TRY(map_series(fitted->series, [&](const std::string& id, const FittedPiecewiseLinearSeasonalSeries& s)
                                                  -> CoreResult<std::vector<json::Value>> {
      if (bandless.contains(id)) return std::vector<json::Value>();
      const PiecewiseLayout layout = PiecewiseLayout::make(config, s.changepoints.size());
      const PiecewiseSeriesView view{id, s, config, layout};
      const std::uint64_t hash = fnv1a_series_hash(id);
      const double r = residual_level(s);
      // Falls back to the response-scale residual level when the series has no positive residual
      // scale on the linear scale.
      const double g_scale = s.transformed_residual_scale > 0.0 ? s.transformed_residual_scale : r;
      std::vector<json::Value> out;
      std::vector<double> buffer;
      for (std::uint64_t k = 1; k <= horizon; ++k) {
        StepState st = VL_TRY(prepare_step(view, frequency, k, hash, buffer));
        PiecewiseStepSpread spread;
        const auto& e = st.estimate;
        spread.target_std = piecewise_root_sum_squares(e.response_std, r);
        spread.transformed_std = piecewise_root_sum_squares(e.linear_std, g_scale);
        spread.transformed_centre = e.linear_predictor;
        // Moves only the two deviation lists out of st. Its estimate, which e refers to, and its
        // bounds are still read below.
        spread.target_deviations = std::move(st.trend_response);
        spread.transformed_deviations = std::move(st.trend_linear);
        // Sorted once per step, ahead of the loop, so all levels share the same ordered lists.
        sort_total_order(spread.target_deviations);
        sort_total_order(spread.transformed_deviations);
        const ForecastPrediction p{id, st.timestamp, k, model, e.prediction};
        for (double q : levels) out.push_back(piecewise_quantile_row(q, p, spread, st.bounds, config));
      }
      return out;
    }));
  }
  json::Value records = json::Value::array();
  for (auto& p : parts)
    for (auto& rec : p) records.push(std::move(rec));
  json::Value doc = json::Value::object();
  json::Value columns = json::Value::array();
  for (const char* c : {"series_id", "timestamp", "horizon", "quantile", "prediction", "mean"}) columns.push(c);
  json::Value level_values = json::Value::array();
  for (double q : levels) level_values.push(q);
  // Set only if some series was refused, so the presence of this member tells a reader that the
  // records do not cover all series.
  if (!bandless.empty()) doc.set("bands_refused", bands_refused_value(bandless));
  doc.set("columns", std::move(columns));
  doc.set("model", kModelName);
  doc.set("quantile_levels", std::move(level_values));
  doc.set("records", std::move(records));
  return json::write_compact(doc);
}

}  // namespace venlora::forecasting::local
