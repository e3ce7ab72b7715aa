/*
 * Copies a finished filter result, its forecast and interval_z into records shaped like the
 * output, then passes the whole record to the JSON writer in one call. Each entry point fills its
 * own report tree; the two share the diagnostics conversion and the standardized innovation
 * helper. The RecordTraits specializations tie record members to their keys, and they stand
 * between the records and the entry points because C++ requires a specialization to be declared
 * before the use that instantiates it. The standardized innovation is the one figure calculated
 * here; the others are copied from the arguments.
 */
#include "forecasting/kalman/kalman_report.hpp"

#include <cmath>
#include <vector>

#include "support/json/record.hpp"

namespace venlora::forecasting::kalman {

namespace {

// Members of every record below are in byte order of their keys, so the
// written text is that of the equivalent generic value with sorted objects;
// streaming it avoids a tree of millions of small values for long series.
using Matrix2 = std::array<std::array<double, 2>, 2>;

// Nests the row-major values by row: {4, 1, 1, 2} becomes {{4, 1}, {1, 2}}. Both off-diagonal
// values are kept, so the output shows the full matrix.
Matrix2 rows_of(const Covariance2& p) { return {{{p[0], p[1]}, {p[2], p[3]}}}; }
// Divides by the standard deviation, so an innovation of 3 with variance 4 gives 1.5. The variance
// must be positive: zero gives an infinity or NaN and a negative one gives NaN, which end up as
// null in the report.
double standardized(double innovation, double variance) { return innovation / std::sqrt(variance); }

// Used by both models. It holds the figures of KalmanDiagnostics plus interval_z, which comes from
// the caller and not from the filter. KalmanDiagnostics declares its counts first, so the two
// layouts do not line up.
struct DiagnosticsReport {
  double aic = 0.0;
  double bic = 0.0;
  std::uint64_t fitted_count = 0;
  double interval_z = 0.0;
  double log_likelihood = 0.0;
  double mae = 0.0;
  double max_abs_standardized_innovation = 0.0;
  double mean_standardized_innovation = 0.0;
  double mse = 0.0;
  std::uint64_t observation_count = 0;
  double rmse = 0.0;
};

DiagnosticsReport diagnostics_report(const KalmanDiagnostics& d, double interval_z) {
  // Positional initialization, so the values must follow the member order of DiagnosticsReport.
  // Nine of the eleven are doubles: swapping d.mae and d.mse would still compile and put each
  // number under the other's key.
  return {d.aic, d.bic, d.fitted_count, interval_z, d.log_likelihood, d.mae, d.max_abs_standardized_innovation,
          d.mean_standardized_innovation, d.mse, d.observation_count, d.rmse};
}

// The 17 values of KalmanStep plus fitted, residual and standardized_innovation. A new member has
// to be added in three places that agree: here, in the RecordTraits tuple, and at the same
// position in the push_back of kalman_report_json.
struct TrendStepReport {
  Matrix2 covariance{};
  // Filled from prior_level, the level before the step's observation is taken in.
  double fitted = 0.0;
  double innovation = 0.0;
  double innovation_variance = 0.0;
  double level = 0.0;
  double level_gain = 0.0;
  double level_variance = 0.0;
  double log_likelihood = 0.0;
  double observed = 0.0;
  Matrix2 prior_covariance{};
  double prior_level = 0.0;
  double prior_level_variance = 0.0;
  double prior_trend = 0.0;
  double prior_trend_variance = 0.0;
  // Filled from the innovation, so the two keys carry the same number.
  double residual = 0.0;
  double standardized_innovation = 0.0;
  std::uint64_t step = 0;
  double trend = 0.0;
  double trend_gain = 0.0;
  double trend_variance = 0.0;
};

// The scalar counterpart of TrendStepReport: ten values from LocalLevelKalmanStep plus the same
// three additions. With one state variable there is a single gain and a variance in place of a
// matrix.
struct LevelStepReport {
  double fitted = 0.0;
  double gain = 0.0;
  double innovation = 0.0;
  double innovation_variance = 0.0;
  double level = 0.0;
  double log_likelihood = 0.0;
  double observed = 0.0;
  double prior_level = 0.0;
  double prior_variance = 0.0;
  double residual = 0.0;
  double standardized_innovation = 0.0;
  std::uint64_t step = 0;
  double variance = 0.0;
};

// KalmanFinalState with its covariance split into rows, which is the reason a separate type is
// needed.
struct TrendFinalReport {
  Matrix2 covariance{};
  double level = 0.0;
  double trend = 0.0;
};

// Here step sits between level and trend, while KalmanState declares it first; code that fills
// this by position must use the order below.
struct TrendStateReport {
  Matrix2 covariance{};
  double level = 0.0;
  std::uint64_t step = 0;
  double trend = 0.0;
};

struct TrendReport {
  DiagnosticsReport diagnostics;
  std::vector<TrendStepReport> estimates;
  TrendFinalReport final_state;
  std::vector<double> forecast;
  std::vector<KalmanForecastPoint> forecast_distribution;
  std::vector<TrendStateReport> smoothed_states;
};

// The local level final state, smoothed states and forecast points hold plain scalars, so the
// filter's own types serve without a report copy. The filter yields n - 1 steps but n smoothed
// states, so equal positions in estimates and smoothed_states need not belong to the same step.
struct LevelReport {
  DiagnosticsReport diagnostics;
  std::vector<LevelStepReport> estimates;
  LocalLevelKalmanFinalState final_state;
  std::vector<double> forecast;
  std::vector<KalmanForecastPoint> forecast_distribution;
  std::vector<LocalLevelKalmanState> smoothed_states;
};

}  // namespace

}  // namespace venlora::forecasting::kalman

namespace venlora::json {

namespace ku = forecasting::kalman;

template <>
struct RecordTraits<ku::DiagnosticsReport> {
  using R = ku::DiagnosticsReport;
  static constexpr std::string_view name = "KalmanDiagnostics";
  // Key and member are paired by hand, and a key next to the wrong double member would still
  // compile. For the sort order, compare byte by byte: mae, max_abs_standardized_innovation,
  // mean_standardized_innovation, mse.
  static constexpr auto fields = std::tuple{
      required("aic", &R::aic), required("bic", &R::bic), required("fitted_count", &R::fitted_count),
      required("interval_z", &R::interval_z), required("log_likelihood", &R::log_likelihood), required("mae", &R::mae),
      required("max_abs_standardized_innovation", &R::max_abs_standardized_innovation),
      required("mean_standardized_innovation", &R::mean_standardized_innovation), required("mse", &R::mse),
      required("observation_count", &R::observation_count), required("rmse", &R::rmse)};
};

template <>
struct RecordTraits<ku::TrendStepReport> {
  using R = ku::TrendStepReport;
  static constexpr std::string_view name = "KalmanStep";
  // A key that begins another one sorts before it, and the underscore sorts below the lowercase
  // letters: level, level_gain, level_variance, then log_likelihood.
  static constexpr auto fields = std::tuple{required("covariance", &R::covariance),
                                            required("fitted", &R::fitted),
                                            required("innovation", &R::innovation),
                                            required("innovation_variance", &R::innovation_variance),
                                            required("level", &R::level),
                                            required("level_gain", &R::level_gain),
                                            required("level_variance", &R::level_variance),
                                            required("log_likelihood", &R::log_likelihood),
                                            required("observed", &R::observed),
                                            required("prior_covariance", &R::prior_covariance),
                                            required("prior_level", &R::prior_level),
                                            required("prior_level_variance", &R::prior_level_variance),
                                            required("prior_trend", &R::prior_trend),
                                            required("prior_trend_variance", &R::prior_trend_variance),
                                            required("residual", &R::residual),
                                            required("standardized_innovation", &R::standardized_innovation),
                                            required("step", &R::step),
                                            required("trend", &R::trend),
                                            required("trend_gain", &R::trend_gain),
                                            required("trend_variance", &R::trend_variance)};
};

template <>
struct RecordTraits<ku::LevelStepReport> {
  using R = ku::LevelStepReport;
  static constexpr std::string_view name = "LocalLevelKalmanStep";
  static constexpr auto fields = std::tuple{required("fitted", &R::fitted),
                                            required("gain", &R::gain),
                                            required("innovation", &R::innovation),
                                            required("innovation_variance", &R::innovation_variance),
                                            required("level", &R::level),
                                            required("log_likelihood", &R::log_likelihood),
                                            required("observed", &R::observed),
                                            required("prior_level", &R::prior_level),
                                            required("prior_variance", &R::prior_variance),
                                            required("residual", &R::residual),
                                            required("standardized_innovation", &R::standardized_innovation),
                                            required("step", &R::step),
                                            required("variance", &R::variance)};
};

// Serves the forecast points of both reports. The struct comes from kalman.hpp and starts with
// step and mean, so the sorted order exists in this tuple alone and the declaration can stay as it
// is.
template <>
struct RecordTraits<ku::KalmanForecastPoint> {
  using R = ku::KalmanForecastPoint;
  static constexpr std::string_view name = "KalmanForecastPoint";
  static constexpr auto fields = std::tuple{required("lower", &R::lower), required("mean", &R::mean),
                                            required("step", &R::step), required("upper", &R::upper),
                                            required("variance", &R::variance)};
};

template <>
struct RecordTraits<ku::TrendFinalReport> {
  using R = ku::TrendFinalReport;
  static constexpr std::string_view name = "KalmanFinalState";
  static constexpr auto fields =
      std::tuple{required("covariance", &R::covariance), required("level", &R::level), required("trend", &R::trend)};
};

// Applies to each element of smoothed_states in the trend report; the final state has its own
// traits because it carries no step.
template <>
struct RecordTraits<ku::TrendStateReport> {
  using R = ku::TrendStateReport;
  static constexpr std::string_view name = "KalmanState";
  static constexpr auto fields = std::tuple{required("covariance", &R::covariance), required("level", &R::level),
                                            required("step", &R::step), required("trend", &R::trend)};
};

template <>
struct RecordTraits<ku::LocalLevelKalmanFinalState> {
  using R = ku::LocalLevelKalmanFinalState;
  static constexpr std::string_view name = "LocalLevelKalmanFinalState";
  static constexpr auto fields = std::tuple{required("level", &R::level), required("variance", &R::variance)};
};

// The struct declares step first; the tuple moves it between level and variance.
template <>
struct RecordTraits<ku::LocalLevelKalmanState> {
  using R = ku::LocalLevelKalmanState;
  static constexpr std::string_view name = "LocalLevelKalmanState";
  static constexpr auto fields = std::tuple{required("level", &R::level), required("step", &R::step),
                                            required("variance", &R::variance)};
};

template <>
struct RecordTraits<ku::TrendReport> {
  using R = ku::TrendReport;
  static constexpr std::string_view name = "KalmanFilterReport";
  // forecast comes before forecast_distribution because it is a prefix of it. The element types of
  // the vectors need traits of their own, given above.
  static constexpr auto fields =
      std::tuple{required("diagnostics", &R::diagnostics), required("estimates", &R::estimates),
                 required("final_state", &R::final_state), required("forecast", &R::forecast),
                 required("forecast_distribution", &R::forecast_distribution),
                 required("smoothed_states", &R::smoothed_states)};
};

template <>
struct RecordTraits<ku::LevelReport> {
  using R = ku::LevelReport;
  static constexpr std::string_view name = "LocalLevelKalmanFilterReport";
  // The same six keys as the trend report, so a reader can treat the top level of both alike; the
  // entries inside estimates, final_state and smoothed_states differ.
  static constexpr auto fields =
      std::tuple{required("diagnostics", &R::diagnostics), required("estimates", &R::estimates),
                 required("final_state", &R::final_state), required("forecast", &R::forecast),
                 required("forecast_distribution", &R::forecast_distribution),
                 required("smoothed_states", &R::smoothed_states)};
};

}  // namespace venlora::json

namespace venlora::forecasting::kalman {

// The spans are copied into the record, so they need to stay valid just for the call. Lengths are
// not compared: forecast and distribution are written as given, and an empty one becomes an empty
// array.
std::string kalman_report_json(const KalmanFilterResult& filter, std::span<const double> forecast,
                               std::span<const KalmanForecastPoint> distribution, double interval_z) {
  TrendReport r;
  r.diagnostics = diagnostics_report(filter.diagnostics, interval_z);
  r.estimates.reserve(filter.estimates.size());
  // Twenty values in the member order of TrendStepReport. prior_level appears twice, as fitted and
  // as itself, and so does innovation, the second time as residual; dropping one as a duplicate
  // would shift the values after it.
  for (const auto& s : filter.estimates)
    r.estimates.push_back({rows_of(s.covariance), s.prior_level, s.innovation, s.innovation_variance, s.level,
                           s.level_gain, s.level_variance, s.log_likelihood, s.observed, rows_of(s.prior_covariance),
                           s.prior_level, s.prior_level_variance, s.prior_trend, s.prior_trend_variance, s.innovation,
                           standardized(s.innovation, s.innovation_variance), s.step, s.trend, s.trend_gain,
                           s.trend_variance});
  const auto& f = filter.final_state;
  r.final_state = {rows_of(f.covariance), f.level, f.trend};
  r.forecast.assign(forecast.begin(), forecast.end());
  r.forecast_distribution.assign(distribution.begin(), distribution.end());
  r.smoothed_states.reserve(filter.smoothed_states.size());
  // A result of local_linear_trend_kalman_forward holds filtered states here, and they are written
  // under the same smoothed_states key.
  for (const auto& s : filter.smoothed_states) r.smoothed_states.push_back({rows_of(s.covariance), s.level, s.step, s.trend});
  return json::to_json(r);
}

std::string local_level_kalman_report_json(const LocalLevelKalmanFilterResult& filter,
                                           std::span<const double> forecast,
                                           std::span<const KalmanForecastPoint> distribution, double interval_z) {
  LevelReport r;
  r.diagnostics = diagnostics_report(filter.diagnostics, interval_z);
  r.estimates.reserve(filter.estimates.size());
  // Thirteen values in the member order of LevelStepReport, again with prior_level and innovation
  // each used twice.
  for (const auto& s : filter.estimates)
    r.estimates.push_back({s.prior_level, s.gain, s.innovation, s.innovation_variance, s.level, s.log_likelihood,
                           s.observed, s.prior_level, s.prior_variance, s.innovation,
                           standardized(s.innovation, s.innovation_variance), s.step, s.variance});
  r.final_state = filter.final_state;
  r.forecast.assign(forecast.begin(), forecast.end());
  r.forecast_distribution.assign(distribution.begin(), distribution.end());
  // The vector is copied whole, without a loop, because the traits of LocalLevelKalmanState
  // already put its members in key order.
  r.smoothed_states = filter.smoothed_states;
  return json::to_json(r);
}

}  // namespace venlora::forecasting::kalman
