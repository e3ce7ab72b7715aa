#pragma once
// The JSON form of feature schemas and feature kinds.
#include <string>
#include <string_view>

#include "core/data/feature_schema.hpp"
#include "support/json/reader.hpp"
#include "support/json/write.hpp"

namespace venlora::core {

json::JsonStatus read_feature_kind(json::Reader& r, FeatureKind& out);
json::JsonStatus read_feature_schema(json::Reader& r, FeatureSchema& out);
// The whole text must be one schema with nothing but whitespace after it.
json::JsonResult<FeatureSchema> parse_feature_schema_text(std::string_view text);

void write_feature_kind(json::Writer& w, const FeatureKind& kind);
void write_feature_schema(json::Writer& w, const FeatureSchema& schema);
std::string feature_schema_compact_json(const FeatureSchema& schema);

}  // namespace venlora::core
