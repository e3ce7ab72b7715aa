/*
 * Describes the loss configuration to the JSON layer through trait specialisations, then
 * instantiates its codec here, which the header's extern template declaration relies on. The
 * specialisations have to stand before that instantiation, since it is what uses them.
 */
#include "core/loss/loss_json.hpp"

#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<core::HuberLossConfig> {
  static constexpr std::string_view name = "HuberLossConfig";
  static constexpr auto fields = std::tuple{required("delta", &core::HuberLossConfig::delta)};
};

template <>
struct RecordTraits<core::LogL2LossConfig> {
  static constexpr std::string_view name = "LogL2LossConfig";
  static constexpr auto fields = std::tuple{defaulted("offset", &core::LogL2LossConfig::offset)};
};

template <>
struct RecordTraits<core::QuantileLossConfig> {
  static constexpr std::string_view name = "QuantileLossConfig";
  static constexpr auto fields = std::tuple{required("alpha", &core::QuantileLossConfig::alpha)};
};

template <>
struct EnumTraits<core::LossKinds> {
  static constexpr std::string_view name = "LossConfig";
  // The tags are taken from the variant's alternatives, so there is no second list to keep in
  // step.
  static constexpr auto variants = tags_of<core::LossKinds>();
};

template <>
struct TransparentTraits<core::LossConfig> {
  static constexpr auto member = &core::LossConfig::value;
};

template struct DeclaredCodec<core::LossConfig>;

}  // namespace venlora::json
