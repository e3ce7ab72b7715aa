#pragma once
// "auto_arima": scores a de-duplicated grid of orders, capped by the shortest
// training history, on a common holdout, and refits the best stable candidate
// that passes the ARIMA fit.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/local/forecasters/arima.hpp"

namespace venlora::forecasting::local {

struct AutoArimaCandidateScore {
  std::uint64_t p = 0;
  std::uint64_t d = 0;
  std::uint64_t q = 0;
  double mse = 0.0;
  bool ar_stable = true;
  bool ma_invertible = true;
  bool stable = true;

  friend bool operator==(const AutoArimaCandidateScore&, const AutoArimaCandidateScore&) = default;
};

struct AutoArimaValidationTotals {
  double sse = 0.0;
  std::uint64_t count = 0;
  bool ar_ok = true;
  bool ma_ok = true;
};

inline AutoArimaValidationTotals merge_auto_arima_scores(const AutoArimaValidationTotals& a,
                                                         const AutoArimaValidationTotals& b) {
  return {a.sse + b.sse, a.count + b.count, a.ar_ok && b.ar_ok, a.ma_ok && b.ma_ok};
}

struct AutoARIMAForecaster {
  static constexpr std::string_view kModelName = "auto_arima";

  std::optional<ArimaOrder> selected_order;
  std::vector<AutoArimaCandidateScore> validation_scores;  // ascending by (d, p, q)
  std::optional<ArimaForecaster> selected_model;
  std::uint64_t max_p = 3;
  std::uint64_t max_d = 1;
  std::uint64_t max_q = 2;

  static CoreResult<AutoARIMAForecaster> create(std::uint64_t max_p, std::uint64_t max_d, std::uint64_t max_q);

  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;
};

// The holdout length of the search: 1 below 5 rows, else floor(g / 5) up to 8.
std::uint64_t auto_arima_holdout(std::uint64_t shortest_history);
// The candidate orders for a shortest history g and holdout h, ascending by
// (p, d, q), duplicates merged.
std::vector<ArimaOrder> auto_arima_candidates(std::uint64_t g, std::uint64_t h, std::uint64_t max_p,
                                              std::uint64_t max_d, std::uint64_t max_q);

}  // namespace venlora::forecasting::local
