/*
 * Builds forecast frames whose rows are checked, sorted by series and timestamp, and free of
 * repeated pairs. The ways of making or deriving a frame here run through ForecastFrame::create,
 * which fills in empty series names, checks, sorts, and then tests neighbouring rows for
 * duplicates and uneven steps. The frame's other methods lean on that order, treating a series as
 * one unbroken run of rows. Weighted records take an extra step first: those sharing a series and
 * timestamp are merged into one row of weighted means.
 */
#include "forecasting/schema.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "support/json/value.hpp"
#include "support/json/write.hpp"

namespace venlora::forecasting {

namespace {

// Target and covariates play no part, so two rows with the same series and timestamp count as
// equivalent and end up next to each other, which the duplicate pass in create depends on.
bool row_key_less(const ForecastRow& a, const ForecastRow& b) {
  if (a.series_id != b.series_id) return a.series_id < b.series_id;
  return a.timestamp < b.timestamp;
}

// Same value, NaN equal to NaN: frames compare by their stored content.
bool same_number(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Uses two sets so that the two mistakes get different messages: seen catches a name repeated
// inside one role, earlier a name already used by a previous role. The views point into the
// metadata's own strings, which outlive both sets.
Status<CoreError> check_role_lists(const ForecastFrameMetadata& m) {
  std::unordered_set<std::string_view> earlier;
  const std::pair<const char*, const std::vector<std::string>*> roles[] = {
      {"static_covariates", &m.static_covariates},
      {"known_future_covariates", &m.known_future_covariates},
      {"historical_covariates", &m.historical_covariates}};
  for (const auto& [role, names] : roles) {
    std::unordered_set<std::string_view> seen;
    for (const auto& name : *names) {
      if (name.empty()) return invalid_input(fmt::format("{} must not contain empty column names", role));
      if (!seen.insert(name).second)
        return invalid_input(fmt::format("{} must not contain duplicate column names", role));
      if (earlier.contains(name)) return invalid_input("forecast covariate columns must belong to only one role");
    }
    // Merged only when the role is finished. If names went into earlier as they were read, the
    // test above would find each name it had just added and refuse it.
    earlier.insert(seen.begin(), seen.end());
  }
  return {};
}

// NaN stands for a missing number and is accepted when the matching metadata flag allows it; an
// infinity is refused whatever the flags say. Covariates are visited in name order, so the first
// bad name in that order is the one reported.
Status<CoreError> check_row(const ForecastRow& row, const ForecastFrameMetadata& m) {
  if (std::isinf(row.target)) return invalid_input("forecast targets must not be infinite");
  if (std::isnan(row.target) && !m.allow_missing_targets)
    return invalid_input("forecast targets must be finite unless allow_missing_targets is enabled");
  for (const auto& [name, value] : row.covariates) {
    if (name.empty()) return invalid_input("forecast covariate names must not be empty");
    if (std::isinf(value))
      return invalid_input(fmt::format("forecast covariate {} for series {} at {} must not be infinite", quote_text(name),
                                       row.series_id, format_timestamp_message(row.timestamp)));
    if (std::isnan(value) && !m.allow_missing_covariates)
      return invalid_input(fmt::format(
          "forecast covariate {} for series {} at {} must be finite unless allow_missing_covariates is enabled",
          quote_text(name), row.series_id, format_timestamp_message(row.timestamp)));
  }
  return {};
}

json::Value string_array(const std::vector<std::string>& names) {
  json::Array out;
  out.reserve(names.size());
  for (const auto& n : names) out.emplace_back(n);
  return json::Value(std::move(out));
}

// An unset column name yields a default-constructed value, so its key still appears in the
// metadata document.
json::Value optional_string(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

}  // namespace

// Fills in the series name and checks nothing else; numbers and covariate names are examined when
// the row reaches ForecastFrame::create.
ForecastRow ForecastRow::make(std::string series_id, Timestamp timestamp, double target,
                              std::map<std::string, double> covariates) {
  if (series_id.empty()) series_id = kSingleSeriesId;
  return ForecastRow{std::move(series_id), timestamp, target, std::move(covariates)};
}

bool operator==(const ForecastRow& a, const ForecastRow& b) {
  // The size test has to come before std::equal, which is given no end for the second map and
  // would read past it if that map were shorter.
  if (a.series_id != b.series_id || a.timestamp != b.timestamp || !same_number(a.target, b.target) ||
      a.covariates.size() != b.covariates.size())
    return false;
  return std::equal(a.covariates.begin(), a.covariates.end(), b.covariates.begin(),
                    [](const auto& x, const auto& y) { return x.first == y.first && same_number(x.second, y.second); });
}

// Rows are held in sorted order with unique keys, so frames built from the same rows in a
// different input order compare equal.
bool operator==(const ForecastFrame& a, const ForecastFrame& b) {
  return a.frequency_ == b.frequency_ && a.metadata_ == b.metadata_ && a.rows_ == b.rows_;
}

CoreResult<ForecastFrame> ForecastFrame::create(std::vector<ForecastRow> rows, ForecastFrequency frequency,
                                                ForecastFrameMetadata metadata) {
  if (rows.empty()) return invalid_input("forecast frame must contain at least one row");
  VL_CHECK(check_role_lists(metadata));
  for (auto& row : rows) {
    // Done before the sort and the duplicate test, so that unnamed rows and rows that spell out
    // kSingleSeriesId fall into one series and clash if they share a timestamp.
    if (row.series_id.empty()) row.series_id = kSingleSeriesId;
    VL_CHECK(check_row(row, metadata));
  }
  // Rows are large (text, map): sort positions and move each row once. Rows
  // that arrive sorted, as rows of other frames do, are left where they are.
  if (!std::is_sorted(rows.begin(), rows.end(), row_key_less)) {
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&rows](std::size_t a, std::size_t b) { return row_key_less(rows[a], rows[b]); });
    std::vector<ForecastRow> sorted;
    sorted.reserve(rows.size());
    // The comparison above reads the rows through their positions, so moving has to wait until the
    // sort is over. Each position occurs once in order, so no row is moved from twice.
    for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
  }
  // Sorted rows put equal (series, timestamp) pairs next to each other, so the
  // first repeated pair in sorted order is found by one adjacent pass.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].series_id == rows[i - 1].series_id && rows[i].timestamp == rows[i - 1].timestamp)
      return invalid_input(fmt::format("duplicate forecast timestamp {} for series {}",
                                       format_timestamp_message(rows[i].timestamp), rows[i].series_id));
  }
  // Within a series the step must match exactly. With a step of 3600 seconds, rows at 00:00 and
  // 02:00 are 7200 seconds apart and are refused, so a skipped period is an error here unless
  // allow_irregular is set. A series with a single row has nothing to compare and passes.
  if (!metadata.allow_irregular) {
    const datetime::Duration expected{frequency.step_seconds(), 0};
    for (std::size_t i = 1; i < rows.size(); ++i) {
      // The distance from the last row of one series to the first row of the next has no meaning
      // and is not tested.
      if (rows[i].series_id != rows[i - 1].series_id) continue;
      auto observed = datetime::difference(rows[i].timestamp, rows[i - 1].timestamp);
      if (observed != expected)
        return invalid_input(fmt::format("irregular forecast frequency for series {} between {} and {}; expected {}, observed {}",
                                         rows[i].series_id, format_timestamp_message(rows[i - 1].timestamp),
                                         format_timestamp_message(rows[i].timestamp),
                                         datetime::format_duration(expected), datetime::format_duration(observed)));
    }
  }
  return ForecastFrame(std::move(rows), frequency, std::move(metadata));
}

CoreResult<ForecastFrame> ForecastFrame::from_rows(std::vector<ForecastRow> rows, ForecastFrequency frequency) {
  return create(std::move(rows), frequency, ForecastFrameMetadata{});
}

// Timestamps are parsed for the whole list before create runs, so an unreadable timestamp is
// reported ahead of any fault in the values, even one in an earlier record.
CoreResult<ForecastFrame> ForecastFrame::from_records(std::vector<ForecastRecord> records,
                                                      ForecastFrequency frequency, ForecastFrameMetadata metadata) {
  std::vector<ForecastRow> rows;
  rows.reserve(records.size());
  for (auto& r : records) {
    auto ts = VL_TRY(parse_forecast_timestamp(r.timestamp));
    rows.push_back(ForecastRow::make(std::move(r.series_id), ts, r.target, std::move(r.covariates)));
  }
  return create(std::move(rows), frequency, std::move(metadata));
}

// Comparing with the last name alone is enough because rows of one series are adjacent; the result
// is distinct and ascending.
std::vector<std::string> ForecastFrame::series_ids() const {
  std::vector<std::string> ids;
  for (const auto& row : rows_)
    if (ids.empty() || ids.back() != row.series_id) ids.push_back(row.series_id);
  return ids;
}

// Decided by the name, not by the number of series: a frame with just one series called "store_1"
// counts as a panel.
bool ForecastFrame::is_panel() const {
  return std::any_of(rows_.begin(), rows_.end(), [](const ForecastRow& r) { return r.series_id != kSingleSeriesId; });
}

// Keys are set in ascending alphabetical order, and a new key should go in its place to keep that.
// The row count, series names and panel flag are worked out from the rows, the rest comes from the
// stored metadata and frequency.
std::string ForecastFrame::metadata_json() const {
  json::Value doc = json::Value::object();
  doc.set("allow_irregular", metadata_.allow_irregular);
  doc.set("allow_missing_covariates", metadata_.allow_missing_covariates);
  doc.set("allow_missing_targets", metadata_.allow_missing_targets);
  doc.set("frequency", frequency_.name());
  doc.set("historical_covariates", string_array(metadata_.historical_covariates));
  doc.set("is_panel", is_panel());
  doc.set("known_future_covariates", string_array(metadata_.known_future_covariates));
  doc.set("n_rows", static_cast<std::uint64_t>(rows_.size()));
  doc.set("series_id_col", optional_string(metadata_.series_id_col));
  doc.set("series_ids", string_array(series_ids()));
  doc.set("static_covariates", string_array(metadata_.static_covariates));
  doc.set("target_col", optional_string(metadata_.target_col));
  doc.set("timestamp_col", optional_string(metadata_.timestamp_col));
  return json::write_pretty(doc);
}

// Positions may come in any order, since create sorts again. The selection must still be a valid
// frame: no positions, a repeated position, or a gap inside a series without allow_irregular
// returns an error from create. A position past the end is a caller's mistake and hits the
// assertion instead.
CoreResult<ForecastFrame> ForecastFrame::select_rows(std::span<const std::size_t> positions) const {
  std::vector<ForecastRow> rows;
  rows.reserve(positions.size());
  for (std::size_t p : positions) {
    VL_ASSERT(p < rows_.size(), "forecast frame row position out of range");
    rows.push_back(rows_[p]);
  }
  return create(std::move(rows), frequency_, metadata_);
}

CoreResult<ForecastFrame> ForecastFrame::without_missing_targets(std::string_view model_name) const {
  bool any_missing = std::any_of(rows_.begin(), rows_.end(), [](const ForecastRow& r) { return std::isnan(r.target); });
  if (!any_missing) return *this;
  std::vector<ForecastRow> kept;
  kept.reserve(rows_.size());
  // Rows are sorted by series, so each series is one run of rows.
  std::size_t run_start = 0;
  std::optional<std::string> first_empty;
  bool run_kept = false;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (i > 0 && rows_[i].series_id != rows_[i - 1].series_id) {
      // Reached when a new series begins, so this judges the run that has just ended. Only the
      // first series without any observed target is remembered for the message.
      if (!run_kept && !first_empty) first_empty = rows_[run_start].series_id;
      run_start = i;
      run_kept = false;
    }
    if (!std::isnan(rows_[i].target)) {
      kept.push_back(rows_[i]);
      run_kept = true;
    }
  }
  // The last run has no following row to close it, so it is judged here. There is at least one
  // row, because a missing target was found above.
  if (!run_kept && !first_empty) first_empty = rows_[run_start].series_id;
  if (first_empty)
    return invalid_input(fmt::format("{} requires at least one observed target row for series {}", model_name,
                                     quote_text(*first_empty)));
  ForecastFrameMetadata metadata = metadata_;
  // Dropping rows can open gaps: targets 1, NaN, 3 leave two rows two steps apart, which create
  // would refuse without this flag. The change is made on a copy, so this frame's own metadata
  // stays as it was.
  metadata.allow_irregular = true;
  metadata.allow_missing_targets = false;
  return create(std::move(kept), frequency_, std::move(metadata));
}

// A NaN is left out together with its weight, so it does not pull the mean down. Values 10, NaN
// and 20 with weights 1, 2 and 3 give a sum of 70 over a weight of 4, which is 17.5.
void WeightedMean::add(double value, double w) {
  if (std::isnan(value)) return;
  // Infinities are kept apart from the sum because opposite ones would add up to NaN and then look
  // like a missing value. The first one becomes the result, and create refuses it later.
  if (std::isinf(value)) {
    if (!infinity) infinity = value;
    return;
  }
  sum += w * value;
  weight += w;
}

double WeightedMean::value() const {
  if (infinity) return *infinity;
  // No usable value was added, so the result is NaN, which create accepts or refuses by the
  // metadata flags.
  if (weight == 0.0) return std::numeric_limits<double>::quiet_NaN();
  return sum / weight;
}

CoreResult<std::vector<ForecastRow>> collapse_weighted_groups(std::map<WeightGroupKey, WeightGroup> groups,
                                                              const std::optional<std::string>& weight_column) {
  std::vector<ForecastRow> merged;
  merged.reserve(groups.size());
  for (auto& [key, g] : groups) {
    // Finite weights can still sum past the largest double.
    if (!(g.total > 0.0) || !std::isfinite(g.total))
      return invalid_input("forecast sample weights must have positive grouped totals");
    std::map<std::string, double> covariates;
    // The weight column receives the group's total instead of a mean: rows weighing 1 and 3 merge
    // into one row weighing 4.
    for (const auto& [name, mean] : g.covariates)
      covariates.emplace_hint(covariates.end(), name, weight_column && name == *weight_column ? g.total : mean.value());
    std::string series = key.first.empty() ? std::string(kSingleSeriesId) : key.first;
    merged.push_back(ForecastRow{std::move(series), key.second, g.target.value(), std::move(covariates)});
  }
  return merged;
}

CoreResult<ForecastFrame> resolve_forecast_sample_weights(std::vector<ForecastRecord> records,
                                                          std::vector<double> weights,
                                                          std::optional<std::string> weight_column,
                                                          ForecastFrequency frequency,
                                                          ForecastFrameMetadata metadata) {
  if (weights.size() != records.size()) return invalid_input("forecast sample weights length must match rows length");
  std::vector<ForecastRow> rows;
  rows.reserve(records.size());
  for (auto& r : records) {
    auto ts = VL_TRY(parse_forecast_timestamp(r.timestamp));
    rows.push_back(ForecastRow::make(std::move(r.series_id), ts, r.target, std::move(r.covariates)));
  }
  std::map<WeightGroupKey, WeightGroup> groups;
  // Weights are matched to rows by position, so this runs while rows still has the order of the
  // records.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    double w = weights[i];
    if (!(std::isfinite(w) && w > 0.0)) return invalid_input("forecast sample weights must be positive finite values");
    auto& row = rows[i];
    // The key uses the name already filled in by ForecastRow::make, so records with an empty
    // series name join those that name kSingleSeriesId.
    auto& g = groups[{row.series_id, row.timestamp}];
    g.total += w;
    g.target.add(row.target, w);
    // A covariate that some rows of the group lack is averaged over the rows that have it, using
    // their weights alone, while g.total still counts every row.
    for (const auto& [name, value] : row.covariates) g.covariates[name].add(value, w);
  }
  auto merged = VL_TRY(collapse_weighted_groups(std::move(groups), weight_column));
  // Each series and timestamp pair is now a single row, so records that repeat a pair get past the
  // duplicate test in create, which they would fail through from_records.
  return ForecastFrame::create(std::move(merged), frequency, std::move(metadata));
}

}  // namespace venlora::forecasting
