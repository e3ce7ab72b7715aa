#pragma once
// The JSON records of forecast rows, frames and frame metadata, declared in
// schema_json.cpp. Rows and metadata are plain records (objects in any member
// order or arrays of member values); a missing target or covariate is written
// as null and reads back as NaN, and whether it is accepted is the frame's
// flags' decision. A frame read back passes through ForecastFrame::create, so
// a stored frame that breaks the frame invariants is refused at the position
// where its record ends.
#include <string>
#include <string_view>
#include <vector>

#include "forecasting/frequency_json.hpp"
#include "forecasting/schema.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<forecasting::ForecastRow> : DeclaredCodec<forecasting::ForecastRow> {};
extern template struct DeclaredCodec<forecasting::ForecastRow>;
template <>
struct Codec<forecasting::ForecastFrameMetadata> : DeclaredCodec<forecasting::ForecastFrameMetadata> {};
extern template struct DeclaredCodec<forecasting::ForecastFrameMetadata>;

}  // namespace venlora::json

namespace venlora::forecasting {

// {"rows": [...], "frequency": ..., "metadata": {...}}.
void write_forecast_frame(json::Writer& w, const ForecastFrame& frame);
std::string write_forecast_frame(const ForecastFrame& frame);
void write_forecast_row(json::Writer& w, const ForecastRow& row);

json::JsonStatus read_forecast_rows(json::Reader& r, std::vector<ForecastRow>& out);
// The frame checks run on the rows read; a violation is reported as the
// reader's error with its message.
json::JsonResult<ForecastFrame> read_forecast_frame(json::Reader& r);

// A whole text holding one frame record and whitespace.
CoreResult<ForecastFrame> parse_forecast_frame_json(std::string_view text);

}  // namespace venlora::forecasting
