// The ETS and automatic ETS forecasters.
#include <algorithm>
#include <cmath>
#include <compare>

#include <fmt/format.h>

#include "forecasting/local/configuration/input_checks.hpp"
#include "forecasting/local/fitted/predict_local_states.hpp"
#include "forecasting/local/fitted/series_map.hpp"
#include "forecasting/local/fitted/validation.hpp"
#include "forecasting/local/forecasters/auto_ets.hpp"
#include "forecasting/local/forecasters/ets.hpp"

namespace venlora::forecasting::local {

namespace {

// An absent value becomes JSON null, so the key stays in the metadata instead of disappearing.
json::Value optional_value(const std::optional<double>& v) { return v ? json::Value(*v) : json::Value(nullptr); }
json::Value optional_value(const std::optional<std::uint64_t>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

}  // namespace

// ------------------------------------------------------------------ ets

CoreResult<ETSForecaster> ETSForecaster::create(double alpha, double beta, std::optional<double> gamma,
                                                std::optional<std::uint64_t> season_length) {
  VL_CHECK(validate_ets_params(alpha, beta, gamma, season_length, 1.0));
  ETSForecaster f;
  f.alpha = alpha;
  f.beta = beta;
  f.gamma = gamma;
  f.season_length = season_length;
  f.damping_phi = 1.0;
  return f;
}

// fitted is assigned only after fit_series_states has succeeded, so a failed refit leaves the
// earlier states in place.
CoreResult<void> ETSForecaster::fit(const ForecastFrame& frame) {
  VL_CHECK(check_complete_regular_frame(frame, kModelName));
  const EtsParams p = params();
  fitted = VL_TRY(fit_series_states<EtsSeriesState>(frame, [&](const std::string& id, std::span<const ForecastRow> rows) {
    return fit_ets_series(id, rows, p, season_length);
  }));
  return {};
}

// There is no fitted check here: the optional goes to predict_series_states whole, and that helper
// deals with the unfitted case.
CoreResult<ForecastResult> ETSForecaster::predict(std::uint64_t horizon) const {
  return predict_series_states(fitted, horizon, kModelName,
                               [](const std::string&, const EtsSeriesState& s, std::span<double> out) -> CoreResult<void> {
                                 ets_forecasts(s, 1, out);
                                 return {};
                               });
}

// The timestamp is counted h steps from the last training timestamp, so h = 1 is the first period
// after the history. A timestamp that cannot be formed ends the call before any value is computed.
CoreResult<ForecastPrediction> predict_ets_series_step(const std::string& series_id, const EtsSeriesState& state,
                                                       ForecastFrequency frequency, std::uint64_t h) {
  Timestamp t = VL_TRY(frequency.step_timestamp(state.last_timestamp, h));
  return ForecastPrediction{series_id, t, h, std::string(ETSForecaster::kModelName), forecast_ets_series(state, h)};
}

json::Value ETSForecaster::metadata_json() const {
  json::Value v = json::Value::object();
  v.set("alpha", alpha);
  v.set("beta", beta);
  v.set("damping_phi", damping_phi);
  v.set("gamma", optional_value(gamma));
  v.set("model", kModelName);
  v.set("season_length", optional_value(season_length));
  return v;
}

// Null covers both an unfitted forecaster and an unknown identifier. Otherwise the pointer leads
// into the map inside fitted, so it must not be kept across another fit or beyond the forecaster's
// lifetime.
const EtsSeriesState* ETSForecaster::series_state(std::string_view series_id) const {
  if (!fitted) return nullptr;
  auto it = fitted->states_by_series.find(std::string(series_id));
  return it == fitted->states_by_series.end() ? nullptr : &it->second;
}

// The span views the stored vector without copying it, so a later fit invalidates it. The same
// holds for the four accessors below. A component with no entries comes back as an empty span,
// which differs from nullopt.
std::optional<std::span<const double>> ETSForecaster::series_fitted_values(std::string_view id) const {
  if (const auto* s = series_state(id)) return std::span<const double>(s->fitted);
  return std::nullopt;
}
std::optional<std::span<const double>> ETSForecaster::series_residuals(std::string_view id) const {
  if (const auto* s = series_state(id)) return std::span<const double>(s->residuals);
  return std::nullopt;
}
std::optional<std::span<const double>> ETSForecaster::series_levels(std::string_view id) const {
  if (const auto* s = series_state(id)) return std::span<const double>(s->levels);
  return std::nullopt;
}
std::optional<std::span<const double>> ETSForecaster::series_trends(std::string_view id) const {
  if (const auto* s = series_state(id)) return std::span<const double>(s->trends);
  return std::nullopt;
}
std::optional<std::span<const double>> ETSForecaster::series_seasonals(std::string_view id) const {
  if (const auto* s = series_state(id)) return std::span<const double>(s->seasonals);
  return std::nullopt;
}

// ------------------------------------------------------------------ auto ets

CoreResult<AutoEtsForecaster> AutoEtsForecaster::from_grids(std::vector<double> alpha_grid,
                                                            std::vector<double> beta_grid,
                                                            std::vector<std::optional<double>> gamma_grid,
                                                            std::vector<double> damping_phi_grid,
                                                            std::optional<std::uint64_t> season_length) {
  if (alpha_grid.empty()) return invalid_input("auto_ets alpha_grid must not be empty");
  if (beta_grid.empty()) return invalid_input("auto_ets beta_grid must not be empty");
  if (gamma_grid.empty()) return invalid_input("auto_ets gamma_grid must not be empty");
  if (damping_phi_grid.empty()) return invalid_input("auto_ets damping_phi_grid must not be empty");
  // Alpha excludes 0 while beta allows it, so a beta grid may contain 0.0 as the default one does.
  for (double a : alpha_grid)
    if (!(std::isfinite(a) && a > 0.0 && a <= 1.0)) return invalid_input("alpha must be finite and in (0, 1]");
  for (double b : beta_grid)
    if (!(std::isfinite(b) && b >= 0.0 && b <= 1.0)) return invalid_input("beta must be finite and in [0, 1]");
  // Gamma is checked together with season_length. The 0.5, 0.1 and 1.0 are in-range fillers for
  // the other parameters, so a failure here comes from the gamma or the season.
  for (const auto& g : gamma_grid) VL_CHECK(validate_ets_params(0.5, 0.1, g, season_length, 1.0));
  for (double phi : damping_phi_grid)
    if (!(std::isfinite(phi) && phi > 0.0 && phi <= 1.0)) return invalid_input("damping_phi must be finite and in (0, 1]");
  // The grid sizes are checked before the vectors are moved away below, and before fit multiplies
  // them and allocates by the product.
  VL_CHECK(check_candidate_count<EtsCandidateScore>(
      {alpha_grid.size(), beta_grid.size(), gamma_grid.size(), damping_phi_grid.size()}, kModelName));
  AutoEtsForecaster f;
  f.season_length = season_length;
  f.alpha_grid = std::move(alpha_grid);
  f.beta_grid = std::move(beta_grid);
  f.gamma_grid = std::move(gamma_grid);
  f.damping_phi_grid = std::move(damping_phi_grid);
  return f;
}

CoreResult<AutoEtsForecaster> AutoEtsForecaster::with_default_grids(std::optional<std::uint64_t> season_length) {
  std::vector<std::optional<double>> gammas;
  // With a season the default grids give 6 * 5 * 6 * 5 = 900 candidates. Without one, gamma has
  // the single entry nullopt and the count drops to 6 * 5 * 1 * 5 = 150.
  if (season_length)
    gammas = {0.0, 0.05, 0.1, 0.2, 0.3, 0.5};
  else
    gammas = {std::nullopt};
  return from_grids({0.1, 0.2, 0.3, 0.5, 0.8, 0.95}, {0.0, 0.05, 0.1, 0.2, 0.4}, std::move(gammas),
                    {0.8, 0.9, 0.95, 0.98, 1.0}, season_length);
}

namespace {

constexpr std::string_view kAutoEts = AutoEtsForecaster::kModelName;

// The targets of a series and the start of its training part, shared by every
// candidate.
struct EtsSeriesValidation {
  std::vector<double> y;
  EtsStart start;
};

// Total order of float64: -0.0 before +0.0, equality only for identical values.
std::strong_ordering total(double a, double b) { return std::strong_order(a, b); }

// An absent gamma sorts before any present one because false orders before true, and two absent
// ones are equal.
std::strong_ordering gamma_order(const std::optional<double>& a, const std::optional<double>& b) {
  if (!a || !b) return a.has_value() <=> b.has_value();
  return total(*a, *b);
}

// Compares by error first, then by smaller alpha, beta, damping_phi and gamma, so equal errors
// still give a fixed winner: at the same mse, alpha 0.2 beats 0.3. Identical scores return false,
// which keeps the ordering strict.
bool ets_score_less(const EtsCandidateScore& a, const EtsCandidateScore& b) {
  for (auto order : {total(a.mse, b.mse), total(a.alpha, b.alpha), total(a.beta, b.beta),
                     total(a.damping_phi, b.damping_phi), gamma_order(a.gamma, b.gamma)}) {
    if (order != std::strong_ordering::equal) return order == std::strong_ordering::less;
  }
  return false;
}

}  // namespace

// Scores every grid combination on the last w points of each series, picks the lowest pooled error
// and refits that combination on the whole frame. The members change only at the very end, so any
// failure leaves an earlier fit untouched.
CoreResult<void> AutoEtsForecaster::fit(const ForecastFrame& frame) {
  VL_CHECK(check_complete_regular_frame(frame, kModelName));
  SeriesViews histories = series_views(frame);
  // A missing season is passed as 0 together with a false flag, so the helper can tell it from a
  // season length that was really given.
  const std::uint64_t required =
      VL_TRY(seasonal_history_requirement(season_length.value_or(0), season_length.has_value(), kModelName));
  const std::uint64_t w = VL_TRY(choose_grid_validation_window(histories, required, kModelName));

  auto series = VL_TRY(map_series(histories, [&](const std::string& id, std::span<const ForecastRow> rows) -> CoreResult<EtsSeriesValidation> {
    EtsSeriesValidation v;
    v.y = target_values(rows);
    // The start is computed without the last w targets, so the holdout does not influence it. With
    // w = 0 it uses the whole series.
    v.start = VL_TRY(ets_start(id, std::span<const double>(v.y).first(v.y.size() - w), season_length));
    return v;
  }));
  // Entries point into histories, so that map must outlive them. They are used to name series i in
  // errors, which relies on series having the same order.
  auto ids = map_entries(histories);

  const std::size_t nb = beta_grid.size();
  const std::size_t ng = gamma_grid.size();
  const std::size_t nphi = damping_phi_grid.size();
  const std::size_t candidates = alpha_grid.size() * nb * ng * nphi;
  // Decodes a flat index as mixed-radix digits, with damping_phi changing fastest and alpha
  // slowest. With the default seasonal grids, c = 37 gives phi index 37 % 5 = 2, gamma index 7 % 6
  // = 1, beta index 37 / 30 = 1 and alpha index 0, that is 0.95, 0.05, 0.05 and 0.1.
  auto candidate_params = [&](std::size_t c) {
    EtsParams p;
    p.damping_phi = damping_phi_grid[c % nphi];
    p.gamma = gamma_grid[(c / nphi) % ng];
    p.beta = beta_grid[(c / (nphi * ng)) % nb];
    p.alpha = alpha_grid[c / (nphi * ng * nb)];
    return p;
  };
  // The combinations are laid out contiguously so that each block can be passed as a subspan.
  std::vector<EtsParams> grid(candidates);
  for (std::size_t c = 0; c < candidates; ++c) grid[c] = candidate_params(c);
  // Series-major: every candidate of a series in lockstep blocks, the
  // per-(series, candidate) sums in their own slots; each candidate's total is
  // then added in series order, so it does not depend on the scheduling.
  std::vector<double> sse(series.size() * candidates);
  parallel::parallel_for(0, series.size(), [&](std::size_t i) {
    for (std::size_t c = 0; c < candidates; c += kEtsScoreBlock) {
      // The last block is shorter when the candidate count is not a multiple of the block size.
      std::size_t count = std::min(kEtsScoreBlock, candidates - c);
      // Slot i * candidates + c belongs to one series and one candidate, so parallel workers never
      // write to the same element. With 900 candidates, series 2 and candidate 37 use slot 1837.
      ets_score_block(series[i].start, series[i].y, w, std::span<const EtsParams>(grid).subspan(c, count),
                      std::span<double>(sse).subspan(i * candidates + c, count));
    }
  });
  // Each worker fills only the slot of its own candidate, and both ways out of the lambda fill it,
  // so the later dereference is valid.
  std::vector<std::optional<CoreResult<double>>> scored(candidates);
  parallel::parallel_for(0, candidates, [&](std::size_t c) {
    ValidationTotals totals;
    for (std::size_t i = 0; i < series.size(); ++i) {
      const std::size_t n = series[i].y.size();
      double s = sse[i * candidates + c];
      // This return ends the current candidate only; the others are still scored. When w is 0 a
      // non-finite sum is not caught here but goes on to validation_mse.
      if (w > 0 && !std::isfinite(s)) {
        scored[c].emplace(invalid_input(fmt::format("series {} {} validation error must be finite", ids[i]->first, kAutoEts)));
        return;
      }
      // The divisor counts scored points: a series of 24 rows adds 6 when w = 6, and 23 when w =
      // 0.
      totals = merge_validation_totals(totals, ValidationTotals{s, w == 0 ? n - 1 : w});
    }
    scored[c].emplace(validation_mse(totals, kModelName));
  });

  std::vector<EtsCandidateScore> scores;
  scores.reserve(candidates);
  for (std::size_t c = 0; c < candidates; ++c) {
    // Results are unwrapped in candidate order, so the reported error is that of the lowest
    // failing index, whichever worker finished first.
    double mse = VL_TRY(std::move(*scored[c]));
    EtsParams p = candidate_params(c);
    scores.push_back({p.alpha, p.beta, p.gamma, p.damping_phi, mse});
  }
  // The grids are public and can be empty if from_grids was not used. The loops above then do
  // nothing, and this check keeps scores[best] from reading an empty vector.
  if (scores.empty()) return invalid_input("auto_ets candidate grid must not be empty");
  std::size_t best = 0;
  // Only a strictly smaller score replaces the leader, so duplicate grid entries resolve to the
  // first one.
  for (std::size_t c = 1; c < scores.size(); ++c)
    if (ets_score_less(scores[c], scores[best])) best = c;
  const auto& b = scores[best];
  VL_CHECK(validate_ets_params(b.alpha, b.beta, b.gamma, season_length, b.damping_phi));
  // The fields are set directly because ETSForecaster::create would force damping_phi to 1.0 and
  // lose the selected damping.
  ETSForecaster winner;
  winner.alpha = b.alpha;
  winner.beta = b.beta;
  winner.gamma = b.gamma;
  winner.season_length = season_length;
  winner.damping_phi = b.damping_phi;
  // The refit sees the full frame, holdout included, so forecasts start after the last row of the
  // data.
  VL_CHECK(winner.fit(frame));
  selected_params = EtsParams{b.alpha, b.beta, b.gamma, b.damping_phi};
  validation_window = w;
  validation_scores = std::move(scores);
  selected_model = std::move(winner);
  return {};
}

// Works on a copy, replacing the "ets" label that the inner model writes with this forecaster's
// own name.
std::vector<ForecastPrediction> rename_predictions_auto_ets(const std::vector<ForecastPrediction>& predictions) {
  std::vector<ForecastPrediction> out(predictions);
  for (auto& p : out) p.model = std::string(AutoEtsForecaster::kModelName);
  return out;
}

CoreResult<ForecastResult> AutoEtsForecaster::predict(std::uint64_t horizon) const {
  if (!selected_model) return invalid_input("forecaster must be fitted before predict");
  ForecastResult inner = VL_TRY(selected_model->predict(horizon));
  return ForecastResult::from_predictions(rename_predictions_auto_ets(inner.predictions));
}

json::Value AutoEtsForecaster::metadata_json() const {
  // Shared by the selected parameters and every score entry, so both objects carry the same four
  // keys.
  auto params_value = [](double alpha, double beta, double phi, const std::optional<double>& gamma) {
    json::Value v = json::Value::object();
    v.set("alpha", alpha);
    v.set("beta", beta);
    v.set("damping_phi", phi);
    v.set("gamma", optional_value(gamma));
    return v;
  };
  json::Value v = json::Value::object();
  v.set("model", kModelName);
  v.set("season_length", optional_value(season_length));
  v.set("selected_params", selected_params ? params_value(selected_params->alpha, selected_params->beta,
                                                          selected_params->damping_phi, selected_params->gamma)
                                           : json::Value(nullptr));
  // Before a fit this stays an empty array, whereas selected_params and validation_window are
  // null.
  json::Value scores = json::Value::array();
  for (const auto& s : validation_scores) {
    json::Value item = params_value(s.alpha, s.beta, s.damping_phi, s.gamma);
    item.set("mse", s.mse);
    scores.push(std::move(item));
  }
  v.set("validation_scores", std::move(scores));
  v.set("validation_window", optional_value(validation_window));
  return v;
}

}  // namespace venlora::forecasting::local
