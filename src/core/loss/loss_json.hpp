#pragma once
// The JSON form of the loss configuration: externally tagged by each loss's
// kJsonTag, a loss with parameters as a newtype variant holding its record
// ({"Huber":{"delta":1.5}}). Defined in loss_json.cpp over the record engine.
#include <string_view>

#include "core/loss/loss.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<core::LossConfig> {
  static constexpr std::string_view word = "enum LossConfig";
  static JsonStatus read(Reader& r, core::LossConfig& out);
  static JsonStatus from_value(const Value& v, core::LossConfig& out);
  static void write(Writer& w, const core::LossConfig& v);
};

}  // namespace venlora::json
