/*
 * Writes a forecast result as a tabular JSON value and reads a result back from either of two JSON
 * shapes. Writing walks the sorted predictions, intervals and details side by side and flattens
 * the intervals of a prediction into lower and upper columns named after their level. Reading
 * parses the whole text generically, then branches: an array under "records" is read row by row,
 * with column suffixes decoded back into levels, while other input goes through the declared
 * record codecs. Both branches collect plain vectors and leave ordering and cross-checks to the
 * ForecastResult constructors.
 */
#include "forecasting/result_json.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "support/json/record.hpp"

namespace venlora::json {

using forecasting::ForecastIntervalPrediction;
using forecasting::ForecastPrediction;
using forecasting::ForecastPredictionDetail;

namespace {

// Series, timestamp, horizon and model lead every row record.
template <class R>
constexpr auto key_fields() {
  return std::tuple{required("series_id", &R::series_id), required<RecordTimestampCodec>("timestamp", &R::timestamp),
                    required<U64Codec>("horizon", &R::horizon), required("model", &R::model)};
}

}  // namespace

template <>
struct RecordTraits<ForecastPrediction> {
  static constexpr std::string_view name = "ForecastPrediction";
  static constexpr bool duplicate_at_key_end = true;
  static constexpr auto fields =
      std::tuple_cat(key_fields<ForecastPrediction>(), std::tuple{required("mean", &ForecastPrediction::mean)});
};

template <>
struct RecordTraits<ForecastIntervalPrediction> {
  using I = ForecastIntervalPrediction;
  static constexpr std::string_view name = "ForecastIntervalPrediction";
  static constexpr bool duplicate_at_key_end = true;
  static constexpr auto fields = std::tuple_cat(
      key_fields<I>(), std::tuple{required("level", &I::level), required("lower", &I::lower), required("upper", &I::upper)});
};

template <>
struct RecordTraits<ForecastPredictionDetail> {
  using D = ForecastPredictionDetail;
  static constexpr std::string_view name = "ForecastPredictionDetail";
  static constexpr bool duplicate_at_key_end = true;
  static constexpr auto fields = std::tuple_cat(
      key_fields<D>(),
      std::tuple{defaulted_omitted("base_mean", &D::base_mean), defaulted_omitted("spatial_correction", &D::spatial_correction),
                 defaulted_omitted("kriging_variance", &D::kriging_variance),
                 defaulted_omitted("selected_neighbors", &D::selected_neighbors),
                 defaulted_omitted("component_decomposition", &D::component_decomposition),
                 defaulted_omitted("metadata", &D::metadata)});
};

// These instantiations pair with the extern template declarations in the header. They must stay
// below the RecordTraits specialisations, since instantiating the codec needs the traits of its
// record to be known by then.
template struct DeclaredCodec<ForecastPrediction>;
template struct DeclaredCodec<ForecastIntervalPrediction>;
template struct DeclaredCodec<ForecastPredictionDetail>;

}  // namespace venlora::json

namespace venlora::forecasting {

namespace {

// The record form of a result as read, before the validating constructor.
struct ResultParts {
  std::vector<ForecastPrediction> predictions;
  std::vector<ForecastIntervalPrediction> intervals;
  std::vector<ForecastPredictionDetail> details;
};

}  // namespace

}  // namespace venlora::forecasting

// A specialisation has to be declared in a namespace that encloses its template, which is why the
// forecasting namespace is closed above and reopened below. ResultParts sits in an unnamed
// namespace, so this record form can be used in this source file alone.
template <>
struct venlora::json::RecordTraits<venlora::forecasting::ResultParts> {
  using Parts = forecasting::ResultParts;
  static constexpr std::string_view name = "ForecastResult";
  static constexpr bool duplicate_at_key_end = true;
  // Predictions are declared required, the other two defaulted: a text without them leaves the
  // empty vectors of a fresh ResultParts, which from_parts then receives.
  static constexpr auto fields = std::tuple{required("predictions", &Parts::predictions),
                                            defaulted("intervals", &Parts::intervals), defaulted("details", &Parts::details)};
};

namespace venlora::forecasting {

namespace {

// Checks the whole text against sign, digits with an optional point, and optional exponent, with
// at least one digit before the exponent. So "90", ".5", "5." and "+1e-3" pass, while "", ".",
// "1e" and "0x1" fail. The check is needed ahead of std::from_chars, which would also accept words
// such as "inf" and "nan".
bool is_decimal_text(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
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
  // std::from_chars takes a leading minus but no leading plus, so the plus that is_decimal_text
  // allows is dropped first.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  double out = 0.0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // On a range error ptr still points past the whole number, so "1e999" gets through this test and
  // reaches the range branch.
  if (ptr != v.data() + v.size()) return std::nullopt;
  // An out-of-range exponent is still a number: it is refused as a level.
  if (ec == std::errc::result_out_of_range) return std::strtod(std::string(v).c_str(), nullptr);
  if (ec != std::errc()) return std::nullopt;
  return out;
}

CoreError missing(std::string_view key) { return CoreError::invalid_input(fmt::format("forecast JSON missing {}", key)); }

// Gives null for a value that is not an object as well as for an absent key, so callers can pass
// any value without testing its type.
const json::Value* member_of(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

// A member of the wrong type is reported with the same "missing" error as an absent one;
// number_member does likewise.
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

constexpr std::string_view kLowerPrefix = "prediction_lower_";
constexpr std::string_view kUpperPrefix = "prediction_upper_";

// Lists the members read_records_form takes from a row, and must be kept in step with it. Other
// members, such as base_mean, may repeat without an error because their values are not used on
// reading.
bool is_read_record_member(std::string_view key) {
  return key == "series_id" || key == "timestamp" || key == "horizon" || key == "model" || key == "prediction" ||
         key.starts_with(kLowerPrefix) || key.starts_with(kUpperPrefix);
}

// The generic value keeps a repeated key's last value, which would hide a
// record that names a member twice, or a "records" array given twice: per
// element of the last top-level "records" array, the first member it reads
// that it names twice; and "duplicate field `records`", where the key is
// first repeated, when the top level names "records" more than once and any
// of them is an array (none an array, the record form skips them all). The
// text has been parsed already; only a stop request can fail the scan
// otherwise.
json::JsonStatus scan_repeated_record_members(std::string_view text, std::vector<std::optional<std::string>>& out) {
  json::Reader r(text);
  VL_CHECK(r.begin_object("a forecast result"));
  bool first = true;
  std::string_view key;
  std::size_t records_seen = 0;
  bool records_array = false;
  std::optional<json::JsonError> repeated_records;
  for (;;) {
    if (!VL_TRY(r.next_key(first, key))) break;
    const bool records = key == "records";
    // The error is built here, while the reader stands at the second "records" key, but is held
    // back: whether it applies depends on an array being seen, and that array may be the value
    // still to come.
    if (records && ++records_seen == 2) repeated_records = r.error("duplicate field `records`");
    VL_CHECK(r.expect_colon());
    if (!records || r.peek_skip_ws() != '[') {
      VL_CHECK(r.skip_value());
      continue;
    }
    records_array = true;
    out.clear();
    VL_CHECK(r.begin_array("records"));
    bool first_element = true;
    while (VL_TRY(r.next_element(first_element))) {
      // An element gets its slot before its type is looked at, so that out[i] stays matched to
      // records[i] even when some elements are not objects.
      std::optional<std::string>& repeated = out.emplace_back();
      if (r.peek_skip_ws() != '{') {
        VL_CHECK(r.skip_value());
        continue;
      }
      VL_CHECK(r.begin_object("a record"));
      std::set<std::string, std::less<>> seen;
      bool first_member = true;
      std::string_view member;
      while (VL_TRY(r.next_key(first_member, member))) {
        // Once a repeat is found the test stops at its first operand, so the slot keeps the first
        // repeated name; the loop still has to skip the remaining values to bring the reader to
        // the end of the object.
        if (!repeated && is_read_record_member(member) && !seen.emplace(member).second) repeated = std::string(member);
        VL_CHECK(r.expect_colon());
        VL_CHECK(r.skip_value());
      }
    }
  }
  if (repeated_records && records_array) return std::unexpected(std::move(*repeated_records));
  return {};
}

// Turns a row into one prediction plus one interval for each pair of bound columns, stopping at
// the first error. Rows may come in any order, since with_intervals sorts what is collected here.
CoreResult<ForecastResult> read_records_form(const json::Array& records,
                                             const std::vector<std::optional<std::string>>& repeated) {
  std::vector<ForecastPrediction> predictions;
  std::vector<ForecastIntervalPrediction> intervals;
  predictions.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const json::Value& rec = records[i];
    // Tested before any member is read, because the generic value holds just one of the repeated
    // values and would otherwise be accepted as it is.
    if (i < repeated.size() && repeated[i])
      return invalid_input(fmt::format("forecast JSON record repeats member {}", *repeated[i]));
    ForecastPrediction p;
    p.series_id = VL_TRY(string_member(rec, "series_id"));
    std::string ts = VL_TRY(string_member(rec, "timestamp"));
    p.timestamp = VL_TRY(parse_forecast_timestamp(ts));
    const json::Value* h = member_of(rec, "horizon");
    // A horizon that is present but not held as an unsigned integer is reported as missing too.
    if (!h || !h->is_u64()) return std::unexpected(missing("horizon"));
    p.horizon = h->as_u64();
    p.model = VL_TRY(string_member(rec, "model"));
    p.mean = VL_TRY(number_member(rec, "prediction"));
    // The set joins the lower and upper column of a level into one entry. It also walks the
    // suffixes in byte order, so which faulty suffix is reported first does not depend on the
    // member order of the input.
    std::set<std::string> suffixes;
    // The record is known to be an object here: for anything else the first string_member call has
    // already returned an error.
    for (const auto& [key, value] : rec.as_object()) {
      std::string_view k = key;
      // Both prefixes are 17 characters long, so the length of the lower one cuts either key
      // correctly. A change to one prefix must keep the lengths equal or cut them separately.
      if (k.starts_with(kLowerPrefix) || k.starts_with(kUpperPrefix)) suffixes.emplace(k.substr(kLowerPrefix.size()));
    }
    for (const auto& suffix : suffixes) {
      std::string lower_key = std::string(kLowerPrefix) + suffix;
      std::string upper_key = std::string(kUpperPrefix) + suffix;
      if (!rec.find(lower_key) || !rec.find(upper_key))
        return invalid_input(fmt::format("forecast JSON interval {} must include both lower and upper bounds", suffix));
      auto level = decode_level_suffix(suffix);
      if (!level) return invalid_input(fmt::format("forecast JSON interval suffix {} is invalid", suffix));
      // The bounds themselves are excluded: "p90" gives 0.9 and passes, while "p0" gives 0 and
      // "p100" gives 1, and both are refused.
      if (!(*level > 0.0 && *level < 1.0))
        return invalid_input(fmt::format("forecast JSON interval suffix {} must encode a level in (0, 1)", suffix));
      double lower = VL_TRY(number_member(rec, lower_key));
      double upper = VL_TRY(number_member(rec, upper_key));
      // The interval copies its key from p, so this must happen before p is moved into the
      // predictions below.
      intervals.push_back(ForecastIntervalPrediction{p.series_id, p.timestamp, p.horizon, p.model, *level, lower, upper});
    }
    predictions.push_back(std::move(p));
  }
  return ForecastResult::with_intervals(std::move(predictions), std::move(intervals));
}

}  // namespace

json::Value ForecastResult::to_json_value() const {
  // Intervals and details are in the same canonical key order as the
  // predictions, so one merge walk attaches them.
  json::Array records;
  records.reserve(predictions.size());
  // Each interval is named by its column: the last column level at or below
  // its own.
  const std::vector<double> column_levels = interval_column_levels(intervals);
  const std::vector<std::string> level_names = interval_level_names(column_levels);
  // Finds the first column level above the given one and steps back by one. With columns 0.8 and
  // 0.9, a level of 0.9 finds the end, index 2, and takes name 1. The names are nonempty whenever
  // this runs, since it is called for existing intervals and those produced the columns.
  auto level_name = [&](double level) -> const std::string& {
    auto it = std::upper_bound(column_levels.begin(), column_levels.end(), level);
    return level_names[it == column_levels.begin() ? 0 : static_cast<std::size_t>(it - column_levels.begin()) - 1];
  };
  // Both positions only move forward, so the walk is linear. It relies on all three lists still
  // being sorted: an entry whose key lies below the current prediction is passed over and does not
  // appear in the output.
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
    for (; iv < intervals.size() && prediction_key(intervals[iv]) == key; ++iv) {
      const std::string& text = level_name(intervals[iv].level);
      rec.set("prediction_lower_" + text, intervals[iv].lower);
      rec.set("prediction_upper_" + text, intervals[iv].upper);
    }
    while (dt < details.size() && prediction_key(details[dt]) < key) ++dt;
    // At most one detail is attached to a prediction. The position is not advanced here; the
    // skipping loop passes this detail when a prediction with a larger key comes up.
    if (dt < details.size() && prediction_key(details[dt]) == key) {
      const auto& d = details[dt];
      // An absent value adds no member instead of a null one, so records of the same result can
      // differ in their members.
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
  for (auto& c : columns()) cols.emplace_back(std::move(c));
  json::Value out = json::Value::object();
  out.set("columns", json::Value(std::move(cols)));
  out.set("records", json::Value(std::move(records)));
  return out;
}

std::string ForecastResult::to_json() const { return json::write_pretty(to_json_value()); }

// A suffix of "p95" gives 95 / 100 = 0.95 and "0_95" becomes "0.95". Underscores are replaced only
// in the form without "p", so "p99_5" gives nothing, and so does "0_9_5", which turns into two
// points. The range is not checked here: "p150" gives 1.5, and the caller must refuse it.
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
  if (const json::Value* records = member_of(*value, "records")) {
    std::vector<std::optional<std::string>> repeated;
    if (auto scanned = scan_repeated_record_members(text, repeated); !scanned)
      return std::unexpected(CoreError::serialization(std::move(scanned).error()));
    // A "records" member that is not an array does not select the tabular form; such a text falls
    // through to the record form below.
    if (records->is_array()) return read_records_form(records->as_array(), repeated);
  }
  // The record form is read again from the text so that its repeated and
  // missing members are reported with their positions.
  ResultParts parts;
  json::Reader reader(text);
  auto status = json::Codec<ResultParts>::read(reader, parts);
  // The end of the text is checked only after a successful read, so an earlier error is not
  // overwritten.
  if (status) status = reader.finish();
  if (!status) return std::unexpected(CoreError::serialization(std::move(status).error()));
  return from_parts(std::move(parts.predictions), std::move(parts.intervals), std::move(parts.details));
}

}  // namespace venlora::forecasting
