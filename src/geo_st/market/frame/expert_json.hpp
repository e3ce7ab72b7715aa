#pragma once
// The JSON forms of the expert records: every member required, none nullable;
// the shift mode as its name or as {"name": null}. Declared in expert_json.cpp.
#include <string_view>
#include <vector>

#include "geo_st/market/frame/expert.hpp"
#include "support/json/codec.hpp"
#include "support/json/error.hpp"

namespace venlora::json {

template <>
struct Codec<geo_st::ExpertShiftMode> : DeclaredCodec<geo_st::ExpertShiftMode> {};
extern template struct DeclaredCodec<geo_st::ExpertShiftMode>;
template <>
struct Codec<geo_st::ExpertRelationshipPrior> : DeclaredCodec<geo_st::ExpertRelationshipPrior> {};
extern template struct DeclaredCodec<geo_st::ExpertRelationshipPrior>;
template <>
struct Codec<geo_st::ExpertEventLabel> : DeclaredCodec<geo_st::ExpertEventLabel> {};
extern template struct DeclaredCodec<geo_st::ExpertEventLabel>;

}  // namespace venlora::json

namespace venlora::geo_st {

// A whole text holding one JSON array of records (white space around it).
json::JsonResult<std::vector<ExpertRelationshipPrior>> parse_expert_priors(std::string_view text);
json::JsonResult<std::vector<ExpertEventLabel>> parse_expert_labels(std::string_view text);

}  // namespace venlora::geo_st
