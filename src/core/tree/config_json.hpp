#pragma once
// The JSON forms of the tree configuration's enumerations: splitter kinds
// externally tagged by each splitter's kJsonTag (the ones with parameters as
// struct variants, {"AxisHistogram":{"bins":64}}), the leaf predictor kind by
// name. Defined in config_json.cpp over the record engine.
#include <string_view>

#include "core/tree/config.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<core::SplitterKind> {
  static constexpr std::string_view word = "enum SplitterKind";
  static JsonStatus read(Reader& r, core::SplitterKind& out);
  static JsonStatus from_value(const Value& v, core::SplitterKind& out);
  static void write(Writer& w, const core::SplitterKind& v);
};

template <>
struct Codec<core::LeafPredictorKind> {
  static constexpr std::string_view word = "enum LeafPredictorKind";
  static JsonStatus read(Reader& r, core::LeafPredictorKind& out);
  static JsonStatus from_value(const Value& v, core::LeafPredictorKind& out);
  static void write(Writer& w, core::LeafPredictorKind v);
};

}  // namespace venlora::json
