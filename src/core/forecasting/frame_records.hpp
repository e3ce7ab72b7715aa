#pragma once
// The JSON records of forecast rows, frames, frame metadata and frequencies.
// Writers give compact JSON in field order; readers take objects (any member
// order) or arrays of member values. A frame read back passes through
// ForecastFrame::create, so a stored frame that breaks the frame invariants
// is refused at the position where its record ends.
#include <string>
#include <vector>

#include "core/forecasting/schema.hpp"
#include "support/json/reader.hpp"
#include "support/json/write.hpp"

namespace venlora::core::forecasting {

void write_forecast_row(json::Writer& w, const ForecastRow& row);
void write_forecast_frame(json::Writer& w, const ForecastFrame& frame);
void write_forecast_frame_metadata(json::Writer& w, const ForecastFrameMetadata& metadata);
void write_forecast_frequency(json::Writer& w, ForecastFrequency frequency);
std::string write_forecast_frame(const ForecastFrame& frame);

// A missing value written as null (a NaN target or covariate) reads back as
// NaN; whether it is accepted is the frame's flags' decision.
json::JsonStatus read_forecast_row(json::Reader& r, ForecastRow& out);
json::JsonStatus read_forecast_rows(json::Reader& r, std::vector<ForecastRow>& out);
json::JsonStatus read_forecast_frame_metadata(json::Reader& r, ForecastFrameMetadata& out);
json::JsonStatus read_forecast_frequency(json::Reader& r, ForecastFrequency& out);
// The frame checks run on the rows read; a violation is reported as the
// reader's error with its message.
json::JsonResult<ForecastFrame> read_forecast_frame(json::Reader& r);

// A whole text holding one frame record and whitespace.
CoreResult<ForecastFrame> parse_forecast_frame_json(std::string_view text);

}  // namespace venlora::core::forecasting
