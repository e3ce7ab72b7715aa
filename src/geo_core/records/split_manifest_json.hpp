#pragma once
// JSON form of split folds (only inside a manifest) and split manifests; the
// members are declared in split_manifest_json.cpp.
#include "geo_core/records/split_manifest.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<geo_core::SplitFold> : DeclaredCodec<geo_core::SplitFold> {};
extern template struct DeclaredCodec<geo_core::SplitFold>;

template <>
struct Codec<geo_core::SplitManifest> : DeclaredCodec<geo_core::SplitManifest> {};
extern template struct DeclaredCodec<geo_core::SplitManifest>;

}  // namespace venlora::json
