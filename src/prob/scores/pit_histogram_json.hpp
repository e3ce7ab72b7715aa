#pragma once
// The JSON form of the PIT histogram: {"edges":[...],"counts":[...]}.
// Declared in pit_histogram_json.cpp.
#include "prob/scores/brier_pit.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<prob::PitHistogram> : DeclaredCodec<prob::PitHistogram> {};
extern template struct DeclaredCodec<prob::PitHistogram>;

}  // namespace venlora::json
