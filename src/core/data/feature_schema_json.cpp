/*
 * Describes the feature schema and its kinds to the JSON record layer as trait tables, from the
 * periodic payload up to the schema. The two functions at the end pass whole texts through the
 * codecs instantiated here, without running the schema's own validation.
 */
#include "core/data/feature_schema_json.hpp"

#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<core::PeriodicKind> {
  static constexpr std::string_view name = "FeatureKind::Periodic";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{required("period", &core::PeriodicKind::period)};
};

// The variants are derived from the alternatives of core::FeatureKinds, so there is no second list
// of tags to keep in step.
template <>
struct EnumTraits<core::FeatureKinds> {
  static constexpr std::string_view name = "FeatureKind";
  static constexpr auto variants = tags_of<core::FeatureKinds>();
};

// A kind is read and written as its inner variant, so no "value" member appears in the JSON.
template <>
struct TransparentTraits<core::FeatureKind> {
  static constexpr auto member = &core::FeatureKind::value;
};

// Either member left out, in either form, reads as an empty list.
template <>
struct RecordTraits<core::FeatureSchema> {
  using S = core::FeatureSchema;
  static constexpr std::string_view name = "FeatureSchema";
  static constexpr auto fields =
      std::tuple{defaulted("names", &S::names, [] { return std::vector<std::string>{}; }),
                 defaulted("kinds", &S::kinds, [] { return std::vector<core::FeatureKind>{}; })};
};

// These supply the definitions behind the header's extern declarations and must stay below the
// traits they use.
template struct DeclaredCodec<core::FeatureKind>;
template struct DeclaredCodec<core::FeatureSchema>;

}  // namespace venlora::json

namespace venlora::core {

json::JsonResult<FeatureSchema> parse_feature_schema_text(std::string_view text) {
  return json::parse_json_text<FeatureSchema>(text);
}

std::string feature_schema_compact_json(const FeatureSchema& schema) { return json::to_json(schema); }

}  // namespace venlora::core
