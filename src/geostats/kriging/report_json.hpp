#pragma once
// The JSON forms of what the kriging module functions return: objects whose
// members are in byte order of their keys, models and drifts by their
// lower-case names, absent neighbourhood limits as null and non-finite
// numbers as null. Declared in report_json.cpp.
#include "geostats/kriging/config.hpp"
#include "geostats/kriging/leave_one_out.hpp"
#include "geostats/kriging/predict.hpp"
#include "geostats/kriging/variogram.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<geostats::kriging::KrigingConfig> : DeclaredCodec<geostats::kriging::KrigingConfig> {};
extern template struct DeclaredCodec<geostats::kriging::KrigingConfig>;

template <>
struct Codec<geostats::kriging::EmpiricalVariogramBin> : DeclaredCodec<geostats::kriging::EmpiricalVariogramBin> {};
extern template struct DeclaredCodec<geostats::kriging::EmpiricalVariogramBin>;

template <>
struct Codec<geostats::kriging::EmpiricalVariogram> : DeclaredCodec<geostats::kriging::EmpiricalVariogram> {};
extern template struct DeclaredCodec<geostats::kriging::EmpiricalVariogram>;

template <>
struct Codec<geostats::kriging::KrigingVariogramFit> : DeclaredCodec<geostats::kriging::KrigingVariogramFit> {};
extern template struct DeclaredCodec<geostats::kriging::KrigingVariogramFit>;

template <>
struct Codec<geostats::kriging::KrigingPrediction> : DeclaredCodec<geostats::kriging::KrigingPrediction> {};
extern template struct DeclaredCodec<geostats::kriging::KrigingPrediction>;

template <>
struct Codec<geostats::kriging::KrigingLeaveOneOutDiagnostics>
    : DeclaredCodec<geostats::kriging::KrigingLeaveOneOutDiagnostics> {};
extern template struct DeclaredCodec<geostats::kriging::KrigingLeaveOneOutDiagnostics>;

}  // namespace venlora::json
