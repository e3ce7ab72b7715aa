/*
 * Describes the splitter kinds and the leaf predictor kind to the record-mapping layer through
 * trait specializations, then instantiates the codec for both. The two splitters with parameters
 * name their one required field, while the splitter tags are derived from core::SplitterKinds.
 */
#include "core/tree/config_json.hpp"

#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<core::AxisHistogramSplitter> {
  static constexpr std::string_view name = "SplitterKind::AxisHistogram";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{required("bins", &core::AxisHistogramSplitter::bins)};
};

template <>
struct RecordTraits<core::PeriodicSplitter> {
  static constexpr std::string_view name = "SplitterKind::Periodic";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{required("period", &core::PeriodicSplitter::period)};
};

template <>
struct EnumTraits<core::SplitterKinds> {
  static constexpr std::string_view name = "SplitterKind";
  static constexpr auto variants = tags_of<core::SplitterKinds>();
};

template <>
struct UnitEnumTraits<core::LeafPredictorKind> {
  static constexpr auto variants = [] {
    std::array<std::pair<std::string_view, core::LeafPredictorKind>, core::kLeafPredictors.size()> v{};
    // Names and count both come from kLeafPredictors, so a new row there needs no edit here.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = {core::kLeafPredictors[i].json_tag, core::kLeafPredictors[i].kind};
    return v;
  }();
};

template <>
struct TransparentTraits<core::SplitterKind> {
  static constexpr auto member = &core::SplitterKind::value;
};

// Kept below the traits, which must be declared before anything instantiates them.
template struct DeclaredCodec<core::SplitterKind>;
template struct DeclaredCodec<core::LeafPredictorKind>;

}  // namespace venlora::json
