/*
 * Cuts a forecast frame into rolling-origin folds and writes folds and backtest results as JSON.
 * Settings are checked when a splitter is created; splitting then relies on them without checking
 * again. Each row is mapped to the rank of its timestamp among the distinct ones, so windows are
 * ranges of ranks and each series is searched by bisection. This needs the frame's rows grouped by
 * series and sorted by timestamp within each. The JSON functions nest from result to fold to
 * metadata, and the string versions wrap those that take a writer.
 */
#include "forecasting/splitters.hpp"

#include "forecasting/result_json.hpp"
#include "support/json/record.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace venlora::forecasting {

CoreResult<RollingOriginSplitter> RollingOriginSplitter::create(std::uint64_t horizon, std::uint64_t step,
                                                                std::uint64_t min_train_size,
                                                                std::optional<std::uint64_t> max_train_size,
                                                                std::optional<std::uint64_t> n_splits,
                                                                ForecastWindow window) {
  if (horizon == 0) return invalid_input("forecast horizon must be positive");
  // With a step of zero the origin loop in split_frame would not advance.
  if (step == 0) return invalid_input("rolling-origin step must be positive");
  // split_frame takes min_train_size - 1 as its first origin, which would wrap around for zero.
  if (min_train_size == 0) return invalid_input("min_train_size must be positive");
  if (max_train_size && *max_train_size < min_train_size)
    return invalid_input("max_train_size must be greater than or equal to min_train_size");
  // The window kind matters only for this check. split_frame goes by max_train_size alone, so an
  // expanding window given a maximum is capped as well.
  if (!max_train_size && window == ForecastWindow::kSliding)
    return invalid_input("sliding forecast windows require max_train_size");
  if (n_splits && *n_splits == 0) return invalid_input("n_splits must be positive when provided");
  return RollingOriginSplitter{horizon, step, min_train_size, max_train_size, n_splits, window};
}

// Uses a step of 1, so each timestamp that leaves enough training data before it and a full
// horizon after it becomes an origin.
CoreResult<RollingOriginSplitter> RollingOriginSplitter::expanding(std::uint64_t horizon, std::uint64_t min_train_size) {
  return create(horizon, 1, min_train_size, std::nullopt, std::nullopt, ForecastWindow::kExpanding);
}

// While fewer than max_train_size timestamps precede the validation part, the training window
// still grows from min_train_size; it slides from then on.
CoreResult<RollingOriginSplitter> RollingOriginSplitter::sliding(std::uint64_t horizon, std::uint64_t min_train_size,
                                                                 std::uint64_t max_train_size) {
  return create(horizon, 1, min_train_size, max_train_size, std::nullopt, ForecastWindow::kSliding);
}

namespace {

// A half-open range [begin, end) of neighbouring frame rows with the same series_id.
struct SeriesRun {
  std::size_t begin;  // first row of the series
  std::size_t end;
};

// Appends the rows of every series whose timestamp position lies in
// [lo, hi]; each series' rows are sorted by timestamp, so its rows in range
// form one run found by bisection, and runs in series order stay ascending.
std::uint64_t gather(const std::vector<SeriesRun>& runs, const std::vector<std::size_t>& position, std::size_t lo,
                     std::size_t hi, std::vector<std::uint64_t>& out) {
  std::uint64_t series = 0;
  for (const auto& run : runs) {
    auto first = position.begin() + static_cast<std::ptrdiff_t>(run.begin);
    auto last = position.begin() + static_cast<std::ptrdiff_t>(run.end);
    // For ranks 0, 1, 2, 4 and the range 1 to 3, a points at the 1 and b at the 4, so two rows are
    // taken. A timestamp the series lacks needs no special case.
    auto a = std::lower_bound(first, last, lo);
    auto b = std::upper_bound(a, last, hi);
    // A series without rows in the range is not counted, so the return value is the number of
    // series that contributed.
    if (a == b) continue;
    ++series;
    // position runs parallel to the frame's rows, so the offset from its beginning is the row
    // index in the frame.
    for (auto it = a; it != b; ++it) out.push_back(static_cast<std::uint64_t>(it - position.begin()));
  }
  return series;
}

}  // namespace

CoreResult<std::vector<ForecastFold>> RollingOriginSplitter::split_frame(const ForecastFrame& frame) const {
  const auto& rows = frame.rows();
  std::vector<Timestamp> t;
  t.reserve(rows.size());
  for (const auto& r : rows) t.push_back(r.timestamp);
  // Timestamps of all series are pooled. std::unique removes only neighbouring duplicates, so the
  // sort has to come first.
  std::sort(t.begin(), t.end());
  t.erase(std::unique(t.begin(), t.end()), t.end());
  const std::uint64_t g = t.size();
  const std::uint64_t h = horizon;
  // Also guarantees that the unsigned g - h below is at least 1 and cannot wrap.
  if (g <= h)
    return invalid_input(fmt::format("rolling-origin split requires more than {} distinct timestamps for horizon {}, got {}", h,
                                     h, g));

  std::vector<std::size_t> position(rows.size());
  std::vector<SeriesRun> runs;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The search always finds an equal element, because t was built from these same rows.
    position[i] = static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), rows[i].timestamp) - t.begin());
    // A new run opens wherever the series_id changes from the row before; otherwise the current
    // run grows by one row.
    if (i == 0 || rows[i].series_id != rows[i - 1].series_id)
      runs.push_back({i, i + 1});
    else
      runs.back().end = i + 1;
  }

  // Origins first, so that folds dropped by n_splits are never gathered.
  std::vector<std::uint64_t> origins;
  // j is the rank of the last training timestamp. Stopping below g - h keeps j + h a valid index
  // into t. With 10 timestamps, horizon 3, min_train_size 4 and step 2 the origins are 3 and 5; 7
  // would need rank 10.
  for (std::uint64_t j = min_train_size - 1; j < g - h;) {
    origins.push_back(j);
    if (step > g - j) break;  // the next origin would pass the end (and j + step could wrap)
    j += step;
  }
  // Drops from the front, so the latest origins survive: of 3 and 5, n_splits = 1 keeps 5.
  if (n_splits && *n_splits < origins.size())
    origins.erase(origins.begin(), origins.end() - static_cast<std::ptrdiff_t>(*n_splits));
  // Happens when min_train_size exceeds g - h: 5 timestamps with horizon 2 leave no origin for a
  // minimum of 4.
  if (origins.empty())
    return invalid_input(fmt::format(
        "rolling-origin split produced no folds: {} timestamps cannot satisfy min_train_size {} and horizon {}", g,
        min_train_size, h));
  std::vector<ForecastFold> folds;
  folds.reserve(origins.size());
  for (std::uint64_t j : origins) {
    std::uint64_t n = j + 1;
    std::uint64_t s = 0;
    // Comparing first keeps the unsigned subtraction from wrapping. For j = 5 and a maximum of 3,
    // n is 6 and s is 3, so training covers ranks 3 to 5.
    if (max_train_size && n > *max_train_size) s = n - *max_train_size;
    ForecastFold fold;
    gather(runs, position, s, j, fold.train_indices);
    // Validation begins at the rank right after the origin, so the two windows never share a
    // timestamp. The series count kept is that of this window; the one for training is discarded.
    std::uint64_t series = gather(runs, position, j + 1, j + h, fold.validation_indices);
    fold.train_start = t[s];
    fold.train_end = t[j];
    fold.validation_start = t[j + 1];
    fold.validation_end = t[j + h];
    fold.horizon = h;
    fold.step = step;
    // Values follow the member order of ForecastFoldMetadata. The two sizes count rows, whereas n
    // - s and h count distinct timestamps.
    fold.metadata = ForecastFoldMetadata{t[j],  fold.train_indices.size(), fold.validation_indices.size(),
                                         n - s, h,                         series};
    folds.push_back(std::move(fold));
  }
  // Numbered after n_splits has been applied, so fold_0000 is the earliest fold kept. Numbers are
  // padded to four digits and grow wider beyond 9999.
  for (std::size_t i = 0; i < folds.size(); ++i) folds[i].fold_id = fmt::format("fold_{:04}", i);
  return folds;
}

void write_forecast_fold_metadata(json::Writer& w, const ForecastFoldMetadata& m) {
  w.begin_object();
  w.field_string("origin_timestamp", format_forecast_timestamp(m.origin_timestamp));
  w.field_u64("train_size", m.train_size);
  w.field_u64("validation_size", m.validation_size);
  w.field_u64("train_timestamp_count", m.train_timestamp_count);
  w.field_u64("validation_timestamp_count", m.validation_timestamp_count);
  w.field_u64("series_count", m.series_count);
  w.end_object();
}

void write_forecast_fold(json::Writer& w, const ForecastFold& f, FoldMetadataMember metadata) {
  w.begin_object();
  w.field_string("fold_id", f.fold_id);
  w.key("train_indices");
  w.u64_array(f.train_indices);
  w.key("validation_indices");
  w.u64_array(f.validation_indices);
  w.field_string("train_start", format_forecast_timestamp(f.train_start));
  w.field_string("train_end", format_forecast_timestamp(f.train_end));
  w.field_string("validation_start", format_forecast_timestamp(f.validation_start));
  w.field_string("validation_end", format_forecast_timestamp(f.validation_end));
  w.field_u64("horizon", f.horizon);
  w.field_u64("step", f.step);
  // When omitted, the key is left out altogether; no null is written in its place.
  if (metadata == FoldMetadataMember::kIncluded) {
    w.key("metadata");
    write_forecast_fold_metadata(w, f.metadata);
  }
  w.end_object();
}

void write_backtest_fold_result(json::Writer& w, const BacktestFoldResult& r) {
  w.begin_object();
  w.key("fold");
  // Relies on the default argument, so a fold inside a backtest result carries its metadata.
  write_forecast_fold(w, r.fold);
  w.key("metrics");
  r.metrics.write(w);
  w.key("predictions");
  json::Codec<std::vector<ForecastPrediction>>::write(w, r.predictions);
  w.end_object();
}

std::string write_forecast_fold(const ForecastFold& fold, FoldMetadataMember metadata) {
  std::string out;
  json::Writer w(out);
  write_forecast_fold(w, fold, metadata);
  return out;
}

std::string write_forecast_fold_metadata(const ForecastFoldMetadata& metadata) {
  std::string out;
  json::Writer w(out);
  write_forecast_fold_metadata(w, metadata);
  return out;
}

std::string write_backtest_fold_result(const BacktestFoldResult& result) {
  std::string out;
  json::Writer w(out);
  write_backtest_fold_result(w, result);
  return out;
}

std::string write_backtest_result(const BacktestResult& result) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("folds");
  w.begin_array();
  for (const auto& f : result.folds) write_backtest_fold_result(w, f);
  w.end_array();
  w.key("metrics");
  // The key is written either way; a result without overall metrics gets null.
  if (result.metrics)
    result.metrics->write(w);
  else
    w.null();
  w.end_object();
  return out;
}

}  // namespace venlora::forecasting
