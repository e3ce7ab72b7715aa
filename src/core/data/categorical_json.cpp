/*
 * Binds the categorical encoder types to the JSON record layer through trait tables: one text per
 * strategy, then one field list per record. A column record embeds a strategy and a feature kind,
 * and the encoder record embeds a list of columns. Parsing and writing therefore run down the same
 * tables from the encoder inwards. The two functions at the end only hand whole texts to that
 * layer and do no checks of their own on the encoder's contents.
 */
#include "core/data/categorical_json.hpp"

#include "core/data/feature_schema_json.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct UnitEnumTraits<core::CategoricalStrategy> {
  using S = core::CategoricalStrategy;
  static constexpr std::string_view name = "CategoricalStrategy";
  // The texts are the stored form of a strategy, so changing one makes encoders written earlier
  // unreadable. The array length is fixed at 4: a new enumerator needs its own entry here and a
  // larger length.
  static constexpr std::array<std::pair<std::string_view, S>, 4> variants{
      {{"OneHot", S::OneHot}, {"Partition", S::Partition}, {"Ordinal", S::Ordinal}, {"TargetMean", S::TargetMean}}};
};

// A short sequence form may stop after unknown_value: smoothing is defaulted
// (to none) rather than merely optional.
template <>
struct RecordTraits<core::CategoricalColumnEncoder> {
  using C = core::CategoricalColumnEncoder;
  static constexpr std::string_view name = "CategoricalColumnEncoder";
  // The order of this tuple is the order of the members in the JSON and, for the sequence form,
  // the meaning of each position. The kind member is the reason for including the feature schema's
  // JSON header.
  static constexpr auto fields = std::tuple{required("index", &C::index),
                                            required("name", &C::name),
                                            required("kind", &C::kind),
                                            required("strategy", &C::strategy),
                                            required("categories", &C::categories),
                                            defaulted_omitted("partitions", &C::partitions),
                                            defaulted_omitted("mapping", &C::mapping),
                                            required("unknown_value", &C::unknown_value),
                                            defaulted_omitted("smoothing", &C::smoothing)};
};

template <>
struct RecordTraits<core::CategoricalEncoder> {
  using E = core::CategoricalEncoder;
  static constexpr std::string_view name = "CategoricalEncoder";
  static constexpr auto fields =
      std::tuple{required("artifact_type", &E::artifact_type), required("artifact_version", &E::artifact_version),
                 required("original_feature_count", &E::original_feature_count),
                 required("encoded_feature_names", &E::encoded_feature_names), required("columns", &E::columns)};
};

// The header declares these three as extern templates, so other translation units rely on the
// definitions produced here. They have to follow the trait specializations above, which the codecs
// are built from.
template struct DeclaredCodec<core::CategoricalStrategy>;
template struct DeclaredCodec<core::CategoricalColumnEncoder>;
template struct DeclaredCodec<core::CategoricalEncoder>;

}  // namespace venlora::json

namespace venlora::core {

json::JsonResult<CategoricalEncoder> parse_categorical_encoder_text(std::string_view text) {
  return json::parse_json_text<CategoricalEncoder>(text);
}

std::string categorical_encoder_compact_json(const CategoricalEncoder& encoder) { return json::to_json(encoder); }

}  // namespace venlora::core
