/*
 * Builds, checks and converts forecast results. Construction is layered: from_parts calls
 * with_intervals, which calls from_predictions, and each layer validates its records, sorts them
 * by prediction key and refuses duplicates. The sorted order is an invariant that the lookup of
 * matching predictions and the merge in to_json_value depend on. There are two JSON forms: a table
 * of columns and records, and a record form with separate lists. from_json accepts both and passes
 * what it reads through the same construction checks.
 */
#include "core/forecasting/result.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "core/forecasting/record_reading.hpp"

namespace venlora::core::forecasting {

namespace {

// Predictions and details share this order, which lets to_json_value walk them side by side.
template <class Record>
bool canonical_less(const Record& a, const Record& b) {
  return prediction_key(a) < prediction_key(b);
}

// One prediction may have several intervals, so the level breaks ties between equal keys.
// with_intervals refuses NaN levels before sorting, which keeps this a valid ordering for the
// sort.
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
  // The search gives the first prediction whose key is not less than the wanted one. That may be a
  // later key or the end, hence the equality test that follows.
  auto it = std::lower_bound(sorted.begin(), sorted.end(), key,
                             [](const ForecastPrediction& p, const PredictionKeyRef& k) { return prediction_key(p) < k; });
  return it != sorted.end() && prediction_key(*it) == key;
}

// Shared by the prediction, interval and detail writers, so their leading members agree with the
// ones key_fields reads.
void write_key_fields(json::Writer& w, std::string_view series_id, const Timestamp& t, std::uint64_t horizon,
                      std::string_view model) {
  w.field_string("series_id", series_id);
  w.field_string("timestamp", format_forecast_timestamp(t));
  w.field_u64("horizon", horizon);
  w.field_string("model", model);
}

}  // namespace

CoreResult<ForecastResult> ForecastResult::from_predictions(std::vector<ForecastPrediction> predictions) {
  if (predictions.empty()) return invalid_input("forecast result must contain at least one prediction");
  for (const auto& p : predictions) {
    if (p.horizon == 0) return invalid_input("forecast horizon values must be positive");
    if (!std::isfinite(p.mean)) return invalid_input("forecast means must be finite");
  }
  // Sorting puts equal keys next to each other, so comparing neighbours is enough to find every
  // duplicate. It also sets up the order that has_prediction needs for its bisection.
  std::stable_sort(predictions.begin(), predictions.end(), canonical_less<ForecastPrediction>);
  for (std::size_t i = 1; i < predictions.size(); ++i)
    if (prediction_key(predictions[i]) == prediction_key(predictions[i - 1]))
      return invalid_input("duplicate forecast prediction " + describe_key(predictions[i]));
  return ForecastResult{std::move(predictions), {}, {}};
}

CoreResult<ForecastResult> ForecastResult::with_intervals(std::vector<ForecastPrediction> predictions,
                                                          std::vector<ForecastIntervalPrediction> intervals) {
  // The predictions must be checked and sorted first, because each interval below is looked up
  // among them.
  auto result = VL_TRY(from_predictions(std::move(predictions)));
  for (const auto& iv : intervals) {
    if (iv.horizon == 0) return invalid_input("forecast interval horizon values must be positive");
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!(iv.level > 0.0 && iv.level < 1.0)) return invalid_input("forecast interval levels must be finite and in (0, 1)");
    // Must come before the comparison of the bounds: with a NaN bound, lower > upper is false and
    // the interval would pass.
    if (!std::isfinite(iv.lower) || !std::isfinite(iv.upper)) return invalid_input("forecast interval bounds must be finite");
    if (iv.lower > iv.upper) return invalid_input("forecast interval lower bounds must not exceed upper bounds");
    if (!has_prediction(result.predictions, prediction_key(iv)))
      return invalid_input("forecast interval has no matching prediction " + describe_key(iv));
  }
  std::stable_sort(intervals.begin(), intervals.end(), interval_less);
  for (std::size_t i = 1; i < intervals.size(); ++i) {
    const auto& a = intervals[i - 1];
    const auto& b = intervals[i];
    // Within a key the levels are ascending, so the closest two are neighbours. The tolerance
    // treats levels that differ only by rounding, such as 0.9 and 90.0 / 100.0 computed another
    // way, as the same level.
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
    // Pairs each optional number with its name for the message. Absent values are skipped; only a
    // present NaN or infinity is refused.
    const std::pair<const char*, const std::optional<double>*> values[] = {
        {"base_mean", &d.base_mean}, {"spatial_correction", &d.spatial_correction}, {"kriging_variance", &d.kriging_variance}};
    for (const auto& [field, v] : values)
      if (v->has_value() && !std::isfinite(**v))
        return invalid_input(fmt::format("forecast detail {} values must be finite", field));
    if (d.kriging_variance && *d.kriging_variance < 0.0)
      return invalid_input("forecast detail kriging_variance values must be nonnegative");
    // A detail cannot stand alone: it must share series, timestamp, horizon and model with a
    // prediction.
    if (!has_prediction(result.predictions, prediction_key(d)))
      return invalid_input("forecast detail has no matching prediction " + describe_key(d));
  }
  // Unlike intervals, details are limited to one per key, so the key alone orders them and equal
  // neighbours are duplicates.
  std::stable_sort(details.begin(), details.end(), canonical_less<ForecastPredictionDetail>);
  for (std::size_t i = 1; i < details.size(); ++i)
    if (prediction_key(details[i]) == prediction_key(details[i - 1]))
      return invalid_input("duplicate forecast detail " + describe_key(details[i]));
  result.details = std::move(details);
  return result;
}

// Takes fmt's shortest text and, if it has an exponent, moves the decimal point by hand so that no
// digits are added or lost. Text without an exponent, including "inf" and "nan", is returned as it
// is.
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
  // Position of the decimal point counted from the first digit. For 1e-05 it is 1 - 5 = -4, so
  // four zeros follow "0." and the result is 0.00001. For 1.5e+16 it is 1 + 16 = 17, so the digits
  // 15 are followed by fifteen zeros.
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

std::string format_level_percent(double level) {
  double p = level * 100.0;
  double r = std::round(p);
  // level * 100.0 may miss a whole number by a rounding error, so a small distance from it still
  // counts as whole.
  if (std::fabs(p - r) < 1e-9) {
    // Converting a negative double to an unsigned type is undefined, so negative values are cut to
    // zero first.
    auto whole = r < 0.0 ? 0ull : static_cast<unsigned long long>(r);
    return fmt::format("p{:02}", whole);
  }
  std::string s = fmt::format("{:.6f}", level);
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  std::replace(s.begin(), s.end(), '.', '_');
  return s;
}

// Lists the union of the columns over all predictions, so a single record may lack some of them.
// Levels come out in ascending order, lower before upper.
std::vector<std::string> ForecastResult::columns() const {
  std::vector<std::string> cols = {"series_id", "timestamp", "horizon", "model", "prediction"};
  std::vector<double> levels;
  levels.reserve(intervals.size());
  for (const auto& iv : intervals) levels.push_back(iv.level);
  std::sort(levels.begin(), levels.end());
  std::vector<double> kept;
  // The levels are sorted, so comparing with the last one kept removes repeats. Many predictions
  // usually share a level, and it must give one pair of columns. The tolerance is the one
  // with_intervals uses for duplicates.
  for (double l : levels)
    if (kept.empty() || std::fabs(l - kept.back()) >= 1e-12) kept.push_back(l);
  for (double l : kept) {
    std::string text = format_level_percent(l);
    cols.push_back("prediction_lower_" + text);
    cols.push_back("prediction_upper_" + text);
  }
  // One detail anywhere adds all six columns, even those for which no detail has a value.
  if (!details.empty())
    for (const char* name :
         {"base_mean", "spatial_correction", "kriging_variance", "selected_neighbors", "component_decomposition", "metadata"})
      cols.emplace_back(name);
  return cols;
}

json::Value ForecastResult::to_json_value() const {
  // Intervals and details are in the same canonical key order as the
  // predictions, so one merge walk attaches them.
  json::Array records;
  // Both cursors only move forward, so the walk is linear in the number of predictions, intervals
  // and details. It gives wrong records if the lists are not in key order.
  records.reserve(predictions.size());
  std::size_t iv = 0;
  std::size_t dt = 0;
  for (const auto& p : predictions) {
    auto key = prediction_key(p);
    json::Value rec = json::Value::object();
    rec.set("series_id", p.series_id);
    rec.set("timestamp", format_forecast_timestamp(p.timestamp));
    rec.set("horizon", p.horizon);
    rec.set("model", p.model);
    rec.set("prediction", p.mean);
    while (iv < intervals.size() && prediction_key(intervals[iv]) < key) ++iv;
    // Takes every interval of this prediction and stops at the first one of a later key, where the
    // next prediction carries on.
    for (; iv < intervals.size() && prediction_key(intervals[iv]) == key; ++iv) {
      std::string text = format_level_percent(intervals[iv].level);
      rec.set("prediction_lower_" + text, intervals[iv].lower);
      rec.set("prediction_upper_" + text, intervals[iv].upper);
    }
    while (dt < details.size() && prediction_key(details[dt]) < key) ++dt;
    // There is at most one detail per key, so no loop is needed. The cursor stays on it, and the
    // skip loop moves past it for the next prediction.
    if (dt < details.size() && prediction_key(details[dt]) == key) {
      const auto& d = details[dt];
      // Absent values are left out of the record, not written as null; the column list still names
      // them.
      if (d.base_mean) rec.set("base_mean", *d.base_mean);
      if (d.spatial_correction) rec.set("spatial_correction", *d.spatial_correction);
      if (d.kriging_variance) rec.set("kriging_variance", *d.kriging_variance);
      if (!d.selected_neighbors.empty()) {
        json::Array names;
        for (const auto& n : d.selected_neighbors) names.emplace_back(n);
        rec.set("selected_neighbors", json::Value(std::move(names)));
      }
      if (d.component_decomposition) rec.set("component_decomposition", *d.component_decomposition);
      if (d.metadata) rec.set("metadata", *d.metadata);
    }
    records.push_back(std::move(rec));
  }
  json::Array cols;
  // The strings belong to the temporary that columns() returns, which lives until the loop ends,
  // so they can be moved out.
  for (auto& c : columns()) cols.emplace_back(std::move(c));
  json::Value out = json::Value::object();
  out.set("columns", json::Value(std::move(cols)));
  out.set("records", json::Value(std::move(records)));
  return out;
}

std::string ForecastResult::to_json() const { return json::write_pretty(to_json_value()); }

// The record form calls the value "mean", while the table form of to_json_value calls it
// "prediction". The readers of the two forms expect the same difference.
void write_forecast_prediction(json::Writer& w, const ForecastPrediction& p) {
  w.begin_object();
  write_key_fields(w, p.series_id, p.timestamp, p.horizon, p.model);
  w.field_f64("mean", p.mean);
  w.end_object();
}

void write_forecast_interval(json::Writer& w, const ForecastIntervalPrediction& i) {
  w.begin_object();
  write_key_fields(w, i.series_id, i.timestamp, i.horizon, i.model);
  w.field_f64("level", i.level);
  w.field_f64("lower", i.lower);
  w.field_f64("upper", i.upper);
  w.end_object();
}

// Empty optionals and an empty neighbour list are omitted. read_forecast_detail does not require
// these members, so they read back as empty.
void write_forecast_detail(json::Writer& w, const ForecastPredictionDetail& d) {
  w.begin_object();
  write_key_fields(w, d.series_id, d.timestamp, d.horizon, d.model);
  if (d.base_mean) w.field_f64("base_mean", *d.base_mean);
  if (d.spatial_correction) w.field_f64("spatial_correction", *d.spatial_correction);
  if (d.kriging_variance) w.field_f64("kriging_variance", *d.kriging_variance);
  if (!d.selected_neighbors.empty()) {
    w.key("selected_neighbors");
    w.begin_array();
    for (const auto& n : d.selected_neighbors) w.string(n);
    w.end_array();
  }
  if (d.component_decomposition) w.field_value("component_decomposition", *d.component_decomposition);
  if (d.metadata) w.field_value("metadata", *d.metadata);
  w.end_object();
}

json::JsonStatus read_record_timestamp(json::Reader& r, Timestamp& out) {
  std::string text;
  VL_CHECK(r.read_string(text));
  std::string error;
  auto t = datetime::parse_record(text, &error);
  // The parser's own message is kept, and the reader adds the position, which is by now just after
  // the string.
  if (!t) return std::unexpected(r.error(error));
  out = *t;
  return {};
}

namespace {

// Null means no value here, not NaN as it does for a target in a frame row.
json::JsonStatus read_optional_f64(json::Reader& r, std::optional<double>& out) {
  bool is_null = VL_TRY(r.read_null());
  if (is_null) {
    out.reset();
    return {};
  }
  double v = 0.0;
  VL_CHECK(r.read_f64(v));
  out = v;
  return {};
}

// The value is read whole before the null test, since it may be of any JSON type. A null is stored
// as an empty optional, so it cannot be told from an absent member afterwards.
json::JsonStatus read_optional_value(json::Reader& r, std::optional<json::Value>& out) {
  json::Value v;
  VL_CHECK(json::read_value(r, v));
  if (v.is_null())
    out.reset();
  else
    out = std::move(v);
  return {};
}

// The lambdas hold a reference to `out`, so the table must not outlive it. Callers append their
// own fields after these four, and that order fixes the positions in the array form.
template <class Record>
std::vector<RecordField> key_fields(Record& out) {
  return {
      {"series_id", true, [&out](json::Reader& r) { return r.read_string(out.series_id); }},
      {"timestamp", true, [&out](json::Reader& r) { return read_record_timestamp(r, out.timestamp); }},
      {"horizon", true, [&out](json::Reader& r) { return r.read_u64(out.horizon, "u64"); }},
      {"model", true, [&out](json::Reader& r) { return r.read_string(out.model); }},
  };
}

template <class Record, class ReadOne>
json::JsonStatus read_list(json::Reader& r, std::vector<Record>& out, ReadOne read_one) {
  out.clear();
  return r.read_array("a sequence", [&](json::Reader& reader) -> json::JsonStatus {
    // A new record for each element, so an optional member left out of one cannot inherit the
    // value of the element before.
    Record rec;
    VL_CHECK(read_one(reader, rec));
    out.push_back(std::move(rec));
    return {};
  });
}

// Accepts an optional sign, digits with an optional point, and an optional exponent: "90", ".5",
// "5." and "1e-3" pass; "", ".", "1e" and "90%" do not. The test is needed because std::from_chars
// would also take "inf" and "nan".
bool is_decimal_text(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Counts the digits on both sides of the point together, so either side may be empty but not
  // both.
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

std::optional<double> parse_decimal(std::string text) {
  if (!is_decimal_text(text)) return std::nullopt;
  std::string_view v = text;
  // std::from_chars does not accept a leading plus sign, though is_decimal_text does.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  double out = 0.0;
  // On a range error from_chars leaves `out` unchanged but still moves ptr past the number. The
  // ptr test therefore works for that case too, and strtod then supplies the overflowed or
  // underflowed value.
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ptr != v.data() + v.size()) return std::nullopt;
  // An out-of-range exponent is still a number: it is refused as a level.
  if (ec == std::errc::result_out_of_range) return std::strtod(std::string(v).c_str(), nullptr);
  if (ec != std::errc()) return std::nullopt;
  return out;
}

// Also used for a member of the wrong type, so a text where a number belongs is reported as
// missing.
CoreError missing(std::string_view key) { return CoreError::invalid_input(fmt::format("forecast JSON missing {}", key)); }

// Returns null for a value that is not an object, so callers can look up members without testing
// the type first. The pointer refers into `v` and is valid only while `v` is.
const json::Value* member_of(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

CoreResult<std::string> string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = member_of(v, key);
  if (!m || !m->is_string()) return std::unexpected(missing(key));
  return m->as_string();
}

CoreResult<double> number_member(const json::Value& v, std::string_view key) {
  const json::Value* m = member_of(v, key);
  if (!m || !m->is_number()) return std::unexpected(missing(key));
  return m->number_as_f64();
}

// The two prefixes have the same length, and the reader of the records form relies on it when it
// cuts the suffix from either with the length of the lower one.
constexpr std::string_view kLowerPrefix = "prediction_lower_";
constexpr std::string_view kUpperPrefix = "prediction_upper_";

// Rebuilds predictions and intervals from the table form. The column list is not consulted, and
// detail members such as base_mean are not read, so a result read this way has no details.
CoreResult<ForecastResult> read_records_form(const json::Array& records) {
  std::vector<ForecastPrediction> predictions;
  std::vector<ForecastIntervalPrediction> intervals;
  predictions.reserve(records.size());
  for (const auto& rec : records) {
    ForecastPrediction p;
    p.series_id = VL_TRY(string_member(rec, "series_id"));
    std::string ts = VL_TRY(string_member(rec, "timestamp"));
    p.timestamp = VL_TRY(parse_forecast_timestamp(ts));
    const json::Value* h = member_of(rec, "horizon");
    // Only an unsigned integer is accepted. Zero passes here and is refused later by
    // from_predictions.
    if (!h || !h->is_u64()) return std::unexpected(missing("horizon"));
    p.horizon = h->as_u64();
    p.model = VL_TRY(string_member(rec, "model"));
    p.mean = VL_TRY(number_member(rec, "prediction"));
    // The lower and upper members of a level share a suffix, so the set holds it once and the pair
    // is handled together.
    std::set<std::string> suffixes;
    // as_object needs no type test: the string lookups above have already failed for a record that
    // is not an object.
    for (const auto& [key, value] : rec.as_object()) {
      std::string_view k = key;
      if (k.starts_with(kLowerPrefix) || k.starts_with(kUpperPrefix)) suffixes.emplace(k.substr(kLowerPrefix.size()));
    }
    for (const auto& suffix : suffixes) {
      std::string lower_key = std::string(kLowerPrefix) + suffix;
      std::string upper_key = std::string(kUpperPrefix) + suffix;
      // One bound alone is refused. A suffix is collected when either member exists, so the other
      // must be looked for.
      if (!rec.find(lower_key) || !rec.find(upper_key))
        return invalid_input(fmt::format("forecast JSON interval {} must include both lower and upper bounds", suffix));
      auto level = decode_level_suffix(suffix);
      if (!level) return invalid_input(fmt::format("forecast JSON interval suffix {} is invalid", suffix));
      if (!(*level > 0.0 && *level < 1.0))
        return invalid_input(fmt::format("forecast JSON interval suffix {} must encode a level in (0, 1)", suffix));
      double lower = VL_TRY(number_member(rec, lower_key));
      double upper = VL_TRY(number_member(rec, upper_key));
      // The interval copies the prediction's key, so it will match. This must happen before `p` is
      // moved into the list.
      intervals.push_back(ForecastIntervalPrediction{p.series_id, p.timestamp, p.horizon, p.model, *level, lower, upper});
    }
    predictions.push_back(std::move(p));
  }
  // Two spellings of one level in a record, such as p90 and 0_9, both decode to 0.9 and are
  // refused here as a duplicate.
  return ForecastResult::with_intervals(std::move(predictions), std::move(intervals));
}

}  // namespace

json::JsonStatus read_forecast_prediction(json::Reader& r, ForecastPrediction& out) {
  auto fields = key_fields(out);
  fields.push_back({"mean", true, [&out](json::Reader& rd) { return rd.read_f64(out.mean); }});
  return read_record(r, "ForecastPrediction", fields);
}

json::JsonStatus read_forecast_interval(json::Reader& r, ForecastIntervalPrediction& out) {
  auto fields = key_fields(out);
  fields.push_back({"level", true, [&out](json::Reader& rd) { return rd.read_f64(out.level); }});
  fields.push_back({"lower", true, [&out](json::Reader& rd) { return rd.read_f64(out.lower); }});
  fields.push_back({"upper", true, [&out](json::Reader& rd) { return rd.read_f64(out.upper); }});
  return read_record(r, "ForecastIntervalPrediction", fields);
}

// Everything beyond the key is optional, so a detail may hold only its four key members. In the
// array form trailing values may be left off, but an earlier one can be skipped only by writing
// null where its reader allows it.
json::JsonStatus read_forecast_detail(json::Reader& r, ForecastPredictionDetail& out) {
  auto fields = key_fields(out);
  fields.push_back({"base_mean", false, [&out](json::Reader& rd) { return read_optional_f64(rd, out.base_mean); }});
  fields.push_back(
      {"spatial_correction", false, [&out](json::Reader& rd) { return read_optional_f64(rd, out.spatial_correction); }});
  fields.push_back(
      {"kriging_variance", false, [&out](json::Reader& rd) { return read_optional_f64(rd, out.kriging_variance); }});
  fields.push_back({"selected_neighbors", false, [&out](json::Reader& rd) {
                      out.selected_neighbors.clear();
                      return rd.read_array("a sequence", [&out](json::Reader& e) -> json::JsonStatus {
                        std::string s;
                        VL_CHECK(e.read_string(s));
                        out.selected_neighbors.push_back(std::move(s));
                        return {};
                      });
                    }});
  fields.push_back({"component_decomposition", false,
                    [&out](json::Reader& rd) { return read_optional_value(rd, out.component_decomposition); }});
  fields.push_back({"metadata", false, [&out](json::Reader& rd) { return read_optional_value(rd, out.metadata); }});
  return read_record(r, "ForecastPredictionDetail", fields);
}

// "p90" gives 90 / 100 = 0.9 and "0_975" gives 0.975. The underscore stands for the point only
// without the "p": "p97_5" is not a number and gives nullopt. The range is left to the caller, so
// "p150" returns 1.5.
std::optional<double> decode_level_suffix(std::string_view suffix) {
  if (suffix.starts_with('p')) {
    auto v = parse_decimal(std::string(suffix.substr(1)));
    if (!v) return std::nullopt;
    return *v / 100.0;
  }
  std::string text(suffix);
  std::replace(text.begin(), text.end(), '_', '.');
  return parse_decimal(std::move(text));
}

CoreResult<ForecastResult> ForecastResult::from_json(std::string_view text) {
  auto value = json::parse_value_text(text);
  if (!value) return std::unexpected(CoreError::serialization(std::move(value).error()));
  // An array under "records" selects the table form. Any other valid JSON goes on to the record
  // form, which then reports what it lacks.
  if (const json::Value* records = member_of(*value, "records"); records && records->is_array())
    return read_records_form(records->as_array());
  // The record form is read again from the text so that its repeated and
  // missing members are reported with their positions.
  std::vector<ForecastPrediction> predictions;
  std::vector<ForecastIntervalPrediction> intervals;
  std::vector<ForecastPredictionDetail> details;
  const RecordField fields[] = {
      {"predictions", true, [&](json::Reader& r) { return read_list(r, predictions, read_forecast_prediction); }},
      {"intervals", false, [&](json::Reader& r) { return read_list(r, intervals, read_forecast_interval); }},
      {"details", false, [&](json::Reader& r) { return read_list(r, details, read_forecast_detail); }},
  };
  json::Reader reader(text);
  auto status = read_record(reader, "ForecastResult", fields);
  // Trailing text is checked only if the record was read, so the first error is kept.
  if (status) status = reader.finish();
  if (!status) return std::unexpected(CoreError::serialization(std::move(status).error()));
  // Problems with the values, such as a duplicate key, come back as from_parts reports them, while
  // problems with the JSON become serialization errors above.
  return from_parts(std::move(predictions), std::move(intervals), std::move(details));
}

}  // namespace venlora::core::forecasting
