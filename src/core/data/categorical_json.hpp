#pragma once
// The JSON form of a categorical encoder: compact objects in field order, a
// column's partitions and mapping left out when empty and its smoothing when
// absent. Declared in categorical_json.cpp.
#include <string>
#include <string_view>

#include "core/data/categorical.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<core::CategoricalStrategy> : DeclaredCodec<core::CategoricalStrategy> {};
extern template struct DeclaredCodec<core::CategoricalStrategy>;

template <>
struct Codec<core::CategoricalColumnEncoder> : DeclaredCodec<core::CategoricalColumnEncoder> {};
extern template struct DeclaredCodec<core::CategoricalColumnEncoder>;

template <>
struct Codec<core::CategoricalEncoder> : DeclaredCodec<core::CategoricalEncoder> {};
extern template struct DeclaredCodec<core::CategoricalEncoder>;

}  // namespace venlora::json

namespace venlora::core {

// A whole document of one encoder; artifact_type and artifact_version are
// read as they stand.
json::JsonResult<CategoricalEncoder> parse_categorical_encoder_text(std::string_view text);
std::string categorical_encoder_compact_json(const CategoricalEncoder& encoder);

}  // namespace venlora::core
