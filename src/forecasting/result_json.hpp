#pragma once
// The JSON records of forecast predictions, intervals and details (objects in
// any member order or arrays of member values, timestamps in the record form
// "%Y-%m-%dT%H:%M:%S%.f"), declared in result_json.cpp beside the tabular
// form of a result. A detail writes its optional members only when present,
// its neighbours only when there are any.
#include "forecasting/frequency_json.hpp"
#include "forecasting/result.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<forecasting::ForecastPrediction> : DeclaredCodec<forecasting::ForecastPrediction> {};
extern template struct DeclaredCodec<forecasting::ForecastPrediction>;
template <>
struct Codec<forecasting::ForecastIntervalPrediction>
    : DeclaredCodec<forecasting::ForecastIntervalPrediction> {};
extern template struct DeclaredCodec<forecasting::ForecastIntervalPrediction>;
template <>
struct Codec<forecasting::ForecastPredictionDetail> : DeclaredCodec<forecasting::ForecastPredictionDetail> {};
extern template struct DeclaredCodec<forecasting::ForecastPredictionDetail>;

}  // namespace venlora::json
