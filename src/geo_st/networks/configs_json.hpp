#pragma once
// The JSON forms of the four network configurations (members in declaration
// order; an absent `backend` of DcrnnConfig, GraphWaveNetConfig and
// STAEformerConfig reads as the default selection of the reading machine,
// while DelayAwareGraphConfig requires it) and of the training phase.
// Declared in configs_json.cpp.
#include "geo_st/networks/configs.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<geo_st::DcrnnConfig> : DeclaredCodec<geo_st::DcrnnConfig> {};
extern template struct DeclaredCodec<geo_st::DcrnnConfig>;
template <>
struct Codec<geo_st::GraphWaveNetConfig> : DeclaredCodec<geo_st::GraphWaveNetConfig> {};
extern template struct DeclaredCodec<geo_st::GraphWaveNetConfig>;
template <>
struct Codec<geo_st::STAEformerConfig> : DeclaredCodec<geo_st::STAEformerConfig> {};
extern template struct DeclaredCodec<geo_st::STAEformerConfig>;
template <>
struct Codec<geo_st::DelayAwareGraphConfig> : DeclaredCodec<geo_st::DelayAwareGraphConfig> {};
extern template struct DeclaredCodec<geo_st::DelayAwareGraphConfig>;
template <>
struct Codec<geo_st::LsttnTrainingPhase> : DeclaredCodec<geo_st::LsttnTrainingPhase> {};
extern template struct DeclaredCodec<geo_st::LsttnTrainingPhase>;

}  // namespace venlora::json
