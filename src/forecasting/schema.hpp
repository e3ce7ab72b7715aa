#pragma once
// Forecast frames: rows of series identifier, timestamp, target and named
// covariates with one frequency and a schema of covariate roles. Every frame is
// built by ForecastFrame::create, which checks the rows and puts them in their
// canonical order; a frame never changes afterwards.
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/frequency.hpp"

namespace venlora::forecasting {

// The identifier of rows that name no series.
inline constexpr std::string_view kSingleSeriesId = "__single__";

struct ForecastRow {
  std::string series_id;
  Timestamp timestamp;
  double target = 0.0;
  std::map<std::string, double> covariates;  // byte order of names

  // An empty identifier becomes "__single__".
  static ForecastRow make(std::string series_id, Timestamp timestamp, double target,
                          std::map<std::string, double> covariates = {});
};

struct ForecastFrameMetadata {
  std::optional<std::string> timestamp_col;
  std::optional<std::string> target_col;
  std::optional<std::string> series_id_col;
  std::vector<std::string> static_covariates;
  std::vector<std::string> known_future_covariates;
  std::vector<std::string> historical_covariates;
  bool allow_irregular = false;
  bool allow_missing_targets = false;
  bool allow_missing_covariates = false;

  friend bool operator==(const ForecastFrameMetadata&, const ForecastFrameMetadata&) = default;
};

// A raw input record: the timestamp is still text.
struct ForecastRecord {
  std::string series_id;
  std::string timestamp;
  double target = 0.0;
  std::map<std::string, double> covariates;
};

class ForecastFrame {
 public:
  // Checks the role lists and rows, sorts the rows by (series, timestamp) and
  // refuses duplicates and, unless allow_irregular, uneven spacing.
  static CoreResult<ForecastFrame> create(std::vector<ForecastRow> rows, ForecastFrequency frequency,
                                          ForecastFrameMetadata metadata);
  static CoreResult<ForecastFrame> from_rows(std::vector<ForecastRow> rows, ForecastFrequency frequency);
  // Parses each record's timestamp in order; the first failure is returned.
  static CoreResult<ForecastFrame> from_records(std::vector<ForecastRecord> records, ForecastFrequency frequency,
                                                ForecastFrameMetadata metadata);

  const std::vector<ForecastRow>& rows() const { return rows_; }
  ForecastFrequency frequency() const { return frequency_; }
  const ForecastFrameMetadata& metadata() const { return metadata_; }
  std::size_t row_count() const { return rows_.size(); }

  // The distinct identifiers in ascending order.
  std::vector<std::string> series_ids() const;
  // True when some identifier differs from "__single__".
  bool is_panel() const;
  // The pretty-printed metadata document.
  std::string metadata_json() const;

  // A new frame of copies of the rows at the given positions (in the order
  // given), with this frame's frequency and metadata.
  CoreResult<ForecastFrame> select_rows(std::span<const std::size_t> positions) const;

  // The frame without its rows whose target is NaN; every series must keep a row.
  CoreResult<ForecastFrame> without_missing_targets(std::string_view model_name) const;

  friend bool operator==(const ForecastFrame&, const ForecastFrame&);

 private:
  ForecastFrame(std::vector<ForecastRow> rows, ForecastFrequency frequency, ForecastFrameMetadata metadata)
      : rows_(std::move(rows)), frequency_(frequency), metadata_(std::move(metadata)) {}

  std::vector<ForecastRow> rows_;
  ForecastFrequency frequency_;
  ForecastFrameMetadata metadata_;
};

bool operator==(const ForecastRow& a, const ForecastRow& b);

// A weighted average over the records that carry a finite value; the first
// infinity seen replaces the average so that the frame checks refuse it.
struct WeightedMean {
  double sum = 0.0;
  double weight = 0.0;
  std::optional<double> infinity;

  void add(double value, double w);  // a NaN counts as missing
  double value() const;
};

// The running sums of the weighted records of one (series, timestamp) group.
struct WeightGroup {
  double total = 0.0;
  WeightedMean target;
  std::map<std::string, WeightedMean> covariates;
};
using WeightGroupKey = std::pair<std::string, Timestamp>;

// One row per group, in key order: the weighted means of target and
// covariates, the weight column (when named) holding the group's total
// weight, an empty series id read as "__single__". A group whose total is not
// positive and finite fails.
CoreResult<std::vector<ForecastRow>> collapse_weighted_groups(std::map<WeightGroupKey, WeightGroup> groups,
                                                              const std::optional<std::string>& weight_column);

// Merges records that share series and timestamp by weighted averaging. The
// average of a target or covariate takes only the records that carry a finite
// value for it (a NaN counts as missing; an infinity is kept so that the frame
// checks refuse it). The weight column, when named and carried by a record of
// the group, takes the group's total weight.
CoreResult<ForecastFrame> resolve_forecast_sample_weights(std::vector<ForecastRecord> records,
                                                          std::vector<double> weights,
                                                          std::optional<std::string> weight_column,
                                                          ForecastFrequency frequency,
                                                          ForecastFrameMetadata metadata);

}  // namespace venlora::forecasting
