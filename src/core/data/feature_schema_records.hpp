#pragma once
// The JSON form of feature schemas and feature kinds, written into any
// json::Writer and read on the text and file paths and the parsed-value path.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/data/feature_schema.hpp"
#include "support/json/reader.hpp"
#include "support/json/record.hpp"
#include "support/json/value.hpp"
#include "support/json/write.hpp"

namespace venlora::core {

void write_feature_kind(json::Writer& w, const FeatureKind& kind);
void write_feature_schema(json::Writer& w, const FeatureSchema& schema);
std::string feature_schema_compact_json(const FeatureSchema& schema);

// Variant index by exact name: 0 Numeric .. 5 SparseSet; none otherwise.
std::optional<std::size_t> match_feature_kind_variant(std::string_view name);

// Text and file paths. The optional form takes null as no schema.
json::JsonStatus read_feature_kind(json::Reader& r, FeatureKind& out);
json::JsonStatus read_feature_schema(json::Reader& r, FeatureSchema& out);
json::JsonStatus read_optional_feature_schema(json::Reader& r, std::optional<FeatureSchema>& out);

// Parsed-value path.
json::JsonStatus read_feature_kind_value(const json::Value& v, FeatureKind& out);
json::JsonStatus read_feature_schema_value(const json::Value& v, FeatureSchema& out);
json::JsonStatus read_optional_feature_schema_value(const json::Value& v, std::optional<FeatureSchema>& out);

// The whole text (or file) must be one schema with nothing but whitespace after it.
json::JsonResult<FeatureSchema> parse_feature_schema_text(std::string_view text);
json::JsonResult<FeatureSchema> read_feature_schema_file(std::FILE* file);

}  // namespace venlora::core

// Members of records declared through the record-mapping layer use these
// readers and writers.
namespace venlora::json {

template <>
struct Codec<core::FeatureSchema> {
  static constexpr std::string_view word = "struct FeatureSchema";
  static JsonStatus read(Reader& r, core::FeatureSchema& out) { return core::read_feature_schema(r, out); }
  static JsonStatus from_value(const Value& v, core::FeatureSchema& out) { return core::read_feature_schema_value(v, out); }
  static void write(Writer& w, const core::FeatureSchema& v) { core::write_feature_schema(w, v); }
};

template <>
struct Codec<core::FeatureKind> {
  static constexpr std::string_view word = "enum FeatureKind";
  static JsonStatus read(Reader& r, core::FeatureKind& out) { return core::read_feature_kind(r, out); }
  static JsonStatus from_value(const Value& v, core::FeatureKind& out) { return core::read_feature_kind_value(v, out); }
  static void write(Writer& w, const core::FeatureKind& v) { core::write_feature_kind(w, v); }
};

}  // namespace venlora::json
