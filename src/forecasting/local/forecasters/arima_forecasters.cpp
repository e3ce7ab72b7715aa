// The ARIMA and automatic ARIMA forecasters.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "forecasting/local/configuration/input_checks.hpp"
#include "forecasting/local/fitted/predict_local_states.hpp"
#include "forecasting/local/fitted/series_map.hpp"
#include "forecasting/local/forecasters/arima.hpp"
#include "forecasting/local/forecasters/auto_arima.hpp"
#include "support/cancel.hpp"
#include "support/parallel.hpp"

namespace venlora::forecasting::local {

CoreResult<FittedArimaState> fit_arima_series_states(const ForecastFrame& frame, std::uint64_t p, std::uint64_t d,
                                                     std::uint64_t q) {
  // The lambda captures the orders by reference, which holds because they outlive this call.
  return fit_series_states<ArimaSeriesState>(frame, [&](const std::string& id, std::span<const ForecastRow> rows) {
    return fit_arima_series(id, rows, p, d, q);
  });
}

bool arima_states_invertible(const FittedArimaState& fitted) {
  // The loop stops at the first series that fails, so one bad series decides the answer for the
  // whole frame.
  for (const auto& [id, s] : fitted.states_by_series)
    if (!ma_coefficients_invertible(s.ma_coefficients)) return false;
  return true;
}

bool arima_states_stationary(const FittedArimaState& fitted) {
  for (const auto& [id, s] : fitted.states_by_series)
    if (!coefficients_are_stationary(s.ar_coefficients)) return false;
  return true;
}

// ------------------------------------------------------------------ arima

CoreResult<ArimaForecaster> ArimaForecaster::create(std::uint64_t p, std::uint64_t d, std::uint64_t q) {
  VL_CHECK(check_arima_orders(p, d, q));
  // The initialiser is positional and must follow the member order: fitted, p, d, q.
  return ArimaForecaster{std::nullopt, p, d, q};
}

CoreResult<void> ArimaForecaster::fit(const ForecastFrame& frame) {
  VL_CHECK(check_complete_regular_frame(frame, kModelName));
  // The fit is built in a local and stored in the member at the very end, so a refused refit
  // leaves an earlier fitted state as it was.
  FittedArimaState state = VL_TRY(fit_arima_series_states(frame, p, d, q));
  // The screen tests the polynomials only when some coefficient is far out
  // (|phi| > 1.9) and every series has at least three differenced values.
  bool enough = true;
  bool far_out = false;
  // Both flags cover the whole frame. A single series with two differenced values switches the
  // screen off for every series, while a single coefficient such as -1.95 in one series switches
  // it on for all.
  for (const auto& [id, s] : state.states_by_series) {
    if (s.differenced.size() < 3) enough = false;
    for (double phi : s.ar_coefficients)
      if (std::fabs(phi) > 1.9) far_out = true;
  }
  if (enough && far_out) {
    // Once switched on, the test runs over all series, not just the one with the large
    // coefficient.
    if (!arima_states_stationary(state))
      return invalid_input(fmt::format("fitted ARIMA({},{},{}) has a non-stationary AR polynomial", p, d, q));
    // The MA polynomial is tested only for undifferenced models; with d >= 1 a non-invertible one
    // passes this screen.
    if (d == 0 && !arima_states_invertible(state))
      return invalid_input(fmt::format("fitted ARIMA({},{},{}) has a non-invertible MA polynomial", p, d, q));
  }
  fitted = std::move(state);
  return {};
}

CoreResult<ForecastResult> ArimaForecaster::predict_as(std::uint64_t horizon, std::string_view model_name) const {
  // The caller supplies the label, which lets the automatic search reuse this forecast under its
  // own model name.
  return predict_series_states(fitted, horizon, model_name,
                               [](const std::string&, const ArimaSeriesState& s, std::span<double> out) -> CoreResult<void> {
                                 arima_forecasts(s, out);
                                 return {};
                               });
}

json::Value ArimaForecaster::metadata_json() const {
  // Only the configured orders are reported, so the result is the same before and after a fit.
  json::Value v = json::Value::object();
  v.set("d", d);
  v.set("model", kModelName);
  v.set("p", p);
  v.set("q", q);
  return v;
}

// ------------------------------------------------------------------ auto arima

CoreResult<AutoARIMAForecaster> AutoARIMAForecaster::create(std::uint64_t max_p, std::uint64_t max_d,
                                                            std::uint64_t max_q) {
  // The limits are tested in the order p, d, q and the first breach is the one reported. The
  // messages spell the numbers out, so a change to a constant has to be carried into its text.
  if (max_p > kArimaMaxP) return invalid_input("max_p must be <= 8 for auto_arima");
  if (max_d > kArimaMaxD) return invalid_input("max_d must be <= 2 for auto_arima");
  if (max_q > kArimaMaxQ) return invalid_input("max_q must be <= 8 for auto_arima");
  AutoARIMAForecaster f;
  f.max_p = max_p;
  f.max_d = max_d;
  f.max_q = max_q;
  return f;
}

// For g >= 2 the result is below g, which leaves at least one training row: g = 2 gives 1, g = 12
// gives 2, and from g = 40 on it stays at 8.
std::uint64_t auto_arima_holdout(std::uint64_t g) { return g < 5 ? 1 : std::min<std::uint64_t>(g / 5, 8); }

std::vector<ArimaOrder> auto_arima_candidates(std::uint64_t g, std::uint64_t h, std::uint64_t max_p,
                                              std::uint64_t max_d, std::uint64_t max_q) {
  // Needs h < g: t is the number of training rows, and t = 0 would make the t - 1 below wrap to a
  // huge value.
  const std::uint64_t t = g - h;
  std::set<ArimaOrder> set;
  for (std::uint64_t d = 0; d <= max_d; ++d) {
    // Since d_eff is at most t - 1, the subtraction in cap cannot go below zero.
    const std::uint64_t d_eff = std::min<std::uint64_t>({d, t - 1, 2});
    const std::uint64_t cap = std::min<std::uint64_t>(t - d_eff - 1, 8);
    // Orders above the cap collapse onto it and the set drops the repeats. For g = 4, h = 1 and
    // maxima 3, 1, 2 there are 24 combinations: d = 0 has cap 2 and leaves 9, d = 1 has cap 1 and
    // leaves 4, so 13 candidates are scored.
    for (std::uint64_t p = 0; p <= max_p; ++p)
      for (std::uint64_t q = 0; q <= max_q; ++q) set.insert(ArimaOrder{std::min(p, cap), d_eff, std::min(q, cap)});
  }
  return {set.begin(), set.end()};
}

namespace {

// Built once per series before the search and then read by all candidates at the same time, so it
// must not change while they run.
struct ArimaSeriesData {
  std::vector<double> y;
  Timestamp last_timestamp;
};

// One series for one candidate: the holdout score, and the stability flags of
// the fit on the whole history.
struct ArimaSeriesScore {
  CoreResult<AutoArimaValidationTotals> holdout;
  // The pair is (AR stationary, MA invertible) for the fit on the whole history.
  CoreResult<std::pair<bool, bool>> full;
};

CoreResult<AutoArimaValidationTotals> score_auto_arima_series(const std::string& id, const ArimaSeriesData& s,
                                                              std::uint64_t h, const ArimaOrder& o) {
  const std::size_t n = s.y.size();
  // Without this test n - h could wrap, or the training part could be empty.
  if (n <= h) return invalid_input(fmt::format("series {} does not have enough rows for auto_arima validation", id));
  std::span<const double> train = std::span<const double>(s.y).first(n - h);
  // The training part ends one step before the holdout; its timestamp is not used.
  ArimaSeriesState state = VL_TRY(fit_arima_values(id, train, s.last_timestamp, o.p, o.d, o.q));
  std::vector<double> forecast = forecast_arima_series(state, h);
  // The loop below indexes forecast up to h - 1, so a shorter result has to be refused first.
  if (forecast.size() != h)
    return invalid_input(
        fmt::format("series {} ARIMA({},{},{}) returned an incomplete validation forecast", id, o.p, o.d, o.q));
  double sse = 0.0;
  for (std::size_t i = 0; i < h; ++i) {
    // Forecast step i belongs to row n - h + i. With n = 10 and h = 2 the fit sees rows 0 to 7,
    // and the two forecasts are compared with rows 8 and 9.
    double e = forecast[i] - s.y[n - h + i];
    sse += e * e;
  }
  // These flags describe the fit on the training part; the caller combines them with those of the
  // full fit.
  return AutoArimaValidationTotals{sse, h, coefficients_are_stationary(state.ar_coefficients),
                                   ma_coefficients_invertible(state.ma_coefficients)};
}

CoreResult<AutoArimaCandidateScore> score_auto_arima_candidate(const std::vector<const SeriesViews::value_type*>& ids,
                                                               const std::vector<ArimaSeriesData>& series,
                                                               std::uint64_t h, const ArimaOrder& o) {
  if (h == 0) return invalid_input("auto_arima validation_window must be positive");
  // There is one slot per series, written only by its own index, so the workers need no lock. Both
  // paths of the body fill the slot, which the unchecked dereferences below rely on.
  std::vector<std::optional<ArimaSeriesScore>> slots(series.size());
  parallel::parallel_for(0, series.size(), [&](std::size_t i) {
    // A stopped search scores no further series; the cancelled error is the
    // first one the candidate reports.
    if (cancel::requested()) {
      // The second member is a mere filler: the holdout error is returned before any full result
      // is read.
      slots[i].emplace(ArimaSeriesScore{invalid_input(cancel::kCancelledMessage), std::pair<bool, bool>{}});
      return;
    }
    const std::string& id = ids[i]->first;
    // A failed holdout does not skip the full fit. Both outcomes are stored, and the error to
    // report is chosen afterwards in series order, not by which worker finished first.
    auto holdout = score_auto_arima_series(id, series[i], h, o);
    // The lambda is called on the spot to give VL_TRY a function to return from, so a failed fit
    // becomes the value of full.
    auto full = [&]() -> CoreResult<std::pair<bool, bool>> {
      ArimaSeriesState state = VL_TRY(fit_arima_values(id, series[i].y, series[i].last_timestamp, o.p, o.d, o.q));
      return std::pair<bool, bool>{coefficients_are_stationary(state.ar_coefficients),
                                   ma_coefficients_invertible(state.ma_coefficients)};
    }();
    slots[i].emplace(ArimaSeriesScore{std::move(holdout), std::move(full)});
  });
  // Holdout errors first, then the totals' checks, then full-fit errors, each
  // in series order.
  AutoArimaValidationTotals totals;
  // Adding the squared errors serially in series order keeps the floating-point sum independent of
  // how the workers were scheduled.
  for (auto& slot : slots) {
    if (!slot->holdout) return std::unexpected(std::move(slot->holdout).error());
    totals = merge_auto_arima_scores(totals, *slot->holdout);
  }
  if (totals.count == 0) return invalid_input("auto_arima validation produced no held-out forecasts");
  // The mean is pooled over all held-out values: two series with sums 6 and 2 and h = 2 give 8 / 4
  // = 2.
  const double mse = totals.sse / static_cast<double>(totals.count);
  if (!std::isfinite(mse)) return invalid_input("auto_arima validation MSE must be finite");
  bool ar_full = true;
  bool ma_full = true;
  for (auto& slot : slots) {
    if (!slot->full) return std::unexpected(std::move(slot->full).error());
    ar_full = ar_full && slot->full->first;
    ma_full = ma_full && slot->full->second;
  }
  // A flag holds only if it is true for every series in both the training fit and the full fit.
  // The last initialiser is a placeholder, replaced on the next line.
  AutoArimaCandidateScore score{o.p, o.d, o.q, mse, totals.ar_ok && ar_full, totals.ma_ok && ma_full, false};
  score.stable = score.ar_stable && score.ma_invertible;
  return score;
}

}  // namespace

CoreResult<void> AutoARIMAForecaster::fit(const ForecastFrame& frame) {
  VL_CHECK(check_complete_regular_frame(frame, kModelName));
  SeriesViews histories = series_views(frame);
  // An empty frame gives 0 so that the test below refuses it; otherwise the minimum would remain
  // at the largest 64-bit value.
  std::uint64_t g = histories.empty() ? 0 : std::numeric_limits<std::uint64_t>::max();
  for (const auto& [id, rows] : histories) g = std::min<std::uint64_t>(g, rows.size());
  if (g < 2) return invalid_input("auto_arima requires at least two rows per series for a real holdout");
  const std::uint64_t h = auto_arima_holdout(g);
  const std::vector<ArimaOrder> candidates = auto_arima_candidates(g, h, max_p, max_d, max_q);

  // The entries point into histories, which therefore has to stay alive and unchanged until
  // scoring is done.
  auto ids = map_entries(histories);
  std::vector<ArimaSeriesData> series(ids.size());
  // Calling back() needs a non-empty series, which g >= 2 guarantees for each one.
  for (std::size_t i = 0; i < ids.size(); ++i)
    series[i] = ArimaSeriesData{target_values(ids[i]->second), ids[i]->second.back().timestamp};

  // Results are stored by candidate index, so their order does not depend on the threads. Each
  // candidate runs a second parallel loop over the series inside this one.
  std::vector<std::optional<CoreResult<AutoArimaCandidateScore>>> scored(candidates.size());
  parallel::parallel_for(0, candidates.size(), [&](std::size_t c) {
    scored[c].emplace(score_auto_arima_candidate(ids, series, h, candidates[c]));
  });
  std::vector<AutoArimaCandidateScore> scores;
  scores.reserve(candidates.size());
  // One failing candidate ends the whole search with its error, the first in candidate order; it
  // is not dropped from the grid. Being unstable is not an error and only shows in the flags.
  for (auto& s : scored) scores.push_back(VL_TRY(std::move(*s)));
  std::stable_sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) {
    return std::tie(a.d, a.p, a.q) < std::tie(b.d, b.p, b.q);
  });

  // The pointers refer to elements of scores, so the sort above must come first, and scores may be
  // neither reordered nor extended while they are in use.
  std::vector<const AutoArimaCandidateScore*> stable;
  for (const auto& s : scores)
    if (s.stable) stable.push_back(&s);
  std::stable_sort(stable.begin(), stable.end(), [](const auto* a, const auto* b) {
    // A NaN would compare as neither smaller nor larger and break the ordering that the sort
    // requires; the finite test in the scorer keeps it out.
    VL_ASSERT(!std::isnan(a->mse) && !std::isnan(b->mse), "auto_arima validation scores are finite");
    if (a->mse != b->mse) return a->mse < b->mse;
    // Ties use (p, d, q), unlike the (d, p, q) order of the stored scores. With equal errors (0,
    // 1, 1) is tried before (1, 0, 0), although it stands later in scores.
    return std::tie(a->p, a->d, a->q) < std::tie(b->p, b->d, b->q);
  });
  for (const auto* s : stable) {
    if (cancel::requested()) return invalid_input(cancel::kCancelledMessage);
    ArimaForecaster candidate = VL_TRY(ArimaForecaster::create(s->p, s->d, s->q));
    if (!candidate.fit(frame)) continue;  // a refit refused by the screen is passed over
    // The refit can take a while, so cancellation is tested again before anything is stored.
    if (cancel::requested()) return invalid_input(cancel::kCancelledMessage);
    // The three members change together and only after a successful refit; every error return
    // before this point keeps the previous selection.
    selected_order = ArimaOrder{s->p, s->d, s->q};
    validation_scores = std::move(scores);
    selected_model = std::move(candidate);
    return {};
  }
  // Also reached when no candidate is stable or when every refit was refused.
  return invalid_input("auto_arima candidate grid must not be empty");
}

CoreResult<ForecastResult> AutoARIMAForecaster::predict(std::uint64_t horizon) const {
  if (!selected_model) return invalid_input("forecaster must be fitted before predict");
  // Forecasting is left to the refitted model, with this class's name passed on as the label.
  return selected_model->predict_as(horizon, kModelName);
}

json::Value AutoARIMAForecaster::metadata_json() const {
  json::Value v = json::Value::object();
  v.set("max_d", max_d);
  v.set("max_p", max_p);
  v.set("max_q", max_q);
  v.set("model", kModelName);
  // Before a fit the key is still present with a null value, and the score list is empty, so
  // readers find the same keys in both cases.
  if (selected_order) {
    json::Value order = json::Value::object();
    order.set("d", selected_order->d);
    order.set("p", selected_order->p);
    order.set("q", selected_order->q);
    v.set("selected_order", std::move(order));
  } else {
    v.set("selected_order", nullptr);
  }
  json::Value scores = json::Value::array();
  // Unstable candidates are listed too; the flags show why such a score could not win even with
  // the lowest error.
  for (const auto& s : validation_scores) {
    json::Value item = json::Value::object();
    item.set("ar_stable", s.ar_stable);
    item.set("d", s.d);
    item.set("ma_invertible", s.ma_invertible);
    item.set("mse", s.mse);
    item.set("p", s.p);
    item.set("q", s.q);
    item.set("stable", s.stable);
    scores.push(std::move(item));
  }
  v.set("validation_scores", std::move(scores));
  return v;
}

}  // namespace venlora::forecasting::local
