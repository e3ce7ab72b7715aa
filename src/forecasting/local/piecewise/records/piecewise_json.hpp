#pragma once
// The JSON records of the piecewise-linear seasonal forecaster: configuration
// (49 members in field order), events, seasonalities, fitted series, fitted
// state and regressor statistics, declared in piecewise_json.cpp. Every
// record reads in object form (members in any order, unknown members
// skipped, a repeated member refused, the first missing required member
// named) or as an array of its member values; enumerations are their
// capitalised variant names ("Linear") or {"Linear": null}; step maps are
// keyed by decimal texts and written in numeric order. Numbers refuse null,
// so the artifact writer refuses non-finite fitted numbers up front.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "forecasting/local/piecewise/config.hpp"
#include "forecasting/local/piecewise/fitted.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

namespace pwl = forecasting::local;

template <>
struct Codec<pwl::PiecewiseLinearSeasonalConfig> : DeclaredCodec<pwl::PiecewiseLinearSeasonalConfig> {};
extern template struct DeclaredCodec<pwl::PiecewiseLinearSeasonalConfig>;
template <>
struct Codec<pwl::PiecewiseLinearEvent> : DeclaredCodec<pwl::PiecewiseLinearEvent> {};
extern template struct DeclaredCodec<pwl::PiecewiseLinearEvent>;
template <>
struct Codec<pwl::PiecewiseLinearSeasonality> : DeclaredCodec<pwl::PiecewiseLinearSeasonality> {};
extern template struct DeclaredCodec<pwl::PiecewiseLinearSeasonality>;
template <>
struct Codec<pwl::PiecewiseLinearRegressorStats> : DeclaredCodec<pwl::PiecewiseLinearRegressorStats> {};
extern template struct DeclaredCodec<pwl::PiecewiseLinearRegressorStats>;
template <>
struct Codec<pwl::FittedPiecewiseLinearSeasonalSeries> : DeclaredCodec<pwl::FittedPiecewiseLinearSeasonalSeries> {};
extern template struct DeclaredCodec<pwl::FittedPiecewiseLinearSeasonalSeries>;
// The fitted state holds frames, which exist only once read whole: it is
// read through a record of its members and built at the end.
template <>
struct Codec<pwl::FittedPiecewiseLinearSeasonalState> {
  static JsonStatus read(Reader& r, pwl::FittedPiecewiseLinearSeasonalState& out);
  static void write(Writer& w, const pwl::FittedPiecewiseLinearSeasonalState& state);
};
// null: no fitted state.
template <>
struct Codec<std::optional<pwl::FittedPiecewiseLinearSeasonalState>> {
  static JsonStatus read(Reader& r, std::optional<pwl::FittedPiecewiseLinearSeasonalState>& out);
  static void write(Writer& w, const std::optional<pwl::FittedPiecewiseLinearSeasonalState>& state);
};

}  // namespace venlora::json

namespace venlora::forecasting::local {

// The field number (0 = growth ... 48 = floor_regressor) of a decoded member
// key of the configuration record: equal length and bytes.
std::optional<std::size_t> match_piecewise_config_key(std::string_view key);
inline constexpr std::size_t kFittedSeriesFieldCount = 11;
// The field number of a fitted-series member key (0 = start_timestamp ...
// 10 = regressor_stats), or kFittedSeriesFieldCount for any other text.
std::size_t match_fitted_series_key(std::string_view key);

// Each distinct text once, ascending by bytes.
std::vector<std::string> sorted_unique_strings(std::span<const std::string> texts);

// What prediction relies on in a fitted state read from outside: per series
// (in id order) `feature_count` coefficients, as many as the configuration's
// columns with the series' changepoints, a covariance that is empty or
// feature_count square, finite ascending changepoints, and an id that is a
// series of `frame`; then that every series of `frame` has a fitted series.
// The first violation as an invalid-input error.
CoreResult<void> check_loaded_piecewise_state(const FittedPiecewiseLinearSeasonalState& state,
                                              const PiecewiseLinearSeasonalConfig& config);

// Every fitted number that an artifact must be able to read back (they are
// written as null otherwise): the first non-finite one named by member and
// series, as an invalid-input error.
CoreResult<void> check_storable_piecewise_state(const FittedPiecewiseLinearSeasonalState& state);

}  // namespace venlora::forecasting::local
