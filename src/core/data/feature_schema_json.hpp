#pragma once
// The JSON form of a feature schema: {"names": [...], "kinds": [...]}, both
// members defaulting to empty lists, each kind externally tagged by its
// kJsonTag ("Numeric", {"Periodic":{"period":24}}). Declared in
// feature_schema_json.cpp.
#include <string>
#include <string_view>

#include "core/data/feature_schema.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<core::FeatureSchema> : DeclaredCodec<core::FeatureSchema> {};
extern template struct DeclaredCodec<core::FeatureSchema>;

template <>
struct Codec<core::FeatureKind> : DeclaredCodec<core::FeatureKind> {};
extern template struct DeclaredCodec<core::FeatureKind>;

}  // namespace venlora::json

namespace venlora::core {

// A whole document of one schema, and the compact text of one.
json::JsonResult<FeatureSchema> parse_feature_schema_text(std::string_view text);
std::string feature_schema_compact_json(const FeatureSchema& schema);

}  // namespace venlora::core
