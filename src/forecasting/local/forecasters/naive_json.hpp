#pragma once
// The artifact records of the naive and seasonal naive forecasters: the bare
// record, compact, with no envelope. NaiveForecaster is {"fitted"};
// SeasonalNaiveForecaster is {"season_length", "fitted"}; "fitted" is a
// FittedLocalState or null and may be absent. The season length and state are
// taken as stored, but a fitted seasonal state its forecast would refuse
// (a zero season, a history shorter than the season) is refused when read.
#include <string>
#include <string_view>
#include <type_traits>

#include "forecasting/error.hpp"
#include "forecasting/local/forecasters/naive.hpp"
#include "forecasting/local/forecasters/seasonal_naive.hpp"
#include "support/json/artifact.hpp"
#include "support/json/reader.hpp"
#include "support/json/write.hpp"

namespace venlora::forecasting::local {

void write_naive_forecaster(json::Writer& w, const NaiveForecaster& f);
void write_seasonal_naive_forecaster(json::Writer& w, const SeasonalNaiveForecaster& f);

json::JsonStatus read_naive_forecaster(json::Reader& r, NaiveForecaster& out);
json::JsonStatus read_seasonal_naive_forecaster(json::Reader& r, SeasonalNaiveForecaster& out);

// One record and whitespace; anything else after it is "trailing characters".
json::JsonResult<NaiveForecaster> parse_naive_forecaster_json(std::string_view text);
json::JsonResult<SeasonalNaiveForecaster> parse_seasonal_naive_forecaster_json(std::string_view text);

std::string naive_forecaster_json(const NaiveForecaster& f);
std::string seasonal_naive_forecaster_json(const SeasonalNaiveForecaster& f);

// The artifact files: the compact record, written whole through a sibling
// temporary file; read back from UTF-8 text only.
json::ArtifactStatus save_artifact(const std::string& path, const NaiveForecaster& f);
json::ArtifactStatus save_artifact(const std::string& path, const SeasonalNaiveForecaster& f);
json::ArtifactResult<NaiveForecaster> load_artifact(std::type_identity<NaiveForecaster>, const std::string& path);
json::ArtifactResult<SeasonalNaiveForecaster> load_artifact(std::type_identity<SeasonalNaiveForecaster>,
                                                           const std::string& path);

}  // namespace venlora::forecasting::local
