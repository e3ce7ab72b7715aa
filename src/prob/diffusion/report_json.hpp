#pragma once
// The JSON form of a diffusion scenario report: members in field order,
// matrices as nested arrays, the maps in key order. Declared in
// report_json.cpp.
#include "prob/diffusion/scenarios.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<prob::DiffusionScenarioReport> : DeclaredCodec<prob::DiffusionScenarioReport> {};
extern template struct DeclaredCodec<prob::DiffusionScenarioReport>;

}  // namespace venlora::json
