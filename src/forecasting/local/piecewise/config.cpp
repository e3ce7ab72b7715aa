// The ordered checks of the piecewise-linear seasonal configuration.
#include "forecasting/local/piecewise/config.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "support/memory.hpp"

namespace venlora::forecasting::local {

std::string_view growth_word(PiecewiseLinearGrowth g) {
  switch (g) {
    case PiecewiseLinearGrowth::kLinear: return "linear";
    case PiecewiseLinearGrowth::kFlat: return "flat";
    case PiecewiseLinearGrowth::kLogistic: return "logistic";
  }
  // Reached only for a value outside the enumerators. The switch has no default label, so a
  // compiler's switch warnings can point to an enumerator added without a word.
  return "linear";
}
std::string_view component_mode_word(ComponentMode m) {
  // Two-way choice: a further enumerator would read as additive here until it gets its own branch.
  // The three functions below work the same way.
  return m == ComponentMode::kMultiplicative ? "multiplicative" : "additive";
}
std::string_view fit_loss_word(PiecewiseLinearFitLoss l) { return l == PiecewiseLinearFitLoss::kHuber ? "huber" : "squared"; }
std::string_view standardization_word(RegressorStandardization s) {
  return s == RegressorStandardization::kAuto ? "auto" : "none";
}
std::string_view trend_policy_word(TrendUncertaintyPolicy p) {
  return p == TrendUncertaintyPolicy::kNormal ? "normal" : "laplace";
}

PiecewiseLinearSeasonalConfig PiecewiseLinearSeasonalConfig::record_default() {
  PiecewiseLinearSeasonalConfig c;
  // Only the seed departs from the member defaults, so a changed default in the struct also
  // reaches this record.
  c.uncertainty_seed = kPiecewiseRecordDefaultSeed;
  return c;
}

namespace {

// -0.0 passes, NaN and infinities fail.
bool finite_nonnegative(double v) { return std::isfinite(v) && !(v < 0.0); }
// Zero fails as well as NaN and the infinities; used where a value serves as a divisor, a width or
// a multiplier.
bool finite_positive(double v) { return std::isfinite(v) && v > 0.0; }

// Returns the unexpected part alone, which converts to the CoreResult of the calling check.
std::unexpected<CoreError> nonnegative_error(std::string_view field) {
  return invalid_input(fmt::format("{} must be a finite nonnegative value", field));
}

// Levels each finite in (0, 1), then unique within 1e-12 after a stable sort.
CoreResult<void> check_levels(const std::vector<double>& levels, std::string_view range_message,
                              std::string_view unique_message) {
  // The range check covers the whole list before the sort: a NaN among the values would break the
  // ordering that the sort relies on.
  for (double level : levels)
    if (!(finite_positive(level) && level < 1.0)) return invalid_input(std::string(range_message));
  // Sorts a copy, so the configured order of the levels is kept.
  std::vector<double> sorted = levels;
  std::stable_sort(sorted.begin(), sorted.end());
  // After sorting, the closest pair is always adjacent, so comparing neighbours is enough. 0.8 and
  // 0.95 pass with a gap of 0.15, while 0.8 given twice has a gap of 0 and fails.
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (std::fabs(sorted[i] - sorted[i - 1]) < 1e-12) return invalid_input(std::string(unique_message));
  return {};
}

// The list must already be ascending by the string order, since a binary search over an unsorted
// list can miss a name that is there.
bool contains_sorted(const std::vector<std::string>& sorted, const std::string& name) {
  return std::binary_search(sorted.begin(), sorted.end(), name);
}

}  // namespace

bool is_reserved_component_name(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kReserved = {
      "trend_linear", "changepoint_delta", "yearly",          "weekly",          "daily",       "events",
      "event_window_offsets", "regressors", "seasonal_total", "event_total", "regressor_total", "non_trend_total"};
  // The match is exact and case-sensitive, so "Yearly" is not reserved while "yearly" is.
  return std::find(kReserved.begin(), kReserved.end(), name) != kReserved.end();
}

CoreResult<void> check_quantile_levels(const std::vector<double>& levels) {
  return check_levels(levels, "quantile levels must be finite and in (0, 1)", "quantile levels must be unique");
}

CoreResult<void> check_trend_adjustments(const TrendAdjustmentMap& adjustments, std::string_view label) {
  // The map ascends by step, so a zero key is met first and the lowest offending step decides
  // which error is returned.
  for (const auto& [step, multiplier] : adjustments) {
    if (step == 0) return invalid_input(fmt::format("{} horizon keys must be positive", label));
    if (!finite_positive(multiplier)) return invalid_input(fmt::format("{} multipliers must be positive finite values", label));
  }
  return {};
}

std::vector<std::string> configured_event_names(const std::vector<PiecewiseLinearEvent>& events) {
  std::vector<std::string> names;
  names.reserve(events.size());
  for (const auto& e : events) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  // std::unique drops only adjacent repeats, so the sort has to come first. Events b, a, b give a,
  // b, a list that contains_sorted can search.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The checks run in a fixed order and stop at the first failure, so moving one changes which
// message a configuration with several problems gets. Some later steps rest on earlier ones: the
// name lookups need the sorted regressor list, and the column count needs bounded Fourier orders
// and ordered event windows.
CoreResult<void> PiecewiseLinearSeasonalConfig::validate() const {
  // The comparison is negated as a whole so that a NaN range is refused; 0 is refused and 1 is
  // accepted.
  if (!(finite_positive(changepoint_range) && changepoint_range <= 1.0))
    return invalid_input("changepoint_range must be finite and in (0, 1]");
  if (!finite_nonnegative(changepoint_l2_regularization)) return nonnegative_error("changepoint_l2_regularization");
  if (!finite_nonnegative(changepoint_l1_regularization)) return nonnegative_error("changepoint_l1_regularization");
  if (!finite_positive(huber_delta)) return invalid_input("huber_delta must be a finite positive value");
  if (!finite_nonnegative(seasonality_l2_regularization)) return nonnegative_error("seasonality_l2_regularization");
  // An absent override is valid and skips the check, whereas a present one must meet the same rule
  // as the general penalty.
  if (yearly_l2_regularization && !finite_nonnegative(*yearly_l2_regularization))
    return nonnegative_error("yearly_l2_regularization");
  if (weekly_l2_regularization && !finite_nonnegative(*weekly_l2_regularization))
    return nonnegative_error("weekly_l2_regularization");
  if (daily_l2_regularization && !finite_nonnegative(*daily_l2_regularization))
    return nonnegative_error("daily_l2_regularization");
  if (!finite_nonnegative(event_l2_regularization)) return nonnegative_error("event_l2_regularization");
  if (!finite_nonnegative(regressor_l2_regularization)) return nonnegative_error("regressor_l2_regularization");
  if (!finite_nonnegative(trend_uncertainty_scale)) return nonnegative_error("trend_uncertainty_scale");
  if (!finite_nonnegative(coefficient_uncertainty_scale)) return nonnegative_error("coefficient_uncertainty_scale");
  {
    // Equal timestamps become neighbours in the sorted copy; the member itself keeps its order.
    std::vector<Timestamp> sorted = changepoint_timestamps;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
      return invalid_input("changepoint_timestamps must be unique");
  }
  {
    std::set<std::string> seen;
    for (const auto& s : custom_seasonalities) {
      if (s.name.empty()) return invalid_input("custom seasonality names must not be empty");
      // insert reports false in second when the name is already in the set, so the repeat is
      // refused at its second appearance.
      if (!seen.insert(s.name).second) return invalid_input("custom seasonality names must be unique");
      // A custom name equal to a fixed component key would overwrite that
      // component in every component output.
      if (is_reserved_component_name(s.name))
        return invalid_input(fmt::format("custom seasonality {} must not reuse a reserved component name",
                                         quote_text(s.name)));
      const std::string q = quote_text(s.name);
      // The period divides the Fourier angle in the design row, and there a period of 0 stands for
      // no division, so 0 must not get through as a custom period.
      if (!finite_positive(s.period_days))
        return invalid_input(fmt::format("custom seasonality {} period_days must be a positive finite value", q));
      // A custom seasonality of order 0 would add no column at all. The built-in orders may be 0,
      // which switches them off, and only their upper limit is checked further down.
      if (s.fourier_order == 0) return invalid_input(fmt::format("custom seasonality {} fourier_order must be positive", q));
      // This limit also keeps the doubling of the order in the column count below from
      // overflowing.
      if (s.fourier_order > kMaxPiecewiseFourierOrder)
        return invalid_input(
            fmt::format("custom seasonality {} fourier_order must be at most {}", q, kMaxPiecewiseFourierOrder));
      // Only emptiness is checked. Whether the condition has values is found out when a design row
      // looks them up.
      if (s.condition_name && s.condition_name->empty())
        return invalid_input(fmt::format("custom seasonality {} condition_name must not be empty", q));
      if (s.l2_regularization && !finite_nonnegative(*s.l2_regularization))
        return invalid_input(fmt::format("custom seasonality {} l2_regularization must be a finite nonnegative value", q));
    }
  }
  for (const auto& e : events) {
    if (e.name.empty()) return invalid_input("piecewise seasonal event names must not be empty");
    // Equal bounds are valid and give a single offset; bounds of -1 and 1 give the three offsets
    // -1, 0 and 1.
    if (e.lower_window > e.upper_window)
      return invalid_input(
          fmt::format("piecewise seasonal event {} lower_window must be <= upper_window", quote_text(e.name)));
  }
  // This sorted copy serves the uniqueness check here and each later lookup of a regressor name.
  // The member's own order decides the design columns and must not change.
  std::vector<std::string> regressors = extra_regressors;
  std::sort(regressors.begin(), regressors.end());
  for (const auto& name : regressors)
    if (name.empty()) return invalid_input("extra regressor names must not be empty");
  if (std::adjacent_find(regressors.begin(), regressors.end()) != regressors.end())
    return invalid_input("extra regressor names must be unique");
  for (const auto& entry : regressor_modes) {
    const std::string& name = entry.first;
    if (name.empty()) return invalid_input("regressor mode names must not be empty");
    // Each key must name a configured regressor, but the reverse is not required: a regressor
    // without an entry takes component_mode in the design row.
    if (!contains_sorted(regressors, name))
      return invalid_input(fmt::format("regressor mode {} does not match an extra regressor", quote_text(name)));
  }
  for (const auto& [name, sign] : extra_regressor_monotonic_constraints) {
    if (name.empty()) return invalid_input("extra regressor monotonic constraint names must not be empty");
    if (!contains_sorted(regressors, name))
      return invalid_input(
          fmt::format("extra regressor monotonic constraint {} does not match an extra regressor", quote_text(name)));
    // The sign is a direction: both ends of the range and 0 are accepted.
    if (sign < -1 || sign > 1) return invalid_input("extra regressor monotonic constraints must be -1, 0, or 1");
  }
  // Names are not matched against the regressors here, because a path may also feed a cap, a floor
  // or a seasonality condition. Its length is checked only when a step is read.
  for (const auto& [name, values] : future_regressors) {
    if (name.empty()) return invalid_input("future regressor names must not be empty");
    for (double v : values)
      if (!std::isfinite(v))
        return invalid_input(fmt::format("future regressor {} values must be finite", quote_text(name)));
  }
  for (const auto& [series, map] : future_regressors_by_series) {
    if (series.empty()) return invalid_input("future regressor series ids must not be empty");
    for (const auto& [name, values] : map) {
      if (name.empty()) return invalid_input("per-series future regressor names must not be empty");
      for (double v : values)
        if (!std::isfinite(v))
          return invalid_input(fmt::format("per-series future regressor {} for series {} values must be finite",
                                           quote_text(name), quote_text(series)));
    }
  }
  VL_CHECK(check_trend_adjustments(trend_adjustments, "trend_adjustments"));
  // The per-series maps follow the same rules as the shared one; the label carries the series id
  // so that the message tells which map failed.
  for (const auto& [series, map] : trend_adjustments_by_series) {
    if (series.empty()) return invalid_input("trend adjustment series ids must not be empty");
    VL_CHECK(check_trend_adjustments(map, fmt::format("trend_adjustments_by_series[{}]", quote_text(series))));
  }
  if (!finite_nonnegative(residual_shock_scale)) return nonnegative_error("residual_shock_scale");
  // Both ends are allowed for the decay, unlike changepoint_range, which excludes 0.
  if (!(finite_nonnegative(residual_shock_decay) && residual_shock_decay <= 1.0))
    return invalid_input("residual_shock_decay must be finite and in [0, 1]");
  {
    // Several events may share one name, so the penalties are matched against the distinct names
    // and one entry stands for all events of that name.
    std::vector<std::string> names = configured_event_names(events);
    for (const auto& [name, value] : event_l2_regularization_by_name) {
      if (name.empty()) return invalid_input("event l2 regularization names must not be empty");
      if (!contains_sorted(names, name))
        return invalid_input(fmt::format("event l2 regularization {} does not match a configured event", quote_text(name)));
      if (!finite_nonnegative(value))
        return invalid_input(fmt::format("event l2 regularization {} must be a finite nonnegative value", quote_text(name)));
    }
  }
  for (const auto& [name, value] : regressor_l2_regularization_by_name) {
    if (name.empty()) return invalid_input("regressor l2 regularization names must not be empty");
    if (!contains_sorted(regressors, name))
      return invalid_input(fmt::format("regressor l2 regularization {} does not match an extra regressor", quote_text(name)));
    if (!finite_nonnegative(value))
      return invalid_input(fmt::format("regressor l2 regularization {} must be a finite nonnegative value", quote_text(name)));
  }
  // Interval and quantile levels share one rule but are separate lists, so the same level may
  // stand in both.
  VL_CHECK(check_levels(interval_levels, "prediction interval levels must be finite and in (0, 1)",
                        "prediction interval levels must be unique"));
  VL_CHECK(check_quantile_levels(quantile_levels));
  // The floor is checked for every growth form and before the cap, whose comparison below needs a
  // finite floor.
  if (!std::isfinite(floor)) return invalid_input("piecewise seasonal floor must be finite");
  if (cap_regressor && cap_regressor->empty()) return invalid_input("cap_regressor must not be empty");
  if (floor_regressor && floor_regressor->empty()) return invalid_input("floor_regressor must not be empty");
  if (growth == PiecewiseLinearGrowth::kLogistic) {
    // Either source of a cap is enough. A cap regressor varies by step, so its values are compared
    // with the floor when the bounds are resolved.
    if (!cap && !cap_regressor) return invalid_input("logistic piecewise seasonal growth requires cap or cap_regressor");
    // A fixed cap is checked even if a cap regressor is also set, although the regressor takes
    // precedence when bounds are resolved.
    if (cap && !(std::isfinite(*cap) && *cap > floor))
      return invalid_input("logistic piecewise seasonal cap must be finite and greater than floor");
  }
  for (auto [name, order] : {std::pair{"yearly_fourier_order", yearly_fourier_order},
                             std::pair{"weekly_fourier_order", weekly_fourier_order},
                             std::pair{"daily_fourier_order", daily_fourier_order}})
    if (order > kMaxPiecewiseFourierOrder)
      return invalid_input(fmt::format("{} must be at most {}", name, kMaxPiecewiseFourierOrder));
  // Sums saturate: an artifact may carry any counts.
  std::uint64_t columns = 2 + 2 * (yearly_fourier_order + weekly_fourier_order + daily_fourier_order);
  // The count starts with two trend columns and a sine and cosine per built-in order: orders 0, 3
  // and 0 give 2 + 2 * 3 = 8. A custom order of 5 then adds 10, making 18.
  for (const auto& s : custom_seasonalities) columns = memory::saturating_add(columns, 2 * s.fourier_order);
  // The bounds are widened to 64 bits before the subtraction, since the full 32-bit range holds
  // 4294967296 offsets. Overlapping windows of one name are counted once per event here but merged
  // in the design, so the count may exceed the real width but does not fall below it: windows
  // -1..1 and 0..2 count 6 and make 4 columns.
  for (const auto& e : events)
    columns = memory::saturating_add(
        columns, static_cast<std::uint64_t>(static_cast<std::int64_t>(e.upper_window) - e.lower_window + 1));
  columns = memory::saturating_add(columns, extra_regressors.size());
  // Exactly the maximum is accepted. Changepoint columns are not part of this count.
  if (columns > kMaxPiecewiseColumns)
    return invalid_input(fmt::format(
        "piecewise seasonal seasonalities, event windows and extra regressors must make at most {} design columns",
        kMaxPiecewiseColumns));
  return {};
}

}  // namespace venlora::forecasting::local
