/*
 * Builds forecast results whose records are checked, sorted and free of duplicates, and names the
 * columns of their intervals. The builders are layered: from_parts calls with_intervals, which
 * calls from_predictions, so predictions are already sorted when intervals and details are looked
 * up among them by bisection. Each kind of record is sorted before its duplicates are sought,
 * which leaves only neighbours to compare. For the column names, interval levels are reduced to
 * distinct values and given texts that are lengthened until they can be told apart on reading
 * back.
 */
#include "forecasting/result.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>


namespace venlora::forecasting {

namespace {

template <class Record>
bool canonical_less(const Record& a, const Record& b) {
  return prediction_key(a) < prediction_key(b);
}

// Ordering by level within a key puts nearly equal levels side by side, which the duplicate check
// in with_intervals depends on.
bool interval_less(const ForecastIntervalPrediction& a, const ForecastIntervalPrediction& b) {
  auto c = prediction_key(a) <=> prediction_key(b);
  if (c != 0) return c < 0;
  return a.level < b.level;
}

template <class Record>
std::string describe_key(const Record& r) {
  return fmt::format("for series {}, timestamp {}, horizon {}, model {}", r.series_id,
                     format_timestamp_message(r.timestamp), r.horizon, r.model);
}

// Predictions are sorted by key, so a key is matched by bisection.
bool has_prediction(const std::vector<ForecastPrediction>& sorted, const PredictionKeyRef& key) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), key,
                             [](const ForecastPrediction& p, const PredictionKeyRef& k) { return prediction_key(p) < k; });
  // The bisection stops at the first key not below the wanted one, which may be a different key or
  // the end.
  return it != sorted.end() && prediction_key(*it) == key;
}

}  // namespace

CoreResult<ForecastResult> ForecastResult::from_predictions(std::vector<ForecastPrediction> predictions) {
  if (predictions.empty()) return invalid_input("forecast result must contain at least one prediction");
  for (const auto& p : predictions) {
    // Horizons count from 1, so zero is refused here and likewise for intervals and details.
    if (p.horizon == 0) return invalid_input("forecast horizon values must be positive");
    if (!std::isfinite(p.mean)) return invalid_input("forecast means must be finite");
  }
  std::stable_sort(predictions.begin(), predictions.end(), canonical_less<ForecastPrediction>);
  for (std::size_t i = 1; i < predictions.size(); ++i)
    if (prediction_key(predictions[i]) == prediction_key(predictions[i - 1]))
      return invalid_input("duplicate forecast prediction " + describe_key(predictions[i]));
  return ForecastResult{std::move(predictions), {}, {}};
}

CoreResult<ForecastResult> ForecastResult::with_intervals(std::vector<ForecastPrediction> predictions,
                                                          std::vector<ForecastIntervalPrediction> intervals) {
  // Has to come first: has_prediction needs the sorted predictions, and the vector passed in has
  // been moved from afterwards.
  auto result = VL_TRY(from_predictions(std::move(predictions)));
  for (const auto& iv : intervals) {
    if (iv.horizon == 0) return invalid_input("forecast interval horizon values must be positive");
    // The negated form also refuses NaN, for which both comparisons are false.
    if (!(iv.level > 0.0 && iv.level < 1.0)) return invalid_input("forecast interval levels must be finite and in (0, 1)");
    if (!std::isfinite(iv.lower) || !std::isfinite(iv.upper)) return invalid_input("forecast interval bounds must be finite");
    if (iv.lower > iv.upper) return invalid_input("forecast interval lower bounds must not exceed upper bounds");
    if (!has_prediction(result.predictions, prediction_key(iv)))
      return invalid_input("forecast interval has no matching prediction " + describe_key(iv));
  }
  std::stable_sort(intervals.begin(), intervals.end(), interval_less);
  for (std::size_t i = 1; i < intervals.size(); ++i) {
    const auto& a = intervals[i - 1];
    const auto& b = intervals[i];
    // Levels count as equal within 1e-12, the same tolerance interval_column_levels uses, so one
    // prediction cannot bring two intervals to the same column through near-equal neighbours.
    if (prediction_key(a) == prediction_key(b) && std::fabs(a.level - b.level) < 1e-12)
      return invalid_input(
          fmt::format("duplicate forecast interval level {} {}", format_plain_shortest(b.level), describe_key(b)));
  }
  result.intervals = std::move(intervals);
  return result;
}

CoreResult<ForecastResult> ForecastResult::from_parts(std::vector<ForecastPrediction> predictions,
                                                      std::vector<ForecastIntervalPrediction> intervals,
                                                      std::vector<ForecastPredictionDetail> details) {
  auto result = VL_TRY(with_intervals(std::move(predictions), std::move(intervals)));
  for (const auto& d : details) {
    if (d.horizon == 0) return invalid_input("forecast detail horizon values must be positive");
    // Pairs each optional field with its name, so one loop can check them all and the error can
    // say which field failed. Absent values pass.
    const std::pair<const char*, const std::optional<double>*> values[] = {
        {"base_mean", &d.base_mean}, {"spatial_correction", &d.spatial_correction}, {"kriging_variance", &d.kriging_variance}};
    for (const auto& [field, v] : values)
      if (v->has_value() && !std::isfinite(**v))
        return invalid_input(fmt::format("forecast detail {} values must be finite", field));
    if (d.kriging_variance && *d.kriging_variance < 0.0)
      return invalid_input("forecast detail kriging_variance values must be nonnegative");
    if (!has_prediction(result.predictions, prediction_key(d)))
      return invalid_input("forecast detail has no matching prediction " + describe_key(d));
  }
  std::stable_sort(details.begin(), details.end(), canonical_less<ForecastPredictionDetail>);
  for (std::size_t i = 1; i < details.size(); ++i)
    if (prediction_key(details[i]) == prediction_key(details[i - 1]))
      return invalid_input("duplicate forecast detail " + describe_key(details[i]));
  result.details = std::move(details);
  return result;
}

// Gives the shortest text that reads back as the same double, without an exponent. 1.5e-07 has
// digits 15 and int_digits 1 - 7 = -6, so six zeros follow the point: 0.00000015. 1.5e+20 has
// int_digits 21 and gains 19 zeros after its two digits. Infinities and NaN contain no 'e' and are
// returned as fmt writes them.
std::string format_plain_shortest(double value) {
  std::string s = fmt::format("{}", value);
  auto e = s.find('e');
  if (e == std::string::npos) return s;
  // Rewrite d.ddde±x as plain decimal with the same digits.
  bool negative = s[0] == '-';
  std::string mantissa = s.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
  int exponent = std::stoi(s.substr(e + 1));
  std::string digits;
  int point = 1;  // digits before the decimal point in the mantissa
  for (char c : mantissa) {
    if (c == '.') continue;
    digits.push_back(c);
  }
  auto dot = mantissa.find('.');
  point = dot == std::string::npos ? static_cast<int>(mantissa.size()) : static_cast<int>(dot);
  int int_digits = point + exponent;
  std::string out = negative ? "-" : "";
  if (int_digits <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-int_digits), '0') + digits;
  } else if (int_digits >= static_cast<int>(digits.size())) {
    out += digits + std::string(static_cast<std::size_t>(int_digits) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(int_digits)) + "." + digits.substr(static_cast<std::size_t>(int_digits));
  }
  return out;
}

// Whole percentages become p and at least two digits, others a decimal with an underscore for the
// point: 0.8 gives p80, 0.05 gives p05 and 0.975 gives 0_975. Six decimals do not separate all
// levels: 0.1234561 and 0.1234562 both give 0_123456, which interval_level_names resolves.
std::string format_level_percent(double level) {
  double p = level * 100.0;
  double r = std::round(p);
  // Multiplying by 100 can miss the whole number slightly, as 0.29 does by landing just below 29;
  // rounding within a tolerance still yields p29.
  if (std::fabs(p - r) < 1e-9) {
    auto whole = r < 0.0 ? 0ull : static_cast<unsigned long long>(r);
    return fmt::format("p{:02}", whole);
  }
  std::string s = fmt::format("{:.6f}", level);
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  std::replace(s.begin(), s.end(), '.', '_');
  return s;
}

// Returns the levels ascending, each at least 1e-12 above the one before. The comparison is with
// the last level kept, not the last one seen: of 0.8, 0.8 + 0.6e-12 and 0.8 + 1.2e-12 the second
// is dropped and the third stays.
std::vector<double> interval_column_levels(std::span<const ForecastIntervalPrediction> intervals) {
  std::vector<double> levels;
  levels.reserve(intervals.size());
  for (const auto& iv : intervals) levels.push_back(iv.level);
  std::sort(levels.begin(), levels.end());
  std::vector<double> kept;
  for (double l : levels)
    if (kept.empty() || std::fabs(l - kept.back()) >= 1e-12) kept.push_back(l);
  return kept;
}

namespace {

// Candidate texts of a level, shortest first: its usual text, then 7 to 17
// decimals, then the shortest decimal that reads back exactly (which a level
// below 1e-17 needs).
constexpr int kFirstLongDecimals = 7;
constexpr int kLastLongDecimals = 17;

// Stage 0 is the usual text, stages 1 to 11 carry 7 to 17 decimals, and stage 12 is the exact
// text. Trailing zeros are cut, so a later stage may give the same text as the one before.
std::string level_text_at(double level, int stage) {
  if (stage == 0) return format_level_percent(level);
  std::string s = stage + kFirstLongDecimals - 1 <= kLastLongDecimals
                      ? fmt::format("{:.{}f}", level, stage + kFirstLongDecimals - 1)
                      : format_plain_shortest(level);
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  std::replace(s.begin(), s.end(), '.', '_');
  return s;
}

constexpr int kLastStage = kLastLongDecimals - kFirstLongDecimals + 2;

}  // namespace

// Returns one text per level, in the order given. The levels are expected to be distinct, as
// interval_column_levels leaves them; two equal levels would still share a text at the last stage.
std::vector<std::string> interval_level_names(std::span<const double> levels) {
  const std::size_t n = levels.size();
  std::vector<int> stage(n, 0);
  std::vector<std::string> names(n);
  std::vector<double> read(n);
  for (std::size_t i = 0; i < n; ++i) {
    names[i] = level_text_at(levels[i], 0);
    // A text that cannot be decoded reads as NaN, which fails the range test in clash_with and so
    // is lengthened, yet never counts as close to another reading.
    read[i] = decode_level_suffix(names[i]).value_or(std::nan(""));
  }
  // A text that reads back outside (0, 1), or within 1e-12 of another
  // column's reading, would lose its interval on the way back.
  auto clash_with = [&](std::size_t i, auto&& counts) {
    if (!(read[i] > 0.0 && read[i] < 1.0)) return true;
    for (std::size_t j = 0; j < n; ++j)
      if (j != i && std::fabs(read[i] - read[j]) < 1e-12 && counts(j)) return true;
    return false;
  };
  auto clash = [&](std::size_t i) { return clash_with(i, [](std::size_t) { return true; }); };
  // A text that reads back as its own level is that level's name: of two
  // clashing texts, the one that reads as the other's level gives way.
  auto reads_as_own = [&](std::size_t i) { return std::fabs(read[i] - levels[i]) < 1e-12; };
  // If text i reads as its own level, only others that do so too count against it. For levels
  // 0.123456 and 0.1234561, both first written 0_123456, the former keeps its text and the latter
  // moves on to 0_1234561.
  auto clash_unless_own = [&](std::size_t i) {
    return clash_with(i, [&](std::size_t j) { return !reads_as_own(i) || reads_as_own(j); });
  };
  // The usual texts that are sound stay; the others lengthen until they are.
  // A lengthened text reads back ever closer to its own level, which lies
  // 1e-12 or more from every other column's level, so the walk ends by the
  // exact text; where a kept text still clashes then, both lengthen.
  std::vector<char> settled(n, 0);
  // Fixed once, before anything is lengthened: a text sound at this point is never changed later,
  // even if a lengthened one comes near it.
  for (std::size_t i = 0; i < n; ++i) settled[i] = !clash(i);
  // Texts that clash lengthen together, one decimal a round.
  std::vector<std::size_t> lengthen;
  auto walk = [&](auto&& clashes) {
    do {
      // The whole round is collected before any text changes, so both sides of a clash are judged
      // on the same readings. Stages only rise and stop at kLastStage, which bounds the number of
      // rounds.
      lengthen.clear();
      for (std::size_t i = 0; i < n; ++i)
        if (!settled[i] && stage[i] < kLastStage && clashes(i)) lengthen.push_back(i);
      for (std::size_t i : lengthen) {
        ++stage[i];
        names[i] = level_text_at(levels[i], stage[i]);
        read[i] = decode_level_suffix(names[i]).value_or(std::nan(""));
      }
    } while (!lengthen.empty());
  };
  walk(clash_unless_own);
  // The second pass drops the preference for own readings and lengthens whatever unsettled texts
  // still clash, starting from the stages the first pass reached.
  walk(clash);
  return names;
}

std::vector<std::string> ForecastResult::columns() const {
  std::vector<std::string> cols = {"series_id", "timestamp", "horizon", "model", "prediction"};
  for (const auto& text : interval_level_names(interval_column_levels(intervals))) {
    cols.push_back("prediction_lower_" + text);
    cols.push_back("prediction_upper_" + text);
  }
  if (!details.empty())
    for (const char* name :
         {"base_mean", "spatial_correction", "kriging_variance", "selected_neighbors", "component_decomposition", "metadata"})
      cols.emplace_back(name);
  return cols;
}

}  // namespace venlora::forecasting
