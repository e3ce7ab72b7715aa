#pragma once
// The JSON forms of the directional pair records: the artifact's compact
// writer, and readers of one artifact, one options value or one row list
// that refuse trailing text. Defined in records_json.cpp.
#include <string>
#include <string_view>

#include "neural/deep/directional_pair/records.hpp"
#include "support/json/codec.hpp"

namespace venlora::neural::deep {

json::JsonResult<DeepDirectionalPairArtifact> parse_pair_artifact(std::string_view text);
json::JsonResult<DeepDirectionalPairConfig> parse_pair_config(std::string_view text);
json::JsonResult<DirectionalPairRows> parse_pair_rows(std::string_view text);

std::string write_pair_artifact(const DeepDirectionalPairArtifact& artifact);

}  // namespace venlora::neural::deep
