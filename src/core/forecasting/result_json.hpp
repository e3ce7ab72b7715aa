#pragma once
// The JSON records of forecast predictions, intervals and details (objects in
// any member order or arrays of member values, timestamps in the record form
// "%Y-%m-%dT%H:%M:%S%.f"), declared in result_json.cpp beside the tabular
// form of a result. A detail writes its optional members only when present,
// its neighbours only when there are any.
#include "core/forecasting/frequency_json.hpp"
#include "core/forecasting/result.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<core::forecasting::ForecastPrediction> : DeclaredCodec<core::forecasting::ForecastPrediction> {};
extern template struct DeclaredCodec<core::forecasting::ForecastPrediction>;
template <>
struct Codec<core::forecasting::ForecastIntervalPrediction>
    : DeclaredCodec<core::forecasting::ForecastIntervalPrediction> {};
extern template struct DeclaredCodec<core::forecasting::ForecastIntervalPrediction>;
template <>
struct Codec<core::forecasting::ForecastPredictionDetail> : DeclaredCodec<core::forecasting::ForecastPredictionDetail> {};
extern template struct DeclaredCodec<core::forecasting::ForecastPredictionDetail>;

}  // namespace venlora::json
