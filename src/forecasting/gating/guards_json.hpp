#pragma once
// The JSON form of a lag-origin consistency report: members in byte order of
// their keys. Declared in guards_json.cpp.
#include "forecasting/gating/guards.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<forecasting::gating::LagOriginConsistencyReport>
    : DeclaredCodec<forecasting::gating::LagOriginConsistencyReport> {};
extern template struct DeclaredCodec<forecasting::gating::LagOriginConsistencyReport>;

}  // namespace venlora::json
