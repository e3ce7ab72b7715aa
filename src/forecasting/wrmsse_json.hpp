#pragma once
// The JSON forms of the scaled-error reports as the module functions return
// them: every object's members in byte order of their keys. Declared in
// wrmsse_json.cpp.
#include "forecasting/wrmsse.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<forecasting::WrmsseReport> : DeclaredCodec<forecasting::WrmsseReport> {};
template <>
struct Codec<forecasting::AggregateWrmsseReport> : DeclaredCodec<forecasting::AggregateWrmsseReport> {};
extern template struct DeclaredCodec<forecasting::WrmsseReport>;
extern template struct DeclaredCodec<forecasting::AggregateWrmsseReport>;

}  // namespace venlora::json
