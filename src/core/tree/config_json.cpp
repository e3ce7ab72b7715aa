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
  static constexpr std::array<std::pair<std::string_view, core::LeafPredictorKind>, 2> variants{
      {{"Constant", core::LeafPredictorKind::Constant}, {"Linear", core::LeafPredictorKind::Linear}}};
};

JsonStatus Codec<core::SplitterKind>::read(Reader& r, core::SplitterKind& out) {
  return Codec<core::SplitterKinds>::read(r, out.value);
}
JsonStatus Codec<core::SplitterKind>::from_value(const Value& v, core::SplitterKind& out) {
  return Codec<core::SplitterKinds>::from_value(v, out.value);
}
void Codec<core::SplitterKind>::write(Writer& w, const core::SplitterKind& v) {
  Codec<core::SplitterKinds>::write(w, v.value);
}

JsonStatus Codec<core::LeafPredictorKind>::read(Reader& r, core::LeafPredictorKind& out) {
  return UnitEnumCodec<core::LeafPredictorKind>::read(r, out);
}
JsonStatus Codec<core::LeafPredictorKind>::from_value(const Value& v, core::LeafPredictorKind& out) {
  return UnitEnumCodec<core::LeafPredictorKind>::from_value(v, out);
}
void Codec<core::LeafPredictorKind>::write(Writer& w, core::LeafPredictorKind v) {
  UnitEnumCodec<core::LeafPredictorKind>::write(w, v);
}

}  // namespace venlora::json
